// The records the dialog host and the dialog modules share, byte for byte:
// the host record of one call or job with its service slots, the request
// packet of one job (with the client network address of core/netaddr.h) and
// the fax report record.
// Little-endian, 32-bit pointers; every offset is checked below.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/faxconvert.h"
#include "core/netaddr.h"  // NetAddress

struct HostRecord;
struct RequestPacket;
struct FaxReportRecord;

// Interface level and record size that every Start announces to the host.
constexpr int kInterfaceLevel = 25;
constexpr int kHostRecordSize = 2392;
constexpr int kRequestPacketSize = 1848;
constexpr int kFaxReportRecordSize = 436;
// Size of one object id entry that ADSearch fills.
constexpr int kADObjectIdSize = 84;

// host_flags: jobline resets unfinished queue rows before its pass.
constexpr uint32_t kHostFlagResetQueue = 0x20000000u;
// host_flags: the host started this record for a job of the fax send queue
// (handed over by jobline through StartDialog). Only the host sets it; a
// client's packet cannot.
constexpr uint32_t kHostFlagQueueJob = 0x40000000u;

// RequestPacket options.
constexpr uint32_t kOptMailOnSuccess = 0x02;
constexpr uint32_t kOptMailOnFailure = 0x04;
constexpr uint32_t kOptWillRepeat = 0x08;
constexpr uint32_t kOptLastAttempt = 0x10;
constexpr uint32_t kOptQueue = 0x20;
constexpr uint32_t kOptMailOnLastFailure = 0x40;
constexpr uint32_t kOptJoblineClear = 0x80;
constexpr uint32_t kOptByGuid = 0x100;
constexpr uint32_t kOptGiveUp = 0x200;

// RequestPacket versions from which fields count.
constexpr int kVersionUserAbort201 = 16;  // linehook reports a user abort as 201
constexpr int kVersionGuidNames = 17;     // guid, source_name, target_name
constexpr int kVersionOptions = 18;       // options (lower versions read as 0)
constexpr int kVersionQueue = 32;         // repeat fields, tsid, clip, ip_address, authType, iwa_

// authType values.
constexpr int kAuthUserPass = 1;
constexpr int kAuthWindows = 2;

// Mail part kinds of MailAddPart.
constexpr int kMailPartText = 0;
constexpr int kMailPartFile = 5;
constexpr int kMailPartInlineImage = 13;

// Fax output mask bits: the names the modules use for ConvertFlags.
constexpr int kConvertSff = CONVERT_SFF;
constexpr int kConvertPdf = CONVERT_PDF;
constexpr int kConvertTiff = CONVERT_TIF;
constexpr int kConvertPng = CONVERT_PNG;

// Service slots: cdecl function pointers (the i386 default).
typedef int (*CheckInterfaceSlot)(HostRecord* rec, int level, int size);
typedef int (*HangUpSlot)(HostRecord* rec);
typedef int (*ODBCQuerySlot)(HostRecord* rec, const char* sql);
typedef int (*ODBCExecSlot)(HostRecord* rec, const char* sql);
typedef int (*ODBCCloseSlot)(int cursor);
typedef const char* (*ODBCGetTextSlot)(int cursor, const char* column);
typedef int (*ODBCGetIntSlot)(int cursor, const char* column);
typedef uint32_t (*ODBCGetTimeSlot)(int cursor, const char* column);
typedef int (*ODBCFetchSlot)(int cursor);
typedef int (*SaySlot)(HostRecord* rec, const char* text);
typedef int (*SetVolumeSlot)(HostRecord* rec, int percent);
typedef int (*SayWaitSlot)(HostRecord* rec);
typedef int (*RecordStartSlot)(HostRecord* rec, const char* virtual_path, int reserved);
typedef int (*RecordStopSlot)(HostRecord* rec);
typedef char (*GetKeySlot)(HostRecord* rec, int timeout_ms);
typedef int (*ClearKeysSlot)(HostRecord* rec);
typedef int (*MakeCallSlot)(HostRecord* rec, int reserved1, const char* number, int reserved2);
typedef int (*ConnectCallSlot)(HostRecord* rec, const char* number, int reserved, int timeout_s);
typedef int (*RejectCallSlot)(HostRecord* rec);
typedef void* (*MailCreateSlot)(const char* from, const char* to, const char* subject);
typedef int (*MailSendSlot)(void* mail, int reserved1, int reserved2);
typedef int (*MailAddPartSlot)(void* mail, int parent, const char* content_type, const char* data, int kind);
typedef int (*MailFreeSlot)(void* mail);
typedef int (*ConvertReceivedSlot)(uint32_t fax_slot, const char* base_path, int mask, int* pages);
typedef int (*ConvertDataSlot)(const void* data, int size, const char* base_path, int mask, int* pages);
typedef int (*MakeReportSlot)(const FaxReportRecord* report, const void* data, int size, const char* base_path);
typedef int (*PrintReceivedSlot)(uint32_t fax_slot, const char* printer, const char* document);
typedef int (*SendFaxSlot)(HostRecord* rec, const char* number, int reserved, RequestPacket* packet);
typedef void* (*HostAllocSlot)(int size);
typedef char* (*HostStrDupSlot)(const char* text);
typedef int (*StartDialogSlot)(const char* caller, const char* module, RequestPacket* packet);
typedef int (*ADGetAttributeSlot)(HostRecord* rec, const char* object_id, const char* attribute, char* out,
                                  int out_size);
typedef int (*ADSearchSlot)(HostRecord* rec, char* entries, int max_count, const char* attribute, const char* value);
typedef int (*ADLoadProfileSlot)(HostRecord* rec);

// The host's mail object as the modules see it: the second word names the
// recipient of the next MailSend, the third the subject.
struct MailObject {
  uint32_t host_word;
  const char* to;
  const char* subject;
};

#pragma pack(push, 1)

struct HostRecord {
  uint8_t host_000[8];
  CheckInterfaceSlot CheckInterface;  // 0x008
  uint8_t host_00c[4];
  int32_t call_ended;  // 0x010
  uint8_t host_014[4];
  int32_t call_start;  // 0x018
  int32_t alive_time;  // 0x01C
  uint8_t host_020[0x130 - 0x020];
  char dialog_name[392];  // 0x130
  uint32_t fax_slot;      // 0x2B8
  uint8_t host_2bc[8];
  uint32_t host_flags;  // 0x2C4
  uint8_t host_2c8[0x354 - 0x2C8];
  char record_path[260];  // 0x354
  int32_t abort_code;     // 0x458
  uint8_t host_45c[4];
  int32_t line_result;  // 0x460
  int32_t call_kind;    // 0x464
  uint8_t host_468[4];
  uint16_t fax_bit_rate;    // 0x46C
  uint16_t fax_fine_mode;   // 0x46E
  uint16_t fax_extra;       // 0x470
  uint16_t fax_pages_sent;  // 0x472
  uint8_t host_474[8];
  int32_t connect_cause;  // 0x47C
  uint8_t host_480[0x4CC - 0x480];
  int32_t silence_ms;  // 0x4CC
  uint8_t host_4d0[8];
  int32_t incoming;  // 0x4D8
  uint8_t host_4dc[4];
  char called_number[128];      // 0x4E0
  char calling_number[128];     // 0x560
  char present_number[128];     // 0x5E0
  char alt_called_number[384];  // 0x660
  char remote_station_id[128];  // 0x7E0
  int16_t host_words[4];        // 0x860
  uint8_t host_868[8];
  RequestPacket* request;  // 0x870
  uint8_t host_874[4];
  HangUpSlot HangUp;  // 0x878
  uint8_t host_87c[4];
  ODBCQuerySlot ODBCQuery;        // 0x880
  ODBCExecSlot ODBCExec;          // 0x884
  ODBCCloseSlot ODBCClose;        // 0x888
  ODBCGetTextSlot ODBCGetText;    // 0x88C
  ODBCGetTextSlot ODBCGetString;  // 0x890
  ODBCGetIntSlot ODBCGetInt;      // 0x894
  uint8_t host_898[4];
  ODBCGetTimeSlot ODBCGetTime;  // 0x89C
  uint8_t host_8a0[4];
  ODBCFetchSlot ODBCFetch;  // 0x8A4
  SaySlot Say;              // 0x8A8
  SetVolumeSlot SetVolume;  // 0x8AC
  SayWaitSlot SayWait;      // 0x8B0
  uint8_t host_8b4[4];
  RecordStartSlot RecordStart;  // 0x8B8
  RecordStopSlot RecordStop;    // 0x8BC
  uint8_t host_8c0[0x8E4 - 0x8C0];
  GetKeySlot GetKey;  // 0x8E4
  uint8_t host_8e8[4];
  ClearKeysSlot ClearKeys;  // 0x8EC
  MakeCallSlot MakeCall;    // 0x8F0
  uint8_t host_8f4[8];
  ConnectCallSlot ConnectCall;  // 0x8FC
  uint8_t host_900[4];
  RejectCallSlot RejectCall;  // 0x904
  uint8_t host_908[8];
  MailCreateSlot MailCreate;    // 0x910
  MailSendSlot MailSend;        // 0x914
  MailAddPartSlot MailAddPart;  // 0x918
  MailFreeSlot MailFree;        // 0x91C
  uint8_t host_920[8];
  ConvertReceivedSlot ConvertReceived;  // 0x928
  ConvertDataSlot ConvertData;          // 0x92C
  MakeReportSlot MakeReport;            // 0x930
  PrintReceivedSlot PrintReceived;      // 0x934
  SendFaxSlot SendFax;                  // 0x938
  HostAllocSlot HostAlloc;              // 0x93C
  HostStrDupSlot HostStrDup;            // 0x940
  uint8_t host_944[4];
  StartDialogSlot StartDialog;        // 0x948
  ADGetAttributeSlot ADGetAttribute;  // 0x94C
  ADSearchSlot ADSearch;              // 0x950
  ADLoadProfileSlot ADLoadProfile;    // 0x954
};

struct RequestPacket {
  int32_t version;
  int32_t progress;
  int32_t status;
  const void* data;
  int32_t content_size;
  char content_type[128];
  char source_id[128];
  char target_id[128];
  char user[64];
  char pass[64];
  char email[128];
  char client[128];
  char client_id[128];
  uint32_t ip;
  char source_name[128];
  char target_name[128];
  char guid[40];
  uint32_t options;
  int32_t RepeatAfter;
  int32_t RepeatMax;
  int32_t RepeatCount;
  char tsid[128];
  char clip[128];
  NetAddress ip_address;
  int32_t authType;
  char iwa_name[64];
  char iwa_domain[64];
  char iwa_sid[192];
  char* response_data;
  int32_t response_size;
  const char* response_type;
};

struct FaxReportRecord {
  int32_t start_time;
  int32_t end_time;
  char sender[128];
  char recipient[128];
  int32_t line_code;
  char remote_id[32];
  uint16_t bit_rate;
  uint16_t fine_mode;
  uint16_t extra;
  uint16_t pages_sent;
  char caller_id[128];
};

#pragma pack(pop)

static_assert(sizeof(void*) == 4, "the shared records need 32-bit pointers");
static_assert(sizeof(HostRecord) == kHostRecordSize);
static_assert(sizeof(RequestPacket) == kRequestPacketSize);
static_assert(sizeof(FaxReportRecord) == kFaxReportRecordSize);

#define VAUN_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f)
VAUN_AT(HostRecord, CheckInterface, 0x008);
VAUN_AT(HostRecord, call_ended, 0x010);
VAUN_AT(HostRecord, call_start, 0x018);
VAUN_AT(HostRecord, alive_time, 0x01C);
VAUN_AT(HostRecord, dialog_name, 0x130);
VAUN_AT(HostRecord, fax_slot, 0x2B8);
VAUN_AT(HostRecord, host_flags, 0x2C4);
VAUN_AT(HostRecord, record_path, 0x354);
VAUN_AT(HostRecord, abort_code, 0x458);
VAUN_AT(HostRecord, line_result, 0x460);
VAUN_AT(HostRecord, call_kind, 0x464);
VAUN_AT(HostRecord, fax_bit_rate, 0x46C);
VAUN_AT(HostRecord, fax_fine_mode, 0x46E);
VAUN_AT(HostRecord, fax_extra, 0x470);
VAUN_AT(HostRecord, fax_pages_sent, 0x472);
VAUN_AT(HostRecord, connect_cause, 0x47C);
VAUN_AT(HostRecord, silence_ms, 0x4CC);
VAUN_AT(HostRecord, incoming, 0x4D8);
VAUN_AT(HostRecord, called_number, 0x4E0);
VAUN_AT(HostRecord, calling_number, 0x560);
VAUN_AT(HostRecord, present_number, 0x5E0);
VAUN_AT(HostRecord, alt_called_number, 0x660);
VAUN_AT(HostRecord, remote_station_id, 0x7E0);
VAUN_AT(HostRecord, host_words, 0x860);
VAUN_AT(HostRecord, request, 0x870);
VAUN_AT(HostRecord, HangUp, 0x878);
VAUN_AT(HostRecord, ODBCQuery, 0x880);
VAUN_AT(HostRecord, ODBCExec, 0x884);
VAUN_AT(HostRecord, ODBCClose, 0x888);
VAUN_AT(HostRecord, ODBCGetText, 0x88C);
VAUN_AT(HostRecord, ODBCGetString, 0x890);
VAUN_AT(HostRecord, ODBCGetInt, 0x894);
VAUN_AT(HostRecord, ODBCGetTime, 0x89C);
VAUN_AT(HostRecord, ODBCFetch, 0x8A4);
VAUN_AT(HostRecord, Say, 0x8A8);
VAUN_AT(HostRecord, SetVolume, 0x8AC);
VAUN_AT(HostRecord, SayWait, 0x8B0);
VAUN_AT(HostRecord, RecordStart, 0x8B8);
VAUN_AT(HostRecord, RecordStop, 0x8BC);
VAUN_AT(HostRecord, GetKey, 0x8E4);
VAUN_AT(HostRecord, ClearKeys, 0x8EC);
VAUN_AT(HostRecord, MakeCall, 0x8F0);
VAUN_AT(HostRecord, ConnectCall, 0x8FC);
VAUN_AT(HostRecord, RejectCall, 0x904);
VAUN_AT(HostRecord, MailCreate, 0x910);
VAUN_AT(HostRecord, MailSend, 0x914);
VAUN_AT(HostRecord, MailAddPart, 0x918);
VAUN_AT(HostRecord, MailFree, 0x91C);
VAUN_AT(HostRecord, ConvertReceived, 0x928);
VAUN_AT(HostRecord, ConvertData, 0x92C);
VAUN_AT(HostRecord, MakeReport, 0x930);
VAUN_AT(HostRecord, PrintReceived, 0x934);
VAUN_AT(HostRecord, SendFax, 0x938);
VAUN_AT(HostRecord, HostAlloc, 0x93C);
VAUN_AT(HostRecord, HostStrDup, 0x940);
VAUN_AT(HostRecord, StartDialog, 0x948);
VAUN_AT(HostRecord, ADGetAttribute, 0x94C);
VAUN_AT(HostRecord, ADSearch, 0x950);
VAUN_AT(HostRecord, ADLoadProfile, 0x954);

VAUN_AT(RequestPacket, version, 0);
VAUN_AT(RequestPacket, progress, 4);
VAUN_AT(RequestPacket, status, 8);
VAUN_AT(RequestPacket, data, 12);
VAUN_AT(RequestPacket, content_size, 16);
VAUN_AT(RequestPacket, content_type, 20);
VAUN_AT(RequestPacket, source_id, 148);
VAUN_AT(RequestPacket, target_id, 276);
VAUN_AT(RequestPacket, user, 404);
VAUN_AT(RequestPacket, pass, 468);
VAUN_AT(RequestPacket, email, 532);
VAUN_AT(RequestPacket, client, 660);
VAUN_AT(RequestPacket, client_id, 788);
VAUN_AT(RequestPacket, ip, 916);
VAUN_AT(RequestPacket, source_name, 920);
VAUN_AT(RequestPacket, target_name, 1048);
VAUN_AT(RequestPacket, guid, 1176);
VAUN_AT(RequestPacket, options, 1216);
VAUN_AT(RequestPacket, RepeatAfter, 1220);
VAUN_AT(RequestPacket, RepeatMax, 1224);
VAUN_AT(RequestPacket, RepeatCount, 1228);
VAUN_AT(RequestPacket, tsid, 1232);
VAUN_AT(RequestPacket, clip, 1360);
VAUN_AT(RequestPacket, ip_address, 1488);
VAUN_AT(RequestPacket, authType, 1512);
VAUN_AT(RequestPacket, iwa_name, 1516);
VAUN_AT(RequestPacket, iwa_domain, 1580);
VAUN_AT(RequestPacket, iwa_sid, 1644);
VAUN_AT(RequestPacket, response_data, 1836);
VAUN_AT(RequestPacket, response_size, 1840);
VAUN_AT(RequestPacket, response_type, 1844);

VAUN_AT(FaxReportRecord, start_time, 0);
VAUN_AT(FaxReportRecord, end_time, 4);
VAUN_AT(FaxReportRecord, sender, 8);
VAUN_AT(FaxReportRecord, recipient, 136);
VAUN_AT(FaxReportRecord, line_code, 264);
VAUN_AT(FaxReportRecord, remote_id, 268);
VAUN_AT(FaxReportRecord, bit_rate, 300);
VAUN_AT(FaxReportRecord, fine_mode, 302);
VAUN_AT(FaxReportRecord, extra, 304);
VAUN_AT(FaxReportRecord, pages_sent, 306);
VAUN_AT(FaxReportRecord, caller_id, 308);
#undef VAUN_AT

// Effective options of a packet: options count from version 18 on.
inline uint32_t PacketOptions(const RequestPacket* p) { return p && p->version >= kVersionOptions ? p->options : 0u; }

// Stores four values into host_words in argument order; no module calls it.
void SetHostWords(HostRecord* rec, int16_t w0, int16_t w1, int16_t w2, int16_t w3);

// The module frame: the exports every dialog module has, with C names.
#define VAUN_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// The traces of a sent or finally failed fax: the document as files in the
// outgoing fax folder (with the transmission report for a sent fax), a row in
// table faxsend, the web job notification of the sender and the notification
// mails. Also the result code of a failed send by the fax line's code.
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/log.h"
#include "core/netaddr.h"
#include "core/strutil.h"
#include "core/timetext.h"
#include "dialog/outdial/outdial.h"
#include "platform/win_file.h"
#include "runtime/dbconfig.h"
#include "runtime/jobnotify.h"
#include "runtime/kwexstatus.h"
#include "runtime/linecodes.h"
#include "runtime/notifymail.h"
#include "runtime/sqlutil.h"

namespace {

constexpr int kReportBit = 0x10;
constexpr int kDocumentMask = kConvertPdf | kConvertTiff | kConvertPng;

// The keys of one journal operation, taken when it starts.
struct JournalKeys {
  TimeValue now;
  char datetime[32];
};

void TakeKeys(JournalKeys* k) {
  k->now = TimeNow();
  TimeTextStamp(k->now, k->datetime, sizeof k->datetime);
}

// A generated base name: the local time and the target number, 128 bytes in
// all with the suffix ("_2", "_3", ... for a name already taken), usable as a
// file name.
void MakeBaseName(const RequestPacket* p, int number, char* out, int size) {
  TimeValue t = TimeNow();
  char suffix[16] = "";
  if (number > 1) snprintf(suffix, sizeof suffix, "_%d", number);
  char head[32];
  int n = snprintf(head, sizeof head, "fax_%04d%02d%02d_%02d%02d%02d_(", TimeYear(t), TimeMonth(t), TimeDay(t),
                   TimeHour(t), TimeMinute(t), TimeSecond(t));
  int room = 127 < size - 1 ? 127 : size - 1;
  int target = room - n - 1 - static_cast<int>(strlen(suffix));
  if (target < 0) target = 0;
  snprintf(out, static_cast<size_t>(size), "%s%.*s)%s", head, target, p->target_id, suffix);
  SanitizeFileName(out);
}

// The stem of try number of a generated base name, for the claim.
int BaseNameFor(int number, char* out, int size, void* packet) {
  MakeBaseName(static_cast<const RequestPacket*>(packet), number, out, size);
  return 1;
}

// Claims a generated base name for a journal entry's files in the outgoing
// fax folder, through the system's one claim of names: its PDF is created
// exclusively, with the mode of all files of a fax, and a name is taken only
// when none of the entry's other files exist, so two entries of one second
// to one number (in any process or host on the folder) never share files.
// The conversions later replace the empty PDF. 1 with the name and the PDF's
// real path; 0 when the folder cannot be mapped or holds no free name (the
// name without a suffix).
int ClaimBaseName(const RequestPacket* p, char* base, int size, char* path, int path_size) {
  static const char* const kOthers[] = {".tif", ".png", ".sff", ".report.pdf", nullptr};
  char folder[260] = "";
  if (MapVirtualPath(folder, sizeof folder, "/fax.out/") &&
      FileClaimNameWith(folder, BaseNameFor, const_cast<RequestPacket*>(p), ".pdf", kOthers, base, size, path,
                        path_size)) {
    return 1;
  }
  bool full = folder[0] && GetLastError() == ERROR_FILE_EXISTS;
  MakeBaseName(p, 1, base, size);
  if (full) {
    LogError("outdial", base, "no free journal file name");
    return 0;
  }
  // The folder refuses files: the conversions will say so.
  return folder[0] && MapFaxOutFile(base, ".pdf", path, path_size);
}

// Inserts the faxsend row; record NULL: the folder could not be mapped;
// status 0: a sent fax. The row and whether it was written go into result
// (may be NULL).
void InsertRow(HostRecord* rec, const AccountRecord* account, const JournalKeys* k, const char* record, int status,
               JournalRowResult* result) {
  const RequestPacket* p = rec->request;
  FaxSendRow row;
  memset(&row, 0, sizeof row);
  StrLCopy(row.userid, account->userid, sizeof row.userid);
  row.sortid = ~static_cast<uint32_t>(k->now);
  StrLCopy(row.datetime, k->datetime, sizeof row.datetime);
  StrLCopy(row.client, rec->calling_number, sizeof row.client);
  StrLCopy(row.account, account->account, sizeof row.account);
  StrLCopy(row.clip, p->clip, sizeof row.clip);
  StrLCopy(row.tsid, p->tsid, sizeof row.tsid);
  StrLCopy(row.phone_remote, p->target_id, sizeof row.phone_remote);
  row.has_record = record != nullptr;
  if (record) StrLCopy(row.record, record, sizeof row.record);
  row.status = status;
  int written = FaxSendRowInsert(rec, &row, 0);
  if (!result) return;
  result->made = 1;
  result->written = written;
  result->row = row;
}

// The start of a journal entry: its keys, its base name (128 bytes) and the
// real path of its PDF (260 bytes). When the folder cannot be mapped, the row
// is written without a record and the entry ends there (0).
int BeginJournal(HostRecord* rec, const AccountRecord* account, const char* base_name, int status, JournalKeys* keys,
                 char* base, char* path, JournalRowResult* result) {
  TakeKeys(keys);
  if (base_name) {
    StrLCopy(base, base_name, 128);
    if (MapFaxOutFile(base, ".pdf", path, 260)) return 1;
  } else if (ClaimBaseName(rec->request, base, 128, path, 260)) {
    return 1;
  }
  InsertRow(rec, account, keys, nullptr, status, result);
  return 0;
}

// Converts the packet's document into the files of the mask beside the base
// path; warns for each one not written and gives the mask of those written.
int ConvertWithWarnings(HostRecord* rec, const char* path, int mask) {
  const RequestPacket* p = rec->request;
  int written = rec->ConvertData(p->data, p->content_size, path, mask, nullptr);
  int result = mask;
  if ((mask & kConvertPdf) && !(written & kConvertPdf)) {
    LogWarning(rec->dialog_name, nullptr, "can't convert data to PDF file");
    result &= ~kConvertPdf;
  }
  if ((mask & kConvertTiff) && !(written & kConvertTiff)) {
    LogWarning(rec->dialog_name, nullptr, "can't convert data to TIFF file");
    result &= ~kConvertTiff;
  }
  if ((mask & kConvertPng) && !(written & kConvertPng)) {
    LogWarning(rec->dialog_name, nullptr, "can't convert data to PNG file");
    result &= ~kConvertPng;
  }
  return result;
}

// The journal's files: PDF, TIFF, PNG, or at least an SFF copy. A PDF that
// was not written leaves no empty claim of its name behind.
int WriteJournalFiles(HostRecord* rec, const char* path) {
  int mask = ConvertWithWarnings(rec, path, kDocumentMask);
  if (!mask) rec->ConvertData(rec->request->data, rec->request->content_size, path, kConvertSff, nullptr);
  if (!(mask & kConvertPdf) && FileExists(path) && FileGetSize(path) == 0) DeleteFileA(path);
  return mask;
}

// A copy of the path with another extension, or NULL when the bit is unset.
const char* Attachment(char* buf, int size, const char* path, const char* ext, int mask, int bit) {
  if (!(mask & bit)) return nullptr;
  StrLCopy(buf, path, size);
  ReplaceExtension(buf, size, ext);
  return buf;
}

// The sender as the mails show it: the packet's address and who sent from where.
void SenderContact(HostRecord* rec, const AccountRecord* account, ContactRecord* c) {
  const RequestPacket* p = rec->request;
  memset(c, 0, sizeof *c);
  StrLCopy(c->email, p->email, sizeof c->email);
  char address[64];
  PacketClientAddress(p, address, sizeof address);
  StrLCopy(c->phone_int, p->version >= kVersionQueue ? account->account : p->user, sizeof c->phone_int);
  StrLCat(c->phone_int, " (", sizeof c->phone_int);
  StrLCat(c->phone_int, address, sizeof c->phone_int);
  StrLCat(c->phone_int, ")", sizeof c->phone_int);
}

void FillReport(HostRecord* rec, FaxReportRecord* r) {
  const RequestPacket* p = rec->request;
  memset(r, 0, sizeof *r);
  r->start_time = rec->call_start;
  r->end_time = TimeNow();
  StrLCopy(r->sender, p->source_id, sizeof r->sender);
  StrLCopy(r->recipient, p->target_id, sizeof r->recipient);
  r->line_code = rec->line_result;
  if (rec->remote_station_id[0]) StrLCopy(r->remote_id, rec->remote_station_id, sizeof r->remote_id);
  r->bit_rate = rec->fax_bit_rate;
  r->fine_mode = rec->fax_fine_mode;
  r->extra = rec->fax_extra;
  r->pages_sent = rec->fax_pages_sent;
  StrLCopy(r->caller_id, p->clip, sizeof r->caller_id);
}

}  // namespace

int MapFaxOutFile(const char* base, const char* ext, char* out, int size) {
  if (!*base || strchr(base, '/') || strchr(base, '\\') || strstr(base, "..")) {
    LogError("outdial", base, "fax file name refused");
    return 0;
  }
  char virt[300];
  snprintf(virt, sizeof virt, "/fax.out/%s%s", base, ext);
  return MapVirtualPath(out, size, virt) != nullptr;
}

void ExecLogged(HostRecord* rec, const char* sql) {
  if (!*sql) return;  // did not fit; SqlFormat logged it
  if (!rec->ODBCExec(rec, sql)) LogError(rec->dialog_name, nullptr, "database statement failed: %s", sql);
}

void PacketClientAddress(const RequestPacket* p, char* out, int size) {
  if (size > 0) *out = 0;
  if (p->ip) {
    Ipv4ToText(out, size, p->ip);
  } else if (p->version >= kVersionQueue) {
    NetAddressToText(out, size, &p->ip_address);
  }
}

int MapFaxError(int line_code) {
  switch (line_code) {
    case 0:
    case kLineClearedNoCause:
    case kLineNoCause:
    case kLineNormalUnspecified: return kStatusDisconnected;
    case kLineBusyUnflagged:
    case kLineBusy: return kStatusBusy;
    case kLineUnknownNumber:
    case kLineBadNumberFormat: return kStatusBadAddress;
    // No route to the destination counts as a server connection error here:
    // that result is in the retry class, so the fax is tried again later (a
    // route may come back). linehook tells its caller "bad address" instead
    // and ringpost journals the bare code: a caller on the line can key
    // another number at once, a queued fax cannot.
    case kLineNoRoute: return kStatusServerConnection;
    case kLineNormalClearing:
    case kLineNoUserResponding:
    case kLineNoAnswer: return kStatusNoAnswer;
    case kLineNoCircuit: return kStatusNoLine;
    case kLineChannelUnavailable: return kStatusServiceUnavailable;
    default: return kStatusCallError;
  }
}

void JournalSentFax(HostRecord* rec, const AccountRecord* account, const char* base_name, JournalRowResult* result) {
  RequestPacket* p = rec->request;
  JournalKeys keys;
  char base[128];
  char path[260];
  if (!BeginJournal(rec, account, base_name, 0, &keys, base, path, result)) return;

  ++p->progress;
  int mask = WriteJournalFiles(rec, path);

  ++p->progress;
  FaxReportRecord report;
  FillReport(rec, &report);
  if (rec->MakeReport(&report, p->data, p->content_size, path)) mask |= kReportBit;

  ++p->progress;
  InsertRow(rec, account, &keys, base, 0, result);
  char sortid[16];
  snprintf(sortid, sizeof sortid, "%08x", ~static_cast<uint32_t>(keys.now));
  JobNotify(rec, sortid, account->userid, 0);

  if (!p->email[0]) return;
  if (p->version >= kVersionOptions && p->options && !(p->options & kOptMailOnSuccess)) return;

  ++p->progress;
  if (DbConfigGetBool(rec, "boolNoPDFMail")) mask &= ~kConvertPdf;
  if (DbConfigGetBool(rec, "boolNoTIFFMail")) mask &= ~kConvertTiff;
  if (DbConfigGetBool(rec, "boolNoPNGMail")) mask &= ~kConvertPng;
  if (DbConfigGetBool(rec, "boolNoReportMail")) mask &= ~kReportBit;

  char pdf[260], tif[260], report_pdf[260], png[260];
  const char* attachments[3] = {Attachment(pdf, sizeof pdf, path, ".pdf", mask, kConvertPdf),
                                Attachment(tif, sizeof tif, path, ".tif", mask, kConvertTiff),
                                Attachment(report_pdf, sizeof report_pdf, path, ".report.pdf", mask, kReportBit)};
  const char* preview = Attachment(png, sizeof png, path, ".png", mask, kConvertPng);

  ContactRecord sender;
  SenderContact(rec, account, &sender);
  StrLCopy(rec->calling_number, p->target_id, sizeof rec->calling_number);
  MailNotify(rec, &sender, 1, attachments, 3, preview, kMailKindFaxSent, 0);
}

void JournalFailedFax(HostRecord* rec, const AccountRecord* account, int result, const char* base_name,
                      JournalRowResult* row_result) {
  RequestPacket* p = rec->request;
  JournalKeys keys;
  char base[128];
  char path[260];
  if (!BeginJournal(rec, account, base_name, result, &keys, base, path, row_result)) return;
  ++p->progress;
  WriteJournalFiles(rec, path);
  ++p->progress;
  InsertRow(rec, account, &keys, base, result, row_result);
  char sortid[16];
  snprintf(sortid, sizeof sortid, "%08x", ~static_cast<uint32_t>(keys.now));
  JobNotify(rec, sortid, account->userid, 0);
}

void MailFaxFailure(HostRecord* rec, const AccountRecord* account, int result, const char* base_name,
                    JournalRowResult* row_result) {
  RequestPacket* p = rec->request;
  if (p->options & kOptLastAttempt) JournalFailedFax(rec, account, result, base_name, row_result);

  if (!p->email[0]) return;
  // Options 0 from the client ask for every notice; the bits this module sets
  // on a failed attempt (0x08, 0x10) do not change that.
  uint32_t client_options = p->options & ~(kOptWillRepeat | kOptLastAttempt);
  if (p->version >= kVersionOptions && client_options) {
    if (!(p->options & (kOptMailOnFailure | kOptMailOnLastFailure))) return;
    if ((p->options & kOptMailOnLastFailure) && !(p->options & kOptLastAttempt)) return;
  }

  // The documents of the mail live in a folder of their own that goes away
  // once the mail is handed over.
  char folder[260];
  if (!TempFolderCreate(folder, sizeof folder)) return;
  char base[128];
  MakeBaseName(p, 1, base, sizeof base);
  char path[260];
  StrLCopy(path, folder, sizeof path);
  StrLCat(path, base, sizeof path);
  StrLCat(path, ".pdf", sizeof path);

  int mask = 0;
  if (!DbConfigGetBool(rec, "boolNoPDFMail")) mask |= kConvertPdf;
  if (!DbConfigGetBool(rec, "boolNoTIFFMail")) mask |= kConvertTiff;
  if (!DbConfigGetBool(rec, "boolNoPNGMail")) mask |= kConvertPng;

  ++p->progress;
  if (mask) mask = ConvertWithWarnings(rec, path, mask);

  ++p->progress;
  char pdf[260], tif[260], png[260];
  const char* attachments[3] = {Attachment(pdf, sizeof pdf, path, ".pdf", mask, kConvertPdf),
                                Attachment(tif, sizeof tif, path, ".tif", mask, kConvertTiff), nullptr};
  const char* preview = Attachment(png, sizeof png, path, ".png", mask, kConvertPng);

  ContactRecord sender;
  SenderContact(rec, account, &sender);
  StrLCopy(rec->calling_number, p->target_id, sizeof rec->calling_number);
  MailNotify(rec, &sender, 1, attachments, 3, preview, kMailKindFaxFailed, result);
  TempFolderRemove(folder);
}

// Fax receiving: the host takes the fax on the line; this module finds the
// contacts that own the dialled fax (or internal) number, has the host reject
// a fax nobody owns, waits while the reception lasts, judges the line result
// and hands a good reception to the delivery, which converts, journals, mails,
// prints and files it. A voice caller on a fax number is recorded while he
// hears, ten times, that this is a fax number.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/log.h"
#include "core/strutil.h"
#include "core/timetext.h"
#include "platform/win_time.h"
#include "runtime/cleanup.h"
#include "runtime/contacts.h"
#include "runtime/faxdelivery.h"
#include "runtime/hostrec.h"
#include "runtime/linecodes.h"
#include "runtime/module.h"

namespace {
constexpr char kDisplayName[] = "ORVILEX Faxempfang";
constexpr uint32_t kInfoWord = 0x00084252;

constexpr int kMaxOwners = 64;
constexpr int kVoiceCall = 1;
constexpr int kFaxCall = 3;
constexpr int kHintRepeats = 10;
constexpr DWORD kAlivePollMs = 500;
constexpr DWORD kEndPauseMs = 2000;

// Line results that end a good reception (compared in the low 16 bits).
const int kGoodResults[] = {0,
                            kLineNormalClearingUnflagged,
                            kLineNormalUnspecifiedUnflagged,
                            kLineIncompatibleUnflagged,
                            kLineNormalClearing,
                            kLineNormalUnspecified};

// The owners of the call, each with phone_int set to the number that matched.
int MatchOwners(HostRecord* rec, ContactRecord* owners) {
  int count = ContactsByFax(rec, owners, kMaxOwners, rec->alt_called_number);
  if (count == 0) count = ContactsByPhone(rec, owners, kMaxOwners, rec->alt_called_number);
  const char* matched = rec->alt_called_number;
  if (count == 0) {
    count = ContactsByFax(rec, owners, kMaxOwners, rec->called_number);
    matched = rec->called_number;
  }
  for (int i = 0; i < count; ++i) StrLCopy(owners[i].phone_int, matched, sizeof owners[i].phone_int);
  return count;
}

// A voice caller on the fax number: recorded while he hears the hint.
void VoiceCaller(HostRecord* rec) {
  // The caller's number becomes part of a file name only made safe.
  char phone[200];
  StrLCopy(phone, rec->calling_number, sizeof phone);
  char name[kPathSize - 16];
  snprintf(name, sizeof name, "faxlog_%08x_(%s).pcm", static_cast<uint32_t>(TimeNow()), phone);
  SanitizeFileNameStrict(name);
  char path[kPathSize];
  snprintf(path, sizeof path, "/record/%s", name);
  rec->RecordStart(rec, path, 0);
  rec->Say(rec, "@10000");
  for (int i = 0; i < kHintRepeats; ++i) {
    rec->Say(rec, "Dies ist eine Faxnummer.");
    rec->Say(rec, "@1000");
    rec->Say(rec,
             "Falls sie ein Fax versenden m\xF6"
             "chten, dann starten sie bitte jetzt die \xDC"
             "bertragung.");
    rec->Say(rec, "@10000");
    rec->SayWait(rec);
  }
}

// 1 when the reception is to be delivered; logs warnings and errors. A fax
// transfer the remote side ended is delivered with a warning, as its pages may
// be incomplete; outdial, sending, counts the same code as sent and not to be
// tried again.
int ReceptionUsable(HostRecord* rec) {
  int code = rec->line_result;
  if (code == kLineFaxRemoteAbort || code == kLineFaxRemoteError) {
    LogWarning(rec->dialog_name, rec->calling_number,
               "fax receive: early remote hangup, maybe not complete (code %04x)", code);
    return 1;
  }
  for (int good : kGoodResults) {
    if ((code & 0xFFFF) == good) return 1;
  }
  LogError(rec->dialog_name, rec->calling_number, "fax receive failed (code %04x)", code);
  return 0;
}

void FaxCall(HostRecord* rec, ContactRecord* owners, int count) {
  if (count == 0) {
    rec->RejectCall(rec);
    LogError(rec->dialog_name, rec->called_number, "no matching phone or fax number");
    return;
  }
  while (!rec->call_ended) {
    Sleep(kAlivePollMs);
    rec->alive_time = TimeNow();
  }
  if (ReceptionUsable(rec)) FaxInDeliver(rec, 0, owners, count);
}

ContactRecord* NewOwners() { return static_cast<ContactRecord*>(calloc(kMaxOwners, sizeof(ContactRecord))); }

}  // namespace

VAUN_MODULE_GETINFO(kDisplayName, kInfoWord)

VAUN_MODULE_EXPORT int StartRequest(HostRecord* rec) {
  ModuleHandshake(rec);
  ContactRecord* owners = NewOwners();
  int count = owners ? MatchOwners(rec, owners) : 0;
  free(owners);
  if (count > 0) return 0;
  LogWarning(rec->dialog_name, rec->called_number, "no matching phone or fax number");
  return 1;
}

VAUN_MODULE_EXPORT int Start(HostRecord* rec) {
  ModuleHandshake(rec);
  ContactRecord* owners = NewOwners();
  int count = owners ? MatchOwners(rec, owners) : 0;
  if (rec->call_kind == kVoiceCall) {
    VoiceCaller(rec);
  } else if (rec->call_kind == kFaxCall) {
    FaxCall(rec, owners, count);
  }
  free(owners);
  DailyCleanup(rec);
  Sleep(kEndPauseMs);
  return 0;
}

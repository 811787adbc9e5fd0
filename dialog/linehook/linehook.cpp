// Call-back: a job calls its requester at the originating number and connects
// that call through to a destination number. The request arrives as the
// record's request packet; the outcome is the packet's status, one log line
// and the journal row "TAPI-Callback" in table logfile.
#include <strings.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/strutil.h"
#include "platform/win_time.h"
#include "runtime/contacts.h"
#include "runtime/dbconfig.h"
#include "runtime/dbrecords.h"
#include "runtime/hostrec.h"
#include "runtime/kwexstatus.h"
#include "runtime/linecodes.h"
#include "runtime/module.h"
#include "runtime/prompts.h"

namespace {
constexpr char kDisplayName[] = "ORVILEX TAPI-Callback";
constexpr uint32_t kInfoWord = 0x0010061B;

constexpr char kJournalName[] = "TAPI-Callback";

// Writes a journal note: "TAPI-Callback: <message>", or just "TAPI-Callback"
// for a NULL or empty format. sortid 0 inserts a new row; the row's sortid is
// returned.
uint32_t CallbackLogNote(HostRecord* rec, ContactRecord* contact, uint32_t sortid, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
uint32_t CallbackLogNote(HostRecord* rec, ContactRecord* contact, uint32_t sortid, const char* format, ...) {
  char result[1024 + sizeof kJournalName + 2];
  if (format && *format) {
    char message[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    snprintf(result, sizeof result, "%s: %s", kJournalName, message);
  } else {
    StrLCopy(result, kJournalName, sizeof result);
  }
  return DbWriteLogfile(rec, sortid, contact, result, nullptr, 1);
}

// The result of a failed call to the requester, by the line's result code.
// Narrower than the connect causes below: no route, an out-of-order
// destination and a broken link are told apart only after ConnectCall, so
// after MakeCall they count as a call error.
void ReportCallFailed(HostRecord* rec, RequestPacket* p) {
  const char* name = rec->dialog_name;
  const char* number = p->source_id;
  switch (rec->line_result) {
    case 0:
    case kLineNormalClearing:
      p->status = kStatusNoAnswer;
      LogWarning(name, number, "no answer");
      break;
    case kLineUnknownNumber:
    case kLineBadNumberFormat:
      p->status = kStatusBadAddress;
      LogWarning(name, number, "bad address");
      break;
    case kLineBusy:
      p->status = kStatusBusy;
      LogWarning(name, number, "busy");
      break;
    case kLineNoUserResponding:
      p->status = kStatusNotConnected;
      LogWarning(name, number, "not connected");
      break;
    case kLineNoCircuit:
      p->status = kStatusNoLine;
      LogWarning(name, number, "no free line");
      break;
    default:
      p->status = kStatusCallError;
      LogError(name, number, "callback failed (%04x)", rec->line_result);
      break;
  }
}

// The result of a failed connect to the destination, by the connect cause:
// status, log line and journal note; returns the cause's prompt or NULL.
const char* ReportConnectFailed(HostRecord* rec, RequestPacket* p, ContactRecord* contact, uint32_t sortid) {
  const char* name = rec->dialog_name;
  const char* number = p->target_id;
  int cause = rec->connect_cause;
  switch (cause) {
    case 0:
    case kLineNormalClearing:
      p->status = kStatusNoAnswer;
      LogWarning(name, number, "no answer");
      CallbackLogNote(rec, contact, sortid, "Teilnehmer antwortet nicht");
      return "p_noanswer";
    case kLineBusy:
      p->status = kStatusBusy;
      LogWarning(name, number, "busy");
      CallbackLogNote(rec, contact, sortid, "Anschluss besetzt");
      return "p_busy";
    case kLineNoUserResponding:
    case kLineOutOfOrder:
      p->status = kStatusNotConnected;
      LogWarning(name, number, "not connected");
      CallbackLogNote(rec, contact, sortid, "Anschluss nicht verbunden");
      return "p_nophone";
    case kLineUnknownNumber:
    case kLineNoRoute:
    case kLineBadNumberFormat:
      p->status = kStatusBadAddress;
      LogWarning(name, number, "bad address");
      CallbackLogNote(rec, contact, sortid, "Nummer falsch");
      return "p_numberwrong";
    case kLineNoCircuit:
    case kLineLinkBroken:
      p->status = kStatusNoLine;
      LogWarning(name, number, "no free line");
      CallbackLogNote(rec, contact, sortid, "Keine freie Leitung");
      return "p_nofreeline";
    default:
      p->status = kStatusCallError;
      LogError(name, number, "connection error (%04x)", cause);
      CallbackLogNote(rec, contact, sortid, "Verbindungsfehler (%04x)", cause);
      return nullptr;
  }
}

// The end of every request that got past the number checks without a
// connection: the queued output is played out before the job returns.
void Finish(HostRecord* rec) {
  rec->SayWait(rec);
  Sleep(1000);
}

void Run(HostRecord* rec, RequestPacket* p) {
  const char* name = rec->dialog_name;
  if (!p->target_id[0]) {
    LogWarning(name, nullptr, "destination number missing");
    p->status = kStatusBadRequest;
    return Finish(rec);
  }
  if (!p->source_id[0]) {
    LogWarning(name, nullptr, "originating number missing");
    p->status = kStatusBadRequest;
    return Finish(rec);
  }

  ContactRecord contact;
  memset(&contact, 0, sizeof contact);
  StrLCopy(contact.phone_int, p->target_id, sizeof contact.phone_int);
  StrLCopy(rec->calling_number, p->source_id, sizeof rec->calling_number);
  uint32_t sortid = CallbackLogNote(rec, &contact, 0, nullptr);

  int volume = DbConfigGetInt(rec, "prompt_volume");
  if (volume < 0) volume = 100;
  int connect_timeout = DbConfigGetInt(rec, "connsetup_timeout");
  if (connect_timeout < 0) connect_timeout = 20;
  DialPrefixesLoad(rec);
  rec->SetVolume(rec, volume);

  // An empty login name names nobody: account rows without a login name of
  // their own (directory users) must not be reachable with an empty login.
  AccountRecord account;
  memset(&account, 0, sizeof account);
  if (!p->user[0] || !DbReadAccount(rec, &account, "dbusername", p->user)) {
    CallbackLogNote(rec, &contact, sortid, "Benutzer %s unbekannt", p->user);
    p->status = kStatusForbidden;
    LogWarning(name, p->user, "user not found");
    return;
  }
  StrLCopy(contact.lastname1, account.account, sizeof contact.lastname1);

  if (strcasecmp(p->pass, account.dbpassword) != 0) {
    CallbackLogNote(rec, &contact, sortid, "Passwort falsch");
    p->status = kStatusForbidden;
    LogWarning(name, p->user, "wrong password");
    return Finish(rec);
  }
  const DialPermissions* allowed = &account.perms;
  if (!DialNumberAllowed(rec, p->target_id, allowed)) {
    CallbackLogNote(rec, &contact, sortid, "Zielnummer nicht erlaubt");
    p->status = kStatusForbidden;
    LogWarning(name, p->target_id, "target number is forbidden");
    return Finish(rec);
  }
  // The server dials the originating number as well, so it needs the same
  // permission as the destination: else any account could have the server
  // call any number and connect it through.
  if (!DialNumberAllowed(rec, p->source_id, allowed)) {
    CallbackLogNote(rec, &contact, sortid,
                    "R\xFC"
                    "ckrufnummer nicht erlaubt");
    p->status = kStatusForbidden;
    LogWarning(name, p->source_id, "originating number is forbidden");
    return Finish(rec);
  }

  p->status = kStatusDialing;
  LogNote(name, nullptr, "connect from %s to %s", p->source_id, p->target_id);
  if (!rec->MakeCall(rec, 0, p->source_id, 0)) {
    CallbackLogNote(rec, &contact, sortid,
                    "R\xFC"
                    "ckruf fehlgeschlagen");
    ReportCallFailed(rec, p);
    return Finish(rec);
  }

  p->progress++;
  rec->Say(rec, "@1000");
  PromptPlay(rec, "p_connecting", 500);
  rec->SayWait(rec);
  p->progress++;

  if (rec->ConnectCall(rec, p->target_id, 0, connect_timeout)) {
    p->status = kStatusOk;
    Sleep(2000);
    return;
  }
  if (rec->abort_code == -1) {
    LogNote(name, p->target_id, "user abort");
    CallbackLogNote(rec, &contact, sortid, "Vorgang abgebrochen");
    p->status = p->version >= kVersionUserAbort201 ? kStatusUserAbort : kStatusOk;
    Sleep(2000);
    return;
  }
  Sleep(1000);
  PromptPlay(rec, "p_callfailed", 500);
  const char* cause_prompt = ReportConnectFailed(rec, p, &contact, sortid);
  if (cause_prompt) PromptPlay(rec, cause_prompt, 500);
  PromptPlay(rec, "p_bye", 500);
  Finish(rec);
}

}  // namespace

VAUN_MODULE_GETINFO(kDisplayName, kInfoWord)

VAUN_MODULE_STARTREQUEST_NONE

VAUN_MODULE_EXPORT int Start(HostRecord* rec) {
  ModuleHandshake(rec);
  if (rec->request) Run(rec, rec->request);
  return 0;
}

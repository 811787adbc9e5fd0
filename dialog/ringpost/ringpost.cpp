// Call-back points: a caller dials in, proves who he is by his number (or the
// PIN of the default row "*"), keys in a target and is connected through. A
// registered caller can switch call-back on: his next call is declined on
// our advice (StartRequest answers 2), the host calls him back and Start then
// connects that call. A caller in redirect mode is connected to his last
// target at once. Every attempt is journaled in table logfile.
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
#include "runtime/linecodes.h"
#include "runtime/module.h"
#include "runtime/prompts.h"
#include "runtime/sqlutil.h"

namespace {
constexpr char kDisplayName[] = "ORVILEX Ringpost";
constexpr uint32_t kInfoWord = 0x0002061B;

// Call-back modes of a ringpost row. Modes above 2 are not defined; they are
// taken as redirect, the one mode that skips the target permission check.
constexpr int kModeNone = 0;
constexpr int kModeCallback = 1;
constexpr int kModeRedirect = 2;

// Digit input modes.
constexpr int kInputPhone = 1;
constexpr int kInputPin = 2;
constexpr int kInputCallbackHints = 4;

constexpr int kKeyTimeoutMs = 15000;
constexpr int kMaxTimeouts = 4;
constexpr int kCallbackTries = 3;

// The settings of one call.
struct Settings {
  int volume;
  int connect_timeout;
  char pin[16];
  int autoentry;
  int copytarget;
};

// The state of one call.
struct Call {
  HostRecord* rec;
  Settings settings;
  RingpostRecord row;
  int own_row;  // the caller has a row of his own (found or inserted)
  uint32_t sortid;
  int attempts;
  char target[128];
};

// Writes a journal note: "Ringpost (eingehend)" or "Ringpost (ausgehend)",
// with ": " and the formatted message when format is not empty; number (may
// be NULL) becomes phone_local. sortid 0 inserts a new row; the row's sortid
// is returned.
uint32_t RingpostLogNote(HostRecord* rec, uint32_t sortid, const char* number, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
uint32_t RingpostLogNote(HostRecord* rec, uint32_t sortid, const char* number, const char* format, ...) {
  const char* base = rec->incoming ? "Ringpost (eingehend)" : "Ringpost (ausgehend)";
  char result[1024];
  if (format && *format) {
    char message[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    StrLCopy(result, base, sizeof result);
    StrLCat(result, ": ", sizeof result);
    StrLCat(result, message, sizeof result);
  } else {
    StrLCopy(result, base, sizeof result);
  }
  ContactRecord contact;
  memset(&contact, 0, sizeof contact);
  if (number) StrLCopy(contact.phone_int, number, sizeof contact.phone_int);
  return DbWriteLogfile(rec, sortid, &contact, result, nullptr, 1);
}

const DialPermissions* Permissions(const RingpostRecord* row) { return &row->perms; }

int Ended(HostRecord* rec) { return rec->call_ended != 0; }

void ReadSettings(HostRecord* rec, Settings* s) {
  s->volume = DbConfigGetInt(rec, "prompt_volume");
  if (s->volume < 0) s->volume = 100;
  s->connect_timeout = DbConfigGetInt(rec, "connsetup_timeout");
  if (s->connect_timeout < 0) s->connect_timeout = 20;
  DialPrefixesLoad(rec);
  DbConfigGetText(rec, s->pin, sizeof s->pin, "ringpost_pin");
  s->autoentry = DbConfigGetBool(rec, "ringpost_autoentry");
  s->copytarget = DbConfigGetBool(rec, "ringpost_copytarget");
}

void HangUpSequence(HostRecord* rec) {
  rec->Say(rec, "@500");
  PromptPlay(rec, "p_bye", 1000);
  rec->SayWait(rec);
  rec->HangUp(rec);
}

// Reads keys into buf until '#', a hang-up, or the fourth time-out in a row,
// which ends the call. mode: kInputPhone (digits are echoed), kInputPin,
// kInputCallbackHints together with kInputPhone (the row's call-back state is
// announced). row may be NULL.
int DigitInput(HostRecord* rec, char* buf, int size, int mode, RingpostRecord* row) {
  buf[0] = 0;
  int timeouts = 0;
  bool announce = true;
  while (!Ended(rec)) {
    if (announce) {
      // The fourth time-out in a row ends the call; the announcement and the
      // key read that follow find the call over, and the loop ends.
      if (timeouts >= kMaxTimeouts) {
        PromptPlay(rec, "p_canthelpyou", 0);
        HangUpSequence(rec);
      }
      if (mode & kInputPhone) PromptPlay(rec, "p_enter_phone", 0);
      if (mode & kInputPin) PromptPlay(rec, "p_enter_pin", 0);
      if ((mode & kInputPhone) && row && row->phone_last[0]) {
        rec->Say(rec, "@500");
        PromptPlay(rec, "p_redial", 0);
      }
      if ((mode & kInputPhone) && (mode & kInputCallbackHints) && row) {
        if (row->exec_callback == kModeCallback) {
          rec->Say(rec, "@500");
          PromptPlay(rec, "p_callback_off", 0);
        } else if (row->allow_callback && DialNumberAllowed(rec, row->phone_remote, Permissions(row))) {
          rec->Say(rec, "@500");
          PromptPlay(rec, "p_callback_on", 0);
        }
      }
      announce = false;
    }
    char key = rec->GetKey(rec, kKeyTimeoutMs);
    if (!key) {
      ++timeouts;
      announce = true;
      continue;
    }
    timeouts = 0;
    if (key == '#') break;
    if (key == '*') {
      buf[0] = 0;
      PromptPlay(rec, "p_nr_cleared", 0);
      continue;
    }
    int len = static_cast<int>(strlen(buf));
    if (len < size - 1) {
      buf[len] = key;
      buf[len + 1] = 0;
    }
    if ((mode & kInputPhone) && key >= '0' && key <= '9') {
      char digit[2] = {key, 0};
      rec->Say(rec, digit);
    }
  }
  rec->SayWait(rec);
  rec->ClearKeys(rec);
  Sleep(1500);
  return 1;
}

// Places the call-back to the caller: up to three tries. 1 when he answered.
int PlaceCallback(HostRecord* rec) {
  Sleep(5000);
  for (int i = 0; i < kCallbackTries; ++i) {
    if (rec->MakeCall(rec, 0, rec->calling_number, 0)) return 1;
    Sleep(10000);
  }
  return 0;
}

// A caller number that can own a row: not empty and not the key of the
// default row.
int IsOwnNumber(const char* number) { return number[0] && strcmp(number, "*") != 0; }

// Finds the caller's row, or admits him by the default row and the PIN.
// Returns 0 when the dialog ends here.
int IdentifyCaller(Call* c) {
  HostRecord* rec = c->rec;
  if (IsOwnNumber(rec->calling_number) && DbReadRingpost(rec, &c->row, rec->calling_number)) {
    c->own_row = 1;
    return 1;
  }
  if (!DbReadRingpost(rec, &c->row, "*")) {
    RingpostLogNote(rec, c->sortid, nullptr, "DB-Fehler: ringpost.* fehlt");
    PromptPlay(rec, "p_system_down", 0);
    HangUpSequence(rec);
    return 0;
  }
  if (!c->settings.pin[0]) {
    RingpostLogNote(rec, c->sortid, nullptr, "Anrufende Nummer unbekannt");
    PromptPlay(rec, "p_system_denied", 0);
    HangUpSequence(rec);
    return 0;
  }
  for (int wrong = 0;;) {
    char pin[16];
    DigitInput(rec, pin, sizeof pin, kInputPin, nullptr);
    if (strcmp(pin, c->settings.pin) == 0) break;
    // A caller who hung up entered no wrong PIN: the dialog ends here,
    // with nothing said to the dead line and nothing counted against him.
    if (Ended(rec)) return 0;
    PromptPlay(rec, "p_pin_wrong", 0);
    rec->SayWait(rec);
    if (++wrong == 3) {
      RingpostLogNote(rec, c->sortid, nullptr, "Zugangsnummer falsch");
      HangUpSequence(rec);
      return 0;
    }
  }
  // A caller without a number of his own cannot get a row: it would admit
  // every later caller without a number without the PIN.
  if (c->settings.autoentry && IsOwnNumber(rec->calling_number)) {
    StrLCopy(c->row.phone_remote, rec->calling_number, sizeof c->row.phone_remote);
    c->own_row = DbInsertRingpost(rec, &c->row) ? 1 : 0;
  }
  return 1;
}

void ChoosePresentedNumber(Call* c) {
  HostRecord* rec = c->rec;
  const char* name = rec->dialog_name;
  if (c->row.exec_callback >= kModeRedirect) {
    StrLCopy(rec->present_number, rec->calling_number, sizeof rec->present_number);
    LogNote(name, nullptr, "displaying callers number to called party");
  } else if (!rec->present_number[0]) {
    LogNote(name, nullptr, "displaying default number to called party");
  } else if (strcasecmp(rec->present_number, "remote") != 0) {
    LogNote(name, nullptr, "displaying %s to called party", rec->present_number);
  } else {
    StrLCopy(rec->present_number, rec->calling_number, sizeof rec->present_number);
    LogNote(name, nullptr, "displaying callers number to called party");
  }
}

void ExecRowUpdate(HostRecord* rec, const char* format, const char* value, const char* key) {
  char sql[260];
  if (SqlFormat(sql, sizeof sql, format, value, key)) rec->ODBCExec(rec, sql);
}

// Key "1": call-back off; key "2": call-back on.
void SwitchCallback(Call* c, int on) {
  HostRecord* rec = c->rec;
  if (!c->own_row) {
    PromptPlay(rec, "p_choice_denied", 500);
    return;
  }
  if (!on) {
    ExecRowUpdate(rec, "UPDATE ringpost SET exec_callback='%s' WHERE phone_remote='%s'", "", c->row.phone_remote);
    c->row.exec_callback = kModeNone;
    PromptPlay(rec, "p_next_no_callback", 500);
    return;
  }
  if (c->row.allow_callback && DialNumberAllowed(rec, c->row.phone_remote, Permissions(&c->row))) {
    ExecRowUpdate(rec, "UPDATE ringpost SET exec_callback='%s' WHERE phone_remote='%s'", "1", c->row.phone_remote);
    c->row.exec_callback = kModeCallback;
    PromptPlay(rec, "p_next_callback", 500);
  } else {
    PromptPlay(rec, "p_choice_forbidden", 0);
  }
}

// Notes the cause of a failed connect and plays its prompt. No route to the
// destination (kLineNoRoute) has no entry: it is journaled with its code as a
// connect error and gets no cause prompt, where linehook calls it a wrong
// number; the caller hears that the call failed and may key another number.
void ReportConnectFailed(Call* c) {
  HostRecord* rec = c->rec;
  int cause = rec->connect_cause;
  const char* note = nullptr;
  const char* prompt = nullptr;
  switch (cause) {
    case kLineNormalClearing:
      note = "Teilnehmer antwortet nicht";
      prompt = "p_noanswer";
      break;
    case kLineBusy:
      note = "Anschluss besetzt";
      prompt = "p_busy";
      break;
    case kLineNoUserResponding:
      note = "Anschluss nicht verbunden";
      prompt = "p_nophone";
      break;
    case kLineUnknownNumber:
    case kLineBadNumberFormat:
      note = "Nummer falsch";
      prompt = "p_numberwrong";
      break;
    case kLineNoCircuit:
      note = "Keine freie Leitung";
      prompt = "p_nofreeline";
      break;
    default: break;
  }
  if (note) {
    RingpostLogNote(rec, c->sortid, c->target, "%s", note);
    PromptPlay(rec, prompt, 500);
  } else {
    char text[32];
    snprintf(text, sizeof text, "Verbindungsfehler (%04x)", cause);
    RingpostLogNote(rec, c->sortid, c->target, "%s", text);
  }
}

// One connect attempt to c->target. Returns 0 when the dialog ends.
int TryTarget(Call* c) {
  HostRecord* rec = c->rec;
  const int mode = c->row.exec_callback;
  if (c->attempts > 0) c->sortid = RingpostLogNote(rec, 0, nullptr, nullptr);
  RingpostLogNote(rec, c->sortid, c->target, nullptr);
  c->attempts++;

  if (mode < kModeRedirect && !DialNumberAllowed(rec, c->target, Permissions(&c->row))) {
    RingpostLogNote(rec, c->sortid, c->target, "Durchwahl nicht erlaubt");
    PromptPlay(rec, "p_phonenr_forbidden", 0);
    return 1;
  }
  PromptPlay(rec, "p_connecting", 500);
  rec->SayWait(rec);
  if (mode < kModeRedirect && c->own_row) {
    StrLCopy(c->row.phone_last, c->target, sizeof c->row.phone_last);
    ExecRowUpdate(rec, "UPDATE ringpost SET phone_last='%s' WHERE phone_remote='%s'", c->target, c->row.phone_remote);
  }
  if (Ended(rec)) return 0;

  if (mode < kModeRedirect) {
    LogNote(rec->dialog_name, nullptr, "%s from %s to %s", rec->incoming ? "Callthrough" : "Callback",
            rec->calling_number, c->target);
  } else {
    LogNote(rec->dialog_name, nullptr, "redirect %s to %s", rec->calling_number, c->target);
  }
  if (rec->ConnectCall(rec, c->target, 0, c->settings.connect_timeout)) {
    Sleep(2000);  // the host holds the connected call from here on
    return 0;
  }
  Sleep(1000);
  RingpostLogNote(rec, c->sortid, c->target, "Durchwahl fehlgeschlagen (%04x)", rec->connect_cause);
  PromptPlay(rec, "p_callfailed", 500);
  ReportConnectFailed(c);
  if (mode >= kModeRedirect) {
    PromptPlay(rec, "p_canthelpyou", 500);
    PromptPlay(rec, "p_bye", 0);
    rec->SayWait(rec);
    Sleep(2000);
    return 0;
  }
  PromptPlay(rec, "p_other_phonenr", 0);
  return 1;
}

void TargetLoop(Call* c) {
  HostRecord* rec = c->rec;
  while (!Ended(rec)) {
    if (c->row.exec_callback >= kModeRedirect) {
      Sleep(1500);
      StrLCopy(c->target, c->row.phone_last, sizeof c->target);
    } else if (c->settings.copytarget && rec->called_number[0]) {
      Sleep(1500);
      StrLCopy(c->target, rec->called_number, sizeof c->target);
      c->settings.copytarget = 0;
    } else {
      rec->Say(rec, "@1000");
      DigitInput(rec, c->target, sizeof c->target, c->own_row ? kInputPhone | kInputCallbackHints : kInputPhone,
                 c->own_row ? &c->row : nullptr);
      // A caller who hung up (or was hung up on) dials nothing any more.
      if (Ended(rec)) return;
      if (!c->target[0]) {
        if (c->own_row && c->row.phone_last[0]) {
          StrLCopy(c->target, c->row.phone_last, sizeof c->target);
        } else {
          PromptPlay(rec, "p_no_digits_entered", 0);
          continue;
        }
      }
    }
    if (strcmp(c->target, "1") == 0) {
      SwitchCallback(c, 0);
    } else if (strcmp(c->target, "2") == 0) {
      SwitchCallback(c, 1);
    } else if (!TryTarget(c)) {
      return;
    }
  }
}

}  // namespace

VAUN_MODULE_GETINFO(kDisplayName, kInfoWord)

VAUN_MODULE_EXPORT int StartRequest(HostRecord* rec) {
  if (!IsOwnNumber(rec->calling_number)) return 0;
  RingpostRecord row;
  memset(&row, 0, sizeof row);
  if (!DbReadRingpost(rec, &row, rec->calling_number)) return 0;
  if (row.exec_callback != kModeCallback || !row.allow_callback) return 0;
  return DialNumberAllowed(rec, rec->calling_number, Permissions(&row)) ? 2 : 0;
}

VAUN_MODULE_EXPORT int Start(HostRecord* rec) {
  ModuleHandshake(rec);
  Call call;
  Call* c = &call;
  memset(c, 0, sizeof *c);
  c->rec = rec;
  ReadSettings(rec, &c->settings);
  rec->SetVolume(rec, c->settings.volume);

  const char* greeting;
  if (rec->incoming) {
    rec->Say(rec, "@700");
    greeting = "p_hello_callthrough";
  } else {
    if (!PlaceCallback(rec)) {
      RingpostLogNote(rec, 0, nullptr,
                      "R\xFC"
                      "ckruf fehlgeschlagen");
      return 0;
    }
    rec->Say(rec, "@1500");
    greeting = "p_hello_callback";
  }
  PromptPlay(rec, greeting, 0);
  c->sortid = RingpostLogNote(rec, 0, nullptr, nullptr);

  if (!IdentifyCaller(c)) return 0;
  ChoosePresentedNumber(c);
  TargetLoop(c);
  return 0;
}

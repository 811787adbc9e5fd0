// The voice mailbox: callers leave messages, owners hear and manage them by PIN.
//
// A call to a mailbox number (a contact's phone_int with a row in table
// answer) hears the owner's greeting or the standard announcement and leaves
// a message, which the message recorder stores, journals and mails. An owner
// who calls in logs in by PIN, or without one from the number of his own
// mailbox (an internal caller without a mailbox gets one with a new PIN), and
// then hears his new messages and can change his PIN and greeting.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/log.h"
#include "core/strutil.h"
#include "core/timetext.h"
#include "platform/win32.h"
#include "runtime/audio.h"
#include "runtime/contacts.h"
#include "runtime/dbconfig.h"
#include "runtime/dbrecords.h"
#include "runtime/hostrec.h"
#include "runtime/module.h"
#include "runtime/prompts.h"
#include "runtime/recording.h"
#include "runtime/sqlutil.h"

namespace {
constexpr char kDisplayName[] = "ORVILEX Voicemail";
constexpr uint32_t kInfoWord = 0x0002421A;

constexpr int kMaxContacts = 64;
constexpr int kMaxMessages = 64;
constexpr int kMenuTimeoutMs = 10000;
constexpr int kKeySleepMs = 1500;
constexpr int kPinEntries = 5;
constexpr int kPinTimeouts = 3;
constexpr int kMaxTurns = 5;
constexpr int kNewPinTries = 20;
constexpr int kGreetingMaxSeconds = 60;
constexpr long kGreetingMinBytes = 16000;  // one second of 8 kHz 16-bit PCM

// The settings of one call (table config).
struct Settings {
  int timeout;     // initial silence limit of recordings, s
  int endtimeout;  // end silence limit, s
  int maxtime;     // longest message, s
  int volume;      // percent
  char number_prefix[16];
  char ignore_prefix[128];
};

// The state of one call. Large: kept on the heap.
struct Call {
  HostRecord* rec;
  Settings settings;
  ContactRecord contacts[kMaxContacts];
  char mailbox[128];
  AnswerRecord box;
  int login_by_pin;
  int new_owner;
  int failed_turns;
  int pin_failures;  // failed PIN entries of the whole call
  TimeValue now;
  int seconds_of_day;
  MessageEntry messages[kMaxMessages];
  int message_count;
};

// What the main menu asks the dialog to do next.
enum MenuResult { kEnd, kRelogin };

int Ended(HostRecord* rec) { return rec->call_ended != 0; }

int ConfigInt(HostRecord* rec, const char* label, int fallback) {
  int value = DbConfigGetInt(rec, label);
  return value == -1 ? fallback : value;
}

void ReadSettings(HostRecord* rec, Settings* s) {
  s->timeout = ConfigInt(rec, "answerphone_timeout", 8);
  s->endtimeout = ConfigInt(rec, "answerphone_endtimeout", 3);
  s->maxtime = ConfigInt(rec, "answerphone_maxtime", 60);
  s->volume = ConfigInt(rec, "prompt_volume", 100);
  DbConfigGetText(rec, s->number_prefix, sizeof s->number_prefix, "number_prefix");
  DbConfigGetText(rec, s->ignore_prefix, sizeof s->ignore_prefix, "ignore_prefix");
}

// A file name from the line or the database made safe: every byte one that
// may stand in a file name (no '/'), and no ".." left that could name a
// parent folder.
void SafeFileName(char* name) { SanitizeFileNameStrict(name); }

// "<name><ext>" into out, the name made safe. 0 when it does not fit: a cut
// name would lose its extension.
int BuildFileName(char* out, int size, const char* name, const char* ext) {
  char safe[260];
  if (StrLCopy(safe, name, sizeof safe) >= static_cast<int>(sizeof safe)) return 0;
  SafeFileName(safe);
  if (StrLCopy(out, safe, size) >= size) return 0;
  return StrLCat(out, ext, size) < size ? 1 : 0;
}

void Exec(HostRecord* rec, const char* format, const char* a, const char* b = nullptr) {
  char sql[1024];
  if (SqlFormat(sql, sizeof sql, format, a, b)) rec->ODBCExec(rec, sql);
}

void GoodBye(HostRecord* rec) {
  PromptPlay(rec, "p_canthelpyou", 500);
  PromptPlay(rec, "p_bye", 0);
  rec->SayWait(rec);
  Sleep(2000);
  rec->HangUp(rec);
}

// A menu key: GetKey with the menu time-out, and when a key came the pause
// before the dialog acts on it. 0 when no key came.
char MenuKey(HostRecord* rec) {
  char key = rec->GetKey(rec, kMenuTimeoutMs);
  if (key) Sleep(kKeySleepMs);
  return key;
}

// A menu turn without a valid choice: a wrong key is told so, silence is
// not; either counts.
void FailedTurn(HostRecord* rec, char key, int* count) {
  if (key) PromptPlay(rec, "p_ab_invalidchoice", 1000);
  ++*count;
}

// One choice of a menu: what it does, then its key.
void Offer(HostRecord* rec, const char* choice, const char* press) {
  PromptPlay(rec, choice, 200);
  PromptPlay(rec, press, 1000);
}

void SayNumber(HostRecord* rec, const char* format, int value) {
  char text[16];
  snprintf(text, sizeof text, format, value);
  rec->Say(rec, text);
}

// The column of a query's first row into out (up to size - 1 characters);
// 1 when the query gave a non-empty value.
int QueryFirstText(HostRecord* rec, const char* sql, const char* column, char* out, int size) {
  out[0] = 0;
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) return 0;
  int found = 0;
  if (rec->ODBCFetch(cursor)) found = DbCopyField(out, size, rec->ODBCGetText(cursor, column)) && out[0];
  rec->ODBCClose(cursor);
  return found;
}

// A number from 0 to 99999 from the kernel's random source, without the bias
// of a plain modulo. 0 when the source fails.
int RandomPin(unsigned* pin) {
  const uint32_t limit = 4294900000u;  // the largest multiple of 100000 below 2^32
  for (;;) {
    uint32_t r = 0;
    if (!RtlGenRandom(&r, sizeof r)) return 0;
    if (r < limit) {
      *pin = r % 100000;
      return 1;
    }
  }
}

// Gives the mailbox a new PIN of five digits that no other mailbox holds.
// The database may refuse a PIN (another mailbox took it meanwhile): a new
// one is drawn, at most kNewPinTries times; then the mailbox keeps its PIN.
int NewPin(Call* c) {
  HostRecord* rec = c->rec;
  // Without the mailbox's row its number is unknown, and an update by the
  // empty number could reach another row.
  for (int tries = 0; c->box.phone_int[0] && tries < kNewPinTries; ++tries) {
    unsigned value;
    if (!RandomPin(&value)) {
      LogError(rec->dialog_name, nullptr, "no random source for a new PIN");
      return 0;
    }
    char pin[16];
    snprintf(pin, sizeof pin, "%05u", value);
    char sql[512];
    if (!SqlFormat(sql, sizeof sql, "SELECT phone_int FROM answer WHERE pin='%s' AND phone_int<>'%s'", pin,
                   c->box.phone_int))
      break;
    char other[128];
    if (QueryFirstText(rec, sql, "phone_int", other, sizeof other)) continue;
    if (!SqlFormat(sql, sizeof sql, "UPDATE answer SET pin='%s' WHERE phone_int='%s'", pin, c->box.phone_int)) break;
    if (rec->ODBCExec(rec, sql) == 1) {
      StrLCopy(c->box.pin, pin, sizeof c->box.pin);
      return 1;
    }
  }
  LogError(rec->dialog_name, c->mailbox, "no new PIN stored for the mailbox");
  return 0;
}

// One PIN entry; 1 when the keys typed are the PIN of a mailbox, which then
// becomes the call's mailbox; -1 when the call ended before any key of the
// entry came (no PIN was entered), else 0.
int PinEntry(Call* c) {
  HostRecord* rec = c->rec;
  PromptPlay(rec, "p_ab_enter_pin", 0);
  char keys[16] = "";
  int timeouts = 0;
  bool ended_by_key = false;
  while (!Ended(rec)) {
    char key = rec->GetKey(rec, kMenuTimeoutMs);
    if (!key) {
      if (++timeouts == kPinTimeouts) {
        GoodBye(rec);
      } else {
        PromptPlay(rec, keys[0] ? "p_ab_enter_pin_more" : "p_ab_enter_pin", 0);
      }
      continue;
    }
    if (key == '#') {
      ended_by_key = true;
      break;
    }
    StrAppendChar(keys, sizeof keys, key);
  }
  Sleep(kKeySleepMs);
  // Keys typed count as an entry also when the call ended before '#'.
  int failed = ended_by_key || keys[0] ? 0 : -1;
  // No keys are no PIN: a mailbox whose PIN is still empty must not open.
  if (!keys[0]) return failed;
  char sql[260];
  if (!SqlFormat(sql, sizeof sql, "SELECT phone_int FROM answer WHERE pin='%s'", keys)) return failed;
  char mailbox[128];
  if (!QueryFirstText(rec, sql, "phone_int", mailbox, sizeof mailbox)) return failed;
  StrLCopy(c->mailbox, mailbox, sizeof c->mailbox);
  DbReadAnswer(rec, &c->box, c->mailbox);
  return 1;
}

// Failed PIN entries by calling number, counted in the database table
// pin_failures, so the limit holds over every host on the database and over
// restarts: a number that failed kPinBlockFailures times, each within
// kPinBlockSeconds of the one before, may not enter a PIN until
// kPinBlockSeconds after its last failure. An entry is counted as failed
// when it begins, in one statement that holds only while the number is
// under the limit, so calls of one number on several hosts at once cannot
// pass it together; an entry that opens a mailbox, or that the caller never
// made, is taken back.
constexpr int kPinBlockFailures = 10;
constexpr int kPinBlockSeconds = 3600;

// Counts an entry of the calling number; 1 when it may be made, 0 when the
// number is at the limit or the count cannot be written (no entry is made
// that is not counted).
int PinEntryClaim(HostRecord* rec, TimeValue now) {
  const char* number = rec->calling_number;
  char sql[512];
  if (!SqlFormat(sql, sizeof sql, "INSERT OR IGNORE INTO pin_failures VALUES('%s', 0, 0)", number)) return 0;
  rec->ODBCExec(rec, sql);
  TimeValue stale = now - kPinBlockSeconds;
  if (!SqlFormat(sql, sizeof sql,
                 "UPDATE pin_failures SET failures = CASE WHEN last_failure <= %d THEN 1 ELSE failures + 1 END, "
                 "last_failure = %d WHERE phone_remote = '%s' AND (failures < %d OR last_failure <= %d) "
                 "RETURNING failures",
                 stale, now, number, kPinBlockFailures, stale))
    return 0;
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) {
    LogError(rec->dialog_name, nullptr, "PIN entry refused for caller '%s': failed entries cannot be counted", number);
    return 0;
  }
  int claimed = rec->ODBCFetch(cursor);
  rec->ODBCClose(cursor);
  if (!claimed) {
    LogError(rec->dialog_name, nullptr, "PIN entry refused for caller '%s': too many failed entries", number);
  }
  return claimed;
}

// Takes back the count of an entry that did not fail.
void PinEntryRelease(HostRecord* rec) {
  Exec(rec, "UPDATE pin_failures SET failures = failures - 1 WHERE phone_remote = '%s' AND failures > 0",
       rec->calling_number);
}

// Up to five PIN entries in the whole call, relogins included. 0 when the
// dialog ends.
int PinLogin(Call* c) {
  HostRecord* rec = c->rec;
  while (c->pin_failures < kPinEntries) {
    if (!PinEntryClaim(rec, TimeNow())) break;
    int entry = PinEntry(c);
    if (entry != 0) PinEntryRelease(rec);
    if (entry == 1) return 1;
    if (entry < 0) return 0;  // the call ended before a PIN was entered
    ++c->pin_failures;
    LogWarning(rec->dialog_name, nullptr, "wrong PIN entered by caller '%s' (%d. failed entry of the call)",
               rec->calling_number, c->pin_failures);
    if (Ended(rec)) return 0;
    rec->Say(rec, "@1000");
    PromptPlay(rec, "p_ab_pin_not_found", 1000);
  }
  GoodBye(rec);
  return 0;
}

// The login: by PIN, or by the caller's own number. 0 when the dialog ends.
int Login(Call* c) {
  HostRecord* rec = c->rec;
  if (c->login_by_pin) {
    if (!PinLogin(c)) return 0;
    c->new_owner = 0;
  } else {
    StrLCopy(c->mailbox, rec->calling_number, sizeof c->mailbox);
    if (!DbReadAnswer(rec, &c->box, c->mailbox)) {
      PromptPlay(rec, "p_ab_iamthemailbox", 500);
      Exec(rec, "INSERT INTO answer VALUES('%s', '', '', '', '', '')", c->mailbox);
      DbReadAnswer(rec, &c->box, c->mailbox);
      NewPin(c);
      c->new_owner = 1;
    }
    if (c->box.pin_always && !PinLogin(c)) return 0;
  }
  c->failed_turns = 0;
  return 1;
}

void JournalLogin(Call* c) {
  ContactRecord contact;
  memset(&contact, 0, sizeof contact);
  StrLCopy(contact.userid, "0", sizeof contact.userid);
  StrLCopy(contact.phone_int, c->mailbox, sizeof contact.phone_int);
  DbWriteLogfile(c->rec, 0, &contact, "AB-Abfrage", nullptr, 1);
}

// When the message came in: today, yesterday, or weekday and date.
void SayWhen(Call* c, TimeValue when) {
  HostRecord* rec = c->rec;
  PromptPlay(rec, "p_ab_received", 0);
  // Midnights from the local calendar dates: on the days the clocks change a
  // day has 23 or 25 hours.
  TimeValue midnight = TimeFromDate(TimeDay(c->now), TimeMonth(c->now), TimeYear(c->now));
  TimeValue noon_before = midnight - 12 * 3600;
  TimeValue midnight_before = TimeFromDate(TimeDay(noon_before), TimeMonth(noon_before), TimeYear(noon_before));
  if (when > midnight) {
    PromptPlay(rec, "p_today", 500);
  } else if (when > midnight_before) {
    PromptPlay(rec, "p_yesterday", 500);
  } else {
    rec->Say(rec, TimeWeekdayName(when));
    rec->Say(rec, "@100");
    PromptPlay(rec, "p_den", 100);
    SayNumber(rec, "%d.", TimeDay(when));
    rec->Say(rec, "@100");
    rec->Say(rec, TimeMonthName(when));
    rec->Say(rec, "@100");
  }
  PromptPlay(rec, "p_attime", 0);
  SayNumber(rec, "%d", TimeHour(when));
  PromptPlay(rec, "p_clock", 0);
  SayNumber(rec, "%d", TimeMinute(when));
  rec->Say(rec, "@1000");
}

void PlayMessage(HostRecord* rec, const MessageEntry* m) {
  char file[128];
  if (BuildFileName(file, sizeof file, m->record, ".pcm")) {
    rec->Say(rec, file);
  } else {
    LogError(rec->dialog_name, m->record, "message name too long");
  }
  rec->Say(rec, "@1000");
}

// One message and its menu. 1 when the caller asked for the main menu.
int MessageMenu(Call* c, int index) {
  HostRecord* rec = c->rec;
  const MessageEntry* m = &c->messages[index];
  if (index > 0) PromptPlay(rec, "p_ab_nextmsg", 1000);
  rec->ClearKeys(rec);
  SayWhen(c, static_cast<TimeValue>(m->time));
  PlayMessage(rec, m);
  while (!Ended(rec)) {
    Offer(rec, "p_ab_msg_again", "p_ab_press1");
    Offer(rec, "p_ab_msg_save", "p_ab_press2");
    Offer(rec, "p_ab_msg_next", "p_ab_press3");
    Offer(rec, "p_ab_returntomain", "p_ab_press0");
    rec->Say(rec, "@10000");
    char key = rec->GetKey(rec, 0);
    if (!key) {
      PromptPlay(rec, "p_ab_invalidchoice", 2000);
      continue;
    }
    if (key >= '0' && key <= '3') {
      Sleep(kKeySleepMs);
    } else {
      PromptPlay(rec, "p_ab_invalidchoice", 2000);
    }
    switch (key) {
      case '1': PlayMessage(rec, m); continue;
      case '2': PromptPlay(rec, "p_ab_msg_saved", 1000); return 0;
      case '3':
        Exec(rec, "UPDATE logfile SET played='yes' WHERE record='%s' AND phone_local='%s'", m->record, m->phone_local);
        return 0;
      case '0': return 1;
      default: return 0;
    }
  }
  return 0;
}

// The new messages: announced, then played one by one.
void NewMessages(Call* c) {
  HostRecord* rec = c->rec;
  c->message_count = DbListNewMessages(rec, c->messages, kMaxMessages, c->mailbox, "wav");
  int n = c->message_count;
  if (n == 0) {
    PromptPlay(rec, c->new_owner ? "p_ab_setredirect" : "p_ab_nomsg", 1000);
    rec->SayWait(rec);
    return;
  }
  if (n == 1) {
    PromptPlay(rec, "p_ab_youhaveonemsg", 500);
    PromptPlay(rec, "p_ab_nowplaying1msg", 500);
  } else {
    PromptPlay(rec, "p_ab_youhave", 0);
    if (n > 59) {
      PromptPlay(rec, "p_ab_more_than", 0);
      rec->Say(rec, "59");
    } else {
      SayNumber(rec, "%d", n);
    }
    PromptPlay(rec, "p_ab_newmsg", 500);
    PromptPlay(rec, "p_ab_nowplayingmsg", 500);
  }
  for (int i = 0; i < n; ++i)
    if (MessageMenu(c, i)) break;
  rec->ClearKeys(rec);
}

// The start of a turn of the PIN or greeting menu: after five turns without
// a choice, or once the call is over, the good-bye and back to the main menu
// (1); else the keys pressed so far are dropped (0).
int SubMenuEnds(HostRecord* rec, int count) {
  if (count >= kMaxTurns || Ended(rec)) {
    GoodBye(rec);
    return 1;
  }
  rec->ClearKeys(rec);
  return 0;
}

void PinMenu(Call* c) {
  HostRecord* rec = c->rec;
  int count = 0;
  int just_changed = 0;
  for (;;) {
    if (SubMenuEnds(rec, count)) return;
    PromptPlay(rec, just_changed ? "p_ab_yournewpinis" : "p_ab_yourpinis", 500);
    PromptSayDigits(rec, c->box.pin);
    Offer(rec, "p_ab_changepin", "p_ab_press1");
    Offer(rec, "p_ab_hearpinagain", "p_ab_press2");
    Offer(rec, "p_ab_returntomain", "p_ab_press0");
    just_changed = 0;
    char key = MenuKey(rec);
    if (key == '0') return;
    if (key == '1') {
      just_changed = NewPin(c);
      count = 1;
    } else if (key == '2') {
      count = 1;
    } else {
      FailedTurn(rec, key, &count);
    }
  }
}

// Records the mailbox's greeting under a name of its own and puts it in
// place of the greeting only when it is at least one second long once its
// silence is trimmed; a shorter one is deleted and the mailbox keeps the
// greeting it had.
void RecordGreeting(Call* c) {
  HostRecord* rec = c->rec;
  PromptPlay(rec, "p_ab_saygreeting", 500);
  PromptPlay(rec, "p_ab_msgbeep", 0);
  char name[sizeof c->box.greeting];
  char raw[260];
  snprintf(raw, sizeof raw, "greeting_%s", c->box.phone_int);
  char path[260];
  bool named = BuildFileName(name, sizeof name, raw, "") && StrLCopy(path, "/record/", sizeof path) < 260 &&
               StrLCat(path, name, sizeof path) < 250 && StrLCat(path, "_new.pcm", sizeof path) < 260;
  rec->SayWait(rec);
  if (!named) {
    LogError(rec->dialog_name, c->box.phone_int, "greeting name for the mailbox too long");
    return;
  }
  rec->record_path[0] = 0;
  rec->RecordStart(rec, path, 0);
  rec->silence_ms = 0;
  if (!rec->record_path[0]) {
    LogError(rec->dialog_name, path, "recording could not be started");
    rec->SayWait(rec);
    return;
  }
  RecorderWaitEnd(rec, kGreetingMaxSeconds);
  rec->RecordStop(rec);
  PromptPlay(rec, "p_thankyou", 500);
  char recorded[sizeof rec->record_path];
  StrLCopy(recorded, rec->record_path, sizeof recorded);
  // The greeting's own file beside the new recording.
  char target[sizeof rec->record_path];
  StrLCopy(target, recorded, sizeof target);
  char* file = const_cast<char*>(PathFileName(target));
  *file = 0;
  bool placed = StrLCat(target, name, sizeof target) < static_cast<int>(sizeof target) - 4 &&
                StrLCat(target, ".pcm", sizeof target) < static_cast<int>(sizeof target);
  bool trimmed = AudioClipSilence(recorded, kAudioPcm8k, -1) != 0;
  if (!trimmed) LogWarning(rec->dialog_name, recorded, "silence not trimmed");
  if (!trimmed || FileGetSize(recorded) < kGreetingMinBytes || !placed) {
    DeleteFileA(recorded);
    LogNote(rec->dialog_name, nullptr, "greeting of mailbox '%s' not replaced: the new recording is %s",
            c->box.phone_int, trimmed ? "shorter than one second" : "unusable");
  } else if (!MoveFileExA(recorded, target, MOVEFILE_REPLACE_EXISTING)) {
    LogError(rec->dialog_name, nullptr, "can't put %s in place of %s (error %u)", recorded, target,
             static_cast<unsigned>(GetLastError()));
    DeleteFileA(recorded);
  } else {
    StrLCopy(c->box.greeting, name, sizeof c->box.greeting);
    Exec(rec, "UPDATE answer SET greeting='%s' WHERE phone_int='%s'", name, c->box.phone_int);
    PromptPlay(rec, "p_ab_greetingwasrecorded", 500);
  }
  rec->SayWait(rec);
}

void GreetingMenu(Call* c) {
  HostRecord* rec = c->rec;
  int count = 0;
  for (;;) {
    if (SubMenuEnds(rec, count)) return;
    bool has = c->box.greeting[0] != 0;
    if (has) {
      Offer(rec, "p_ab_changegreeting", "p_ab_press1");
      Offer(rec, "p_ab_heargreeting", "p_ab_press2");
    } else {
      Offer(rec, "p_ab_recordgreeting2", "p_ab_press1");
    }
    Offer(rec, "p_ab_returntomain", "p_ab_press0");
    char key = MenuKey(rec);
    if (key == '0') return;
    if (key == '1') {
      RecordGreeting(c);
      count = 1;
    } else if (key == '2' && has) {
      PromptPlay(rec, "p_ab_playgreeting", 500);
      char file[128];
      if (BuildFileName(file, sizeof file, c->box.greeting, ".pcm")) rec->Say(rec, file);
      rec->Say(rec, "@1000");
      if (rec->GetKey(rec, 0)) Sleep(kKeySleepMs);
      count = 1;
    } else {
      FailedTurn(rec, key, &count);
    }
  }
}

MenuResult MainMenu(Call* c) {
  HostRecord* rec = c->rec;
  for (;;) {
    if (Ended(rec)) return kEnd;
    PromptPlay(rec, "p_ab_mainmenu", 1000);
    DbReadAnswer(rec, &c->box, c->mailbox);
    Offer(rec, "p_ab_hearorchangepin", "p_ab_press1");
    Offer(rec, c->box.greeting[0] ? "p_ab_hearorchangegreeting" : "p_ab_recordgreeting", "p_ab_press2");
    Offer(rec, "p_ab_relogin", "p_ab_press3");
    PromptPlay(rec, "p_ab_hangupifyouwant", 1000);
    char key = MenuKey(rec);
    if (key == '1') {
      PinMenu(c);
      c->failed_turns = 0;
    } else if (key == '2') {
      GreetingMenu(c);
      c->failed_turns = 0;
    } else if (key == '3') {
      c->login_by_pin = 1;
      return kRelogin;
    } else {
      FailedTurn(rec, key, &c->failed_turns);
      if (c->failed_turns >= kMaxTurns) {
        GoodBye(rec);
        return kEnd;
      }
    }
  }
}

// A caller reached a mailbox: the greeting, then the message. 1 when the
// caller pressed a key during the greeting to log in as the owner.
int LeaveMessage(Call* c, const char* number, int owners) {
  HostRecord* rec = c->rec;
  ContactRecord journal;
  memset(&journal, 0, sizeof journal);
  const char* userid = owners > 0 ? c->contacts[0].userid : "0";
  for (int i = 1; i < owners; ++i)
    if (strcmp(c->contacts[i].userid, userid) != 0) userid = "0";
  StrLCopy(journal.userid, userid, sizeof journal.userid);
  StrLCopy(journal.phone_int, number, sizeof journal.phone_int);
  uint32_t sortid = DbWriteLogfile(rec, 0, &journal, RECORD_RESULT_ANSWERPHONE, nullptr, 0);

  AnswerRecord box;
  if (!DbReadAnswer(rec, &box, number)) {
    LogError(rec->dialog_name, number, "no entry for the number");
    Sleep(2000);
    rec->HangUp(rec);
    return 0;
  }
  char greeting[sizeof box.greeting];
  StrLCopy(greeting, box.greeting, sizeof greeting);
  SafeFileName(greeting);
  if (!greeting[0] || !rec->Say(rec, greeting)) {
    PromptPlay(rec, "p_ab_thisismailboxofnr", 200);
    PromptSayDigits(rec, number);
    rec->Say(rec, "@700");
    PromptPlay(rec, "p_ab_noonehere", 200);
    if (!box.deny_msg) PromptPlay(rec, "p_ab_leaveyourmsg", 200);
  }
  char key = rec->GetKey(rec, 0);
  if (key && key != '#') {
    DbDeleteLogfile(rec, sortid);
    return 1;
  }
  if (!box.deny_msg) {
    const ContactRecord* to = c->contacts;
    if (owners == 0) {
      StrLCopy(journal.lastname1, "(Administrator)", sizeof journal.lastname1);
      to = &journal;
      owners = 1;
    }
    rec->Say(rec, "@500");
    PromptPlay(rec, "p_ab_msgbeep", 0);
    RecordMessage(rec, sortid, to, owners, -1);
    PromptPlay(rec, "p_bye", 0);
  }
  rec->SayWait(rec);
  Sleep(2000);
  rec->HangUp(rec);
  return 0;
}

void RunCall(Call* c) {
  HostRecord* rec = c->rec;
  Settings* s = &c->settings;
  ReadSettings(rec, s);
  RecorderSetLimits(s->timeout, s->endtimeout, s->maxtime);
  char prefix[16], cc_prefix[16];
  DialPrefixesGet(prefix, cc_prefix);
  DialPrefixesSet(s->number_prefix, cc_prefix);
  rec->SetVolume(rec, s->volume);

  if (StrStartsWith(rec->calling_number, s->ignore_prefix)) {
    size_t cut = strlen(s->ignore_prefix);
    memmove(rec->calling_number, rec->calling_number + cut, strlen(rec->calling_number) - cut + 1);
  }
  c->now = TimeNow();
  c->seconds_of_day = TimeSecondsOfDay(c->now);
  rec->Say(rec, "@700");

  int to_mailbox = 0;
  int owners = ContactsByPhone(rec, c->contacts, kMaxContacts, rec->called_number);
  if (owners > 0) {
    LeaveMessage(c, rec->called_number, owners);
    to_mailbox = 1;
  } else if (rec->alt_called_number[0]) {
    owners = ContactsByPhone(rec, c->contacts, kMaxContacts, rec->alt_called_number);
    LeaveMessage(c, rec->alt_called_number, owners);
    to_mailbox = 1;
  }

  int own = ContactsByPhone(rec, c->contacts, kMaxContacts, rec->calling_number);
  PromptGreeting(rec, static_cast<uint32_t>(c->seconds_of_day));
  rec->Say(rec, "@500");
  c->login_by_pin = own == 0 || to_mailbox;
  if (c->login_by_pin) PromptPlay(rec, "p_ab_iamthemailbox", 500);

  for (;;) {
    if (!Login(c)) return;
    JournalLogin(c);
    NewMessages(c);
    if (MainMenu(c) != kRelogin) return;
  }
}

}  // namespace

VAUN_MODULE_GETINFO(kDisplayName, kInfoWord)

VAUN_MODULE_STARTREQUEST_NONE

VAUN_MODULE_EXPORT int Start(HostRecord* rec) {
  ModuleHandshake(rec);
  Call* c = static_cast<Call*>(calloc(1, sizeof(Call)));
  if (!c) {
    LogError(rec->dialog_name, nullptr, "out of memory");
    return 0;
  }
  c->rec = rec;
  RunCall(c);
  free(c);
  return 0;
}

// Call-back points end to end in the stand-in host: callers dial in, prove
// who they are, key in targets and are connected; call-back is switched on
// and off, the host calls back after StartRequest answered 2. Each scenario
// checks what was said, the calls placed, the rows written and the log.
#include <algorithm>
#include <cstring>

#include "testsupport/callmod_test_util.h"

using testing::ElementsAreArray;
using testsupport::Scenario;

namespace {

// Logged drops the last two characters of this prefix and adds ": " back itself, so each expected
// log line reads "note <module name>: <text>".
constexpr char kName[] = "ORVILEX Ringpost: ";
// The registered caller's number; it matches the first ringpost row in kSeed, so most scenarios
// run as this caller with his own row.
constexpr char kCaller[] = "0401234";

// Judging by kPoints and the UPDATEs below, the ringpost columns run phone_remote, phone_last,
// exec_callback, then the two permissions (call-back, outside numbers), then three more left empty
// here. exec_callback holds the mode: '' off, '1' or 'YES' call-back, '2' or higher redirect.
const char kSeed[] =
    "INSERT INTO config VALUES('number_prefix','0','');"
    "INSERT INTO config VALUES('number_cc_prefix','00','');"
    "INSERT INTO config VALUES('prompt_volume','80','');"
    "INSERT INTO config VALUES('connsetup_timeout','30','');"
    // A registered caller: may switch call-back on and dial outside numbers.
    "INSERT INTO ringpost VALUES('0401234','','','yes','yes','','','');"
    // The default row for callers without a row of their own.
    "INSERT INTO ringpost VALUES('*','','','','yes','','','');";

// phone_local holds the target the caller keyed, and result holds the direction text plus any
// failure note after ": ".
const char kJournal[] = "SELECT userid, phone_remote, phone_local, called, result FROM logfile ORDER BY rowid";
// Rows come back in insertion order, so a row added during a call (auto-entry) always appears
// after the two seeded rows.
const char kPoints[] = "SELECT * FROM ringpost ORDER BY rowid";

// Every incoming call starts like this: the volume from prompt_volume, a 700 ms pause ("@N" is a
// pause in ms), then the greeting.
const std::vector<std::string> kHello = {"SetVolume 80", "@700", "p_hello_callthrough"};
// Asking a registered caller without a last target for a number.
const std::vector<std::string> kAskOwn = {"@1000", "p_enter_phone", "@500", "p_callback_on"};
// Each key is echoed as its own line, and SayWait follows once '#' ends the input.
const std::vector<std::string> kDial0301234 = {"0", "3", "0", "1", "2", "3", "4", "SayWait"};
// The closing sequence for refused or hopeless calls; its two pauses add 1.5 s to the elapsed
// time.
const std::vector<std::string> kBye = {"@500", "p_bye", "@1000", "SayWait", "HangUp"};

// Concatenates the expected blocks in the given order, so a whole dialog can be written from the
// shared pieces above.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::string> Logged(std::initializer_list<const char*> lines) {
  std::vector<std::string> out;
  // Every line of the module here is a note of its own name.
  const std::string name(kName, strlen(kName) - 2);
  // For example, "Callthrough from 0401234 to 200" becomes "note <name>: Callthrough from 0401234
  // to 200", the form LogLines returns.
  for (const char* l : lines) out.push_back("note " + name + ": " + l);
  return out;
}

// One call against a fresh ringpost.oxd scenario. The constructor registers the prompts, seeds the
// database and sets both numbers, so each test starts from the same rows.
struct Call {
  Scenario s{"ringpost.oxd"};

  // extra_seed runs after kSeed, so it can update or delete the seeded rows as well as add rows
  // and config.
  explicit Call(const char* calling, const std::string& extra_seed = "") {
    // Registers with the host every prompt name that the expected dialogs below mention.
    testsupport::SeedPrompts(&s.host, {"p_hello_callthrough",
                                       "p_hello_callback",
                                       "p_system_down",
                                       "p_system_denied",
                                       "p_pin_wrong",
                                       "p_bye",
                                       "p_enter_phone",
                                       "p_enter_pin",
                                       "p_redial",
                                       "p_callback_off",
                                       "p_callback_on",
                                       "p_nr_cleared",
                                       "p_canthelpyou",
                                       "p_no_digits_entered",
                                       "p_choice_denied",
                                       "p_next_no_callback",
                                       "p_next_callback",
                                       "p_choice_forbidden",
                                       "p_phonenr_forbidden",
                                       "p_connecting",
                                       "p_callfailed",
                                       "p_noanswer",
                                       "p_busy",
                                       "p_nophone",
                                       "p_numberwrong",
                                       "p_nofreeline",
                                       "p_other_phonenr"});
    // The sum is a std::string because extra_seed is one, so both seeds run as a single script.
    s.Seed(kSeed + extra_seed);
    StrCopy(s.rec->calling_number, calling);
    // The dialled number; it becomes the first target only when ringpost_copytarget is set.
    StrCopy(s.rec->called_number, "4930123456");
  }
  static void StrCopy(char* dst, const char* src) { strcpy(dst, src); }

  // Keys that come at a time (ms since the call began), one after the other.
  void KeysAt(int64_t at_ms, const char* keys) {
    // Each character becomes its own key event with the same time stamp. For example, KeysAt(7000,
    // "0301234#") queues eight keys at 7 s.
    for (const char* k = keys; *k; ++k) s.host.line.keys.push_back({at_ms, *k});
  }
};

// A connect answer that failed with the given cause. The dialog turns the cause into a journal
// note and, for some causes, a prompt.
HostLineAnswer Failed(int connect_cause) {
  HostLineAnswer a;
  a.result = 0;
  a.connect_cause = connect_cause;
  return a;
}

// A registered caller who types the whole target ahead. The row's phone_last is written before
// ConnectCall, and "30" comes from connsetup_timeout.
TEST(Ringpost, KnownCallerIsConnectedToTheNumberHeDials) {
  Call c(kCaller);
  c.s.host.line.keys_ahead = "0301234#";
  c.s.RunStart();
  EXPECT_THAT(c.s.DialogLines(),
              ElementsAreArray(Join({kHello,
                                     kAskOwn,
                                     kDial0301234,
                                     {"p_connecting", "@500", "SayWait",
                                      "Exec UPDATE ringpost SET phone_last='0301234' WHERE phone_remote='0401234'",
                                      "ConnectCall 0301234 30"}})));
  // userid 0, the caller, the target in phone_local, an empty called column and the incoming
  // result text with no failure note.
  EXPECT_THAT(c.s.Rows(kJournal), ElementsAreArray({"0|0401234|0301234||Ringpost (eingehend)"}));
  // Only phone_last changed in the caller's row; the default row is untouched.
  EXPECT_THAT(c.s.Rows(kPoints), ElementsAreArray({"0401234|0301234||yes|yes|||", "*||||yes|||"}));
  EXPECT_THAT(
      c.s.LogLines(),
      ElementsAreArray(Logged({"displaying default number to called party", "Callthrough from 0401234 to 0301234"})));
  EXPECT_STREQ(c.s.rec->present_number, "");
  // The keys typed ahead cut the greeting short; 1.5 s after the input, the
  // pause after "p_connecting", 2 s after the connect.
  EXPECT_EQ(c.s.ElapsedMs(), 1500 + 500 + 2000);
}

// The record's present_number before the call chooses what the called party sees. Empty keeps the
// default, "REMOTE" is replaced by the caller's number, and any other value stays as given. Each
// choice logs its own line.
TEST(Ringpost, PresentedNumber) {
  struct Case {
    const char* present;
    const char* shown;
    const char* log;
  } cases[] = {
      {"", "", "displaying default number to called party"},
      {"REMOTE", kCaller, "displaying callers number to called party"},
      {"4930999", "4930999", "displaying 4930999 to called party"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.present);
    Call c(kCaller);
    strcpy(c.s.rec->present_number, k.present);
    // A short target so that each case reaches the connect; the caller's row allows outside
    // numbers.
    c.s.host.line.keys_ahead = "200#";
    c.s.RunStart();
    EXPECT_STREQ(c.s.rec->present_number, k.shown);
    EXPECT_THAT(c.s.LogLines(), ElementsAreArray(Logged({k.log, "Callthrough from 0401234 to 200"})));
  }
}

// With ringpost_copytarget set, no number is asked for: the dialled 4930123456 is the target, so
// kAskOwn and any key echo are absent.
TEST(Ringpost, FirstTargetCanBeTheDialledNumber) {
  Call c(kCaller, "INSERT INTO config VALUES('ringpost_copytarget','yes','');");
  c.s.RunStart();
  EXPECT_THAT(c.s.DialogLines(),
              ElementsAreArray(Join({kHello,
                                     {"p_connecting", "@500", "SayWait",
                                      "Exec UPDATE ringpost SET phone_last='4930123456' WHERE phone_remote='0401234'",
                                      "ConnectCall 4930123456 30"}})));
  // 1.5 s before the target, the greeting's and the connect's pauses, 2 s.
  EXPECT_EQ(c.s.ElapsedMs(), 1500 + 700 + 500 + 2000);
}

// Key 2 writes exec_callback='1' and says p_next_callback. The ask then repeats and now offers
// p_callback_off. The hang-up at 10 s ends that input, so the journal row has no target.
TEST(Ringpost, KeyTwoSwitchesCallbackOnAndTheNextCallIsCalledBack) {
  Call c(kCaller);
  c.s.host.line.keys_ahead = "2#";
  c.s.host.line.hangup_at_ms = 10000;
  c.s.RunStart();
  EXPECT_THAT(c.s.DialogLines(),
              ElementsAreArray(
                  Join({kHello,
                        kAskOwn,
                        {"2", "SayWait", "Exec UPDATE ringpost SET exec_callback='1' WHERE phone_remote='0401234'",
                         "p_next_callback", "@500", "@1000", "p_enter_phone", "@500", "p_callback_off", "SayWait"}})));
  EXPECT_THAT(c.s.Rows(kJournal), ElementsAreArray({"0|0401234|||Ringpost (eingehend)"}));
  // The exec_callback column of his row now holds '1'.
  EXPECT_THAT(c.s.Rows(kPoints), ElementsAreArray({"0401234||1|yes|yes|||", "*||||yes|||"}));

  // His next call: the host is told to call him back.
  static HostRecord next;
  // A new call record from the same caller; it runs on the same host and module, so StartRequest
  // sees the row just written.
  HostInitRecord(&next, "ORVILEX Ringpost", "4930123456", kCaller);
  // Answering 2 declines the incoming call and has the host call him back.
  EXPECT_EQ(HostRunStartRequest(&c.s.host, &c.s.module, &next), 2);
}

TEST(Ringpost, CallbackCallAfterStartRequestKeyOneSwitchesItOff) {
  Call c(kCaller, "UPDATE ringpost SET exec_callback='1' WHERE phone_remote='0401234';");
  // StartRequest answers from the database alone and plays nothing on the line.
  ASSERT_EQ(c.s.RunStartRequest(), 2);
  EXPECT_THAT(c.s.DialogLines(), ElementsAreArray(std::vector<std::string>{}));

  // With incoming cleared, the next Start runs as the call-back leg: it places MakeCall to the
  // caller and greets with p_hello_callback. Clearing the transcript leaves only this leg in
  // DialogLines.
  c.s.rec->incoming = 0;
  c.s.host.transcript.clear();
  // Key 1 typed ahead writes exec_callback='' and says p_next_no_callback. The ask then repeats
  // with p_callback_on, and the target follows at 7 s.
  c.s.host.line.keys_ahead = "1#";
  c.KeysAt(7000, "0301234#");
  // The platform clock measures the whole Start, call-back set-up included.
  int64_t begin = PlatformTimeNowMs();
  c.s.RunStart();
  EXPECT_THAT(
      c.s.DialogLines(),
      ElementsAreArray(Join(
          {{"SetVolume 80", "MakeCall 0401234", "@1500", "p_hello_callback", "@1000", "p_enter_phone", "@500",
            "p_callback_off", "1", "SayWait", "Exec UPDATE ringpost SET exec_callback='' WHERE phone_remote='0401234'",
            "p_next_no_callback", "@500"},
           kAskOwn,
           kDial0301234,
           {"p_connecting", "@500", "SayWait",
            "Exec UPDATE ringpost SET phone_last='0301234' WHERE phone_remote='0401234'", "ConnectCall 0301234 30"}})));
  // Outgoing legs journal with the outgoing direction text instead of the incoming one.
  EXPECT_THAT(c.s.Rows(kJournal), ElementsAreArray({"0|0401234|0301234||Ringpost (ausgehend)"}));
  // Call-back is off again and phone_last holds the new target.
  EXPECT_THAT(c.s.Rows(kPoints), ElementsAreArray({"0401234|0301234||yes|yes|||", "*||||yes|||"}));
  EXPECT_THAT(
      c.s.LogLines(),
      ElementsAreArray(Logged({"displaying default number to called party", "Callback from 0401234 to 0301234"})));
  // 5 s before the call-back, keys at 7 s, 1.5 s after the input, the pause
  // after "p_connecting", 2 s after the connect.
  EXPECT_EQ(PlatformTimeNowMs() - begin, 7000 + 1500 + 500 + 2000);
}

TEST(Ringpost, CallbackGivesUpAfterThreeFailedCalls) {
  Call c(kCaller, "UPDATE ringpost SET exec_callback='1' WHERE phone_remote='0401234';");
  ASSERT_EQ(c.s.RunStartRequest(), 2);
  c.s.rec->incoming = 0;
  // A MakeCall answer with result 0 and a line result. The dialog places three calls in all before
  // it gives up.
  HostLineAnswer busy;
  busy.result = 0;
  busy.line_result = 0x3491;
  c.s.host.line.make_calls = {busy};
  c.s.RunStart();
  EXPECT_THAT(c.s.DialogLines(),
              ElementsAreArray({"SetVolume 80", "MakeCall 0401234", "MakeCall 0401234", "MakeCall 0401234"}));
  // The literal is split after \xFC because a hex escape would otherwise also take the following
  // 'c' as a hex digit.
  EXPECT_THAT(c.s.Rows(kJournal), ElementsAreArray({"0|0401234|||Ringpost (ausgehend): R\xFC"
                                                    "ckruf fehlgeschlagen"}));
  // A failed call-back logs no note at all.
  EXPECT_THAT(c.s.LogLines(), ElementsAreArray(std::vector<std::string>{}));
  // 5 s before the first MakeCall, as in the test above, then 10 s for each of the three attempts:
  // 35000 ms.
  EXPECT_EQ(c.s.ElapsedMs(), 5000 + 3 * 10000);
}

// Only the caller's own row with mode '1' or 'YES' and both permissions set gives 2. A redirect, a
// missing permission, an unknown caller falling on the default row, or an empty number gives 0.
TEST(Ringpost, StartRequestAnswersTwoOnlyForAPermittedCallbackCaller) {
  struct Case {
    const char* name;
    const char* calling;
    const char* row;  // ringpost row of 0401234 (exec_callback, allow_callback, allow_ext)
    int answer;
  } cases[] = {
      {"call-back on", kCaller, "'1','yes','yes'", 2},       {"mode written as yes", kCaller, "'YES','yes','yes'", 2},
      {"call-back not allowed", kCaller, "'1','','yes'", 0}, {"call-back off", kCaller, "'','yes','yes'", 0},
      {"redirect", kCaller, "'2','yes','yes'", 0},           {"own number not permitted", kCaller, "'1','yes',''", 0},
      {"unknown caller", "0409999", "'1','yes','yes'", 0},   {"no caller number", "", "'1','yes','yes'", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The case's row replaces the seeded row for 0401234, with phone_last empty and the last three
    // columns empty.
    Call c(k.calling, std::string("DELETE FROM ringpost WHERE phone_remote='0401234';"
                                  "INSERT INTO ringpost VALUES('0401234','',") +
                          k.row + ",'','','');");
    EXPECT_EQ(c.s.RunStartRequest(), k.answer);
    // StartRequest plays nothing in any case.
    EXPECT_THAT(c.s.DialogLines(), ElementsAreArray(std::vector<std::string>{}));
    if (!*k.calling) {
      // With no calling number the transcript shows no database query at all.
      EXPECT_THAT(testsupport::TranscriptWith(c.s.host.transcript, "ODBC"), testing::IsEmpty());
    }
  }
}

// An unknown caller is admitted by the configured PIN typed ahead, then keys his target at 2 s.
// Auto-entry inserts a copy of the default row for him right after the PIN, and only then is
// phone_last written before the connect.
TEST(Ringpost, UnknownCallerEntersThePinOfTheDefaultRow) {
  for (bool autoentry : {false, true}) {
    SCOPED_TRACE(autoentry);
    Call c("0409999", std::string("INSERT INTO config VALUES('ringpost_pin','4711','');") +
                          (autoentry ? "INSERT INTO config VALUES('ringpost_autoentry','yes','');" : ""));
    c.s.host.line.keys_ahead = "4711#";
    c.KeysAt(2000, "200#");
    c.s.RunStart();
    std::vector<std::string> admitted = {"p_enter_pin", "SayWait"};
    if (autoentry) admitted.push_back("Exec INSERT INTO ringpost VALUES('0409999','','','','yes','','','')");
    std::vector<std::string> connect = {"p_connecting", "@500", "SayWait"};
    if (autoentry) connect.push_back("Exec UPDATE ringpost SET phone_last='200' WHERE phone_remote='0409999'");
    connect.push_back("ConnectCall 200 30");
    EXPECT_THAT(
        c.s.DialogLines(),
        ElementsAreArray(Join({kHello, admitted, {"@1000", "p_enter_phone", "2", "0", "0", "SayWait"}, connect})));
    EXPECT_THAT(c.s.Rows(kJournal), ElementsAreArray({"0|0409999|200||Ringpost (eingehend)"}));
    std::vector<std::string> points = {"0401234|||yes|yes|||", "*||||yes|||"};
    if (autoentry) points.push_back("0409999|200|||yes|||");
    EXPECT_THAT(c.s.Rows(kPoints), ElementsAreArray(points));
    EXPECT_THAT(
        c.s.LogLines(),
        ElementsAreArray(Logged({"displaying default number to called party", "Callthrough from 0409999 to 200"})));
    // The second call only makes sense when auto-entry gave him a row.
    if (!autoentry) continue;

    // His next call needs no PIN, and key 2 acts on his own row: refused as
    // forbidden (the default row does not allow call-back), not as denied.
    c.s.host.transcript.clear();
    // Re-initialising the record and the line keeps the scenario's database, so the row inserted
    // on the first call applies.
    HostInitRecord(c.s.rec, "ORVILEX Ringpost", "4930123456", "0409999");
    c.s.host.line = HostLine{};
    c.s.host.line.keys_ahead = "2#";
    c.s.host.line.hangup_at_ms = 10000;
    c.s.RunStart();
    EXPECT_EQ(testsupport::CountContaining(c.s.DialogLines(), "p_enter_pin"), 0);
    EXPECT_EQ(testsupport::CountContaining(c.s.DialogLines(),
                                           "Exec UPDATE ringpost SET exec_callback='1' WHERE phone_remote='0409999'"),
              0);
    // Key 2 is answered from his own row's missing permission, not with p_choice_denied as for
    // callers without a row.
    EXPECT_EQ(testsupport::CountContaining(c.s.DialogLines(), "p_choice_forbidden"), 1);
  }
}

TEST(Ringpost, CallerWithoutNumberGetsNoRowOfHisOwn) {
  // A row for the empty number would admit every later caller without a
  // number without the PIN.
  Call c("",
         "INSERT INTO config VALUES('ringpost_pin','4711','');"
         "INSERT INTO config VALUES('ringpost_autoentry','yes','');");
  c.s.host.line.keys_ahead = "4711#";
  c.KeysAt(2000, "200#");
  c.s.RunStart();
  // No row for the empty number, even with auto-entry on.
  EXPECT_THAT(c.s.Rows(kPoints), ElementsAreArray({"0401234|||yes|yes|||", "*||||yes|||"}));
  // The journal keeps an empty phone_remote for him.
  EXPECT_THAT(c.s.Rows(kJournal), ElementsAreArray({"0||200||Ringpost (eingehend)"}));
  EXPECT_EQ(testsupport::CountContaining(c.s.DialogLines(), "ConnectCall 200 30"), 1);
}

TEST(Ringpost, ThirdWrongPinEndsTheCall) {
  Call c("0409999", "INSERT INTO config VALUES('ringpost_pin','4711','');");
  // Three wrong PINs: "1" ahead, "4712" at 2 s and "47" at 4 s. Each is answered with p_pin_wrong,
  // and the third is followed by the good-bye.
  c.s.host.line.keys_ahead = "1#";
  c.KeysAt(2000, "4712#");
  c.KeysAt(4000, "47#");
  c.s.RunStart();
  std::vector<std::string> wrong = {"p_enter_pin", "SayWait", "p_pin_wrong", "SayWait"};
  EXPECT_THAT(c.s.DialogLines(), ElementsAreArray(Join({kHello, wrong, wrong, wrong, kBye})));
  // The PIN failure is journaled without a target, and nothing is logged.
  EXPECT_THAT(c.s.Rows(kJournal), ElementsAreArray({"0|0409999|||Ringpost (eingehend): Zugangsnummer falsch"}));
  EXPECT_THAT(c.s.LogLines(), ElementsAreArray(std::vector<std::string>{}));
}

// A caller who hangs up at the PIN prompt ends the dialog at once: no
// "p_pin_wrong" to the dead line, no "Zugangsnummer falsch".
TEST(Ringpost, HangingUpAtThePinPromptEndsTheDialog) {
  struct Case {
    const char* name;
    const char* keys;  // typed before hanging up, without '#'
    std::vector<std::string> journal;
    std::vector<std::string> points;
  } cases[] = {
      {"nothing typed", "", {"0|0409999|||Ringpost (eingehend)"}, {"0401234|||yes|yes|||", "*||||yes|||"}},
      {"part of a PIN typed", "47", {"0|0409999|||Ringpost (eingehend)"}, {"0401234|||yes|yes|||", "*||||yes|||"}},
      // The PIN is complete: he is admitted, and auto-entry gives him a row.
      {"PIN typed",
       "4711",
       {"0|0409999|||Ringpost (eingehend)"},
       {"0401234|||yes|yes|||", "*||||yes|||", "0409999||||yes|||"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Call c("0409999",
           "INSERT INTO config VALUES('ringpost_pin','4711','');"
           "INSERT INTO config VALUES('ringpost_autoentry','yes','');");
    c.KeysAt(1000, k.keys);
    // No '#' is ever sent, so only the hang-up at 3 s, 2 s after the keys, ends the input.
    c.s.host.line.hangup_at_ms = 3000;
    c.s.RunStart();
    // In every case the journal row carries no failure note.
    EXPECT_THAT(c.s.Rows(kJournal), ElementsAreArray(k.journal));
    EXPECT_THAT(c.s.Rows(kPoints), ElementsAreArray(k.points));
    std::vector<std::string> said = c.s.DialogLines();
    EXPECT_EQ(testsupport::CountContaining(said, "p_pin_wrong"), 0);
    EXPECT_EQ(testsupport::CountContaining(said, "p_bye"), 0);
    EXPECT_EQ(testsupport::CountContaining(said, "ConnectCall"), 0);
  }
}

// Without a PIN the caller is denied. Without the default row there is nothing to admit him by, so
// the system-down prompt plays and the journal notes the missing row.
TEST(Ringpost, UnknownCallerIsRefusedWithoutPinOrDefaultRow) {
  struct Case {
    const char* name;
    const char* seed;
    const char* prompt;
    const char* note;
  } cases[] = {
      {"no PIN configured", "", "p_system_denied", "Anrufende Nummer unbekannt"},
      {"no default row", "DELETE FROM ringpost WHERE phone_remote='*';", "p_system_down",
       "DB-Fehler: ringpost.* fehlt"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Call c("0409999", k.seed);
    c.s.RunStart();
    EXPECT_THAT(c.s.DialogLines(), ElementsAreArray(Join({kHello, {k.prompt}, kBye})));
    EXPECT_THAT(c.s.Rows(kJournal), ElementsAreArray({std::string("0|0409999|||Ringpost (eingehend): ") + k.note}));
  }
}

TEST(Ringpost, RefusedDestinationIsJournaledAndTheCallerMayTryAgain) {
  // His own row allows neither call-back nor outside numbers, so the ask lacks "@500
  // p_callback_on" and the keyed number is refused.
  Call c("0402222", "INSERT INTO ringpost VALUES('0402222','','','','','','','');");
  c.s.host.line.keys_ahead = "0301234#";
  c.s.host.line.hangup_at_ms = 5000;
  c.s.RunStart();
  EXPECT_THAT(c.s.DialogLines(),
              ElementsAreArray(Join({kHello,
                                     {"@1000", "p_enter_phone"},
                                     kDial0301234,
                                     {"p_phonenr_forbidden", "@1000", "p_enter_phone", "SayWait"}})));
  // The refused target is journaled with its note; the hang-up at 5 s ends the second ask.
  EXPECT_THAT(c.s.Rows(kJournal),
              ElementsAreArray({"0|0402222|0301234||Ringpost (eingehend): Durchwahl nicht erlaubt"}));
  // No "Callthrough" line, because no connect was made.
  EXPECT_THAT(c.s.LogLines(), ElementsAreArray(Logged({"displaying default number to called party"})));
}

// Each cause maps to a journal note and possibly a prompt. The last case gets a generic note
// carrying the cause's hex digits and no cause prompt.
TEST(Ringpost, FailedConnectSaysItsCauseAndTheNextNumberIsANewAttempt) {
  struct Case {
    int cause;
    const char* note;
    const char* prompt;  // NULL: none
  } cases[] = {
      {0x3490, "Teilnehmer antwortet nicht", "p_noanswer"}, {0x3491, "Anschluss besetzt", "p_busy"},
      {0x3492, "Anschluss nicht verbunden", "p_nophone"},   {0x3481, "Nummer falsch", "p_numberwrong"},
      {0x349C, "Nummer falsch", "p_numberwrong"},           {0x34A2, "Keine freie Leitung", "p_nofreeline"},
      {0x3483, "Verbindungsfehler (3483)", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cause);
    Call c(kCaller);
    c.s.host.line.keys_ahead = "0301234#";
    c.KeysAt(3000, "200#");
    // The first ConnectCall fails with the case's cause and the second succeeds with a default
    // answer.
    c.s.host.line.connects = {Failed(k.cause), HostLineAnswer{}};
    c.s.RunStart();
    std::vector<std::string> failed = {"p_callfailed", "@500"};
    if (k.prompt) failed.insert(failed.end(), {k.prompt, "@500"});
    // After the failure the caller is asked for another number.
    failed.push_back("p_other_phonenr");
    EXPECT_THAT(
        c.s.DialogLines(),
        ElementsAreArray(Join(
            {kHello,
             kAskOwn,
             kDial0301234,
             {"p_connecting", "@500", "SayWait",
              "Exec UPDATE ringpost SET phone_last='0301234' WHERE phone_remote='0401234'", "ConnectCall 0301234 30"},
             failed,
             {"@1000", "p_enter_phone", "@500", "p_redial", "@500", "p_callback_on", "2", "0", "0", "SayWait",
              "p_connecting", "@500", "SayWait",
              "Exec UPDATE ringpost SET phone_last='200' WHERE phone_remote='0401234'", "ConnectCall 200 30"}})));
    // One journal row for each attempt; only the failed one carries the note.
    EXPECT_THAT(c.s.Rows(kJournal), ElementsAreArray({std::string("0|0401234|0301234||Ringpost (eingehend): ") + k.note,
                                                      std::string("0|0401234|200||Ringpost (eingehend)")}));
    EXPECT_THAT(c.s.LogLines(),
                ElementsAreArray(Logged({"displaying default number to called party",
                                         "Callthrough from 0401234 to 0301234", "Callthrough from 0401234 to 200"})));
    // Keys at 3 s (the first connect took 1.5 + 0.5 + 1 s), 1.5 s after the
    // input, the pause after "p_connecting", 2 s.
    EXPECT_EQ(c.s.ElapsedMs(), 3000 + 1500 + 500 + 2000);
  }
}

TEST(Ringpost, RepeatedTimeoutsEndTheCallWithoutDialling) {
  // The caller has a last target; hanging up on him must not dial it.
  Call c(kCaller, "UPDATE ringpost SET phone_last='0301234' WHERE phone_remote='0401234';");
  c.s.RunStart();
  // Every ask includes p_redial because his row has a last target.
  std::vector<std::string> ask = {"p_enter_phone", "@500", "p_redial", "@500", "p_callback_on"};
  // After hanging up the announcement follows once more (the host refuses
  // it), then the input ends.
  EXPECT_THAT(
      c.s.DialogLines(),
      ElementsAreArray(Join({kHello, {"@1000"}, ask, ask, ask, ask, {"p_canthelpyou"}, kBye, ask, {"SayWait"}})));
  EXPECT_THAT(c.s.Rows(kJournal), ElementsAreArray({"0|0401234|||Ringpost (eingehend)"}));
  // The greeting and the first announcement's pauses (2.7 s), three more
  // announcements (1 s each), four time-outs, the good-bye's pauses, 1.5 s.
  EXPECT_EQ(c.s.ElapsedMs(), 2700 + 3 * 1000 + 4 * 15000 + 1500 + 1500);
}

TEST(Ringpost, RedirectConnectsToTheLastTargetWithoutPermissionCheck) {
  // Mode '2' with a stored target and no permissions at all: no number is asked for, and 0307777
  // is connected at once with no UPDATE of phone_last.
  Call c("0403333", "INSERT INTO ringpost VALUES('0403333','0307777','2','','','','','');");
  c.s.host.line.connects = {Failed(0x3491)};
  c.s.RunStart();
  // A failed redirect does not ask again: the busy prompt is followed by p_canthelpyou and the
  // good-bye.
  EXPECT_THAT(c.s.DialogLines(),
              ElementsAreArray(Join({kHello,
                                     {"p_connecting", "@500", "SayWait", "ConnectCall 0307777 30", "p_callfailed",
                                      "@500", "p_busy", "@500", "p_canthelpyou", "@500", "p_bye", "SayWait"}})));
  // On a redirect the called party is shown the caller's own number.
  EXPECT_STREQ(c.s.rec->present_number, "0403333");
  EXPECT_THAT(c.s.Rows(kJournal), ElementsAreArray({"0|0403333|0307777||Ringpost (eingehend): Anschluss besetzt"}));
  EXPECT_THAT(c.s.LogLines(),
              ElementsAreArray(Logged({"displaying callers number to called party", "redirect 0403333 to 0307777"})));
  // 1.5 s before the target, the greeting's and the connect's pauses, 1 s
  // after the failure, the three prompts' pauses, 2 s at the end.
  EXPECT_EQ(c.s.ElapsedMs(), 1500 + 1200 + 1000 + 1500 + 2000);
}

TEST(Ringpost, UndefinedModeAboveTwoIsARedirectNotAFreeChoiceWithoutCheck) {
  // Without any permission the caller must not reach a number of his own
  // choosing; he is connected to the stored target only.
  Call c("0403333", "INSERT INTO ringpost VALUES('0403333','0307777','3','','','','','');");
  // The number typed ahead is never asked for, so it cannot become the target.
  c.s.host.line.keys_ahead = "0900123#";
  c.s.RunStart();
  EXPECT_EQ(testsupport::CountContaining(c.s.DialogLines(), "p_enter_phone"), 0);
  // Exactly one connect, and it goes to the stored target.
  EXPECT_THAT(testsupport::TranscriptWith(c.s.host.transcript, "ConnectCall("),
              ElementsAreArray({testing::HasSubstr("\"0307777\"")}));
}

TEST(Ringpost, QuoteInTheCallersNumberStaysInsideItsValue) {
  // The seeded row uses SQL's doubled quote for the one quote in the number.
  Call c("0401'234", "INSERT INTO ringpost VALUES('0401''234','','','','yes','','','');");
  c.s.host.line.keys_ahead = "200#";
  c.s.RunStart();
  EXPECT_THAT(c.s.Rows("SELECT phone_remote, phone_last FROM ringpost ORDER BY rowid"),
              ElementsAreArray({"0401234|", "*|", "0401'234|200"}));
  // The journal keeps the quote in the caller's number as it is.
  EXPECT_THAT(c.s.Rows(kJournal), ElementsAreArray({"0|0401'234|200||Ringpost (eingehend)"}));
}

TEST(Ringpost, StarClearsAndKeysAreEchoed) {
  Call c("0409999", "INSERT INTO ringpost VALUES('0409999','','','','yes','','','');");
  // '*' clears the two fives already typed and plays p_nr_cleared, so only 201 is dialled.
  c.s.host.line.keys_ahead = "55*201#";
  c.s.RunStart();
  EXPECT_THAT(c.s.DialogLines(),
              ElementsAreArray(
                  Join({kHello,
                        {"@1000", "p_enter_phone", "5", "5", "p_nr_cleared", "2", "0", "1", "SayWait", "p_connecting",
                         "@500", "SayWait", "Exec UPDATE ringpost SET phone_last='201' WHERE phone_remote='0409999'",
                         "ConnectCall 201 30"}})));
}

// Keys 1 and 2 need a row of the caller's own, or he hears p_choice_denied. Key 2 also needs the
// call-back permission, or he hears p_choice_forbidden. No case writes anything.
TEST(Ringpost, CallbackKeysNeedARowOfOneselfAndThePermission) {
  struct Case {
    const char* name;
    const char* calling;
    const char* seed;
    const char* key;
    std::vector<std::string> answer;
  } cases[] = {
      {"key 2 without own row",
       "0409999",
       "INSERT INTO config VALUES('ringpost_pin','4711','');",
       "2",
       {"p_choice_denied", "@500"}},
      {"key 1 without own row",
       "0409999",
       "INSERT INTO config VALUES('ringpost_pin','4711','');",
       "1",
       {"p_choice_denied", "@500"}},
      {"key 2 with call-back not allowed",
       "0402222",
       "INSERT INTO ringpost VALUES('0402222','','','','yes','','','');",
       "2",
       {"p_choice_forbidden"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Call c(k.calling, k.seed);
    // 0409999 has no row, so he first enters the PIN and sends the key at 2 s; 0402222 types the
    // key ahead.
    bool pin = k.calling == std::string("0409999");
    c.s.host.line.keys_ahead = pin ? "4711#" : std::string(k.key) + "#";
    if (pin) c.KeysAt(2000, (std::string(k.key) + "#").c_str());
    c.s.host.line.hangup_at_ms = 10000;
    c.s.RunStart();
    std::vector<std::string> d = c.s.DialogLines();
    std::vector<std::string> want = {k.key, "SayWait"};
    want.insert(want.end(), k.answer.begin(), k.answer.end());
    // The key echo, SayWait and the answer must appear as one run somewhere in the dialog.
    auto at = std::search(d.begin(), d.end(), want.begin(), want.end());
    EXPECT_NE(at, d.end()) << testing::PrintToString(d);
    // No database write of any kind in these cases.
    EXPECT_EQ(testsupport::CountContaining(d, "Exec "), 0);
  }
}

TEST(Ringpost, DemoScenarioRuns) {
  // Runs a scenario file through the host and searches the text transcript for two connects and a
  // StartRequest that answered 2.
  std::string out = testsupport::RunScenarioFile("ringpost_callthrough.json");
  EXPECT_NE(out.find("ConnectCall(rec, \"0307654321\", 0, 30) = 1"), std::string::npos) << out;
  EXPECT_NE(out.find("StartRequest = 2"), std::string::npos) << out;
  EXPECT_NE(out.find("ConnectCall(rec, \"0301234\", 0, 30) = 1"), std::string::npos) << out;
}

// Key 2 switches call-back on; the caller's next call is declined, he is
// called back, and the call back is connected to the target he keys.
TEST(Ringpost, CallbackScenarioDeclinesCallsBackAndConnects) {
  std::string out = testsupport::RunScenarioFile("ringpost_callback.json");
  // The "== call 2: " marker starts the second call. Declining, calling back and connecting are
  // searched for only after it, and must come in that order.
  size_t second = out.find("== call 2: ");
  ASSERT_NE(second, std::string::npos) << out;
  // The first call must have switched call-back on for this caller.
  EXPECT_NE(out.find("UPDATE ringpost SET exec_callback='1' WHERE phone_remote='01701234567'\") = 1"),
            std::string::npos)
      << out;
  size_t declined = out.find("StartRequest = 2", second);
  size_t called_back = out.find("MakeCall(rec, 0, \"01701234567\", 0) = 1", second);
  size_t connected = out.find("ConnectCall(rec, \"0301234\", 0, 20) = 1", second);
  EXPECT_NE(connected, std::string::npos) << out;
  EXPECT_LT(declined, called_back) << out;
  EXPECT_LT(called_back, connected) << out;
  // The call-back leg is journaled with the outgoing direction text.
  EXPECT_NE(out.find("result=\"Ringpost (ausgehend)\""), std::string::npos) << out;
}

}  // namespace

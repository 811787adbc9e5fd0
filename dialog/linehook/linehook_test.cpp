// Call-back jobs end to end in the stand-in host: the request packet, the
// account login, the permission checks, the call to the requester, the
// connect to the destination, and what the job leaves behind (status,
// progress, journal row, log lines, the waits on the clock).
#include <cstring>

#include "testsupport/callmod_test_util.h"

using testing::ElementsAreArray;
using testsupport::Scenario;

namespace {

// Must equal the module's display name: RunAndCheck puts it into every expected log line right
// after the level word.
constexpr char kName[] = "ORVILEX TAPI-Callback";

// Login names are matched exactly, but the password check uses strcasecmp, so the stored 'Geheim'
// accepts 'geheim'. The third row has an empty login name and password; Run refuses an empty
// p->user before any lookup, so that row cannot be reached.
const char kSeed[] =
    "INSERT INTO config VALUES('number_prefix','0','');"
    "INSERT INTO config VALUES('number_cc_prefix','00','');"
    // May dial outside numbers.
    "INSERT INTO account VALUES('S-1-5-21-7','Eva Brandt','eva','Geheim','yes','','','');"
    // Internal numbers only.
    "INSERT INTO account VALUES('u2','Pforte','intern','pw','','','','');"
    // A directory user without a login name of its own.
    "INSERT INTO account VALUES('S-1-5-21-9','Dir User','','','yes','yes','yes','yes');";

// The defaults make one request that passes every check and connects. Version 32 is above the
// threshold at which a hang-up reports status 201.
struct Request {
  int version = 32;
  const char* source = "0401234";
  const char* target = "0301234";
  const char* user = "eva";
  const char* pass = "geheim";  // differs from the stored one only in case
};

// One run's whole outcome. elapsed_ms counts the Sleep calls plus the pauses that a SayWait plays
// out.
struct Expect {
  int status;
  int progress;
  std::vector<std::string> dialog;
  std::vector<std::string> journal;  // userid|phone_remote|phone_local|called|result
  std::vector<std::string> log;      // "<level>[ <object>]: <text>", without the dialog name
  int64_t elapsed_ms;
};

// Each Job seeds the prompts and the database, then fills the request packet. RunAndCheck then
// starts the module once.
struct Job {
  Scenario s{"linehook.oxd"};
  RequestPacket* packet;

  explicit Job(const Request& r, const std::string& extra_seed = "") {
    testsupport::SeedPrompts(&s.host, {"p_connecting", "p_callfailed", "p_bye", "p_noanswer", "p_busy", "p_nophone",
                                       "p_numberwrong", "p_nofreeline"});
    s.Seed(kSeed + extra_seed);
    // All Jobs share this one packet, and each constructor clears it again. The loops below build
    // Jobs one after another, so only one is live at a time.
    static RequestPacket p;
    packet = &p;
    memset(packet, 0, sizeof *packet);
    packet->version = r.version;
    strcpy(packet->source_id, r.source);
    strcpy(packet->target_id, r.target);
    strcpy(packet->user, r.user);
    strcpy(packet->pass, r.pass);
    // Start reads rec->request, and a null request never reaches Run (see NoRequestDoesNothing).
    s.rec->request = packet;
  }

  void RunAndCheck(const Expect& e) {
    s.RunStart();
    EXPECT_EQ(packet->status, e.status);
    EXPECT_EQ(packet->progress, e.progress);
    EXPECT_THAT(s.DialogLines(), ElementsAreArray(e.dialog));
    EXPECT_THAT(s.Rows("SELECT userid, phone_remote, phone_local, called, result FROM logfile ORDER BY rowid"),
                ElementsAreArray(e.journal));
    std::vector<std::string> log;
    // The module's name stands after the line's level word.
    for (const std::string& l : e.log) {
      // The name goes before the first space or colon. So "warning <bob>: user not found" becomes
      // "warning ORVILEX TAPI-Callback <bob>: user not found", and "warning: user not found"
      // becomes "warning ORVILEX TAPI-Callback: user not found".
      size_t level = l.find_first_of(" :");
      log.push_back(l.substr(0, level) + " " + kName + l.substr(level));
    }
    EXPECT_THAT(s.LogLines(), ElementsAreArray(log));
    EXPECT_EQ(s.ElapsedMs(), e.elapsed_ms);
  }
};

// result 0 makes MakeCall or ConnectCall fail. The module then looks at the other fields:
// line_result after MakeCall, connect_cause after ConnectCall, and abort_code -1 to take the
// user-abort branch.
HostLineAnswer Failed(int line_result, int connect_cause = 0, int abort_code = 0) {
  HostLineAnswer a;
  a.result = 0;
  a.line_result = line_result;
  a.connect_cause = connect_cause;
  a.abort_code = abort_code;
  return a;
}

// The pauses said before a SayWait play on the clock: "@1000" and "@500"
// before the connect take 1500 ms.
constexpr int64_t kAnnounceMs = 1500;

// The dialog of the default request up to the connect: volume 100 and timeout 20 are the defaults.
// The "@500" comes from the pause argument of PromptPlay.
const std::vector<std::string> kConnecting = {"SetVolume 100", "MakeCall 0401234",      "@1000", "p_connecting", "@500",
                                              "SayWait",       "ConnectCall 0301234 20"};

// Takes a by value, so the shared kConnecting list is never changed.
std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Progress is raised twice: after MakeCall and after the announcement. The single journal row has
// an empty called column because the first note is written before the account name is known. Time:
// 1500 ms of pauses plus Sleep(2000).
TEST(Linehook, ConnectsTheRequesterToTheDestination) {
  Job job(Request{});
  job.RunAndCheck({200,
                   2,
                   kConnecting,
                   {"0|0401234|0301234||TAPI-Callback"},
                   {"note: connect from 0401234 to 0301234"},
                   kAnnounceMs + 2000});
  // Run copies the originating number into rec->calling_number before dialing.
  EXPECT_STREQ(job.s.rec->calling_number, "0401234");
}

// A negative config value falls back to 100 and 20, but zero is kept: "0" gives SetVolume 0 and a
// timeout of 0.
TEST(Linehook, UsesTheConfiguredVolumeAndConnectTimeout) {
  struct Case {
    const char* volume;
    const char* timeout;
    const char* set_volume;
    const char* connect;
  } cases[] = {
      {"70", "45", "SetVolume 70", "ConnectCall 0301234 45"},
      {"0", "0", "SetVolume 0", "ConnectCall 0301234 0"},
      {"-5", "-1", "SetVolume 100", "ConnectCall 0301234 20"},  // negative: the defaults
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.volume);
    Job job(Request{}, std::string("INSERT INTO config VALUES('prompt_volume','") + k.volume + "','');" +
                           "INSERT INTO config VALUES('connsetup_timeout','" + k.timeout + "','');");
    job.s.RunStart();
    std::vector<std::string> d = job.s.DialogLines();
    // Checked first so that front() and back() never run on a list of the wrong length.
    ASSERT_EQ(d.size(), kConnecting.size());
    EXPECT_EQ(d.front(), k.set_volume);
    EXPECT_EQ(d.back(), k.connect);
  }
}

struct ConnectCause {
  int cause;
  int status;
  const char* log;
  const char* note;
  const char* prompt;  // NULL: none
};

TEST(Linehook, FailedConnectReportsItsCause) {
  // Several causes share a group. 0x1234 hits the default: status 600, no cause prompt, and the
  // cause printed as %04x without "0x". Later notes reuse the first note's sortid, so the one row
  // is rewritten and then carries the account name in called.
  const ConnectCause causes[] = {
      {0, 603, "warning <0301234>: no answer", "Teilnehmer antwortet nicht", "p_noanswer"},
      {0x3490, 603, "warning <0301234>: no answer", "Teilnehmer antwortet nicht", "p_noanswer"},
      {0x3491, 602, "warning <0301234>: busy", "Anschluss besetzt", "p_busy"},
      {0x3492, 608, "warning <0301234>: not connected", "Anschluss nicht verbunden", "p_nophone"},
      {0x349B, 608, "warning <0301234>: not connected", "Anschluss nicht verbunden", "p_nophone"},
      {0x3481, 604, "warning <0301234>: bad address", "Nummer falsch", "p_numberwrong"},
      {0x3483, 604, "warning <0301234>: bad address", "Nummer falsch", "p_numberwrong"},
      {0x349C, 604, "warning <0301234>: bad address", "Nummer falsch", "p_numberwrong"},
      {0x34A2, 601, "warning <0301234>: no free line", "Keine freie Leitung", "p_nofreeline"},
      {0x3301, 601, "warning <0301234>: no free line", "Keine freie Leitung", "p_nofreeline"},
      {0x1234, 600, "error <0301234>: connection error (1234)", "Verbindungsfehler (1234)", nullptr},
  };
  for (const ConnectCause& c : causes) {
    SCOPED_TRACE(c.cause);
    Job job(Request{});
    // Only ConnectCall is scripted to fail; MakeCall keeps succeeding.
    job.s.host.line.connects = {Failed(0, c.cause)};
    std::vector<std::string> tail = {"p_callfailed", "@500"};
    if (c.prompt) tail.insert(tail.end(), {c.prompt, "@500"});
    tail.insert(tail.end(), {"p_bye", "@500", "SayWait"});
    job.RunAndCheck({c.status,
                     2,
                     Plus(kConnecting, tail),
                     {std::string("0|0401234|0301234|Eva Brandt|TAPI-Callback: ") + c.note},
                     {"note: connect from 0401234 to 0301234", c.log},
                     // 1 s before "p_callfailed", the pauses after the prompts, 1 s at the end
                     kAnnounceMs + 1000 + (c.prompt ? 1500 : 1000) + 1000});
  }
}

struct CallCause {
  int line_result;
  int status;
  const char* log;
};

// MakeCall fails, so progress stays 0 and no prompt plays. The 1000 ms come only from Finish.
TEST(Linehook, FailedCallToTheRequesterReportsItsCause) {
  const CallCause causes[] = {
      {0, 603, "warning <0401234>: no answer"},
      {0x3490, 603, "warning <0401234>: no answer"},
      {0x3481, 604, "warning <0401234>: bad address"},
      {0x349C, 604, "warning <0401234>: bad address"},
      {0x3491, 602, "warning <0401234>: busy"},
      {0x3492, 608, "warning <0401234>: not connected"},
      {0x34A2, 601, "warning <0401234>: no free line"},
      // Known only after a connect: here an unknown cause.
      {0x3483, 600, "error <0401234>: callback failed (3483)"},
  };
  for (const CallCause& c : causes) {
    SCOPED_TRACE(c.line_result);
    Job job(Request{});
    job.s.host.line.make_calls = {Failed(c.line_result)};
    job.RunAndCheck({c.status,
                     0,
                     {"SetVolume 100", "MakeCall 0401234", "SayWait"},
                     {"0|0401234|0301234|Eva Brandt|TAPI-Callback: R\xFC"
                      "ckruf fehlgeschlagen"},
                     {"note: connect from 0401234 to 0301234", c.log},
                     1000});
  }
}

// The abort check runs before ReportConnectFailed, so the busy cause 0x3491 is ignored and no
// failure prompts play. Version 15 gives 200; 16 and 32 give 201.
TEST(Linehook, RequesterHangingUpIsAUserAbortFromVersion16) {
  for (int version : {15, 16, 32}) {
    SCOPED_TRACE(version);
    Request r;
    r.version = version;
    Job job(r);
    job.s.host.line.connects = {Failed(0, 0x3491, -1)};
    job.RunAndCheck({version >= 16 ? 201 : 200,
                     2,
                     kConnecting,
                     {"0|0401234|0301234|Eva Brandt|TAPI-Callback: Vorgang abgebrochen"},
                     {"note: connect from 0401234 to 0301234", "note <0301234>: user abort"},
                     kAnnounceMs + 2000});
  }
}

// An unknown user returns without Finish: no SayWait and 0 ms. The row's called column stays empty
// because the account name is copied only after a successful lookup.
TEST(Linehook, UnknownUserIsRefusedAtOnce) {
  Request r;
  r.user = "bob";
  Job job(r);
  job.RunAndCheck({403,
                   0,
                   {"SetVolume 100"},
                   {"0|0401234|0301234||TAPI-Callback: Benutzer bob unbekannt"},
                   {"warning <bob>: user not found"},
                   0});
}

// With an empty %s the note has two spaces. The log line has no object part.
TEST(Linehook, EmptyLoginNameNamesNobody) {
  // The directory user's row has an empty login name and password; an empty
  // login must not reach it.
  Request r;
  r.user = "";
  r.pass = "";
  Job job(r);
  job.RunAndCheck({403,
                   0,
                   {"SetVolume 100"},
                   {"0|0401234|0301234||TAPI-Callback: Benutzer  unbekannt"},
                   {"warning: user not found"},
                   0});
}

// The quote appears unchanged in both the journal note and the log line.
TEST(Linehook, QuoteInTheUserNameIsStoredAsIt) {
  Request r;
  r.user = "o'hara";
  Job job(r);
  job.RunAndCheck({403,
                   0,
                   {"SetVolume 100"},
                   {"0|0401234|0301234||TAPI-Callback: Benutzer o'hara unbekannt"},
                   {"warning <o'hara>: user not found"},
                   0});
}

// 'geheim2' differs from 'Geheim' by more than case. This refusal goes through Finish: SayWait and
// 1000 ms.
TEST(Linehook, WrongPasswordIsRefused) {
  Request r;
  r.pass = "geheim2";
  Job job(r);
  job.RunAndCheck({403,
                   0,
                   {"SetVolume 100", "SayWait"},
                   {"0|0401234|0301234|Eva Brandt|TAPI-Callback: Passwort falsch"},
                   {"warning <eva>: wrong password"},
                   1000});
}

// 'PW' passes strcasecmp against 'pw', so the refusal comes from the destination permission, not
// the login.
TEST(Linehook, ForbiddenDestinationIsRefused) {
  Request r;
  r.user = "intern";
  r.pass = "PW";
  Job job(r);
  job.RunAndCheck({403,
                   0,
                   {"SetVolume 100", "SayWait"},
                   {"0|0401234|0301234|Pforte|TAPI-Callback: Zielnummer nicht erlaubt"},
                   {"warning <0301234>: target number is forbidden"},
                   1000});
}

// Run checks the destination before the originating number. Here the destination passes, so the
// second check produces the refusal.
TEST(Linehook, ForbiddenOriginatingNumberIsRefusedLikeADestination) {
  // The destination is internal and allowed; the server would have to dial
  // the outside originating number, which this account may not.
  Request r;
  r.user = "intern";
  r.pass = "pw";
  r.target = "200";
  Job job(r);
  job.RunAndCheck({403,
                   0,
                   {"SetVolume 100", "SayWait"},
                   {"0|0401234|200|Pforte|TAPI-Callback: R\xFC"
                    "ckrufnummer nicht erlaubt"},
                   {"warning <0401234>: originating number is forbidden"},
                   1000});
}

// With both numbers allowed this account connects like 'eva'. The success row again leaves called
// empty.
TEST(Linehook, InternalNumbersNeedNoOutsidePermission) {
  Request r;
  r.user = "intern";
  r.pass = "pw";
  r.source = "201";
  r.target = "200";
  Job job(r);
  job.RunAndCheck({200,
                   2,
                   {"SetVolume 100", "MakeCall 201", "@1000", "p_connecting", "@500", "SayWait", "ConnectCall 200 20"},
                   {"0|201|200||TAPI-Callback"},
                   {"note: connect from 201 to 200"},
                   kAnnounceMs + 2000});
}

// The number checks come before the journal note and before SetVolume. So no row is written and
// the dialog is only Finish's SayWait.
TEST(Linehook, MissingNumbersAreBadRequests) {
  struct Case {
    const char* source;
    const char* target;
    const char* log;
  } cases[] = {
      {"", "", "warning: destination number missing"},  // the destination is checked first
      {"0401234", "", "warning: destination number missing"},
      {"", "0301234", "warning: originating number missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + "/" + c.target);
    Request r;
    r.source = c.source;
    r.target = c.target;
    Job job(r);
    job.RunAndCheck({400, 0, {"SayWait"}, {}, {c.log}, 1000});
  }
}

// Without a request, Start makes only the handshake: no dialog, no log, no time on the clock.
TEST(Linehook, NoRequestDoesNothing) {
  Job job(Request{});
  job.s.rec->request = nullptr;
  job.s.RunStart();
  EXPECT_THAT(testsupport::TranscriptWith(job.s.host.transcript, "C"),
              ElementsAreArray({std::string("CheckInterface(rec, 25, 2392) = 1")}));
  EXPECT_THAT(job.s.DialogLines(), ElementsAreArray(std::vector<std::string>{}));
  EXPECT_THAT(job.s.LogLines(), ElementsAreArray(std::vector<std::string>{}));
  EXPECT_EQ(job.s.ElapsedMs(), 0);
}

// The scenario file's runs must end in 200, 602 and 403 with the progress values shown. Its output
// must never contain a MakeCall to 0043123456789.
TEST(Linehook, DemoScenarioRuns) {
  std::string out = testsupport::RunScenarioFile("linehook_callback.json");
  EXPECT_NE(out.find("request status 200, progress 2"), std::string::npos) << out;
  EXPECT_NE(out.find("request status 602, progress 2"), std::string::npos) << out;
  EXPECT_NE(out.find("request status 403, progress 0"), std::string::npos) << out;
  EXPECT_EQ(testsupport::CountContaining({out}, "MakeCall(rec, 0, \"0043123456789\""), 0);
}

}  // namespace

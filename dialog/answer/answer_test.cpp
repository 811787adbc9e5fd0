// The voice mailbox end to end in the stand-in host on the simulated clock:
// callers leave messages, owners log in, hear their messages and manage PIN
// and greeting. Each scenario checks what the caller hears (the Say
// sequence with its pauses), the rows written, the recordings (witnessed by
// sox), the mails (read by Python's email parser) and the log.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>

#include "testsupport/callmod_test_util.h"
#include "testsupport/mailparse.h"
#include "testsupport/run_command.h"

using testing::ElementsAreArray;
using testsupport::Scenario;

namespace {

using Lines = std::vector<std::string>;

// Mailboxes 100 (no greeting), 200 (a greeting) and 300 (takes no
// messages), each owned by one contact; contact 150 has no mailbox yet.
const char kSeed[] =
    "INSERT INTO contact(userid, contactid, lastname1, phone_int, email, used) "
    "VALUES('u1','c1','Brandt','100','eva@example.org','yes');"
    "INSERT INTO contact(userid, contactid, lastname1, phone_int, email, used) "
    "VALUES('u2','c2','Kohl','200','otto@example.org','yes');"
    "INSERT INTO contact(userid, contactid, lastname1, phone_int, email, used) "
    "VALUES('u3','c3','Lang','300','lang@example.org','yes');"
    "INSERT INTO contact(userid, contactid, lastname1, phone_int, email, used) "
    "VALUES('u4','c4','Neu','150','neu@example.org','yes');"
    "INSERT INTO answer VALUES('100','4711','','','','');"
    "INSERT INTO answer VALUES('200','5555','','greeting_200','','');"
    "INSERT INTO answer VALUES('300','3333','','','','yes');";

const char kJournal[] =
    "SELECT userid, phone_remote, phone_local, called, result, record, rec_ext, played FROM logfile ORDER BY rowid";

Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// n copies of a block.
Lines Times(int n, const Lines& block) {
  Lines out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), block.begin(), block.end());
  return out;
}

const Lines kHello = {"SetVolume 100", "@700"};
// The standard announcement of mailbox 100.
const Lines kAnnounce100 = {"p_ab_thisismailboxofnr", "@200", "1", "@400", "0", "@400", "0", "@400", "@700",
                            "p_ab_noonehere",         "@200"};
const Lines kLeave = {"p_ab_leaveyourmsg", "@200"};
const Lines kRecord = {"@500", "p_ab_msgbeep", "SayWait", "p_thankyou", "@500", "SayWait", "p_bye"};
const Lines kHangUp = {"SayWait", "HangUp"};
// Start's steps after a caller was hung up: the PIN login finds the call over.
const Lines kAfterHangUp = {"p_hello", "@500", "p_ab_iamthemailbox", "p_ab_enter_pin"};
const Lines kPinPrompt = {"p_hello", "@500", "p_ab_iamthemailbox", "@500", "p_ab_enter_pin"};
const Lines kOwnerHello = {"SetVolume 100", "@700", "p_hello", "@500"};
const Lines kNoMessages = {"p_ab_nomsg", "@1000", "SayWait"};
const Lines kPinNotFound = {"@1000", "p_ab_pin_not_found", "@1000"};
const Lines kGoodBye = {"p_canthelpyou", "@500", "p_bye", "SayWait", "HangUp"};

Lines MainMenu(bool greeting) {
  return {"p_ab_mainmenu",
          "@1000",
          "p_ab_hearorchangepin",
          "@200",
          "p_ab_press1",
          "@1000",
          greeting ? "p_ab_hearorchangegreeting" : "p_ab_recordgreeting",
          "@200",
          "p_ab_press2",
          "@1000",
          "p_ab_relogin",
          "@200",
          "p_ab_press3",
          "@1000",
          "p_ab_hangupifyouwant",
          "@1000"};
}

const Lines kMessageChoice = {"p_ab_msg_again",    "@200",  "p_ab_press1",   "@1000", "p_ab_msg_save", "@200",
                              "p_ab_press2",       "@1000", "p_ab_msg_next", "@200",  "p_ab_press3",   "@1000",
                              "p_ab_returntomain", "@200",  "p_ab_press0",   "@1000", "@10000"};

// Each digit of a PIN as PromptSayDigits says it.
Lines Digits(const std::string& pin) {
  Lines out;
  for (char d : pin) out.insert(out.end(), {std::string(1, d), "@400"});
  return out;
}

// The sortid of a journal row written at that time.
std::string Sortid(int64_t t) {
  char text[16];
  snprintf(text, sizeof text, "%08x", ~static_cast<uint32_t>(t));
  return text;
}

// A new message of mailbox 100 received at that time, named m<n>.
std::string MessageRow(int n, int64_t t) {
  return "INSERT INTO logfile VALUES('u1','" + Sortid(t) + "','','04" + std::to_string(n) +
         "','100','','','Anrufbeantworter','m" + std::to_string(n) + "','','mp3');";
}

long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Seconds of a recording (8 kHz 16-bit PCM) as sox reads it, and its peak.
std::string SoxStat(const std::string& pcm) {
  std::string out = RunCommand("sox -t raw -r 8000 -e signed -b 16 -c 1 '" + pcm + "' -n stat 2>&1");
  std::smatch len, peak;
  std::regex_search(out, len, std::regex("Length \\(seconds\\): +([0-9.]+)"));
  std::regex_search(out, peak, std::regex("Maximum amplitude: +([0-9.]+)"));
  return (len.empty() ? "?" : len[1].str()) + " s, peak " + (peak.empty() ? "?" : peak[1].str());
}

struct Mailbox {
  Scenario s{"answer.oxd"};
  std::string dir;

  // db_file: a database file in the call's folder instead of the private
  // in-memory one.
  Mailbox(const char* calling, const char* called, const std::string& extra_seed = "", const char* db_file = nullptr) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir = testsupport::ProcessScratchDir() + info->name() + "/";
    RunCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "record'");
    if (db_file) {
      std::string err;
      EXPECT_TRUE(HostDbOpen(&s.host, dir + db_file, &err)) << err;
    }
    s.host.record_folder = dir + "record/";
    s.host.mail_folder = dir + "spool/";
    testsupport::SeedPrompts(&s.host, {"p_ab_changegreeting",
                                       "p_ab_changepin",
                                       "p_ab_enter_pin",
                                       "p_ab_enter_pin_more",
                                       "p_ab_greetingwasrecorded",
                                       "p_ab_hangupifyouwant",
                                       "p_ab_heargreeting",
                                       "p_ab_hearorchangegreeting",
                                       "p_ab_hearorchangepin",
                                       "p_ab_hearpinagain",
                                       "p_ab_iamthemailbox",
                                       "p_ab_invalidchoice",
                                       "p_ab_leaveyourmsg",
                                       "p_ab_mainmenu",
                                       "p_ab_more_than",
                                       "p_ab_msg_again",
                                       "p_ab_msg_next",
                                       "p_ab_msg_save",
                                       "p_ab_msg_saved",
                                       "p_ab_msgbeep",
                                       "p_ab_newmsg",
                                       "p_ab_nextmsg",
                                       "p_ab_nomsg",
                                       "p_ab_noonehere",
                                       "p_ab_nowplaying1msg",
                                       "p_ab_nowplayingmsg",
                                       "p_ab_pin_not_found",
                                       "p_ab_playgreeting",
                                       "p_ab_press0",
                                       "p_ab_press1",
                                       "p_ab_press2",
                                       "p_ab_press3",
                                       "p_ab_received",
                                       "p_ab_recordgreeting",
                                       "p_ab_recordgreeting2",
                                       "p_ab_relogin",
                                       "p_ab_returntomain",
                                       "p_ab_saygreeting",
                                       "p_ab_setredirect",
                                       "p_ab_thisismailboxofnr",
                                       "p_ab_youhave",
                                       "p_ab_youhaveonemsg",
                                       "p_ab_yournewpinis",
                                       "p_ab_yourpinis",
                                       "p_attime",
                                       "p_bye",
                                       "p_canthelpyou",
                                       "p_clock",
                                       "p_den",
                                       "p_hello",
                                       "p_thankyou",
                                       "p_today",
                                       "p_yesterday"});
    s.Seed(kSeed + extra_seed);
    strcpy(s.rec->calling_number, calling);
    strcpy(s.rec->called_number, called);
    s.host.line.hangup_at_ms = 600000;
  }

  // Keys that come at a time (ms since the call began), one after the other.
  void Keys(int64_t at_ms, const char* keys) {
    for (const char* k = keys; *k; ++k) s.host.line.keys.push_back({at_ms, *k});
  }
  void Run() { s.RunStart(); }
  Lines Said() const { return s.DialogLines(); }
  Lines Journal() { return s.Rows(kJournal); }
  // The recording files of the call's messages and greetings.
  Lines RecordFiles() const { return testsupport::TranscriptWith(s.host.transcript, "RecordStart("); }
  // The recipient and the parser's defect count, then each attachment of
  // the mail as "<file name> <md5>".
  std::string Mail(size_t i) {
    testsupport::ParsedMail mail = testsupport::ReadMail(s.host.mails.at(i).path);
    if (!mail.error.empty()) return mail.error;
    std::string lines = "to " + mail.to + " defects " + std::to_string(mail.defects) + "\n";
    for (const std::string& line : mail.Attachments()) lines += line + "\n";
    return lines;
  }
  int Count(const std::string& prefix) const {
    return static_cast<int>(testsupport::TranscriptWith(s.host.transcript, prefix).size());
  }
};

TEST(Answer, CallerLeavesAMessage) {
  struct Case {
    const char* called;
    Lines greeting;
    const char* called_text;  // the journal's owner name
  } cases[] = {
      {"100", Join({kAnnounce100, kLeave}), "Brandt"},
      {"200", {"greeting_200"}, "Kohl"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.called);
    Mailbox m("0401234", k.called);
    m.s.host.line.recordings = {{5000}};
    m.Run();
    EXPECT_THAT(m.Said(), ElementsAreArray(Join({kHello, k.greeting, kRecord, kHangUp, kAfterHangUp})));

    // The recording: 5 s of speech, ended by 3 s of silence, trimmed to
    // half a second after the speech; its copies beside it.
    Lines started = m.RecordFiles();
    ASSERT_EQ(started.size(), 1u);
    std::smatch name;
    ASSERT_TRUE(std::regex_search(
        started[0], name,
        std::regex("/record/(" + Sortid(testsupport::kStartTime) + "_" + k.called + "_[0-9a-f]{8})\\.pcm\"")))
        << started[0];
    std::string base = m.dir + "record/" + name[1].str();
    EXPECT_EQ(SoxStat(base + ".pcm"), "5.499875 s, peak 0.244141");
    EXPECT_EQ(RunCommand("soxi -r '" + base + ".wav'"), "8000\n");
    EXPECT_EQ(RunCommand("soxi -e '" + base + ".wav'"), "A-law\n");

    EXPECT_THAT(m.Journal(), ElementsAreArray({std::string("u") + k.called[0] + "|0401234|" + k.called + "|" +
                                               k.called_text + "|Anrufbeantworter|" + name[1].str() + "|mp3|"}));
    ASSERT_EQ(m.s.host.mails.size(), 1u);
    std::string md5 = RunCommand("md5sum '" + base + ".mp3' | cut -d' ' -f1");
    const char* to = k.called[0] == '1' ? "eva@example.org" : "otto@example.org";
    EXPECT_EQ(m.Mail(0), std::string("to ") + to + " defects 0\n" + name[1].str() + ".mp3 " + md5);
    EXPECT_THAT(m.s.LogLines(), ElementsAreArray(Lines{}));
  }
}

// The host cannot write the recording (a file stands where its folder
// belongs): the message is journaled and mailed as not stored, and the log
// says so; it is no caller who left nothing.
TEST(Answer, AMessageTheHostCouldNotWriteIsReportedAsNotStored) {
  Mailbox m("0401234", "100");
  RunCommand("rm -rf '" + m.dir + "record' && touch '" + m.dir + "record'");
  m.s.host.line.recordings = {{5000}};
  m.Run();
  EXPECT_THAT(m.Journal(), ElementsAreArray({"u1|0401234|100|Brandt|Anrufbeantworter, nicht gespeichert|||"}));
  ASSERT_EQ(m.s.host.mails.size(), 1u);
  testsupport::ParsedMail mail = testsupport::ReadMail(m.s.host.mails[0].path);
  const testsupport::MailPart* body = mail.First("text/plain");
  ASSERT_NE(body, nullptr) << mail.error;
  const std::string& text = body->text;
  EXPECT_NE(text.find("Die Sprachnachricht konnte nicht gespeichert werden"), std::string::npos) << text;
  EXPECT_EQ(testsupport::CountContaining(m.s.LogLines(), "could not be recorded and is not stored"), 1);
}

// The database is locked by another writer for longer than the host waits
// while the caller's journal row is inserted. Another user's received fax of
// the same second keeps its row; the message gets a row of its own.
Host* g_locker = nullptr;
int (*g_query)(HostRecord*, const char*) = nullptr;

int QueryWhileLocked(HostRecord* rec, const char* sql) {
  bool lock = g_locker && strncmp(sql, "INSERT INTO logfile", 19) == 0;
  if (lock) {
    EXPECT_EQ(HostOdbcExec(g_locker, "BEGIN IMMEDIATE"), 1) << HostDbLastError(g_locker);
  }
  int cursor = g_query(rec, sql);
  if (lock) {
    EXPECT_EQ(HostOdbcExec(g_locker, "COMMIT"), 1) << HostDbLastError(g_locker);
    g_locker = nullptr;  // only the first insert
  }
  return cursor;
}

TEST(Answer, AMessageWhoseCallRowWasNotWrittenLeavesOtherRowsAlone) {
  const std::string fax_row = "'u2','" + Sortid(testsupport::kStartTime) +
                              "','15.01.2027 09:00:00','0301111','200','Kohl','c2','Fax','fax_1','','pdf'";
  Mailbox m("0401234", "100", "INSERT INTO logfile VALUES(" + fax_row + ");", "vaun.db");
  Host locker;
  std::string err;
  ASSERT_TRUE(HostDbOpen(&locker, m.dir + "vaun.db", &err)) << err;
  g_locker = &locker;
  g_query = m.s.rec->ODBCQuery;
  m.s.rec->ODBCQuery = QueryWhileLocked;
  m.s.host.line.recordings = {{3000}};
  m.Run();
  m.s.rec->ODBCQuery = g_query;
  ASSERT_EQ(g_locker, nullptr);
  Lines journal = m.Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0], "u2|0301111|200|Kohl|Fax|fax_1|pdf|");
  EXPECT_THAT(journal[1], testing::MatchesRegex("u1\\|0401234\\|100\\|Brandt\\|Anrufbeantworter\\|" +
                                                Sortid(testsupport::kStartTime) + "_100_[0-9a-f]{8}\\|mp3\\|"));
  EXPECT_EQ(m.s.host.mails.size(), 1u);
  EXPECT_EQ(testsupport::CountContaining(m.s.LogLines(), "warning ORVILEX Voicemail: journal row " +
                                                             Sortid(testsupport::kStartTime) +
                                                             " of the call from '0401234' was not written before"),
            1);
}

TEST(Answer, MailboxThatTakesNoMessages) {
  Mailbox m("0401234", "300");
  m.Run();
  EXPECT_THAT(m.Said(), ElementsAreArray(Join({kHello,
                                               {"p_ab_thisismailboxofnr", "@200", "3", "@400", "0", "@400", "0", "@400",
                                                "@700", "p_ab_noonehere", "@200"},
                                               kHangUp,
                                               kAfterHangUp})));
  EXPECT_EQ(m.Count("RecordStart("), 0);
  EXPECT_THAT(m.Journal(), ElementsAreArray({"u3|0401234|300||Anrufbeantworter|||"}));
  EXPECT_TRUE(m.s.host.mails.empty());
}

TEST(Answer, MailboxNumberWithoutMailbox) {
  Mailbox m("0401234", "500",
            "INSERT INTO contact(userid, contactid, lastname1, phone_int, used) VALUES('u5','c5','Ohne','500','yes');");
  m.Run();
  EXPECT_THAT(m.Said(), ElementsAreArray(Join({kHello, {"HangUp"}, kAfterHangUp})));
  EXPECT_THAT(m.Journal(), ElementsAreArray({"u5|0401234|500||Anrufbeantworter|||"}));
  EXPECT_THAT(m.s.LogLines(), ElementsAreArray({"error ORVILEX Voicemail <500>: no entry for the number"}));
}

// A called number that is no contact's goes on to the alternative called
// number; the owners of a mailbox who differ journal the call as user '0';
// a mailbox without owners mails nobody.
TEST(Answer, AlternativeNumberAndOwners) {
  struct Case {
    const char* seed;
    const char* journal;
    size_t mails;
  } cases[] = {
      {"INSERT INTO contact(userid, contactid, lastname1, phone_int, email, used) "
       "VALUES('u9','c9','Zweit','100','zweit@example.org','yes');",
       "u1|0401234|100|Brandt|Anrufbeantworter|", 2},
      {"UPDATE contact SET used='' WHERE phone_int='100';", "0|0401234|100|(Administrator)|Anrufbeantworter|", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.seed);
    Mailbox m("0401234", "4930999", k.seed);
    strcpy(m.s.rec->alt_called_number, "100");
    m.s.host.line.recordings = {{3000}};
    m.Run();
    Lines journal = m.Journal();
    ASSERT_EQ(journal.size(), k.mails ? 2u : 1u);
    EXPECT_EQ(journal[0].substr(0, strlen(k.journal)), k.journal);
    EXPECT_EQ(m.s.host.mails.size(), k.mails);
  }
}

TEST(Answer, KeyDuringTheGreeting) {
  // '#' only ends the greeting: the caller leaves his message.
  {
    Mailbox m("0401234", "100");
    m.s.host.line.keys_ahead = "#";
    m.s.host.line.recordings = {{3000}};
    m.Run();
    EXPECT_THAT(m.Said(), ElementsAreArray(Join({kHello, kAnnounce100, kLeave, kRecord, kHangUp, kAfterHangUp})));
    EXPECT_EQ(m.Journal().size(), 1u);
    EXPECT_EQ(m.s.host.mails.size(), 1u);
  }
  // Any other key: the owner wants to log in. The caller's row goes, the
  // PIN login follows.
  {
    Mailbox m("0401234", "100");
    m.s.host.line.keys_ahead = "54711#";
    m.s.host.line.hangup_at_ms = 15000;
    m.Run();
    EXPECT_THAT(m.Said(),
                ElementsAreArray(Join({kHello, kAnnounce100, kLeave, kPinPrompt, kNoMessages, MainMenu(false)})));
    EXPECT_THAT(m.Journal(), ElementsAreArray({"0|0401234|100||AB-Abfrage|||"}));
    EXPECT_EQ(m.Count("RecordStart("), 0);
    // Exactly the caller's row goes, by its row key.
    EXPECT_EQ(m.Count("ODBCExec(rec, \"DELETE FROM logfile WHERE rowid=1 AND sortid='" +
                      Sortid(testsupport::kStartTime) + "'\") = 1"),
              1);
  }
}

TEST(Answer, PinLogin) {
  struct Case {
    const char* keys;
    Lines heard;  // after the PIN prompt
    Lines journal;
  } cases[] = {
      {"4711#", Join({kNoMessages, MainMenu(false)}), {"0|0401234|100||AB-Abfrage|||"}},
      {"5555#", Join({kNoMessages, MainMenu(true)}), {"0|0401234|200||AB-Abfrage|||"}},
      // Five wrong PINs end the call; '*' is a key like any other.
      {"1#2#3#*#4711*#", Join({Times(4, Join({kPinNotFound, {"p_ab_enter_pin"}})), kPinNotFound, kGoodBye}), {}},
      // '#' at once is no PIN, even though mailbox 400 has an empty one.
      {"#4711#",
       Join({kPinNotFound, {"p_ab_enter_pin"}, kNoMessages, MainMenu(false)}),
       {"0|0401234|100||AB-Abfrage|||"}},
      // Three time-outs in one entry: the good-bye, and the call is over.
      {"", {"p_ab_enter_pin", "p_ab_enter_pin", "p_canthelpyou", "@500", "p_bye", "SayWait", "HangUp"}, {}},
      {"47", {"p_ab_enter_pin_more", "p_ab_enter_pin_more", "p_canthelpyou", "@500", "p_bye", "SayWait", "HangUp"}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    Mailbox m("0401234", "4930999", "INSERT INTO answer VALUES('400','','','','','');");
    m.s.host.line.keys_ahead = k.keys;
    m.s.host.line.hangup_at_ms = 100000;
    m.Run();
    Lines heard = m.Said();
    Lines head = Join({kHello, kPinPrompt});
    ASSERT_GE(heard.size(), head.size() + k.heard.size());
    EXPECT_EQ(Lines(heard.begin(), heard.begin() + head.size()), head);
    EXPECT_EQ(Lines(heard.begin() + head.size(), heard.begin() + head.size() + k.heard.size()), k.heard);
    EXPECT_THAT(m.Journal(), ElementsAreArray(k.journal));
    EXPECT_EQ(m.Count("ODBCQuery(rec, \"SELECT phone_int FROM answer WHERE pin=''\")"), 0);
  }
}

// An internal caller without a mailbox gets one on his first call, with a
// new PIN of five digits that he can hear in the PIN menu and change.
TEST(Answer, FirstCallCreatesTheMailbox) {
  Mailbox m("0150", "4930999", "INSERT INTO config VALUES('ignore_prefix','0','');");
  m.Keys(3000, "1");   // main menu: the PIN menu
  m.Keys(8000, "1");   // a new PIN
  m.Keys(15000, "0");  // back
  m.s.host.line.hangup_at_ms = 25000;
  m.Run();
  Lines boxes = m.s.Rows("SELECT phone_int, pin, greeting FROM answer WHERE phone_int='150'");
  ASSERT_EQ(boxes.size(), 1u);
  std::string pin = boxes[0].substr(4, 5);
  EXPECT_TRUE(std::regex_match(boxes[0], std::regex("150\\|[0-9]{5}\\|"))) << boxes[0];
  Lines heard = m.Said();
  // The first PIN is in the statements; the second is the one stored.
  std::smatch first;
  std::string all;
  for (const auto& l : heard) all += l + "\n";
  ASSERT_TRUE(std::regex_search(all, first, std::regex("UPDATE answer SET pin='([0-9]{5})' WHERE phone_int='150'")));
  EXPECT_THAT(
      heard, ElementsAreArray(
                 Join({kOwnerHello,
                       {"p_ab_iamthemailbox", "@500", "Exec INSERT INTO answer VALUES('150', '', '', '', '', '')",
                        "Exec UPDATE answer SET pin='" + first[1].str() + "' WHERE phone_int='150'", "p_ab_setredirect",
                        "@1000", "SayWait"},
                       MainMenu(false),
                       {"p_ab_yourpinis", "@500"},
                       Digits(first[1].str()),
                       {"p_ab_changepin", "@200", "p_ab_press1", "@1000", "p_ab_hearpinagain", "@200", "p_ab_press2",
                        "@1000", "p_ab_returntomain", "@200", "p_ab_press0", "@1000",
                        "Exec UPDATE answer SET pin='" + pin + "' WHERE phone_int='150'", "p_ab_yournewpinis", "@500"},
                       Digits(pin),
                       {"p_ab_changepin", "@200", "p_ab_press1", "@1000", "p_ab_hearpinagain", "@200", "p_ab_press2",
                        "@1000", "p_ab_returntomain", "@200", "p_ab_press0", "@1000"},
                       MainMenu(false)})));
  EXPECT_THAT(m.Journal(), ElementsAreArray({"0|150|150||AB-Abfrage|||"}));
}

TEST(Answer, NewPinRefusedByTheDatabase) {
  Mailbox m("150", "4930999",
            "CREATE TRIGGER no_pin BEFORE UPDATE OF pin ON answer BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  m.s.host.line.hangup_at_ms = 5000;
  m.Run();
  EXPECT_EQ(m.Count("ODBCExec(rec, \"UPDATE answer SET pin="), 20);
  EXPECT_THAT(m.s.Rows("SELECT pin FROM answer WHERE phone_int='150'"), ElementsAreArray({""}));
  EXPECT_THAT(m.s.LogLines(), ElementsAreArray({"error ORVILEX Voicemail <150>: no new PIN stored for the mailbox"}));
  // The call goes on as the new owner's.
  EXPECT_EQ(m.Count("Say(rec, \"p_ab_setredirect\")"), 1);
}

// The owner calls from his own number: no PIN, his new messages.
TEST(Answer, NewMessagesAnnounced) {
  const int64_t t = testsupport::kStartTime;
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += MessageRow(i, t - 60 - i);
  struct Case {
    std::string seed;
    Lines announce;
  } cases[] = {
      {"", kNoMessages},
      {MessageRow(1, t - 60), {"p_ab_youhaveonemsg", "@500", "p_ab_nowplaying1msg", "@500"}},
      {MessageRow(1, t - 60) + MessageRow(2, t - 70),
       {"p_ab_youhave", "2", "p_ab_newmsg", "@500", "p_ab_nowplayingmsg", "@500"}},
      {sixty, {"p_ab_youhave", "p_ab_more_than", "59", "p_ab_newmsg", "@500", "p_ab_nowplayingmsg", "@500"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.announce[0]);
    Mailbox m("100", "4930999", k.seed);
    m.s.host.line.hangup_at_ms = 1000;
    m.Run();
    Lines heard = m.Said();
    Lines head = Join({kOwnerHello, k.announce});
    ASSERT_GE(heard.size(), head.size());
    EXPECT_EQ(Lines(heard.begin(), heard.begin() + head.size()), head);
    EXPECT_EQ(m.Count("Say(rec, \"p_ab_received\")"),
              k.seed.empty() ? 0 : std::min<int>(60, std::count(k.seed.begin(), k.seed.end(), ';')));
  }
}

// When a message came: today, yesterday, or weekday and date, and the time.
TEST(Answer, MessageDates) {
  const int64_t t = testsupport::kStartTime;  // Friday 15.1.2027 09:00 UTC
  Mailbox m("100", "4930999",
            MessageRow(1, t - 35 * 60) + MessageRow(2, t - 86400 + 11 * 3600 + 15 * 60) +
                MessageRow(3, t - 3 * 86400 - 2 * 3600 + 5 * 60));
  m.s.host.line.keys = {{10000, '2'}, {20000, '2'}, {30000, '0'}};
  m.s.host.line.hangup_at_ms = 40000;
  m.Run();
  Lines heard = m.Said();
  auto after = [&](const char* file) {
    auto it = std::find(heard.begin(), heard.end(), std::string(file));
    EXPECT_NE(it, heard.end()) << file;
    auto from = std::find(std::make_reverse_iterator(it), heard.rend(), std::string("p_ab_received"));
    return Lines(from.base() - 1, it + 1);
  };
  EXPECT_EQ(after("m1.pcm"),
            Lines({"p_ab_received", "p_today", "@500", "p_attime", "8", "p_clock", "25", "@1000", "m1.pcm"}));
  EXPECT_EQ(after("m2.pcm"),
            Lines({"p_ab_received", "p_yesterday", "@500", "p_attime", "20", "p_clock", "15", "@1000", "m2.pcm"}));
  EXPECT_EQ(after("m3.pcm"), Lines({"p_ab_received", "Dienstag", "@100", "p_den", "@100", "12.", "@100", "Januar",
                                    "@100", "p_attime", "7", "p_clock", "5", "@1000", "m3.pcm"}));
}

TEST(Answer, MessageMenuKeys) {
  const int64_t t = testsupport::kStartTime;
  const Lines m1 = {"p_ab_received", "p_today", "@500", "p_attime", "8", "p_clock", "59", "@1000", "m1.pcm", "@1000"};
  const Lines m2 = {"p_ab_received", "p_today", "@500", "p_attime", "8", "p_clock", "58", "@1000", "m2.pcm", "@1000"};
  const Lines next = {"p_ab_nextmsg", "@1000"};
  struct Case {
    const char* keys;  // the first at 10 s, the second 10 s later
    Lines heard;       // from the first message on, up to the main menu
    Lines unplayed;    // the new messages after the call
  } cases[] = {
      {"1", Join({m1, kMessageChoice, {"m1.pcm", "@1000"}, kMessageChoice}), {"m1", "m2"}},
      {"2", Join({m1, kMessageChoice, {"p_ab_msg_saved", "@1000"}, next, m2, kMessageChoice}), {"m1", "m2"}},
      {"3", Join({m1, kMessageChoice, next, m2, kMessageChoice}), {"m2"}},
      {"7", Join({m1, kMessageChoice, {"p_ab_invalidchoice", "@2000"}, next, m2, kMessageChoice}), {"m1", "m2"}},
      {"", Join({m1, kMessageChoice, {"p_ab_invalidchoice", "@2000"}, kMessageChoice}), {"m1", "m2"}},
      {"0", Join({m1, kMessageChoice, MainMenu(false)}), {"m1", "m2"}},
      {"30", Join({m1, kMessageChoice, next, m2, kMessageChoice, MainMenu(false)}), {"m2"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    Mailbox m("100", "4930999", MessageRow(1, t - 60) + MessageRow(2, t - 120));
    for (int i = 0; k.keys[i]; ++i) m.s.host.line.keys.push_back({10000 + 10000 * i, k.keys[i]});
    m.s.host.line.hangup_at_ms = 32000;
    m.Run();
    Lines heard = m.Said();
    Lines head = Join({kOwnerHello, {"p_ab_youhave", "2", "p_ab_newmsg", "@500", "p_ab_nowplayingmsg", "@500"}});
    ASSERT_GE(heard.size(), head.size() + k.heard.size());
    EXPECT_EQ(Lines(heard.begin() + head.size(), heard.begin() + head.size() + k.heard.size()), k.heard);
    EXPECT_THAT(m.s.Rows("SELECT record FROM logfile WHERE played='' AND record<>'' ORDER BY record"),
                ElementsAreArray(k.unplayed));
  }
}

// Greetings are recorded in the greeting menu under a name of their own; one
// that is shorter than a second once its silence is trimmed is deleted, and
// the mailbox keeps what it had.
TEST(Answer, GreetingRecorded) {
  struct Case {
    int speech_ms;
    const char* sox;  // the greeting file as sox reads it; NULL: none
  } cases[] = {
      {1000, "1.499875 s, peak 0.244141"},
      {500, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.speech_ms);
    Mailbox m("100", "4930999");
    m.s.host.line.recordings = {{k.speech_ms}};
    m.Keys(3000, "2");   // main menu: greeting
    m.Keys(5000, "1");   // record
    m.Keys(25000, "2");  // hear it
    m.Keys(35000, "0");  // back
    m.s.host.line.hangup_at_ms = 40000;
    m.Run();
    std::string file = m.dir + "record/greeting_100.pcm";
    EXPECT_THAT(m.RecordFiles(), ElementsAreArray({"RecordStart(rec, \"/record/greeting_100_new.pcm\", 0)  -- " +
                                                   m.dir + "record/greeting_100_new.pcm"}));
    EXPECT_EQ(FileSize(m.dir + "record/greeting_100_new.pcm"), -1);
    Lines record = {"p_ab_saygreeting", "@500", "p_ab_msgbeep", "SayWait", "p_thankyou", "@500"};
    Lines menu_without = {"p_ab_recordgreeting2", "@200", "p_ab_press1", "@1000",
                          "p_ab_returntomain",    "@200", "p_ab_press0", "@1000"};
    Lines menu_with = {"p_ab_changegreeting", "@200",  "p_ab_press1",       "@1000", "p_ab_heargreeting", "@200",
                       "p_ab_press2",         "@1000", "p_ab_returntomain", "@200",  "p_ab_press0",       "@1000"};
    Lines expect;
    if (k.sox) {
      EXPECT_EQ(SoxStat(file), k.sox);
      expect = Join({kOwnerHello,
                     kNoMessages,
                     MainMenu(false),
                     menu_without,
                     record,
                     {"Exec UPDATE answer SET greeting='greeting_100' WHERE phone_int='100'",
                      "p_ab_greetingwasrecorded", "@500", "SayWait"},
                     menu_with,
                     {"p_ab_playgreeting", "@500", "greeting_100.pcm", "@1000"},
                     menu_with,
                     MainMenu(true)});
    } else {
      EXPECT_EQ(FileSize(file), -1);
      expect = Join({kOwnerHello,
                     kNoMessages,
                     MainMenu(false),
                     menu_without,
                     record,
                     {"SayWait"},
                     menu_without,
                     {"p_ab_invalidchoice", "@1000"},
                     menu_without,
                     MainMenu(false)});
    }
    EXPECT_THAT(m.Said(), ElementsAreArray(expect));
    EXPECT_THAT(m.s.Rows("SELECT greeting FROM answer WHERE phone_int='100'"),
                ElementsAreArray({k.sox ? "greeting_100" : ""}));
  }
}

// An owner who presses 1 to record a new greeting and then says nothing
// keeps the greeting he had, file and row.
TEST(Answer, AFailedRerecordingKeepsTheGreeting) {
  Mailbox m("100", "4930999", "UPDATE answer SET greeting='greeting_100' WHERE phone_int='100';");
  std::string file = m.dir + "record/greeting_100.pcm";
  std::ofstream(file, std::ios::binary) << std::string(32000, '\x11');
  std::string before = RunCommand("md5sum '" + file + "'");
  m.s.host.line.recordings = {{0}};
  m.Keys(3000, "2");  // main menu: greeting
  m.Keys(5000, "1");  // record, and say nothing
  m.s.host.line.hangup_at_ms = 30000;
  m.Run();
  EXPECT_EQ(RunCommand("md5sum '" + file + "'"), before);
  EXPECT_EQ(FileSize(m.dir + "record/greeting_100_new.pcm"), -1);
  EXPECT_THAT(m.s.Rows("SELECT greeting FROM answer WHERE phone_int='100'"), ElementsAreArray({"greeting_100"}));
  EXPECT_EQ(testsupport::CountContaining(m.s.LogLines(), "greeting of mailbox '100' not replaced"), 1);
}

// PIN entries: five in a whole call, relogins included; every failed entry
// is logged with the calling number; a number that keeps failing is refused.
TEST(Answer, PinEntriesAreLimitedPerCallAndPerCallingNumber) {
  {
    // Four wrong PINs, the fifth opens mailbox 200; after a relogin one more
    // wrong PIN is the fifth failure of the call: good-bye.
    Mailbox m("100", "4930999");
    m.s.host.line.keys_ahead = "31#2#3#4#5555#39#";
    m.s.host.line.hangup_at_ms = 300000;
    m.Run();
    Lines heard = m.Said();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), std::string("p_ab_enter_pin")), 6);
    Lines tail = Join({kPinNotFound, kGoodBye});
    ASSERT_GE(heard.size(), tail.size());
    EXPECT_EQ(Lines(heard.end() - tail.size(), heard.end()), tail);
    EXPECT_EQ(testsupport::CountContaining(m.s.LogLines(), "wrong PIN entered by caller '100'"), 5);
  }
  // The failed entries of a number are counted in the database (table
  // pin_failures, shared by every host): ten failures, each within an hour
  // of the one before, refuse the number's PIN entries for an hour after the
  // last one; an entry that opens a mailbox is not counted.
  const int64_t t = testsupport::kStartTime;
  struct Case {
    const char* what;
    int failures;         // the number's row before the call (-1: none)
    int64_t last;         // its last failure
    const char* keys;     // typed in the call
    int entries;          // PIN entries looked up
    const char* counted;  // the number's row after the call
    bool refused;         // an entry was refused
  } cases[] = {
      {"no failures yet", -1, 0, "1#2#3#4#6#", 5, "5", false},
      {"five failures", 5, t - 600, "1#2#3#4#6#", 5, "10", false},
      {"ten failures", 10, t - 600, "4711#", 0, "10", true},
      {"ten failures an hour ago", 10, t - 3600, "1#", 1, "1", false},
      {"nine failures, the tenth entry right", 9, t - 600, "4711#", 1, "9", false},
      {"nine failures, two more entries", 9, t - 600, "1#2#", 1, "10", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Mailbox m("0409999", "4930999",
              k.failures < 0 ? ""
                             : "INSERT INTO pin_failures VALUES('0409999', " + std::to_string(k.failures) + ", " +
                                   std::to_string(k.last) + ");");
    m.s.host.line.keys_ahead = k.keys;
    m.s.host.line.hangup_at_ms = 300000;
    m.Run();
    EXPECT_EQ(m.Count("ODBCQuery(rec, \"SELECT phone_int FROM answer WHERE pin="), k.entries);
    EXPECT_THAT(m.s.Rows("SELECT failures FROM pin_failures WHERE phone_remote = '0409999'"),
                ElementsAreArray({k.counted}));
    EXPECT_EQ(
        testsupport::CountContaining(
            m.s.LogLines(), "error ORVILEX Voicemail: PIN entry refused for caller '0409999': too many failed entries"),
        k.refused ? 1 : 0);
  }
}

// Today and yesterday begin at the local midnights of the calendar, with
// summer time as the zone has it: on an ordinary summer day, on both days
// the clocks change (23 and 25 hours) and on a winter day. Each call is at
// 09:30 Berlin time and hears messages of 00:30 today, 00:30 yesterday and
// 23:30 the day before (times from Python's zoneinfo).
TEST(Answer, MessageDatesInSummerWinterAndOnTheDaysTheClocksChange) {
  struct Case {
    const char* day;
    int64_t now;                       // 09:30 local
    int64_t today, yesterday, before;  // seconds before now
    const char* weekday;               // of the day before yesterday
  } cases[] = {
      {"summer 14.7.2027", 1815550200, 32400, 118800, 122400, "Montag"},
      {"spring change 28.3.2027", 1806219000, 28800, 115200, 118800, "Freitag"},
      {"autumn change 31.10.2027", 1824971400, 36000, 122400, 126000, "Freitag"},
      {"winter 15.1.2027", 1800001800, 32400, 118800, 122400, "Mittwoch"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.day);
    Mailbox m("100", "4930999",
              MessageRow(1, k.now - k.today) + MessageRow(2, k.now - k.yesterday) + MessageRow(3, k.now - k.before));
    HostClockSimulate(&m.s.host, k.now, "Europe/Berlin");
    m.s.host.line.keys = {{10000, '2'}, {20000, '2'}, {30000, '2'}};
    m.s.host.line.hangup_at_ms = 40000;
    m.Run();
    Lines heard = m.Said();
    auto when = [&](const char* file) {
      auto it = std::find(heard.begin(), heard.end(), std::string(file));
      EXPECT_NE(it, heard.end()) << file;
      auto from = std::find(std::make_reverse_iterator(it), heard.rend(), std::string("p_ab_received"));
      return Lines(from.base(), std::find(from.base(), it, std::string("p_attime")) + 2);
    };
    EXPECT_EQ(when("m1.pcm"), Lines({"p_today", "@500", "p_attime", "0"}));
    EXPECT_EQ(when("m2.pcm"), Lines({"p_yesterday", "@500", "p_attime", "0"}));
    EXPECT_EQ(when("m3.pcm").front(), k.weekday);
    EXPECT_EQ(when("m3.pcm").back(), "23");
  }
}

TEST(Answer, FiveSilentMainMenuTurnsEndTheCall) {
  Mailbox m("100", "4930999");
  m.Run();
  EXPECT_THAT(m.Said(), ElementsAreArray(Join({kOwnerHello, kNoMessages, Times(5, MainMenu(false)), kGoodBye})));
  // Each turn: 5.6 s of prompts and 10 s for a key; then 2 s before the hang-up.
  EXPECT_EQ(m.s.ElapsedMs(), 2200 + 5 * 15600 + 500 + 2000);
}

// Relogin: the main menu's '3' asks for a PIN, which may open another mailbox.
TEST(Answer, Relogin) {
  Mailbox m("100", "4930999");
  m.Keys(3000, "3");
  m.Keys(6000, "5555#");
  m.s.host.line.hangup_at_ms = 12000;
  m.Run();
  EXPECT_THAT(m.Said(),
              ElementsAreArray(
                  Join({kOwnerHello, kNoMessages, MainMenu(false), {"p_ab_enter_pin"}, kNoMessages, MainMenu(true)})));
  EXPECT_THAT(m.Journal(), ElementsAreArray({"0|100|100||AB-Abfrage|||", "0|100|200||AB-Abfrage|||"}));
}

// Numbers from the line and names from the database become file names only
// as plain names inside the record folder, and reach statements quoted.
TEST(Answer, UnsafeNumbersAndNames) {
  Mailbox m("../x'1", "4930999",
            "INSERT INTO contact(userid, contactid, phone_int, used) VALUES('u6','c6','../x''1','yes');");
  m.Keys(6000, "2");
  m.Keys(9000, "1");
  m.s.host.line.recordings = {{2000}};
  m.s.host.line.hangup_at_ms = 30000;
  m.Run();
  EXPECT_THAT(m.s.Rows("SELECT phone_int, length(pin), greeting FROM answer WHERE phone_int LIKE '%x%'"),
              ElementsAreArray({"../x'1|5|greeting__.sx'1"}));
  EXPECT_THAT(m.RecordFiles(), ElementsAreArray({"RecordStart(rec, \"/record/greeting__.sx'1_new.pcm\", 0)  -- " +
                                                 m.dir + "record/greeting__.sx'1_new.pcm"}));
  EXPECT_GT(FileSize(m.dir + "record/greeting__.sx'1.pcm"), 0);
  EXPECT_THAT(m.Journal(), ElementsAreArray({"0|../x'1|../x'1||AB-Abfrage|||"}));

  // A greeting name from the database is said as a plain name.
  Mailbox c("0401234", "100", "UPDATE answer SET greeting='../../etc/passwd' WHERE phone_int='100';");
  c.s.host.line.hangup_at_ms = 2000;
  c.Run();
  EXPECT_EQ(c.Count("Say(rec, \"_.s_.setcspasswd\")"), 1);

  // A greeting name too long for its column is refused, never cut.
  std::string number(60, '7');
  Mailbox g(number.c_str(), "4930999",
            "INSERT INTO contact(userid, contactid, phone_int, used) VALUES('u7','c7','" + number +
                "','yes');"
                "INSERT INTO answer VALUES('" +
                number + "','','','','','');");
  g.Keys(3000, "2");
  g.Keys(5000, "1");
  g.s.host.line.hangup_at_ms = 12000;
  g.Run();
  EXPECT_EQ(g.Count("RecordStart("), 0);
  EXPECT_THAT(g.s.LogLines(),
              ElementsAreArray({"error ORVILEX Voicemail <" + number + ">: greeting name for the mailbox too long"}));
}

// make demo's voice mailbox scenario: a message is left, then heard.
TEST(Answer, DemoScenario) {
  std::string report = testsupport::RunScenarioFile("answer_mailbox.json");
  // The message of 09:30 (Berlin), marked played by its owner, and the
  // owner's login.
  EXPECT_TRUE(std::regex_search(report, std::regex("\\+ logfile: userid=\"u1\", sortid=\"" + Sortid(1800001800) +
                                                   "\".* result=\"Anrufbeantworter\", record=\"" + Sortid(1800001800) +
                                                   "_100_[0-9a-f]{8}\", played=\"yes\", rec_ext=\"mp3\"")))
      << report;
  EXPECT_NE(report.find("result=\"AB-Abfrage\""), std::string::npos) << report;
  EXPECT_NE(report.find("to \"eva@example.org\""), std::string::npos) << report;
}

}  // namespace

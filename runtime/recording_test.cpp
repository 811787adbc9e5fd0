// Message recording through the stand-in host's simulated line and clock:
// the recorder's limits, the two-second rule, the copies (witnessed by sox),
// the journal rows, the job notifications and the mails (read back by
// Python's email parser).
#include "runtime/recording.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/profile.h"
#include "core/strutil.h"
#include "runtime/dbrecords.h"
#include "testsupport/dbtest.h"
#include "testsupport/http_testserver.h"
#include "testsupport/mailparse.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::Exists;

const int64_t kNow = 1800000000;  // 15.1.2027 08:00 UTC, day 20833

std::function<void(HostRecord*)> g_body;
int BodyStart(HostRecord* r) {
  g_body(r);
  return 0;
}

class Recording : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    HostClockSimulate(&host, kNow, "UTC");
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    const char* tmp = getenv("VAUN_TEST_TMP");
    dir = std::string(tmp ? tmp : "/tmp") + "/recording_" +
          testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "record'").c_str());
    record = dir + "record/";
    host.record_folder = record;
    host.mail_folder = dir + "spool/";
    ProfileSetString("tts", "pcm_record", record.c_str());
    module.Start = BodyStart;
    memset(contacts, 0, sizeof contacts);
    const char* mails[] = {"a@example.org", "b@example.org", "c@example.org"};
    for (int i = 0; i < 3; ++i) {
      snprintf(contacts[i].userid, sizeof contacts[i].userid, "u%d", i + 1);
      strcpy(contacts[i].phone_int, "100");
      strcpy(contacts[i].email, mails[i]);
    }
    Seed("INSERT INTO prompts VALUES('p_thankyou','Danke');");
    RecorderSetLimits(8, 3, 60);
  }
  void TearDown() override {
    PlatformClockReal();
    DbTest::TearDown();
  }
  void Run(std::function<void(HostRecord*)> f) {
    g_body = std::move(f);
    rec->call_ended = 0;
    HostRunStart(&host, &module, rec.get());
  }
  // Runs a message of the caller's row; returns the row's sortid.
  uint32_t Message(int count, int mail_type = -1) {
    uint32_t sortid = 0;
    Run([&](HostRecord* r) {
      sortid = DbWriteLogfile(r, 0, &contacts[0], nullptr, nullptr, 0);
      RecordMessage(r, sortid, contacts, count, mail_type);
    });
    return sortid;
  }
  // The parser's defect count, then one line per non-text part of the mail:
  // "<file name> <md5>".
  std::string Attachments(size_t mail) {
    testsupport::ParsedMail parsed = testsupport::ReadMail(host.mails.at(mail).path);
    if (!parsed.error.empty()) return parsed.error;
    std::string lines = "defects " + std::to_string(parsed.defects) + "\n";
    for (const std::string& line : parsed.Attachments()) lines += line + "\n";
    return lines;
  }
  int Count(const char* prefix) {
    int n = 0;
    for (const std::string& line : host.transcript) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  std::string dir, record;
  LoadedModule module;
  ContactRecord contacts[3];
};

TEST_F(Recording, LimitsEndTheRecording) {
  struct Case {
    int initial, end, max;
    int speech_ms;
    int64_t hangup_ms;
    int expect_ms;
  } cases[] = {
      {8, 3, 60, 0, -1, 8000},         // silence from the start: the initial limit
      {8, 3, 60, 100, -1, 8100},       // 7900 ms silence at 8000 ms goes on; at 8100 the end limit holds
      {8, 3, 60, 20000, -1, 23000},    // three seconds of silence after the speech
      {8, 3, 60, 100000, -1, 60000},   // the maximum length
      {8, 3, 60, 100000, 5000, 5000},  // the caller hangs up
      {0, 3, 60, 0, -1, 0},            // no initial limit: ends at once
      {3000000, 3, 60, 0, -1, 60000},  // a limit beyond 32-bit milliseconds
  };
  for (const Case& c : cases) {
    RecorderSetLimits(c.initial, c.end, c.max);
    int initial = -1, end = -1, max = -1;
    RecorderGetLimits(&initial, &end, &max);
    EXPECT_EQ(initial, c.initial);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(max, c.max);
    host.line.recordings = {{c.speech_ms}};
    host.line.hangup_at_ms = c.hangup_ms;
    int waited = -1;
    Run([&](HostRecord* r) {
      r->RecordStart(r, "/record/t.pcm", 0);
      r->silence_ms = 0;
      waited = RecorderWaitEnd(r, c.max);
      r->RecordStop(r);
    });
    EXPECT_EQ(waited, c.expect_ms) << c.initial << " " << c.speech_ms << " " << c.hangup_ms;
  }
}

TEST_F(Recording, MessageIsCopiedJournaledNotifiedAndMailed) {
  HttpTestServer server({200});
  Seed(
      "INSERT INTO config VALUES('notifyEnable','yes','');"
      "INSERT INTO config VALUES('notifyServer','127.0.0.1','');"
      "INSERT INTO config VALUES('notifyPort','" +
      std::to_string(server.port()) +
      "','');"
      "INSERT INTO config VALUES('nextCleanup','20833','');");
  for (int no_mp3 = 0; no_mp3 <= 1; ++no_mp3) {
    SCOPED_TRACE(no_mp3 ? "boolNoMP3" : "with MP3");
    Seed(
        "DELETE FROM logfile; DELETE FROM config WHERE label='boolNoMP3';"
        "UPDATE config SET value='20833' WHERE label='nextCleanup';");
    if (no_mp3) Seed("INSERT INTO config VALUES('boolNoMP3','yes','');");
    host.mails.clear();
    host.line.recordings = {{5000}};
    LogWatch mark(LogWatch::kFileOnly);
    uint32_t sortid = Message(3);
    char stem[32];
    snprintf(stem, sizeof stem, "%08x_100_", sortid);
    std::string pcm = rec->record_path;
    ASSERT_EQ(pcm.rfind(record + stem, 0), 0u) << pcm;
    ASSERT_EQ(pcm.substr(pcm.size() - 4), ".pcm");
    std::string base = pcm.substr(0, pcm.size() - 4);
    std::string name = base.substr(record.size());
    const char* ext = no_mp3 ? "wav" : "mp3";

    // 5 s of speech, stopped 3 s into the silence, trimmed to half a second
    // after the speech: 5 whole seconds.
    long size = Exists(pcm) ? static_cast<long>(std::ifstream(pcm, std::ios::binary | std::ios::ate).tellg()) : -1;
    EXPECT_GE(size, 5400 * 16);
    EXPECT_LE(size, 5600 * 16);
    EXPECT_EQ(RunCommand("soxi -t '" + base + ".wav'"), "wav\n");
    EXPECT_EQ(RunCommand("soxi -e '" + base + ".wav'"), "A-law\n");
    EXPECT_EQ(RunCommand("soxi -r '" + base + ".wav'"), "8000\n");
    EXPECT_EQ(RunCommand("soxi -c '" + base + ".wav'"), "1\n");
    EXPECT_EQ(Exists(base + ".mp3"), !no_mp3);
    if (!no_mp3) {
      EXPECT_EQ(RunCommand("soxi -t '" + base + ".mp3'"), "mp3\n");
      EXPECT_EQ(RunCommand("soxi -r '" + base + ".mp3'"), "16000\n");
      double seconds = atof(RunCommand("soxi -D '" + base + ".mp3'").c_str());
      EXPECT_NEAR(seconds, 5.5, 0.2);
    }

    // The caller's row for the first owner, new rows for the others.
    char sortid_text[16];
    snprintf(sortid_text, sizeof sortid_text, "%08x", sortid);
    auto rows = Rows("SELECT userid, sortid = '" + std::string(sortid_text) +
                     "', result, record, rec_ext FROM logfile ORDER BY userid");
    std::string tail = "|Anrufbeantworter|" + name + "|" + ext;
    EXPECT_EQ(rows, (std::vector<std::string>{"u1|1" + tail, "u2|0" + tail, "u3|0" + tail}));

    // One mail per address, each with the stored copy attached.
    ASSERT_EQ(host.mails.size(), 3u);
    std::string md5 = RunCommand("md5sum '" + base + "." + ext + "' | cut -d' ' -f1");
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Attachments(i), "defects 0\n" + name + "." + ext + " " + md5) << host.mails[i].to;
    }
    EXPECT_EQ(host.mails[0].to + host.mails[1].to + host.mails[2].to, "a@example.orgb@example.orgc@example.org");

    // Three job notifications, one per owner.
    ASSERT_TRUE(server.WaitFor(3 * (no_mp3 + 1)));
    auto lines = server.RequestLines();
    // Each runs on a thread of its own, so they may arrive in any order.
    std::vector<std::string> owners;
    for (size_t i = lines.size() - 3; i < lines.size(); ++i)
      owners.push_back(lines[i].substr(lines[i].find("owner=") + 6, 2));
    std::sort(owners.begin(), owners.end());
    EXPECT_EQ(owners, (std::vector<std::string>{"u1", "u2", "u3"}));

    // Thanked, then the clean-up of the day.
    EXPECT_EQ(say.said.back(), "@500");
    std::string log = mark.Text();
    EXPECT_NE(log.find("database cleanup: 0 entries updated"), std::string::npos) << log;
  }
}

TEST_F(Recording, TwoSecondsAfterTrimmingMakeAMessage) {
  // The host's recording is replaced by one of exact size: loud from the
  // first to the last sample, so the trim takes just the last sample off.
  static int bytes_after_trim;
  // The host's own stop ends its recording first, so nothing of the host
  // is left open to be written over the replacement when the call ends.
  static int (*host_stop)(HostRecord*);
  host_stop = rec->RecordStop;
  struct Case {
    int bytes;
    int always;
    bool kept;
    size_t mails;
  } cases[] = {
      {32000, 0, true, 3},
      {31998, 0, false, 0},
      {31998, 1, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Seed("DELETE FROM logfile; DELETE FROM config;");
    if (c.always) Seed("INSERT INTO config VALUES('boolMailNotifyAlways','yes','');");
    host.mails.clear();
    bytes_after_trim = c.bytes;
    rec->RecordStop = [](HostRecord* r) {
      host_stop(r);
      std::string data;
      for (int i = 0; i < (bytes_after_trim + 2) / 2; ++i) data += std::string("\x20\x4e", 2);
      std::ofstream(r->record_path, std::ios::binary) << data;
      return 1;
    };
    uint32_t sortid = Message(3);
    std::string pcm = rec->record_path;
    EXPECT_EQ(Exists(pcm), c.kept);
    char where[64];
    snprintf(where, sizeof where, " FROM logfile WHERE sortid='%08x'", sortid);
    auto row = Rows(std::string("SELECT record, rec_ext, result") + where);
    if (c.kept) {
      EXPECT_EQ(static_cast<long>(std::ifstream(pcm, std::ios::binary | std::ios::ate).tellg()), 32000);
      std::string name = pcm.substr(record.size(), pcm.size() - record.size() - 4);
      EXPECT_EQ(row, (std::vector<std::string>{name + "|mp3|Anrufbeantworter"}));
      EXPECT_EQ(Rows("SELECT COUNT(*) FROM logfile"), (std::vector<std::string>{"3"}));
    } else {
      // No message: the caller's row stays as written, nobody else gets one.
      EXPECT_EQ(row, (std::vector<std::string>{"||"}));
      EXPECT_EQ(Rows("SELECT COUNT(*) FROM logfile"), (std::vector<std::string>{"1"}));
    }
    ASSERT_EQ(host.mails.size(), c.mails);
    if (c.mails && !c.kept) {
      EXPECT_EQ(Attachments(0), "defects 0\n");
    }
    HostInitRecord(rec.get(), "Test", "100", "4940123");
    rec->Say = RecordingSay;
  }
}

TEST_F(Recording, CallerGoneBeforeTheBeep) {
  for (int always = 0; always <= 1; ++always) {
    Seed("DELETE FROM config; INSERT INTO config VALUES('nextCleanup','20833','');");
    if (always) Seed("INSERT INTO config VALUES('boolMailNotifyAlways','yes','');");
    host.mails.clear();
    Run([&](HostRecord* r) {
      r->call_ended = 1;
      RecordMessage(r, 0, contacts, 2, -1);
    });
    EXPECT_EQ(Count("RecordStart"), 0);
    ASSERT_EQ(host.mails.size(), always ? 2u : 0u);
    if (always) {
      EXPECT_EQ(Attachments(0), "defects 0\n");
    }
    // No clean-up ran.
    EXPECT_EQ(Rows("SELECT value FROM config WHERE label='nextCleanup'"), (std::vector<std::string>{"20833"}));
  }
}

TEST_F(Recording, WithoutAnyCopyTheRecordingItselfIsJournaled) {
  host.line.recordings = {{4000}};
  uint32_t sortid = 0;
  std::string name;
  LogWatch mark(LogWatch::kFileOnly);
  Run([&](HostRecord* r) {
    sortid = DbWriteLogfile(r, 0, &contacts[0], nullptr, nullptr, 0);
    // Folders in the way of both copies make both conversions fail.
    char file[64];
    RecordMessageName(file, sizeof file, sortid, "100", GetTickCount());
    name = std::string(file, strlen(file) - 4);
    mkdir((record + name + ".mp3").c_str(), 0700);
    mkdir((record + name + ".wav").c_str(), 0700);
    RecordMessage(r, sortid, contacts, 1, -1);
  });
  std::string log = mark.Text();
  EXPECT_NE(log.find(".pcm>: can't convert to mp3: codec missing?"), std::string::npos) << log;
  EXPECT_NE(log.find(name + ".pcm>: can't convert to wav"), std::string::npos) << log;
  char where[64];
  snprintf(where, sizeof where, " FROM logfile WHERE sortid='%08x'", sortid);
  EXPECT_EQ(Rows(std::string("SELECT record, rec_ext") + where), (std::vector<std::string>{name + "|pcm"}));
  EXPECT_TRUE(Exists(record + name + ".pcm"));
  // The owner is told of the message the mailbox holds: the recording.
  ASSERT_EQ(host.mails.size(), 1u);
  std::string md5 = RunCommand("md5sum '" + record + name + ".pcm' | cut -d' ' -f1");
  EXPECT_EQ(Attachments(0), "defects 0\n" + name + ".pcm " + md5);
}

TEST_F(Recording, ARecordingThatNeverStartedLeavesEarlierFilesAlone) {
  // An earlier message's path is still in the record; the host does not
  // start this recording and names no file.
  std::string earlier = record + "earlier.pcm";
  std::ofstream(earlier, std::ios::binary) << std::string(100, '\0');
  StrLCopy(rec->record_path, earlier.c_str(), sizeof rec->record_path);
  rec->RecordStart = [](HostRecord*, const char*, int) { return 0; };
  LogWatch mark(LogWatch::kFileOnly);
  uint32_t sortid = Message(1);
  EXPECT_NE(mark.Text().find(" </record/"), std::string::npos) << mark.Text();
  EXPECT_NE(mark.Text().find(">: recording could not be started"), std::string::npos) << mark.Text();
  EXPECT_TRUE(Exists(earlier));
  EXPECT_EQ(static_cast<long>(std::ifstream(earlier, std::ios::binary | std::ios::ate).tellg()), 100);
  char where[64];
  snprintf(where, sizeof where, " FROM logfile WHERE sortid='%08x'", sortid);
  // A message that could not be recorded is reported as not stored.
  EXPECT_EQ(Rows(std::string("SELECT record, rec_ext, result") + where),
            (std::vector<std::string>{"||Anrufbeantworter, nicht gespeichert"}));
  EXPECT_EQ(host.mails.size(), 1u);
  EXPECT_NE(mark.Text().find(": the message of caller '4940123' could not be recorded and is not stored"),
            std::string::npos);
}

TEST(RecordingName, FitsThePathLimitAndIsAFileName) {
  struct Case {
    const char* phone;
    const char* expect;
  } cases[] = {
      {"4940123", "0000abcd_4940123_00002710.pcm"},
      {"", "0000abcd__00002710.pcm"},
      {"12/../x", "0000abcd_12s..sx_00002710.pcm"},
      {"123456789012345678901234567890123456789012345678901234567890",
       "0000abcd_123456789012345678901234567890123_00002710.pcm"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(RecordMessageName(out, sizeof out, 0xabcd, c.phone, 10000), 1);
    EXPECT_STREQ(out, c.expect);
    EXPECT_LE(strlen("/record/") + strlen(out), 63u);
  }
}

}  // namespace

// Dialog hosts side by side on one database, the run folder, and the values a
// scenario may hold: runs of the dialoghost program at the same time, and
// scenarios checked whole before anything runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/scenario.h"
#include "testsupport/mailparse.h"
#include "testsupport/paths.h"
#include "testsupport/probe_util.h"
#include "testsupport/run_command.h"
#include "testsupport/shell_files.h"

namespace {

using testsupport::ParsedMails;

using testsupport::PdfPages;
using testsupport::TiffPages;

std::string Bin() { return testsupport::ProductDir(); }

// Rows through SQLite's own shell, one "a|b|c" line each.
std::vector<std::string> Rows(const std::string& db, const std::string& sql) {
  return OutputLines(testsupport::Sql(db, sql));
}

std::vector<std::string> Split(const std::string& row) {
  std::vector<std::string> f;
  std::istringstream in(row);
  for (std::string part; std::getline(in, part, '|');) f.push_back(part);
  return f;
}

// Eight hosts journal calls into one database, all from the same simulated
// second on, far more rows per second than seconds pass. A call-back job of
// an unknown user writes its row and at once updates it, so every update
// must reach its own call's row among many rows of the same sortid; no row
// may be lost, and no sortid may run ahead of its row's time.
TEST(SharedDatabase, EightHostsLoseNoJournalRowAndKeepNewestFirst) {
  std::string dir = ScratchDir("eight-hosts") + "/";
  std::string db = dir + "shared.db";
  // 1040 rows within a few simulated seconds: more than an old limit of
  // 1000 sortids tried per row.
  const int kHosts = 8, kCalls = 130;
  std::string launch;
  for (int k = 0; k < kHosts; ++k) {
    std::string calls;
    for (int j = 0; j < kCalls; ++j) {
      std::string id = std::to_string(k) + std::to_string(100 + j);
      calls += std::string(j ? "," : "") + R"({"module": "linehook.oxd", "run": "start",
        "record": {"dialog_name": "TAPI-Callback"},
        "request": {"version": 32, "user": "u)" +
               id + R"(", "pass": "x", "source_id": "040)" + id + R"(", "target_id": "030)" + id + R"("}})";
    }
    WriteText(dir + "host" + std::to_string(k) + ".json",
              R"({"clock": {"start": "2027-01-15 10:15:00", "zone": "Europe/Berlin"},
                  "seed": "INSERT OR IGNORE INTO config (label, value) VALUES ('number_prefix', '0');",
                  "calls": [)" +
                  calls + "]}");
    std::string k_text = std::to_string(k);
    launch += "(TMPDIR=" + Quote(dir) + " " + Quote(Bin() + "/dialoghost") + " run " + Quote(dir + "host" + k_text + ".json") +
              " --db " + Quote(db) + " >" + Quote(dir + "out" + k_text) + " 2>" + Quote(dir + "err" + k_text) + "; echo $? >" +
              Quote(dir + "rc" + k_text) + ") & ";
  }
  RunCommand(launch + "wait");
  for (int k = 0; k < kHosts; ++k) {
    std::string n = std::to_string(k);
    EXPECT_EQ(ReadFile(dir + "rc" + n), "0\n") << "host " << k << ": " << ReadFile(dir + "err" + n);
  }

  // The hosts read and write side by side in the file's write-ahead log.
  EXPECT_EQ(Rows(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  std::vector<std::string> rows =
      Rows(db, "SELECT sortid, phone_remote, phone_local, result, datetime, rowid FROM logfile");
  ASSERT_EQ(rows.size(), size_t(kHosts * kCalls)) << RunCommand("sqlite3 " + Quote(db) + " 'SELECT count(*) FROM logfile'");
  std::set<std::string> callers, keys;
  std::map<std::string, std::string> sortid_of;  // caller id -> sortid
  for (const std::string& row : rows) {
    std::vector<std::string> f = Split(row);
    ASSERT_EQ(f.size(), 6u) << row;
    ASSERT_EQ(f[1].substr(0, 3), "040") << row;
    std::string id = f[1].substr(3);
    // The row holds its own call's target and result, no other call's.
    EXPECT_EQ(f[2], "030" + id) << row;
    EXPECT_EQ(f[3], "TAPI-Callback: Benutzer u" + id + " unbekannt") << row;
    // The sortid is the complement of the row's own second (Berlin, UTC+1).
    unsigned long sortid = strtoul(f[0].c_str(), nullptr, 16);
    time_t when = static_cast<time_t>(static_cast<uint32_t>(~sortid)) + 3600;
    char text[32];
    strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", gmtime(&when));
    EXPECT_EQ(f[4], text) << row;
    callers.insert(id);
    keys.insert(f[5]);
    sortid_of[id] = f[0];
  }
  EXPECT_EQ(callers.size(), rows.size()) << "each call has its row";
  EXPECT_EQ(keys.size(), rows.size()) << "each row has a key of its own";
  // A host's later call never sorts after its earlier one: newest first.
  for (int k = 0; k < kHosts; ++k) {
    for (int j = 1; j < kCalls; ++j) {
      std::string earlier = std::to_string(k) + std::to_string(100 + j - 1);
      std::string later = std::to_string(k) + std::to_string(100 + j);
      EXPECT_LE(sortid_of[later], sortid_of[earlier]) << "host " << k << " call " << j;
    }
  }
}

// A database of an earlier release, whose journal kept the sortid unique, is
// upgraded when a host opens it: its rows stay, and rows of one second are
// written from then on.
TEST(SharedDatabase, AnEarlierJournalIsUpgradedNotRefused) {
  std::string dir = ScratchDir("upgrade") + "/";
  std::string db = dir + "old.db";
  std::string schema = ReadFile(std::string(VAUN_SOURCE_DIR) + "/host/schema.sql");
  size_t at = schema.find("CREATE INDEX logfile_sort ON logfile(sortid);");
  ASSERT_NE(at, std::string::npos);
  schema.replace(at, strlen("CREATE INDEX logfile_sort ON logfile(sortid);"),
                 "CREATE UNIQUE INDEX logfile_sortid ON logfile(sortid);");
  WriteText(dir + "schema.sql", schema +
                                    "INSERT INTO logfile VALUES('0', '94b61c6b', '15.01.2027 10:15:00', 'old', '', '', "
                                    "'', 'Anrufbeantworter', '', '', '');");
  ASSERT_EQ(RunCommand("sqlite3 " + Quote(db) + " < " + Quote(dir + "schema.sql") + " 2>&1"), "");
  std::string calls;
  for (int j = 0; j < 3; ++j) {
    std::string id = std::to_string(100 + j);
    calls += std::string(j ? "," : "") + R"({"module": "linehook.oxd", "run": "start",
        "record": {"dialog_name": "TAPI-Callback"},
        "request": {"version": 32, "user": "u)" +
             id + R"(", "pass": "x", "source_id": "040)" + id + R"(", "target_id": "030)" + id + R"("}})";
  }
  WriteText(dir + "run.json", R"({"clock": {"start": "2027-01-15 10:15:00", "zone": "Europe/Berlin"}, "calls": [)" +
                                  calls + "]}");
  int rc = -1;
  std::string out = RunCommand("TMPDIR=" + Quote(dir) + " " + Quote(Bin() + "/dialoghost") + " run " + Quote(dir + "run.json") +
                                   " --db " + Quote(db) + " 2>&1",
                               &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM logfile"), std::vector<std::string>{"4"});
  EXPECT_EQ(Rows(db, "SELECT phone_remote FROM logfile WHERE phone_remote = 'old'"), std::vector<std::string>{"old"});
  EXPECT_EQ(Rows(db, "SELECT name FROM sqlite_master WHERE name LIKE 'logfile_sort%'"),
            std::vector<std::string>{"logfile_sort"});
}

// A calling number guesses PINs on three hosts at once, two calls on each,
// five wrong entries a call, on a database of an earlier release that has
// no table of failed entries yet. The hosts add it, and count in it, so the
// number gets the ten failed entries an hour the README states over all
// three, not ten on each. A fourth host, started afterwards, refuses the
// number at once.
TEST(SharedDatabase, FailedPinEntriesAreCountedOverEveryHost) {
  std::string dir = ScratchDir("pin-guesser") + "/";
  std::string db = dir + "shared.db";
  std::string schema = ReadFile(std::string(VAUN_SOURCE_DIR) + "/host/schema.sql");
  for (const char* st : {"CREATE TABLE pin_failures (", "CREATE UNIQUE INDEX pin_failures_phone"}) {
    size_t at = schema.find(st);
    ASSERT_NE(at, std::string::npos) << st;
    schema.erase(at, schema.find(';', at) + 1 - at);
  }
  WriteText(dir + "schema.sql", schema + "INSERT INTO answer VALUES('100', '4711', '', '', '', '');");
  ASSERT_EQ(RunCommand("sqlite3 " + Quote(db) + " < " + Quote(dir + "schema.sql") + " 2>&1"), "");
  const std::string call = R"({"module": "answer.oxd", "record": {"called_number": "4930999", "calling_number": "0409999"},
      "line": {"keys_ahead": "1#2#3#4#5#", "hangup_at_ms": 600000}})";
  WriteText(dir + "guess.json", R"({"clock": {"start": "2027-01-15 10:15:00", "zone": "Europe/Berlin"}, "calls": [)" +
                                    call + "," + call + "]}");
  WriteText(dir + "late.json", R"({"clock": {"start": "2027-01-15 10:45:00", "zone": "Europe/Berlin"}, "calls": [)" +
                                   call + "]}");
  auto host = [&](const std::string& scenario, int k) {
    std::string n = std::to_string(k);
    return "(TMPDIR=" + Quote(dir) + " " + Quote(Bin() + "/dialoghost") + " run " + Quote(dir + scenario) + " --db " +
           Quote(db) + " >" + Quote(dir + "out" + n) + " 2>" + Quote(dir + "err" + n) + "; echo $? >" +
           Quote(dir + "rc" + n) + ")";
  };
  RunCommand(host("guess.json", 0) + " & " + host("guess.json", 1) + " & " + host("guess.json", 2) + " & wait; " +
             host("late.json", 3));
  int entries = 0;
  for (int k = 0; k < 4; ++k) {
    std::string n = std::to_string(k);
    EXPECT_EQ(ReadFile(dir + "rc" + n), "0\n") << "host " << k << ": " << ReadFile(dir + "err" + n);
    std::string out = ReadFile(dir + "out" + n);
    int mine = 0;
    for (size_t at = out.find("SELECT phone_int FROM answer WHERE pin="); at != std::string::npos;
         at = out.find("SELECT phone_int FROM answer WHERE pin=", at + 1))
      ++mine;
    if (k == 3) {
      EXPECT_EQ(mine, 0) << out;
    }
    entries += mine;
  }
  EXPECT_EQ(entries, 10);
  EXPECT_EQ(Rows(db, "SELECT phone_remote, failures FROM pin_failures"), std::vector<std::string>{"0409999|10"});
}

// Four hosts started together on one clock second, sharing the temporary and
// the outgoing fax folder: each mails a fax to a mail-to-fax service, mails
// the notice of a failed send and journals a sent fax, all to one number, in
// the same seconds as the others. Every request succeeds, every mail goes out
// with its own document, and every journal row keeps its own files.
TEST(SharedFaxSending, FourProcessesInOneSecondKeepTheirOwnFilesAndMails) {
  std::string dir = ScratchDir("four-senders") + "/";
  RunCommand("mkdir -p " + Quote(dir + "fax.out"));
  const int kHosts = 4;
  std::string launch;
  for (int k = 0; k < kHosts; ++k) {
    std::string n = std::to_string(k);
    // Each host's own document: one or two pages (three pages after the
    // other conversions of a run exhaust the 32-bit sanitized host).
    std::string pages = std::to_string(k % 2 + 1);
    std::string request = R"("version": 32, "authType": 1, "target_id": "0301234", "source_id": "0409876",
        "source_name": "Eva", "tsid": "T)" +
                          n + R"(", "email": "eva)" + n + R"(@example.org", "data_pages": )" + pages;
    WriteText(dir + "host" + n + ".json", R"({"clock": {"start": "2027-01-15 10:15:00", "zone": "Europe/Berlin"},
      "profile": {"spool": {"fax.out": ")" + dir +
                                              R"(fax.out/"}},
      "mail_folder": ")" + dir + "mail" + n + R"(/",
      "seed": ["INSERT INTO account VALUES ('u-eva', 'Eva Brandt', 'eva', 'Geheim1', 'yes', 'yes', 'no', 'no');",
               "INSERT INTO account VALUES ('u-fritz', 'Fritz', 'fritz', 'pw', 'yes', 'yes', 'no', 'no');",
               "INSERT INTO config VALUES ('number_prefix', '0', '');",
               "INSERT INTO config VALUES ('number_cc_prefix', '00', '');",
               "INSERT INTO config VALUES ('f2mFrom', 'fax@example.org', '');",
               "INSERT INTO config_local VALUES ('u-fritz', '*', 'f2mEnabled', 'yes');",
               "INSERT INTO config_local VALUES ('u-fritz', '*', 'f2mDomain', 'fax.example.net');"],
      "calls": [
        {"module": "outdial.oxd", "run": "start", "request": {"user": "fritz", "pass": "pw", )" +
                                              request + R"(}},
        {"module": "outdial.oxd", "run": "start", "request": {"user": "eva", "pass": "Geheim1", )" +
                                              request + R"(},
         "line": {"fax_sends": [{"result": 0, "line_result": "0x3491"}]}},
        {"module": "outdial.oxd", "run": "start",
         "request": {"user": "eva", "pass": "Geheim1", "options": "0x02", )" +
                                              request + R"(},
         "line": {"fax_sends": [{"result": 1}]}}]})");
    launch += "(TMPDIR=" + Quote(dir) + " " + Quote(Bin() + "/dialoghost") + " run " + Quote(dir + "host" + n + ".json") +
              " --db " + Quote(dir + "db" + n) + " >" + Quote(dir + "out" + n) + " 2>" + Quote(dir + "err" + n) + "; echo $? >" +
              Quote(dir + "rc" + n) + ") & ";
  }
  RunCommand(launch + "wait");

  std::set<std::string> records;
  for (int k = 0; k < kHosts; ++k) {
    std::string n = std::to_string(k);
    SCOPED_TRACE("host " + n);
    ASSERT_EQ(ReadFile(dir + "rc" + n), "0\n") << ReadFile(dir + "err" + n);
    std::string out = ReadFile(dir + "out" + n);
    // Mailed to the service, failed busy, sent.
    size_t a = out.find("request status 220"), b = out.find("request status 602"), c = out.find("request status 200");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c) << out;

    // Four mails (the fax to the service, the journal's notice of it, the
    // failure notice, the notice of the sent fax), each read by Python's
    // parser, each with this host's document.
    std::string mails = dir + "mail" + n + "/";
    std::vector<std::string> parsed = ParsedMails(mails);
    ASSERT_EQ(parsed.size(), 4u) << RunCommand("ls -la " + Quote(mails));
    std::map<std::string, std::vector<std::string>> by_to;
    for (const std::string& line : parsed) {
      std::vector<std::string> f = Split(line);
      ASSERT_EQ(f.size(), 4u) << line;
      by_to[f[1]].push_back(line);
      std::istringstream list(f[3]);
      for (std::string att; std::getline(list, att, ',');) {
        std::string file = mails + f[0] + "." + att;
        if (att.size() > 4 && att.substr(att.size() - 4) == ".tif") {
          EXPECT_EQ(TiffPages(file), k % 2 + 1) << line;
        }
        if (att.size() > 11 && att.substr(att.size() - 11) == ".report.pdf") continue;
        if (att.size() > 4 && att.substr(att.size() - 4) == ".pdf") {
          EXPECT_EQ(PdfPages(file), k % 2 + 1) << line;
        }
      }
    }
    EXPECT_EQ(by_to["0301234@fax.example.net"].size(), 1u);
    EXPECT_EQ(by_to["eva" + n + "@example.org"].size(), 3u);

    // Through SQLite's shell: the journal of the mailed and the sent fax,
    // each row naming files of its own that hold this host's document.
    std::vector<std::string> rows = Rows(dir + "db" + n, "SELECT tsid, record FROM faxsend");
    ASSERT_EQ(rows.size(), 2u);
    for (const std::string& row : rows) {
      std::vector<std::string> f = Split(row);
      ASSERT_EQ(f.size(), 2u) << row;
      EXPECT_EQ(f[0], "T" + n);
      EXPECT_TRUE(records.insert(f[1]).second) << "record " << f[1] << " taken twice";
      EXPECT_EQ(TiffPages(dir + "fax.out/" + f[1] + ".tif"), k % 2 + 1) << row;
      EXPECT_EQ(PdfPages(dir + "fax.out/" + f[1] + ".pdf"), k % 2 + 1) << row;
    }
  }
  // Nothing left in the shared temporary folder but the hosts' own files.
  EXPECT_EQ(RunCommand("ls " + Quote(dir) + " | grep -c vaunfax"), "0\n");
}

// A run whose seed fails must not remove a database that another run created
// meanwhile: the new file is seeded under a name of its own and appears only
// when whole.
TEST(SharedDatabase, AFailedSeedNeverRemovesAnotherRunsDatabase) {
  std::string dir = ScratchDir("seed-race") + "/";
  std::string db = dir + "new.db";
  // The first statement keeps the seed busy for a while; the second fails.
  WriteText(dir + "slow.json", testsupport::WithTestModules(R"({"seed": [
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 400000) SELECT count(*) FROM c;",
      "INSERT INTO nosuch VALUES (1);"],
    "calls": [{"module": "hosttest.oxd"}]})"));
  FILE* child = popen(("TMPDIR=" + Quote(dir) + " " + Quote(Bin() + "/dialoghost") + " run " + Quote(dir + "slow.json") + " --db " +
                       Quote(db) + " 2>&1")
                          .c_str(),
                      "r");
  ASSERT_NE(child, nullptr);
  // Waits until the run has begun to build its database.
  for (int i = 0; i < 2000 && RunCommand("ls " + Quote(dir) + " | grep -c '^new\\.db'") == "0\n"; ++i) usleep(10000);
  {
    Host other;
    std::string err;
    ASSERT_TRUE(HostDbOpen(&other, db, &err)) << err;
    ASSERT_TRUE(HostDbExecScript(&other, "INSERT INTO prompts VALUES ('mine', 'kept');", &err)) << err;
    HostDbClose(&other);
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, child)) > 0) out.append(buf, n);
  EXPECT_NE(pclose(child), 0);
  EXPECT_NE(out.find("cannot seed the database " + db + ": seed[1]"), std::string::npos) << out;
  EXPECT_EQ(Rows(db, "SELECT label, text FROM prompts"), std::vector<std::string>{"mine|kept"});
  EXPECT_EQ(RunCommand("ls " + Quote(dir) + " | grep -c 'new\\.db\\.new'"), "0\n") << "the run's own file is gone";
}

// Refused values, each with its place. Parsed in this process: the checks
// are those of the dialoghost program (one run below shows its exit code).
TEST(ScenarioValues, ImpossibleOrOutOfRangeValuesAreRefusedWithTheirPlace) {
  std::string dir = ScratchDir("scenario-values") + "/";
  struct Case {
    std::string json;  // inside {"calls": [...], ...}
    std::string message;
  } cases[] = {
      {R"("clock": {"start": "2027-02-30 10:00:00"})",
       R"(clock.start: "2027-02-30 10:00:00" is no valid date and time)"},
      {R"("clock": {"start": "2027-02-29 10:00:00"})", "is no valid date and time"},
      {R"("clock": {"start": "2027-01-15 24:00:00"})", "is no valid date and time"},
      {R"("clock": {"start": "2027-01-15 10:60:00"})", "is no valid date and time"},
      {R"("clock": {"start": "2027-1-15 10:00:00"})", "clock.start: must be \"yyyy-mm-dd hh:mm:ss\""},
      {R"("clock": {"start": "2027-03-28 02:30:00", "zone": "Europe/Berlin"})", "does not exist in the time zone"},
      {R"("clock": {"start": "2039-01-01 00:00:00"})", "lies outside 1970 to 2038"},
      {R"("clock": {"start": 9223372036854775807})",
       "clock.start: 9223372036854775807 is out of range (0 to 2147483647)"},
      {R"("clock": {"start": -9223372036854775808})", "clock.start: -9223372036854775808 is out of range"},
      {R"("clock": {"start": 18446744073709551615})", "clock.start: is out of range"},
      {R"("clock": {"start": "1969-12-31 23:59:59"})", "lies outside 1970 to 2038"},
      {R"("clock": {"start": -1})", "clock.start: -1 is out of range"},
      {R"("fax": {"mask": 16})", "fax.mask: 16 is out of range (-1 to 15)"},
      {R"("record_folder": "rec\r\nx")", "record_folder: holds a control character"},
      {R"("profile": {"main": {"k": "x\r\n[tts]\r\ndll=/tmp/evil.so"}})",
       "profile.main.k: the value holds a control character"},
      {R"("profile": {"main": {"dll\n[tts]": "x"}})", "the key holds a control character"},
      {R"("profile": {"main": {"a=b": "x"}})", "profile.main.a=b: the key holds '='"},
      {R"("profile": {"main": {"[tts": "x"}})", "profile.main.[tts: the key begins with '['"},
      {R"("profile": {"ma]in": {"k": "x"}})", "profile.ma]in: the section name holds ']'"},
  };
  const std::string call = R"({"module": "x.oxd")";
  struct CallCase {
    std::string part;
    std::string message;
  } call_cases[] = {
      {R"("advance_ms": -5)", "calls[0].advance_ms: -5 is out of range"},
      {R"("fax": {"pages": 0})", "calls[0].fax.pages: 0 is out of range (1 to 100)"},
      {R"("advance_ms": 2147483648000)", "calls[0].advance_ms: 2147483648000 is out of range"},
      {R"("line": {"hangup_at_ms": -1})", "calls[0].line.hangup_at_ms: -1 is out of range"},
      {R"("line": {"say_ms": -1})", "calls[0].line.say_ms: -1 is out of range"},
      {R"("line": {"keys": [{"at_ms": -1, "key": "1"}]})", "calls[0].line.keys[0].at_ms: -1 is out of range"},
      {R"("line": {"recordings": [{"speech_ms": 3000000000}]})", "calls[0].line.recordings[0].speech_ms: 3000000000"},
      {R"("line": {"connects": [{"duration_ms": -1}]})", "calls[0].line.connects[0].duration_ms: -1 is out of range"},
      {R"("line": {"connects": [{"connect_cause": 2147483648}]})",
       "calls[0].line.connects[0].connect_cause: 2147483648"},
      {R"("record": {"incoming": 4294967296})", "calls[0].record.incoming: 4294967296 is out of range"},
      {R"("record": {"incoming": "-2147483649"})", "calls[0].record.incoming: -2147483649 is out of range"},
      {R"("request": {"options": "99999999999999999999"})", "calls[0].request.options: is out of range"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const CallCase& c : call_cases) all.push_back({"CALL " + c.part, c.message});
  for (const Case& c : all) {
    std::string json = c.json.rfind("CALL ", 0) == 0 ? R"({"calls": [)" + call + ", " + c.json.substr(5) + "}]}"
                                                     : "{" + c.json + R"(, "calls": [)" + call + "}]}";
    HostScenario sc;
    std::string err;
    EXPECT_FALSE(HostScenarioParse(json, dir, &sc, &err)) << json;
    EXPECT_NE(err.find(c.message), std::string::npos) << json << "\ngave: " << err;
  }
  // The edges that are valid.
  for (std::string ok : {R"("clock": {"start": "2028-02-29 23:59:59"})", R"("clock": {"start": 0})",
                         R"("clock": {"start": 2147483647})", R"("fax": {"mask": -1})"}) {
    HostScenario sc;
    std::string err;
    EXPECT_TRUE(HostScenarioParse("{" + ok + R"(, "calls": [{"module": "x.oxd", "record": {"host_flags": "0xFFFFFFFF",
        "incoming": -2147483648}, "line": {"hangup_at_ms": 0}}]})",
                                  dir, &sc, &err))
        << ok << ": " << err;
  }
  // The program refuses such a scenario with exit code 1, naming the place.
  WriteText(dir + "bad.json",
            testsupport::WithTestModules(
                R"({"clock": {"start": "2027-04-31 08:00:00"}, "calls": [{"module": "hosttest.oxd"}]})"));
  int status = -1;
  std::string out = RunCommand(
      "TMPDIR=" + Quote(dir) + " " + Quote(Bin() + "/dialoghost") + " run " + Quote(dir + "bad.json") + " 2>&1", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find(R"(clock.start: "2027-04-31 08:00:00" is no valid date and time)"), std::string::npos) << out;
}

// A request's document file: only a regular file of a size a request can
// carry, read whole; a device or FIFO would never end.
TEST(ScenarioValues, ADocumentFileIsARegularFileReadWhole) {
  std::string dir = ScratchDir("scenario-data") + "/";
  ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(truncate((WriteText(dir + "huge", ""), dir + "huge").c_str(), (64ll << 20) + 1), 0);
  WriteText(dir + "doc.tif", std::string("II*\0small", 9));
  struct Case {
    std::string file;
    std::string message;  // empty: read
  } cases[] = {
      {"/dev/zero", "calls[0].request.data_file: /dev/zero is not a regular file"},
      {dir + "fifo", "fifo is not a regular file"},
      {dir + "huge", "huge is larger than 64 MiB"},
      {dir + "missing", "calls[0].request.data_file: cannot read " + dir + "missing"},
      {"doc.tif", ""},
  };
  for (const Case& c : cases) {
    HostScenario sc;
    std::string err;
    bool ok = HostScenarioParse(R"({"calls": [{"module": "x.oxd", "request": {"data_file": ")" + c.file + R"("}}]})",
                                dir, &sc, &err);
    EXPECT_EQ(ok, c.message.empty()) << c.file << ": " << err;
    if (ok) {
      EXPECT_EQ(sc.calls[0].request_data, std::string("II*\0small", 9));
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }
}

// The run folder: a run that cannot make it stops before anything is written
// (never into "/"), and it is removed at the end unless --keep is given.
TEST(RunFolder, MadeFirstAndRemovedUnlessKept) {
  std::string dir = ScratchDir("run-folder") + "/";
  WriteText(dir + "run.json",
            testsupport::WithTestModules(
                R"({"calls": [{"module": "hosttest.oxd", "line": {"recordings": [{"speech_ms": 3000}]}}]})"));
  WriteText(dir + "file", "");
  int status = -1;
  std::string bad_tmp = dir + "file/sub";
  std::string out = RunCommand(
      "TMPDIR=" + Quote(bad_tmp) + " " + Quote(Bin() + "/dialoghost") + " run " + Quote(dir + "run.json") + " 2>" + Quote(dir + "err"),
      &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "") << "nothing ran";
  EXPECT_NE(ReadFile(dir + "err").find("dialoghost: cannot make the run folder in TMPDIR=" + bad_tmp + ": "),
            std::string::npos)
      << ReadFile(dir + "err");

  std::string tmp = dir + "tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  std::string run = "TMPDIR=" + Quote(tmp) + " " + Quote(Bin() + "/dialoghost") + " run " + Quote(dir + "run.json");
  out = RunCommand(run + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("RecordStart"), std::string::npos) << out;  // the run wrote into its folder
  EXPECT_EQ(RunCommand("ls -A " + Quote(tmp)), "") << "removed at the end";
  out = RunCommand(run + " --keep 2>&1", &status);
  EXPECT_EQ(status, 0);
  std::string kept = RunCommand("ls -A " + Quote(tmp));
  EXPECT_EQ(kept.substr(0, 11), "dialoghost.") << kept;
  EXPECT_NE(out.find("run folder kept: " + tmp + "/dialoghost."), std::string::npos) << out;
}

// A dialog module's log lines go into its host's log, not a log of its own.
TEST(HostLog, ADialogModuleWritesIntoItsHostsLog) {
  std::string dir = testsupport::ScratchDir("log-module");
  int status = -1;
  // The profile the environment names must exist: a named profile that does
  // not stops the host.
  FILE* profile = fopen((dir + "/vaun.oxp").c_str(), "w");
  ASSERT_NE(profile, nullptr);
  fclose(profile);
  RunCommand(testsupport::Command(dir, testsupport::ProductDir() + "/dialoghost",
                                  {"run", testsupport::TestBinDir() + "/logprobe.oxd"}),
             &status);
  // The module's writer thread keeps running after the host has unloaded it.
  EXPECT_EQ(status, 0);
  std::string log_folder = dir + "/common/ORVILEX/log/";
  std::vector<std::string> got = testsupport::Messages(ReadFile(log_folder + "dialoghost.log"));
  EXPECT_NE(std::find(got.begin(), got.end(), "log probe: Start"), got.end());
  EXPECT_FALSE(testsupport::Exists(log_folder + "logprobe.log"));
}

}  // namespace

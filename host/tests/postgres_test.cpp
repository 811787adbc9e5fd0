// The host on PostgreSQL through ODBC, on a private server started once for
// this program: the database slots' tests (host/db_test.cpp, built in here
// too), the scenarios of host/scenarios with the same transcripts and rows as
// on SQLite, and eight dialoghost processes sharing one database (also with
// one of them killed mid-send and started again).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "runtime/faxqueue.h"
#include "testsupport/mailparse.h"
#include "testsupport/paths.h"
#include "testsupport/postgres.h"
#include "testsupport/queue_hosts.h"
#include "testsupport/run_command.h"
#include "testsupport/shell_files.h"

namespace {

using testsupport::ParsedMails;

PrivatePostgres* server = nullptr;
std::string server_failure;

// The server, started on first use; nullptr with the reason when it cannot run.
PrivatePostgres* Server(std::string* why) {
  static bool tried = false;
  if (!tried) {
    tried = true;
    server = new PrivatePostgres;
    if (!server->Start(&server_failure)) {
      delete server;
      server = nullptr;
    }
  }
  if (!server) *why = "no private PostgreSQL server: " + server_failure;
  return server;
}

// Stops the server when the program ends, also after failed tests.
struct StopAtEnd : testing::Environment {
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};
testing::Environment* const stop_at_end = testing::AddGlobalTestEnvironment(new StopAtEnd);

// A fresh database of the server; "" with the reason.
std::string FreshDatabase(std::string* name, std::string* why) {
  static int counter = 0;
  PrivatePostgres* s = Server(why);
  if (!s) return "";
  *name = "t" + std::to_string(++counter);
  return s->CreateDatabase(*name, why);
}

std::string Bin() { return testsupport::ProductDir(); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A scenario report without what differs from run to run whatever the
// database: the run folder, job GUIDs, process ids in mail file names and the
// database's name.
std::string Normalized(const std::string& report) {
  std::string s = std::regex_replace(report, std::regex("dialoghost\\.[0-9a-f]{16}"), "RUN");
  s = std::regex_replace(s, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), "GUID");
  s = std::regex_replace(s, std::regex("_[0-9]+\\.eml"), "_PID.eml");
  s = std::regex_replace(s, std::regex("database [^\n]*"), "database");
  return s;
}

}  // namespace

std::string HostTestDatabase(std::string* why_not) {
  std::string name;
  return FreshDatabase(&name, why_not);
}
bool HostTestOnPostgres() { return true; }

namespace {

// Every scenario of host/scenarios gives the same report on PostgreSQL as on
// SQLite: the same slot calls with the same answers, the same rows changed.
TEST(Postgres, ScenariosGiveTheSameTranscriptsAndRowsAsOnSqlite) {
  std::string why, name;
  if (!Server(&why)) GTEST_SKIP() << why;
  std::string folder = std::string(VAUN_SOURCE_DIR) + "/host/scenarios/";
  std::vector<std::string> files;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string f = e->d_name;
      if (f.size() > 5 && f.substr(f.size() - 5) == ".json") files.push_back(f);
    }
    closedir(d);
  }
  ASSERT_GE(files.size(), 5u);
  // VAUN_SCENARIO_SHARE "k/n" runs the k-th of n shares of the files, so a
  // share's run stays short.
  std::sort(files.begin(), files.end());
  int k = 0, n = 1;
  if (const char* share = getenv("VAUN_SCENARIO_SHARE")) sscanf(share, "%d/%d", &k, &n);
  std::vector<std::string> mine;
  for (size_t i = 0; i < files.size(); ++i) {
    if (n > 0 && static_cast<int>(i % n) == k) mine.push_back(files[i]);
  }
  files = mine;
  std::string dir = ScratchDir("pg-scenarios") + "/";
  // Every run at once, each scenario on SQLite and on a database of its own
  // on the server; the report on standard output, the log lines on standard
  // error, each compared on its own.
  std::string launch;
  for (const std::string& f : files) {
    std::string db = FreshDatabase(&name, &why);
    ASSERT_NE(db, "") << why;
    for (std::string kind : {"sqlite", "pg"}) {
      std::string out = dir + f + "." + kind;
      launch += "(TMPDIR=" + Quote(dir) + " " + Quote(Bin() + "/dialoghost") + " run " + Quote(folder + f) +
                (kind == "pg" ? " --db " + Quote(db) + " --rows-changed" : "") + " >" + Quote(out + ".out") + " 2>" +
                Quote(out + ".err") + "; echo $? >" + Quote(out + ".rc") + ") & ";
    }
  }
  RunCommand(launch + "wait");
  for (const std::string& f : files) {
    std::string base = dir + f;
    EXPECT_EQ(ReadFile(base + ".sqlite.rc"), "0\n") << f << "\n" << ReadFile(base + ".sqlite.err");
    EXPECT_EQ(ReadFile(base + ".pg.rc"), "0\n") << f << "\n" << ReadFile(base + ".pg.err");
    EXPECT_NE(ReadFile(base + ".pg.out").find("== rows changed"), std::string::npos) << f;
    for (const char* part : {".out", ".err"}) {
      std::string a = Normalized(ReadFile(base + ".sqlite" + part)), b = Normalized(ReadFile(base + ".pg" + part));
      if (a == b) continue;
      WriteText(base + ".sqlite" + part, a);
      WriteText(base + ".pg" + part, b);
      ADD_FAILURE() << f << " differs:\n"
                    << RunCommand("diff " + Quote(base + ".sqlite" + part) + " " + Quote(base + ".pg" + part));
    }
  }
}

// Eight hosts, each on its own connection, run calls into one database at
// the same time: every call keeps its own journal row, and the fax queue
// hands each due job to exactly one queue pass.
TEST(Postgres, EightHostsShareOneDatabase) {
  std::string why, name;
  std::string db = FreshDatabase(&name, &why);
  if (db.empty()) GTEST_SKIP() << why;
  std::string dir = ScratchDir("pg-eight") + "/";
  RunCommand("mkdir -p " + Quote(dir + "fax.out"));
  const int kHosts = 8, kCalls = 2, kJobs = 4;
  const std::string clock = R"("clock": {"start": "2027-01-15 10:15:00", "zone": "Europe/Berlin"})";
  const std::string profile = R"("profile": {"spool": {"fax.out": ")" + dir + R"(fax.out/"}})";
  const std::string account =
      "INSERT INTO account VALUES ('u-eva', 'Eva Brandt', 'eva', 'Geheim1', 'yes', 'yes', "
      "'no', 'no');\", \"INSERT INTO config VALUES ('number_prefix', '0', '');\", "
      "\"INSERT INTO config VALUES ('number_cc_prefix', '00', '');\", "
      "\"INSERT INTO config VALUES ('faxqueue_maxjobs', '1', '');";

  // The jobs are queued first, through outdial, by one host.
  std::string queue_calls;
  for (int j = 0; j < kJobs; ++j) {
    queue_calls += std::string(j ? "," : "") + R"({"module": "outdial.oxd", "run": "start",
      "request": {"version": 32, "authType": 1, "user": "eva", "pass": "Geheim1", "options": "0x20",
                  "guid": "job-)" +
                   std::to_string(j) + R"(", "RepeatMax": 3, "RepeatAfter": 10,
                  "target_id": "03012)" +
                   std::to_string(j) + R"(", "source_id": "0409876", "data_pages": 1}})";
  }
  WriteText(dir + "queue.json",
            "{" + clock + "," + profile + R"(, "seed": [")" + account + R"("], "calls": [)" + queue_calls + "]}");
  int rc = -1;
  std::string out = RunCommand("TMPDIR=" + Quote(dir) + " " + Quote(Bin() + "/dialoghost") + " run " + Quote(dir + "queue.json") +
                                   " --db " + Quote(db) + " 2>&1",
                               &rc);
  ASSERT_EQ(rc, 0) << out;
  ASSERT_EQ(server->Psql(name, "SELECT count(*) FROM faxqueue"), std::to_string(kJobs) + "\n");
  // Without --rows-changed a run on PostgreSQL copies no table: its report
  // says the rows were not compared and lists none.
  std::string report = out.substr(out.rfind("== rows changed"));
  EXPECT_NE(report.find("(not compared: --rows-changed compares"), std::string::npos) << report;
  EXPECT_EQ(report.find("+ faxqueue:"), std::string::npos) << report;

  // Then eight hosts at once: call-back jobs of unknown users, each journaled
  // and at once updated by its sortid, and one queue pass each (at most one
  // job a pass), whose line sends every fax handed to it.
  std::string launch;
  for (int k = 0; k < kHosts; ++k) {
    std::string calls;
    for (int j = 0; j < kCalls; ++j) {
      std::string id = std::to_string(k) + std::to_string(100 + j);
      calls += R"({"module": "linehook.oxd", "run": "start", "record": {"dialog_name": "TAPI-Callback"},
        "request": {"version": 32, "user": "u)" +
               id + R"(", "pass": "x", "source_id": "040)" + id + R"(", "target_id": "030)" + id + R"("}},)";
    }
    std::string sends;
    for (int j = 0; j < kJobs; ++j) sends += std::string(j ? "," : "") + R"({"result": 1, "duration_ms": 1000})";
    // Four passes each: a pass whose first row another pass took meanwhile
    // has used up its limit of one and hands on nothing.
    for (int pass = 0; pass < 4; ++pass) {
      calls += std::string(pass ? "," : "") + R"({"module": "jobline.oxd", "run": "start", "advance_ms": 60000, )" +
               R"("line": {"fax_sends": [)" + sends + "]}}";
    }
    std::string n = std::to_string(k);
    WriteText(dir + "host" + n + ".json", "{" + clock + "," + profile + R"(, "calls": [)" + calls + "]}");
    launch += "(TMPDIR=" + Quote(dir) + " " + Quote(Bin() + "/dialoghost") + " run " + Quote(dir + "host" + n + ".json") +
              " --db " + Quote(db) + " >" + Quote(dir + "out" + n) + " 2>" + Quote(dir + "err" + n) + "; echo $? >" +
              Quote(dir + "rc" + n) + ") & ";
  }
  RunCommand(launch + "wait");
  int handed = 0;
  for (int k = 0; k < kHosts; ++k) {
    std::string n = std::to_string(k);
    EXPECT_EQ(ReadFile(dir + "rc" + n), "0\n") << "host " << k << ": " << ReadFile(dir + "err" + n);
    for (const std::string& line : Lines(ReadFile(dir + "out" + n))) handed += line.rfind("StartDialog(", 0) == 0;
  }

  // Through the server's own client: one journal row per call, each with its
  // own call's numbers and result, each sortid once.
  std::vector<std::string> rows =
      Lines(server->Psql(name, "SELECT sortid, phone_remote, phone_local, result FROM logfile"));
  ASSERT_EQ(rows.size(), size_t(kHosts * kCalls)) << server->Psql(name, "SELECT * FROM logfile");
  std::set<std::string> callers;
  for (const std::string& row : rows) {
    std::vector<std::string> f;
    std::istringstream in(row);
    for (std::string part; std::getline(in, part, '|');) f.push_back(part);
    ASSERT_EQ(f.size(), 4u) << row;
    std::string id = f[1].substr(3);
    EXPECT_EQ(f[2], "030" + id) << row;
    EXPECT_EQ(f[3], "TAPI-Callback: Benutzer u" + id + " unbekannt") << row;
    callers.insert(id);
  }
  EXPECT_EQ(callers.size(), rows.size());
  // Rows of one second share their sortid; the row key tells them apart.
  EXPECT_EQ(server->Psql(name, "SELECT count(DISTINCT rowid) FROM logfile"), std::to_string(rows.size()) + "\n");

  // Each job was handed on once and sent once, and is done for good.
  EXPECT_EQ(handed, kJobs);
  EXPECT_EQ(server->Psql(name, "SELECT count(*), count(DISTINCT phone_remote) FROM faxsend"),
            std::to_string(kJobs) + "|" + std::to_string(kJobs) + "\n");
  EXPECT_EQ(server->Psql(name, "SELECT count(*) FROM faxqueue WHERE status = 200 AND repeat_count >= 268435456"),
            std::to_string(kJobs) + "\n");
}

// Waits (up to a minute) until psql's answer to the query is the text; false
// when it never is.
bool WaitForAnswer(const std::string& db, const std::string& sql, const std::string& want) {
  for (int i = 0; i < 600; ++i) {
    if (server->Psql(db, sql) == want) return true;
    usleep(100 * 1000);
  }
  return false;
}

// Eight hosts send the queue's jobs while one of them is killed mid-send and
// started again with the reset flag: every job goes out exactly once and
// every success mail is spooled once. The restarted host runs on a clock that
// stands the lease and a second after the kill, so for it the killed host's
// holds have run out, while the live hosts' holds, taken seconds after the
// kill, stand: it takes over the killed host's jobs and none of the others.
TEST(Postgres, HostKilledMidSendEightHostsSendEveryJobOnce) {
  std::string why, name;
  std::string db = FreshDatabase(&name, &why);
  if (db.empty()) GTEST_SKIP() << why;
  std::string dir = ScratchDir("pg-killed") + "/";
  RunCommand("mkdir -p " + Quote(dir + "fax.out"));
  const int kLive = 7, kJobs = 16;
  const std::string profile = R"("profile": {"spool": {"fax.out": ")" + dir + R"(fax.out/"}})";
  // Every host reads and writes its times in one zone.
  std::string host = "TZ=UTC " + Quote(Bin() + "/dialoghost");

  // The jobs, each to a number and an address of its own, mailed when sent;
  // stored four by four (a 32-bit sanitized host runs short of memory after
  // a dozen conversions).
  std::string parallel;
  for (int from = 0; from < kJobs; from += 4) {
    std::string calls;
    for (int j = from; j < from + 4; ++j) {
      std::string n = std::to_string(10 + j);
      calls += std::string(j > from ? "," : "") + R"({"module": "outdial.oxd", "run": "start",
        "request": {"version": 32, "authType": 1, "user": "eva", "pass": "Geheim1", "options": "0x22",
                    "guid": "job-)" +
               n + R"(", "RepeatMax": 3, "RepeatAfter": 10, "email": "job)" + n +
               R"(@example.org", "target_id": "030120)" + n + R"(", "source_id": "0409876", "data_pages": 1}})";
    }
    std::string seed = from ? "" : R"(, "seed": [
        "INSERT INTO account VALUES ('u-eva', 'Eva Brandt', 'eva', 'Geheim1', 'yes', 'yes', 'no', 'no');",
        "INSERT INTO config VALUES ('number_prefix', '0', '');",
        "INSERT INTO config VALUES ('number_cc_prefix', '00', '');",
        "INSERT INTO config VALUES ('faxqueue_maxjobs', '2', '');"])";
    std::string file = dir + "queue" + std::to_string(from) + ".json";
    WriteText(file, R"({"clock": "real", )" + profile + seed + R"(, "calls": [)" + calls + "]}");
    std::string run = "TMPDIR=" + Quote(dir) + " " + host + " run " + Quote(file) + " --db " + Quote(db);
    if (from) {
      // The first run seeds the database; the others run side by side.
      parallel += "(" + run + " >" + Quote(file + ".out") + " 2>&1 || echo failed " + Quote(file) + ") & ";
      continue;
    }
    int rc = -1;
    std::string out = RunCommand(run + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
  }
  ASSERT_EQ(RunCommand(parallel + "wait"), "");
  ASSERT_EQ(server->Psql(name, "SELECT count(*) FROM faxqueue WHERE status = 0"), std::to_string(kJobs) + "\n");

  // A host's queue passes; its line sends each fax in send_ms.
  auto write_host = [&](const std::string& file, const std::string& clock, const std::string& flags, int passes,
                        int send_ms) {
    std::string c;
    for (int i = 0; i < passes; ++i) {
      c += std::string(i ? "," : "") + R"({"module": "jobline.oxd", "run": "start", "record": {"host_flags": ")" +
           (i ? "0" : flags) + R"("}, "line": {"fax_sends": [{"result": 1, "duration_ms": )" + std::to_string(send_ms) +
           "}]}}";
    }
    WriteText(dir + file + ".json", "{" + clock + ", " + profile + R"(, "mail_folder": ")" + dir + file +
                                        R"(.mail/", "calls": [)" + c + "]}");
  };

  // The host that dies: it claims two jobs and is killed while the first is
  // on the line.
  write_host("killed", R"("clock": "real")", "0", 1, 600000);
  RunCommand("TMPDIR=" + Quote(dir) + " " + host + " run " + Quote(dir + "killed.json") + " --db " + Quote(db) + " >" +
             Quote(dir + "killed.out") + " 2>&1 & echo $! >" + Quote(dir + "killed.pid"));
  pid_t killed = atoi(ReadFile(dir + "killed.pid").c_str());
  ASSERT_GT(killed, 0);
  bool on_line = WaitForAnswer(name, "SELECT count(*) FROM faxqueue WHERE status = 103", "1\n");
  kill(killed, SIGKILL);
  time_t killed_at = time(nullptr);
  ASSERT_TRUE(on_line) << ReadFile(dir + "killed.out");
  ASSERT_EQ(server->Psql(name, "SELECT count(*) FROM faxqueue WHERE status BETWEEN 100 AND 199"), "2\n");
  sleep(3);  // the live hosts' holds begin seconds after the kill

  // Seven live hosts, two passes each, every fax 10 s on the line; started a
  // second and a half apart, so each first pass finds two jobs free.
  std::string launch;
  for (int k = 0; k < kLive; ++k) {
    std::string n = "live" + std::to_string(k);
    write_host(n, R"("clock": "real")", "0", 2, 10000);
    launch += "(sleep " + std::to_string(k * 1.5) + "; TMPDIR=" + Quote(dir) + " " + host + " run " + Quote(dir + n + ".json") +
              " --db " + Quote(db) + " >" + Quote(dir + n + ".out") + " 2>&1; echo $? >" + Quote(dir + n + ".rc") + ") & ";
  }
  RunCommand("(" + launch + "wait; touch " + Quote(dir + "live.done") + ") >/dev/null 2>&1 &");
  // Once the live hosts hold every job that is not the killed host's, the
  // killed host starts again with the reset flag.
  EXPECT_TRUE(WaitForAnswer(name, "SELECT count(*) FROM faxqueue WHERE status = 0", "0\n"));
  int held = atoi(server->Psql(name, "SELECT count(*) FROM faxqueue WHERE status BETWEEN 100 AND 199").c_str());
  EXPECT_GT(held, 2) << "the live hosts hold jobs while the killed host starts again";
  write_host("restarted",
             R"("clock": {"start": )" + std::to_string(killed_at + 1 + kQueueLeaseSeconds) + R"(, "zone": "UTC"})",
             "0x20000000", 1, 1000);
  int rc = -1;
  std::string out = RunCommand(
      "TMPDIR=" + Quote(dir) + " " + host + " run " + Quote(dir + "restarted.json") + " --db " + Quote(db) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << out;
  for (int i = 0; i < 1200 && !testsupport::Exists(dir + "live.done"); ++i) usleep(100 * 1000);
  ASSERT_TRUE(testsupport::Exists(dir + "live.done"));

  // The restarted host sent exactly the killed host's two jobs.
  int restarted_sends = 0;
  for (const std::string& line : Lines(out)) restarted_sends += line.rfind("SendFax(", 0) == 0;
  EXPECT_EQ(restarted_sends, 2) << out;
  int live_sends = 0;
  for (int k = 0; k < kLive; ++k) {
    std::string n = "live" + std::to_string(k);
    EXPECT_EQ(ReadFile(dir + n + ".rc"), "0\n") << ReadFile(dir + n + ".out");
    for (const std::string& line : Lines(ReadFile(dir + n + ".out"))) live_sends += line.rfind("SendFax(", 0) == 0;
  }
  EXPECT_EQ(live_sends, kJobs - 2);

  // Through psql: one journal row per job, every job done for good.
  EXPECT_EQ(server->Psql(name, "SELECT count(*), count(DISTINCT phone_remote) FROM faxsend"),
            std::to_string(kJobs) + "|" + std::to_string(kJobs) + "\n");
  EXPECT_EQ(server->Psql(name, "SELECT count(*) FROM faxqueue WHERE status = 200 AND repeat_count >= 268435456"),
            std::to_string(kJobs) + "\n");
  // Through Python's email parser: one success mail per job, none twice.
  std::map<std::string, int> mails;
  std::vector<std::string> folders = {"restarted.mail/"};
  for (int k = 0; k < kLive; ++k) folders.push_back("live" + std::to_string(k) + ".mail/");
  for (const std::string& folder : folders) {
    if (!testsupport::Exists(dir + folder)) continue;  // a host that sent nothing
    for (const std::string& line : ParsedMails(dir + folder)) {
      size_t bar = line.find('|');
      std::string to = line.substr(bar + 1, line.find('|', bar + 1) - bar - 1);
      ++mails[to];
    }
  }
  EXPECT_EQ(mails.size(), size_t(kJobs));
  for (const auto& m : mails) EXPECT_EQ(m.second, 1) << m.first;
}

// The database server is stopped while a queued fax is on the line: the fax
// goes out and is mailed, and the host keeps its outcome (journal row, final
// status) until the server is back, then writes it on its next pass over a
// new connection. A host for which the job's hold has long run out then
// finds the job done: the fax went out once in all.
TEST(Postgres, StoppedAsAFaxEndsTheFaxGoesOutOnce) {
  std::string why, name;
  std::string db = FreshDatabase(&name, &why);
  if (db.empty()) GTEST_SKIP() << why;
  QueueHosts q("pg-stopped", db);
  int rc = -1;
  std::string out = q.Store(&rc);
  ASSERT_EQ(rc, 0) << out;
  std::string file = server->Psql(name, "SELECT filename FROM faxqueue");
  ASSERT_FALSE(file.empty());
  file.pop_back();

  // The sender: a pass whose fax is 8 s on the line, and a pass 20 s later.
  q.WriteHost("sender", R"("clock": "real")", 8000, 20000);
  q.Launch("sender", "TZ=UTC");
  ASSERT_TRUE(WaitForAnswer(name, "SELECT status FROM faxqueue", "103\n")) << ReadFile(q.dir + "sender.out");
  server->Halt();
  std::string kept = q.dir + "fax.out/outcomes/" + file + ".outcome";
  for (int i = 0; i < 600 && !testsupport::Exists(kept); ++i) usleep(100 * 1000);
  bool was_kept = testsupport::Exists(kept);
  ASSERT_TRUE(server->Resume(&why)) << why;
  ASSERT_TRUE(was_kept) << ReadFile(q.dir + "sender.out");
  ASSERT_TRUE(q.Finished("sender"));
  std::string sender = ReadFile(q.dir + "sender.out");
  ASSERT_EQ(ReadFile(q.dir + "sender.rc"), "0\n") << sender;
  EXPECT_FALSE(testsupport::Exists(kept)) << sender;

  // A host for which the hold ran out long ago.
  q.WriteHost("late",
              R"("clock": {"start": )" + std::to_string(time(nullptr) + kQueueLeaseSeconds + 60) + R"(, "zone": "UTC"})",
              1000);
  std::string late = q.Run("late", "TZ=UTC", &rc);
  EXPECT_EQ(rc, 0) << late;

  int sends = 0;
  for (const std::string& line : Lines(sender + late)) sends += line.rfind("SendFax(", 0) == 0;
  EXPECT_EQ(sends, 1) << sender << late;
  EXPECT_EQ(server->Psql(name, "SELECT status, repeat_count FROM faxqueue"),
            "200|" + std::to_string(kFinalJobBit | 1) + "\n");
  EXPECT_EQ(server->Psql(name, "SELECT userid, phone_remote, record, status FROM faxsend"),
            "u-eva|0301234|" + file + "|\n");
  EXPECT_TRUE(testsupport::Exists(q.dir + "fax.out/" + file + ".report.pdf"));
  std::vector<std::string> mails = ParsedMails(q.dir + "sender.mail/");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("|eva@example.org|Fax versandt an 0301234"), std::string::npos) << mails[0];
  EXPECT_FALSE(testsupport::Exists(q.dir + "late.mail/"));
}

}  // namespace

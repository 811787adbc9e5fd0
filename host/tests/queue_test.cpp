// The fax send queue through dialoghost processes on one SQLite database
// when the database or the clock fails: a database whose disk is full as a
// fax ends, and hosts whose local times lie five hours apart. Rows are read
// through SQLite's own shell, mails through Python's email parser.
#include <glob.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/faxqueue.h"
#include "testsupport/mailparse.h"
#include "testsupport/paths.h"
#include "testsupport/queue_hosts.h"
#include "testsupport/run_command.h"
#include "testsupport/shell_files.h"

namespace {

using testsupport::Count;
using testsupport::Sql;

using testsupport::ParsedMails;

// The outcome files kept in the outgoing fax folder.
std::vector<std::string> KeptOutcomes(const std::string& fax_out) {
  std::vector<std::string> out;
  glob_t g;
  if (glob((fax_out + "outcomes/*.outcome").c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
  }
  globfree(&g);
  return out;
}

// Waits up to two minutes until the condition holds.
template <typename Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 1200; ++i) {
    if (condition()) return true;
    usleep(100 * 1000);
  }
  return false;
}

std::string Status(const QueueHosts& q) { return Sql(q.db, "SELECT status, repeat_count FROM faxqueue"); }

void Store(QueueHosts* q) {
  int rc = -1;
  std::string out = q->Store(&rc);
  ASSERT_EQ(rc, 0) << out;
}

// The scenario clock of a host for which every hold taken now has run out.
std::string ClockPastTheHold() {
  return R"("clock": {"start": )" + std::to_string(time(nullptr) + kQueueLeaseSeconds + 60) + R"(, "zone": "UTC"})";
}

// The disk of the database fills up while a queued fax is on the line: the
// fax goes out and is mailed, but neither its journal row nor its final
// status can be written. The host keeps that outcome; a host for which the
// job's hold has long run out does not send the job again while it is kept;
// once the disk has room, the next pass (of a host started anew) writes it.
// In all, the fax went out once, with one journal row, its files, its final
// status and one mail.
TEST(SendQueue, AFullDatabaseDiskAsAFaxEndsNeverSendsItTwice) {
  std::string base = ScratchDir("queue-full");
  std::string mount = base + "/small";
  RunCommand("mkdir -p " + Quote(mount));
  int rc = -1;
  std::string why = RunCommand("mount -t tmpfs -o size=2m tmpfs " + Quote(mount) + " 2>&1", &rc);
  if (rc != 0) GTEST_SKIP() << "a small file system cannot be mounted here: " << why;
  struct Unmount {
    std::string path;
    ~Unmount() { RunCommand("umount " + Quote(path)); }
  } unmount{mount};

  QueueHosts q("queue-full", mount + "/vaun.db");
  Store(&q);
  if (HasFatalFailure()) return;
  std::string file = Sql(q.db, "SELECT filename FROM faxqueue");
  ASSERT_FALSE(file.empty());
  file.pop_back();

  q.WriteHost("sender", R"("clock": "real")", 8000);
  q.Launch("sender", "TZ=UTC");
  ASSERT_TRUE(WaitFor([&] { return Status(q) == "103|1\n"; })) << ReadFile(q.dir + "sender.out");
  RunCommand("dd if=/dev/zero of=" + Quote(mount + "/fill") + " bs=4k 2>/dev/null");
  ASSERT_TRUE(q.Finished("sender"));
  std::string sent = ReadFile(q.dir + "sender.out");
  EXPECT_EQ(ReadFile(q.dir + "sender.rc"), "0\n") << sent;
  EXPECT_EQ(Count(sent, "SendFax("), 1) << sent;
  // Nothing of the outcome reached the database; it is kept.
  EXPECT_EQ(Status(q), "103|1\n");
  EXPECT_EQ(Sql(q.db, "SELECT count(*) FROM faxsend"), "0\n");
  EXPECT_EQ(KeptOutcomes(q.dir + "fax.out/").size(), 1u);

  // A host for which the hold ran out, while the disk is still full.
  q.WriteHost("late", ClockPastTheHold(), 1000);
  std::string late = q.Run("late", "TZ=UTC", &rc);
  EXPECT_EQ(rc, 0) << late;
  EXPECT_EQ(Count(late, "SendFax("), 0) << late;
  EXPECT_EQ(Status(q), "103|1\n");

  // Room again: the next pass, of a host started anew, writes the outcome.
  RunCommand("rm -f " + Quote(mount + "/fill"));
  q.WriteHost("restarted", ClockPastTheHold(), 1000);
  std::string restarted = q.Run("restarted", "TZ=UTC", &rc);
  EXPECT_EQ(rc, 0) << restarted;
  EXPECT_EQ(Count(restarted, "SendFax("), 0) << restarted;

  EXPECT_EQ(Status(q), "200|" + std::to_string(kFinalJobBit | 1) + "\n");
  EXPECT_EQ(Sql(q.db, "SELECT userid, phone_remote, record, status FROM faxsend"), "u-eva|0301234|" + file + "|\n");
  EXPECT_TRUE(KeptOutcomes(q.dir + "fax.out/").empty());
  EXPECT_TRUE(testsupport::Exists(q.dir + "fax.out/" + file + ".report.pdf"));
  std::vector<std::string> mails = ParsedMails(q.dir + "sender.mail/");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("|eva@example.org|Fax versandt an 0301234"), std::string::npos) << mails[0];
  for (const char* other : {"late.mail/", "restarted.mail/"}) {
    EXPECT_FALSE(testsupport::Exists(q.dir + other)) << other;
  }
}

// Two hosts on one database whose local times lie five hours apart (the
// same instant in two time zones): while the first has the fax on the line,
// the second, whose local time is ahead, holds the first's hold for live and
// sends nothing.
TEST(SendQueue, HostsFiveHoursApartSendEachJobOnce) {
  QueueHosts q("queue-zones", "");
  Store(&q);
  if (HasFatalFailure()) return;

  q.WriteHost("west", R"("clock": "real")", 8000);
  q.Launch("west", "TZ=UTC");
  ASSERT_TRUE(WaitFor([&] { return Status(q) == "103|1\n"; })) << ReadFile(q.dir + "west.out");
  q.WriteHost("east", R"("clock": "real")", 1000);
  int rc = -1;
  std::string east = q.Run("east", "TZ=Etc/GMT-5", &rc);
  EXPECT_EQ(rc, 0) << east;
  EXPECT_EQ(Count(east, "SendFax("), 0) << east;

  ASSERT_TRUE(q.Finished("west"));
  std::string west = ReadFile(q.dir + "west.out");
  EXPECT_EQ(Count(west, "SendFax("), 1) << west;
  EXPECT_EQ(Status(q), "200|" + std::to_string(kFinalJobBit | 1) + "\n");
  EXPECT_EQ(Sql(q.db, "SELECT count(*) FROM faxsend"), "1\n");
}

}  // namespace

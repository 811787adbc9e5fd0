// Queue passes end to end in the stand-in host: which faxqueue rows a pass
// takes, the request packet each becomes, what is handed to the host with
// StartDialog, and the outdial jobs the host then runs.
#include <algorithm>
#include <cstring>

#include "testsupport/callmod_test_util.h"

using testing::ElementsAreArray;
using testsupport::Scenario;

namespace {

constexpr char kName[] = "ORVILEX Faxwarteschlange";
// The scenario clock starts at 2027-01-15 09:00:00 (UTC).
constexpr char kPast[] = "15.01.2027 08:59:00";
constexpr char kFuture[] = "15.01.2027 09:30:00";
// A hold lasts four hours from the row's changed time.
constexpr char kHeldSince[] = "15.01.2027 05:00:01";
constexpr char kExpiredSince[] = "15.01.2027 04:59:59";

// What one StartDialog call handed over, copied at the moment of the call.
struct Handed {
  std::string caller;
  std::string module;
  RequestPacket packet;
};
std::vector<Handed> handed;
StartDialogSlot host_start_dialog = nullptr;

int CaptureStartDialog(const char* caller, const char* module, RequestPacket* packet) {
  Handed h{caller ? caller : "NULL", module ? module : "NULL", {}};
  memcpy(&h.packet, packet, sizeof h.packet);
  handed.push_back(h);
  return host_start_dialog(caller, module, packet);
}

void* NoMemory(int) { return nullptr; }

struct Pass {
  Scenario s{"jobline.oxd"};

  explicit Pass(bool fax_folder = true) {
    testsupport::WriteProfile(fax_folder ? "[spool]\nfax.out=" + testsupport::ProcessScratchDir() + "faxout/\n"
                                         : "[spool]\n");
    handed.clear();
    host_start_dialog = s.rec->StartDialog;
    s.rec->StartDialog = CaptureStartDialog;
  }

  // A due row (status 0, no next try) unless the columns say otherwise.
  void Row(const std::string& guid, const std::string& columns = "", const std::string& values = "") {
    s.Seed("INSERT INTO faxqueue (guid, filename, target" + columns + ") VALUES('" + guid + "','f-" + guid +
           "','0301234'" + values + ");");
  }

  // One pass of jobline alone: the jobs it handed over have not run yet.
  void RunPass() { s.module.Start(s.rec); }

  std::vector<std::string> HandedGuids() const {
    std::vector<std::string> out;
    for (const Handed& h : handed) out.push_back(h.packet.guid);
    return out;
  }
};

// The offsets at which two packets differ, for a readable failure.
std::string PacketDiff(const RequestPacket& want, const RequestPacket& got) {
  const auto* a = reinterpret_cast<const unsigned char*>(&want);
  const auto* b = reinterpret_cast<const unsigned char*>(&got);
  std::string out;
  for (size_t i = 0; i < sizeof want; ++i)
    if (a[i] != b[i]) out += " " + std::to_string(i);
  return out;
}

RequestPacket QueuePacket() {
  RequestPacket p;
  memset(&p, 0, sizeof p);
  p.version = 32;
  strcpy(p.target_id, "0301234");
  return p;
}

TEST(Jobline, PassTakesAtMostTheLimitOfRows) {
  struct Case {
    const char* limit;  // config faxqueue_maxjobs; NULL: not set
    int due;
    int taken;
  } cases[] = {{"3", 5, 3}, {nullptr, 12, 10}, {"0", 3, 3}, {"-2", 11, 10}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.limit ? k.limit : "default");
    Pass p;
    if (k.limit) p.s.Seed(std::string("INSERT INTO config VALUES('faxqueue_maxjobs','") + k.limit + "','');");
    std::vector<std::string> want;
    for (int i = 1; i <= k.due; ++i) {
      p.Row("g" + std::to_string(i));
      if (i <= k.taken) want.push_back("g" + std::to_string(i));
    }
    p.RunPass();
    EXPECT_THAT(p.HandedGuids(), ElementsAreArray(want));
    // The setting's, the queue's and one claim's for each job taken.
    EXPECT_EQ(testsupport::CountContaining(p.s.host.transcript, "ODBCClose("), 2 + k.taken);
    EXPECT_EQ(p.s.ElapsedMs(), 1000);
    EXPECT_THAT(p.s.LogLines(), ElementsAreArray(std::vector<std::string>{}));
  }
}

// Another host's pass on the same database: it takes the job of row g1 after
// this pass selected the row and before this pass claims it.
Scenario* racing = nullptr;
HostAllocSlot host_alloc = nullptr;
void* AllocWhileAnotherPassTakesG1(int size) {
  racing->Seed("UPDATE faxqueue SET status=105, changed='15.01.2027 09:00:00' WHERE guid='g1';");
  return host_alloc(size);
}

// Each job goes to exactly one pass: a row is claimed in one statement, only
// while it is still due and free, and a job another pass took is not handed
// on; it counts against this pass's limit as every row fetched does.
TEST(Jobline, AJobAnotherPassTookIsLeftToIt) {
  Pass p;
  p.s.Seed("INSERT INTO config VALUES('faxqueue_maxjobs','2','');");
  for (const char* g : {"g1", "g2", "g3", "g4"}) p.Row(g);
  racing = &p.s;
  host_alloc = p.s.rec->HostAlloc;
  p.s.rec->HostAlloc = AllocWhileAnotherPassTakesG1;
  p.RunPass();
  EXPECT_THAT(p.HandedGuids(), ElementsAreArray({"g2"}));
  EXPECT_THAT(p.s.Rows("SELECT guid, status FROM faxqueue ORDER BY guid"),
              ElementsAreArray({"g1|105", "g2|105", "g3|0", "g4|0"}));
  // A second pass finds g3 and g4 due; g1 is held by the other pass.
  handed.clear();
  p.s.rec->HostAlloc = host_alloc;
  p.RunPass();
  EXPECT_THAT(p.HandedGuids(), ElementsAreArray({"g3", "g4"}));
}

// A job the host cannot start is given back at once, not held until a reset.
TEST(Jobline, AHandOverThatFailsGivesTheRowBack) {
  Pass p;
  p.Row("new");
  p.Row("retry", ", status, repeat_count, nexttry", std::string(", 602, 1, '") + kPast + "'");
  p.Row("stale", ", status, changed", std::string(", 103, '") + kExpiredSince + "'");
  // No outdial.oxd where the host looks for the module.
  std::string modules = p.s.host.module_folder;
  p.s.host.module_folder = testsupport::ProcessScratchDir() + "no-modules/";
  p.RunPass();
  EXPECT_EQ(handed.size(), 3u);
  EXPECT_EQ(testsupport::CountContaining(p.s.host.transcript, "StartDialog(") -
                testsupport::CountContaining(p.s.host.transcript, ", packet) = 0  -- cannot load"),
            0);
  EXPECT_EQ(testsupport::CountContaining(p.s.LogLines(), "not taken by the host, back in the queue"), 3);
  EXPECT_THAT(p.s.Rows("SELECT guid, status, repeat_count FROM faxqueue ORDER BY rowid"),
              ElementsAreArray({"new|0|0", "retry|602|1", "stale|0|0"}));
  // The next pass, with the module in place, hands them on.
  handed.clear();
  p.s.host.module_folder = modules;
  p.RunPass();
  EXPECT_EQ(handed.size(), 3u);
  EXPECT_EQ(HostRunJobs(&p.s.host), 3);
}

TEST(Jobline, HandedJobsRunInOutdial) {
  Pass p;
  p.Row("g1", ", clientip", ", '192.0.2.7'");
  p.Row("g2");
  p.RunPass();
  EXPECT_THAT(testsupport::Dialog(p.s.host.transcript),
              ElementsAreArray({"StartDialog 192.0.2.7 outdial.oxd", "StartDialog jobline.oxd outdial.oxd"}));
  EXPECT_EQ(HostRunJobs(&p.s.host), 2);
  EXPECT_EQ(testsupport::CountContaining(p.s.host.transcript, "job 1: outdial.oxd for \"192.0.2.7\""), 1);
  EXPECT_EQ(testsupport::CountContaining(p.s.host.transcript, "job 2: outdial.oxd for \"jobline.oxd\""), 1);
  EXPECT_EQ(testsupport::CountContaining(p.s.host.transcript, ": Start returned"), 2);
}

TEST(Jobline, OnlyDueUnfinishedFreeRowsAreTaken) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    Pass p;
    p.Row("new");  // status 0, no next try
    p.Row("retry", ", status, repeat_count, nexttry", std::string(", 503, 1, '") + kPast + "'");
    p.Row("done-once", ", status, repeat_count", ", 200, 1");  // may run again
    p.Row("status99", ", status", ", 99");
    p.Row("final", ", status, repeat_count", ", 200, 268435456");  // bit 0x10000000
    p.Row("final-more", ", repeat_count", ", 268435457");
    // Held by a live host: on the line, or claimed, less than four hours ago.
    p.Row("sending", ", status, changed", std::string(", 103, '") + kHeldSince + "'");
    p.Row("claimed", ", status, changed", std::string(", 105, '") + kHeldSince + "'");
    // Held by a host that is gone: the lease ran out, or was never taken.
    p.Row("stale", ", status, changed, nexttry", std::string(", 103, '") + kExpiredSince + "', '" + kPast + "'");
    p.Row("no-hold", ", status", ", 150");
    p.Row("later", ", status, nexttry", std::string(", 602, '") + kFuture + "'");
    if (reset) p.s.rec->host_flags = kHostFlagResetQueue;
    p.RunPass();
    std::vector<std::string> want = {"new", "retry", "done-once", "status99", "stale", "no-hold"};
    std::vector<std::string> got = p.HandedGuids();
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    std::vector<std::string> execs = testsupport::TranscriptWith(p.s.host.transcript, "ODBCExec(");
    EXPECT_EQ(execs.size(), reset ? 1u : 0u);
    if (reset) {
      EXPECT_NE(execs[0].find("UPDATE faxqueue SET [status]=0 WHERE [status]<200 AND"), std::string::npos);
      // The reset comes first, right after the handshake.
      std::vector<std::string> odbc = testsupport::TranscriptWith(p.s.host.transcript, "ODBC");
      ASSERT_FALSE(odbc.empty());
      EXPECT_EQ(odbc[0], execs[0]);
    }
    // Each job taken is held from now on; the live hosts' rows are as they were.
    EXPECT_THAT(p.s.Rows("SELECT guid, status, changed FROM faxqueue ORDER BY rowid"),
                ElementsAreArray(std::vector<std::string>{
                    "new|105|2027-01-15 09:00:00", "retry|105|2027-01-15 09:00:00", "done-once|105|2027-01-15 09:00:00",
                    "status99|105|2027-01-15 09:00:00", "final|200|NULL", "final-more|0|NULL",
                    "sending|103|2027-01-15 05:00:01", "claimed|105|2027-01-15 05:00:01",
                    "stale|105|2027-01-15 09:00:00", "no-hold|105|2027-01-15 09:00:00", "later|602|NULL"}));
  }
}

// The reset of a starting host touches only the rows of hosts that are gone.
TEST(Jobline, ResetLeavesTheRowsOfLiveHosts) {
  Pass p;
  p.Row("sending", ", status, changed", std::string(", 103, '") + kHeldSince + "'");
  p.Row("stale", ", status, changed, nexttry", std::string(", 103, '") + kExpiredSince + "', '" + kFuture + "'");
  p.s.rec->host_flags = kHostFlagResetQueue;
  p.RunPass();
  EXPECT_TRUE(handed.empty());  // stale is not due before its next try
  EXPECT_THAT(p.s.Rows("SELECT guid, status FROM faxqueue ORDER BY rowid"),
              ElementsAreArray({"sending|103", "stale|0"}));
}

TEST(Jobline, PacketCarriesTheRowAndNothingElse) {
  Pass p;
  p.Row("full-1",
        ", status, options, source, clip, email, useragent, clientid, clientip, sourcename, targetname,"
        " repeat_timeout, repeat_max, repeat_count, tsid, auth_type, userid, account, size, numpages",
        ", 503, 416, '4930111', '4930999', 'eva@example.org', 'faxclient 2.1', 'c-17', '198.51.100.4',"
        " 'Eva Brandt', 'Kanzlei Kohl', 15, 5, 2, 'BRANDT FAX', 1, 'eva', 'Eva Brandt', 4096, 3");
  p.RunPass();
  ASSERT_EQ(handed.size(), 1u);
  RequestPacket want = QueuePacket();
  strcpy(want.guid, "full-1");
  want.options = 0x120;  // 0x1A0 without 0x80
  strcpy(want.source_id, "4930111");
  strcpy(want.clip, "4930999");
  strcpy(want.email, "eva@example.org");
  strcpy(want.client, "faxclient 2.1");
  strcpy(want.client_id, "c-17");
  strcpy(want.source_name, "Eva Brandt");
  strcpy(want.target_name, "Kanzlei Kohl");
  want.RepeatAfter = 15;
  want.RepeatMax = 5;
  want.RepeatCount = 2;
  strcpy(want.tsid, "BRANDT FAX");
  want.authType = 1;
  strcpy(want.user, "eva");
  EXPECT_EQ(PacketDiff(want, handed[0].packet), "");
  EXPECT_EQ(handed[0].caller, "198.51.100.4");
  EXPECT_EQ(handed[0].module, "outdial.oxd");
}

TEST(Jobline, LoginKinds) {
  struct Case {
    const char* name;
    int auth_type;
    const char* account;
    const char* user;
    const char* iwa_sid;
    const char* iwa_domain;
    const char* iwa_name;
  } cases[] = {
      {"directory login with domain", 2, "DOM/user1", "", "S-1-5-21-1004", "DOM", "user1"},
      {"directory login without domain", 2, "user1", "", "S-1-5-21-1004", "", "user1"},
      {"name and password", 1, "DOM/user1", "S-1-5-21-1004", "", "", ""},
      {"other kind", 3, "DOM/user1", "", "", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Pass p;
    p.Row("g", ", auth_type, userid, account",
          ", " + std::to_string(k.auth_type) + ", 'S-1-5-21-1004', '" + k.account + "'");
    p.RunPass();
    ASSERT_EQ(handed.size(), 1u);
    RequestPacket want = QueuePacket();
    strcpy(want.guid, "g");
    want.authType = k.auth_type;
    strcpy(want.user, k.user);
    strcpy(want.iwa_sid, k.iwa_sid);
    strcpy(want.iwa_domain, k.iwa_domain);
    strcpy(want.iwa_name, k.iwa_name);
    EXPECT_EQ(PacketDiff(want, handed[0].packet), "");
  }
}

TEST(Jobline, RowsWithoutFaxFolderAreSkippedAndCount) {
  Pass p(false);
  p.s.Seed("INSERT INTO config VALUES('faxqueue_maxjobs','3','');");
  for (int i = 1; i <= 5; ++i) p.Row("g" + std::to_string(i));
  p.RunPass();
  EXPECT_TRUE(handed.empty());
  EXPECT_EQ(testsupport::CountContaining(p.s.host.transcript, "HostAlloc("), 0);
  // One skip per row taken: the pass ends after three.
  EXPECT_THAT(p.s.LogLines(),
              ElementsAreArray(std::vector<std::string>(3, "error files: spool/fax.out not specified")));
  EXPECT_EQ(p.s.ElapsedMs(), 1000);
  EXPECT_THAT(p.s.Rows("SELECT guid, status FROM faxqueue ORDER BY rowid"),
              ElementsAreArray({"g1|0", "g2|0", "g3|0", "g4|0", "g5|0"}));
}

TEST(Jobline, EmptyQueueStillClosesAndPauses) {
  Pass p;
  p.RunPass();
  EXPECT_TRUE(handed.empty());
  EXPECT_EQ(testsupport::CountContaining(p.s.host.transcript, "ODBCClose("), 2);
  EXPECT_EQ(p.s.ElapsedMs(), 1000);
}

TEST(Jobline, FailedQueryEndsThePassAtOnce) {
  Pass p;
  p.s.Seed("DROP TABLE faxqueue;");
  p.RunPass();
  EXPECT_TRUE(handed.empty());
  EXPECT_EQ(testsupport::CountContaining(p.s.host.transcript, "ODBCClose("), 1);  // the setting's only
  EXPECT_EQ(p.s.ElapsedMs(), 0);
}

TEST(Jobline, NoHostMemoryEndsThePassAndLeavesTheRowsQueued) {
  Pass p;
  p.Row("g1");
  p.Row("g2");
  p.s.rec->HostAlloc = NoMemory;
  p.RunPass();
  EXPECT_TRUE(handed.empty());
  EXPECT_THAT(p.s.LogLines(),
              ElementsAreArray({std::string("error ") + kName + ": no host memory for a fax job, queue pass ended"}));
  EXPECT_EQ(testsupport::CountContaining(p.s.host.transcript, "ODBCClose("), 2);
  EXPECT_EQ(p.s.ElapsedMs(), 1000);
  EXPECT_THAT(p.s.Rows("SELECT guid, status, repeat_count FROM faxqueue ORDER BY rowid"),
              ElementsAreArray({"g1|0|0", "g2|0|0"}));
}

}  // namespace

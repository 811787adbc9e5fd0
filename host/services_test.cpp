// The host's other services: jobs handed over by StartDialog, host memory,
// the directory and the fax slots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/host.h"

namespace {

std::function<void(HostRecord*)> body;
int BodyStart(HostRecord* rec) {
  body(rec);
  return 0;
}

std::string TestDir(const char* name) {
  const char* tmp = getenv("VAUN_TEST_TMP");
  std::string dir = std::string(tmp ? tmp : "/tmp") + "/" + name + "/";
  system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  return dir;
}

bool Exists(const std::string& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0;
}

class ServicesTest : public testing::Test {
 protected:
  void SetUp() override {
    HostClockSimulate(&host, 1800000000, "UTC");
    module.Start = BodyStart;
    HostInitRecord(&rec, "services", "100", "200");
  }
  void TearDown() override {
    HostActivate(nullptr);
    PlatformClockReal();
  }
  void Run(std::function<void(HostRecord*)> f) {
    body = std::move(f);
    HostRunStart(&host, &module, &rec);
  }
  size_t Find(const std::string& line) {
    for (size_t i = 0; i < host.transcript.size(); ++i) {
      if (host.transcript[i] == line) return i;
    }
    return std::string::npos;
  }

  Host host;
  LoadedModule module;
  static HostRecord rec;
};
HostRecord ServicesTest::rec;

TEST_F(ServicesTest, StartDialogRunsTheNamedModuleAfterThePass) {
  Run([](HostRecord* r) {
    RequestPacket* p = static_cast<RequestPacket*>(r->HostAlloc(kRequestPacketSize));
    ASSERT_NE(p, nullptr);
    p->version = 32;
    strcpy(p->target_id, "0301234");
    r->StartDialog("10.0.0.7", "jobline.oxd", p);
    RequestPacket* q = static_cast<RequestPacket*>(r->HostAlloc(kRequestPacketSize));
    r->StartDialog("x", "../jobline.oxd", q);
    char* copy = r->HostStrDup("{\"a\": 1}");
    EXPECT_STREQ(copy, "{\"a\": 1}");
    // Nothing ran yet: the jobs wait for the end of the pass.
    EXPECT_TRUE(HostCurrent()->jobs.size() == 2 && !HostCurrent()->jobs[0].ran);
  });
  ASSERT_EQ(host.jobs.size(), 2u);
  EXPECT_TRUE(host.jobs[0].ran);
  EXPECT_EQ(host.jobs[0].packet, nullptr);
  EXPECT_EQ(host.jobs[0].result.version, 32);
  EXPECT_STREQ(host.jobs[0].result.target_id, "0301234");
  size_t start = Find("job 1: jobline.oxd for \"10.0.0.7\"");
  ASSERT_NE(start, std::string::npos);
  EXPECT_GT(start, Find("Start returned"));
  EXPECT_EQ(host.transcript[start + 1], "CheckInterface(rec, 25, 2392) = 1");
  EXPECT_NE(Find("job 2: refused: the module name is not a file name"), std::string::npos);
}

TEST_F(ServicesTest, DirectorySearchAndAttributes) {
  host.directory = {{"CN=Eva,OU=Staff", "objectSid", "S-1-5-21-1"},
                    {"CN=Eva,OU=Staff", "telephoneNumber", "100"},
                    {"CN=Eva,OU=Staff", "mail", "eva@example.org"},
                    {"CN=Otto,OU=Staff", "telephoneNumber", "100"},
                    {"CN=Ida,OU=Staff", "telephoneNumber", "101"}};
  host.directory_profile = 0;
  Run([](HostRecord* r) {
    char entries[3 * kADObjectIdSize];
    memset(entries, 'x', sizeof entries);
    EXPECT_EQ(r->ADSearch(r, entries, 3, "TelephoneNumber", "100"), 2);
    EXPECT_STREQ(entries, "CN=Eva,OU=Staff");
    EXPECT_STREQ(entries + kADObjectIdSize, "CN=Otto,OU=Staff");
    EXPECT_EQ(entries[2 * kADObjectIdSize], 'x');
    EXPECT_EQ(r->ADSearch(r, entries, 1, "telephoneNumber", "100"), 1);
    EXPECT_EQ(r->ADSearch(r, entries, 3, "telephoneNumber", "999"), 0);

    char out[8] = "keep";
    EXPECT_EQ(r->ADGetAttribute(r, "CN=Eva,OU=Staff", "department", out, sizeof out), 0);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(r->ADGetAttribute(r, "CN=Eva,OU=Staff", "MAIL", out, sizeof out), 1);
    EXPECT_STREQ(out, "eva@exa");  // bounded by the out size
    EXPECT_EQ(r->ADLoadProfile(r), 0);
  });
}

TEST_F(ServicesTest, FaxSlotsWriteTheFilesOfTheMask) {
  std::string dir = TestDir("services_fax");
  host.fax.pages = 3;
  Run([&](HostRecord* r) {
    int pages = 0;
    EXPECT_EQ(r->ConvertData("II*\0", 4, (dir + "job1.pdf").c_str(), 14, &pages), 14);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(r->ConvertData("II*\0", 4, (dir + "job2.pdf").c_str(), 14, nullptr), 14);
    static FaxReportRecord report;
    report.pages_sent = 3;
    EXPECT_EQ(r->MakeReport(&report, nullptr, 0, (dir + "fax_y.pdf").c_str()), 0) << "no document, no report";
    EXPECT_EQ(r->MakeReport(&report, "x", 1, (dir + "fax_x.pdf").c_str()), 1);
    EXPECT_EQ(r->PrintReceived(7, "Fax-Drucker", "Fax"), 1);
  });
  EXPECT_TRUE(Exists(dir + "job1.pdf") && Exists(dir + "job1.tif") && Exists(dir + "job1.png"));
  EXPECT_FALSE(Exists(dir + "job1.sff"));
  EXPECT_TRUE(Exists(dir + "fax_x.report.pdf"));
  EXPECT_FALSE(Exists(dir + "fax_y.report.pdf"));
  // The scenario can say that only the TIFF file comes out.
  host.fax.mask = kConvertTiff;
  Run([&](HostRecord* r) {
    int pages = 0;
    EXPECT_EQ(r->ConvertReceived(5, (dir + "in.pdf").c_str(), 14, &pages), kConvertTiff);
  });
  EXPECT_TRUE(Exists(dir + "in.tif"));
  EXPECT_FALSE(Exists(dir + "in.pdf"));
}

}  // namespace

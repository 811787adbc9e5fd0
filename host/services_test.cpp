// The host's other services: jobs handed over by StartDialog, host memory,
// the directory and the fax slots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/host.h"
#include "imaging/fax.h"
#include "testsupport/paths.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::PdfPages;
using testsupport::TiffPages;

using testsupport::Exists;
using testsupport::ScratchDir;

std::function<void(HostRecord*)> body;
int BodyStart(HostRecord* rec) {
  body(rec);
  return 0;
}

class ServicesTest : public testing::Test {
 protected:
  void SetUp() override {
    HostClockSimulate(&host, 1800000000, "UTC");
    host.module_folder = testsupport::ProductDir() + "/";  // where StartDialog finds jobline.oxd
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
    // A job whose module cannot be started is refused at once: the caller keeps it.
    RequestPacket* q = static_cast<RequestPacket*>(r->HostAlloc(kRequestPacketSize));
    EXPECT_EQ(r->StartDialog("x", "../jobline.oxd", q), 0);
    EXPECT_EQ(r->StartDialog("x", "missing.oxd", q), 0);
    char* copy = r->HostStrDup("{\"a\": 1}");
    EXPECT_STREQ(copy, "{\"a\": 1}");
    // Nothing ran yet: the job waits for the end of the pass.
    EXPECT_TRUE(HostCurrent()->jobs.size() == 1 && !HostCurrent()->jobs[0].ran);
  });
  ASSERT_EQ(host.jobs.size(), 1u);
  EXPECT_TRUE(host.jobs[0].ran);
  EXPECT_EQ(host.jobs[0].packet, nullptr);
  EXPECT_EQ(host.jobs[0].result.version, 32);
  EXPECT_STREQ(host.jobs[0].result.target_id, "0301234");
  size_t start = Find("job 1: jobline.oxd for \"10.0.0.7\"");
  ASSERT_NE(start, std::string::npos);
  EXPECT_GT(start, Find("Start returned"));
  EXPECT_EQ(host.transcript[start + 1], "CheckInterface(rec, 25, 2392) = 1");
  EXPECT_NE(Find("StartDialog(\"x\", \"../jobline.oxd\", packet) = 0  -- the module name is not a file name"),
            std::string::npos);
  int missing = 0;
  for (const std::string& line : host.transcript)
    missing += line.rfind("StartDialog(\"x\", \"missing.oxd\", packet) = 0  -- cannot load", 0) == 0;
  EXPECT_EQ(missing, 1);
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

// The fax slots do the real work: a received fax of drawn pages becomes a
// PDF, a TIFF and a PNG that independent tools read with the right page count,
// a document converts, the report is a PDF and the print job lands in the
// folder printer.
TEST_F(ServicesTest, FaxSlotsConvertThroughTheImagingLibrary) {
  std::string dir = ScratchDir("services_fax") + "/";
  std::string sff = HostFaxDrawPages(2);
  ASSERT_EQ(sff.compare(0, 4, "Sfff"), 0);
  std::string err;
  HostActivate(&host);
  ASSERT_TRUE(HostFaxReceive(&host, &rec, sff, &err)) << err;
  Run([&](HostRecord* r) {
    int pages = 0;
    EXPECT_EQ(r->ConvertReceived(r->fax_slot, (dir + "in.pdf").c_str(), 15, &pages), 15);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(r->ConvertReceived(200, (dir + "none.pdf").c_str(), 14, &pages), 0) << "a slot never filled";
    EXPECT_EQ(pages, 0);
    // A document from a module.
    EXPECT_EQ(r->ConvertData(sff.data(), static_cast<int>(sff.size()), (dir + "job.pdf").c_str(), 2, &pages), 2);
    EXPECT_EQ(pages, 2);
  });
  EXPECT_EQ(PdfPages(dir + "in.pdf"), 2);
  EXPECT_EQ(PdfPages(dir + "job.pdf"), 2);
  EXPECT_EQ(RunCommand("tiffinfo '" + dir + "in.tif' 2>&1 | grep -c 'Image Width: 1728'"), "2\n");
  int status = -1;
  RunCommand("pngcheck -q '" + dir + "in.png'", &status);
  EXPECT_EQ(status, 0);
  // The SFF file is the received data itself, which sfftobmp reads.
  FILE* f = fopen((dir + "received.sff").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(sff.data(), 1, sff.size(), f);
  fclose(f);
  RunCommand("cmp -s '" + dir + "in.sff' '" + dir + "received.sff'", &status);
  EXPECT_EQ(status, 0);
  RunCommand("cd '" + dir + "' && sfftobmp -q -t in.sff -o check.tif >/dev/null 2>&1", &status);
  EXPECT_EQ(TiffPages(dir + "check.tif"), 2);
  HostFaxRelease(&host);
  EXPECT_EQ(host.fax_slots.size(), 0u);
}

// The report is a one-page PDF; the print job of a received fax lands in the
// folder printer (its name in any case).
TEST_F(ServicesTest, FaxSlotsReportAndPrintThroughTheImagingLibrary) {
  std::string dir = ScratchDir("services_fax_print") + "/";
  mkdir((dir + "printers").c_str(), 0700);
  mkdir((dir + "printers/Fax-Drucker").c_str(), 0700);
  setenv("VAUN_PRINTER_DIR", (dir + "printers").c_str(), 1);
  setenv("VAUN_PRINTER_DPI", "50", 1);
  std::string sff = HostFaxDrawPages(2);
  std::string err;
  HostActivate(&host);
  ASSERT_TRUE(HostFaxReceive(&host, &rec, sff, &err)) << err;
  Run([&](HostRecord* r) {
    EXPECT_EQ(r->PrintReceived(r->fax_slot, "fax-drucker", "Fax"), 1);
    EXPECT_EQ(r->PrintReceived(r->fax_slot, "Kein-Drucker", "Fax"), 0);
    static FaxReportRecord report;
    report.pages_sent = 2;
    EXPECT_EQ(r->MakeReport(&report, sff.data(), static_cast<int>(sff.size()), (dir + "fax_x.pdf").c_str()), 1);
    EXPECT_EQ(r->MakeReport(&report, "x", 1, (dir + "fax_y.pdf").c_str()), 0) << "no document, no report";
  });
  EXPECT_EQ(PdfPages(dir + "fax_x.report.pdf"), 1);
  EXPECT_EQ(RunCommand("ls '" + dir + "printers/Fax-Drucker' | grep -c '^Fax_.*\\.pdf$'"), "1\n");
  EXPECT_THAT(RunCommand("pdfinfo \"$(ls -d '" + dir + "printers/Fax-Drucker/'*.pdf)\""),
              testing::ContainsRegex("Pages: +2\n"));
  unsetenv("VAUN_PRINTER_DIR");
}

// The scenario can make a conversion, the report or printing fail.
TEST_F(ServicesTest, FaxSlotsFailWhereTheScenarioSays) {
  std::string dir = ScratchDir("services_fax_fail") + "/";
  std::string err;
  HostActivate(&host);
  ASSERT_TRUE(HostFaxReceive(&host, &rec, HostFaxDrawPages(1), &err)) << err;
  host.fax.mask = kConvertTiff | kConvertSff;
  host.fax.report = 0;
  host.fax.print = 0;
  Run([&](HostRecord* r) {
    int pages = 0;
    EXPECT_EQ(r->ConvertReceived(r->fax_slot, (dir + "in.pdf").c_str(), 14, &pages), kConvertTiff);
    EXPECT_EQ(pages, 1);
    static FaxReportRecord report;
    std::string sff = HostFaxDrawPages(1);
    EXPECT_EQ(r->MakeReport(&report, sff.data(), static_cast<int>(sff.size()), (dir + "fax_x.pdf").c_str()), 0);
    EXPECT_EQ(r->PrintReceived(r->fax_slot, "Fax-Drucker", "Fax"), 0);
  });
  EXPECT_TRUE(Exists(dir + "in.tif"));
  EXPECT_FALSE(Exists(dir + "in.pdf"));
  EXPECT_FALSE(Exists(dir + "in.png"));
  EXPECT_FALSE(Exists(dir + "fax_x.report.pdf"));
  EXPECT_NE(Find("PrintReceived(" + std::to_string(rec.fax_slot) +
                 ", \"Fax-Drucker\", \"Fax\") = 0  -- failed as the scenario says"),
            std::string::npos);
}

// A TIFF or PDF file received becomes SFF in its slot (PDF through the
// converter library, which the host loads); a document that is no fax is
// refused before it reaches a slot.
TEST_F(ServicesTest, FaxReceiveTurnsTiffAndPdfIntoSffAndRefusesOthers) {
  std::string dir = ScratchDir("services_fax_kinds") + "/";
  std::string sff = HostFaxDrawPages(1);
  ASSERT_EQ(ConvertDoc(sff.data(), static_cast<int>(sff.size()), (dir + "doc.pdf").c_str(), CONVERT_PDF | CONVERT_TIF,
                       nullptr),
            CONVERT_PDF | CONVERT_TIF);
  std::string err;
  HostActivate(&host);
  for (const char* file : {"doc.tif", "doc.pdf"}) {
    std::string bytes = RunCommand("cat '" + dir + file + "'");
    HostRecord* r = &rec;
    ASSERT_TRUE(HostFaxReceive(&host, r, bytes, &err)) << file << ": " << err;
    const FaxSlot* slot = FaxSlotGet(static_cast<int>(r->fax_slot));
    ASSERT_TRUE(slot && slot->in_use && slot->size > 4) << file;
    EXPECT_EQ(memcmp(slot->data, "Sfff", 4), 0) << file;
    int pages = 0;
    EXPECT_EQ(FaxSlotConvert(static_cast<int>(r->fax_slot), (dir + "out.pdf").c_str(), CONVERT_TIF, &pages),
              CONVERT_TIF);
    EXPECT_EQ(pages, 1) << file;
  }
  EXPECT_EQ(host.fax_slots.size(), 2u);
  EXPECT_FALSE(HostFaxReceive(&host, &rec, "GIF89a not a fax", &err));
  EXPECT_THAT(err, testing::HasSubstr("no readable SFF, TIFF or PDF"));
  EXPECT_EQ(host.fax_slots.size(), 2u);
  HostFaxRelease(&host);
  EXPECT_FALSE(FaxSlotGet(0)->in_use);
}

}  // namespace

// Printing on CUPS queues of a private print server: a three-page fax from a
// fax slot and from page bitmaps reaches the queue as one job titled with the
// document name (the printer's output checked by pdfinfo and rendered by
// pdftoppm), an instance's saved options go with its jobs, and an unknown
// printer, a stopped queue and an unreachable server give their errors
// without leaving a job behind.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "imaging/fax.h"
#include "imaging/pagebitmap.h"
#include "imaging/printing.h"
#include "imaging/sff.h"
#include "platform/win_print.h"
#include "testsupport/cupsd.h"
#include "testsupport/run_command.h"

namespace {

std::string LogSince(size_t* mark) {
  char path[1024];
  LogFlushQueue();
  LogCurrentFilePath(path, sizeof path);
  std::string all = RunCommand(std::string("cat '") + path + "' 2>/dev/null");
  std::string tail = *mark < all.size() ? all.substr(*mark) : std::string();
  *mark = all.size();
  return tail;
}

// Three fax pages (1728 x 1100), page i with a black band at columns
// 200 + 400 i ... 400 + 400 i, so each page of the output tells which it is.
struct FaxPages {
  std::vector<PageBitmap> p = std::vector<PageBitmap>(3);
  FaxPages() {
    for (int i = 0; i < 3; i++) {
      BmpInit(&p[(size_t)i], 1728, 1100, BMP_WHITE);
      for (int y = 100; y < 300; y++)
        for (int x = 200 + 400 * i; x < 400 + 400 * i; x++) BmpSetPixel(&p[(size_t)i], x, y, BMP_BLACK);
    }
  }
  ~FaxPages() {
    for (auto& page : p) BmpDestroy(&page);
  }
};

struct Job {
  std::string title;
  int priority;
  ipp_jstate_t state;
};

// The jobs the server knows of on `queue`, finished ones too.
std::vector<Job> Jobs(const char* queue) {
  cups_job_t* jobs = nullptr;
  int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
  std::vector<Job> out;
  for (int i = 0; i < n; i++) out.push_back({jobs[i].title ? jobs[i].title : "", jobs[i].priority, jobs[i].state});
  cupsFreeJobs(n, jobs);
  return out;
}

class CupsPrinting : public ::testing::Test {
 protected:
  PrivateCupsd cupsd;
  void SetUp() override {
    std::string why;
    if (!cupsd.Start(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(cupsd.AddPrinter("fax")) << cupsd.Tool("lpstat -t");
    setenv("VAUN_PRINTER_DPI", "100", 1);
  }
  void TearDown() override { unsetenv("VAUN_PRINTER_DPI"); }

  // The printer's output: three A4 pages, each showing its own band only.
  void ExpectThreePages() {
    ASSERT_TRUE(cupsd.WaitIdle()) << cupsd.Tool("lpstat -o");
    std::string out = cupsd.OutFile("fax");
    std::string info = RunCommand("pdfinfo '" + out + "' 2>&1");
    EXPECT_NE(info.find("\nPages:           3\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info;
    for (int page = 1; page <= 3; page++) {
      std::string png = cupsd.Dir() + "/page";
      RunCommand("pdftoppm -singlefile -gray -r 50 -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" +
                 out + "' '" + png + "'");
      std::string pgm = RunCommand("cat '" + png + ".pgm'");
      // A4 at 50 dpi: 414 x 585 samples; the printable area starts at (8, 8)
      // and is 397 samples wide, so the page is scaled 397/1728.
      std::string header = "P5\n414 585\n255\n";
      ASSERT_EQ(pgm.compare(0, header.size(), header), 0) << pgm.substr(0, 20);
      const uint8_t* px = (const uint8_t*)pgm.data() + header.size();
      for (int band = 0; band < 3; band++) {
        int x = 8 + (300 + 400 * band) * 397 / 1728, y = 8 + 200 * 397 / 1728;
        EXPECT_EQ(px[y * 414 + x] < 128, band == page - 1) << "page " << page << " band " << band;
      }
    }
  }
};

}  // namespace

TEST_F(CupsPrinting, FaxSlotOfThreePages) {
  FaxPages pages;
  uint32_t size = 0;
  uint8_t* sff = SFFBuild(pages.p.data(), 3, &size);
  ASSERT_NE(sff, nullptr);
  int slot = FaxSlotAlloc();
  ASSERT_GE(slot, 0);
  ASSERT_EQ(FaxSlotAppend(slot, sff, (int)size), 1);
  free(sff);
  EXPECT_EQ(FaxSlotPrint(slot, "fax", "Fax"), 1);
  FaxSlotFree(slot);
  ExpectThreePages();
  // The printer got the pages at one bit per pixel.
  EXPECT_EQ(RunCommand("pdfimages -list '" + cupsd.OutFile("fax") + "' | awk 'NR > 2 {print $8}'"), "1\n1\n1\n");
  std::vector<Job> jobs = Jobs("fax");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].title, "Fax");
  EXPECT_EQ(jobs[0].state, IPP_JSTATE_COMPLETED);
}

// An instance ("fax/urgent") prints on its queue with the options saved for
// it.
TEST_F(CupsPrinting, InstanceOptions) {
  int status = -1;
  std::string said = cupsd.Tool("lpoptions -p fax/urgent -o job-priority=77", &status);
  ASSERT_EQ(status, 0) << said;
  FaxPages pages;
  EXPECT_EQ(PrintDoc(pages.p.data(), 3, "fax/urgent", "Fax"), 1);
  ExpectThreePages();
  std::vector<Job> jobs = Jobs("fax");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].priority, 77);
}

TEST_F(CupsPrinting, ErrorsLeaveNoJob) {
  FaxPages pages;
  size_t mark = 0;
  LogWrite("mark");
  LogSince(&mark);
  struct Case {
    const char* printer;
    const char* before;  // a CUPS tool run first, or null
    const char* logged;
  } cases[] = {
      {"nosuch", nullptr, "CreateDC() failed (1801 The printer name is invalid.)"},
      {"fax#1", nullptr, "CreateDC() failed (1801 The printer name is invalid.)"},
      {"fax", "cupsdisable fax", "CreateDC() failed (21 The device is not ready.)"},
      {"fax", "cupsenable fax && cupsreject fax", "CreateDC() failed (21 The device is not ready.)"},
  };
  for (const Case& c : cases) {
    if (c.before) cupsd.Tool(c.before);
    EXPECT_EQ(PrintDoc(pages.p.data(), 3, c.printer, "Fax"), 0) << c.printer;
    std::string log = LogSince(&mark);
    EXPECT_NE(log.find("error print <" + std::string(c.printer) + ">: " + c.logged), std::string::npos)
        << c.printer << ": " << log;
  }
  EXPECT_TRUE(Jobs("fax").empty());
  // No pages: nothing to print, and the queue is given no job.
  cupsd.Tool("cupsaccept fax");
  EXPECT_EQ(PrintDoc(pages.p.data(), 0, "fax", "Fax"), 1);
  EXPECT_TRUE(Jobs("fax").empty());

  cupsd.Stop();
  EXPECT_EQ(PrintDoc(pages.p.data(), 3, "fax", "Fax"), 0);
  std::string log = LogSince(&mark);
  EXPECT_NE(log.find("CreateDC() failed (1722 The RPC server is unavailable.)"), std::string::npos) << log;
}

// Printing on the folder printer: the job file (checked by qpdf and pdfinfo,
// rendered by pdftoppm), the scale of the first page kept for all pages, the
// two print modes, empty documents, names that are no printer, and a job the
// spooler cannot take.
#include "imaging/printing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/profile.h"
#include "imaging/tiffpages.h"
#include "platform/win_print.h"
#include "testsupport/log_watch.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::PdfPages;

using testsupport::ReadFile;

using testsupport::LogOf;

// A printer folder "Office" under a fresh printer root, 100 dpi sheets
// (A4: 827 x 1169, printable 795 x 1137 from (16, 16)).
class Printing : public ::testing::Test {
 protected:
  std::string root, office;
  void SetUp() override {
    const char* base = getenv("VAUN_TEST_TMP");
    std::string b = base && *base ? base : "/tmp";
    mkdir(b.c_str(), 0775);
    root = b + "/printers-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    RunCommand("rm -rf '" + root + "' && mkdir -p '" + root + "/Office'");
    office = root + "/Office";
    setenv("VAUN_PRINTER_DIR", root.c_str(), 1);
    setenv("VAUN_PRINTER_DPI", "100", 1);
    ProfileSetString("main", "printmode", "");
  }
  void TearDown() override {
    unsetenv("VAUN_PRINTER_DIR");
    unsetenv("VAUN_PRINTER_DPI");
    ProfileSetString("main", "printmode", "");
  }
  // The files in the printer's folder (hidden ones too).
  std::vector<std::string> Jobs() {
    std::vector<std::string> out;
    std::istringstream in(RunCommand("ls -A '" + office + "'"));
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  // Page `page` of the job rendered at 100 dpi: 827 x 1169 gray samples.
  std::string Render(const std::string& job, int page) {
    std::string out = root + "/render";
    int status = -1;
    RunCommand("pdftoppm -singlefile -gray -aa no -aaVector no -r 100 -f " + std::to_string(page) + " -l " +
                   std::to_string(page) + " '" + job + "' '" + out + "'",
               &status);
    EXPECT_EQ(status, 0);
    std::string pgm = ReadFile(out + ".pgm");
    std::string header = "P5\n827 1169\n255\n";
    EXPECT_EQ(pgm.compare(0, header.size(), header), 0) << pgm.substr(0, 20);
    return pgm.size() > header.size() ? pgm.substr(header.size()) : std::string();
  }
  static bool Dark(const std::string& pixels, int x, int y) { return (uint8_t)pixels[(size_t)y * 827 + x] < 128; }
};

struct Pages {
  std::vector<PageBitmap> p;
  explicit Pages(std::vector<int> widths) : p(widths.size()) {
    for (size_t i = 0; i < widths.size(); i++) BmpInit(&p[i], widths[i], 400, BMP_WHITE);
  }
  ~Pages() {
    for (auto& page : p) BmpDestroy(&page);
  }
  void Bar(int page, int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) BmpSetPixel(&p[(size_t)page], x, y, BMP_BLACK);
  }
};

}  // namespace

// Two pages: the job file is a valid two-page PDF named after the document,
// page 1 fills the printable width, and page 2 (half as wide) keeps page 1's
// scale instead of being stretched to the full width.
TEST_F(Printing, JobFileAndScale) {
  Pages pages({1728, 864});
  pages.Bar(0, 0, 100, 0, 100);      // left edge of page 1
  pages.Bar(0, 1628, 1728, 0, 100);  // right edge of page 1
  pages.Bar(1, 0, 864, 0, 100);      // all across page 2
  ASSERT_EQ(PrintDoc(pages.p.data(), 2, "office", "Fax 1/2"), 1);
  std::vector<std::string> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].rfind("Fax_1_2_", 0), 0u) << jobs[0];
  EXPECT_EQ(jobs[0].substr(jobs[0].size() - 4), ".pdf");
  std::string job = office + "/" + jobs[0];
  int status = -1;
  std::string check = RunCommand("qpdf --check '" + job + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  std::string info = RunCommand("pdfinfo '" + job + "'");
  EXPECT_NE(info.find("\nPages:           2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("595."), std::string::npos) << info;  // A4 width in points
  // Black-and-white pages go at one bit per pixel, Group 4 coded.
  EXPECT_EQ(RunCommand("pdfimages -list '" + job + "' | awk 'NR > 2 {print $4, $5, $8, $9}'"),
            "1728 400 1 ccitt\n864 400 1 ccitt\n");

  // Printable area 16 ... 810; scale 795/1728: 100 pixels become 46.
  std::string one = Render(job, 1);
  ASSERT_FALSE(one.empty());
  EXPECT_FALSE(Dark(one, 14, 20));
  EXPECT_TRUE(Dark(one, 18, 20));
  EXPECT_TRUE(Dark(one, 55, 20));
  EXPECT_FALSE(Dark(one, 70, 20));
  EXPECT_TRUE(Dark(one, 805, 20));
  EXPECT_FALSE(Dark(one, 813, 20));
  EXPECT_FALSE(Dark(one, 400, 20));
  std::string two = Render(job, 2);
  ASSERT_FALSE(two.empty());
  EXPECT_TRUE(Dark(two, 300, 20));
  EXPECT_TRUE(Dark(two, 400, 20));  // 16 + 864 * 0.46 = 413
  EXPECT_FALSE(Dark(two, 430, 20));
  EXPECT_FALSE(Dark(two, 700, 20));
}

// printmode 1: the page covers the whole sheet from its left edge, so what
// falls into the unprintable margin is lost.
TEST_F(Printing, PrintModeWholeSheet) {
  Pages pages({1728});
  pages.Bar(0, 0, 100, 0, 100);
  ProfileSetString("main", "printmode", "1");
  ASSERT_EQ(PrintDoc(pages.p.data(), 1, "Office", "wide"), 1);
  std::vector<std::string> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  std::string one = Render(office + "/" + jobs[0], 1);
  ASSERT_FALSE(one.empty());
  // Scale 827/1728: the bar covers sheet columns 0 ... 47, printed from 16.
  EXPECT_FALSE(Dark(one, 10, 20));
  EXPECT_TRUE(Dark(one, 20, 20));
  EXPECT_TRUE(Dark(one, 45, 20));
  EXPECT_FALSE(Dark(one, 55, 20));
}

TEST_F(Printing, EmptyDocumentAndNoPrinter) {
  Pages pages({1728});
  ASSERT_EQ(PrintDoc(pages.p.data(), 0, "Office", nullptr), 1);
  std::vector<std::string> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].rfind("job_", 0), 0u) << jobs[0];
  int status = -1;
  RunCommand("qpdf --check '" + office + "/" + jobs[0] + "' >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
  // One blank sheet: a PDF without a page is none that readers open.
  std::string info = RunCommand("pdfinfo '" + office + "/" + jobs[0] + "' 2>&1");
  EXPECT_NE(info.find("\nPages:           1\n"), std::string::npos) << info;

  EXPECT_EQ(PrintDoc(nullptr, 1, "Office", "x"), 0);
  EXPECT_EQ(PrintDoc(pages.p.data(), 1, nullptr, "x"), 0);
  // Names that are no printer: unknown, or trying to reach another folder.
  RunCommand("mkdir -p '" + root + "/../outside'");
  for (const char* name : {"Nowhere", "", "..", ".", "../outside", "Office/..", "/tmp", "C:\\fax\\in"}) {
    std::string log = LogOf([&] { EXPECT_EQ(PrintDoc(pages.p.data(), 1, name, "x"), 0) << name; });
    EXPECT_NE(log.find("CreateDC() failed (1801 The printer name is invalid.)"), std::string::npos)
        << name << ": " << log;
  }
  EXPECT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(RunCommand("ls -A '" + root + "/../outside'"), "");
  // Without a printer folder setting printers are CUPS queues; the tests'
  // print server is not there.
  unsetenv("VAUN_PRINTER_DIR");
  EXPECT_EQ(CreateDCA("WINSPOOL", "Office", nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
}

// A job that cannot be written into the printer's folder is reported, not
// counted as printed; an aborted job leaves nothing.
TEST_F(Printing, JobNotTaken) {
  HDC dc = CreateDCA("WINSPOOL", "Office", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 827);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 795);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETX), 16);
  DOCINFOA info = {(int)sizeof(DOCINFOA), "aborted", nullptr, nullptr, 0};
  const std::string doc = "%PDF-1.2\n%%EOF\n";
  ASSERT_GT(StartDocA(dc, &info), 0);
  ASSERT_GT(PrinterWriteDoc(dc, doc.data(), doc.size(), 1), 0);
  EXPECT_GT(AbortDoc(dc), 0);
  EXPECT_TRUE(Jobs().empty());
  ASSERT_GT(StartDocA(dc, &info), 0);
  ASSERT_GT(PrinterWriteDoc(dc, doc.data(), doc.size(), 1), 0);
  RunCommand("rm -rf '" + office + "'");
  EXPECT_EQ(EndDoc(dc), SP_ERROR);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(PrinterWriteDoc(dc, doc.data(), doc.size(), 1), SP_ERROR);  // no job open
  EXPECT_TRUE(DeleteDC(dc));
}

// The test routine reads "test.tif" from the working folder and prints it on
// the printer "Microsoft XPS Document Writer".
TEST_F(Printing, TestRoutine) {
  RunCommand("mkdir -p '" + root + "/Microsoft XPS Document Writer'");
  char old_dir[1024];
  ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
  ASSERT_EQ(chdir(root.c_str()), 0);
  std::string log = LogOf([] { TestPrintDoc(); });
  EXPECT_NE(log.find("pic = -207"), std::string::npos) << log;
  Pages pages({1728, 1728});
  ASSERT_EQ(TIFFWrite("test.tif", pages.p.data(), 2), 1);
  log = LogOf([] { TestPrintDoc(); });
  EXPECT_EQ(chdir(old_dir), 0);
  EXPECT_NE(log.find("PrintDoc = 1"), std::string::npos) << log;
  std::string job = RunCommand("ls '" + root + "/Microsoft XPS Document Writer'");
  EXPECT_EQ(job.rfind("test_", 0), 0u) << job;
  EXPECT_EQ(PdfPages(root + "/Microsoft XPS Document Writer/" + job.substr(0, job.find('\n'))), 2);
}

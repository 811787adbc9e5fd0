// Transmission report: the value texts of the rows, the rendered page (band,
// frame, texts with ink, the document moved down), the PDF file checked by
// qpdf and pdfinfo and rendered by pdftoppm against our own page, and the
// failures.
#include "imaging/faxreport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "imaging/sff.h"
#include "imaging/tiffpages.h"
#include "testsupport/log_watch.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::PdfPages;

using testsupport::Exists;
using testsupport::ReadFile;

std::string Scratch() {
  static const std::string dir = testsupport::ScratchDir("faxreport");
  return dir;
}

using testsupport::LogOf;

// An SFF document of count pages; page 1 has a black bar over rows 0 ... 49
// of its left half, the others a bar on the right.
std::string SffDocument(int count) {
  std::vector<PageBitmap> pages((size_t)count);
  for (int i = 0; i < count; i++) {
    BmpInit(&pages[i], FAX_PAGE_WIDTH, 1000, BMP_WHITE);
    for (int y = 0; y < 50; y++)
      for (int x = 0; x < 864; x++) BmpSetPixel(&pages[i], i == 0 ? x : x + 864, y, BMP_BLACK);
  }
  uint32_t size = 0;
  uint8_t* data = SFFBuild(pages.data(), count, &size);
  std::string out(reinterpret_cast<char*>(data), size);
  free(data);
  for (auto& p : pages) BmpDestroy(&p);
  return out;
}

std::string TiffDocument(int count) {
  std::vector<PageBitmap> pages((size_t)count);
  for (int i = 0; i < count; i++) BmpInit(&pages[i], FAX_PAGE_WIDTH, 1000, BMP_WHITE);
  std::string path = Scratch() + "/doc.tif";
  EXPECT_EQ(TIFFWrite(path.c_str(), pages.data(), count), 1);
  for (auto& p : pages) BmpDestroy(&p);
  return ReadFile(path);
}

FaxReportRecord Record() {
  FaxReportRecord r;
  memset(&r, 0, sizeof r);
  r.start_time = 1700000000;
  r.end_time = 1700000090;
  strcpy(r.sender, "Muster GmbH");
  strcpy(r.recipient, "+49 30 1234567");
  strcpy(r.remote_id, "REMOTE");
  r.bit_rate = 14400;
  r.pages_sent = 1;
  return r;
}

bool Black(uint32_t p) { return (p & 0xFFFFFF) < 0x808080 && ((p >> 8) & 0xFF) < 0x80; }

// Black pixels in the box [x0, x1) x [y0, y1) of the page.
int Ink(const PageBitmap* page, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) n += Black(BmpGetPixel(page, x, y));
  return n;
}

struct Rendered {
  PageBitmap* page;
  explicit Rendered(const FaxReportRecord& r, const std::string& doc)
      : page(FaxReportRender(&r, doc.data(), (int)doc.size())) {}
  ~Rendered() { BmpFree(page); }
};

constexpr int kRowTop[7] = {184, 232, 280, 328, 376, 424, 472};

}  // namespace

TEST(FaxReport, RowValues) {
  struct Case {
    int doc_pages, pages_sent, fine, line_code;
    const char* remote_id;
    int row;
    const char* want;
  } cases[] = {
      {3, 3, 0, 0, "", 4, "3 Seiten"},
      {3, 1, 0, 0, "", 4,
       "3 Seiten (1 Seite \xFC"
       "bertragen)"},
      {1, 1, 0, 0, "", 4, "1 Seite"},
      {1, 0, 0, 0, "", 4,
       "1 Seite (0 Seiten \xFC"
       "bertragen)"},
      {1, 1, 0, 0, "", 1, "+49 30 1234567"},
      {1, 1, 0, 0, "ID 1", 1, "+49 30 1234567 ('ID 1')"},
      {1, 1, 0, 0, "", 5, "14400 bps, normale Aufl\xF6sung"},
      {1, 1, 1, 0, "", 5, "14400 bps, hohe Aufl\xF6sung"},
      {1, 1, 0, 0x3314, "", 6,
       "3314/Verbindungsabbau w\xE4hrend der \xDC"
       "bertragung (Abbruch Gegenstelle)"},
      {1, 1, 0, 0x3315, "", 6, "OK"},
      {1, 1, 0, 0, "", 0, "Muster GmbH"},
  };
  for (const Case& c : cases) {
    FaxReportRecord r = Record();
    r.pages_sent = (uint16_t)c.pages_sent;
    r.fine_mode = (uint16_t)c.fine;
    r.line_code = c.line_code;
    strcpy(r.remote_id, c.remote_id);
    char values[7][128];
    FaxReportValues(&r, c.doc_pages, values);
    EXPECT_STREQ(values[c.row], c.want) << c.row;
  }
  // The times as the long German time text.
  FaxReportRecord r = Record();
  char values[7][128];
  FaxReportValues(&r, 1, values);
  EXPECT_NE(strstr(values[2], " 2023, "), nullptr) << values[2];
  EXPECT_NE(strstr(values[2], " Uhr"), nullptr) << values[2];
  EXPECT_STRNE(values[2], values[3]);

  // Fields without a terminating zero are read within their size only, and
  // a long recipient with its id is cut at 127 characters.
  memset(r.sender, 'S', sizeof r.sender);
  memset(r.recipient, 'R', sizeof r.recipient);
  memset(r.remote_id, 'I', sizeof r.remote_id);
  FaxReportValues(&r, 1, values);
  EXPECT_EQ(strlen(values[0]), 127u);
  EXPECT_EQ(strlen(values[1]), 127u);
  EXPECT_EQ(std::string(values[1]), std::string(127, 'R'));
}

// The page: white band with frame and texts, the document moved down by 600
// rows, and the status text reaching far to the right only for the long one.
TEST(FaxReport, RenderedPage) {
  std::string doc = SffDocument(1);
  FaxReportRecord r = Record();
  Rendered ok(r, doc);
  ASSERT_NE(ok.page, nullptr);
  const PageBitmap* p = ok.page;
  ASSERT_EQ(p->width, FAX_PAGE_WIDTH);
  // Band above the frame white; frame edges black, 1 pixel wide.
  EXPECT_EQ(Ink(p, 0, 0, p->width, 100), 0);
  EXPECT_EQ(Ink(p, 0, 551, p->width, 600), 0);
  EXPECT_TRUE(Black(BmpGetPixel(p, 100, 300)));
  EXPECT_FALSE(Black(BmpGetPixel(p, 99, 300)));
  EXPECT_FALSE(Black(BmpGetPixel(p, 101, 300)));
  EXPECT_TRUE(Black(BmpGetPixel(p, p->width - 101, 300)));
  EXPECT_TRUE(Black(BmpGetPixel(p, 800, 100)));
  EXPECT_TRUE(Black(BmpGetPixel(p, 800, 549)));
  // Title around x 370; every row has a label left of 360 and a value right of 370.
  EXPECT_GT(Ink(p, 200, 120, 540, 168), 0);
  for (int i = 0; i < 7; i++) {
    EXPECT_GT(Ink(p, 101, kRowTop[i], 362, kRowTop[i] + 48), 0) << "label " << i;
    EXPECT_EQ(Ink(p, 362, kRowTop[i], 370, kRowTop[i] + 48), 0) << "gap " << i;
    EXPECT_GT(Ink(p, 370, kRowTop[i], 700, kRowTop[i] + 48), 0) << "value " << i;
  }
  // "OK" is short; the line failure text runs far to the right.
  EXPECT_EQ(Ink(p, 600, kRowTop[6], p->width - 101, kRowTop[6] + 48), 0);
  r.line_code = 0x3314;
  Rendered failed(r, doc);
  ASSERT_NE(failed.page, nullptr);
  EXPECT_GT(Ink(failed.page, 1000, kRowTop[6], p->width - 101, kRowTop[6] + 48), 0);
  // The document's bar (rows 0 ... 49, left half) now lies at rows 600 ... 649.
  PageBitmap* original = nullptr;
  ASSERT_EQ(SFFParse(&original, (const uint8_t*)doc.data(), (uint32_t)doc.size()), 1);
  for (int y = 0; y < p->height - 600; y += 7) {
    for (int x = 0; x < p->width; x += 97)
      ASSERT_EQ(BmpGetPixel(p, x, y + 600), BmpGetPixel(original, x, y)) << x << "," << y;
  }
  EXPECT_TRUE(Black(BmpGetPixel(p, 10, 610)));
  BmpDestroy(original);
  free(original);
}

// The file: named after the base path, a valid one-page PDF whose rendering
// matches the page we drew.
TEST(FaxReport, WritesOnePagePdf) {
  std::string doc = SffDocument(3);
  FaxReportRecord r = Record();
  std::string base = Scratch() + "/fax_x.pdf";
  ASSERT_EQ(WriteFaxReport(&r, doc.data(), (int)doc.size(), base.c_str()), 1);
  std::string report = Scratch() + "/fax_x.report.pdf";
  ASSERT_TRUE(Exists(report));
  int status = -1;
  std::string check = RunCommand("qpdf --check '" + report + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_EQ(PdfPages(report), 1);
  // No temporary file left beside it.
  std::string listing = RunCommand("ls '" + Scratch() + "'");
  EXPECT_EQ(listing.find("report.pdf."), std::string::npos) << listing;

  Rendered ours(r, doc);
  ASSERT_NE(ours.page, nullptr);
  const int w = ours.page->width, h = ours.page->height;
  std::string out = Scratch() + "/render";
  RunCommand("pdftoppm -singlefile -gray -aa no -aaVector no -scale-to-x " + std::to_string(w) + " -scale-to-y " +
                 std::to_string(h) + " '" + report + "' '" + out + "'",
             &status);
  ASSERT_EQ(status, 0);
  std::string pgm = ReadFile(out + ".pgm");
  std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  ASSERT_EQ(pgm.compare(0, header.size(), header), 0);
  int differ = 0, ink = 0;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      bool theirs = (uint8_t)pgm[header.size() + (size_t)y * w + x] < 128;
      bool mine = Black(BmpGetPixel(ours.page, x, y));
      differ += theirs != mine;
      ink += theirs && y < 600;
    }
  }
  EXPECT_GT(ink, 5000);
  EXPECT_LT(differ, w * h / 200) << "rendered PDF and drawn page disagree";

  // A base path without an extension gets ".report.pdf".
  std::string bare = Scratch() + "/fax_y";
  ASSERT_EQ(WriteFaxReport(&r, doc.data(), (int)doc.size(), bare.c_str()), 1);
  EXPECT_TRUE(Exists(bare + ".report.pdf"));
}

// A TIFF document counts all its pages for the extent row though only its
// first page is drawn.
TEST(FaxReport, TiffDocumentCountsAllPages) {
  std::string tiff = TiffDocument(3);
  std::string sff = SffDocument(3);
  FaxReportRecord r = Record();
  r.pages_sent = 3;
  Rendered from_tiff(r, tiff), from_sff(r, sff);
  ASSERT_NE(from_tiff.page, nullptr);
  ASSERT_NE(from_sff.page, nullptr);
  const int top = kRowTop[4];
  int differ = 0;
  for (int y = top; y < top + 48; y++)
    for (int x = 370; x < FAX_PAGE_WIDTH - 101; x++)
      differ += BmpGetPixel(from_tiff.page, x, y) != BmpGetPixel(from_sff.page, x, y);
  EXPECT_EQ(differ, 0) << "\"3 Seiten\" in both";
  r.pages_sent = 1;
  Rendered partial(r, tiff);
  ASSERT_NE(partial.page, nullptr);
  EXPECT_GT(Ink(partial.page, 600, top, 1500, top + 48), Ink(from_tiff.page, 600, top, 1500, top + 48));
}

TEST(FaxReport, Failures) {
  std::string doc = SffDocument(1);
  FaxReportRecord r = Record();
  std::string base = Scratch() + "/fail.pdf";
  std::string report = Scratch() + "/fail.report.pdf";
  std::string log = LogOf([&] {
    EXPECT_EQ(WriteFaxReport(nullptr, doc.data(), (int)doc.size(), base.c_str()), 0);
    EXPECT_EQ(WriteFaxReport(&r, nullptr, (int)doc.size(), base.c_str()), 0);
    EXPECT_EQ(WriteFaxReport(&r, doc.data(), 0, base.c_str()), 0);
    EXPECT_EQ(WriteFaxReport(&r, doc.data(), -5, base.c_str()), 0);
  });
  EXPECT_EQ(log.find("fax report"), std::string::npos) << log;
  EXPECT_FALSE(Exists(report));

  const char noise[] = "this is neither SFF nor TIFF data";
  log = LogOf([&] { EXPECT_EQ(WriteFaxReport(&r, noise, (int)sizeof noise, base.c_str()), 0); });
  EXPECT_NE(log.find("error faxreport: can't parse data"), std::string::npos) << log;
  EXPECT_FALSE(Exists(report));

  std::string missing = Scratch() + "/no/such/folder/fax.pdf";
  log = LogOf([&] { EXPECT_EQ(WriteFaxReport(&r, doc.data(), (int)doc.size(), missing.c_str()), 0); });
  // One line, the writer's, with the system's reason.
  EXPECT_NE(log.find("error files <" + Scratch() + "/no/such/folder/fax.report.pdf>: cannot write (2 "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("error faxreport"), std::string::npos) << log;

  // A base path too long for the report's name is refused, not cut to
  // another file's name.
  std::string long_base = Scratch() + "/" + std::string(250, 'a') + ".pdf";
  log = LogOf([&] { EXPECT_EQ(WriteFaxReport(&r, doc.data(), (int)doc.size(), long_base.c_str()), 0); });
  EXPECT_NE(log.find("error faxreport <..." + long_base.substr(long_base.size() - 93) + ">: path too long"),
            std::string::npos)
      << log;

  // No base path at all is said as such.
  log = LogOf([&] { EXPECT_EQ(WriteFaxReport(&r, doc.data(), (int)doc.size(), nullptr), 0); });
  EXPECT_NE(log.find("error faxreport: no path"), std::string::npos) << log;
  EXPECT_EQ(log.find("too long"), std::string::npos) << log;
}

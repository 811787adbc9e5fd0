// SFF documents: the writer's bytes, the reader on hand-made and damaged
// documents, and the line coding checked against libtiff's decoder.
#include "imaging/sff.h"
#include "testsupport/files_testutil.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::ReadFile;
using testsupport::ScratchDir;

using Bytes = std::vector<uint8_t>;

// A page record released at the end of the scope.
struct Page {
  PageBitmap bmp{};
  Page(int w, int h) { EXPECT_EQ(BmpInit(&bmp, w, h, BMP_WHITE), 1); }
  ~Page() { BmpDestroy(&bmp); }
  void Black(int y, int x0, int x1) {
    for (int x = x0; x < x1; x++) BmpSetPixel(&bmp, x, y, BMP_BLACK);
  }
};

// A parsed document released at the end of the scope.
struct Parsed {
  PageBitmap* pages = nullptr;
  int count = -2;
  Parsed(const Bytes& b) { count = SFFParse(&pages, b.data(), uint32_t(b.size())); }
  ~Parsed() {
    for (int i = 0; i < count; i++) BmpDestroy(&pages[i]);
    free(pages);
  }
};

Bytes Build(const PageBitmap* pages, int count) {
  uint32_t size = 0;
  uint8_t* data = SFFBuild(pages, count, &size);
  EXPECT_NE(data, nullptr);
  Bytes b(data, data + size);
  free(data);
  return b;
}

uint32_t Le16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | (Le16(b, at + 2) << 16); }

bool IsBlack(const PageBitmap* p, int x, int y) { return (BmpGetPixel(p, x, y) & 0xFFFFFF) == 0; }

// Packs code words, given as the bits in the order they are sent, into
// bytes: first bit in the least significant bit of the first byte.
Bytes Bits(const std::vector<const char*>& words) {
  Bytes out;
  int n = 0;
  for (const char* w : words) {
    for (; *w; w++, n++) {
      if (n % 8 == 0) out.push_back(0);
      if (*w == '1') out.back() |= uint8_t(1 << (n % 8));
    }
  }
  return out;
}

// Document header with the first page header at the given offset.
Bytes DocHeader(uint16_t first_offset) {
  Bytes b = {'S', 'f', 'f', 'f', 1, 0, 0, 0, 1, 0, uint8_t(first_offset), uint8_t(first_offset >> 8),
             0,   0,   0,   0,   0, 0, 0, 0};
  b.resize(first_offset, ' ');
  return b;
}

void PageHeader(Bytes& b, uint8_t vres, uint16_t line_length, uint8_t header_length = 16) {
  Bytes h = {
      254, header_length, vres, 0, 0, 0, uint8_t(line_length), uint8_t(line_length >> 8), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  h.resize(2 + header_length, 0);
  b.insert(b.end(), h.begin(), h.end());
}

void EndHeader(Bytes& b) { b.insert(b.end(), {254, 0, 1, 0, 0, 0, 0xC0, 0x06, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}); }

void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A line record for coded bytes.
void Line(Bytes& b, const Bytes& coded) {
  if (coded.size() <= 216) {
    b.push_back(uint8_t(coded.size()));
  } else {
    b.push_back(0);
    b.push_back(uint8_t(coded.size()));
    b.push_back(uint8_t(coded.size() >> 8));
  }
  Append(b, coded);
}

}  // namespace

// Two pages written and read back: the document's fixed bytes, the page
// chain, and every pixel of the coded rows.
TEST(SffTest, WrittenDocumentReadsBack) {
  Page a(1728, 40), b(1728, 12);
  a.Black(0, 0, 1728);                                         // full black line: make-up 1728 and terminating 0
  a.Black(1, 0, 1);                                            // black from column 0: starts with the white run 0
  for (int x = 0; x < 1728; x += 2) a.Black(2, x + 1, x + 2);  // alternating: longest coding
  a.Black(5, 63, 64 + 63);                                     // runs of 63, 64 and 127
  a.Black(5, 700, 1727);
  a.Black(39, 1727, 1728);  // last row, last pixel
  b.Black(11, 100, 2000);   // row 11 only, black to the edge
  PageBitmap pages[2] = {a.bmp, b.bmp};
  Bytes doc = Build(pages, 2);

  ASSERT_GT(doc.size(), 60u + 3 * 18);
  EXPECT_EQ(std::string(doc.begin(), doc.begin() + 4), "Sfff");
  EXPECT_EQ(doc[4], 1);
  EXPECT_EQ(Le16(doc, 8), 2u);
  EXPECT_EQ(Le16(doc, 10), 60u);
  EXPECT_EQ(Le32(doc, 12), 0u);
  EXPECT_EQ(Le32(doc, 16), 0u);
  EXPECT_EQ(std::string(doc.begin() + 20, doc.begin() + 60), " created by VAUNDM, KESTRIM LABORS GmbH ");
  // First page header: fine resolution, 1728 pixels, height 40, previous 1,
  // next = the second page header.
  Bytes first(doc.begin() + 60, doc.begin() + 70);
  EXPECT_EQ(first, (Bytes{254, 16, 1, 0, 0, 0, 0xC0, 0x06, 40, 0}));
  EXPECT_EQ(Le32(doc, 70), 1u);
  size_t second = Le32(doc, 74);
  ASSERT_LT(second + 18, doc.size());
  EXPECT_EQ(doc[second], 254);
  EXPECT_EQ(Le16(doc, second + 8), 12u);
  EXPECT_EQ(Le32(doc, second + 10), 0u);
  size_t end = Le32(doc, second + 14);
  EXPECT_EQ(end, doc.size() - 18);
  EXPECT_EQ(Bytes(doc.end() - 18, doc.end()), (Bytes{254, 0, 1, 0, 0, 0, 0xC0, 0x06, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));

  Parsed p(doc);
  ASSERT_EQ(p.count, 2);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    const PageBitmap& src = pages[i];
    EXPECT_EQ(p.pages[i].width, 1728);
    EXPECT_EQ(p.pages[i].height, 2292);  // fine resolution, raised to the minimum
    int diffs = 0;
    for (int y = 0; y < p.pages[i].height; y++)
      for (int x = 0; x < 1728; x++) diffs += IsBlack(&p.pages[i], x, y) != (y < src.height && IsBlack(&src, x, y));
    EXPECT_EQ(diffs, 0);
  }
  EXPECT_EQ(BmpGetPixel(&p.pages[0], 0, 0), BMP_BLACK);
  EXPECT_EQ(BmpGetPixel(&p.pages[0], 1, 1), BMP_WHITE);
}

// The line records the writer chooses for white and partly white pages.
TEST(SffTest, WriterRecords) {
  uint32_t size = 0;
  {  // An all-white fax page: 63 records of 37 white lines; 7 lines dropped.
    Page white(1728, 2338);
    uint8_t* data = SFFEncodePage(&white.bmp, &size);
    ASSERT_NE(data, nullptr);
    Bytes b(data, data + size);
    free(data);
    ASSERT_EQ(b.size(), 18u + 63);
    EXPECT_EQ(Le16(b, 8), 2338u);
    EXPECT_EQ(Bytes(b.begin() + 18, b.end()), Bytes(63, 253));
  }
  {  // One black pixel in row 3 of 10: three white lines, the row, nothing more.
    Page one(1728, 10);
    one.Black(3, 5, 6);
    uint8_t* data = SFFEncodePage(&one.bmp, &size);
    Bytes b(data, data + size);
    free(data);
    uint8_t line[1728];
    int n = SFFEncodeLine(BmpRow(&one.bmp, 3), 1728, line, sizeof line);
    ASSERT_GT(n, 0);
    ASSERT_EQ(b.size(), 18u + 2 + n);
    EXPECT_EQ(b[18], 219);
    EXPECT_EQ(b[19], n);
    EXPECT_EQ(Bytes(b.begin() + 20, b.end()), Bytes(line, line + n));
  }
  {  // A row that needs more than 216 bytes gets the long record.
    Page busy(1728, 1);
    for (int x = 1; x < 1728; x += 2) busy.Black(0, x, x + 1);
    uint8_t* data = SFFEncodePage(&busy.bmp, &size);
    Bytes b(data, data + size);
    free(data);
    ASSERT_GT(b.size(), 21u);
    EXPECT_EQ(b[18], 0);
    EXPECT_EQ(Le16(b, 19), b.size() - 21);
  }
  {  // The end-of-document header alone.
    uint8_t* data = SFFEncodePage(nullptr, &size);
    EXPECT_EQ(Bytes(data, data + size), (Bytes{254, 0, 1, 0, 0, 0, 0xC0, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    free(data);
  }
  // A row black from column 0 begins with the white run 0 code 00110101.
  uint32_t black[4] = {BMP_BLACK, BMP_BLACK, 0, 0};
  uint8_t line[1728];
  ASSERT_GT(SFFEncodeLine(black, 4, line, sizeof line), 0);
  EXPECT_EQ(line[0], 0xAC);
  // Only the low 24 bits tell black; an all-white line codes to nothing.
  uint32_t whiteish[2] = {0x00000001, 0xFF000100};
  EXPECT_EQ(SFFEncodeLine(whiteish, 2, line, sizeof line), 0);
  EXPECT_EQ(SFFEncodeLine(black, 4, line, 2), -1);
}

// Pages narrower and wider than a fax line are padded or cut to 1728.
TEST(SffTest, WriterFaxWidth) {
  Page wide(2000, 2), narrow(1000, 2);
  wide.Black(0, 1700, 2000);
  wide.Black(1, 1800, 1900);  // beyond column 1727 only: a white line
  narrow.Black(0, 990, 1000);
  PageBitmap pages[2] = {wide.bmp, narrow.bmp};
  Parsed p(Build(pages, 2));
  ASSERT_EQ(p.count, 2);
  EXPECT_EQ(p.pages[0].width, 1728);
  EXPECT_TRUE(IsBlack(&p.pages[0], 1700, 0));
  EXPECT_TRUE(IsBlack(&p.pages[0], 1727, 0));
  EXPECT_FALSE(IsBlack(&p.pages[0], 1699, 0));
  EXPECT_FALSE(IsBlack(&p.pages[0], 1727, 1));
  EXPECT_TRUE(IsBlack(&p.pages[1], 999, 0));
  EXPECT_FALSE(IsBlack(&p.pages[1], 1000, 0));
}

TEST(SffTest, WriteFile) {
  Page page(1728, 5);
  page.Black(2, 10, 20);
  std::string path = ScratchDir("sff") + "/doc.sff";
  ASSERT_EQ(SFFWrite(path.c_str(), &page.bmp, 1), 1);
  Bytes built = Build(&page.bmp, 1);
  EXPECT_EQ(ReadFile(path), std::string(built.begin(), built.end()));
  EXPECT_EQ(SFFWrite((ScratchDir("sff") + "/missing/doc.sff").c_str(), &page.bmp, 1), 0);
  // A write that fails midway (file size limit) is a failure and leaves no
  // part of the file.
  std::string cut = ScratchDir("sff") + "/cut.sff";
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 70;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int written = SFFWrite(cut.c_str(), &page.bmp, 1);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(written, 0);
  struct stat st;
  EXPECT_NE(stat(cut.c_str(), &st), 0);
  EXPECT_EQ(SFFWrite(path.c_str(), &page.bmp, 0), 0);
  EXPECT_EQ(SFFWrite(nullptr, &page.bmp, 1), 0);
  EXPECT_EQ(SFFBuild(nullptr, 1, nullptr), nullptr);
}

// A document put together byte by byte from the format: header offset other
// than 60, a normal-resolution page with every kind of record, and a long
// fine page whose line needs the extended make-up codes.
TEST(SffTest, HandMadeDocument) {
  Bytes doc = DocHeader(24);
  PageHeader(doc, 0, 1728);
  // line 0: white 10, black 5, white 1713 (1664 + 49)
  Line(doc, Bits({"00111", "0011", "011000", "01010010"}));
  doc.push_back(217);                        // line 1: white
  doc.insert(doc.end(), {255, 0});           // line 2: received with errors, white
  doc.insert(doc.end(), {255, 3, 9, 9, 9});  // user data: no line
  // line 3, in a long record: white 0, black 1728 (1728 + 0)
  Bytes full = Bits({"00110101", "0000001100101", "0000110111"});
  doc.push_back(0);
  doc.push_back(uint8_t(full.size()));
  doc.push_back(0);
  Append(doc, full);
  // line 4: an unknown code (13 zero bits in white) ends the line
  Line(doc, Bytes{0, 0});
  // line 5: white 2, black 3, then the rest of the line ends unwritten
  Line(doc, Bits({"0111", "10"}));
  PageHeader(doc, 1, 2432);
  // white 2000 (1984 + 16), black 432 (384 + 48)
  Line(doc, Bits({"000000010010", "101010", "000000110100", "000001100100"}));
  EndHeader(doc);

  testsupport::LogWatch log;
  testing::internal::CaptureStdout();
  Parsed p(doc);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(p.count, 2);
  // The diagnostic goes to the log, never to standard output (a program's
  // reply).
  EXPECT_EQ(out, "");
  EXPECT_TRUE(log.Has("0000000000000, pixel=0, unknown code, break")) << log.Text();

  const PageBitmap* n = &p.pages[0];
  EXPECT_EQ(n->width, 1728);
  EXPECT_EQ(n->height, 2292);  // 6 lines, raised to 1146, drawn twice
  for (int y : {0, 1}) {
    EXPECT_FALSE(IsBlack(n, 9, y));
    EXPECT_TRUE(IsBlack(n, 10, y));
    EXPECT_TRUE(IsBlack(n, 14, y));
    EXPECT_FALSE(IsBlack(n, 15, y));
  }
  EXPECT_EQ(BmpGetPixel(n, 10, 0), BMP_BLACK);
  for (int y = 2; y < 6; y++) EXPECT_FALSE(IsBlack(n, 10, y)) << y;
  for (int y : {6, 7}) {
    EXPECT_TRUE(IsBlack(n, 0, y));
    EXPECT_TRUE(IsBlack(n, 1727, y));
  }
  for (int y : {8, 9}) EXPECT_FALSE(IsBlack(n, 0, y));
  for (int y : {10, 11}) {
    EXPECT_FALSE(IsBlack(n, 1, y));
    EXPECT_TRUE(IsBlack(n, 2, y));
    EXPECT_TRUE(IsBlack(n, 4, y));
    EXPECT_FALSE(IsBlack(n, 5, y));
  }
  EXPECT_FALSE(IsBlack(n, 2, 12));

  const PageBitmap* f = &p.pages[1];
  EXPECT_EQ(f->width, 2432);
  EXPECT_EQ(f->height, 2432 * 2292 / 1728);
  EXPECT_FALSE(IsBlack(f, 1999, 0));
  EXPECT_TRUE(IsBlack(f, 2000, 0));
  EXPECT_TRUE(IsBlack(f, 2431, 0));
  EXPECT_FALSE(IsBlack(f, 2000, 1));
}

// Page sizes from the page header and the number of lines.
TEST(SffTest, PageSizes) {
  struct Case {
    const char* name;
    uint8_t vres;
    uint16_t line_length;
    std::vector<uint8_t> records;  // repeated to make the lines
    int repeat;
    int pages, width, height;
  };
  Bytes coded = Bits({"0111", "10"});
  Bytes line = {uint8_t(coded.size())};
  Append(line, coded);
  const Case cases[] = {
      {"short line length read as 1728", 1, 1000, {217}, 1, 1, 1728, 2292},
      {"width rounded up to bytes", 1, 1730, {217}, 1, 1, 1736, 1736 * 2292 / 1728},
      {"line length too long", 1, 2433, {217}, 1, 0, 0, 0},
      {"normal resolution, 100 lines", 0, 1728, line, 100, 1, 1728, 2292},
      {"fine, 3000 lines cut", 1, 1728, {253}, 81, 1, 1728, 2452},
      {"normal, too many lines", 0, 1728, {253}, 40, 1, 1728, 2452},
      {"more lines than 16 bits count", 1, 1728, {253}, 1772, 1, 1728, 2452},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes doc = DocHeader(60);
    PageHeader(doc, c.vres, c.line_length);
    for (int i = 0; i < c.repeat; i++) Append(doc, c.records);
    EndHeader(doc);
    Parsed p(doc);
    ASSERT_EQ(p.count, c.pages);
    if (!c.pages) continue;
    EXPECT_EQ(p.pages[0].width, c.width);
    EXPECT_EQ(p.pages[0].height, c.height);
  }
  // 100 coded lines at normal resolution: 200 drawn rows, then white.
  Bytes doc = DocHeader(60);
  PageHeader(doc, 0, 1728);
  for (int i = 0; i < 100; i++) Append(doc, line);
  EndHeader(doc);
  Parsed p(doc);
  ASSERT_EQ(p.count, 1);
  EXPECT_TRUE(IsBlack(&p.pages[0], 2, 199));
  EXPECT_FALSE(IsBlack(&p.pages[0], 2, 200));
  // Lines beyond the page are not drawn; the page stays as it was.
  Bytes many = DocHeader(60);
  PageHeader(many, 1, 1728);
  for (int i = 0; i < 70; i++) many.push_back(253);  // 2590 white lines
  Append(many, line);
  EndHeader(many);
  Parsed q(many);
  ASSERT_EQ(q.count, 1);
  int black = 0;
  for (int y = 0; y < q.pages[0].height; y++) black += IsBlack(&q.pages[0], 2, y);
  EXPECT_EQ(black, 0);
}

// A document of one page with three rows, for cutting and changing.
Bytes SmallDocument() {
  Page page(1728, 3);
  page.Black(0, 0, 100);
  page.Black(2, 50, 1728);
  return Build(&page.bmp, 1);
}

// Bad headers are refused, damaged pages end parsing with the pages read so
// far, and no cut or changed document is read outside its bytes.
TEST(SffTest, DamagedDocuments) {
  Bytes good = SmallDocument();
  PageBitmap* out = reinterpret_cast<PageBitmap*>(1);
  EXPECT_EQ(SFFParse(&out, good.data(), 19), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(SFFParse(nullptr, good.data(), uint32_t(good.size())), -1);
  EXPECT_EQ(SFFParse(&out, nullptr, 100), -1);

  struct Case {
    const char* name;
    size_t at;
    std::vector<uint8_t> bytes;
    int pages;             // at least this many when or_more
    bool or_more = false;  // parsing goes on behind a cut record as at a page header
  };
  const Case cases[] = {
      {"magic", 2, {'x'}, -1, false},
      {"version 2", 4, {2}, -1},
      {"first page offset beyond the data", 10, {0xFF, 0xFF}, 0},
      {"first page offset leaves 18 bytes", 10, {uint8_t(good.size() - 18), uint8_t((good.size() - 18) >> 8)}, 0},
      {"header length past the data", 61, {255}, 0},
      {"vertical resolution 255", 62, {255}, 0},
      {"horizontal resolution", 63, {1}, 0},
      {"coding", 64, {1}, 0},
      {"line length 2433", 66, {0x81, 0x09}, 0},
      {"end of document first", 61, {0}, 0},
      {"long line length past the data", 78, {0, 0xFF, 0xFF}, 1, true},
      {"user data past the data", 78, {255, 250}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes doc = good;
    std::copy(c.bytes.begin(), c.bytes.end(), doc.begin() + c.at);
    Parsed p(doc);
    if (c.or_more) EXPECT_GE(p.count, c.pages);
    else EXPECT_EQ(p.count, c.pages);
    EXPECT_EQ(p.count > 0, p.pages != nullptr);
  }
}

// A document of more pages than the readers take is refused whole, before
// any page is allocated (1001 empty page headers would otherwise take 16 MiB
// each), and counted without decoding.
TEST(SffTest, TooManyPagesRefused) {
  for (int pages : {BMP_MAX_PAGES, BMP_MAX_PAGES + 1}) {
    Bytes doc = DocHeader(60);
    for (int i = 0; i < pages; i++) PageHeader(doc, 1, 1728);
    EndHeader(doc);
    EXPECT_EQ(SFFCountPages(doc.data(), uint32_t(doc.size())), pages);
    if (pages > BMP_MAX_PAGES) {
      testsupport::LogWatch log;
      PageBitmap* out = reinterpret_cast<PageBitmap*>(1);
      EXPECT_EQ(SFFParse(&out, doc.data(), uint32_t(doc.size())), SFF_PARSE_TOO_LARGE);
      EXPECT_EQ(out, nullptr);
      EXPECT_TRUE(log.Has("error sff: SFF document of 1001 pages refused (at most 1000)")) << log.Text();
    }
  }
  EXPECT_EQ(SFFCountPages(DocHeader(60).data(), 19), -1);
}

// Each page read takes a fax page of memory; under the address sanitizer on
// qemu-user a few dozen such pages per process exhaust the address space, so
// the cuts and changes are spread over two tests and sampled.
TEST(SffTest, CutDocuments) {
  Bytes good = SmallDocument();
  testing::internal::CaptureStdout();
  for (size_t size = 0; size <= good.size(); size += size < 78 ? 1 : 3) {
    Bytes cut(good.begin(), good.begin() + size);
    Parsed p(cut);
    EXPECT_EQ(p.count, size < 20 ? -1 : size <= 78 ? 0 : 1) << size;
  }
  testing::internal::GetCapturedStdout();
}

TEST(SffTest, ChangedRecords) {
  Bytes good = SmallDocument();
  testing::internal::CaptureStdout();
  for (size_t at = 78; at < good.size() - 18; at++) {
    Bytes bad = good;
    bad[at] ^= 0xA5;
    Parsed p(bad);
    EXPECT_GE(p.count, 0);
    EXPECT_LE(p.count, 8);
  }
  testing::internal::GetCapturedStdout();
}

// The writer's line coding decoded by libtiff: the coded rows stored as the
// strip of a TIFF with Modified Huffman compression (rows byte-aligned,
// least significant bit first), decoded and dumped by tiffinfo.
TEST(SffTest, LineCodingDecodedByLibtiff) {
  // Rows of alternating white and black runs: every terminating length and
  // every make-up length (with a terminating rest) in both colours, then a
  // few rows of their own.
  std::vector<int> runs;
  for (int r = 1; r < 64; r++) runs.insert(runs.end(), {r, r});
  for (int m = 64; m <= 1728; m += 64) runs.insert(runs.end(), {std::min(m + m / 64 % 64, 1728), m});
  std::vector<std::vector<int>> rows(1);
  int used = 0;
  for (int r : runs) {
    if (used + r > 1728) {
      rows.emplace_back();
      used = 0;
    }
    rows.back().push_back(r);
    used += r;
  }
  const int kSpecial = 5;
  const int kRows = int(rows.size()) + kSpecial;
  Page page(1728, kRows);
  for (size_t y = 0; y < rows.size(); y++) {
    int x = 0;
    for (size_t i = 0; i < rows[y].size(); i++) {
      if (i % 2) page.Black(int(y), x, x + rows[y][i]);
      x += rows[y][i];
    }
  }
  int y0 = int(rows.size());
  page.Black(y0, 0, 1728);
  page.Black(y0 + 1, 0, 1);
  for (int x = 0; x < 1728; x += 2) page.Black(y0 + 2, x + 1, x + 2);
  page.Black(y0 + 3, 1727, 1728);
  page.Black(y0 + 4, 64, 1727);
  Bytes strip;
  for (int y = 0; y < kRows; y++) {
    uint8_t line[1728];
    int n = SFFEncodeLine(BmpRow(&page.bmp, y), 1728, line, sizeof line);
    // An all-white row is coded as one white run of 1728.
    if (n == 0) n = (SFFPutRun(line, 0, 0, 1728) + 7) / 8;
    ASSERT_GT(n, 0);
    strip.insert(strip.end(), line, line + n);
  }
  // Little-endian TIFF, one IFD of 10 entries at offset 8, strip behind it.
  Bytes tif = {'I', 'I', 42, 0, 8, 0, 0, 0, 10, 0};
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    uint8_t e[12] = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(type), 0, 1, 0, 0, 0};
    if (type == 3) {
      e[8] = uint8_t(value);
      e[9] = uint8_t(value >> 8);
    } else {
      for (int i = 0; i < 4; i++) e[8 + i] = uint8_t(value >> (8 * i));
    }
    tif.insert(tif.end(), e, e + 12);
  };
  uint32_t strip_at = 8 + 2 + 10 * 12 + 4;
  entry(256, 4, 1728);      // width
  entry(257, 4, kRows);     // length
  entry(258, 3, 1);         // bits per sample
  entry(259, 3, 2);         // Modified Huffman, rows byte-aligned
  entry(262, 3, 0);         // white is zero
  entry(266, 3, 2);         // fill order: least significant bit first
  entry(273, 4, strip_at);  // strip offset
  entry(277, 3, 1);         // samples per pixel
  entry(278, 4, kRows);     // rows per strip
  entry(279, 4, uint32_t(strip.size()));
  tif.insert(tif.end(), {0, 0, 0, 0});
  Append(tif, strip);
  std::string path = ScratchDir("sff") + "/lines.tif";
  {
    std::ofstream o(path, std::ios::binary);
    o.write(reinterpret_cast<const char*>(tif.data()), std::streamsize(tif.size()));
  }
  std::string dump = RunCommand("tiffinfo -d " + path + " 2>&1");
  // Decoded rows: 216 bytes each, most significant bit leftmost, 1 = black.
  std::string hex;
  size_t at = dump.find("Strip 0:");
  ASSERT_NE(at, std::string::npos) << dump;
  for (size_t i = dump.find('\n', at); i < dump.size(); i++)
    if (isxdigit((unsigned char)dump[i])) hex += char(tolower(dump[i]));
  ASSERT_EQ(hex.size(), size_t(kRows * 216 * 2)) << dump;
  for (int y = 0; y < kRows; y++) {
    int diffs = 0;
    for (int x = 0; x < 1728; x++) {
      int byte = std::stoi(hex.substr(size_t(y * 216 + x / 8) * 2, 2), nullptr, 16);
      int black = (byte >> (7 - x % 8)) & 1;
      diffs += black != IsBlack(&page.bmp, x, y);
    }
    EXPECT_EQ(diffs, 0) << "row " << y;
  }
  EXPECT_EQ(dump.find("rror"), std::string::npos) << dump;
}

TEST(SffTest, CodeLookup) {
  SFFInitDecodeTable();
  const uint8_t bytes[2] = {0x05, 0x80};
  EXPECT_EQ(SFFGetBit(bytes, 0), 1);
  EXPECT_EQ(SFFGetBit(bytes, 1), 0);
  EXPECT_EQ(SFFGetBit(bytes, 2), 1);
  EXPECT_EQ(SFFGetBit(bytes, 15), 1);
  // "0111" sent: white run 2; the same bits as a black code of that length
  // are no code.
  EXPECT_EQ(SFFLookupCode(0x0E, 0, 4), 2);
  EXPECT_EQ(SFFLookupCode(0x0E, 0, 5), -1);
  EXPECT_EQ(SFFLookupCode(0x03, 1, 2), 2);       // black "11"
  EXPECT_EQ(SFFLookupCode(0x800, 0, 12), 4095);  // end of line
  EXPECT_EQ(SFFLookupCode(0x80, 1, 11), 1792);   // extended make-up
  EXPECT_EQ(SFFLookupCode(0, 0, 4), -1);
}

// Gray and colour on a page reach the fax as black dots (dithered), as they
// show in the page's TIFF and PDF; pure black and white rows stay exact.
// sfftobmp, an independent reader, decodes the written document.
TEST(SffTest, GrayAndColourPagesReducedToBlackAndWhite) {
  Page page(1728, 200);
  auto fill = [&](int y0, int y1, int x0, int x1, uint32_t colour) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) BmpSetPixel(&page.bmp, x, y, colour);
  };
  fill(20, 40, 100, 300, 0xFFFF0000u);    // red
  fill(60, 80, 100, 300, 0xFF0000FFu);    // blue
  fill(100, 160, 100, 400, 0xFF808080u);  // 50 % gray
  page.Black(180, 100, 300);
  page.bmp.color_class = BMP_CLASS_COLOR;
  std::string dir = ScratchDir("sffcolour");
  ASSERT_EQ(SFFWrite((dir + "/colour.sff").c_str(), &page.bmp, 1), 1);
  int status = -1;
  RunCommand("cd '" + dir + "' && sfftobmp -q -r -p colour.sff -o page.pbm >/dev/null 2>&1", &status);
  std::string pbm = ReadFile(dir + "/page.pbm");
  ASSERT_FALSE(pbm.empty()) << "sfftobmp wrote no page";
  // "P4", comment lines, width and height, one white-space byte, the bits.
  std::istringstream head(pbm);
  std::string magic, token;
  std::vector<int> size;
  head >> magic;
  while (size.size() < 2 && head >> token) {
    if (token[0] == '#') std::getline(head, token);
    else size.push_back(atoi(token.c_str()));
  }
  ASSERT_EQ(magic, "P4");
  ASSERT_EQ(size.size(), 2u);
  const int width = size[0];
  const int header = static_cast<int>(head.tellg()) + 1;
  ASSERT_EQ(width, 1728);
  const int row_bytes = (width + 7) / 8;
  ASSERT_GE(static_cast<int>(pbm.size()), header + row_bytes * 181);
  // Share of black pixels in a box, in percent.
  auto black = [&](int y0, int y1, int x0, int x1) {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) n += (pbm[header + y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
    return 100 * n / ((y1 - y0) * (x1 - x0));
  };
  EXPECT_GT(black(20, 40, 100, 300), 50);         // red: dark
  EXPECT_GT(black(60, 80, 100, 300), 80);         // blue: darker
  EXPECT_NEAR(black(100, 160, 100, 400), 50, 5);  // gray: half the dots
  EXPECT_EQ(black(180, 181, 100, 300), 100);      // black stays black
  EXPECT_EQ(black(0, 20, 0, 1728), 0);            // white stays white
}

// The run coder writes whole bytes and finds a run's codes by index; its
// output is the same, bit for bit, as the straightforward coder that scans
// the code list for the longest code not above the run and sets the code's
// bits one at a time (kept here as the reference, over the codes the
// decoder knows), for every run a line can hold, both colours and every bit
// offset, ORed into bytes that already hold bits.
TEST(SffTest, RunCoderMatchesBitByBitReference) {
  SFFInitDecodeTable();
  struct Code {
    int run, bits, length;
  };
  std::vector<Code> codes[2];
  for (int colour = 0; colour < 2; colour++)
    for (int length = 1; length <= 13; length++)
      for (int bits = 0; bits < (1 << length); bits++) {
        int run = SFFLookupCode(bits, colour, length);
        if (run >= 0 && run <= 1792) codes[colour].push_back({run, bits, length});
      }
  for (auto& list : codes) {
    std::sort(list.begin(), list.end(), [](const Code& a, const Code& b) { return a.run < b.run; });
    ASSERT_EQ(list.size(), 92u);
  }
  auto reference = [&](uint8_t* buf, int bitpos, int colour, int run) {
    for (;;) {
      const std::vector<Code>& list = codes[colour];
      size_t i = 1;
      while (i < list.size() && list[i].run <= run) i++;
      const Code& e = list[i - 1];
      for (int b = 0; b < e.length; b++)
        if ((e.bits >> b) & 1) buf[(bitpos + b) >> 3] |= uint8_t(1u << ((bitpos + b) & 7));
      bitpos += e.length;
      if (e.run < 64) return bitpos;
      run -= e.run;
    }
  };
  uint32_t seed = 12345;
  for (int colour = 0; colour < 2; colour++)
    for (int run = 0; run <= SFF_MAX_LINE_PIXELS; run++)
      for (int offset = 0; offset < 8; offset++) {
        uint8_t ours[16], theirs[16];
        for (int i = 0; i < 16; i++) {
          seed = seed * 1103515245u + 12345u;
          ours[i] = theirs[i] = uint8_t(seed >> 16) & uint8_t(i == 0 ? (1u << offset) - 1 : 0);
        }
        int a = SFFPutRun(ours, offset, colour, run);
        int b = reference(theirs, offset, colour, run);
        ASSERT_EQ(a, b) << "colour " << colour << " run " << run << " offset " << offset;
        ASSERT_EQ(memcmp(ours, theirs, sizeof ours), 0)
            << "colour " << colour << " run " << run << " offset " << offset;
      }
}

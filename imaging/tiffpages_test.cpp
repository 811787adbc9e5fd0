// TIFF reading and writing, witnessed by libtiff's own tools: input files are
// made by ppm2tiff, raw2tiff and tiffcp; output files are checked with
// tiffinfo, tiffdump and tiffcp.
#include "imaging/tiffpages.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/fax.h"
#include "testsupport/files_testutil.h"
#include "testsupport/run_command.h"

using testsupport::LogWatch;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteText;

namespace {

using testsupport::Has;
using testsupport::Shell;

// A bilevel picture: white with a black box (x0..x1, y0..y1 inclusive).
struct Box {
  int x0, y0, x1, y1;
  bool Inside(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

void WritePbm(const std::string& path, int w, int h, Box box) {
  std::string data = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
  int line = (w + 7) / 8;
  for (int y = 0; y < h; y++) {
    std::string row(line, '\0');
    for (int x = 0; x < w; x++)
      if (box.Inside(x, y)) row[x / 8] = (char)(row[x / 8] | (0x80 >> (x % 8)));
    data += row;
  }
  WriteText(path, data);
}

// Gray: value (x * 7 + y * 3) & 0xFF. Colour: red, green, blue = x, y, 200.
void WritePnm(const std::string& path, int w, int h, bool colour) {
  std::string data = std::string(colour ? "P6\n" : "P5\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      if (colour) {
        data += (char)(x & 0xFF);
        data += (char)(y & 0xFF);
        data += (char)200;
      } else {
        data += (char)((x * 7 + y * 3) & 0xFF);
      }
    }
  WriteText(path, data);
}

// The decoded bytes of strip 0 of the first directory, by tiffinfo.
std::vector<int> StripBytes(const std::string& tif) {
  std::string out = Shell("tiffinfo -d -D " + tif);
  std::vector<int> bytes;
  size_t at = out.find("Strip 0:");
  if (at == std::string::npos) return bytes;
  // Rows of hex bytes, each scanline followed by a blank line, up to the next heading.
  std::istringstream lines(out.substr(out.find('\n', at) + 1));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line[0] != ' ') break;
    std::istringstream hex(line);
    std::string item;
    while (hex >> item) bytes.push_back(std::stoi(item, nullptr, 16));
  }
  return bytes;
}

// A little-endian 8-bit gray TIFF with its directory before the one
// uncompressed strip (pixel value (x + y) & 0xFF); without the strip's bytes
// when pixels is false.
std::string MinimalGrayTiff(uint32_t w, uint32_t h, bool pixels = true) {
  std::string t("II*\0", 4);
  auto u16 = [&](uint16_t v) {
    t += (char)(v & 0xFF);
    t += (char)(v >> 8);
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) t += (char)((v >> (8 * i)) & 0xFF);
  };
  const uint16_t entries = 8;
  u32(8);
  u16(entries);
  uint32_t data_at = 8 + 2 + entries * 12 + 4;
  struct {
    uint16_t tag, type;
    uint32_t value;
  } e[entries] = {{256, 4, w}, {257, 4, h},       {258, 3, 8}, {259, 3, 1},
                  {262, 3, 1}, {273, 4, data_at}, {278, 4, h}, {279, 4, w * h}};
  for (auto& x : e) {
    u16(x.tag);
    u16(x.type);
    u32(1);
    if (x.type == 3) {
      u16((uint16_t)x.value);
      u16(0);
    } else {
      u32(x.value);
    }
  }
  u32(0);
  for (uint32_t y = 0; y < h && pixels; y++)
    for (uint32_t x = 0; x < w; x++) t += (char)((x + y) & 0xFF);
  return t;
}

struct Pages {
  PageBitmap* p = nullptr;
  int n = 0;
  ~Pages() { Reset(); }
  void Reset() {
    if (p) {
      for (int i = 0; i < n; i++) BmpDestroy(&p[i]);
      free(p);
    }
    p = nullptr;
    n = 0;
  }
  int Read(const std::string& path, int first = 0, int count = 0) {
    Reset();
    int r = TIFFRead(&p, path.c_str(), first, count);
    n = r > 0 ? r : 0;
    return r;
  }
};

// A page of width x height: white with a black box.
PageBitmap MakePage(int w, int h, Box box, int color_class = BMP_CLASS_BW) {
  PageBitmap page;
  EXPECT_TRUE(BmpInit(&page, w, h, BMP_WHITE));
  for (int y = box.y0; y <= box.y1; y++)
    for (int x = box.x0; x <= box.x1; x++) BmpSetPixel(&page, x, y, BMP_BLACK);
  page.color_class = color_class;
  return page;
}

class TiffTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = ScratchDir("tiff"); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST(TiffPixels, SwapAndGray) {
  EXPECT_EQ(SwapRB(0x11223344u), 0x11443322u);
  EXPECT_EQ(SwapRB(0xFF0000FFu), 0xFFFF0000u);
  EXPECT_EQ(GrayAverage(0xFF102030u), (0x10 + 0x20 + 0x30) / 3);
  EXPECT_EQ(GrayAverage(BMP_WHITE), 255);
}

// Files made by libtiff's tools in every compression the system meets are
// read upright, with their size, colour class and black pixels.
TEST_F(TiffTest, ReadsFilesOfEveryCompression) {
  const Box box{100, 50, 299, 79};
  WritePbm(Path("bw.pbm"), 1728, 120, box);
  WritePnm(Path("gray.pgm"), 64, 40, false);
  WritePnm(Path("rgb.ppm"), 64, 40, true);
  ASSERT_EQ(Shell("ppm2tiff -R 204 " + Path("bw.pbm") + " " + Path("bw.tif")), "");
  // Fax normal resolution (204 x 98 dpi), least significant bit first.
  ASSERT_EQ(
      Shell("tiffcp -f lsb2msb " + Path("bw.tif") + " " + Path("bwn.tif") + " && tiffset -s 283 98 " + Path("bwn.tif")),
      "");
  ASSERT_EQ(Shell("ppm2tiff " + Path("gray.pgm") + " " + Path("gray.tif")), "");
  ASSERT_EQ(Shell("ppm2tiff " + Path("rgb.ppm") + " " + Path("rgb.tif")), "");
  struct Case {
    const char* source;
    const char* compression;  // tiffcp -c
    int color_class;
    bool exact;  // lossless
  } cases[] = {
      {"bw", "none", BMP_CLASS_BW, true},       {"bw", "g3", BMP_CLASS_BW, true},
      {"bw", "g3:2d:fill", BMP_CLASS_BW, true}, {"bw", "g4", BMP_CLASS_BW, true},
      {"bw", "lzw", BMP_CLASS_BW, true},        {"bw", "packbits", BMP_CLASS_BW, true},
      {"bw", "zip", BMP_CLASS_BW, true},        {"bwn", "g3", BMP_CLASS_BW, true},
      {"bwn", "g4", BMP_CLASS_BW, true},        {"gray", "lzw", BMP_CLASS_GRAY, true},
      {"gray", "zip", BMP_CLASS_GRAY, true},    {"gray", "jpeg", BMP_CLASS_GRAY, false},
      {"rgb", "lzw", BMP_CLASS_COLOR, true},    {"rgb", "packbits", BMP_CLASS_COLOR, true},
      {"rgb", "jpeg", BMP_CLASS_COLOR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.compression);
    std::string tif = Path(std::string(c.source) + "-" + c.compression + ".tif");
    ASSERT_EQ(Shell(std::string("tiffcp -c ") + c.compression + " " + Path(std::string(c.source) + ".tif") + " " + tif),
              "");
    Pages pages;
    ASSERT_EQ(pages.Read(tif), 1);
    const PageBitmap& pg = pages.p[0];
    EXPECT_EQ(pg.color_class, c.color_class);
    EXPECT_EQ(pg.description, nullptr);
    if (std::string(c.source).rfind("bw", 0) == 0) {
      // Normal resolution: every row twice, the page at its physical size.
      const int repeat = std::string(c.source) == "bwn" ? 2 : 1;
      ASSERT_EQ(pg.width, 1728);
      ASSERT_EQ(pg.height, 120 * repeat);
      int wrong = 0;
      for (int y = 0; y < pg.height; y++)
        for (int x = 0; x < pg.width; x++)
          wrong += BmpGetPixel(&pg, x, y) != (box.Inside(x, y / repeat) ? BMP_BLACK : BMP_WHITE);
      EXPECT_EQ(wrong, 0);
      continue;
    }
    ASSERT_EQ(pg.width, 64);
    ASSERT_EQ(pg.height, 40);
    int tolerance = c.exact ? 0 : 24;
    for (int y : {0, 17, 39})
      for (int x : {0, 5, 63}) {
        uint32_t p = BmpGetPixel(&pg, x, y);
        EXPECT_EQ(p >> 24, 0xFFu);
        int want_r = c.color_class == BMP_CLASS_GRAY ? (x * 7 + y * 3) & 0xFF : x;
        int want_g = c.color_class == BMP_CLASS_GRAY ? want_r : y;
        int want_b = c.color_class == BMP_CLASS_GRAY ? want_r : 200;
        EXPECT_NEAR((int)((p >> 16) & 0xFF), want_r, tolerance) << x << "," << y;
        EXPECT_NEAR((int)((p >> 8) & 0xFF), want_g, tolerance) << x << "," << y;
        EXPECT_NEAR((int)(p & 0xFF), want_b, tolerance) << x << "," << y;
      }
  }
}

// A hand-made uncompressed file reads pixel for pixel; 16-bit gray counts
// as black and white.
TEST_F(TiffTest, HandMadeAndSixteenBitFiles) {
  WriteText(Path("hand.tif"), MinimalGrayTiff(5, 3));
  Pages pages;
  ASSERT_EQ(pages.Read(Path("hand.tif")), 1);
  EXPECT_EQ(pages.p[0].color_class, BMP_CLASS_GRAY);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) EXPECT_EQ(BmpGetPixel(&pages.p[0], x, y), 0xFF000000u | (uint32_t)(x + y) * 0x010101u);
  std::string raw(8 * 4 * 2, '\x7f');
  WriteText(Path("g16.raw"), raw);
  ASSERT_EQ(Shell("raw2tiff -w 8 -l 4 -d short -p minisblack " + Path("g16.raw") + " " + Path("g16.tif")), "");
  ASSERT_EQ(pages.Read(Path("g16.tif")), 1);
  EXPECT_EQ(pages.p[0].color_class, BMP_CLASS_BW);
}

// Three pages of different heights; the range reads only what it names.
TEST_F(TiffTest, MultiPageFilesAndRanges) {
  for (int i = 1; i <= 3; i++) {
    WritePbm(Path("p" + std::to_string(i) + ".pbm"), 1728, 10 * i, Box{0, 0, i, 0});
    ASSERT_EQ(
        Shell("ppm2tiff " + Path("p" + std::to_string(i) + ".pbm") + " " + Path("p" + std::to_string(i) + ".tif")), "");
  }
  std::string multi = Path("multi.tif");
  ASSERT_EQ(Shell("tiffcp -c g4 " + Path("p1.tif") + " " + Path("p2.tif") + " " + Path("p3.tif") + " " + multi), "");
  ASSERT_EQ(Shell("tiffset -d 1 -s 270 'second page' " + multi), "");
  EXPECT_EQ(TIFFPageCount(multi.c_str()), 3);
  EXPECT_EQ(TIFFPageCount(Path("none.tif").c_str()), 0);

  Pages pages;
  ASSERT_EQ(pages.Read(multi, 0, 0), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(pages.p[i].height, 10 * (i + 1));
  ASSERT_EQ(pages.Read(multi, 2, 1), 1);
  EXPECT_EQ(pages.p[0].height, 20);
  ASSERT_NE(pages.p[0].description, nullptr);
  EXPECT_STREQ(pages.p[0].description, "second page");
  ASSERT_EQ(pages.Read(multi, 2, 0), 2);
  EXPECT_EQ(pages.p[1].height, 30);
  ASSERT_EQ(pages.Read(multi, -5, 2), 2);
  EXPECT_EQ(pages.p[0].height, 10);
  EXPECT_EQ(pages.Read(multi, 4, 1), 0);
  EXPECT_EQ(pages.p, nullptr);
  PageBitmap* all = nullptr;
  ASSERT_EQ(TIFFReadAll(&all, multi.c_str()), 3);
  for (int i = 0; i < 3; i++) BmpDestroy(&all[i]);
  free(all);
}

// Missing, foreign, truncated and oversized files fail with their code and
// the reason in the log, keep no pages and leave libtiff's handlers as found.
TEST_F(TiffTest, BadFilesFailCleanly) {
  WritePbm(Path("bw.pbm"), 1728, 400, Box{0, 0, 1727, 399});
  ASSERT_EQ(Shell("ppm2tiff " + Path("bw.pbm") + " " + Path("bw.tif") + " && tiffcp -c lzw " + Path("bw.tif") + " " +
                  Path("lzw.tif")),
            "");
  // tiffcp puts the directory last: half the file has no directory.
  std::string lzw = ReadFile(Path("lzw.tif"));
  WriteText(Path("truncated.tif"), lzw.substr(0, lzw.size() / 2));
  // The directory first and the strip cut short.
  std::string gray = MinimalGrayTiff(100, 50);
  WriteText(Path("short-strip.tif"), gray.substr(0, gray.size() - 2000));
  WriteText(Path("foreign.tif"), std::string("II*\0garbage that is not a directory", 35));
  WriteText(Path("wide.tif"), MinimalGrayTiff(40000, 1));
  // 400 million pixels described in a few bytes: refused before any memory
  // is asked for.
  WriteText(Path("huge.tif"), MinimalGrayTiff(20000, 20000, false));
  WriteText(Path("float.raw"), std::string(64, '\0'));
  ASSERT_EQ(Shell("raw2tiff -w 4 -l 2 -d double " + Path("float.raw") + " " + Path("float.tif")), "");
  TIFFErrorHandler mine = [](const char*, const char*, va_list) {};
  TIFFErrorHandler before = TIFFSetErrorHandler(mine);
  struct Case {
    std::string file;
    int result;
    const char* log;  // expected in the log, or null
  } cases[] = {
      {"missing.tif", TIFF_READ_NO_FILE, nullptr},
      {"foreign.tif", TIFF_READ_NO_FILE, ">: cannot be read (TIFF"},
      {"truncated.tif", TIFF_READ_NO_FILE, ">: cannot be read (TIFF"},
      {"short-strip.tif", TIFF_READ_BAD_PIXELS, ">: cannot be read (TIFF"},
      {"wide.tif", TIFF_READ_NO_MEMORY, "40000 x 1 pixels is too large"},
      {"huge.tif", TIFF_READ_NO_MEMORY, "20000 x 20000 pixels is too large"},
      {"float.tif", TIFF_READ_BAD_PAGE, "64-bit samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LogWatch log;
    Pages pages;
    int r = pages.Read(Path(c.file));
    std::string text = log.Text();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(pages.p, nullptr);
    if (c.log) {
      EXPECT_TRUE(Has(text, c.log)) << text;
      // The one line names the file and carries libtiff's reason.
      EXPECT_TRUE(Has(text, "error tiff <" + Path(c.file) + ">: cannot be read (")) << text;
      if (c.result == TIFF_READ_BAD_PAGE) {
        // libtiff's naming of the file is left out: the line names it.
        EXPECT_TRUE(Has(text, "cannot be read (Sorry, can not handle images with 64-bit samples)")) << text;
      }
    }
  }
  EXPECT_EQ(TIFFSetErrorHandler(before), mine);
  PageBitmap* out = nullptr;
  EXPECT_EQ(TIFFRead(nullptr, Path("wide.tif").c_str(), 1, 1), TIFF_READ_BAD_ARGS);
  EXPECT_EQ(TIFFRead(&out, nullptr, 1, 1), TIFF_READ_BAD_ARGS);
  EXPECT_EQ(TIFFPageCount(Path("foreign.tif").c_str()), 0);
}

// Offsets of the directories, by tiffinfo.
std::vector<long> DirectoryOffsets(const std::string& tif) {
  std::string out = Shell("tiffinfo " + tif);
  std::vector<long> at;
  for (size_t i = out.find("Directory at offset"); i != std::string::npos; i = out.find("Directory at offset", i + 1))
    at.push_back(std::stol(out.substr(out.find('(', i) + 1)));
  return at;
}

// A three-page file cut short before or inside its last directory, so the
// second page points to a page that is not there: libtiff's own count stops
// quietly at two. Every count and every reader refuses the document whole;
// only a range that ends before the damage is read.
TEST_F(TiffTest, DocumentCutShortIsRefusedWhole) {
  // Pages of noise, so that each page's data is far longer than a
  // directory.
  uint32_t seed = 1;
  for (int i = 1; i <= 3; i++) {
    std::string pbm = Path("p" + std::to_string(i) + ".pbm"), tif = Path("p" + std::to_string(i) + ".tif");
    std::string noise = "P4\n1728 16\n";
    for (int b = 0; b < 1728 / 8 * 16; b++) noise += (char)((seed = seed * 1103515245u + 12345u) >> 24);
    WriteText(pbm, noise);
    ASSERT_EQ(Shell("ppm2tiff " + pbm + " " + tif), "");
  }
  std::string whole = Path("whole.tif");
  ASSERT_EQ(Shell("tiffcp -c g4 " + Path("p1.tif") + " " + Path("p2.tif") + " " + Path("p3.tif") + " " + whole), "");
  std::vector<long> dirs = DirectoryOffsets(whole);
  ASSERT_EQ(dirs.size(), 3u);
  ASSERT_GT(dirs[2], dirs[1] + 1000);  // tiffcp writes each directory after its page's data
  std::string data = ReadFile(whole);
  struct Case {
    const char* what;
    long size;
  } cases[] = {{"in the last page's data", dirs[2] - 500}, {"inside the last directory", dirs[2] + 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cut_data = data.substr(0, (size_t)c.size);
    std::string cut = Path("cut.tif");
    WriteText(cut, cut_data);
    // The damage goes unnoticed by libtiff's tool, which lists two pages.
    EXPECT_EQ(DirectoryOffsets(cut).size(), 2u);
    LogWatch log;
    EXPECT_EQ(TIFFPageCount(cut.c_str()), 0);
    EXPECT_EQ(TIFFDataPageCount(cut_data.data(), (int)cut_data.size()), -1);
    Pages pages;
    EXPECT_EQ(pages.Read(cut), TIFF_READ_BAD_PAGE);
    EXPECT_EQ(pages.p, nullptr);
    // A range that runs into the damage fails in the walk; one before it is
    // read.
    EXPECT_EQ(pages.Read(cut, 2, 2), TIFF_READ_BAD_PAGE);
    EXPECT_EQ(pages.Read(cut, 1, 2), 2);
    TiffReader reader;
    EXPECT_EQ(TiffReaderOpen(&reader, cut.c_str()), TIFF_READ_BAD_PAGE);
    TiffReaderClose(&reader);
    EXPECT_EQ(TiffReaderOpenData(&reader, cut_data.data(), (int)cut_data.size(), "cut"), TIFF_READ_BAD_PAGE);
    TiffReaderClose(&reader);
    PageBitmap* parsed = nullptr;
    EXPECT_EQ(TIFFParse(&parsed, cut_data.data(), (int)cut_data.size()), 0);
    EXPECT_EQ(parsed, nullptr);
    EXPECT_TRUE(log.Has("not every page can be reached")) << log.Text();
  }
  EXPECT_EQ(TIFFPageCount(whole.c_str()), 3);
  EXPECT_EQ(TIFFDataPageCount(data.data(), (int)data.size()), 3);
}

// A Group 4 page with damaged data: libtiff resynchronises on the next rows
// and reports the page as read. A received fax keeps such a page with its
// damaged rows; a strict reader (an upload to be sent) refuses it.
TEST_F(TiffTest, DamagedFaxRowsRefusedOnlyByAStrictReader) {
  WritePbm(Path("page.pbm"), 1728, 200, Box{100, 20, 900, 180});
  ASSERT_EQ(Shell("ppm2tiff " + Path("page.pbm") + " " + Path("page.tif") + " && tiffcp -c g4 " + Path("page.tif") +
                  " " + Path("g4.tif")),
            "");
  std::string data = ReadFile(Path("g4.tif"));
  // tiffcp puts the strip first, at offset 8; six bytes of it turned over.
  ASSERT_GT(data.size(), 150u);
  for (size_t i = 60; i < 66; i++) data[i] = (char)(data[i] ^ 0xA5);
  std::string bad = Path("bad.tif");
  WriteText(bad, data);
  // libtiff's own tool reports the damage and still copies the page.
  std::string copied = Shell("tiffcp " + bad + " " + Path("copy.tif"));
  ASSERT_TRUE(Has(copied, "Fax4Decode")) << copied;
  ASSERT_EQ(TIFFPageCount(Path("copy.tif").c_str()), 1);

  struct Case {
    const char* what;
    int strict;
    bool bits;
    int result;
  } cases[] = {
      {"received, pixels", 0, false, 1},
      {"received, bits", 0, true, 2},
      {"upload, pixels", 1, false, TIFF_READ_BAD_PIXELS},
      {"upload, bits", 1, true, TIFF_READ_BAD_PIXELS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogWatch log;
    TiffReader reader;
    ASSERT_EQ(TiffReaderOpen(&reader, bad.c_str()), 1);
    reader.strict = c.strict;
    PageBitmap page;
    BitPage bits;
    EXPECT_EQ(TiffReaderNextBits(&reader, &page, c.bits ? &bits : nullptr), c.result);
    if (c.result < 0) {
      EXPECT_EQ(page.pixels, nullptr);
      if (c.bits) {
        EXPECT_EQ(bits.bits, nullptr);
      }
      // The reader gives the reason; the line is its caller's.
      EXPECT_TRUE(Has(TIFFLastError(), "page 1 is damaged: Fax4Decode: ")) << TIFFLastError();
      EXPECT_EQ(log.Text(), "");
    }
    BmpDestroy(&page);
    if (c.bits && c.result == 2) BitPageFree(&bits);
    TiffReaderClose(&reader);
  }
  // The conversion of a received fax takes the page as the line gave it.
  uint32_t sff_size = 0;
  int sff_pages = 0;
  uint8_t* sff = ConvertDocToSFF(data.data(), (int)data.size(), &sff_size, &sff_pages);
  EXPECT_NE(sff, nullptr);
  EXPECT_EQ(sff_pages, 1);
  free(sff);
  // A sound page passes the strict reader.
  TiffReader reader;
  ASSERT_EQ(TiffReaderOpen(&reader, Path("g4.tif").c_str()), 1);
  reader.strict = 1;
  PageBitmap page;
  EXPECT_EQ(TiffReaderNext(&reader, &page), 1);
  BmpDestroy(&page);
  TiffReaderClose(&reader);
}

// TIFFPageCount leaves libtiff's handlers as the caller has them (the
// caller's handler hears of a bad file), and the writer keeps libtiff silent
// (neither the caller's handler nor the log hears of its write errors).
TEST_F(TiffTest, HandlersOfPageCountAndWriter) {
  WriteText(Path("foreign.tif"), std::string("II*\0garbage that is not a directory", 35));
  static int calls;
  calls = 0;
  TIFFErrorHandler mine = [](const char*, const char*, va_list) { calls++; };
  TIFFErrorHandler before = TIFFSetErrorHandler(mine);
  LogWatch log;
  EXPECT_EQ(TIFFPageCount(Path("foreign.tif").c_str()), 0);
  EXPECT_GT(calls, 0);
  calls = 0;
  std::string node = Path("full");
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    PageBitmap page = MakePage(64, 16, Box{1, 1, 9, 9});
    EXPECT_EQ(TIFFWrite(node.c_str(), &page, 1), 0);
    BmpDestroy(&page);
    EXPECT_EQ(calls, 0);
  }
  EXPECT_EQ(TIFFSetErrorHandler(before), mine);
  std::string text = log.Text();
  // libtiff's messages (their modules are named TIFF...) reach no line.
  EXPECT_FALSE(Has(text, "TIFF")) << text;
}

// Pages whose rows lie twice as far apart as their columns (204 x 98 dpi, a
// fax at normal resolution) are read with every row twice, so they keep
// their physical size; square pixels are read as they are.
TEST_F(TiffTest, NormalResolutionRowsAreRepeated) {
  PageBitmap page = MakePage(1728, 1143, Box{10, 1100, 500, 1142});
  BmpSetPixel(&page, 700, 0, BMP_BLACK);
  ASSERT_EQ(TIFFWrite(Path("fine.tif").c_str(), &page, 1), 1);
  BmpDestroy(&page);
  ASSERT_EQ(Shell("cp " + Path("fine.tif") + " " + Path("normal.tif") + " && tiffset -s 282 204 " + Path("normal.tif") +
                  " && tiffset -s 283 98 " + Path("normal.tif")),
            "");
  Pages pages;
  ASSERT_EQ(pages.Read(Path("fine.tif")), 1);
  EXPECT_EQ(pages.p[0].height, 1143);
  ASSERT_EQ(pages.Read(Path("normal.tif")), 1);
  const PageBitmap* p = &pages.p[0];
  EXPECT_EQ(p->width, 1728);
  ASSERT_EQ(p->height, 2286);
  for (int y : {0, 1}) EXPECT_EQ(BmpGetPixel(p, 700, y) & 0xFFFFFF, 0u) << y;
  EXPECT_EQ(BmpGetPixel(p, 700, 2) & 0xFFFFFF, 0xFFFFFFu);
  for (int y : {2199, 2200, 2285}) EXPECT_EQ(BmpGetPixel(p, 10, y) & 0xFFFFFF, y >= 2200 ? 0u : 0xFFFFFFu) << y;
}

// A document of more pages than the readers take is refused before its
// pages are read, not cut; a range within it can still be read.
TEST_F(TiffTest, TooManyPagesRefused) {
  std::vector<PageBitmap> pages(BMP_MAX_PAGES + 1);
  for (PageBitmap& p : pages) ASSERT_TRUE(BmpInit(&p, 8, 1, BMP_WHITE));
  ASSERT_EQ(TIFFWrite(Path("long.tif").c_str(), pages.data(), (int)pages.size()), 1);
  for (PageBitmap& p : pages) BmpDestroy(&p);
  LogWatch log;
  Pages read;
  EXPECT_EQ(read.Read(Path("long.tif")), TIFF_READ_NO_MEMORY);
  EXPECT_EQ(read.p, nullptr);
  EXPECT_TRUE(log.Has("error tiff <" + Path("long.tif") + ">: cannot be read (more than 1000 pages)")) << log.Text();
  EXPECT_EQ(read.Read(Path("long.tif"), BMP_MAX_PAGES + 1, 1), 1);
}

// A black-and-white fax page: Group 4, class F tags, 200 dpi, the black box
// exactly where it was, readable by tiffcp and back.
TEST_F(TiffTest, WritesFaxPagesThatLibtiffToolsAccept) {
  const Box box{8, 3, 1000, 9};
  PageBitmap pages[2] = {MakePage(1728, 2338, box), MakePage(1728, 16, box)};
  pages[1].description = strdup("Fax an 0301 2345");
  std::string out = Path("fax.tif");
  ASSERT_EQ(TIFFWrite(out.c_str(), pages, 2), 1);
  std::string info = Shell("tiffinfo " + out);
  for (const char* want :
       {"Compression Scheme: CCITT Group 4", "Resolution: 200, 200 pixels/inch", "FillOrder: lsb-to-msb",
        "Photometric Interpretation: min-is-white", "Software: VAUNDM 3.0.22-30", "Page Number: 0-2",
        "Page Number: 1-2", "Subfile Type: multi-page document", "Image Width: 1728 Image Length: 2338",
        "ImageDescription: Fax an 0301 2345", "Orientation: row 0 top, col 0 lhs"})
    EXPECT_TRUE(Has(info, want)) << want << "\n" << info;
  EXPECT_FALSE(Has(info, "Error")) << info;
  // Every tag of the first page as tiffdump reads it, Group 4 options (293)
  // written as 0 and the whole page in one strip.
  std::string dump = Shell("tiffdump " + out);
  for (const char* tag :
       {"SubFileType (254) LONG (4) 1<2>\n", "ImageWidth (256) SHORT (3) 1<1728>\n",
        "ImageLength (257) SHORT (3) 1<2338>\n", "BitsPerSample (258) SHORT (3) 1<1>\n",
        "Compression (259) SHORT (3) 1<4>\n", "Photometric (262) SHORT (3) 1<0>\n", "FillOrder (266) SHORT (3) 1<2>\n",
        "Orientation (274) SHORT (3) 1<1>\n", "SamplesPerPixel (277) SHORT (3) 1<1>\n",
        "RowsPerStrip (278) LONG (4) 1<4294967295>\n", "XResolution (282) RATIONAL (5) 1<200>\n",
        "YResolution (283) RATIONAL (5) 1<200>\n", "PlanarConfig (284) SHORT (3) 1<1>\n",
        "Group4Options (293) LONG (4) 1<0>\n", "ResolutionUnit (296) SHORT (3) 1<2>\n",
        "PageNumber (297) SHORT (3) 2<0 2>\n", "Software (305) ASCII (2) 17<VAUNDM 3.0.22-30\\0>\n",
        "ImageDescription (270) ASCII (2) 17<Fax an 0301 2345\\0>\n"})
    EXPECT_TRUE(Has(dump, tag)) << tag << dump;

  // Pixels: decoded by tiffinfo, the leftmost pixel in the high bit, 1 = black.
  std::string small = Path("small.tif");
  ASSERT_EQ(Shell("tiffcp " + out + ",1 " + small), "");
  std::vector<int> bytes = StripBytes(small);
  ASSERT_EQ(bytes.size(), 216u * 16);
  int wrong = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 1728; x++) wrong += ((bytes[y * 216 + x / 8] >> (7 - x % 8)) & 1) != box.Inside(x, y);
  EXPECT_EQ(wrong, 0);

  // tiffcp recompresses it; our reader gets the same pages back.
  std::string copy = Path("copy.tif");
  ASSERT_EQ(Shell("tiffcp -c g3 " + out + " " + copy), "");
  Pages back;
  ASSERT_EQ(back.Read(copy), 2);
  EXPECT_STREQ(back.p[1].description, "Fax an 0301 2345");
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(back.p[i].height, pages[i].height);
    EXPECT_EQ(memcmp(back.p[i].pixels, pages[i].pixels, 4u * 1728 * pages[i].height), 0) << i;
  }
  for (PageBitmap& p : pages) BmpDestroy(&p);
}

// Gray, colour and colour with a fourth sample; the resolution follows the width.
TEST_F(TiffTest, WritesGrayAndColourPages) {
  struct Case {
    int color_class;
    const char* info[3];
    std::vector<int> first_pixel;  // decoded bytes of pixel 0
  } cases[] = {
      {BMP_CLASS_GRAY,
       {"Compression Scheme: AdobeDeflate", "Photometric Interpretation: min-is-black", "Bits/Sample: 8"},
       {80}},
      {BMP_CLASS_COLOR, {"Photometric Interpretation: RGB color", "Samples/Pixel: 3", "Bits/Sample: 8"}, {200, 100, 0}},
      {BMP_CLASS_COLOR_ALPHA,
       {"Samples/Pixel: 4", "Resolution: 100, 100 pixels/inch", "AdobeDeflate"},
       {200, 100, 0, 0x7F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color_class);
    PageBitmap page = MakePage(864, 4, Box{0, 0, -1, -1}, c.color_class);
    BmpSetPixel(&page, 0, 0, 0x7FC86400u);  // red 200, green 100, blue 0
    std::string out = Path("c" + std::to_string(c.color_class) + ".tif");
    ASSERT_EQ(TIFFWrite(out.c_str(), &page, 1), 1);
    std::string info = Shell("tiffinfo " + out);
    for (const char* want : c.info) EXPECT_TRUE(Has(info, want)) << want << "\n" << info;
    EXPECT_TRUE(Has(info, "Resolution: 100, 100 pixels/inch")) << info;
    EXPECT_FALSE(Has(info, "Extra Samples")) << info;
    std::vector<int> bytes = StripBytes(out);
    ASSERT_GE(bytes.size(), c.first_pixel.size());
    EXPECT_EQ(std::vector<int>(bytes.begin(), bytes.begin() + c.first_pixel.size()), c.first_pixel);
    BmpDestroy(&page);
  }
}

// Deflate levels outside 3 ... 9 are moved to the nearer end.
TEST_F(TiffTest, DeflateLevelIsLimited) {
  PageBitmap page;
  ASSERT_TRUE(BmpInit(&page, 300, 200, BMP_WHITE));
  page.color_class = BMP_CLASS_GRAY;
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 300; x++) BmpSetPixel(&page, x, y, 0xFF000000u | (((x * x + y * 7) % 251) * 0x010101u));
  struct {
    const char* name;
    int level;
  } writes[] = {{"l1", 1}, {"l3", 3}, {"l9", 9}, {"l12", 12}};
  for (auto& w : writes) ASSERT_EQ(TIFFWriteLevel(Path(w.name).c_str(), &page, 1, w.level), 1);
  ASSERT_EQ(TIFFWrite(Path("default").c_str(), &page, 1), 1);
  EXPECT_EQ(ReadFile(Path("l1")), ReadFile(Path("l3")));
  EXPECT_EQ(ReadFile(Path("default")), ReadFile(Path("l3")));
  EXPECT_EQ(ReadFile(Path("l12")), ReadFile(Path("l9")));
  EXPECT_NE(ReadFile(Path("l3")), ReadFile(Path("l9")));
  BmpDestroy(&page);
}

// Appending adds directories numbered within the call; a missing file is created.
TEST_F(TiffTest, AppendAddsPages) {
  PageBitmap pages[2] = {MakePage(1728, 20, Box{0, 0, 9, 9}), MakePage(1728, 30, Box{0, 0, 9, 9})};
  std::string out = Path("append.tif");
  ASSERT_EQ(TIFFAppend(out.c_str(), pages, 2), 1);
  ASSERT_EQ(TIFFAppendLevel(out.c_str(), pages, 2, 0), 1);
  EXPECT_EQ(TIFFPageCount(out.c_str()), 4);
  std::string info = Shell("tiffinfo " + out);
  for (const char* number : {"Page Number: 0-2", "Page Number: 1-2"}) {
    size_t n = 0;
    for (size_t at = info.find(number); at != std::string::npos; at = info.find(number, at + 1)) n++;
    EXPECT_EQ(n, 2u) << number << "\n" << info;
  }
  EXPECT_FALSE(Has(info, "Error")) << info;
  Pages back;
  ASSERT_EQ(back.Read(out), 4);
  EXPECT_EQ(back.p[3].height, 30);
  for (PageBitmap& p : pages) BmpDestroy(&p);
}

// A write that cannot be completed reports 0 and leaves the file before it.
TEST_F(TiffTest, FailedWritesKeepTheOldFile) {
  PageBitmap page = MakePage(1728, 20, Box{0, 0, 9, 9});
  std::string out = Path("keep.tif");
  ASSERT_EQ(TIFFWrite(out.c_str(), &page, 1), 1);
  std::string before = ReadFile(out);
  {
    LogWatch log;
    std::string nowhere = Path("no/such/folder/x.tif");
    EXPECT_EQ(TIFFWrite(nowhere.c_str(), &page, 1), 0);
    // One line, with the system's reason.
    EXPECT_TRUE(log.Has("error files <" + nowhere + ">: cannot write (2 ")) << log.Text();
    EXPECT_FALSE(log.Has("error tiff <" + nowhere)) << log.Text();
  }
  {
    LogWatch log;
    PageBitmap empty = page;
    empty.pixels = nullptr;
    EXPECT_EQ(TIFFWrite(out.c_str(), &empty, 1), 0);
    EXPECT_EQ(TIFFWrite(out.c_str(), &page, 0), 0);
    EXPECT_TRUE(log.Has("error tiff <" + out + ">: page 1 has no pixels, not written")) << log.Text();
    EXPECT_TRUE(log.Has("error tiff <" + out + ">: no pages to write")) << log.Text();
  }
  // A file size limit makes the write fail half way.
  PageBitmap big;
  ASSERT_TRUE(BmpInit(&big, 800, 800, BMP_WHITE));
  big.color_class = BMP_CLASS_COLOR;
  for (int y = 0; y < 800; y++)
    for (int x = 0; x < 800; x++) BmpSetPixel(&big, x, y, 0xFF000000u | ((x * 2654435761u + y * 40503u) & 0xFFFFFF));
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 1024 * 1024;
  sighandler_t old_sig = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int r = TIFFWrite(out.c_str(), &big, 1);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_sig);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(ReadFile(out), before);
  EXPECT_EQ(Shell("ls " + dir_ + " | grep -c part"), "0\n");
  BmpDestroy(&big);
  BmpDestroy(&page);
}

// In-memory TIFF data becomes fitted fax pages; anything else is refused.
TEST_F(TiffTest, ParseFitsPagesAndRejectsOtherData) {
  WritePbm(Path("wide.pbm"), 3456, 100, Box{0, 0, 3455, 9});
  ASSERT_EQ(Shell("ppm2tiff " + Path("wide.pbm") + " " + Path("w1.tif") + " && tiffcp -c g4 " + Path("w1.tif") + " " +
                  Path("w1.tif") + " " + Path("w1.tif") + " " + Path("wide.tif")),
            "");
  std::string data = ReadFile(Path("wide.tif"));
  PageBitmap* pages = nullptr;
  ASSERT_EQ(TIFFParse(&pages, data.data(), (int)data.size()), 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(pages[i].width, FAX_PAGE_WIDTH);
    EXPECT_EQ(pages[i].height, FAX_PAGE_HEIGHT);
    BmpDestroy(&pages[i]);
  }
  free(pages);
  pages = nullptr;
  ASSERT_EQ(TIFFParseRange(&pages, data.data(), (int)data.size(), 1, 1), 1);
  EXPECT_EQ(pages[0].width, FAX_PAGE_WIDTH);
  BmpDestroy(&pages[0]);
  free(pages);

  pages = nullptr;
  {
    LogWatch log;
    EXPECT_EQ(TIFFParse(&pages, "%PDF-1.4 not a tiff", 19), 0);
    EXPECT_EQ(pages, nullptr);
    EXPECT_TRUE(log.Has("error tiff <data>: bad format (data: Not a TIFF")) << log.Text();
  }
  {
    LogWatch log;
    EXPECT_EQ(TIFFParseRange(&pages, data.data(), (int)data.size(), 4, 1), 0);
    EXPECT_TRUE(log.Has("error tiff <data>: bad or no content")) << log.Text();
  }
}

// TIFFParse reads bilevel pages at one bit per pixel and fits them before
// they become pixels; the pages are the same, pixel for pixel, as reading
// them whole and fitting the pixels (the reference kept here: TIFFRead and
// BmpFit), for pages kept, centred, shifted, cut at blank rows, reduced, at
// normal resolution, white-is-zero, and gray.
TEST_F(TiffTest, ParsedPagesEqualPagesReadAndFitted) {
  struct Case {
    const char* name;
    int w, h;
    const char* convert;  // tiffcp options, or a description of the source
  } cases[] = {
      {"fax", 1728, 2338, "-c g4"},      {"centred", 1728, 2000, "-c g4"}, {"shifted", 1001, 1400, "-c g3"},
      {"cut", 1728, 2400, "-c g4"},      {"reduced", 2000, 2400, "-c g4"}, {"normal", 1728, 1100, "normal"},
      {"minisblack", 1500, 900, "none"}, {"gray", 600, 700, "gray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tif = Path(std::string(c.name) + ".tif");
    if (std::string(c.convert) == "gray") {
      WritePnm(Path("g.pgm"), c.w, c.h, false);
      ASSERT_EQ(Shell("ppm2tiff " + Path("g.pgm") + " " + tif), "");
    } else {
      WritePbm(Path("p.pbm"), c.w, c.h, Box{c.w / 4, 10, c.w / 2, c.h / 3});
      std::string cmd = "ppm2tiff " + Path("p.pbm") + " " + Path("p.tif");
      if (std::string(c.convert) == "normal")
        cmd += " && tiffcp -c g3 " + Path("p.tif") + " " + tif + " && tiffset -s 283 98 " + tif +
               " && tiffset -s 282 204 " + tif;
      else if (std::string(c.convert) == "none")
        cmd += " && tiffcp -c none " + Path("p.tif") + " " + tif + " && tiffset -s 262 1 " + tif;
      else cmd += " && tiffcp " + std::string(c.convert) + " " + Path("p.tif") + " " + tif;
      ASSERT_EQ(Shell(cmd), "");
    }
    std::string data = ReadFile(tif);
    PageBitmap* parsed = nullptr;
    ASSERT_EQ(TIFFParse(&parsed, data.data(), (int)data.size()), 1);
    Pages whole;
    ASSERT_EQ(whole.Read(tif), 1);
    BmpFit(&whole.p[0], FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT);
    EXPECT_EQ(parsed[0].width, whole.p[0].width);
    EXPECT_EQ(parsed[0].height, whole.p[0].height);
    EXPECT_EQ(parsed[0].color_class, whole.p[0].color_class);
    if (parsed[0].width == whole.p[0].width && parsed[0].height == whole.p[0].height) {
      EXPECT_EQ(memcmp(parsed[0].pixels, whole.p[0].pixels, (size_t)parsed[0].width * parsed[0].height * 4), 0);
    }
    BmpDestroy(&parsed[0]);
    free(parsed);
  }
}

}  // namespace

// PDF writer: the file's structure checked by qpdf and pdfinfo, its pages
// rendered by pdftoppm and compared with the page bitmaps, and the packed
// samples of each colour class.
#include "imaging/pdf.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::ScratchDir;

struct Page {
  PageBitmap bmp{};
  Page(int w, int h, uint32_t fill = BMP_WHITE) { EXPECT_EQ(BmpInit(&bmp, w, h, fill), 1); }
  ~Page() { BmpDestroy(&bmp); }
};

// A rendered page as 8-bit samples (gray: 1 a pixel, colour: 3).
struct Raster {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
  int At(int x, int y, int c = 0) const { return samples[size_t((y * width + x) * channels + c)]; }
};

// Reads a binary PGM (P5) or PPM (P6) file with maxval 255.
Raster ReadPnm(const std::string& path) {
  Raster r;
  std::string data = ReadFile(path);
  std::istringstream in(data);
  std::string magic;
  int maxval = 0;
  in >> magic >> r.width >> r.height >> maxval;
  in.get();
  r.channels = magic == "P6" ? 3 : 1;
  size_t n = size_t(r.width) * size_t(r.height) * size_t(r.channels);
  size_t at = size_t(in.tellg());
  if (magic.size() == 2 && maxval == 255 && at + n <= data.size())
    r.samples.assign(data.begin() + at, data.begin() + at + n);
  return r;
}

// Renders one page (1-based) of a PDF at exactly width x height pixels.
Raster Render(const std::string& pdf, int page, int width, int height, bool colour) {
  std::string base = pdf + "-p" + std::to_string(page);
  std::string cmd = "pdftoppm -singlefile -aa no -aaVector no " + std::string(colour ? "" : "-gray ") + "-f " +
                    std::to_string(page) + " -l " + std::to_string(page) + " -scale-to-x " + std::to_string(width) +
                    " -scale-to-y " + std::to_string(height) + " " + pdf + " " + base;
  int status = -1;
  RunCommand(cmd + " 2>&1", &status);
  EXPECT_EQ(status, 0) << cmd;
  return ReadPnm(base + (colour ? ".ppm" : ".pgm"));
}

// The value of one field of pdfinfo's report.
std::string InfoField(const std::string& info, const std::string& name) {
  size_t at = info.find("\n" + name + ":");
  if (at == std::string::npos) return "";
  at = info.find_first_not_of(' ', at + name.size() + 2);
  return info.substr(at, info.find('\n', at) - at);
}

// The decoded stream of an object, by qpdf.
std::string StreamData(const std::string& pdf, int object) {
  return RunCommand("qpdf --show-object=" + std::to_string(object) + " --filtered-stream-data " + pdf);
}

}  // namespace

// One black-and-white page: every byte of the frame the format fixes, the
// cross-reference table, the tools' verdicts and the rendered pixels.
TEST(PdfTest, OnePageFile) {
  Page page(64, 96);
  int black = 0;
  for (int y = 10; y < 30; y++)
    for (int x = 5; x < 40; x++, black++) BmpSetPixel(&page.bmp, x, y, BMP_BLACK);
  BmpSetPixel(&page.bmp, 63, 95, 0);  // pixel value 0 is black as well
  BmpSetPixel(&page.bmp, 0, 0, 0xFF000000);
  black += 2;
  std::string path = ScratchDir("pdf") + "/one.pdf";
  ASSERT_EQ(PDFWrite(path.c_str(), &page.bmp, 1), 1);
  std::string pdf = ReadFile(path);

  EXPECT_EQ(pdf.substr(0, 20), "%PDF-1.2\r\n%\xE4\xF6\xFC\xC4\xD6\xDC\xDF\r\n");
  EXPECT_EQ(pdf.find("/PageLayout"), std::string::npos);
  EXPECT_EQ(pdf.find("/PageMode"), std::string::npos);
  // Objects 1 to 3 byte for byte; the creation date is a local time with its
  // offset from UTC.
  size_t date_at = pdf.find("/CreationDate (D:");
  ASSERT_NE(date_at, std::string::npos);
  date_at += 15;
  std::string date = pdf.substr(date_at, 23);
  for (size_t i = 2; i < 16; i++) EXPECT_TRUE(isdigit((unsigned char)date[i])) << date;
  EXPECT_TRUE(date[16] == '+' || date[16] == '-') << date;
  EXPECT_EQ(date.substr(19, 1) + date.substr(22, 1), "''") << date;
  EXPECT_EQ(pdf.substr(20, pdf.find("4 0 obj\r\n") - 20),
            "1 0 obj\r\n << /Producer (VAUN Dialog Manager 3.0.22.30)\r\n    /CreationDate (" + date +
                ")\r\n >>\r\nendobj\r\n"
                "2 0 obj\r\n << /Type /Catalog\r\n    /Pages 3 0 R\r\n >>\r\nendobj\r\n"
                "3 0 obj\r\n << /Type /Pages\r\n"
                "    /Resources << /Procset [/PDF /Text /ImageB /ImageC /ImageI] >>\r\n"
                "    /Count 1\r\n    /Kids [\r\n     4 0 R\r\n      ]\r\n >>\r\nendobj\r\n");
  EXPECT_NE(pdf.find("4 0 obj\r\n << /Type /Page\r\n    /Parent 3 0 R\r\n"
                     "    /Resources << /XObject << /Im0 6 0 R >> >>\r\n"
                     "    /MediaBox [0 0 595.3 841.9]\r\n    /Contents 5 0 R\r\n >>\r\nendobj\r\n"),
            std::string::npos);
  const char* content = "q 1 0 0 1 0 0 cm 595.3 0 0 841.9 0 0 cm /Im0 Do Q";
  EXPECT_NE(pdf.find("5 0 obj\r\n <<\r\n    /Length " + std::to_string(strlen(content)) + "\r\n >>\r\nstream\r\n" +
                     content + "\r\nendstream\r\nendobj\r\n"),
            std::string::npos);
  const std::string image_head =
      "6 0 obj\r\n << /Type /XObject\r\n    /Subtype /Image\r\n    /Width 64\r\n    /Height 96\r\n"
      "    /ColorSpace /DeviceGray\r\n    /BitsPerComponent 1\r\n    /Filter /CCITTFaxDecode\r\n"
      "    /DecodeParms << /K -1 /Columns 64 /Rows 96 >>\r\n    /Length ";
  size_t image_at = pdf.find(image_head);
  ASSERT_NE(image_at, std::string::npos);
  // The stream's length, then exactly that many bytes between "stream" and
  // "endstream".
  size_t length_at = image_at + image_head.size();
  size_t length = std::stoul(pdf.substr(length_at, 12));
  std::string frame = std::to_string(length) + "\r\n >>\r\nstream\r\n";
  ASSERT_EQ(pdf.compare(length_at, frame.size(), frame), 0);
  EXPECT_EQ(pdf.compare(length_at + frame.size() + length, 27, "\r\nendstream\r\nendobj\r\nxref\r\n"), 0);
  // The cross-reference table: 7 entries of 20 bytes, each the offset of its
  // object's header line; startxref points at "xref".
  size_t xref = pdf.rfind("xref\r\n0 7\r\n0000000000 65535 f\r\n");
  ASSERT_NE(xref, std::string::npos);
  for (int i = 1; i <= 6; i++) {
    std::string entry = pdf.substr(xref + 31 + 20 * size_t(i - 1), 20);
    ASSERT_EQ(entry.substr(10), " 00000 n\r\n") << i;
    size_t offset = std::stoul(entry.substr(0, 10));
    EXPECT_EQ(pdf.compare(offset, std::to_string(i).size() + 8, std::to_string(i) + " 0 obj\r\n"), 0) << i;
  }
  EXPECT_NE(pdf.find("trailer\r\n << /Size 7\r\n    /Info 1 0 R\r\n    /Root 2 0 R\r\n >>\r\nstartxref\r\n" +
                     std::to_string(xref) + "\r\n%%EOF\r\n"),
            std::string::npos);

  int status = -1;
  std::string check = RunCommand("qpdf --check " + path + " 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
  std::string info = "\n" + RunCommand("pdfinfo " + path + " 2>&1");
  EXPECT_EQ(InfoField(info, "Pages"), "1") << info;
  EXPECT_EQ(InfoField(info, "Page size"), "595.3 x 841.9 pts (A4)") << info;
  EXPECT_EQ(InfoField(info, "Producer"), "VAUN Dialog Manager 3.0.22.30") << info;
  EXPECT_EQ(InfoField(info, "PDF version"), "1.2") << info;

  // Rendered four times enlarged (the renderer does not smooth there), each
  // image pixel sampled at its centre.
  Raster r = Render(path, 1, 4 * 64, 4 * 96, false);
  ASSERT_EQ(r.samples.size(), size_t(16 * 64 * 96));
  int diffs = 0, rendered_black = 0;
  for (int y = 0; y < 96; y++) {
    for (int x = 0; x < 64; x++) {
      bool b = r.At(4 * x + 2, 4 * y + 2) < 128;
      rendered_black += b;
      diffs += b != ((BmpGetPixel(&page.bmp, x, y) & 0xFFFFFF) == 0);
    }
  }
  EXPECT_EQ(diffs, 0);
  EXPECT_EQ(rendered_black, black);
}

// Three pages of the three colour classes: object numbers, the catalog's
// layout lines, the packed samples as qpdf decodes them, and the colours
// pdftoppm renders.
TEST(PdfTest, ThreePagesOfEachClass) {
  Page bw(13, 4), gray(10, 6), colour(5, 8);
  BmpSetPixel(&bw.bmp, 0, 0, BMP_BLACK);
  BmpSetPixel(&bw.bmp, 12, 3, BMP_BLACK);
  BmpSetPixel(&bw.bmp, 7, 1, 0x00010101);  // not all 0: white
  BmpFill(&gray.bmp, 0xFF808080);
  BmpSetPixel(&gray.bmp, 2, 3, 0xFF404040);
  BmpSetPixel(&colour.bmp, 1, 2, 0xFFFF0000);
  BmpSetPixel(&colour.bmp, 4, 7, 0xFF0000FF);
  PageBitmap pages[3] = {bw.bmp, gray.bmp, colour.bmp};
  std::string path = ScratchDir("pdf") + "/three.pdf";
  ASSERT_EQ(PDFWrite(path.c_str(), pages, 3), 1);
  std::string pdf = ReadFile(path);

  EXPECT_NE(pdf.find(" << /Type /Catalog\r\n    /Pages 3 0 R\r\n    /PageLayout /OneColumn\r\n"
                     "    /PageMode /UseThumbs\r\n >>\r\n"),
            std::string::npos);
  EXPECT_NE(pdf.find("    /Count 3\r\n    /Kids [\r\n     4 0 R\r\n     5 0 R\r\n     6 0 R\r\n      ]\r\n"),
            std::string::npos);
  EXPECT_NE(pdf.find("6 0 obj\r\n << /Type /Page\r\n    /Parent 3 0 R\r\n"
                     "    /Resources << /XObject << /Im2 12 0 R >> >>\r\n"
                     "    /MediaBox [0 0 595.3 841.9]\r\n    /Contents 9 0 R\r\n"),
            std::string::npos);
  EXPECT_NE(pdf.find("/Im2 Do Q"), std::string::npos);
  EXPECT_NE(pdf.find("11 0 obj\r\n << /Type /XObject\r\n    /Subtype /Image\r\n    /Width 10\r\n    /Height 6\r\n"
                     "    /ColorSpace /DeviceGray\r\n    /BitsPerComponent 8\r\n"),
            std::string::npos);
  EXPECT_NE(pdf.find("12 0 obj\r\n << /Type /XObject\r\n    /Subtype /Image\r\n    /Width 5\r\n    /Height 8\r\n"
                     "    /ColorSpace /DeviceRGB\r\n    /BitsPerComponent 8\r\n"),
            std::string::npos);
  EXPECT_NE(pdf.find("xref\r\n0 13\r\n"), std::string::npos);
  EXPECT_NE(pdf.find(" << /Size 13\r\n"), std::string::npos);

  int status = -1;
  std::string check = RunCommand("qpdf --check " + path + " 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_EQ(InfoField("\n" + RunCommand("pdfinfo " + path), "Pages"), "3");

  // The black-and-white page is its Group 4 data, which pdfimages decodes
  // to exactly the page's pixels (PBM: rows of 2 bytes, 1 for black).
  std::string list = RunCommand("pdfimages -list " + path);
  EXPECT_NE(list.find("ccitt"), std::string::npos) << list;
  std::string prefix = ScratchDir("pdf") + "/three-img";
  RunCommand("pdfimages -f 1 -l 1 " + path + " " + prefix);
  std::string pbm = ReadFile(prefix + "-000.pbm");
  ASSERT_EQ(pbm.substr(0, 8), "P4\n13 4\n") << pbm;
  ASSERT_EQ(pbm.size(), 16u);
  for (size_t i = 1; i < 8; i += 2) pbm[8 + i] = char(pbm[8 + i] & 0xF8);  // the 3 unused bits of a row
  EXPECT_EQ(pbm.substr(8), std::string("\x80\x00\x00\x00\x00\x00\x00\x08", 8));
  std::string s = StreamData(path, 11);
  ASSERT_EQ(s.size(), 60u);
  EXPECT_EQ((uint8_t)s[3 * 10 + 2], 0x40);
  EXPECT_EQ((uint8_t)s[0], 0x80);
  s = StreamData(path, 12);
  ASSERT_EQ(s.size(), 3u * 5 * 8);
  EXPECT_EQ(s.substr((2 * 5 + 1) * 3, 3), std::string("\xFF\x00\x00", 3));
  EXPECT_EQ(s.substr((7 * 5 + 4) * 3, 3), std::string("\x00\x00\xFF", 3));

  // Rendered four times enlarged, where the renderer does not smooth; each
  // image pixel is sampled at its centre.
  Raster g = Render(path, 2, 40, 24, false);
  ASSERT_EQ(g.samples.size(), 40u * 24);
  EXPECT_NEAR(g.At(2, 2), 0x80, 2);
  EXPECT_NEAR(g.At(4 * 2 + 2, 4 * 3 + 2), 0x40, 2);
  Raster c = Render(path, 3, 20, 32, true);
  ASSERT_EQ(c.samples.size(), 3u * 20 * 32);
  auto rgb = [&](int x, int y) {
    return std::vector<int>{c.At(4 * x + 2, 4 * y + 2, 0), c.At(4 * x + 2, 4 * y + 2, 1),
                            c.At(4 * x + 2, 4 * y + 2, 2)};
  };
  EXPECT_EQ(rgb(1, 2), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(rgb(4, 7), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(rgb(0, 0), (std::vector<int>{255, 255, 255}));
}

// The image kind is decided by every pixel of the page, also when the pixel
// that decides comes last, after black, white and gray ones.
TEST(PdfTest, ImageKindDecidedByTheWholePage) {
  struct {
    uint32_t first, last;  // pixels at the top left and the bottom right
    const char* kind;
  } cases[] = {
      {0xFF030303, 0xFFFCFCFC, "/Filter /CCITTFaxDecode"},  // near black and near white: black and white
      {BMP_BLACK, 0xFF808080, "/ColorSpace /DeviceGray\r\n    /BitsPerComponent 8"},
      {0xFF808080, 0xFF808081, "/ColorSpace /DeviceRGB"},  // gray first, colour decides
  };
  for (auto& c : cases) {
    Page page(40, 30);
    BmpSetPixel(&page.bmp, 0, 0, c.first);
    BmpSetPixel(&page.bmp, 39, 29, c.last);
    std::string path = ScratchDir("pdf") + "/kind.pdf";
    ASSERT_EQ(PDFWrite(path.c_str(), &page.bmp, 1), 1);
    EXPECT_NE(ReadFile(path).find(c.kind), std::string::npos) << c.kind;
  }
}

TEST(PdfTest, PackImage) {
  Page bw(9, 2);
  BmpSetPixel(&bw.bmp, 8, 0, BMP_BLACK);
  uint8_t* out = nullptr;
  int color_class = -1;
  int n = PDFPackImage(&out, &bw.bmp, &color_class);
  ASSERT_GT(n, 0);
  EXPECT_EQ(color_class, 0);
  uint8_t packed[16];
  uLongf size = sizeof packed;
  ASSERT_EQ(uncompress(packed, &size, out, uLong(n)), Z_OK);
  free(out);
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(packed[0], 0xFF);
  EXPECT_EQ(packed[1], 0x00);  // the black ninth pixel and the unused bits
  EXPECT_EQ(packed[2], 0xFF);
  EXPECT_EQ(packed[3], 0x80);
  EXPECT_EQ(PDFPackImage(&out, nullptr, &color_class), -1);
  EXPECT_EQ(out, nullptr);
}

// The creation date carries the offset from UTC in effect at that moment.
TEST(PdfTest, CreationDate) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    int64_t when;
    const char* date;
  };
  const Case cases[] = {
      {"UTC0", 1750000000, "D:20250615150640-00'00'"},
      {"CET-1", 1750000000, "D:20250615160640+01'00'"},
      {"EST5", 1750000000, "D:20250615100640-05'00'"},
      {"IST-5:30", 1750000000, "D:20250615203640+05'30'"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1750000000, "D:20250615170640+02'00'"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1736000000, "D:20250104151320+01'00'"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    char date[32];
    PDFCreationDate(date, sizeof date, c.when);
    EXPECT_STREQ(date, c.date) << c.tz;
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(PdfTest, Failures) {
  Page page(8, 8);
  std::string path = ScratchDir("pdf") + "/never.pdf";
  EXPECT_EQ(PDFWrite(path.c_str(), nullptr, 1), 0);
  EXPECT_EQ(PDFWrite(path.c_str(), &page.bmp, 0), 0);
  EXPECT_EQ(PDFWrite(path.c_str(), &page.bmp, -1), 0);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(PDFWrite((ScratchDir("pdf") + "/missing/x.pdf").c_str(), &page.bmp, 1), 0);
  // A write that fails midway (file size limit): not reported written, and
  // no part of the file is left.
  std::string cut = ScratchDir("pdf") + "/cut.pdf";
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 300;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int written = PDFWrite(cut.c_str(), &page.bmp, 1);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(written, 0);
  EXPECT_FALSE(Exists(cut));
  // An existing file is replaced.
  std::string again = ScratchDir("pdf") + "/again.pdf";
  {
    std::ofstream o(again);
    o << std::string(5000, 'x');
  }
  ASSERT_EQ(PDFWrite(again.c_str(), &page.bmp, 1), 1);
  std::string replaced = ReadFile(again);
  EXPECT_EQ(replaced.substr(0, 8), "%PDF-1.2");
  EXPECT_LT(replaced.size(), 5000u);
  EXPECT_EQ(replaced.substr(replaced.size() - 7), "%%EOF\r\n");
}

// Fax document conversions, slots, headline and logo. Input documents are made
// with the SFF and TIFF writers and with tiffcp; outputs are witnessed by
// tiffinfo, qpdf, pdfinfo and pngcheck.
#include "imaging/fax.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/files.h"
#include "imaging/pdf.h"
#include "imaging/pngio.h"
#include "imaging/sff.h"
#include "imaging/tiffpages.h"
#include "testsupport/files_testutil.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

using testsupport::LogWatch;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteText;

namespace {

using testsupport::Has;
using testsupport::PdfPages;
using testsupport::Shell;

using testsupport::Exists;

// count white pages of w x h, each with a black box whose size depends on
// the page number.
struct Pages {
  std::vector<PageBitmap> p;
  Pages(int count, int w, int h) : p((size_t)count) {
    for (int i = 0; i < count; i++) {
      BmpInit(&p[(size_t)i], w, h, BMP_WHITE);
      for (int y = h / 4; y < h / 4 + 40 + 20 * i; y++)
        for (int x = w / 4; x < w / 2; x++) BmpSetPixel(&p[(size_t)i], x, y, BMP_BLACK);
    }
  }
  ~Pages() {
    for (PageBitmap& b : p) BmpDestroy(&b);
  }
  int n() const { return (int)p.size(); }
};

std::string SffDoc(int count) {
  Pages pages(count, 1728, 600);
  uint32_t size = 0;
  uint8_t* doc = SFFBuild(pages.p.data(), count, &size);
  std::string s((const char*)doc, size);
  free(doc);
  return s;
}

std::string TiffDoc(const std::string& dir, int count, int w, int h, bool big_endian) {
  Pages pages(count, w, h);
  std::string path = dir + "/in.tif";
  EXPECT_EQ(TIFFWrite(path.c_str(), pages.p.data(), count), 1);
  if (big_endian) {
    std::string be = dir + "/in-be.tif";
    Shell("tiffcp -B -c lzw " + path + " " + be);
    path = be;
  }
  return ReadFile(path);
}

void FreePages(PageBitmap* pages, int count) {
  for (int i = 0; i < count; i++) BmpDestroy(&pages[i]);
  free(pages);
}

// Directory sizes reported by tiffinfo: "Image Width: W Image Length: H".
std::vector<std::string> TiffSizes(const std::string& path) {
  std::string out = Shell("tiffinfo " + path);
  std::vector<std::string> sizes;
  for (size_t at = out.find("Image Width: "); at != std::string::npos; at = out.find("Image Width: ", at + 1)) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at + 13, end - at - 13);
    // "1728 Image Length: 2338" -> "1728x2338"
    size_t sp = line.find(' ');
    std::string w = line.substr(0, sp);
    size_t l = line.find("Length: ");
    std::string h = line.substr(l + 8);
    h = h.substr(0, h.find_first_of(" \t"));
    sizes.push_back(w + "x" + h);
  }
  return sizes;
}

}  // namespace

// Every input kind to every output, witnessed by the independent tools.
TEST(FaxConvert, EveryInputToEveryOutput) {
  struct Case {
    const char* name;
    int kind;
    int pages;
    std::string size;  // page size in the TIFF output
  } cases[] = {
      {"sff", DOC_KIND_SFF, 2, "1728x2292"},  // kept as read: short pages are filled up to A4
      {"tiff-le", DOC_KIND_TIFF, 2, "1728x2338"},
      {"tiff-be", DOC_KIND_TIFF, 3, "1728x2338"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = ScratchDir("convert");
    std::string doc =
        c.kind == DOC_KIND_SFF ? SffDoc(c.pages) : TiffDoc(dir, c.pages, 1000, 1400, std::string(c.name) == "tiff-be");
    ASSERT_GT(doc.size(), 4u);
    EXPECT_EQ(GetDocKind(doc.data()), c.kind);
    std::string base = dir + "/out.pdf";
    int pages = -1;
    EXPECT_EQ(ConvertDoc(doc.data(), (int)doc.size(), base.c_str(), CONVERT_ALL, &pages), CONVERT_ALL);
    EXPECT_EQ(pages, c.pages);

    std::string pdf = dir + "/out.pdf", tif = dir + "/out.tif", png = dir + "/out.png", sff = dir + "/out.sff";
    EXPECT_TRUE(Has(Shell("qpdf --check " + pdf), "No syntax or stream encoding errors")) << pdf;
    EXPECT_EQ(PdfPages(pdf), c.pages);
    std::vector<std::string> sizes = TiffSizes(tif);
    ASSERT_EQ((int)sizes.size(), c.pages);
    for (const std::string& s : sizes) EXPECT_EQ(s, c.size);
    EXPECT_TRUE(Has(Shell("pngcheck " + png), "OK: ")) << png;
    std::string check = Shell("pngcheck -v " + png);
    EXPECT_TRUE(Has(check, "RGB+alpha")) << check;
    PageBitmap* small = nullptr;
    ASSERT_EQ(PNGRead(&small, png.c_str()), 1);
    EXPECT_LE(small->width, FAX_PNG_WIDTH);
    EXPECT_LE(small->height, FAX_PNG_HEIGHT);
    EXPECT_GT(small->width, FAX_PNG_WIDTH / 2);
    BmpFree(small);

    std::string sff_out = ReadFile(sff);
    if (c.kind == DOC_KIND_SFF) {
      EXPECT_EQ(sff_out, doc);  // the input bytes themselves
    } else {
      PageBitmap* back = nullptr;
      EXPECT_EQ(SFFParse(&back, (const uint8_t*)sff_out.data(), (uint32_t)sff_out.size()), c.pages);
      FreePages(back, c.pages);
    }
  }
}

TEST(FaxConvert, OnlyTheRequestedFilesAndFitting) {
  std::string dir = ScratchDir("mask");
  std::string sff = SffDoc(1);
  std::string base = dir + "/a";
  EXPECT_EQ(ConvertDoc(sff.data(), (int)sff.size(), base.c_str(), CONVERT_SFF, nullptr), CONVERT_SFF);
  EXPECT_EQ(ReadFile(base + ".sff"), sff);
  EXPECT_FALSE(Exists(base + ".pdf") || Exists(base + ".tif") || Exists(base + ".png"));

  // An A4 page at 300 dpi comes out fitted to the fax page.
  std::string tif = TiffDoc(dir, 1, 2480, 3508, false);
  std::string b2 = dir + "/big.x";
  int pages = 0;
  EXPECT_EQ(ConvertDoc(tif.data(), (int)tif.size(), b2.c_str(), CONVERT_TIF | CONVERT_PNG, &pages),
            CONVERT_TIF | CONVERT_PNG);
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(TiffSizes(dir + "/big.tif"), std::vector<std::string>{"1728x2338"});
  EXPECT_FALSE(Exists(dir + "/big.pdf"));

  // A PNG that cannot be written leaves the other bits.
  mkdir((dir + "/c.png").c_str(), 0775);
  std::string b3 = dir + "/c";
  EXPECT_EQ(ConvertDoc(sff.data(), (int)sff.size(), b3.c_str(), CONVERT_ALL, &pages), CONVERT_ALL & ~CONVERT_PNG);
  EXPECT_EQ(pages, 1);

  // An SFF copy that cannot be put in place leaves neither it nor a part file.
  mkdir((dir + "/d.sff").c_str(), 0775);
  mkdir((dir + "/d.sff/x").c_str(), 0775);
  std::string b4 = dir + "/d";
  EXPECT_EQ(ConvertDoc(sff.data(), (int)sff.size(), b4.c_str(), CONVERT_SFF | CONVERT_PDF, &pages), CONVERT_PDF);
  EXPECT_EQ(Shell("ls " + dir + " | grep -c part"), "0\n");
}

TEST(FaxConvert, BadInputFailsWithItsMessage) {
  std::string dir = ScratchDir("bad");
  std::string base = dir + "/x.pdf";
  std::string tiff_junk = std::string("II*\0", 4) + std::string(200, '\x55');
  struct Case {
    std::string data;
    const char* message;
  } cases[] = {
      {"hello world", "input is not TIFF, SFF or PDF"},
      {"%PDF-1.4\n%%EOF\n", "no PDF support"},
      {"Sfff" + std::string(40, '\0'), ""},
      {tiff_junk, "bad TIFF format ("},
  };
  // Each failure is said as an error of the fax component naming what was
  // converted: the output for data, the document for a file.
  auto said = [](const LogWatch& log, const std::string& object, const char* why) {
    return log.Has("error fax <" + object + ">: " + why);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LogWatch log;
    int pages = 7;
    EXPECT_EQ(ConvertDoc(c.data.data(), (int)c.data.size(), base.c_str(), CONVERT_ALL, &pages), 0);
    EXPECT_EQ(pages, 0);
    EXPECT_TRUE(said(log, base, c.message)) << log.Text();
    // The conversion in memory fails alike.
    LogWatch mem;
    uint32_t size = 7;
    pages = 7;
    EXPECT_EQ(ConvertDocToSFF(c.data.data(), (int)c.data.size(), &size, &pages), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(pages, 0);
    EXPECT_TRUE(said(mem, "data", c.message)) << mem.Text();
    // And so does the conversion of the same bytes as a file.
    WriteText(dir + "/doc.in", c.data);
    LogWatch file;
    pages = 7;
    EXPECT_EQ(ConvertDocFile((dir + "/doc.in").c_str(), base.c_str(), CONVERT_ALL, &pages), 0);
    EXPECT_EQ(pages, 0);
    EXPECT_TRUE(said(file, dir + "/doc.in", c.message)) << file.Text();
    unlink((dir + "/doc.in").c_str());
  }
  // A file that cannot be read, or is empty.
  {
    LogWatch log;
    EXPECT_EQ(ConvertDocFile((dir + "/missing.tif").c_str(), base.c_str(), CONVERT_ALL, nullptr), 0);
    EXPECT_TRUE(said(log, dir + "/missing.tif", "can't open the document (No such file or directory)")) << log.Text();
    WriteText(dir + "/empty.tif", "");
    EXPECT_EQ(ConvertDocFile((dir + "/empty.tif").c_str(), base.c_str(), CONVERT_ALL, nullptr), 0);
    EXPECT_TRUE(said(log, dir + "/empty.tif", "input is not TIFF, SFF or PDF")) << log.Text();
    unlink((dir + "/empty.tif").c_str());
  }
  int pages = 7;
  EXPECT_EQ(ConvertDoc(nullptr, 10, base.c_str(), CONVERT_ALL, &pages), 0);
  EXPECT_EQ(pages, 0);
  EXPECT_EQ(ConvertDoc("Sfff", 0, base.c_str(), CONVERT_ALL, nullptr), 0);
  EXPECT_EQ(GetDocKind(nullptr), DOC_KIND_OTHER);
  EXPECT_EQ(GetDocKind("%PDF"), DOC_KIND_OTHER);

  // A base path that does not fit the working path is refused, not cut.
  std::string sff = SffDoc(1);
  std::string longbase = dir + "/" + std::string(300 - dir.size(), 'a') + ".pdf";
  LogWatch log;
  EXPECT_EQ(ConvertDoc(sff.data(), (int)sff.size(), longbase.c_str(), CONVERT_SFF, &pages), 0);
  EXPECT_TRUE(log.Has("error fax <..." + longbase.substr(longbase.size() - 93) + ">: output path too long"))
      << log.Text();
  EXPECT_EQ(Shell("ls " + dir), "");

  // No base path at all is said as such, not as a path too long.
  LogWatch none;
  EXPECT_EQ(ConvertDoc(sff.data(), (int)sff.size(), nullptr, CONVERT_SFF, &pages), 0);
  EXPECT_TRUE(none.Has("error fax: no output path")) << none.Text();
  EXPECT_FALSE(none.Has("too long")) << none.Text();

  // An SFF document of more pages than the readers take fails whole.
  std::string many = SffDoc(1);
  std::string page = many.substr(60, many.size() - 60 - 18), tail = many.substr(many.size() - 18);
  many = many.substr(0, 60);
  for (int i = 0; i <= BMP_MAX_PAGES; i++) many += page;
  many += tail;
  LogWatch big;
  pages = 7;
  EXPECT_EQ(ConvertDoc(many.data(), (int)many.size(), base.c_str(), CONVERT_ALL, &pages), 0);
  EXPECT_EQ(pages, 0);
  EXPECT_TRUE(said(big, base, "SFF document too large")) << big.Text();
  EXPECT_EQ(Shell("ls " + dir), "");
}

// A broken document leaves one log line: how grave, the fax component, the
// document, and libtiff's reason, which reaches the log in no line of its own.
TEST(FaxConvert, BrokenDocumentIsOneLineWithTheReason) {
  std::string dir = ScratchDir("brokenline");
  // A directory of 0x7F7F entries at offset 8, of which the file holds none.
  const std::string broken = std::string("II*\0\x08\0\0\0\x7F\x7F", 10) + std::string(30, '\0');
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {{"cut.tif", broken}, {"cut-page.tif", ""}};
  // A document whose second page lies beyond its end.
  std::vector<PageBitmap> two(2);
  for (PageBitmap& p : two) ASSERT_TRUE(BmpInit(&p, 64, 8, BMP_WHITE));
  ASSERT_EQ(TIFFWrite((dir + "/two.tif").c_str(), two.data(), 2), 1);
  for (PageBitmap& p : two) BmpDestroy(&p);
  std::string whole = ReadFile(dir + "/two.tif");
  cases[1].data = whole.substr(0, whole.size() / 2 + 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    WriteText(path, c.data);
    LogWatch log(LogWatch::kFileOnly);
    EXPECT_EQ(ConvertDocFile(path.c_str(), (dir + "/out").c_str(), CONVERT_ALL, nullptr), 0);
    const std::string text = log.Text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    const std::regex line("\\[[0-9. :]{19}\\] error fax <" + path +
                          ">: bad TIFF format \\((not every page can be reached: )?TIFF[A-Za-z]+: .+\\)\r\n");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
  }
}

// A TIFF document of more pages than the readers take is refused in one
// line, as too long, not also called a bad TIFF.
TEST(FaxConvert, TooManyTiffPagesSaidOnce) {
  std::string dir = ScratchDir("manytiff");
  std::vector<PageBitmap> many(BMP_MAX_PAGES + 1);
  for (PageBitmap& p : many) ASSERT_TRUE(BmpInit(&p, 8, 1, BMP_WHITE));
  ASSERT_EQ(TIFFWrite((dir + "/long.tif").c_str(), many.data(), (int)many.size()), 1);
  for (PageBitmap& p : many) BmpDestroy(&p);
  const std::string tiff = ReadFile(dir + "/long.tif");
  LogWatch log;
  int pages = 7;
  EXPECT_EQ(ConvertDoc(tiff.data(), (int)tiff.size(), (dir + "/x.pdf").c_str(), CONVERT_ALL, &pages), 0);
  EXPECT_EQ(pages, 0);
  const std::string text = log.Text();
  EXPECT_NE(text.find("error fax <" + dir + "/x.pdf>: TIFF document refused (more than 1000 pages)"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("bad TIFF format"), std::string::npos) << text;
}

// A temporary name that does not fit the caller's path buffer is refused
// with its own error code and no file is made (before, the file was made and
// a cut name handed back, which the next step then failed to open). TIFF data
// is converted where it lies and needs no temporary file, so it converts in
// such a folder too.
TEST(FaxConvert, TemporaryNameTooLongIsRefused) {
  std::string dir = ScratchDir("longtemp");
  // The folder with its '/' fits a path (260 bytes), its file names do not.
  std::string folder = dir;
  while (folder.size() < 244) {
    folder += "/" + std::string(std::min<size_t>(100, 244 - folder.size() - 1), 't');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
  }
  const char* old = getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", folder.c_str(), 1);
  char probe[1024] = "";
  FILE* made = FileCreateTemp(probe, sizeof probe, "tif");
  if (made) {
    fclose(made);
    remove(probe);
  }
  const bool ours = std::string(probe).rfind(folder + "/", 0) == 0;
  char name[260] = "";
  SetLastError(0);
  FILE* cut = FileCreateTemp(name, sizeof name, "tif");
  const DWORD error = GetLastError();
  if (cut) fclose(cut);
  Pages page(1, 1728, 100);
  BmpFill(&page.p[0], BMP_WHITE);
  const std::string tiff = dir + "/in.tif";
  ASSERT_EQ(TIFFWrite(tiff.c_str(), page.p.data(), 1), 1);
  const std::string data = testsupport::ReadFile(tiff);
  int pages = 0;
  const int written = ConvertDoc(data.data(), (int)data.size(), (dir + "/x.pdf").c_str(), CONVERT_SFF, &pages);
  const std::string left = Shell("ls " + folder);
  setenv("TMPDIR", saved.c_str(), 1);
  if (!ours) GTEST_SKIP() << "the temporary folder was chosen before this test, in " << probe;
  EXPECT_EQ(cut, nullptr) << name;
  EXPECT_EQ(error, (DWORD)ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(written, CONVERT_SFF);
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(left, "");
}

// TIFF to SFF fits every page to the fax page: the right part of an A4 page
// at 300 dpi reaches the fax reduced instead of being cut off at 1728
// columns, and the headline's right text ends 100 pixels inside the fax.
TEST(FaxConvert, TiffToSffFitsWidePages) {
  std::string dir = ScratchDir("tosff");
  Pages a4(1, 2480, 3508);
  BmpFill(&a4.p[0], BMP_WHITE);
  for (int y = 1000; y < 1100; y++)
    for (int x = 2380; x < 2470; x++) BmpSetPixel(&a4.p[0], x, y, BMP_BLACK);
  std::string in = dir + "/a4.tif";
  ASSERT_EQ(TIFFWrite(in.c_str(), a4.p.data(), 1), 1);
  for (int headline = 0; headline < 2; headline++) {
    SCOPED_TRACE(headline);
    uint32_t size = 0;
    int count = 0;
    uint8_t* doc =
        headline ? TIFFToSFFWithHeadline(in.c_str(), &size, &count, "", "") : TIFFToSFF(in.c_str(), &size, &count);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(count, 1);
    PageBitmap* back = nullptr;
    ASSERT_EQ(SFFParse(&back, doc, size), 1);
    free(doc);
    EXPECT_GE(back[0].height, 2292);  // the trailing white lines are not coded
    // The box lies at columns 38 + 2380 ... 2470 reduced by 1652 / 2480.
    int box = 0, headline_right = -1;
    for (int y = 0; y < back[0].height; y++)
      for (int x = 1500; x < 1728; x++) {
        bool black = (BmpGetPixel(&back[0], x, y) & 0xFFFFFF) == 0;
        if (black && y > 600) box++;
        if (black && y < 50) headline_right = std::max(headline_right, x);
      }
    EXPECT_GT(box, 3000);
    if (headline) {
      EXPECT_GT(headline_right, 1600);
      EXPECT_LE(headline_right, 1628);
    }
    FreePages(back, 1);
  }
}

// TIFF to SFF takes black-and-white pages at one bit per pixel past fitting
// and dithering; the SFF is byte for byte what the road over 32-bit pages
// makes (read, fit, dither, build): pages kept, centred with a bit shift,
// cut at blank bottom rows, reduced, of normal resolution (rows doubled),
// gray, and from data in memory.
TEST(FaxConvert, TiffToSffOneBitRoadKeepsTheBytes) {
  std::string dir = ScratchDir("tosffbits");
  struct Case {
    const char* name;
    int w, h, count;
    const char* after;  // a command run on the file, %s its path
  } cases[] = {
      {"kept", 1728, 2338, 2, ""},
      {"shifted", 1001, 1400, 1, ""},
      {"cut", 1728, 2400, 1, ""},
      {"reduced", 2000, 2400, 1, ""},
      {"normal resolution", 1728, 1100, 1, "tiffset -s 283 98 %s"},
      {"gray", 1728, 1000, 1, "gray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pages pages(c.count, c.w, c.h);
    if (std::string(c.after) == "gray") {
      for (int x = 0; x < c.w; x++) BmpSetPixel(&pages.p[0], x, 10, 0xFF808080u);
      pages.p[0].color_class = BMP_CLASS_GRAY;
    }
    std::string tif = dir + "/in.tif";
    ASSERT_EQ(TIFFWrite(tif.c_str(), pages.p.data(), c.count), 1);
    if (*c.after && std::string(c.after) != "gray") {
      char cmd[512];
      snprintf(cmd, sizeof cmd, c.after, tif.c_str());
      ASSERT_EQ(Shell(std::string(cmd) + " >/dev/null; echo $?"), "0\n");
    }
    PageBitmap* whole = nullptr;
    ASSERT_EQ(TIFFReadAll(&whole, tif.c_str()), c.count);
    for (int i = 0; i < c.count; i++) {
      BmpFit(&whole[i], FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT);
      BmpDither(&whole[i]);
    }
    uint32_t expected_size = 0;
    uint8_t* expected = SFFBuild(whole, c.count, &expected_size);
    FreePages(whole, c.count);
    ASSERT_NE(expected, nullptr);
    const std::string want((const char*)expected, expected_size);
    free(expected);

    uint32_t size = 0;
    int count = 0;
    uint8_t* doc = TIFFToSFF(tif.c_str(), &size, &count);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(count, c.count);
    EXPECT_TRUE(std::string((const char*)doc, size) == want);
    free(doc);
    const std::string data = ReadFile(tif);
    doc = TIFFDataToSFF(data.data(), (int)data.size(), &size, &count);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(std::string((const char*)doc, size) == want);
    free(doc);
  }
}

// The page-by-page conversion (black-and-white pages at one bit per pixel)
// writes the same bytes as the writers given the whole document as page
// bitmaps (the PDF's creation date aside): for pages kept, centred with a
// bit shift, cut at blank bottom rows and reduced, and for SFF input.
// (Each fax page takes 16 MiB; the address sanitizer under qemu-user runs
// out of address space after a few dozen, so the cases are split in two.)
void ExpectSameAsWholeDocumentWriters(const char* name, int w, int h, int count);

TEST(FaxConvert, StreamedOutputsMatchWholeDocumentWriters) {
  ExpectSameAsWholeDocumentWriters("centred", 1728, 2000, 2);
  ExpectSameAsWholeDocumentWriters("shifted", 1001, 1400, 1);
  ExpectSameAsWholeDocumentWriters("sff", 0, 0, 2);
}

TEST(FaxConvert, StreamedOutputsMatchWholeDocumentWritersCutAndReduced) {
  ExpectSameAsWholeDocumentWriters("cut", 1728, 2400, 1);
  ExpectSameAsWholeDocumentWriters("reduced", 2000, 2400, 1);
}

void ExpectSameAsWholeDocumentWriters(const char* name, int w, int h, int count) {
  auto undated = [](std::string pdf) {
    size_t at = pdf.find("/CreationDate (");
    return at == std::string::npos ? pdf : pdf.erase(at, pdf.find(')', at) - at);
  };
  SCOPED_TRACE(name);
  std::string dir = ScratchDir("same");
  std::string doc = w ? TiffDoc(dir, count, w, h, false) : SffDoc(count);
  int pages = 0;
  ASSERT_EQ(ConvertDoc(doc.data(), (int)doc.size(), (dir + "/conv").c_str(), CONVERT_ALL, &pages), CONVERT_ALL);
  ASSERT_EQ(pages, count);
  PageBitmap* whole = nullptr;
  int parsed = w ? TIFFParse(&whole, doc.data(), (int)doc.size())
                 : SFFParse(&whole, (const uint8_t*)doc.data(), (uint32_t)doc.size());
  ASSERT_EQ(parsed, count);
  ASSERT_EQ(TIFFWrite((dir + "/whole.tif").c_str(), whole, count), 1);
  ASSERT_EQ(SFFWrite((dir + "/whole.sff").c_str(), whole, count), 1);
  ASSERT_EQ(PDFWrite((dir + "/whole.pdf").c_str(), whole, count), 1);
  ASSERT_EQ(PNGWrite((dir + "/whole.png").c_str(), &whole[0], FAX_PNG_WIDTH, FAX_PNG_HEIGHT), 1);
  FreePages(whole, count);
  EXPECT_TRUE(ReadFile(dir + "/conv.tif") == ReadFile(dir + "/whole.tif"));
  if (w) {
    EXPECT_TRUE(ReadFile(dir + "/conv.sff") == ReadFile(dir + "/whole.sff"));
  }
  EXPECT_TRUE(ReadFile(dir + "/conv.png") == ReadFile(dir + "/whole.png"));
  // The SFF made in memory is the SFF file's bytes (an SFF input itself).
  uint32_t size = 0;
  pages = 0;
  uint8_t* sff = ConvertDocToSFF(doc.data(), (int)doc.size(), &size, &pages);
  ASSERT_NE(sff, nullptr);
  EXPECT_EQ(pages, count);
  EXPECT_TRUE(std::string((const char*)sff, size) == (w ? ReadFile(dir + "/conv.sff") : doc));
  free(sff);
  EXPECT_EQ(DocPageCount(doc.data(), (int)doc.size()), count);
  std::string a = undated(ReadFile(dir + "/conv.pdf")), b = undated(ReadFile(dir + "/whole.pdf"));
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b);
  // The document handed over as a file gives the same files.
  WriteText(dir + "/doc.in", doc);
  pages = 0;
  ASSERT_EQ(ConvertDocFile((dir + "/doc.in").c_str(), (dir + "/file.x").c_str(), CONVERT_ALL, &pages), CONVERT_ALL);
  EXPECT_EQ(pages, count);
  for (const char* ext : {".tif", ".sff", ".png"})
    EXPECT_TRUE(ReadFile(dir + "/file" + ext) == ReadFile(dir + "/conv" + ext)) << ext;
  EXPECT_TRUE(undated(ReadFile(dir + "/file.pdf")) == a);
}

// Page counts come from the structure of SFF and TIFF data, also for TIFF
// that is big-endian and compressed otherwise; other data counts as none.
TEST(FaxConvert, DocPageCountFromStructure) {
  std::string dir = ScratchDir("count");
  std::string tiff = TiffDoc(dir, 3, 800, 600, false), be = TiffDoc(dir, 2, 800, 600, true), sff = SffDoc(4);
  struct Case {
    std::string data;
    int pages;
  } cases[] = {
      {tiff, 3},     {be, 2},
      {sff, 4},      {"%PDF-1.4\n%%EOF\n", -1},
      {"hello", -1}, {std::string("II*\0", 4) + std::string(40, '\x55'), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(DocPageCount(c.data.data(), (int)c.data.size()), c.pages);
  EXPECT_EQ(DocPageCount(nullptr, 10), -1);
  EXPECT_EQ(DocPageCount(tiff.data(), 0), -1);
}

// The test routines report to the log, never to standard output.
TEST(FaxTestRoutines, ReportToTheLog) {
  std::string dir = ScratchDir("testroutine");
  Pages one(1, 64, 32);
  std::string in = dir + "/t.tif";
  ASSERT_EQ(TIFFWrite(in.c_str(), one.p.data(), 1), 1);
  LogWatch log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(TIFFReadEx(in.c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(log.Has("page count = 1")) << log.Text();
  EXPECT_TRUE(log.Has("TIFFReadEx(): 0")) << log.Text();
  EXPECT_TRUE(log.Has("TIFFRead(1x1) = ")) << log.Text();
}

TEST(FaxSlots, CollectFromSfffAndConvert) {
  FaxDocInit();
  int s = FaxSlotAlloc();
  ASSERT_GE(s, 0);
  EXPECT_EQ(FaxSlotAppend(s, "line noise", 10), 1);
  EXPECT_EQ(FaxSlotGet(s)->size, 0);
  std::string sff = SffDoc(1);
  std::string chunk = "noise" + sff.substr(0, 100);
  EXPECT_EQ(FaxSlotAppend(s, chunk.data(), (int)chunk.size()), 1);
  EXPECT_EQ(FaxSlotAppend(s, sff.data() + 100, (int)sff.size() - 100), 1);
  const FaxSlot* slot = FaxSlotGet(s);
  ASSERT_EQ(slot->size, (int)sff.size());
  EXPECT_EQ(std::string((const char*)slot->data, (size_t)slot->size), sff);
  EXPECT_EQ(slot->capacity % FAX_SLOT_STEP, 0);
  EXPECT_GE(slot->capacity, slot->size);

  // A header split over chunks is still found, also over several tiny ones.
  for (std::vector<std::string> parts :
       {std::vector<std::string>{"noise S", "ff" + sff.substr(3)},
        std::vector<std::string>{"xS", "f", "f", sff.substr(3)}, std::vector<std::string>{"Sff", "noise" + sff}}) {
    int t = FaxSlotAlloc();
    ASSERT_GE(t, 0);
    for (const std::string& part : parts) EXPECT_EQ(FaxSlotAppend(t, part.data(), (int)part.size()), 1);
    EXPECT_EQ(std::string((const char*)FaxSlotGet(t)->data, (size_t)FaxSlotGet(t)->size), sff);
    FaxSlotFree(t);
  }

  std::string dir = ScratchDir("slot");
  int pages = 0;
  EXPECT_EQ(FaxSlotConvert(s, (dir + "/f.pdf").c_str(), CONVERT_PDF | CONVERT_SFF, &pages), CONVERT_PDF | CONVERT_SFF);
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(ReadFile(dir + "/f.sff"), sff);
  {
    // On the folder printer: one PDF job with the fax's page.
    std::string printers = ScratchDir("printers");
    mkdir((printers + "/Office").c_str(), 0775);
    setenv("VAUN_PRINTER_DIR", printers.c_str(), 1);
    EXPECT_EQ(FaxSlotPrint(s, "Office", "Fax"), 1);
    std::string job = Shell("ls " + printers + "/Office/*.pdf");
    EXPECT_EQ(PdfPages(job.substr(0, job.find('\n'))), 1) << job;
    // The page goes as the fax has it: one bit per pixel, Group 4 coded.
    EXPECT_EQ(Shell("pdfimages -list '" + job.substr(0, job.find('\n')) + "' | awk 'NR > 2 {print $8, $9}'"),
              "1 ccitt\n");
    LogWatch log;
    EXPECT_EQ(FaxSlotPrint(s, "Nowhere", "Fax"), 0);
    EXPECT_TRUE(log.Has("error print <")) << log.Text();
    EXPECT_TRUE(log.Has(">: CreateDC() failed (")) << log.Text();
    unsetenv("VAUN_PRINTER_DIR");
  }
  FaxSlotFree(s);
  for (int bad : {-1, 256, s}) {
    EXPECT_EQ(FaxSlotAppend(bad, "Sfff", 4), 0);
    EXPECT_EQ(FaxSlotConvert(bad, (dir + "/g").c_str(), CONVERT_ALL, &pages), 0);
    FaxSlotFree(bad);  // ignored
  }
}

// A fax converted once is printed from the pages of that conversion: the
// slot's data is not read again (here it is damaged after the conversion),
// and the printed pages are the converted PDF's, byte for byte. Data added
// afterwards makes another fax, which is read again.
TEST(FaxSlots, APrintAfterTheConversionTakesItsPages) {
  FaxDocInit();
  int s = FaxSlotAlloc();
  ASSERT_GE(s, 0);
  std::string sff = SffDoc(2);
  ASSERT_EQ(FaxSlotAppend(s, sff.data(), (int)sff.size()), 1);
  std::string dir = ScratchDir("kept");
  int pages = 0;
  ASSERT_EQ(FaxSlotConvert(s, (dir + "/f.pdf").c_str(), CONVERT_PDF, &pages), CONVERT_PDF);
  ASSERT_EQ(pages, 2);
  const FaxSlot* slot = FaxSlotGet(s);
  memset(slot->data + 4, 0xFF, (size_t)slot->size - 4);
  std::string printers = ScratchDir("kept-printers");
  mkdir((printers + "/Office").c_str(), 0775);
  setenv("VAUN_PRINTER_DIR", printers.c_str(), 1);
  EXPECT_EQ(FaxSlotPrint(s, "Office", "Fax"), 1);
  std::string job = Shell("ls " + printers + "/Office/*.pdf");
  job = job.substr(0, job.find('\n'));
  EXPECT_EQ(PdfPages(job), 2) << job;
  for (const std::string& pdf : {dir + "/f.pdf", job})
    ASSERT_EQ(Shell("cd '" + dir + "' && pdfimages -ccitt '" + pdf + "' " + (pdf == job ? "printed" : "converted")),
              "");
  for (const char* n : {"000", "001"})
    EXPECT_EQ(ReadFile(dir + "/printed-" + n + ".ccitt"), ReadFile(dir + "/converted-" + n + ".ccitt")) << n;
  EXPECT_EQ(FaxSlotAppend(s, "\0\0", 2), 1);
  EXPECT_EQ(FaxSlotPrint(s, "Office", "Fax"), 0);
  unsetenv("VAUN_PRINTER_DIR");
  FaxSlotFree(s);
}

TEST(FaxSlots, AllInUse) {
  FaxDocInit();
  std::vector<int> got;
  for (int i = 0; i < FAX_SLOT_COUNT; i++) got.push_back(FaxSlotAlloc());
  EXPECT_EQ(got.front(), 0);
  EXPECT_EQ(got.back(), FAX_SLOT_COUNT - 1);
  {
    LogWatch log;
    EXPECT_EQ(FaxSlotAlloc(), -1);
    EXPECT_TRUE(log.Has("error fax: no resources available"));
  }
  FaxSlotFree(17);
  EXPECT_EQ(FaxSlotAlloc(), 17);
  for (int i : got) FaxSlotFree(i);
}

// Headline: dark pixels inside the headline band from x 100 up to x 1628 on
// every page, none below it; the page otherwise unchanged.
TEST(FaxHeadline, CopyTIFFWithHeadline) {
  std::string dir = ScratchDir("headline");
  Pages blank(2, 1728, 800);
  for (PageBitmap& p : blank.p) BmpFill(&p, BMP_WHITE);
  std::string in = dir + "/in.tif", out = dir + "/out.tif";
  ASSERT_EQ(TIFFWrite(in.c_str(), blank.p.data(), 2), 1);
  ASSERT_EQ(CopyTIFFWithHeadline(out.c_str(), in.c_str(), "From Left", "Middle & Co"), 1);
  EXPECT_EQ(TiffSizes(out).size(), 2u);
  PageBitmap* pages = nullptr;
  ASSERT_EQ(TIFFReadAll(&pages, out.c_str()), 2);
  for (int i = 0; i < 2; i++) {
    int minx = 100000, maxx = -1, maxy = -1, miny = 100000;
    for (int y = 0; y < 800; y++)
      for (int x = 0; x < 1728; x++)
        if ((BmpGetPixel(&pages[i], x, y) & 0xFF) < 128) {
          minx = std::min(minx, x);
          maxx = std::max(maxx, x);
          miny = std::min(miny, y);
          maxy = std::max(maxy, y);
        }
    EXPECT_GE(minx, 100);
    EXPECT_LT(minx, 110);
    EXPECT_LE(maxx, 1628);
    EXPECT_GT(maxx, 1610);
    EXPECT_GE(miny, 7);
    EXPECT_LT(maxy, 7 + 45);
    // Something in the middle third: the middle text.
    int mid = 0;
    for (int y = 7; y < 50; y++)
      for (int x = 600; x < 1100; x++)
        if ((BmpGetPixel(&pages[i], x, y) & 0xFF) < 128) mid++;
    EXPECT_GT(mid, 0);
  }
  FreePages(pages, 2);
  LogWatch log;
  EXPECT_EQ(CopyTIFFWithHeadline(out.c_str(), (dir + "/none.tif").c_str(), "a", "b"), 0);
  EXPECT_TRUE(log.Has("error fax <" + dir + "/none.tif>: can't open the file to stamp its headline")) << log.Text();
}

// The logo is blended by its alpha; TIFFToSFF carries it into the fax.
TEST(FaxLogo, OverlayByAlpha) {
  std::string dir = ScratchDir("logo");
  PageBitmap* logo = BmpCreate(20, 10, 0x00000000u);  // black, alpha 0
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 10; x++) BmpSetPixel(logo, x, y, BMP_BLACK);  // left half alpha 255
  std::string logo_path = dir + "/logo.png";
  ASSERT_EQ(PNGWrite(logo_path.c_str(), logo, 0, 0), 1);
  BmpFree(logo);
  FaxSetLogoPath(logo_path.c_str());

  Pages pages(1, 40, 40);
  BmpFill(&pages.p[0], 0x00808080u);  // gray with fourth byte 0
  ASSERT_EQ(OverlayLogo(pages.p.data(), 1), 1);
  EXPECT_EQ(BmpGetPixel(&pages.p[0], 0, 0), BMP_BLACK);
  EXPECT_EQ(BmpGetPixel(&pages.p[0], 9, 9), BMP_BLACK);
  EXPECT_EQ(BmpGetPixel(&pages.p[0], 15, 5), 0xFF808080u);  // alpha 0: only the fourth byte
  EXPECT_EQ(BmpGetPixel(&pages.p[0], 5, 15), 0x00808080u);  // below the logo: untouched

  std::string tif = dir + "/in.tif";
  Pages white(1, 1728, 300);
  BmpFill(&white.p[0], BMP_WHITE);
  ASSERT_EQ(TIFFWrite(tif.c_str(), white.p.data(), 1), 1);
  uint32_t size = 0;
  int count = 0;
  uint8_t* doc = TIFFToSFF(tif.c_str(), &size, &count);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(count, 1);
  PageBitmap* back = nullptr;
  ASSERT_EQ(SFFParse(&back, doc, size), 1);
  EXPECT_EQ(BmpGetPixel(&back[0], 3, 3) & 0xFFFFFF, 0u);
  EXPECT_EQ(BmpGetPixel(&back[0], 15, 3), BMP_WHITE);
  FreePages(back, 1);
  free(doc);

  std::string data = ReadFile(tif);
  doc = TIFFDataToSFF(data.data(), (int)data.size(), &size, &count);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(count, 1);
  free(doc);
  // The headline survives into the black-and-white fax: black pixels in the
  // headline band between x 100 and 1628.
  doc = TIFFToSFFWithHeadline(tif.c_str(), &size, &count, "Left", "Middle");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(SFFParse(&back, doc, size), 1);
  int band = 0, outside = 0;
  for (int y = 0; y < 100; y++)
    for (int x = 30; x < 1728; x++)
      if ((BmpGetPixel(&back[0], x, y) & 0xFFFFFF) == 0) {
        if (y >= 7 && y < 52 && x >= 100 && x <= 1628) band++;
        else outside++;
      }
  EXPECT_GT(band, 200);
  EXPECT_EQ(outside, 0);
  FreePages(back, 1);
  free(doc);

  FaxSetLogoPath((dir + "/missing.png").c_str());
  EXPECT_EQ(OverlayLogo(pages.p.data(), 1), 0);
  FaxSetLogoPath(nullptr);
  LogWatch log;
  EXPECT_EQ(TIFFToSFF((dir + "/none.tif").c_str(), &size, &count), nullptr);
  EXPECT_TRUE(log.Has("error fax <" + dir + "/none.tif>: can't open the file")) << log.Text();
}

TEST(FaxTiffFiles, PngPdfDescriptionsAndLoad) {
  std::string dir = ScratchDir("tifffiles");
  Pages pages(2, 800, 1000);
  pages.p[0].description = strdup("first");
  pages.p[1].description = strdup("second");
  std::string tif = dir + "/d.tif";
  ASSERT_EQ(TIFFWrite(tif.c_str(), pages.p.data(), 2), 1);

  std::string png = dir + "/d.png";
  ASSERT_EQ(TIFFToPNG(tif.c_str(), png.c_str(), 100, 100), 1);
  EXPECT_TRUE(Has(Shell("pngcheck " + png), "OK"));
  EXPECT_TRUE(Has(Shell("pngcheck -v " + png), "80 x 100"));
  std::string pdf = dir + "/d.pdf";
  ASSERT_EQ(TIFFToPDF(tif.c_str(), pdf.c_str()), 1);
  EXPECT_EQ(PdfPages(pdf), 2);

  std::string data = ReadFile(tif);
  char* joined = JoinTIFFDescriptions(data.data(), (int)data.size());
  ASSERT_NE(joined, nullptr);
  EXPECT_STREQ(joined, "first second");
  free(joined);
  EXPECT_EQ(JoinTIFFDescriptions("Sfff....", 8), nullptr);

  int size = 0, count = 0;
  char* bytes = LoadTIFFFile(tif.c_str(), &size, &count);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, (size_t)size), data);
  EXPECT_EQ(count, 2);
  free(bytes);

  LogWatch log;
  EXPECT_EQ(TIFFToPNG((dir + "/no.tif").c_str(), png.c_str(), 10, 10), 0);
  EXPECT_TRUE(log.Has("error fax <" + dir + "/no.tif>: can't open the file")) << log.Text();
  WriteText(dir + "/bad.tif", "II*\0garbage");
  EXPECT_EQ(TIFFToPNG((dir + "/bad.tif").c_str(), png.c_str(), 10, 10), 0);
  EXPECT_TRUE(log.Has("error tiff <" + dir + "/bad.tif>: cannot be read (")) << log.Text();
}

// DrawPNGCentered moves a smaller image in by half the difference and draws
// only the box's share of a larger one.
TEST(FaxDraw, PngCentered) {
  std::string dir = ScratchDir("draw");
  PageBitmap* img = BmpCreate(10, 6, BMP_BLACK);
  std::string png = dir + "/i.png";
  ASSERT_EQ(PNGWrite(png.c_str(), img, 0, 0), 1);
  BmpFree(img);
  PageBitmap* target = BmpCreate(40, 40, BMP_WHITE);
  ASSERT_EQ(BmpCreateDC(target), 1);
  ASSERT_EQ(DrawPNGCentered(target->dc, 0, 0, 21, 4, png.c_str()), 1);
  // x moved in by (21 - 10) / 2 = 5; rows cut to the box height 4.
  EXPECT_EQ(BmpGetPixel(target, 4, 0), BMP_WHITE);
  EXPECT_EQ(BmpGetPixel(target, 5, 0) & 0xFFFFFF, 0u);
  EXPECT_EQ(BmpGetPixel(target, 14, 3) & 0xFFFFFF, 0u);
  EXPECT_EQ(BmpGetPixel(target, 15, 0), BMP_WHITE);
  EXPECT_EQ(BmpGetPixel(target, 5, 4), BMP_WHITE);
  ASSERT_EQ(DrawPNG(target->dc, 30, 30, png.c_str()), 1);
  EXPECT_EQ(BmpGetPixel(target, 39, 35) & 0xFFFFFF, 0u);
  EXPECT_EQ(DrawPNG(target->dc, 0, 0, (dir + "/none.png").c_str()), 0);
  EXPECT_GT(MeasureText(target->dc, "Wide text"), MeasureText(target->dc, "W"));
  BmpFree(target);
}

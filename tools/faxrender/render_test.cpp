#include "tools/faxrender/render.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files.h"
#include "imaging/pagebitmap.h"
#include "imaging/tiffpages.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

using testsupport::ScratchDir;

namespace {

using testsupport::Count;

std::string Repeat(const std::string& part, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += part;
  return s;
}

// Writes the bytes to a temporary file and sniffs it as the renderer does.
int Sniff(const std::string& bytes, std::string* office_ext = nullptr) {
  char path[260];
  FILE* f = FileCreateTemp(path, sizeof path, "bin");
  EXPECT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  char ext[8] = "";
  int kind = SniffDocument(path, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                           static_cast<long long>(bytes.size()), ext);
  remove(path);
  if (office_ext) *office_ext = ext;
  return kind;
}

// A zip archive's first local header with the entry name and stored data.
std::string ZipEntry(const std::string& name, const std::string& data) {
  std::string h("PK\x03\x04", 4);
  h += std::string(26, '\0');  // to 30 bytes; the name length at 26
  h[26] = static_cast<char>(name.size());
  return h + name + data;
}

TEST(FaxRenderSniff, ContentDecidesTheRenderer) {
  const std::string odf = "application/vnd.oasis.opendocument.";
  struct Case {
    const char* what;
    std::string bytes;
    int kind;
    const char* office_ext;
  } cases[] = {
      {"PDF", "%PDF-1.7\n...", RENDER_PDF, ""},
      {"PDF after some junk", std::string(300, ' ') + "%PDF-1.4\n", RENDER_PDF, ""},
      {"PostScript", "%!PS-Adobe-3.0\n", RENDER_POSTSCRIPT, ""},
      {"DOS EPS", std::string("\xC5\xD0\xD3\xC6", 4) + "xxxx", RENDER_POSTSCRIPT, ""},
      {"TIFF little-endian", std::string("II*\0", 4) + "....", RENDER_TIFF, ""},
      {"TIFF big-endian", std::string("MM\0*", 4) + "....", RENDER_TIFF, ""},
      {"PNG", "\x89PNG\r\n\x1a\n....", RENDER_PNG, ""},
      {"JPEG", "\xFF\xD8\xFF\xE0....", RENDER_JPEG, ""},
      {"RTF", "{\\rtf1\\ansi Hallo}", RENDER_OFFICE, "rtf"},
      {"Word 97", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(100, '\0'), RENDER_OFFICE, "doc"},
      {"OpenDocument text", ZipEntry("mimetype", odf + "text"), RENDER_OFFICE, "odt"},
      {"OpenDocument spreadsheet", ZipEntry("mimetype", odf + "spreadsheet"), RENDER_OFFICE, "ods"},
      {"Word 2007", ZipEntry("[Content_Types].xml", "<Types/>") + "PK..word/document.xml", RENDER_OFFICE, "docx"},
      {"other zip archive", ZipEntry("notes.txt", "hello"), RENDER_NONE, ""},
      {"UTF-8 text",
       "Gr\xC3\xBC\xC3\x9F"
       "e\r\n\tStra\xC3\x9F"
       "e\f",
       RENDER_TEXT, ""},
      {"Windows-1252 text",
       "Gr\xFC\xDF"
       "e \x80 5\n",
       RENDER_TEXT, ""},
      {"binary with NUL", std::string("abc\0def", 7), RENDER_NONE, ""},
      {"binary with escape", "abc\x1b[0m", RENDER_NONE, ""},
      {"empty file", "", RENDER_NONE, ""},
  };
  for (const Case& c : cases) {
    std::string ext;
    EXPECT_EQ(Sniff(c.bytes, &ext), c.kind) << c.what;
    EXPECT_EQ(ext, c.office_ext) << c.what;
  }
}

TEST(FaxRenderText, Utf8AndWindows1252BecomeWindows1252) {
  struct Case {
    std::string in;
    int ok;
    std::string out;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "\xC3\x84rger \xE2\x82\xAC",
       1, "\xC4rger \x80"},  // byte-order mark dropped
      {"\xE2\x80\x9EZitat\xE2\x80\x9C \xE2\x80\x93", 1, "\x84Zitat\x93 \x96"},
      {"\xE4\xB8\xAD \xF0\x9F\x98\x80", 1, "? ?"},  // no Windows-1252 byte: '?'
      {"\xC2\x81", 1, "\x81"},                      // the C1 control of an undefined byte
      {"Stra\xDF"
       "e \xC3",
       1,
       "Stra\xDF"
       "e \xC3"},  // not UTF-8: taken as it is
      {"a\x01"
       "b",
       0, ""},
      {"a\x7F", 0, ""},
  };
  for (const Case& c : cases) {
    char* out = nullptr;
    int size = 0;
    ASSERT_EQ(TextToWindows1252(c.in.data(), static_cast<int>(c.in.size()), &out, &size), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(std::string(out, size), c.out);
    }
    free(out);
  }
}

TEST(FaxRenderText, PagesOf80ColumnsAnd56Lines) {
  auto lines = [](int n, const char* end = "\n") {
    std::string s;
    for (int i = 0; i < n; i++) s += "Zeile" + std::string(end);
    return s;
  };
  struct Case {
    const char* what;
    std::string text;
    int pages;
  } cases[] = {
      {"empty", "", 1},
      {"one line without a line end", "Hallo", 1},
      {"56 lines", lines(56), 1},
      {"57 lines", lines(57), 2},
      {"CR LF counts once", lines(56, "\r\n"), 1},
      {"lone CR ends a line", lines(57, "\r"), 2},
      {"a line of 80 x 56 wraps into 56 lines", std::string(80 * 56, 'x'), 1},
      {"one more character wraps onto page 2", std::string(80 * 56 + 1, 'x'), 2},
      {"a form feed starts a page", "a\fb\fc", 3},
      {"form feeds in a row make no blank pages", "a\f\f\fb\f", 2},
      {"ten tabs fill a line of 80 columns", std::string(10 * 57, '\t'), 2},
      // A line end right behind a line of exactly 80 columns adds no line.
      {"56 lines of exactly 80 columns", Repeat(std::string(80, 'x') + "\n", 56), 1},
      {"the same with CR LF", Repeat(std::string(80, 'x') + "\r\n", 56), 1},
      {"an empty line after a full one stays", Repeat(std::string(80, 'x') + "\n\n", 29), 2},
      {"a form feed after a full line", std::string(80, 'x') + "\fy", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextPageCount(c.text.data(), static_cast<int>(c.text.size())), c.pages) << c.what;
  }
}

// The in-process renderers on documents of several pages, checked by
// tiffinfo: every page a Group 4 fax page, and no more pages than allowed.
TEST(FaxRenderDocument, TextAndPicturesPageByPageWithinThePageLimit) {
  std::string dir = ScratchDir("faxrender");
  std::string text = dir + "/brief.txt";
  ASSERT_EQ(FileWriteAll(text.c_str(), "eins\fzwei\fdrei\n", 15), 1);
  std::string scan = dir + "/scan.tif";
  PageBitmap page;
  ASSERT_EQ(BmpInit(&page, 400, 600, BMP_WHITE), 1);
  for (int y = 50; y < 100; y++)
    for (int x = 50; x < 350; x++) BmpSetPixel(&page, x, y, 0xFF808080u);
  page.color_class = BMP_CLASS_GRAY;
  for (int i = 0; i < 3; i++) ASSERT_EQ(TIFFAppend(scan.c_str(), &page, 1), 1);
  BmpDestroy(&page);
  struct Case {
    int kind;
    std::string document;
  } cases[] = {{RENDER_TEXT, text}, {RENDER_TIFF, scan}};
  for (const Case& c : cases) {
    RenderChoice choice = {};
    choice.kind = c.kind;
    std::string out = c.document + ".fax.tif";
    ASSERT_EQ(RenderDocument(&choice, c.document.c_str(), out.c_str(), 3), 1) << c.document;
    std::string info = RunCommand("tiffinfo '" + out + "' 2>&1");
    EXPECT_EQ(Count(info, "Image Width: 1728 Image Length: 2338"), 3) << info;
    EXPECT_EQ(Count(info, "CCITT Group 4"), 3) << info;
    // One page over the limit: refused, nothing written.
    EXPECT_EQ(RenderDocument(&choice, c.document.c_str(), out.c_str(), 2), 0) << c.document;
    EXPECT_FALSE(FileExists(out.c_str()));
  }
}

// A gray JPEG of w x h pixels (a gradient), made by libjpeg.
std::string Jpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::string row(static_cast<size_t>(w), '\0');
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; x++) row[x] = static_cast<char>((x * 3 + c.next_scanline * 5) & 0xFF);
    JSAMPROW rows[1] = {reinterpret_cast<JSAMPLE*>(&row[0])};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<char*>(out), size);
  free(out);
  return bytes;
}

std::string Be16(int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string Be32(uint32_t v) { return Be16(static_cast<int>(v >> 16)) + Be16(static_cast<int>(v & 0xFFFF)); }

// A progressive gray JPEG of side x side pixels, all one value, in a few
// bytes per 8 x 8 block: one DC scan whose every difference is the one-bit
// code of category 0. A decoder holds all its coefficients (2 bytes each,
// side * side of them) until the end of the file.
std::string ProgressiveJpeg(int side) {
  std::string j("\xFF\xD8", 2);
  j += std::string("\xFF\xDB", 2) + Be16(67) + std::string(1, '\0') + std::string(64, '\1');
  j += std::string("\xFF\xC2", 2) + Be16(11) + "\x08" + Be16(side) + Be16(side) + "\x01\x01\x11" +
       std::string(1, '\0');
  j += std::string("\xFF\xC4", 2) + Be16(20) + std::string(1, '\0') + "\x01" + std::string(15, '\0') +
       std::string(1, '\0');
  j += std::string("\xFF\xDA", 2) + Be16(8) + "\x01\x01" + std::string(4, '\0');
  const size_t blocks = static_cast<size_t>(side / 8) * static_cast<size_t>(side / 8);
  j += std::string((blocks + 7) / 8, '\0');
  j += std::string("\xFF\xD9", 2);
  return j;
}

// An 8-bit gray PNG of side x side pixels, all black, compressed by zlib
// row by row (a few hundred bytes per million pixels).
std::string GrayPng(int side) {
  auto chunk = [](const char* type, const std::string& data) {
    std::string body = std::string(type, 4) + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return Be32(static_cast<uint32_t>(data.size())) + body + Be32(static_cast<uint32_t>(crc));
  };
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += chunk("IHDR", Be32(side) + Be32(side) + std::string("\x08\x00\x00\x00\x00", 5));
  z_stream z = {};
  EXPECT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
  std::string row(static_cast<size_t>(side) + 1, '\0'), idat;
  char buf[65536];
  for (int y = 0; y <= side; y++) {
    z.next_in = reinterpret_cast<Bytef*>(&row[0]);
    z.avail_in = y < side ? static_cast<uInt>(row.size()) : 0;
    int flush = y < side ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      idat.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  png += chunk("IDAT", idat);
  png += chunk("IEND", "");
  return png;
}

// Renders the picture in a child process: whether it was rendered, and the
// child's peak resident set in KiB (the process's own figure, emulator
// included when there is one).
struct ChildRender {
  bool rendered;
  long peak_kib;
};
ChildRender RenderInChild(int kind, const std::string& document) {
  std::string out = document + ".fax.tif";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    RenderNotesToStandardError();
    RenderChoice choice = {};
    choice.kind = kind;
    _exit(RenderDocument(&choice, document.c_str(), out.c_str(), 5) == 1 ? 10 : 11);
  }
  int status = 0;
  struct rusage usage = {};
  EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  return {WIFEXITED(status) && WEXITSTATUS(status) == 10, usage.ru_maxrss};
}

// Damaged pictures of an upload are refused, not faxed with what the
// decoder made of them: a JPEG cut short (libjpeg fills the rest with gray),
// one with corrupt data (a warning libjpeg goes on after), and a fax page
// with damaged Group 4 rows (libtiff resynchronises and reports success).
TEST(FaxRenderPicture, DamagedPicturesRefused) {
  std::string dir = ScratchDir("faxrender-damaged");
  std::string jpeg = Jpeg(240, 320);
  std::string pbm = "P4\n1728 200\n";
  for (int y = 0; y < 200; y++)
    for (int b = 0; b < 1728 / 8; b++) pbm += (y > 20 && y < 180 && b > 12 && b < 112) ? '\xFF' : '\0';
  ASSERT_EQ(FileWriteAll((dir + "/page.pbm").c_str(), pbm.data(), static_cast<int>(pbm.size())), 1);
  ASSERT_EQ(RunCommand("ppm2tiff " + dir + "/page.pbm " + dir + "/page.tif && tiffcp -c g4 " + dir + "/page.tif " +
                       dir + "/g4.tif 2>&1"),
            "");
  std::string g4;
  {
    FILE* f = fopen((dir + "/g4.tif").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) g4.append(buf, n);
    fclose(f);
  }
  std::string bad_g4 = g4;
  for (size_t i = 60; i < 66; i++) bad_g4[i] = static_cast<char>(bad_g4[i] ^ 0xA5);  // in the strip
  struct Case {
    const char* what;
    int kind;
    std::string bytes;
    bool rendered;
  } cases[] = {
      {"sound JPEG", RENDER_JPEG, jpeg, true},
      {"JPEG cut to a third", RENDER_JPEG, jpeg.substr(0, jpeg.size() / 3), false},
      {"JPEG with bytes before its end marker", RENDER_JPEG,
       jpeg.substr(0, jpeg.size() - 2) + "junk" + jpeg.substr(jpeg.size() - 2), false},
      {"sound fax page", RENDER_TIFF, g4, true},
      {"fax page with damaged rows", RENDER_TIFF, bad_g4, false},
  };
  for (const Case& c : cases) {
    std::string doc = dir + "/upload";
    ASSERT_EQ(FileWriteAll(doc.c_str(), c.bytes.data(), static_cast<int>(c.bytes.size())), 1);
    RenderChoice choice = {};
    choice.kind = c.kind;
    std::string out = doc + ".fax.tif";
    EXPECT_EQ(RenderDocument(&choice, doc.c_str(), out.c_str(), 5), c.rendered ? 1 : 0) << c.what;
    EXPECT_EQ(FileExists(out.c_str()) != 0, c.rendered) << c.what;
    unlink(out.c_str());
  }
}

// A picture of more pixels than a page takes is refused from its header,
// before it is decoded: a PNG of 8000 x 8000 (64 MB of rows once decoded)
// and a progressive JPEG of 8000 x 8000 (128 MB of coefficients) cost the
// renderer no more memory than a small picture.
TEST(FaxRenderPicture, HugePicturesRefusedBeforeDecoding) {
  std::string dir = ScratchDir("faxrender-huge");
  struct Case {
    const char* what;
    int kind;
    std::string small, huge;
  } cases[] = {
      {"PNG", RENDER_PNG, GrayPng(64), GrayPng(8000)},
      {"progressive JPEG", RENDER_JPEG, ProgressiveJpeg(64), ProgressiveJpeg(8000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string small = dir + "/small", huge = dir + "/huge";
    ASSERT_EQ(FileWriteAll(small.c_str(), c.small.data(), static_cast<int>(c.small.size())), 1);
    ASSERT_EQ(FileWriteAll(huge.c_str(), c.huge.data(), static_cast<int>(c.huge.size())), 1);
    ChildRender base = RenderInChild(c.kind, small);
    EXPECT_TRUE(base.rendered);
    ChildRender big = RenderInChild(c.kind, huge);
    EXPECT_FALSE(big.rendered);
    EXPECT_LT(big.peak_kib, base.peak_kib + 32 * 1024) << "small " << base.peak_kib << " KiB";
  }
}

}  // namespace

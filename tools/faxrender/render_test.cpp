#include "tools/faxrender/render.h"

#include <gtest/gtest.h>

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

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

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

}  // namespace

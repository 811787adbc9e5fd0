// Text pages drawn at one bit per pixel against the road they replace: the
// text drawn with TextOutA onto a white 32-bit page and dithered.
#include "tools/faxrender/textpage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/files.h"
#include "imaging/pagebitmap.h"
#include "imaging/tiffpages.h"
#include "testsupport/scratch.h"
#include "tools/faxrender/render.h"

using testsupport::ScratchDir;

namespace {

struct Line {
  int x, y;
  std::string text;
};

struct Font {
  HFONT font;
  Font(int height, int weight, int quality, const char* face)
      : font(CreateFontA(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, 0, 0, 0, quality, FIXED_PITCH | FF_MODERN,
                         face)) {}
  ~Font() { DeleteObject(font); }
};

// Pixels (row by row, 1 for black) of the lines drawn with TextOutA on a
// white page of w x h and dithered.
std::vector<uint8_t> ThroughGdi(HFONT font, int w, int h, const std::vector<Line>& lines) {
  PageBitmap page;
  EXPECT_EQ(BmpInit(&page, w, h, BMP_WHITE), 1);
  EXPECT_EQ(BmpCreateDC(&page), 1);
  SelectObject(page.dc, font);
  SetBkMode(page.dc, TRANSPARENT);
  SetTextColor(page.dc, RGB(0, 0, 0));
  for (const Line& l : lines) EXPECT_TRUE(TextOutA(page.dc, l.x, l.y, l.text.data(), (int)l.text.size()));
  BmpDither(&page);
  std::vector<uint8_t> black((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) black[(size_t)y * w + x] = (BmpGetPixel(&page, x, y) & 0xFFFFFF) == 0;
  BmpDestroy(&page);
  return black;
}

std::vector<uint8_t> Pixels(const BitPage& bits) {
  std::vector<uint8_t> black((size_t)bits.width * bits.height);
  for (int y = 0; y < bits.height; y++)
    for (int x = 0; x < bits.width; x++)
      black[(size_t)y * bits.width + x] = (bits.bits[(size_t)y * bits.row_bytes + x / 8] >> (7 - x % 8)) & 1;
  return black;
}

// Every case on one page in turn (so a page left unclean shows in the next),
// each compared pixel for pixel with the 32-bit road: glyph rows apart,
// lines overlapping, text past the page's edges, glyphs wider than 32
// pixels, umlauts, and unsmoothed glyphs.
TEST(FaxTextPage, SamePixelsAsTextDrawnOnAPageAndDithered) {
  Font mono(30, FW_NORMAL, ANTIALIASED_QUALITY, "Courier New");
  Font bold(48, FW_BOLD, ANTIALIASED_QUALITY, "Arial");
  Font sharp(30, FW_NORMAL, NONANTIALIASED_QUALITY, "Courier New");
  const std::string dense = "Sehr geehrte Damen & Herren: WWW@@@mmm___|||{}[]";
  struct Case {
    const char* what;
    HFONT font;
    std::vector<Line> lines;
  } cases[] = {
      {"one line", mono.font, {{10, 10, dense}}},
      {"lines overlapping", mono.font, {{10, 10, dense}, {13, 27, dense}}},
      {"past the edges", mono.font, {{-9, -12, dense}, {300, 150, dense}}},
      {"wide glyphs and umlauts", bold.font, {{5, 40, "W\xC4\xD6\xDC\xE4\xF6\xFC\xDF\x80 MW"}}},
      {"unsmoothed", sharp.font, {{10, 60, dense}, {10, 96, "\tTab and nothing else"}}},
      {"empty", mono.font, {}},
  };
  const int w = 500, h = 180;
  TextPage page;
  ASSERT_EQ(TextPageBegin(&page, w, h), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Line& l : c.lines)
      ASSERT_EQ(TextPageDraw(&page, c.font, l.x, l.y, l.text.data(), (int)l.text.size()), 1);
    TextPageFinish(&page);
    const std::vector<uint8_t> ours = Pixels(page.bits), want = ThroughGdi(c.font, w, h, c.lines);
    int differ = 0, ink = 0;
    for (size_t i = 0; i < want.size(); i++) {
      differ += ours[i] != want[i];
      ink += want[i];
    }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(ink > 500, !c.lines.empty()) << ink;
    TextPageClear(&page);
  }
  TextPageEnd(&page);
}

// A text of three pages: each page shows only its own lines.
TEST(FaxTextPage, EachPageOnlyItsOwnLines) {
  std::string dir = ScratchDir("textpages");
  std::string text = dir + "/brief.txt", out = dir + "/brief.tif";
  const std::string body = "Erste Seite\f\n\n\nZweite Seite\fDritte";
  ASSERT_EQ(FileWriteAll(text.c_str(), body.data(), (int)body.size()), 1);
  RenderChoice choice = {};
  choice.kind = RENDER_TEXT;
  ASSERT_EQ(RenderDocument(&choice, text.c_str(), out.c_str(), 10), 1);
  PageBitmap* pages = nullptr;
  ASSERT_EQ(TIFFReadAll(&pages, out.c_str()), 3);
  // The first and last rows with ink on each page.
  int top[3], bottom[3];
  for (int i = 0; i < 3; i++) {
    top[i] = -1;
    bottom[i] = -1;
    for (int y = 0; y < pages[i].height; y++)
      for (int x = 0; x < pages[i].width; x++)
        if ((BmpGetPixel(&pages[i], x, y) & 0xFFFFFF) == 0) {
          if (top[i] < 0) top[i] = y;
          bottom[i] = y;
          break;
        }
    BmpDestroy(&pages[i]);
  }
  free(pages);
  EXPECT_GT(top[0], 0);
  EXPECT_LT(bottom[0], top[1]);  // the second page's line lies three lines lower
  EXPECT_EQ(top[2], top[0]);
  EXPECT_EQ(bottom[2] - top[2] < 60, true);
}

// A text without a font to draw it with fails instead of passing as blank
// pages: a font folder whose monospace font FreeType cannot read.
TEST(FaxTextPage, NoFontNoPages) {
  std::string dir = ScratchDir("textnofont");
  ASSERT_EQ(FileWriteAll((dir + "/LiberationMono-Regular.ttf").c_str(), "no font", 7), 1);
  std::string text = dir + "/brief.txt", out = dir + "/brief.tif";
  ASSERT_EQ(FileWriteAll(text.c_str(), "Hallo\n", 6), 1);
  setenv("VAUN_FONT_DIR", dir.c_str(), 1);
  RenderChoice choice = {};
  choice.kind = RENDER_TEXT;
  const int rendered = RenderDocument(&choice, text.c_str(), out.c_str(), 10);
  unsetenv("VAUN_FONT_DIR");
  EXPECT_EQ(rendered, 0);
  EXPECT_FALSE(FileExists(out.c_str()));
}

}  // namespace

// Page bitmaps: records and pixel layout, the drawing context, dithering,
// colour classes, box-filter reduction and fitting to the fax page.
#include "imaging/pagebitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "testsupport/files_testutil.h"

using testsupport::LogWatch;

namespace {

uint32_t Gray(int v) { return 0xFF000000u | (uint32_t)v << 16 | (uint32_t)v << 8 | (uint32_t)v; }
uint32_t Rgb(int r, int g, int b) { return 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b; }

// A page record that releases itself.
struct Page {
  PageBitmap p;
  Page(int w, int h, uint32_t fill) { EXPECT_EQ(BmpInit(&p, w, h, fill), 1); }
  ~Page() { BmpDestroy(&p); }
};

TEST(PageBitmap, InitClampsAndRefuses) {
  PageBitmap p;
  memset(&p, 0x5A, sizeof p);
  ASSERT_EQ(BmpInit(&p, 40000, 1, BMP_WHITE), 1);
  EXPECT_EQ(p.width, 32768);
  EXPECT_EQ(p.height, 1);
  EXPECT_EQ(p.color_class, 0);
  EXPECT_EQ(p.dc, nullptr);
  EXPECT_EQ(p.dib, nullptr);
  EXPECT_EQ(p.description, nullptr);
  EXPECT_EQ(BmpGetPixel(&p, 32767, 0), BMP_WHITE);
  BmpDestroy(&p);

  LogWatch log;
  struct {
    int w, h;
  } bad[] = {{0, 10}, {10, 0}, {-5, 10}, {10, -1}};
  for (auto& c : bad) {
    memset(&p, 0x5A, sizeof p);
    EXPECT_EQ(BmpInit(&p, c.w, c.h, 0), 0) << c.w << "x" << c.h;
    EXPECT_EQ(p.pixels, nullptr);
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.height, 0);
    EXPECT_EQ(BmpCreate(c.w, c.h, 0), nullptr);
  }
  EXPECT_EQ(BmpInit(nullptr, 10, 10, 0), 0);
  EXPECT_EQ(log.Text().find("BmpInit"), std::string::npos) << "sizes of 0 or less log nothing";

  // 32768 x 32768 pixels need 4 GiB, more than a 32-bit process can hold.
  LogWatch oom;
  EXPECT_EQ(BmpInit(&p, 32768, 32768, 0), 0);
  EXPECT_EQ(p.pixels, nullptr);
  EXPECT_EQ(BmpCreate(40000, 40000, 0), nullptr);
  EXPECT_NE(oom.Text().find("error bitmap: BmpInit: out of memory"), std::string::npos);
}

TEST(PageBitmap, DestroyKeepsSizeAndFreeReleasesRecord) {
  PageBitmap* p = BmpCreate(8, 4, BMP_BLACK);
  ASSERT_NE(p, nullptr);
  p->color_class = 2;
  p->description = strdup("scan");
  BmpDestroy(p);
  EXPECT_EQ(p->pixels, nullptr);
  EXPECT_EQ(p->description, nullptr);
  EXPECT_EQ(p->width, 8);
  EXPECT_EQ(p->height, 4);
  EXPECT_EQ(p->color_class, 2);
  // A released page answers like an empty one.
  EXPECT_EQ(BmpRow(p, 0), nullptr);
  EXPECT_EQ(BmpGetPixel(p, 0, 0), 0u);
  EXPECT_EQ(BmpFill(p, 0), 0);
  BmpDestroy(p);
  BmpFree(p);
  BmpFree(nullptr);
  BmpDestroy(nullptr);
}

TEST(PageBitmap, RowsAreStoredBottomUp) {
  Page page(5, 3, BMP_WHITE);
  PageBitmap* p = &page.p;
  EXPECT_EQ(BmpFill(p, Gray(10)), 15);
  BmpSetPixel(p, 1, 0, Rgb(1, 2, 3));  // top row
  BmpSetPixel(p, 4, 2, Rgb(9, 8, 7));  // bottom row
  EXPECT_EQ(p->pixels[2 * 5 + 1], Rgb(1, 2, 3));
  EXPECT_EQ(p->pixels[4], Rgb(9, 8, 7));
  EXPECT_EQ(BmpRow(p, 0), p->pixels + 10);
  EXPECT_EQ(BmpRow(p, 2), p->pixels);
  // Byte order within a pixel: blue, green, red, fourth byte.
  const uint8_t* b = (const uint8_t*)&p->pixels[11];
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[1], 2);
  EXPECT_EQ(b[2], 1);
  EXPECT_EQ(b[3], 0xFF);

  struct {
    int x, y;
  } outside[] = {{5, 0}, {0, 3}, {-1, 0}, {0, -1}};
  for (auto& c : outside) {
    EXPECT_EQ(BmpGetPixel(p, c.x, c.y), 0u) << c.x << "," << c.y;
    BmpSetPixel(p, c.x, c.y, 0x12345678);  // ignored
  }
  EXPECT_EQ(BmpRow(p, 3), nullptr);
  EXPECT_EQ(BmpRow(p, -1), nullptr);
  EXPECT_EQ(BmpRow(nullptr, 0), nullptr);
  EXPECT_EQ(BmpGetPixel(nullptr, 0, 0), 0u);
  for (int i = 0; i < 15; i++) {
    if (i != 11 && i != 4) {
      EXPECT_EQ(p->pixels[i], Gray(10)) << i;
    }
  }
}

TEST(PageBitmap, DitherDiffusesErrorAlongEachRow) {
  // Luma 128 alternates white, black ...; luma 127 black, white ...; the
  // fourth byte stays; each row starts without carry.
  Page page(6, 2, 0);
  PageBitmap* p = &page.p;
  for (int x = 0; x < 6; x++) {
    BmpSetPixel(p, x, 0, 0x12000000u | (Gray(128) & 0xFFFFFF));
    BmpSetPixel(p, x, 1, Gray(127));
  }
  EXPECT_EQ(BmpDither(p), p);
  for (int x = 0; x < 6; x++) {
    uint32_t top = BmpGetPixel(p, x, 0), bottom = BmpGetPixel(p, x, 1);
    EXPECT_EQ(top, x % 2 == 0 ? 0x12FFFFFFu : 0x12000000u) << x;
    EXPECT_EQ(bottom, x % 2 == 0 ? BMP_BLACK : BMP_WHITE) << x;
  }
  // The luma weighs red, green and blue 77:153:26.
  Page c(3, 1, 0);
  BmpSetPixel(&c.p, 0, 0, Rgb(255, 0, 0));  // luma 76: black
  BmpSetPixel(&c.p, 1, 0, Rgb(0, 255, 0));  // 152 + 76 = 228: white
  BmpSetPixel(&c.p, 2, 0, Rgb(0, 0, 255));  // 25 - 27 < 128: black
  BmpDither(&c.p);
  EXPECT_EQ(BmpGetPixel(&c.p, 0, 0), BMP_BLACK);
  EXPECT_EQ(BmpGetPixel(&c.p, 1, 0), BMP_WHITE);
  EXPECT_EQ(BmpGetPixel(&c.p, 2, 0), BMP_BLACK);
  EXPECT_EQ(BmpDither(nullptr), nullptr);
}

TEST(PageBitmap, ColorClassAndBits) {
  struct {
    uint32_t extra;
    int expected;
  } cases[] = {
      {Gray(252), 0}, {Gray(4), 0},   {Gray(251), 0},    {Gray(5), 1},
      {Gray(128), 1}, {Gray(250), 1}, {Rgb(1, 2, 3), 2}, {Rgb(200, 200, 201), 2},
  };
  for (auto& c : cases) {
    Page page(4, 3, Gray(3));
    BmpSetPixel(&page.p, 3, 2, c.extra);
    EXPECT_EQ(BmpColorClass(&page.p), c.expected) << std::hex << c.extra;
  }
  // The fourth byte plays no part.
  Page alpha(2, 2, 0x00FFFFFFu);
  EXPECT_EQ(BmpColorClass(&alpha.p), 0);
  EXPECT_EQ(BmpColorClass(nullptr), 0);

  int bits[][2] = {{0, 1}, {1, 8}, {2, 24}, {3, 32}, {4, 1}, {-1, 1}};
  for (auto& b : bits) EXPECT_EQ(BmpClassBits(b[0]), b[1]) << b[0];
}

TEST(PageBitmap, BlankBottomRowsCountsNearWhite) {
  Page page(4, 10, Rgb(248, 250, 255));  // near-white: every colour 248 or more
  EXPECT_EQ(BmpBlankBottomRows(&page.p), 10);
  BmpSetPixel(&page.p, 2, 6, Rgb(247, 255, 255));
  EXPECT_EQ(BmpBlankBottomRows(&page.p), 3);
  BmpSetPixel(&page.p, 0, 9, Rgb(255, 255, 0));
  EXPECT_EQ(BmpBlankBottomRows(&page.p), 0);
  EXPECT_EQ(BmpBlankBottomRows(nullptr), 0);
}

TEST(PageBitmap, ScaleDownAveragesInFixedPointSteps) {
  // 4 x 1 to 2 x 1: the step is 3/4 of a pixel, so the groups are {0, 1},
  // {2}, and the row's last pixel closes the row.
  Page page(4, 1, 0);
  const int v[4] = {0, 100, 200, 50};
  for (int x = 0; x < 4; x++) BmpSetPixel(&page.p, x, 0, (uint32_t)(0x10 + x) << 24 | (Gray(v[x]) & 0xFFFFFF));
  ASSERT_EQ(BmpScaleDown(&page.p, 2, 1), 1);
  EXPECT_EQ(BmpGetPixel(&page.p, 0, 0), 0x10000000u | (Gray(50) & 0xFFFFFF));
  EXPECT_EQ(BmpGetPixel(&page.p, 1, 0), 0x11000000u | (Gray(200) & 0xFFFFFF));
  EXPECT_EQ(BmpGetPixel(&page.p, 2, 0), 0x12000000u | (Gray(50) & 0xFFFFFF)) << "one column more than asked";
  EXPECT_EQ(BmpGetPixel(&page.p, 3, 0), 0x13000000u | (Gray(50) & 0xFFFFFF));

  // A uniform page stays uniform; the reduced picture starts at the lower
  // left corner, and the rest keeps its old pixels.
  Page blocks(8, 8, Gray(200));
  for (int y = 0; y < 8; y++) BmpSetPixel(&blocks.p, 7, y, Gray(0));
  ASSERT_EQ(BmpScaleDown(&blocks.p, 4, 4), 1);
  for (int y = 4; y < 8; y++) {
    for (int x = 0; x < 4; x++) EXPECT_EQ(BmpGetPixel(&blocks.p, x, y), Gray(200)) << x << "," << y;
  }
  EXPECT_EQ(BmpGetPixel(&blocks.p, 7, 0), Gray(0));

  struct {
    int w, h;
  } refused[] = {{9, 4}, {4, 9}, {0, 4}, {4, 0}};
  for (auto& c : refused) {
    Page p(8, 8, Gray(7));
    EXPECT_EQ(BmpScaleDown(&p.p, c.w, c.h), 0);
    EXPECT_EQ(BmpGetPixel(&p.p, 0, 7), Gray(7));
  }
  EXPECT_EQ(BmpScaleDown(nullptr, 1, 1), 0);
}

// Rows 0 ... height - 1 each get their own gray, so moved rows are told apart.
void Stripe(PageBitmap* p) {
  for (int y = 0; y < p->height; y++) {
    uint32_t* row = BmpRow(p, y);
    for (int x = 0; x < p->width; x++) row[x] = Gray(y % 200);
  }
}

TEST(PageBitmap, FitCentresCutsOrKeeps) {
  {
    Page same(FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT, Gray(9));
    same.p.color_class = 2;
    uint32_t* pixels = same.p.pixels;
    BmpFit(&same.p, FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT);
    EXPECT_EQ(same.p.pixels, pixels);
    EXPECT_EQ(same.p.color_class, 2);
  }
  {
    // 1728 x 2000: 169 white rows above and below, the picture unchanged.
    Page low(FAX_PAGE_WIDTH, 2000, 0);
    Stripe(&low.p);
    low.p.color_class = 1;
    low.p.description = strdup("page one");
    BmpFit(&low.p, FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT);
    ASSERT_EQ(low.p.width, FAX_PAGE_WIDTH);
    ASSERT_EQ(low.p.height, FAX_PAGE_HEIGHT);
    EXPECT_EQ(low.p.color_class, 1);
    ASSERT_NE(low.p.description, nullptr);
    EXPECT_STREQ(low.p.description, "page one");
    EXPECT_EQ(BmpGetPixel(&low.p, 0, 168), BMP_WHITE);
    EXPECT_EQ(BmpGetPixel(&low.p, 1727, 169), Gray(0));
    EXPECT_EQ(BmpGetPixel(&low.p, 5, 169 + 1999), Gray(1999 % 200));
    EXPECT_EQ(BmpGetPixel(&low.p, 5, 169 + 2000), BMP_WHITE);
    EXPECT_EQ(BmpGetPixel(&low.p, 5, 2337), BMP_WHITE);
  }
  {
    // Narrow and low: centred both ways.
    Page small(100, 50, Gray(0));
    BmpFit(&small.p, 200, 80);
    EXPECT_EQ(BmpGetPixel(&small.p, 49, 15), BMP_WHITE);
    EXPECT_EQ(BmpGetPixel(&small.p, 50, 15), Gray(0));
    EXPECT_EQ(BmpGetPixel(&small.p, 149, 64), Gray(0));
    EXPECT_EQ(BmpGetPixel(&small.p, 150, 64), BMP_WHITE);
    EXPECT_EQ(BmpGetPixel(&small.p, 50, 65), BMP_WHITE);
  }
  {
    // 1728 x 2400 with 62 near-white rows at the bottom: the top 2338 rows.
    Page tall(FAX_PAGE_WIDTH, 2400, 0);
    Stripe(&tall.p);
    for (int y = 2338; y < 2400; y++) {
      for (int x = 0; x < FAX_PAGE_WIDTH; x++) BmpSetPixel(&tall.p, x, y, Rgb(250, 252, 255));
    }
    BmpFit(&tall.p, FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT);
    ASSERT_EQ(tall.p.height, FAX_PAGE_HEIGHT);
    EXPECT_EQ(tall.p.color_class, 0);
    for (int y : {0, 1, 1000, 2337}) EXPECT_EQ(BmpGetPixel(&tall.p, 100, y), Gray(y % 200)) << y;
  }
}

TEST(PageBitmap, FitReducesTallAndWidePages) {
  // 1728 x 2400 with content at the bottom: reduced by 2338 / 2400 to
  // 1683 x 2338, 22 columns from the left, black and white becomes gray. The
  // rounded steps give 1682 columns and 2336 rows; the rest of the picture's
  // box is white.
  Page tall(FAX_PAGE_WIDTH, 2400, BMP_BLACK);
  tall.p.description = strdup("d");
  BmpFit(&tall.p, FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT);
  ASSERT_EQ(tall.p.width, FAX_PAGE_WIDTH);
  ASSERT_EQ(tall.p.height, FAX_PAGE_HEIGHT);
  EXPECT_EQ(tall.p.color_class, 1);
  EXPECT_STREQ(tall.p.description, "d");
  const uint32_t black = 0xFF000000u;
  EXPECT_EQ(BmpGetPixel(&tall.p, 21, 1000), BMP_WHITE);
  EXPECT_EQ(BmpGetPixel(&tall.p, 22, 1000), black);
  EXPECT_EQ(BmpGetPixel(&tall.p, 22 + 1681, 1000), black);
  EXPECT_EQ(BmpGetPixel(&tall.p, 22 + 1682, 1000), BMP_WHITE);
  EXPECT_EQ(BmpGetPixel(&tall.p, 22 + 1683, 1000), BMP_WHITE);
  EXPECT_EQ(BmpGetPixel(&tall.p, 100, 1), BMP_WHITE);
  EXPECT_EQ(BmpGetPixel(&tall.p, 100, 2), black);
  EXPECT_EQ(BmpGetPixel(&tall.p, 100, 2337), black);

  // A page wider than the target is reduced even when its bottom is blank:
  // 2480 x 3508 by 2338 / 3508 to 1652 x 2338, 38 columns from the left.
  Page a4(2480, 3508, BMP_WHITE);
  for (int x = 0; x < 2480; x++) BmpSetPixel(&a4.p, x, 0, Rgb(200, 0, 0));
  a4.p.color_class = 2;
  BmpFit(&a4.p, FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT);
  ASSERT_EQ(a4.p.width, FAX_PAGE_WIDTH);
  ASSERT_EQ(a4.p.height, FAX_PAGE_HEIGHT);
  EXPECT_EQ(a4.p.color_class, 2);
  EXPECT_EQ(BmpGetPixel(&a4.p, 37, 2), BMP_WHITE);
  uint32_t top = BmpGetPixel(&a4.p, 38, 2);
  EXPECT_GT((top >> 16) & 0xFF, 0u) << std::hex << top;  // the red top row, averaged with white
  EXPECT_EQ(top & 0xFF, (top >> 8) & 0xFF);
  EXPECT_LT(top & 0xFF, 255u);
  EXPECT_EQ(BmpGetPixel(&a4.p, 38 + 1652, 2), BMP_WHITE);

  // Invalid targets change nothing.
  Page keep(10, 10, Gray(1));
  BmpFit(&keep.p, 0, 10);
  BmpFit(&keep.p, 10, -3);
  BmpFit(nullptr, 10, 10);
  EXPECT_EQ(keep.p.width, 10);
  EXPECT_EQ(BmpGetPixel(&keep.p, 0, 0), Gray(1));
}

TEST(PageBitmap, DrawingContextSharesThePixels) {
  Page page(20, 10, Gray(50));
  PageBitmap* p = &page.p;
  BmpSetPixel(p, 3, 2, Rgb(1, 2, 3));
  ASSERT_EQ(BmpCreateDC(p), 1);
  ASSERT_NE(p->dc, nullptr);
  ASSERT_NE(p->dib, nullptr);
  uint32_t* pixels = p->pixels;
  EXPECT_EQ(BmpCreateDC(p), 1);
  EXPECT_EQ(p->pixels, pixels);
  EXPECT_EQ(BmpGetPixel(p, 3, 2), Rgb(1, 2, 3)) << "the pixels moved into the DIB section";
  EXPECT_EQ(BmpGetPixel(p, 19, 9), Gray(50));

  // GDI drawing and pixel access see the same pixels, with rows from the top.
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r = {2, 1, 5, 3};
  FillRect(p->dc, &r, red);
  DeleteObject(red);
  EXPECT_EQ(BmpGetPixel(p, 2, 1), Rgb(255, 0, 0));
  EXPECT_EQ(BmpGetPixel(p, 4, 2), Rgb(255, 0, 0));
  EXPECT_EQ(BmpGetPixel(p, 5, 2), Gray(50));
  EXPECT_EQ(BmpGetPixel(p, 2, 3), Gray(50));

  // Dithering works in place and keeps the context.
  BmpDither(p);
  EXPECT_EQ(p->pixels, pixels);
  EXPECT_NE(p->dc, nullptr);
  EXPECT_EQ(BmpCreateDC(nullptr), 0);
}

// A DIB section that cannot be had (the record claims the largest page, whose
// 4 GiB of pixels no 32-bit process can map): the failure is logged with the
// system error, and the page keeps its own pixels and stays usable; a copy
// tries again, logs again and has no effect.
TEST(PageBitmap, DrawingContextFailureKeepsThePage) {
  Page page(2, 2, Gray(50));
  PageBitmap* p = &page.p;
  uint32_t* pixels = p->pixels;
  p->width = p->height = BMP_MAX_SIZE;
  LogWatch log;
  EXPECT_EQ(BmpCreateDC(p), 0);
  Page dst(4, 4, BMP_WHITE);
  ASSERT_EQ(BmpCreateDC(&dst.p), 1);
  BmpDraw(dst.p.dc, 0, 0, p);
  p->width = p->height = 2;
  EXPECT_EQ(p->dc, nullptr);
  EXPECT_EQ(p->dib, nullptr);
  EXPECT_EQ(p->pixels, pixels);
  EXPECT_EQ(BmpGetPixel(p, 1, 1), Gray(50));
  EXPECT_EQ(BmpGetPixel(&dst.p, 0, 0), BMP_WHITE);
  std::string text = log.Text();
  size_t first = text.find("error bitmap: BmpCreateDC: CreateDIBSection failed (error 8)");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("error bitmap: BmpCreateDC: CreateDIBSection failed (error 8)", first + 1), std::string::npos)
      << text;
}

TEST(PageBitmap, DrawCopiesTheTopLeftPart) {
  Page src(4, 3, 0);
  Stripe(&src.p);
  BmpSetPixel(&src.p, 3, 0, Rgb(9, 9, 1));
  Page dst(10, 8, BMP_WHITE);
  ASSERT_EQ(BmpCreateDC(&dst.p), 1);
  BmpDraw(dst.p.dc, 5, 2, &src.p);  // gives the source a context of its own
  EXPECT_NE(src.p.dc, nullptr);
  EXPECT_EQ(BmpGetPixel(&dst.p, 5, 2), Gray(0));
  EXPECT_EQ(BmpGetPixel(&dst.p, 8, 2), Rgb(9, 9, 1));
  EXPECT_EQ(BmpGetPixel(&dst.p, 8, 4), Gray(2));
  EXPECT_EQ(BmpGetPixel(&dst.p, 5, 5), BMP_WHITE);
  EXPECT_EQ(BmpGetPixel(&dst.p, 4, 2), BMP_WHITE);

  Page part(10, 8, BMP_WHITE);
  ASSERT_EQ(BmpCreateDC(&part.p), 1);
  BmpDrawEx(part.p.dc, 0, 0, 2, -1, &src.p);
  EXPECT_EQ(BmpGetPixel(&part.p, 1, 2), Gray(2));
  EXPECT_EQ(BmpGetPixel(&part.p, 2, 0), BMP_WHITE);
  EXPECT_EQ(BmpGetPixel(&part.p, 0, 3), BMP_WHITE);

  // Drawn onto itself lower down (the transmission report moves its page
  // 600 rows down this way): every row lands whole, none is read after it
  // was overwritten.
  Page self(3, 10, 0);
  Stripe(&self.p);
  ASSERT_EQ(BmpCreateDC(&self.p), 1);
  BmpDraw(self.p.dc, 0, 4, &self.p);
  for (int y = 4; y < 10; y++) EXPECT_EQ(BmpGetPixel(&self.p, 2, y), Gray(y - 4)) << y;
  EXPECT_EQ(BmpGetPixel(&self.p, 2, 3), Gray(3));

  // The screen and a page without pixels take the copy without harm.
  BmpDraw(nullptr, 0, 0, &src.p);
  BmpDraw(dst.p.dc, 0, 0, nullptr);
}

TEST(PageBitmap, TextDrawnIntoItsBox) {
  Page page(600, 80, Rgb(200, 220, 240));
  PageBitmap* p = &page.p;
  ASSERT_EQ(BmpCreateDC(p), 1);
  HFONT font = CreateFontA(-32, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 4, 1, "Terminal");
  ASSERT_NE(font, nullptr);
  HGDIOBJ old = SelectObject(p->dc, font);
  ASSERT_NE(old, nullptr);
  RECT measure = {0, 0, 0, 0};
  const char* text = "Fax 12/13";
  int h = DrawTextA(p->dc, text, -1, &measure, DT_CALCRECT | DT_NOPREFIX);
  const int w = measure.right;
  ASSERT_GT(w, 100);
  ASSERT_GT(h, 30);
  RECT at = {300, 7, 300, 7};
  DrawTextA(p->dc, text, -1, &at, DT_RIGHT | DT_NOPREFIX | DT_NOCLIP);
  SelectObject(p->dc, old);
  DeleteObject(font);
  // Outside the cell [300 - w, 300) x [7, 7 + h) nothing changed; the cell is
  // painted white in the initial mode, and the glyphs are dark and opaque.
  int dark = 0;
  for (int y = 0; y < 80; y++) {
    for (int x = 0; x < 600; x++) {
      uint32_t px = BmpGetPixel(p, x, y);
      bool inside = x >= 300 - w && x < 300 && y >= 7 && y < 7 + h;
      if (!inside) {
        ASSERT_EQ(px, Rgb(200, 220, 240)) << x << "," << y;
      } else {
        EXPECT_EQ(px >> 24, 0xFFu);
        EXPECT_EQ(px & 0xFF, (px >> 16) & 0xFF) << "black text on white";
        if ((px & 0xFF) < 64) dark++;
      }
    }
  }
  EXPECT_GT(dark, 200);
}

}  // namespace

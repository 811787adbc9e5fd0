// GDI: handles, shapes, block transfers and text on 32-bit DIB sections.
#include "platform/win_gdi.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/win_error.h"

namespace {

// A memory device context over a DIB section of w x h pixels, top-down when
// h is negative.
struct Surface {
  HDC dc = nullptr;
  HBITMAP bmp = nullptr;
  HGDIOBJ old = nullptr;
  uint32_t* bits = nullptr;
  int w, h;
  Surface(int width, int height, uint32_t fill) : w(width), h(height < 0 ? -height : height) {
    dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* p = nullptr;
    bmp = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = (uint32_t*)p;
    old = SelectObject(dc, bmp);
    for (int i = 0; i < w * h; i++) bits[i] = fill;
  }
  ~Surface() {
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
  // The pixel at x, y counted from the top, for a bottom-up surface.
  uint32_t At(int x, int y) const { return bits[(h - 1 - y) * w + x]; }
};

const uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u, kGray = 0xFF808080u;

TEST(Gdi, HandlesAreCheckedAndOwnershipKept) {
  Surface s(4, 4, kGray);
  ASSERT_NE(s.bmp, nullptr);
  ASSERT_NE(s.old, nullptr) << "a memory context starts with a default bitmap";
  // A bitmap selected into a context is neither deleted nor selected twice.
  EXPECT_FALSE(DeleteObject(s.bmp));
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, s.bmp), nullptr);
  DeleteDC(other);
  EXPECT_EQ(s.At(0, 0), kGray);

  HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
  EXPECT_TRUE(DeleteObject(pen));
  SetLastError(0);
  EXPECT_EQ(SelectObject(s.dc, pen), nullptr) << "a deleted handle";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int local = 0;
  EXPECT_EQ(SelectObject(s.dc, &local), nullptr) << "a foreign pointer";
  EXPECT_FALSE(DeleteDC(&local));
  EXPECT_FALSE(BitBlt(&local, 0, 0, 1, 1, s.dc, 0, 0, SRCCOPY));
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH))) << "stock objects stay";
  EXPECT_NE(GetStockObject(NULL_PEN), nullptr);

  BITMAPINFO info;
  memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = 4;
  info.bmiHeader.biHeight = 4;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = (void*)1;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biWidth = 32768;
  info.bmiHeader.biHeight = 32768;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(Gdi, ShapesCoverTheirPixels) {
  Surface s(12, 10, kGray);
  // The default pen is black and one pixel wide, the default brush white;
  // the figure covers left ... right - 1 and top ... bottom - 1.
  ASSERT_TRUE(Rectangle(s.dc, 2, 1, 8, 6));
  EXPECT_EQ(s.At(2, 1), kBlack);
  EXPECT_EQ(s.At(7, 5), kBlack);
  EXPECT_EQ(s.At(7, 3), kBlack);
  EXPECT_EQ(s.At(4, 3), kWhite);
  EXPECT_EQ(s.At(8, 3), kGray);
  EXPECT_EQ(s.At(4, 6), kGray);
  EXPECT_EQ(s.At(1, 1), kGray);

  // A line leaves out its end point.
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HGDIOBJ old_pen = SelectObject(s.dc, red);
  MoveToEx(s.dc, 0, 8, nullptr);
  LineTo(s.dc, 5, 8);
  EXPECT_EQ(s.At(0, 8), 0xFFFF0000u);
  EXPECT_EQ(s.At(4, 8), 0xFFFF0000u);
  EXPECT_EQ(s.At(5, 8), kGray);
  POINT pos;
  MoveToEx(s.dc, 0, 0, &pos);
  EXPECT_EQ(pos.x, 5);
  EXPECT_EQ(pos.y, 8);
  SelectObject(s.dc, old_pen);
  EXPECT_TRUE(DeleteObject(red));

  // Rectangles clipped at the surface's edge.
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT r = {-5, -5, 1, 20};
  EXPECT_EQ(FillRect(s.dc, &r, blue), 1);
  EXPECT_EQ(s.At(0, 9), 0xFF0000FFu);
  EXPECT_EQ(s.At(1, 9), kGray);
  DeleteObject(blue);
  EXPECT_EQ(SetPixel(s.dc, 11, 0, RGB(1, 2, 3)), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(s.dc, 11, 0), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(s.dc, 12, 0), CLR_INVALID);
}

TEST(Gdi, BlockTransfersClipAndStretch) {
  Surface src(4, -2, 0);  // top-down
  for (int i = 0; i < 8; i++) src.bits[i] = 0x11000000u | (uint32_t)i;
  Surface dst(6, 4, kWhite);
  // Copies keep the fourth byte and clip at both surfaces' edges.
  ASSERT_TRUE(BitBlt(dst.dc, 3, 3, 10, 10, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(dst.At(3, 3), 0x11000000u);
  EXPECT_EQ(dst.At(5, 3), 0x11000002u);
  EXPECT_EQ(dst.At(2, 3), kWhite);
  ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 2, 2, src.dc, 2, 0, SRCCOPY));
  EXPECT_EQ(dst.At(0, 0), 0x11000002u);
  EXPECT_EQ(dst.At(1, 1), 0x11000007u);
  ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 6, 1, nullptr, 0, 0, BLACKNESS));
  EXPECT_EQ(dst.At(5, 0), kBlack);

  // Halving a 4 x 2 picture of black and white columns: HALFTONE averages,
  // BLACKONWHITE (the default) keeps black, COLORONCOLOR takes one pixel.
  Surface stripes(4, 2, kWhite);
  for (int y = 0; y < 2; y++) {
    SetPixel(stripes.dc, 1, y, RGB(0, 0, 0));
    SetPixel(stripes.dc, 3, y, RGB(0, 0, 0));
  }
  struct {
    int mode;
    uint32_t expected;
  } modes[] = {{HALFTONE, 0xFF7F7F7Fu}, {BLACKONWHITE, kBlack}, {COLORONCOLOR, kWhite}};
  for (auto& m : modes) {
    Surface half(2, 1, kGray);
    EXPECT_NE(SetStretchBltMode(half.dc, m.mode), 0);
    ASSERT_TRUE(StretchBlt(half.dc, 0, 0, 2, 1, stripes.dc, 0, 0, 4, 2, SRCCOPY));
    EXPECT_EQ(half.At(0, 0), m.expected) << m.mode;
    EXPECT_EQ(half.At(1, 0), m.expected) << m.mode;
  }
  // The screen takes copies and shows nothing.
  HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(BitBlt(screen, 0, 0, 4, 2, src.dc, 0, 0, SRCCOPY));
  EXPECT_TRUE(DeleteDC(screen));
}

TEST(Gdi, TextMetricsFollowTheWindowsFaces) {
  Surface s(10, 10, kWhite);
  struct {
    const char* face;
    int pitch_family;
    bool fixed;
  } faces[] = {{"Courier New", 0, true},
               {"Terminal", 1, true},
               {"Arial", 0x22, false},
               {"Times New Roman", 0, false},
               {"No Such Face", FIXED_PITCH, true},
               {"No Such Face", 0, false}};
  for (auto& f : faces) {
    HFONT font = CreateFontA(-32, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 4, f.pitch_family, f.face);
    HGDIOBJ old = SelectObject(s.dc, font);
    SIZE narrow, wide;
    ASSERT_TRUE(GetTextExtentPoint32A(s.dc, "iiii", 4, &narrow));
    ASSERT_TRUE(GetTextExtentPoint32A(s.dc, "WWWW", 4, &wide));
    if (f.fixed) {
      EXPECT_EQ(narrow.cx, wide.cx) << f.face;
    } else {
      EXPECT_LT(narrow.cx * 2, wide.cx) << f.face;
    }
    // A character height of 32 gives a cell a little taller than 32.
    EXPECT_GE(narrow.cy, 34) << f.face;
    EXPECT_LE(narrow.cy, 40) << f.face;
    SelectObject(s.dc, old);
    DeleteObject(font);
  }
  // Liberation Sans has Arial's advance widths and cell: "Faxsendebericht"
  // at a character height of 40 is 15141/2048 em wide, 293 pixels with each
  // advance rounded to whole pixels; the cell is 36 + 8 pixels.
  HFONT arial = CreateFontA(-40, 0, 0, 0, 500, 0, 0, 0, 0, 3, 2, 1, 0x22, "Arial");
  HGDIOBJ old = SelectObject(s.dc, arial);
  SIZE title;
  ASSERT_TRUE(GetTextExtentPoint32A(s.dc, "Faxsendebericht", 15, &title));
  EXPECT_NEAR(title.cx, 293, 3);
  EXPECT_EQ(title.cy, 44);
  SelectObject(s.dc, old);
  DeleteObject(arial);
}

// The glyphs of a text for a caller that draws them itself: one per
// character with pixels, in order from the left (a blank has no pixels, a
// control character neither pixels nor an advance), each within its cell;
// a handle that is no font and missing arguments are refused.
TEST(Gdi, TextGlyphsForOwnDrawing) {
  HFONT font = CreateFontA(-30, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 4, FIXED_PITCH, "Courier New");
  GDI_GLYPH g[5];
  ASSERT_EQ(GdiGetTextGlyphs(font, "a b\tc", 5, g), 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_GT(g[i].width, 0);
    EXPECT_GE(g[i].y, 0);
    EXPECT_LE(g[i].y + g[i].rows, 36);
    if (i > 0) EXPECT_GT(g[i].x, g[i - 1].x + 5);
  }
  EXPECT_LT(g[2].x - g[1].x, g[1].x - g[0].x);  // the tab took no room, the blank did
  EXPECT_EQ(GdiGetTextGlyphs(font, "", 0, g), 0);
  SetLastError(0);
  EXPECT_EQ(GdiGetTextGlyphs(GetStockObject(WHITE_BRUSH), "a", 1, g), -1);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(GdiGetTextGlyphs(font, nullptr, 1, g), -1);
  EXPECT_EQ(GdiGetTextGlyphs(font, "a", 1, nullptr), -1);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  DeleteObject(font);
}

TEST(Gdi, DrawTextAlignsAndPaintsItsCell) {
  Surface s(400, 60, 0xFF0000FFu);
  HFONT font = CreateFontA(-20, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 4, 0x22, "Arial");
  HGDIOBJ old = SelectObject(s.dc, font);
  RECT calc = {0, 0, 0, 0};
  const int h = DrawTextA(s.dc, "A&&B", -1, &calc, DT_CALCRECT | DT_NOPREFIX);
  const int w = calc.right;
  RECT prefixed = {0, 0, 0, 0};
  DrawTextA(s.dc, "A&&B", -1, &prefixed, DT_CALCRECT);
  EXPECT_LT(prefixed.right, w) << "without DT_NOPREFIX '&&' is one ampersand";

  // Centred on x 200 in the initial mode: the cell is white, the rest of
  // the surface untouched.
  RECT at = {200, 10, 200, 10};
  DrawTextA(s.dc, "A&&B", -1, &at, DT_CENTER | DT_NOPREFIX | DT_NOCLIP);
  const int left = 200 - w / 2;
  int inked = 0;
  for (int y = 0; y < 60; y++) {
    for (int x = 0; x < 400; x++) {
      bool inside = x >= left && x < left + w && y >= 10 && y < 10 + h;
      uint32_t p = s.At(x, y);
      if (!inside) {
        ASSERT_EQ(p, 0xFF0000FFu) << x << "," << y;
      } else {
        ASSERT_EQ(p >> 24, 0xFFu);
        ASSERT_NE(p, 0xFF0000FFu) << x << "," << y;
        if ((p & 0xFF) < 128) inked++;
      }
    }
  }
  EXPECT_GT(inked, 30);

  // Transparent mode and a text colour: only the glyphs change, in that colour.
  Surface t(200, 40, kWhite);
  SelectObject(t.dc, font);
  EXPECT_EQ(SetBkMode(t.dc, TRANSPARENT), OPAQUE);
  SetTextColor(t.dc, RGB(255, 0, 0));
  EXPECT_TRUE(TextOutA(t.dc, 5, 5, "\xC4rger", 5));  // Windows-1252 umlaut
  int red = 0;
  for (int y = 0; y < 40; y++) {
    for (int x = 0; x < 200; x++) {
      uint32_t p = t.At(x, y);
      if (p == 0xFFFF0000u) red++;
      EXPECT_EQ((p >> 16) & 0xFF, 0xFFu) << "no pixel darker in red than the text";
    }
  }
  EXPECT_GT(red, 20);
  SelectObject(t.dc, GetStockObject(SYSTEM_FONT));

  // Without DT_NOCLIP the text stays inside its rectangle.
  Surface c(100, 40, 0xFF0000FFu);
  SelectObject(c.dc, font);
  RECT box = {10, 5, 20, 15};
  DrawTextA(c.dc, "WWWW", -1, &box, DT_NOPREFIX);
  for (int y = 0; y < 40; y++) {
    for (int x = 0; x < 100; x++) {
      if (x < 10 || x >= 20 || y < 5 || y >= 15) {
        ASSERT_EQ(c.At(x, y), 0xFF0000FFu) << x << "," << y;
      }
    }
  }
  SelectObject(c.dc, old);
  SelectObject(s.dc, old);
  EXPECT_TRUE(DeleteObject(font));

  // A font without antialiasing draws only the text and the cell colour.
  HFONT sharp = CreateFontA(-24, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, NONANTIALIASED_QUALITY, 0, "Times New Roman");
  Surface m(120, 40, 0xFF00FF00u);
  old = SelectObject(m.dc, sharp);
  EXPECT_TRUE(TextOutA(m.dc, 2, 2, "Seite 1/3", 9));
  int black = 0;
  for (int y = 0; y < 40; y++) {
    for (int x = 0; x < 120; x++) {
      uint32_t p = m.At(x, y);
      ASSERT_TRUE(p == kBlack || p == kWhite || p == 0xFF00FF00u) << std::hex << p;
      black += p == kBlack;
    }
  }
  EXPECT_GT(black, 40);
  SelectObject(m.dc, old);
  DeleteObject(sharp);
}

}  // namespace

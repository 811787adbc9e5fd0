// A page of text drawn at one bit per pixel: the pixels the text renderer
// got by drawing the text onto a white 32-bit page (black text, transparent
// background) and dithering that page, without the 32-bit page.
//
// The glyphs come from the GDI layer's glyph cache (GdiGetTextGlyphs), their
// edges blended and dithered exactly as GDI and BmpDither do it. Dithering
// runs along each row with a carry that white pixels pass on unchanged, so a
// row is the glyph pieces crossing it, one after the other; where they do not
// overlap, each piece's bits and outgoing carry follow from its coverage and
// the incoming carry alone and are worked out once per glyph row and carry.
// Rows where pieces overlap (or reach past the page's edge) are blended into
// a gray row and dithered pixel by pixel.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "imaging/pagebitmap.h"
#include "platform/win_gdi.h"

struct TextPage {
  // A glyph row's bits (the first pixel in the most significant bit) and
  // outgoing carry for an incoming carry, once worked out.
  struct Dithered {
    uint32_t bits;
    int16_t carry;
    int16_t known;
  };
  // A glyph's rows worked out so far: 255 carries each, made on first use.
  typedef std::vector<std::unique_ptr<Dithered[]>> GlyphRows;
  // One row of one glyph, drawn at x on a row of the page.
  struct Piece {
    const uint8_t* coverage;  // the glyph row's coverage
    GlyphRows* worked;        // the glyph's worked-out rows
    int32_t glyph_row;
    int32_t x;
    int32_t width;
    int32_t page_row;
  };

  BitPage bits = {};
  std::vector<Piece> pieces;  // in drawing order
  std::vector<GDI_GLYPH> glyphs;
  std::unordered_map<const void*, GlyphRows> worked;
  std::vector<int32_t> row_start;  // pieces bucketed by page row
  std::vector<Piece> by_row;
  std::vector<uint8_t> gray;  // one gray row, 255 where nothing is drawn
};

// A white page of width x height; 1, or 0 when memory runs out.
int TextPageBegin(TextPage* page, int width, int height);
// Draws the text in the font with its cell's top left corner at x, y (as
// TextOutA does); 1, or 0 when the font cannot be realised.
int TextPageDraw(TextPage* page, HFONT font, int x, int y, const char* text, int length);
// Dithers what was drawn into page->bits, which then holds the finished page.
void TextPageFinish(TextPage* page);
// White again, for the next page.
void TextPageClear(TextPage* page);
void TextPageEnd(TextPage* page);

#include "tools/faxrender/textpage.h"

#include <cstring>

namespace {

const int kCarries = 255;  // the carry of the dithering lies in -127 ... 127
const int kMaxWorkedWidth = 32;

// A pixel under black text of this coverage, on gray (GDI's blend of the
// text colour 0 over the background).
inline int UnderInk(int gray, int coverage) { return (gray * (255 - coverage) + 127) / 255; }

// ORs the glyph row's bits (width of them, the first in the most
// significant bit of bits) into the page row at x.
void PutBits(uint8_t* row, int x, uint32_t bits, int width) {
  uint64_t v = ((uint64_t)bits << 32) >> (x & 7);
  const int bytes = ((x & 7) + width + 7) / 8;
  uint8_t* at = row + x / 8;
  for (int i = 0; i < bytes; i++) at[i] |= (uint8_t)(v >> (56 - 8 * i));
}

// The bits and outgoing carry of a glyph row drawn on white, for an
// incoming carry.
TextPage::Dithered DitherGlyphRow(const uint8_t* coverage, int width, int carry) {
  uint32_t bits = 0;
  for (int i = 0; i < width; i++) {
    const int luma = coverage[i] ? UnderInk(255, coverage[i]) : 255;
    if (BmpDitherStep(luma, &carry)) bits |= 0x80000000u >> i;
  }
  return TextPage::Dithered{bits, (int16_t)carry, 1};
}

// Whether the row's pieces (in drawing order) lie one after the other from
// left to right without overlapping, all inside the page.
bool PiecesApart(const TextPage::Piece* p, int n, int page_width) {
  int end = 0;
  for (int i = 0; i < n; i++) {
    if (p[i].x < end || p[i].x + p[i].width > page_width || p[i].width > kMaxWorkedWidth) return false;
    end = p[i].x + p[i].width;
  }
  return true;
}

// A row of pieces apart: each piece's bits from its worked-out glyph row.
void DitherApart(const TextPage::Piece* p, int n, uint8_t* row) {
  int carry = 0;
  for (int i = 0; i < n; i++) {
    std::unique_ptr<TextPage::Dithered[]>& known = (*p[i].worked)[(size_t)p[i].glyph_row];
    if (!known) known.reset(new TextPage::Dithered[kCarries]());
    TextPage::Dithered& d = known[carry + 127];
    if (!d.known) d = DitherGlyphRow(p[i].coverage, p[i].width, carry);
    if (d.bits) PutBits(row, p[i].x, d.bits, p[i].width);
    carry = d.carry;
  }
}

// Any row: the pieces blended into a gray row in drawing order, which is
// then dithered pixel by pixel.
void DitherBlended(TextPage* page, const TextPage::Piece* p, int n, uint8_t* row) {
  const int width = page->bits.width;
  uint8_t* gray = page->gray.data();
  int left = width, right = 0;
  for (int i = 0; i < n; i++) {
    for (int col = 0; col < p[i].width; col++) {
      const int x = p[i].x + col;
      const int c = p[i].coverage[col];
      if (x < 0 || x >= width || c == 0) continue;
      gray[x] = (uint8_t)UnderInk(gray[x], c);
      if (x < left) left = x;
      if (x + 1 > right) right = x + 1;
    }
  }
  int carry = 0;  // white pixels before the first drawn one keep it 0
  for (int x = left; x < right; x++) {
    if (BmpDitherStep(gray[x], &carry)) row[x / 8] |= (uint8_t)(0x80 >> (x & 7));
    gray[x] = 255;
  }
}

}  // namespace

int TextPageBegin(TextPage* page, int width, int height) {
  if (!BitPageInit(&page->bits, width, height)) return 0;
  page->gray.assign((size_t)width, 255);
  return 1;
}

int TextPageDraw(TextPage* page, HFONT font, int x, int y, const char* text, int length) {
  if (length <= 0) return 1;
  if (page->glyphs.size() < (size_t)length) page->glyphs.resize((size_t)length);
  const int n = GdiGetTextGlyphs(font, text, length, page->glyphs.data());
  if (n < 0) return 0;
  for (int i = 0; i < n; i++) {
    const GDI_GLYPH& g = page->glyphs[(size_t)i];
    TextPage::GlyphRows* worked = &page->worked[g.coverage];
    if (worked->size() < (size_t)g.rows) worked->resize((size_t)g.rows);
    for (int r = 0; r < g.rows; r++) {
      const int py = y + g.y + r;
      if (py < 0 || py >= page->bits.height) continue;
      page->pieces.push_back(TextPage::Piece{g.coverage + (size_t)r * g.width, worked, r, x + g.x, g.width, py});
    }
  }
  return 1;
}

void TextPageFinish(TextPage* page) {
  const int height = page->bits.height;
  // The pieces by page row, each row's in drawing order.
  page->row_start.assign((size_t)height + 1, 0);
  for (const TextPage::Piece& p : page->pieces) page->row_start[(size_t)p.page_row + 1]++;
  for (int y = 0; y < height; y++) page->row_start[(size_t)y + 1] += page->row_start[(size_t)y];
  page->by_row.resize(page->pieces.size());
  std::vector<int32_t> next(page->row_start.begin(), page->row_start.end() - 1);
  for (const TextPage::Piece& p : page->pieces) page->by_row[(size_t)next[(size_t)p.page_row]++] = p;
  for (int y = 0; y < height; y++) {
    const int first = page->row_start[(size_t)y], n = page->row_start[(size_t)y + 1] - first;
    if (n == 0) continue;
    const TextPage::Piece* p = page->by_row.data() + first;
    uint8_t* row = page->bits.bits + (size_t)y * page->bits.row_bytes;
    if (PiecesApart(p, n, page->bits.width)) DitherApart(p, n, row);
    else DitherBlended(page, p, n, row);
  }
  page->pieces.clear();
}

void TextPageClear(TextPage* page) {
  memset(page->bits.bits, 0, (size_t)page->bits.row_bytes * page->bits.height);
  page->pieces.clear();
}

void TextPageEnd(TextPage* page) {
  BitPageFree(&page->bits);
  page->pieces.clear();
}

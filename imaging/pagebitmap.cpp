// Page bitmaps: creation and release, pixel access, the drawing context, and
// the image operations (dithering, fitting, reduction, colour class).
#include "imaging/pagebitmap.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

int ClampSize(int v) { return v > BMP_MAX_SIZE ? BMP_MAX_SIZE : v; }

// Clamps a page size as the pages take it; 0 for a size of 0 or less
// (nothing logged) and for more than BMP_MAX_PIXELS (logged), which is
// refused before any memory is asked for.
int PageSize(int* width, int* height) {
  if (*width <= 0 || *height <= 0) return 0;
  *width = ClampSize(*width);
  *height = ClampSize(*height);
  if ((int64_t)*width * *height > BMP_MAX_PIXELS) {
    LogError("bitmap", nullptr,
             "BmpInit: out of memory (page of %d x %d pixels is larger than any fax or A4 page at 600 dpi)", *width,
             *height);
    return 0;
  }
  return 1;
}

// Page buffers of a document routine: while one runs in this thread
// (BmpReuseBegin ... BmpReuseEnd), the last two big buffers released are
// kept and handed to the next requests of the same size (a page as read and
// the page fitted from it), so that the pages of a document reuse their
// blocks instead of mapping fresh memory for each page (the allocator maps
// big blocks of their own and unmaps them when they are freed).
const size_t kReuseMinBytes = 256 * 1024;
struct SpareBuffers {
  void* data[2];
  size_t size[2];
  int depth;
  void Clear() {
    for (int i = 0; i < 2; i++) {
      free(data[i]);
      data[i] = nullptr;
    }
  }
  ~SpareBuffers() { Clear(); }
};
thread_local SpareBuffers spare;

void* TakeBuffer(size_t bytes) {
  for (int i = 0; i < 2; i++) {
    if (spare.data[i] && spare.size[i] == bytes) {
      void* p = spare.data[i];
      spare.data[i] = nullptr;
      return p;
    }
  }
  return malloc(bytes);
}

void GiveBuffer(void* p, size_t bytes) {
  if (!p) return;
  if (spare.depth <= 0 || bytes < kReuseMinBytes) {
    free(p);
    return;
  }
  // Into a free place, else in place of the older one.
  int at = !spare.data[0] ? 0 : !spare.data[1] ? 1 : -1;
  if (at < 0) {
    free(spare.data[0]);
    spare.data[0] = spare.data[1];
    spare.size[0] = spare.size[1];
    at = 1;
  }
  spare.data[at] = p;
  spare.size[at] = bytes;
}

size_t PixelBytes(const PageBitmap* page) { return (size_t)page->width * (size_t)page->height * 4u; }

// width * height pixels, or null when the byte count cannot be held or
// allocated.
uint32_t* AllocPixels(int width, int height) {
  uint64_t bytes = (uint64_t)(uint32_t)width * (uint32_t)height * 4u;
  if (bytes == 0 || bytes > (uint64_t)SIZE_MAX) return nullptr;
  return (uint32_t*)TakeBuffer((size_t)bytes);
}

void FillPixels(uint32_t* p, size_t count, uint32_t value) {
  for (size_t i = 0; i < count; i++) p[i] = value;
}

// The pixels of stored row s (s = 0 is the bottom row of the page).
uint32_t* StoredRow(const PageBitmap* page, int s) { return page->pixels + (size_t)s * (size_t)page->width; }

// Gives the page its device context and DIB section; logs each failure.
int CreateDrawingContext(PageBitmap* page) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) {
    LogError("bitmap", nullptr, "BmpCreateDC: CreateCompatibleDC failed (error %u)", (unsigned)GetLastError());
    return 0;
  }
  BITMAPINFO info;
  memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = page->width;
  info.bmiHeader.biHeight = page->height;  // positive: bottom-up, like the page
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib || !bits) {
    LogError("bitmap", nullptr, "BmpCreateDC: CreateDIBSection failed (error %u)", (unsigned)GetLastError());
    DeleteDC(dc);
    page->dc = nullptr;
    return 0;
  }
  if (!SelectObject(dc, dib)) {
    LogError("bitmap", nullptr, "BmpCreateDC: SelectObject failed (error %u)", (unsigned)GetLastError());
    DeleteDC(dc);
    DeleteObject(dib);
    page->dc = nullptr;
    page->dib = nullptr;
    return 0;
  }
  memcpy(bits, page->pixels, PixelBytes(page));
  GiveBuffer(page->pixels, PixelBytes(page));
  page->pixels = (uint32_t*)bits;
  page->dc = dc;
  page->dib = dib;
  return 1;
}

// The box-filter reduction; out_cols and out_rows get the number of columns
// and rows it wrote (the rounded steps can give one or two fewer than asked,
// or one more).
int ScaleDown(PageBitmap* page, int w2, int h2, int* out_cols, int* out_rows) {
  if (!page || !page->pixels || w2 <= 0 || h2 <= 0 || w2 > page->width || h2 > page->height) return 0;
  uint32_t* acc_rows = (uint32_t*)calloc((size_t)w2, 4 * sizeof(uint32_t));
  if (!acc_rows) return 0;
  const int width = page->width, height = page->height;
  const uint32_t sx = ((uint32_t)(w2 + 1) * 1024u) / (uint32_t)width;
  const uint32_t sy = ((uint32_t)(h2 + 1) * 1024u) / (uint32_t)height;

  // Horizontal pass, one stored row at a time; the output never overtakes
  // the input, so the row is reduced in place.
  int cols = 0;
  for (int s = 0; s < height; s++) {
    uint8_t* row = (uint8_t*)StoredRow(page, s);
    uint32_t sb = 0, sg = 0, sr = 0, n = 0, acc = 0;
    uint8_t* out = row;
    for (int x = 0; x < width - 1; x++) {
      const uint8_t* p = row + (size_t)x * 4;
      sb += p[0];
      sg += p[1];
      sr += p[2];
      n++;
      acc += sx;
      if (acc >= 1024) {
        out[0] = (uint8_t)(sb / n);
        out[1] = (uint8_t)(sg / n);
        out[2] = (uint8_t)(sr / n);
        out += 4;
        sb = sg = sr = n = 0;
        acc -= 1024;
      }
    }
    if (n > 0) {
      out[0] = (uint8_t)(sb / n);
      out[1] = (uint8_t)(sg / n);
      out[2] = (uint8_t)(sr / n);
    } else {
      const uint8_t* last = row + (size_t)(width - 1) * 4;
      out[0] = last[0];
      out[1] = last[1];
      out[2] = last[2];
    }
    cols = (int)((out - row) / 4) + 1;
  }

  // Vertical pass over the first w2 columns, bottom row first.
  uint32_t n = 0, acc = 0;
  int out_row = 0;
  for (int s = 0; s < height; s++) {
    const uint8_t* row = (const uint8_t*)StoredRow(page, s);
    for (int x = 0; x < w2; x++) {
      uint32_t* a = acc_rows + (size_t)x * 4;
      a[0] += row[x * 4 + 0];
      a[1] += row[x * 4 + 1];
      a[2] += row[x * 4 + 2];
    }
    n++;
    acc += sy;
    if (acc >= 1024 || s == height - 1) {
      uint8_t* out = (uint8_t*)StoredRow(page, out_row++);
      for (int x = 0; x < w2; x++) {
        uint32_t* a = acc_rows + (size_t)x * 4;
        out[x * 4 + 0] = (uint8_t)(a[0] / n);
        out[x * 4 + 1] = (uint8_t)(a[1] / n);
        out[x * 4 + 2] = (uint8_t)(a[2] / n);
        a[0] = a[1] = a[2] = 0;
      }
      n = 0;
      if (acc >= 1024) acc -= 1024;
    }
  }
  free(acc_rows);
  if (out_cols) *out_cols = cols;
  if (out_rows) *out_rows = out_row;
  return 1;
}

}  // namespace

int BmpInit(PageBitmap* page, int width, int height, uint32_t fill) {
  if (!BmpAlloc(page, width, height)) return 0;
  FillPixels(page->pixels, (size_t)page->width * (size_t)page->height, fill);
  return 1;
}

int BmpAlloc(PageBitmap* page, int width, int height) {
  if (!page) return 0;
  memset(page, 0, sizeof *page);
  if (!PageSize(&width, &height)) return 0;
  uint32_t* pixels = AllocPixels(width, height);
  if (!pixels) {
    LogError("bitmap", nullptr, "BmpInit: out of memory");
    return 0;
  }
  page->pixels = pixels;
  page->width = width;
  page->height = height;
  return 1;
}

PageBitmap* BmpCreate(int width, int height, uint32_t fill) {
  PageBitmap* page = (PageBitmap*)malloc(sizeof(PageBitmap));
  if (!page) return nullptr;
  if (!BmpInit(page, width, height, fill)) {
    free(page);
    return nullptr;
  }
  return page;
}

void BmpDestroy(PageBitmap* page) {
  if (!page) return;
  if (page->dc) DeleteDC(page->dc);
  if (page->dib) {
    DeleteObject(page->dib);  // frees the pixels it owns
  } else {
    GiveBuffer(page->pixels, PixelBytes(page));
  }
  free(page->description);
  page->dc = nullptr;
  page->dib = nullptr;
  page->pixels = nullptr;
  page->description = nullptr;
}

void BmpFree(PageBitmap* page) {
  if (!page) return;
  BmpDestroy(page);
  free(page);
}

int BmpFill(PageBitmap* page, uint32_t value) {
  if (!page || !page->pixels || page->width <= 0 || page->height <= 0) return 0;
  size_t count = (size_t)page->width * (size_t)page->height;
  FillPixels(page->pixels, count, value);
  return (int)count;
}

uint32_t BmpGetPixel(const PageBitmap* page, int x, int y) {
  uint32_t* row = BmpRow(page, y);
  if (!row || x < 0 || x >= page->width) return 0;
  return row[x];
}

void BmpSetPixel(PageBitmap* page, int x, int y, uint32_t value) {
  uint32_t* row = BmpRow(page, y);
  if (!row || x < 0 || x >= page->width) return;
  row[x] = value;
}

uint32_t* BmpRow(const PageBitmap* page, int y) {
  if (!page || !page->pixels || y < 0 || y >= page->height) return nullptr;
  return StoredRow(page, page->height - 1 - y);
}

int BmpCreateDC(PageBitmap* page) {
  if (!page) return 0;
  if (page->dc) return 1;
  if (!page->pixels || page->width <= 0 || page->height <= 0) return 0;
  return CreateDrawingContext(page);
}

void BmpDraw(HDC target, int x, int y, PageBitmap* page) { BmpDrawEx(target, x, y, -1, -1, page); }

void BmpDrawEx(HDC target, int x, int y, int width, int height, PageBitmap* page) {
  if (!page) return;
  if (width < 0) width = page->width;
  if (height < 0) height = page->height;
  if (!page->dc && page->pixels) CreateDrawingContext(page);
  HDC screen = nullptr;
  if (!target) target = screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  // Without a context of the page the copy has no effect.
  if (page->dc && target) BitBlt(target, x, y, width, height, page->dc, 0, 0, SRCCOPY);
  if (screen) DeleteDC(screen);
}

void BmpDitherRow(const uint32_t* in, uint32_t* out, int width) {
  int carry = 0;
  for (int x = 0; x < width; x++) {
    const uint8_t* p = (const uint8_t*)&in[x];
    int luma = (77 * p[2] + 153 * p[1] + 26 * p[0]) >> 8;
    uint32_t alpha = in[x] & 0xFF000000u;
    out[x] = BmpDitherStep(luma, &carry) ? alpha : alpha | 0xFFFFFFu;
  }
}

PageBitmap* BmpDither(PageBitmap* page) {
  if (!page || !page->pixels) return page;
  for (int s = 0; s < page->height; s++) {
    uint32_t* row = StoredRow(page, s);
    BmpDitherRow(row, row, page->width);
  }
  return page;
}

int BmpScaleDown(PageBitmap* page, int new_width, int new_height) {
  return ScaleDown(page, new_width, new_height, nullptr, nullptr);
}

void BmpFit(PageBitmap* page, int a, int b) {
  if (!page || !page->pixels || a <= 0 || b <= 0) return;
  a = ClampSize(a);
  b = ClampSize(b);
  const int w = page->width, h = page->height;
  if (w == a && h == b) return;

  enum { CENTRE, CUT, REDUCE } how;
  int n = w, m = h, color_class = page->color_class;
  if (w > a) {
    how = REDUCE;
  } else if (h <= b) {
    how = CENTRE;
  } else if (BmpBlankBottomRows(page) >= h - b) {
    how = CUT;
    m = b;
  } else {
    how = REDUCE;
  }
  // Columns and rows of the picture that hold page content; the reduction
  // can come out a little smaller than asked, and the rest is white.
  int have_cols = n, have_rows = m;
  if (how == REDUCE) {
    // f = min(a / w, b / h); the side that limits gets the target exactly,
    // the other w * f or h * f truncated, in integers so that no rounding of
    // f loses a row.
    if ((int64_t)a * h <= (int64_t)b * w) {
      n = a;
      m = (int)((int64_t)h * a / w);
    } else {
      m = b;
      n = (int)((int64_t)w * b / h);
    }
    if (n < 1) n = 1;
    if (m < 1) m = 1;
    if (!ScaleDown(page, n, m, &have_cols, &have_rows)) {
      LogError("bitmap", nullptr, "BmpInit: out of memory");
      return;
    }
    if (have_cols > n) have_cols = n;
    if (have_rows > m) have_rows = m;
    color_class = (color_class == BMP_CLASS_BW || color_class == BMP_CLASS_GRAY) ? BMP_CLASS_GRAY : BMP_CLASS_COLOR;
  }

  uint32_t* out = (int64_t)a * b <= BMP_MAX_PIXELS ? AllocPixels(a, b) : nullptr;
  if (!out) {
    LogError("bitmap", nullptr, "BmpInit: out of memory");
    return;
  }
  FillPixels(out, (size_t)a * (size_t)b, BMP_WHITE);
  const int left = (a - n) / 2, top = (b - m) / 2;
  for (int r = 0; r < m; r++) {
    const uint32_t* src;
    if (how == REDUCE) {
      int s = m - 1 - r;  // stored row s of the reduced picture
      if (s >= have_rows) continue;
      src = StoredRow(page, s);
    } else {
      src = BmpRow(page, r);
    }
    uint32_t* dst = out + (size_t)(b - 1 - (top + r)) * (size_t)a + left;
    memcpy(dst, src, (size_t)have_cols * 4u);
  }
  char* description = page->description ? strdup(page->description) : nullptr;
  BmpDestroy(page);
  page->pixels = out;
  page->width = a;
  page->height = b;
  page->color_class = color_class;
  page->description = description;
}

int BmpColorClass(const PageBitmap* page) {
  if (!page || !page->pixels || page->height <= 0 || page->width <= 0) return BMP_CLASS_BW;
  // The class does not depend on the order of the pixels: all of them are
  // walked in memory order, pure black and white (most of a fax page) taken
  // at a glance.
  int result = BMP_CLASS_BW;
  const uint32_t* p = page->pixels;
  const uint32_t* end = p + (size_t)page->width * (size_t)page->height;
  for (; p < end; p++) {
    uint32_t v = *p & 0xFFFFFFu;
    if (v == 0xFFFFFFu || v == 0) continue;
    if ((v ^ (v >> 8)) & 0xFFFFu) return BMP_CLASS_COLOR;  // blue, green and red not all equal
    uint32_t level = v & 0xFF;
    if (level >= 5 && level <= 250) result = BMP_CLASS_GRAY;
  }
  return result;
}

int BmpClassBits(int color_class) {
  switch (color_class) {
    case BMP_CLASS_GRAY: return 8;
    case BMP_CLASS_COLOR: return 24;
    case BMP_CLASS_COLOR_ALPHA: return 32;
    default: return 1;
  }
}

int BmpBlankBottomRows(const PageBitmap* page) {
  if (!page || !page->pixels || page->height <= 0) return 0;
  int count = 0;
  for (int s = 0; s < page->height; s++) {
    const uint32_t* row = StoredRow(page, s);
    for (int x = 0; x < page->width; x++) {
      if (!BMP_NEAR_WHITE(row[x])) return count;
    }
    count++;
  }
  return count;
}

// ---------------------------------------------------------------------------
// One bit per pixel

int BitPageAlloc(BitPage* page, int width, int height) {
  if (!page) return 0;
  memset(page, 0, sizeof *page);
  if (!PageSize(&width, &height)) return 0;
  int row_bytes = (width + 7) / 8;
  page->bits = (uint8_t*)TakeBuffer((size_t)row_bytes * (size_t)height);
  if (!page->bits) {
    LogError("bitmap", nullptr, "BmpInit: out of memory");
    return 0;
  }
  page->width = width;
  page->height = height;
  page->row_bytes = row_bytes;
  return 1;
}

int BitPageInit(BitPage* page, int width, int height) {
  if (!BitPageAlloc(page, width, height)) return 0;
  memset(page->bits, 0, (size_t)page->row_bytes * (size_t)page->height);
  return 1;
}

void BmpReuseBegin(void) { spare.depth++; }

void BmpReuseEnd(void) {
  if (spare.depth > 0 && --spare.depth == 0) spare.Clear();
}

void BitPageFree(BitPage* page) {
  if (!page) return;
  GiveBuffer(page->bits, (size_t)page->row_bytes * (size_t)page->height);
  free(page->description);
  page->bits = nullptr;
  page->description = nullptr;
}

namespace {

// The eight pixels of every byte of bits, the leftmost in the most
// significant bit.
struct ByteExpansion {
  uint32_t pixels[256][8];
  ByteExpansion() {
    for (int b = 0; b < 256; b++)
      for (int k = 0; k < 8; k++) pixels[b][k] = (b & (0x80 >> k)) ? BMP_BLACK : BMP_WHITE;
  }
};

const ByteExpansion& Expansion() {
  static const ByteExpansion table;
  return table;
}

}  // namespace

void BitRowToPixels(const uint8_t* bits, int width, uint32_t* out) {
  const ByteExpansion& t = Expansion();
  const int whole = width >> 3;
  for (int i = 0; i < whole; i++) memcpy(out + i * 8, t.pixels[bits[i]], 8 * sizeof(uint32_t));
  for (int x = whole * 8; x < width; x++) out[x] = (bits[x >> 3] & (0x80 >> (x & 7))) ? BMP_BLACK : BMP_WHITE;
}

int BitPageToBitmap(const BitPage* page, PageBitmap* out) {
  if (!BmpAlloc(out, page->width, page->height)) return 0;
  // Every pixel is written once, from its bit.
  for (int y = 0; y < page->height; y++)
    BitRowToPixels(page->bits + (size_t)y * page->row_bytes, page->width, BmpRow(out, y));
  out->color_class = BMP_CLASS_BW;
  out->description = page->description ? strdup(page->description) : nullptr;
  return 1;
}

int BitPageFit(BitPage* page, int a, int b) {
  if (!page || !page->bits || a <= 0 || b <= 0) return 0;
  a = ClampSize(a);
  b = ClampSize(b);
  const int w = page->width, h = page->height;
  if (w == a && h == b) return 1;
  if (w > a) return 0;  // reduced: BmpFit's work
  int rows = h;
  if (h > b) {
    // Cut only when the rows below the target height are all blank.
    int blank = 0;
    for (int y = h - 1; y >= 0; y--) {
      const uint8_t* row = page->bits + (size_t)y * page->row_bytes;
      bool white = true;
      for (int i = 0; i < page->row_bytes && white; i++) white = row[i] == 0;
      if (!white) break;
      blank++;
    }
    if (blank < h - b) return 0;
    rows = b;
  }
  BitPage out;
  if (!BitPageInit(&out, a, b)) return 0;
  const int left = (a - w) / 2, top = (b - rows) / 2;
  const int shift = left & 7, at = left >> 3;
  const int src_bytes = (w + 7) / 8;
  for (int y = 0; y < rows; y++) {
    const uint8_t* src = page->bits + (size_t)y * page->row_bytes;
    uint8_t* dst = out.bits + (size_t)(top + y) * out.row_bytes + at;
    if (shift == 0) {
      memcpy(dst, src, (size_t)src_bytes);
      continue;
    }
    for (int i = 0; i < src_bytes; i++) {
      dst[i] = (uint8_t)(dst[i] | (src[i] >> shift));
      uint8_t spill = (uint8_t)(src[i] << (8 - shift));
      if (spill) dst[i + 1] = (uint8_t)(dst[i + 1] | spill);
    }
  }
  out.description = page->description;
  page->description = nullptr;
  BitPageFree(page);
  *page = out;
  return 1;
}

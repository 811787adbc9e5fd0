// One page image in memory: 32-bit pixels 0xAARRGGBB (byte 0 blue, 1 green,
// 2 red, 3 the fourth byte), rows stored from the bottom row of the page up,
// as in a Windows device-independent bitmap. Pages made by the readers carry
// 0xFF in the fourth byte: white is 0xFFFFFFFF, black 0xFF000000.
//
// Rows are counted from the top (row 0 is the top row), so row y begins at
// pixel index (height - 1 - y) * width.
//
// The pages of a document live in one heap array of records; its owner
// releases every page with BmpDestroy and then frees the array. A page in a
// record of its own (BmpCreate, PNGRead) is released with BmpFree.
#pragma once
#include <cstdint>
#include "platform/win_gdi.h"

// Largest width and height of a page; larger requests are clamped to it.
#define BMP_MAX_SIZE 32768
// Most pixels of one page: an A4 page at 600 dots per inch (4961 x 7016),
// more than any fax page. Larger pages are refused before their memory is
// asked for: in a 32-bit process a few such pages fill the address space.
#define BMP_MAX_PIXELS (4961 * 7016)
// Most pages of one document that the readers take; a longer document is
// refused whole rather than cut.
#define BMP_MAX_PAGES 1000

// Pixels with a fixed meaning.
#define BMP_WHITE 0xFFFFFFFFu
#define BMP_BLACK 0xFF000000u
// Blue, green and red each 248 or more.
#define BMP_NEAR_WHITE(p) (((p)&0xF8F8F8u) == 0xF8F8F8u)

// Colour classes (color_class).
#define BMP_CLASS_BW 0           // black and white
#define BMP_CLASS_GRAY 1         // gray
#define BMP_CLASS_COLOR 2        // colour
#define BMP_CLASS_COLOR_ALPHA 3  // colour with the fourth byte as a fourth sample

// The fax page every document is fitted to.
#define FAX_PAGE_WIDTH 1728
#define FAX_PAGE_HEIGHT 2338

struct PageBitmap {
  HDC dc;            // memory device context; null until BmpCreateDC
  HBITMAP dib;       // DIB section selected into dc; owns the pixels while present
  uint32_t* pixels;  // width * height pixels, bottom row first
  int32_t width;     // 1 ... 32768
  int32_t height;    // 1 ... 32768
  int32_t color_class;
  char* description;  // image description (heap, owned), or null
};

// Initialises a record in place: cleared first (also on failure), then
// width x height pixels set to fill. 1, or 0 for a null record, a size of 0
// or less, or no memory ("BmpInit: out of memory error"; also for a page of
// more than BMP_MAX_PIXELS, which is not even tried).
int BmpInit(PageBitmap* page, int width, int height, uint32_t fill);
// BmpInit without setting the pixels (for a caller that writes every pixel
// itself): the same checks, limits and message.
int BmpAlloc(PageBitmap* page, int width, int height);
// A new record initialised like BmpInit; null on any failure.
PageBitmap* BmpCreate(int width, int height, uint32_t fill);
// A document routine that handles one page after another brackets its pages
// with these (they nest): meanwhile the last big page buffer released in
// this thread is kept for the next page of the same size instead of being
// returned and mapped afresh; at the outermost end it is freed.
void BmpReuseBegin(void);
void BmpReuseEnd(void);

// Releases the context, the DIB section or the heap pixels and the
// description; width, height and class stay. Null is ignored.
void BmpDestroy(PageBitmap* page);
// BmpDestroy, then frees the record. Null is ignored.
void BmpFree(PageBitmap* page);
// Sets every pixel; the number of pixels set, 0 for a null or empty page.
int BmpFill(PageBitmap* page, uint32_t value);
// The pixel at column x of row y (row 0 at the top); 0 outside the page.
uint32_t BmpGetPixel(const PageBitmap* page, int x, int y);
void BmpSetPixel(PageBitmap* page, int x, int y, uint32_t value);
// The first pixel of row y (row 0 at the top); null outside the page.
uint32_t* BmpRow(const PageBitmap* page, int y);
// Gives the page a memory device context and a 32-bit DIB section that takes
// over its pixels; 1 (also when it has one already), or 0.
int BmpCreateDC(PageBitmap* page);
// Copies the page (BmpDraw) or its top-left width x height part (BmpDrawEx;
// a negative size means the page's) to the target at x, y. A null target is
// the screen.
void BmpDraw(HDC target, int x, int y, PageBitmap* page);
void BmpDrawEx(HDC target, int x, int y, int width, int height, PageBitmap* page);
// Black and white by one-dimensional error diffusion, in place; the page.
PageBitmap* BmpDither(PageBitmap* page);
// The same for one row of width pixels, from in to out (may be the same).
void BmpDitherRow(const uint32_t* in, uint32_t* out, int width);
// One step of that dithering: the next pixel of the row, of luma 0 ... 255,
// with the carry left by the pixels before it (0 at the row's start;
// updated); 1 when it becomes black.
inline int BmpDitherStep(int luma, int* carry) {
  const int v = luma + *carry;
  if (v >= 128) {
    *carry = v - 255;
    return 0;
  }
  *carry = v;
  return 1;
}
// Fits the page to width x height: centred, cut at blank bottom rows, or
// reduced; white around. The page loses its drawing context.
void BmpFit(PageBitmap* page, int width, int height);
// Box-filter reduction in place into the lower left corner; 1, or 0 when
// nothing was done.
int BmpScaleDown(PageBitmap* page, int new_width, int new_height);
// 0 (black and white), 1 (gray) or 2 (colour) from the pixels.
int BmpColorClass(const PageBitmap* page);
// Bits per pixel of a colour class for TIFF output: 1, 8, 24 or 32.
int BmpClassBits(int color_class);
// Number of near-white rows at the bottom of the page.
int BmpBlankBottomRows(const PageBitmap* page);

// A black-and-white page at one bit per pixel, as the fax readers and
// writers exchange it where no scaling or colour work is needed: rows from
// the top, row_bytes each, the leftmost pixel in the most significant bit, 1
// for black, the unused bits of a row's last byte 0. It stands for the
// PageBitmap whose pixels are BMP_BLACK and BMP_WHITE (class 0).
struct BitPage {
  uint8_t* bits;
  int32_t width;
  int32_t height;
  int32_t row_bytes;
  char* description;  // heap, owned, or null
};

// A white page (the same checks and limits as BmpInit); 1, or 0.
int BitPageInit(BitPage* page, int width, int height);
// BitPageInit without clearing the bits, for a caller that writes every row.
int BitPageAlloc(BitPage* page, int width, int height);
// Releases the bits and the description; null is ignored.
void BitPageFree(BitPage* page);
// The page as page bitmap pixels (black BMP_BLACK, white BMP_WHITE, class 0,
// the description copied) in a new record initialised here; 1, or 0.
int BitPageToBitmap(const BitPage* page, PageBitmap* out);
// One row of width pixels from its bits (1 for black, the leftmost pixel in
// the most significant bit): BMP_BLACK and BMP_WHITE into out.
void BitRowToPixels(const uint8_t* bits, int width, uint32_t* out);
// Fits the page to width x height as BmpFit does, where that needs no
// reduction: unchanged, centred or cut at blank bottom rows. 1 when done
// (the page replaced), 0 when the page needs BmpFit's reduction (page
// unchanged) or memory runs out.
int BitPageFit(BitPage* page, int width, int height);

// TIFF input and output of page bitmaps through libtiff.
#include "imaging/tiffpages.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/files.h"
#include "core/log.h"
#include "core/strlist.h"
#include "imaging/tiffmem.h"

namespace {

// libtiff's error and warning handlers are process-wide: one reader or writer
// at a time changes them.
std::mutex g_handler_lock;

// Messages libtiff gave while g_handler_lock was held by a reader, and the
// last warning's text.
int g_reports = 0;
char g_last_warning[256];

// Why the last read of this thread failed: the first thing libtiff or the
// reader said about it. The line that tells of the failure carries it.
thread_local char t_reason[320];

void ClearReason() { t_reason[0] = 0; }

// The reader's verdict, followed by what libtiff said before it.
void SetVerdict(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetVerdict(const char* format, ...) {
  char cause[sizeof t_reason];
  snprintf(cause, sizeof cause, "%s", t_reason);
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(t_reason, sizeof t_reason, format, ap);
  va_end(ap);
  if (cause[0] && n >= 0 && (size_t)n < sizeof t_reason)
    snprintf(t_reason + n, sizeof t_reason - (size_t)n, ": %s", cause);
}

void SetReason(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetReason(const char* format, ...) {
  if (t_reason[0]) return;  // the first cause counts; what follows is its consequence
  va_list ap;
  va_start(ap, format);
  vsnprintf(t_reason, sizeof t_reason, format, ap);
  va_end(ap);
}

void CountAndLogError(const char* module, const char* format, va_list args) {
  g_reports++;
  TIFFErrorToLog(module, format, args);
}

void CountWarning(const char* module, const char* format, va_list args) {
  g_reports++;
  int n = snprintf(g_last_warning, sizeof g_last_warning, "%s: ", module ? module : "");
  if (n >= 0 && (size_t)n < sizeof g_last_warning)
    vsnprintf(g_last_warning + n, sizeof g_last_warning - (size_t)n, format ? format : "", args);
}

// Installs the handlers for the life of the object: for a reader (error is
// TIFFErrorToLog) errors go to the log and warnings are dropped, and both
// are counted, so that a reader can tell a page libtiff decoded only by
// going on past damaged data; for a writer (error null) both are silenced.
// The previous handlers come back afterwards.
struct TiffHandlerScope {
  std::lock_guard<std::mutex> guard{g_handler_lock};
  TIFFErrorHandler old_error;
  TIFFErrorHandler old_warning;
  explicit TiffHandlerScope(TIFFErrorHandler error)
      : old_error(TIFFSetErrorHandler(error == TIFFErrorToLog ? CountAndLogError : error)),
        old_warning(TIFFSetWarningHandler(error == TIFFErrorToLog ? CountWarning : nullptr)) {}
  ~TiffHandlerScope() {
    TIFFSetErrorHandler(old_error);
    TIFFSetWarningHandler(old_warning);
  }
  // Errors and warnings so far; the last warning's text.
  int Reports() const { return g_reports; }
  const char* LastWarning() const { return g_last_warning; }
};

// Makes the next directory of the chain the current one: 1, 0 at the end of
// the chain, -1 when the current directory points to another that cannot be
// read (a file cut short, a damaged link). TIFFReadDirectory fails alike in
// both cases.
int NextDirectory(TIFF* tif) {
  const bool more = !TIFFLastDirectory(tif);
  if (TIFFReadDirectory(tif)) return 1;
  return more ? -1 : 0;
}

// The number of directories of the chain, the first one made current again;
// -1 when the chain is broken. TIFFNumberOfDirectories stops quietly at a
// directory it cannot reach, so the last one it counted must end the chain.
int CountDirectories(TIFF* tif) {
  int count = (int)TIFFNumberOfDirectories(tif);
  if (count <= 0) return -1;
  const bool whole = TIFFSetDirectory(tif, (tdir_t)(count - 1)) && TIFFLastDirectory(tif);
  if (!TIFFSetDirectory(tif, 0) || !whole) return -1;
  return count;
}

const int kMaxPage = 0x0FFFFFFF;

void ReleasePages(PageBitmap* pages, int count) {
  if (!pages) return;
  for (int i = 0; i < count; i++) BmpDestroy(&pages[i]);
  free(pages);
}

int ColorClassFromSamples(uint16_t bits, uint16_t samples) {
  int product = bits * samples;
  if (product == 8) return BMP_CLASS_GRAY;
  if (product >= 24) return BMP_CLASS_COLOR;
  return BMP_CLASS_BW;
}

// How often each row of the current directory is drawn: the ratio of its
// horizontal to its vertical resolution, rounded (2 for 204 x 98 dpi), when
// that is 2 or more; else 1.
uint32_t RowRepeat(TIFF* tif) {
  float xres = 0, yres = 0;
  if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres)) return 1;
  if (!(xres > 0) || !(yres > 0) || xres < 1.5f * yres) return 1;
  float ratio = xres / yres + 0.5f;
  return ratio >= 4 ? 4u : (uint32_t)ratio;
}

// Bilevel pages (one 1-bit sample, upright, the usual fax page) are decoded
// row by row straight into the page, without the RGBA raster: the same
// pixels as libtiff's RGBA interface gives them, black 0xFF000000 and white
// 0xFFFFFFFF. 1, or 0 when the page is not of that kind.
int IsPlainBilevel(TIFF* tif) {
  uint16_t bits = 1, samples = 1, photometric = 0, orientation = ORIENTATION_TOPLEFT, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return 0;
  return bits == 1 && samples == 1 && orientation == ORIENTATION_TOPLEFT && !TIFFIsTiled(tif) &&
         (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
}

// Rows of the bilevel page into the page's pixels (allocated, height =
// rows * repeat); 0, or TIFF_READ_BAD_PIXELS.
int ReadBilevelRows(TIFF* tif, PageBitmap* page, uint32_t rows, uint32_t repeat) {
  uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const bool black_is_zero = photometric == PHOTOMETRIC_MINISBLACK;
  tmsize_t line = TIFFScanlineSize(tif);
  const int width = page->width;
  if (line < (width + 7) / 8) return TIFF_READ_BAD_PIXELS;
  uint8_t* buf = (uint8_t*)_TIFFmalloc(line);
  if (!buf) return TIFF_READ_NO_MEMORY;
  int result = 0;
  for (uint32_t y = 0; y < rows; y++) {
    if (TIFFReadScanline(tif, buf, y, 0) < 0) {
      result = TIFF_READ_BAD_PIXELS;
      break;
    }
    uint32_t* dst = BmpRow(page, (int)(y * repeat));
    // A 1 bit is black once a row whose 0 bits are black is turned over.
    if (black_is_zero)
      for (int i = 0; i < (width + 7) / 8; i++) buf[i] = (uint8_t)~buf[i];
    BitRowToPixels(buf, width, dst);
    for (uint32_t r = 1; r < repeat; r++) memcpy(BmpRow(page, (int)(y * repeat + r)), dst, (size_t)width * 4);
  }
  _TIFFfree(buf);
  return result;
}

// Reads the current bilevel directory at one bit per pixel (1 for black)
// into bits (allocated here; cleared on failure). 0, or the failing page's
// code, with the checks and messages of ReadOnePage.
int ReadBitPage(TIFF* tif, const char* path, BitPage* bits) {
  memset(bits, 0, sizeof *bits);
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  uint32_t repeat = RowRepeat(tif);
  if (width == 0 || height == 0 || width > BMP_MAX_SIZE || (uint64_t)height * repeat > BMP_MAX_SIZE ||
      (uint64_t)width * height * repeat > BMP_MAX_PIXELS) {
    TIFFError(path, "page of %u x %u pixels is too large", (unsigned)width, (unsigned)(height * repeat));
    return TIFF_READ_NO_MEMORY;
  }
  // Every row is written below.
  if (!BitPageAlloc(bits, (int)width, (int)(height * repeat))) return TIFF_READ_NO_MEMORY;
  uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const bool invert = photometric == PHOTOMETRIC_MINISBLACK;
  tmsize_t line = TIFFScanlineSize(tif);
  const int row_bytes = bits->row_bytes;
  uint8_t* buf = line > row_bytes ? (uint8_t*)_TIFFmalloc(line) : nullptr;
  int result = line < row_bytes || (line > row_bytes && !buf) ? TIFF_READ_BAD_PIXELS : 0;
  // The bits beyond the last pixel of a row stay 0.
  const uint8_t last_mask = (uint8_t)(0xFF << ((8 - (width & 7)) & 7));
  for (uint32_t y = 0; y < height && result == 0; y++) {
    uint8_t* row = bits->bits + (size_t)y * repeat * row_bytes;
    if (TIFFReadScanline(tif, buf ? buf : row, y, 0) < 0) {
      result = TIFF_READ_BAD_PIXELS;
      break;
    }
    if (buf) memcpy(row, buf, (size_t)row_bytes);
    if (invert)
      for (int i = 0; i < row_bytes; i++) row[i] = (uint8_t)~row[i];
    row[row_bytes - 1] &= last_mask;
    for (uint32_t r = 1; r < repeat; r++) memcpy(row + (size_t)r * row_bytes, row, (size_t)row_bytes);
  }
  if (buf) _TIFFfree(buf);
  if (result != 0) {
    BitPageFree(bits);
    memset(bits, 0, sizeof *bits);
    return result;
  }
  char* text = nullptr;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text) bits->description = strdup(text);
  return 0;
}

// Reads the current directory into page (allocated here; cleared on
// failure). 0, or the failing page's code.
int ReadOnePage(TIFF* tif, const char* path, PageBitmap* page) {
  memset(page, 0, sizeof *page);
  char emsg[1024] = "";
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif, 1, emsg)) {
    TIFFError(path, "%s", emsg);
    return TIFF_READ_BAD_PAGE;
  }
  uint32_t width = img.width, height = img.height;
  // Rows of a page whose lines lie further apart than its columns (a fax at
  // normal resolution, 204 x 98 dpi) are repeated, so the page keeps its
  // physical size as a page of square pixels.
  uint32_t repeat = RowRepeat(tif);
  // A page must fit a page bitmap, and its raster the address space; its size
  // is checked before any memory is asked for.
  if (width == 0 || height == 0 || width > BMP_MAX_SIZE || (uint64_t)height * repeat > BMP_MAX_SIZE ||
      (uint64_t)width * height * repeat > BMP_MAX_PIXELS) {
    TIFFError(path, "page of %u x %u pixels is too large", (unsigned)width, (unsigned)(height * repeat));
    TIFFRGBAImageEnd(&img);
    return TIFF_READ_NO_MEMORY;
  }
  // The page's own pixels take the decoded picture: no raster beside it.
  if (!BmpAlloc(page, (int)width, (int)(height * repeat))) {
    TIFFRGBAImageEnd(&img);
    return TIFF_READ_NO_MEMORY;
  }
  int result = 0;
  if (IsPlainBilevel(tif)) {
    result = ReadBilevelRows(tif, page, height, repeat);
  } else if (!TIFFRGBAImageGet(&img, page->pixels, width, height)) {
    result = TIFF_READ_BAD_PIXELS;
  } else {
    // The raster starts with the bottom row, as the page stores its rows;
    // repeated rows are spread from the top down so that no row is
    // overwritten before it has been copied.
    for (uint32_t s = height * repeat; s-- > 0;) {
      uint32_t* dst = page->pixels + (size_t)s * width;
      const uint32_t* src = page->pixels + (size_t)(s / repeat) * width;
      if (src == dst) {
        for (uint32_t x = 0; x < width; x++) dst[x] = SwapRB(dst[x]);
      } else {
        for (uint32_t x = 0; x < width; x++) dst[x] = SwapRB(src[x]);
      }
    }
  }
  TIFFRGBAImageEnd(&img);
  if (result != 0) {
    BmpDestroy(page);
    memset(page, 0, sizeof *page);
    return result;
  }
  char* text = nullptr;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text) page->description = strdup(text);
  uint16_t bits = 1, samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  page->color_class = ColorClassFromSamples(bits, samples);
  return 0;
}

// One page row converted to the scanline layout of bits per pixel.
void ConvertRow(const uint32_t* row, int width, int bits, uint8_t* out, size_t out_size) {
  memset(out, 0, out_size);
  switch (bits) {
    case 1: {
      // Error diffusion along the row; pure black and white stay exact.
      int carry = 0;
      for (int x = 0; x < width; x++) {
        int v = carry + GrayAverage(row[x]);
        if (v < 128) {
          out[x / 8] |= (uint8_t)(0x80 >> (x % 8));
          carry = v;
        } else {
          carry = v - 255;
        }
      }
      break;
    }
    case 8:
      for (int x = 0; x < width; x++) {
        uint32_t p = row[x];
        int blue = p & 0xFF, green = (p >> 8) & 0xFF, red = (p >> 16) & 0xFF;
        out[x] = (uint8_t)((3 * blue + 6 * green + red) / 10);
      }
      break;
    default: {
      int step = bits / 8;
      for (int x = 0; x < width; x++) {
        uint32_t p = row[x];
        uint8_t* o = out + (size_t)x * step;
        o[0] = (uint8_t)(p >> 16);
        o[1] = (uint8_t)(p >> 8);
        o[2] = (uint8_t)p;
        if (step == 4) o[3] = (uint8_t)(p >> 24);
      }
      break;
    }
  }
}

// The tags of one page of width x height at bits per pixel (1: a Group 4
// fax page); 1 when libtiff took all of them.
int SetPageTags(TIFF* tif, int width, int height, int bits, const char* description, int index, int count, int level,
                const char* software) {
  int ok = 1;
  ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)width);
  ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)height);
  if (bits == 1) {
    ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    ok &= TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_CLASSF);
    ok &= TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, 0);
  } else {
    ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, bits / 8);
    ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    ok &= TIFFSetField(tif, TIFFTAG_ZIPQUALITY, level);
    ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, bits == 8 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  }
  ok &= TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 0xFFFFFFFFu);
  ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  ok &= TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  ok &= TIFFSetField(tif, TIFFTAG_SOFTWARE, software);
  double dpi = width * 200.0 / FAX_PAGE_WIDTH;
  ok &= TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi);
  ok &= TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi);
  ok &= TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  ok &= TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  ok &= TIFFSetField(tif, TIFFTAG_PAGENUMBER, index, count);
  if (description) ok &= TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description);
  return ok;
}

// Tags and rows of one page; 1 when libtiff took all of them.
// The page comes from its pixels, or from one bit per pixel (bit_rows, a
// black-and-white page of class 0).
int WriteOnePage(TIFF* tif, const PageBitmap* page, const BitPage* bit_rows, int index, int count, int level,
                 const char* software) {
  const int width = page ? page->width : bit_rows->width;
  const int height = page ? page->height : bit_rows->height;
  const char* description = page ? page->description : bit_rows->description;
  int bits = page ? BmpClassBits(page->color_class) : 1;
  int ok = SetPageTags(tif, width, height, bits, description, index, count, level, software);
  if (!ok) return 0;
  size_t line = ((size_t)width * bits + 7) / 8;
  uint8_t* buf = (uint8_t*)malloc(line + 1);
  if (!buf) return 0;
  for (int y = 0; y < height && ok; y++) {
    if (page) {
      ConvertRow(BmpRow(page, y), width, bits, buf, line + 1);
    } else {
      // The same scanline as a row of pure black and white pixels gives.
      memcpy(buf, bit_rows->bits + (size_t)y * bit_rows->row_bytes, line);
    }
    if (TIFFWriteScanline(tif, buf, (uint32_t)y, 0) < 0) ok = 0;
  }
  free(buf);
  return ok && TIFFWriteDirectory(tif);
}

// A Group 4 page whose coded data is at hand (first bit in the most
// significant bit): its tags, and the data as the page's one strip in the
// file's fill order (least significant bit first, so every byte reversed),
// the bytes libtiff's own coder would have written for the page's rows.
int WriteCodedPage(TIFF* tif, const BitPage* page, const uint8_t* g4, int length, int index, int count, int level,
                   const char* software) {
  if (!SetPageTags(tif, page->width, page->height, 1, page->description, index, count, level, software)) return 0;
  uint8_t* strip = (uint8_t*)malloc((size_t)length);
  if (!strip) return 0;
  const unsigned char* reverse = TIFFGetBitRevTable(1);
  for (int i = 0; i < length; i++) strip[i] = reverse[g4[i]];
  int ok = TIFFWriteRawStrip(tif, 0, strip, (tmsize_t)length) == (tmsize_t)length;
  free(strip);
  return ok && TIFFWriteDirectory(tif);
}

// Copies the file src into the open descriptor; 1 on success.
int CopyInto(const char* src, int fd) {
  int in = open(src, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  if (in < 0) return 0;
  char buf[65536];
  int ok = 1;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = 0;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(fd, buf + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = 0;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  return ok;
}

}  // namespace

uint32_t SwapRB(uint32_t pixel) { return (pixel & 0xFF00FF00u) | ((pixel & 0xFFu) << 16) | ((pixel >> 16) & 0xFFu); }

int GrayAverage(uint32_t pixel) { return (int)(((pixel & 0xFF) + ((pixel >> 8) & 0xFF) + ((pixel >> 16) & 0xFF)) / 3); }

void TIFFErrorToLog(const char* module, const char* format, va_list args) {
  char message[256];
  vsnprintf(message, sizeof message, format ? format : "", args);
  // libtiff names the file as the module or at the start of its message; the
  // line that carries the reason names the document already.
  if (module && strchr(module, '/')) module = nullptr;
  const char* text = message;
  const char* colon = strstr(message, ": ");
  if (colon && memchr(message, '/', (size_t)(colon - message))) text = colon + 2;
  if (module) SetReason("%s: %s", module, text);
  else SetReason("%s", text);
}

const char* TIFFLastError(void) { return t_reason[0] ? t_reason : "no further reason given"; }

namespace {

// Counts the pages of a newly opened TIFF and keeps it in the reader; a
// document longer than the readers take, or one whose chain of pages is
// broken, is refused (closed) before its pages are read, not cut.
int ReaderStart(TiffReader* r, TIFF* tif, const char* path) {
  int total = CountDirectories(tif);
  if (total < 0) {
    TIFFClose(tif);
    SetVerdict("not every page can be reached");
    return TIFF_READ_BAD_PAGE;
  }
  if (total > BMP_MAX_PAGES) {
    TIFFClose(tif);
    SetVerdict("more than %d pages", BMP_MAX_PAGES);
    return TIFF_READ_NO_MEMORY;
  }
  r->tif = tif;
  r->path = strdup(path);
  r->total = total;
  return total;
}

}  // namespace

int TiffReaderOpenData(TiffReader* r, const void* data, int size, const char* name) {
  memset(r, 0, sizeof *r);
  if (!data || size <= 0 || !name) return TIFF_READ_BAD_ARGS;
  r->mem = (TiffMem*)calloc(1, sizeof(TiffMem));
  if (!r->mem) return TIFF_READ_NO_MEMORY;
  r->mem->data = (uint8_t*)data;
  r->mem->size = r->mem->capacity = (uint64_t)size;
  r->mem->read_only = 1;
  ClearReason();
  TiffHandlerScope handlers(TIFFErrorToLog);
  TIFF* tif = TiffMemOpen(r->mem, name, "rm", 1);
  int result = tif ? ReaderStart(r, tif, name) : TIFF_READ_NO_FILE;
  if (result < 0) {
    free(r->mem);
    r->mem = nullptr;
  }
  return result;
}

int TiffReaderOpen(TiffReader* r, const char* path) {
  memset(r, 0, sizeof *r);
  if (!path) return TIFF_READ_BAD_ARGS;
  ClearReason();
  TiffHandlerScope handlers(TIFFErrorToLog);
  // Read, not mapped: a mapped document would count whole in the memory of
  // a conversion that takes one page at a time.
  TIFF* tif = TIFFOpen(path, "rm");
  if (!tif) return TIFF_READ_NO_FILE;
  return ReaderStart(r, tif, path);
}

int TiffReaderNext(TiffReader* r, PageBitmap* page) { return TiffReaderNextBits(r, page, nullptr); }

int TiffReaderNextBits(TiffReader* r, PageBitmap* page, BitPage* bits) {
  memset(page, 0, sizeof *page);
  if (bits) memset(bits, 0, sizeof *bits);
  if (!r->tif || r->next >= r->total) return 0;
  ClearReason();
  TiffHandlerScope handlers(TIFFErrorToLog);
  // Every page counted must be read: one that cannot be reached fails.
  if (r->next > 0 && NextDirectory(r->tif) != 1) {
    SetVerdict("page %d of %d cannot be reached", r->next + 1, r->total);
    return TIFF_READ_BAD_PAGE;
  }
  const int reports = handlers.Reports();
  g_last_warning[0] = 0;
  int result;
  if (bits && IsPlainBilevel(r->tif)) {
    result = ReadBitPage(r->tif, r->path ? r->path : "", bits);
    if (result == 0) result = 2;
  } else {
    result = ReadOnePage(r->tif, r->path ? r->path : "", page);
    if (result == 0) result = 1;
  }
  if (result > 0 && r->strict && handlers.Reports() != reports) {
    // libtiff went on past damaged data (a fax page's bad code words, rows
    // of the wrong length) and reported the page as read: its rows are not
    // the document's.
    ClearReason();  // the damage is the cause, whatever libtiff said first
    SetReason("page %d is damaged%s%s", r->next + 1, handlers.LastWarning()[0] ? ": " : "", handlers.LastWarning());
    BmpDestroy(page);
    memset(page, 0, sizeof *page);
    if (bits) {
      BitPageFree(bits);
      memset(bits, 0, sizeof *bits);
    }
    return TIFF_READ_BAD_PIXELS;
  }
  if (result < 0) return result;
  r->next++;
  return result;
}

void TiffReaderClose(TiffReader* r) {
  if (r->tif) {
    TiffHandlerScope handlers(TIFFErrorToLog);
    TIFFClose(r->tif);
  }
  free(r->path);
  free(r->mem);
  memset(r, 0, sizeof *r);
}

namespace {

// Reads the current directory fitted to the fax page into page (allocated
// here; cleared on failure): a bilevel page is read and fitted at one bit
// per pixel and then made into pixels once, so no page of pixels is copied
// to fit it; only a page that must be reduced, or that is gray or colour, is
// fitted from its pixels. 0, or the failing page's code.
int ReadFittedPage(TIFF* tif, const char* path, PageBitmap* page) {
  memset(page, 0, sizeof *page);
  if (!IsPlainBilevel(tif)) {
    int result = ReadOnePage(tif, path, page);
    if (result == 0) BmpFit(page, FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT);
    return result;
  }
  BitPage bits;
  int result = ReadBitPage(tif, path, &bits);
  if (result != 0) return result;
  const bool fitted = BitPageFit(&bits, FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT);
  const int made = BitPageToBitmap(&bits, page);
  BitPageFree(&bits);
  if (!made) {
    memset(page, 0, sizeof *page);
    return TIFF_READ_NO_MEMORY;
  }
  if (!fitted) BmpFit(page, FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT);
  return 0;
}

// TIFFRead from the open TIFF tif (closed here; path names it in log
// lines), each page fitted to the fax page when fit is set.
int ReadOpenPages(PageBitmap** out, TIFF* tif, const char* path, int first, int count, bool fit) {
  if (first <= 0 || first > kMaxPage) first = 1;
  if (count <= 0 || count > kMaxPage) count = kMaxPage;
  if (count > BMP_MAX_PAGES) {
    // A document longer than the readers take, or whose chain of pages is
    // broken, is refused before its pages are read, not cut.
    int dirs = CountDirectories(tif);
    if (dirs < 0) {
      TIFFClose(tif);
      SetVerdict("not every page can be reached");
      return TIFF_READ_BAD_PAGE;
    }
    if (dirs - first + 1 > BMP_MAX_PAGES) {
      TIFFClose(tif);
      SetVerdict("more than %d pages", BMP_MAX_PAGES);
      return TIFF_READ_NO_MEMORY;
    }
  }
  int last = first + count - 1;
  PageBitmap* pages = nullptr;
  int read = 0, result = 0;
  for (int dir = 1;; dir++) {
    if (dir >= first) {
      PageBitmap* grown = (PageBitmap*)realloc(pages, sizeof(PageBitmap) * (size_t)(read + 1));
      if (!grown) {
        result = TIFF_READ_NO_MEMORY;
        break;
      }
      pages = grown;
      result = fit ? ReadFittedPage(tif, path, &pages[read]) : ReadOnePage(tif, path, &pages[read]);
      if (result != 0) break;
      read++;
      if (dir >= last) break;
    }
    int next = NextDirectory(tif);
    if (next < 0) {
      SetVerdict("page %d cannot be reached", dir + 1);
      result = TIFF_READ_BAD_PAGE;
    }
    if (next != 1) break;
  }
  TIFFClose(tif);
  if (result != 0 || read == 0) {
    ReleasePages(pages, read);
    return result;
  }
  *out = pages;
  return read;
}

// TIFFRead, each page fitted to the fax page when fit is set.
int ReadPages(PageBitmap** out, const char* path, int first, int count, bool fit) {
  if (!out || !path) return TIFF_READ_BAD_ARGS;
  *out = nullptr;
  ClearReason();
  int result = TIFF_READ_NO_FILE;
  {
    TiffHandlerScope handlers(TIFFErrorToLog);
    TIFF* tif = TIFFOpen(path, "r");
    if (tif) result = ReadOpenPages(out, tif, path, first, count, fit);
  }
  if (result < 0) LogError("tiff", path, "cannot be read (%s)", TIFFLastError());
  return result;
}

}  // namespace

int TIFFRead(PageBitmap** out, const char* path, int first, int count) {
  return ReadPages(out, path, first, count, false);
}

int TIFFReadAll(PageBitmap** out, const char* path) { return TIFFRead(out, path, 0, 0); }

int TIFFPageCount(const char* path) {
  if (!path) return 0;
  // libtiff's handlers stay as the caller has them.
  TIFF* tif = TIFFOpen(path, "r");
  if (!tif) return 0;
  int count = CountDirectories(tif);
  TIFFClose(tif);
  return count > 0 ? count : 0;
}

int TIFFDataPageCount(const void* data, int size) {
  if (!data || size <= 0) return -1;
  TiffMem mem = {(uint8_t*)data, (uint64_t)size, (uint64_t)size, 0, 1};
  TIFF* tif = TiffMemOpen(&mem, "data", "rm", 0);
  if (!tif) return -1;
  int count = CountDirectories(tif);
  TIFFClose(tif);
  return count;
}

int TIFFDataDescriptions(const void* data, int size, StrList* texts) {
  if (!data || size <= 0) return -1;
  ClearReason();
  TiffMem mem = {(uint8_t*)data, (uint64_t)size, (uint64_t)size, 0, 1};
  TIFF* tif = TiffMemOpen(&mem, "data", "rm", 1);
  if (!tif) return -1;
  int count = 0;
  do {
    char* text = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) || !text) text = (char*)"";
    if (!StrListAdd(texts, text)) break;
    count++;
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return count;
}

int TiffWriterBegin(TiffWriter* w, const char* path, const char* mode, int count, int level) {
  memset(w, 0, sizeof *w);
  snprintf(w->software, sizeof w->software, "VAUNDM %d.%d.%d-%d", 3, 0, 22, 30);
  if (!path || !*path || !mode) {
    LogError("tiff", path, "no path to write to");
    return 0;
  }
  // The output goes through the file replacement: it appears whole or not at
  // all, a device is written in place. A file this process may not write is
  // not replaced.
  int exists = access(path, F_OK) == 0;
  if (exists && access(path, W_OK) != 0) {
    LogError("tiff", path, "cannot be opened for writing (%s)", strerror(errno));
    return 0;
  }
  if (!FileReplaceOpen(&w->out, path, 0)) return 0;  // logged with the system's reason
  // Appending starts from a copy of the old document.
  if (mode[0] == 'a' && exists && !w->out.in_place && !CopyInto(w->out.target, w->out.fd)) {
    LogError("tiff", path, "the old document cannot be copied (%s)", strerror(errno));
    FileReplaceAbort(&w->out);
    return 0;
  }
  if (level < 3) level = 3;
  if (level > 9) level = 9;
  TIFF* tif = nullptr;
  int fd = dup(w->out.fd);  // libtiff closes its own copy
  if (fd >= 0) {
    lseek(fd, 0, SEEK_SET);
    // libtiff stays silent while writing: its failures show as the result.
    TiffHandlerScope handlers(nullptr);
    tif = TIFFFdOpen(fd, path, mode);
    if (!tif) close(fd);
  }
  if (!tif) {
    FileReplaceAbort(&w->out);
    LogError("tiff", path, "libtiff cannot open it for writing");
    return 0;
  }
  w->tif = tif;
  w->path = strdup(path);
  w->count = count;
  w->level = level;
  w->ok = w->path != nullptr;
  return 1;
}

int TiffWriterAddPage(TiffWriter* w, const PageBitmap* p) {
  if (!w->tif || !w->ok) return 0;
  if (!p || !p->pixels || p->width <= 0 || p->height <= 0 || p->width > BMP_MAX_SIZE || p->height > BMP_MAX_SIZE) {
    LogError("tiff", w->path, "page %d has no pixels, not written", w->index + 1);
    return w->ok = 0;
  }
  TiffHandlerScope handlers(nullptr);
  w->ok = WriteOnePage(w->tif, p, nullptr, w->index++, w->count, w->level, w->software);
  return w->ok;
}

int TiffWriterAddBits(TiffWriter* w, const BitPage* p) {
  if (!w->tif || !w->ok) return 0;
  if (!p || !p->bits) return w->ok = 0;
  TiffHandlerScope handlers(nullptr);
  w->ok = WriteOnePage(w->tif, nullptr, p, w->index++, w->count, w->level, w->software);
  return w->ok;
}

int TiffWriterAddG4(TiffWriter* w, const BitPage* p, const uint8_t* g4, int length) {
  if (!w->tif || !w->ok) return 0;
  if (!p || !g4 || length <= 0 || p->width <= 0 || p->height <= 0) return w->ok = 0;
  TiffHandlerScope handlers(nullptr);
  w->ok = WriteCodedPage(w->tif, p, g4, length, w->index++, w->count, w->level, w->software);
  return w->ok;
}

int TiffWriterEnd(TiffWriter* w, const char* path, int ok) {
  if (!w->tif) return 0;
  ok = ok && w->ok;
  {
    TiffHandlerScope handlers(nullptr);
    if (ok && !TIFFFlush(w->tif)) ok = 0;
    TIFFClose(w->tif);
  }
  w->tif = nullptr;
  if (ok) {
    ok = FileReplaceCommit(&w->out);
  } else {
    FileReplaceAbort(&w->out);
  }
  if (!ok) LogError("tiff", path, "cannot be written");
  free(w->path);
  w->path = nullptr;
  return ok ? 1 : 0;
}

int TIFFWritePages(const char* path, const char* mode, const PageBitmap* pages, int count, int level) {
  if (!path || !*path || !mode) {
    LogError("tiff", path, "no path to write to");
    return 0;
  }
  // Only whole pages that a page bitmap can hold are written; a file without
  // pages would not be a valid TIFF.
  if (count <= 0 || !pages) {
    LogError("tiff", path, "no pages to write");
    return 0;
  }
  for (int i = 0; i < count; i++) {
    const PageBitmap* p = &pages[i];
    if (!p->pixels || p->width <= 0 || p->height <= 0 || p->width > BMP_MAX_SIZE || p->height > BMP_MAX_SIZE) {
      LogError("tiff", path, "page %d has no pixels, not written", i + 1);
      return 0;
    }
  }
  TiffWriter w;
  if (!TiffWriterBegin(&w, path, mode, count, level)) return 0;
  int ok = 1;
  for (int i = 0; i < count && ok; i++) ok = TiffWriterAddPage(&w, &pages[i]);
  return TiffWriterEnd(&w, path, ok);
}

int TIFFWrite(const char* path, const PageBitmap* pages, int count) {
  return TIFFWritePages(path, "w", pages, count, 3);
}

int TIFFWriteLevel(const char* path, const PageBitmap* pages, int count, int level) {
  return TIFFWritePages(path, "w", pages, count, level);
}

int TIFFAppend(const char* path, const PageBitmap* pages, int count) {
  return TIFFWritePages(path, "a", pages, count, 3);
}

int TIFFAppendLevel(const char* path, const PageBitmap* pages, int count, int level) {
  return TIFFWritePages(path, "a", pages, count, level);
}

int TIFFParseRange(PageBitmap** out, const void* data, int size, int first, int count) {
  if (out) *out = nullptr;
  PageBitmap* pages = nullptr;
  // Read in place; each page comes fitted to the fax page straight from the
  // reader.
  int result = TIFF_READ_NO_FILE;
  ClearReason();
  if (data && size > 0) {
    TiffMem mem = {(uint8_t*)data, (uint64_t)size, (uint64_t)size, 0, 1};
    TiffHandlerScope handlers(TIFFErrorToLog);
    TIFF* tif = TiffMemOpen(&mem, "data", "r", 1);
    if (tif) result = ReadOpenPages(&pages, tif, "data", first, count, true);
  }
  if (result < 0) {
    LogError("tiff", "data", "bad format (%s)", TIFFLastError());
    return 0;
  }
  if (result == 0) {
    LogError("tiff", "data", "bad or no content");
    return 0;
  }
  if (out) {
    *out = pages;
  } else {
    ReleasePages(pages, result);
  }
  return result;
}

int TIFFParse(PageBitmap** out, const void* data, int size) { return TIFFParseRange(out, data, size, 0, 0); }

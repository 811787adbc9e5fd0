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

namespace {

// libtiff's error and warning handlers are process-wide: one reader or writer
// at a time changes them.
std::mutex g_handler_lock;

// Installs the log as libtiff's error handler and drops warnings for the
// life of the object; the previous handlers come back afterwards.
struct TiffHandlerScope {
  std::lock_guard<std::mutex> guard{g_handler_lock};
  TIFFErrorHandler old_error = TIFFSetErrorHandler(TIFFErrorToLog);
  TIFFErrorHandler old_warning = TIFFSetWarningHandler(nullptr);
  ~TiffHandlerScope() {
    TIFFSetErrorHandler(old_error);
    TIFFSetWarningHandler(old_warning);
  }
};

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

// Reads the current directory as one more page of *pages (count *read).
// 0, or the failing page's code.
int ReadOnePage(TIFF* tif, const char* path, PageBitmap** pages, int* read) {
  char emsg[1024] = "";
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif, 1, emsg)) {
    TIFFError(path, "%s", emsg);
    return TIFF_READ_BAD_PAGE;
  }
  uint32_t width = img.width, height = img.height;
  // A page must fit a page bitmap, and its raster the address space.
  uint64_t bytes = (uint64_t)width * height * 4u;
  if (width == 0 || height == 0 || width > BMP_MAX_SIZE || height > BMP_MAX_SIZE) {
    TIFFError(path, "page of %u x %u pixels is too large", (unsigned)width, (unsigned)height);
    TIFFRGBAImageEnd(&img);
    return TIFF_READ_NO_MEMORY;
  }
  uint32_t* raster = nullptr;
  if (bytes <= (uint64_t)TIFF_TMSIZE_T_MAX) raster = (uint32_t*)_TIFFmalloc((tmsize_t)bytes);
  if (!raster) {
    TIFFRGBAImageEnd(&img);
    return TIFF_READ_NO_MEMORY;
  }
  if (!TIFFRGBAImageGet(&img, raster, width, height)) {
    _TIFFfree(raster);
    TIFFRGBAImageEnd(&img);
    return TIFF_READ_BAD_PIXELS;
  }
  PageBitmap* grown = (PageBitmap*)realloc(*pages, sizeof(PageBitmap) * (size_t)(*read + 1));
  if (grown) *pages = grown;
  if (!grown || !BmpInit(&grown[*read], (int)width, (int)height, 0)) {
    _TIFFfree(raster);
    TIFFRGBAImageEnd(&img);
    return TIFF_READ_NO_MEMORY;
  }
  PageBitmap* page = &grown[*read];
  char* text = nullptr;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text) page->description = strdup(text);
  // The raster starts with the bottom row, as the page stores its rows.
  size_t n = (size_t)width * height;
  for (size_t i = 0; i < n; i++) page->pixels[i] = SwapRB(raster[i]);
  uint16_t bits = 1, samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  page->color_class = ColorClassFromSamples(bits, samples);
  _TIFFfree(raster);
  TIFFRGBAImageEnd(&img);
  ++*read;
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

// Tags and rows of one page; 1 when libtiff took all of them.
int WriteOnePage(TIFF* tif, const PageBitmap* page, int index, int count, int level, const char* software) {
  int bits = BmpClassBits(page->color_class);
  int ok = 1;
  ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)page->width);
  ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)page->height);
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
  double dpi = page->width * 200.0 / FAX_PAGE_WIDTH;
  ok &= TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi);
  ok &= TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi);
  ok &= TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  ok &= TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  ok &= TIFFSetField(tif, TIFFTAG_PAGENUMBER, index, count);
  if (page->description) ok &= TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, page->description);
  if (!ok) return 0;
  size_t line = ((size_t)page->width * bits + 7) / 8;
  uint8_t* buf = (uint8_t*)malloc(line + 1);
  if (!buf) return 0;
  for (int y = 0; y < page->height && ok; y++) {
    ConvertRow(BmpRow(page, y), page->width, bits, buf, line + 1);
    if (TIFFWriteScanline(tif, buf, (uint32_t)y, 0) < 0) ok = 0;
  }
  free(buf);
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

// A new file beside target for the output, named into temp; its descriptor,
// or -1. It takes over the permissions of target when that exists.
int CreateBeside(const char* target, char* temp, size_t size) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    int n = snprintf(temp, size, "%s.%d-%u.part", target, (int)getpid(), counter.fetch_add(1));
    if (n < 0 || (size_t)n >= size) return -1;
    int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_LARGEFILE, 0666);
    if (fd >= 0) {
      struct stat64 st;
      if (stat64(target, &st) == 0) fchmod(fd, st.st_mode & 07777);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

uint32_t SwapRB(uint32_t pixel) {
  return (pixel & 0xFF00FF00u) | ((pixel & 0xFFu) << 16) | ((pixel >> 16) & 0xFFu);
}

int GrayAverage(uint32_t pixel) {
  return (int)(((pixel & 0xFF) + ((pixel >> 8) & 0xFF) + ((pixel >> 16) & 0xFF)) / 3);
}

void TIFFErrorToLog(const char* module, const char* format, va_list args) {
  char message[512];
  vsnprintf(message, sizeof message, format ? format : "", args);
  LogWrite("TIFF error in %s: %s", module ? module : "", message);
}

int TIFFRead(PageBitmap** out, const char* path, int first, int count) {
  if (first <= 0 || first > kMaxPage) first = 1;
  if (count <= 0 || count > kMaxPage) count = kMaxPage;
  if (!out || !path) return TIFF_READ_BAD_ARGS;
  *out = nullptr;
  TiffHandlerScope handlers;
  TIFF* tif = TIFFOpen(path, "r");
  if (!tif) return TIFF_READ_NO_FILE;
  int last = first + count - 1;
  PageBitmap* pages = nullptr;
  int read = 0, result = 0;
  for (int dir = 1;; dir++) {
    if (dir >= first) {
      result = ReadOnePage(tif, path, &pages, &read);
      if (result != 0 || dir >= last) break;
    }
    if (!TIFFReadDirectory(tif)) break;
  }
  TIFFClose(tif);
  if (result != 0) {
    ReleasePages(pages, read);
    return result;
  }
  *out = pages;
  return read;
}

int TIFFReadAll(PageBitmap** out, const char* path) { return TIFFRead(out, path, 0, 0); }

int TIFFPageCount(const char* path) {
  if (!path) return 0;
  TiffHandlerScope handlers;
  TIFF* tif = TIFFOpen(path, "r");
  if (!tif) return 0;
  int count = 1;
  while (TIFFReadDirectory(tif)) count++;
  TIFFClose(tif);
  return count;
}

int TIFFWritePages(const char* path, const char* mode, const PageBitmap* pages, int count, int level) {
  char software[64];
  snprintf(software, sizeof software, "VAUNDM %d.%d.%d-%d", 3, 0, 22, 30);
  if (!path || !*path || !mode) {
    LogWrite("file write error: can't open <%s>", path ? path : "");
    return 0;
  }
  // Only whole pages that a page bitmap can hold are written; a file without
  // pages would not be a valid TIFF.
  if (count <= 0 || !pages) {
    LogWrite("file write error: no pages to write to <%s>", path);
    return 0;
  }
  for (int i = 0; i < count; i++) {
    const PageBitmap* p = &pages[i];
    if (!p->pixels || p->width <= 0 || p->height <= 0 || p->width > BMP_MAX_SIZE || p->height > BMP_MAX_SIZE) {
      LogWrite("file write error: page %d has no pixels, not written to <%s>", i + 1, path);
      return 0;
    }
  }
  // The output is built beside the file and renamed over it when complete,
  // so a failed write never leaves a truncated document. A symbolic link is
  // written through; a file this process may not write is not replaced.
  char target[PATH_MAX];
  struct stat64 link;
  if (lstat64(path, &link) == 0 && S_ISLNK(link.st_mode) && realpath(path, target)) {
  } else if (snprintf(target, sizeof target, "%s", path) >= (int)sizeof target) {
    LogWrite("file write error: can't open <%s>", path);
    return 0;
  }
  int exists = access(target, F_OK) == 0;
  if (exists && access(target, W_OK) != 0) {
    LogWrite("file write error: can't open <%s>", path);
    return 0;
  }
  // A device or other special file is written in place: renaming over it
  // would put a plain file where the device was.
  struct stat64 st;
  const int in_place = exists && stat64(target, &st) == 0 && !S_ISREG(st.st_mode);
  char temp[PATH_MAX + 32];
  if (in_place) {
    snprintf(temp, sizeof temp, "%s", target);
  } else {
    int fd = CreateBeside(target, temp, sizeof temp);
    if (fd < 0) {
      LogWrite("file write error: can't open <%s>", path);
      return 0;
    }
    int appending = mode[0] == 'a';
    if (appending && exists && !CopyInto(target, fd)) {
      close(fd);
      unlink(temp);
      LogWrite("file write error: can't open <%s>", path);
      return 0;
    }
    close(fd);
  }

  if (level < 3) level = 3;
  if (level > 9) level = 9;
  int ok = 1;
  {
    TiffHandlerScope handlers;
    TIFF* tif = TIFFOpen(temp, mode);
    if (!tif) {
      if (!in_place) unlink(temp);
      LogWrite("file write error: can't open <%s>", path);
      return 0;
    }
    for (int i = 0; i < count && ok; i++) ok = WriteOnePage(tif, &pages[i], i, count, level, software);
    if (ok && !TIFFFlush(tif)) ok = 0;
    if (ok && !in_place && fsync(TIFFFileno(tif)) != 0) ok = 0;
    TIFFClose(tif);
  }
  if (ok && !in_place && rename(temp, target) != 0) ok = 0;
  if (!ok) {
    if (!in_place) unlink(temp);
    LogWrite("file write error: can't write <%s>", path);
  }
  return ok;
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
  char path[PATH_MAX];
  FILE* f = FileCreateTemp(path, sizeof path, "tif");
  if (!f) {
    LogWrite("error: TIFFParse: can't create temporary file");
    return 0;
  }
  int has_data = size > 0 && data;
  int written = has_data && fwrite(data, 1, (size_t)size, f) == (size_t)size;
  if (fclose(f) != 0) written = 0;
  if (has_data && !written) {
    unlink(path);
    LogWrite("error: TIFFParse: can't create temporary file");
    return 0;
  }
  PageBitmap* pages = nullptr;
  int result = written ? TIFFRead(&pages, path, first, count) : TIFF_READ_NO_FILE;
  unlink(path);
  if (result < 0) {
    LogWrite("error: TIFFParse: bad format");
    return 0;
  }
  if (result == 0) {
    LogWrite("error: TIFFParse: bad or no content");
    return 0;
  }
  for (int i = 0; i < result; i++) BmpFit(&pages[i], FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT);
  if (out) {
    *out = pages;
  } else {
    ReleasePages(pages, result);
  }
  return result;
}

int TIFFParse(PageBitmap** out, const void* data, int size) { return TIFFParseRange(out, data, size, 0, 0); }

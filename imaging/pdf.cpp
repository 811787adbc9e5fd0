// PDF writer: one A4 page per page image (or, for printing, one sheet per
// page), the image coded as Group 4 or Flate-compressed, the whole file
// written in one pass with a cross-reference table at its end.
#include "imaging/pdf.h"

#include <zlib.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/log.h"
#include "core/strlist.h"
#include "core/strutil.h"
#include "imaging/g4.h"
#include "imaging/outfile.h"
#include "platform/win_time.h"

namespace {

// The producer's version, shown in the document information.
constexpr int kVersion[4] = {3, 0, 22, 30};
constexpr int kCompressionLevel = 6;

// Bytes of one packed row for a colour class.
uint64_t RowBytes(int color_class, int width) {
  uint64_t w = width > 0 ? uint64_t(width) : 0;
  if (color_class == BMP_CLASS_GRAY) return w;
  if (color_class == BMP_CLASS_COLOR) return 3 * w;
  return (w + 7) / 8;
}

// Records the current file position as the start of the next object; the
// offsets are kept as plain integers in a borrowing list.
int RecordOffset(StrList* offsets, FILE* f) {
  long at = ftell(f);
  if (at <= 0) return 0;
  return StrListAdd(offsets, reinterpret_cast<const char*>(static_cast<uintptr_t>(at)));
}

long OffsetAt(const StrList* offsets, int i) {
  return static_cast<long>(reinterpret_cast<uintptr_t>(StrListGet(offsets, i)));
}

// Everything before the images: header, information, catalog, page tree and,
// for the fax layout, the page objects and content streams (none of them
// depends on a page's pixels). Sheets (sheet not null) get their page and
// content objects with each image, as the image's size places it: objects
// 4 + 3i, 5 + 3i and 6 + 3i for page i; a document of no sheets is one blank
// sheet, object 4.
int WriteHead(FILE* f, int n, StrList* offsets, const PdfSheet* sheet) {
  char date[32];
  PDFCreationDate(date, sizeof date, PlatformTimeNow());

  PDFPrintf(f, "%%PDF-1.2\r\n");
  PDFPrintf(f, "%%\xE4\xF6\xFC\xC4\xD6\xDC\xDF\r\n");

  if (!RecordOffset(offsets, f)) return 0;
  PDFPrintf(f, "1 0 obj\r\n");
  PDFPrintf(f, " << /Producer (VAUN Dialog Manager %d.%d.%d.%d)\r\n", kVersion[0], kVersion[1], kVersion[2],
            kVersion[3]);
  PDFPrintf(f, "    /CreationDate (%s)\r\n", date);
  PDFPrintf(f, " >>\r\n");
  PDFPrintf(f, "endobj\r\n");

  if (!RecordOffset(offsets, f)) return 0;
  PDFPrintf(f, "2 0 obj\r\n");
  PDFPrintf(f, " << /Type /Catalog\r\n");
  PDFPrintf(f, "    /Pages 3 0 R\r\n");
  if (n > 1) {
    PDFPrintf(f, "    /PageLayout /OneColumn\r\n");
    PDFPrintf(f, "    /PageMode /UseThumbs\r\n");
  }
  PDFPrintf(f, " >>\r\n");
  PDFPrintf(f, "endobj\r\n");

  if (!RecordOffset(offsets, f)) return 0;
  PDFPrintf(f, "3 0 obj\r\n");
  PDFPrintf(f, " << /Type /Pages\r\n");
  PDFPrintf(f, "    /Resources << /Procset [/PDF /Text /ImageB /ImageC /ImageI] >>\r\n");
  const int kids = sheet && n == 0 ? 1 : n;
  PDFPrintf(f, "    /Count %d\r\n", kids);
  PDFPrintf(f, "    /Kids [\r\n");
  for (int i = 0; i < kids; i++) PDFPrintf(f, "     %d 0 R\r\n", sheet ? 4 + 3 * i : 4 + i);
  PDFPrintf(f, "      ]\r\n");
  PDFPrintf(f, " >>\r\n");
  PDFPrintf(f, "endobj\r\n");

  if (sheet) {
    if (n > 0) return 1;
    // A PDF without a page is none that readers open.
    if (!RecordOffset(offsets, f)) return 0;
    PDFPrintf(f, "4 0 obj\r\n");
    PDFPrintf(f, " << /Type /Page /Parent 3 0 R /MediaBox [0 0 %.2f %.2f] >>\r\n", sheet->width, sheet->height);
    PDFPrintf(f, "endobj\r\n");
    return 1;
  }

  for (int i = 0; i < n; i++) {
    if (!RecordOffset(offsets, f)) return 0;
    PDFPrintf(f, "%d 0 obj\r\n", 4 + i);
    PDFPrintf(f, " << /Type /Page\r\n");
    PDFPrintf(f, "    /Parent 3 0 R\r\n");
    PDFPrintf(f, "    /Resources << /XObject << /Im%d %d 0 R >> >>\r\n", i, 4 + 2 * n + i);
    PDFPrintf(f, "    /MediaBox [0 0 595.3 841.9]\r\n");
    PDFPrintf(f, "    /Contents %d 0 R\r\n", 4 + n + i);
    PDFPrintf(f, " >>\r\n");
    PDFPrintf(f, "endobj\r\n");
  }

  for (int j = 0; j < n; j++) {
    // The page's image stretched over the whole A4 page.
    char content[128];
    snprintf(content, sizeof content, "q 1 0 0 1 0 0 cm 595.3 0 0 841.9 0 0 cm /Im%d Do Q", j);
    if (!RecordOffset(offsets, f)) return 0;
    PDFPrintf(f, "%d 0 obj\r\n", 4 + n + j);
    PDFPrintf(f, " <<\r\n");
    PDFPrintf(f, "    /Length %d\r\n", (int)strlen(content));
    PDFPrintf(f, " >>\r\n");
    PDFPrintf(f, "stream\r\n");
    PDFPrintf(f, "%s\r\n", content);
    PDFPrintf(f, "endstream\r\n");
    PDFPrintf(f, "endobj\r\n");
  }
  return 1;
}

// The samples of a page at one bit per pixel with 1 for black (a pixel whose
// red, green and blue are all 0), coded as Group 4, when the page is black
// and white (BmpColorClass): the coded length with the buffer in *out. The
// class is found in the same pass as the bits; for a gray or colour page the
// result is 0 with the class in *color_class, -1 when memory or coding fails.
int PackG4(uint8_t** out, const PageBitmap* page, int* color_class) {
  *out = nullptr;
  *color_class = BMP_CLASS_BW;
  const int width = page->width, height = page->height;
  if (width <= 0 || height <= 0 || !page->pixels) return -1;
  const size_t row_bytes = (size_t(width) + 7) / 8;
  uint8_t* rows = (uint8_t*)malloc(row_bytes * size_t(height));
  if (!rows) return -1;
  bool checked = false;  // the class was found to be black and white
  for (int y = 0; y < height; y++) {
    uint8_t* dst = rows + size_t(y) * row_bytes;
    const uint32_t* row = BmpRow(page, y);
    // Any pixel other than pure black or white (blue, green and red 0 or
    // all 255) makes the whole page's class decide; black is 0 only.
    uint32_t other = 0;
    for (size_t i = 0; i < row_bytes; i++) {
      const int x0 = int(i * 8);
      const int n = width - x0 < 8 ? width - x0 : 8;
      if (n == 8) {
        // Eight white pixels at a glance: most of a fax page.
        const uint32_t* p = row + x0;
        if ((p[0] & p[1] & p[2] & p[3] & p[4] & p[5] & p[6] & p[7] & 0xFFFFFFu) == 0xFFFFFFu) {
          dst[i] = 0;
          continue;
        }
      }
      unsigned bits = 0;
      for (int k = 0; k < n; k++) {
        const uint32_t v = row[x0 + k] & 0xFFFFFFu;
        bits = (bits << 1) | (v == 0);
        other |= ((v - 1) & 0xFFFFFFu) < 0xFFFFFEu;
      }
      dst[i] = uint8_t(bits << (8 - n));
    }
    if (other && !checked) {
      *color_class = BmpColorClass(page);
      if (*color_class != BMP_CLASS_BW) {
        free(rows);
        return 0;
      }
      checked = true;
    }
  }
  int length = G4Encode(rows, width, height, int(row_bytes), out);
  free(rows);
  return length;
}

int PackFlate(uint8_t** out, const PageBitmap* page, int color_class);

// Writes image object obj: width x height, the colour class's space and
// depth, and the stream data with its filter.
int WriteImageObject(FILE* f, int obj, StrList* offsets, int width, int height, int color_class, bool g4,
                     const uint8_t* image, int length) {
  if (!RecordOffset(offsets, f)) return 0;
  PDFPrintf(f, "%d 0 obj\r\n", obj);
  PDFPrintf(f, " << /Type /XObject\r\n");
  PDFPrintf(f, "    /Subtype /Image\r\n");
  PDFPrintf(f, "    /Width %u\r\n", (unsigned)width);
  PDFPrintf(f, "    /Height %u\r\n", (unsigned)height);
  PDFPrintf(f, color_class == BMP_CLASS_COLOR ? "    /ColorSpace /DeviceRGB\r\n" : "    /ColorSpace /DeviceGray\r\n");
  PDFPrintf(f, color_class == BMP_CLASS_BW ? "    /BitsPerComponent 1\r\n" : "    /BitsPerComponent 8\r\n");
  if (g4) {
    PDFPrintf(f, "    /Filter /CCITTFaxDecode\r\n");
    PDFPrintf(f, "    /DecodeParms << /K -1 /Columns %u /Rows %u >>\r\n", (unsigned)width, (unsigned)height);
  } else {
    PDFPrintf(f, "    /Filter /FlateDecode\r\n");
  }
  PDFPrintf(f, "    /Length %u\r\n", (unsigned)length);
  PDFPrintf(f, " >>\r\n");
  PDFPrintf(f, "stream\r\n");
  fwrite(image, 1, size_t(length), f);
  PDFPrintf(f, "\r\nendstream\r\n");
  PDFPrintf(f, "endobj\r\n");
  return 1;
}

// The page and content objects of the next sheet, whose image is width x
// height pixels: the image at the scale the first sheet's image set, its top
// left corner at the top of the printable area, cut at that area.
int WriteSheetPage(PdfWriter* w, int width, int height) {
  const PdfSheet& s = w->sheet;
  FILE* f = w->file;
  if (w->added == 0) w->scale = width > 0 ? s.fill / (float)width : 1.0f;
  const int page = 4 + 3 * w->added;
  if (!RecordOffset(&w->offsets, f)) return 0;
  PDFPrintf(f, "%d 0 obj\r\n", page);
  PDFPrintf(f, " << /Type /Page /Parent 3 0 R /MediaBox [0 0 %.2f %.2f]\r\n", s.width, s.height);
  PDFPrintf(f, "    /Resources << /XObject << /Im%d %d 0 R >> >> /Contents %d 0 R >>\r\n", w->added, page + 2,
            page + 1);
  PDFPrintf(f, "endobj\r\n");
  const float image_w = (float)width * w->scale, image_h = (float)height * w->scale;
  char content[256];
  int length =
      snprintf(content, sizeof content, "q %.2f %.2f %.2f %.2f re W n %.3f 0 0 %.3f %.3f %.3f cm /Im%d Do Q", s.area_x,
               s.area_y, s.area_w, s.area_h, image_w, image_h, s.left, s.area_y + s.area_h - image_h, w->added);
  if (length <= 0 || length >= (int)sizeof content) return 0;
  if (!RecordOffset(&w->offsets, f)) return 0;
  PDFPrintf(f, "%d 0 obj\r\n", page + 1);
  PDFPrintf(f, " << /Length %d >>\r\n", length);
  PDFPrintf(f, "stream\r\n");
  PDFPrintf(f, "%s\r\n", content);
  PDFPrintf(f, "endstream\r\n");
  PDFPrintf(f, "endobj\r\n");
  return 1;
}

// The object number of the next page's image.
int NextImageObject(const PdfWriter* w) { return w->sheets ? 6 + 3 * w->added : 4 + 2 * w->count + w->added; }

// The image object of the writer's next page: a black-and-white page as its
// Group 4 data (the fax coding, smaller than any Flate stream of its bits and
// read by every viewer), gray and colour pages Flate-compressed.
int WriteImage(PdfWriter* w, const PageBitmap* page) {
  uint8_t* image = nullptr;
  int color_class = BMP_CLASS_BW;
  int length = PackG4(&image, page, &color_class);
  bool g4 = length > 0;
  if (!g4) length = PackFlate(&image, page, color_class);
  if (length < 0 || !image) {
    LogError("pdf", nullptr, "can't pack page %d image (%dx%d)", w->added + 1, page->width, page->height);
    return 0;
  }
  int ok = (!w->sheets || WriteSheetPage(w, page->width, page->height)) &&
           WriteImageObject(w->file, NextImageObject(w), &w->offsets, page->width, page->height, color_class, g4, image,
                            length);
  free(image);
  return ok;
}

// The cross-reference table and the trailer.
void WriteTail(FILE* f, StrList* offsets) {
  long xref = ftell(f);
  int entries = StrListCount(offsets) + 1;
  PDFPrintf(f, "xref\r\n");
  PDFPrintf(f, "0 %d\r\n", entries);
  PDFPrintf(f, "0000000000 65535 f\r\n");
  // Ten digits: "00" and eight digits for every offset below 100,000,000,
  // and still exactly 20 bytes an entry beyond.
  for (int i = 0; i < StrListCount(offsets); i++) PDFPrintf(f, "%010ld 00000 n\r\n", OffsetAt(offsets, i));
  PDFPrintf(f, "trailer\r\n");
  PDFPrintf(f, " << /Size %d\r\n", entries);
  PDFPrintf(f, "    /Info 1 0 R\r\n");
  PDFPrintf(f, "    /Root 2 0 R\r\n");
  PDFPrintf(f, " >>\r\n");
  PDFPrintf(f, "startxref\r\n");
  PDFPrintf(f, "%ld\r\n", xref);
  PDFPrintf(f, "%%%%EOF\r\n");
}

}  // namespace

int PDFPrintf(FILE* file, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return 0;
  if (n > (int)sizeof buffer - 1) n = (int)sizeof buffer - 1;
  return (int)fwrite(buffer, 1, size_t(n), file);
}

void PDFCreationDate(char* out, size_t size, int64_t unix_s) {
  if (!out || size == 0) return;
  time_t t = static_cast<time_t>(unix_s);
  tm local{};
  localtime_r(&t, &local);
  // The bias is what is added to local time to get UTC: west of UTC positive.
  long bias = -local.tm_gmtoff / 60;
  long a = bias < 0 ? -bias : bias;
  char text[96];
  snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d%s%02ld'%02ld'", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, bias < 0 ? "+" : "-", a / 60, a % 60);
  StrLCopy(out, text, static_cast<int>(size));
}

namespace {

// PDFPackImage for a page whose class is known.
int PackFlate(uint8_t** out, const PageBitmap* page, int color_class) {
  int width = page->width > 0 ? page->width : 0;
  int height = page->height > 0 ? page->height : 0;
  uint64_t row_bytes = RowBytes(color_class, width);
  uint64_t packed_size = row_bytes * uint64_t(height);
  if (packed_size > 0x7FFFFFFF) return -1;
  uint8_t* packed = (uint8_t*)calloc(packed_size ? size_t(packed_size) : 1, 1);
  if (!packed) return -1;
  for (int y = 0; y < height; y++) {
    uint8_t* dst = packed + uint64_t(y) * row_bytes;
    const uint32_t* row = BmpRow(page, y);
    if (!row) {
      // A page without pixels is white.
      if (color_class == BMP_CLASS_BW) {
        for (int x = 0; x < width; x++) dst[x >> 3] = uint8_t(dst[x >> 3] | (0x80 >> (x & 7)));
      } else {
        memset(dst, 0xFF, size_t(row_bytes));
      }
      continue;
    }
    if (color_class == BMP_CLASS_GRAY) {
      for (int x = 0; x < width; x++) dst[x] = uint8_t(row[x] >> 8);
    } else if (color_class == BMP_CLASS_COLOR) {
      for (int x = 0; x < width; x++, dst += 3) {
        const uint32_t p = row[x];
        dst[0] = uint8_t(p >> 16);
        dst[1] = uint8_t(p >> 8);
        dst[2] = uint8_t(p);
      }
    } else {
      for (int x = 0; x < width; x++)
        if (row[x] & 0xFFFFFF) dst[x >> 3] = uint8_t(dst[x >> 3] | (0x80 >> (x & 7)));  // white
    }
  }
  uLong bound = compressBound(uLong(packed_size));
  uint8_t* compressed = (uint8_t*)malloc(bound);
  uLongf length = bound;
  if (!compressed || compress2(compressed, &length, packed, uLong(packed_size), kCompressionLevel) != Z_OK ||
      length > 0x7FFFFFFF) {
    free(packed);
    free(compressed);
    return -1;
  }
  free(packed);
  *out = compressed;
  return int(length);
}

}  // namespace

int PDFPackImage(uint8_t** out, const PageBitmap* page, int* color_class_out) {
  if (out) *out = nullptr;
  if (!out || !page) return -1;
  int color_class = BmpColorClass(page);
  if (color_class_out) *color_class_out = color_class;
  return PackFlate(out, page, color_class);
}

namespace {

int Begin(PdfWriter* w, const char* path, int count, const PdfSheet* sheet) {
  memset(w, 0, sizeof *w);
  StrListInit(&w->offsets, 0, 0);
  if (count < 0 || (count == 0 && !sheet)) return 0;
  FILE* f = OutFileOpen(&w->out, path);
  if (!f) {
    if (!path) LogError("pdf", nullptr, "no path to write to");  // else OutFileOpen said why
    return 0;
  }
  w->file = f;
  w->count = count;
  if (sheet) {
    w->sheet = *sheet;
    w->sheets = 1;
  }
  w->ok = WriteHead(f, count, &w->offsets, sheet);
  return 1;
}

}  // namespace

int PdfWriterBegin(PdfWriter* w, const char* path, int count) { return Begin(w, path, count, nullptr); }

int PdfWriterBeginSheets(PdfWriter* w, const char* path, int count, const PdfSheet* sheet) {
  return sheet ? Begin(w, path, count, sheet) : 0;
}

int PdfWriterAddPage(PdfWriter* w, const PageBitmap* page) {
  if (!w->file || !w->ok || w->added >= w->count || !page) return w->ok = 0;
  w->ok = WriteImage(w, page);
  w->added++;
  return w->ok;
}

int PdfWriterAddBits(PdfWriter* w, const BitPage* page) {
  if (!w->file || !w->ok || w->added >= w->count || !page || !page->bits) return w->ok = 0;
  uint8_t* image = nullptr;
  int length = G4Encode(page->bits, page->width, page->height, page->row_bytes, &image);
  int ok = PdfWriterAddG4(w, page, image, length);
  free(image);
  return ok;
}

int PdfWriterAddG4(PdfWriter* w, const BitPage* page, const uint8_t* image, int length) {
  if (!w->file || !w->ok || w->added >= w->count || !page) return w->ok = 0;
  if (length <= 0 || !image) {
    LogError("pdf", nullptr, "can't pack page %d image (%dx%d)", w->added + 1, page->width, page->height);
    return w->ok = 0;
  }
  w->ok = (!w->sheets || WriteSheetPage(w, page->width, page->height)) &&
          WriteImageObject(w->file, NextImageObject(w), &w->offsets, page->width, page->height, BMP_CLASS_BW, true,
                           image, length);
  w->added++;
  return w->ok;
}

int PdfWriterEnd(PdfWriter* w, const char* path, int ok) {
  if (!w->file) {
    StrListFree(&w->offsets);
    return 0;
  }
  // A document of fewer pages than announced would name missing objects.
  ok = ok && w->ok && w->added == w->count;
  if (ok) WriteTail(w->file, &w->offsets);
  ok = OutFileClose(&w->out, w->file, ok);
  w->file = nullptr;
  StrListFree(&w->offsets);
  if (!ok) {
    LogError("pdf", path, "cannot be written");
    return 0;
  }
  return 1;
}

int PDFWrite(const char* path, const PageBitmap* pages, int count) {
  if (!pages || count <= 0) return 0;
  PdfWriter w;
  if (!PdfWriterBegin(&w, path, count)) return 0;
  for (int i = 0; i < count && w.ok; i++) PdfWriterAddPage(&w, &pages[i]);
  return PdfWriterEnd(&w, path, 1);
}

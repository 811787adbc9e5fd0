// PNG input and output over libpng. Errors inside libpng return here by a
// long jump to the point set before the first libpng call; the functions
// therefore keep no C++ objects with destructors between that point and
// their end.
#include "imaging/pngio.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "imaging/outfile.h"

// The error callbacks end in the long jump themselves, so libpng does not
// go on to print the message on standard error.
void PNGWriteError(png_structp png, png_const_charp message) {
  LogError("png", nullptr, "write error: %s", message ? message : "");
  png_longjmp(png, 1);
}

int PNGIgnoreChunk(png_structp png, png_unknown_chunkp chunk) {
  (void)png;
  (void)chunk;
  return 0;
}

void PNGReadRowNop(png_structp png, png_uint_32 row, int pass) {
  (void)png;
  (void)row;
  (void)pass;
}

void PNGWriteRowNop(png_structp png, png_uint_32 row, int pass) {
  (void)png;
  (void)row;
  (void)pass;
}

void PNGReadErrorNop(png_structp png, png_const_charp message) {
  (void)message;
  png_longjmp(png, 1);
}

void PNGReadWarningNop(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

void PNGWriteWarningNop(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

int PNGRead(PageBitmap** out, const char* path) {
  if (!out || !path) return -1;
  *out = nullptr;
  FILE* fp = fopen(path, "rb");
  if (!fp) return -1;
  png_byte signature[8];
  if (fread(signature, 1, 8, fp) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    fclose(fp);
    return -1;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGReadErrorNop, PNGReadWarningNop);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    fclose(fp);
    return -1;
  }
  // The decoded picture: one block of rows and their pointers.
  png_bytep volatile image = nullptr;
  png_bytepp volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    free(image);
    free(rows);
    fclose(fp);
    return -1;
  }
  png_init_io(png, fp);
  png_set_sig_bytes(png, 8);
  // A page holds at most 32768 x 32768 pixels; larger pictures are refused
  // before libpng allocates their rows.
  png_set_user_limits(png, BMP_MAX_SIZE, BMP_MAX_SIZE);
  png_set_read_user_chunk_fn(png, nullptr, PNGIgnoreChunk);
  png_set_read_status_fn(png, PNGReadRowNop);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, color_type = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &color_type, nullptr, nullptr, nullptr);
  // Nor can a page have more pixels than BMP_MAX_PIXELS: a larger picture is
  // refused from its header, before any row is decoded.
  if ((uint64_t)width * height > BMP_MAX_PIXELS) png_longjmp(png, 1);
  // 16-bit samples to 8, small samples unpacked, palette and small gray
  // expanded, transparency to an alpha channel, colour samples in blue,
  // green, red order; an interlaced picture is put together whole.
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_expand(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  png_get_IHDR(png, info, &width, &height, &depth, &color_type, nullptr, nullptr, nullptr);
  size_t row_bytes = png_get_rowbytes(png, info);
  image = (png_bytep)malloc(row_bytes * height + 1);
  rows = (png_bytepp)malloc(sizeof(png_bytep) * height + 1);
  if (!image || !rows) png_longjmp(png, 1);
  for (png_uint_32 y = 0; y < height; y++) rows[y] = image + (size_t)y * row_bytes;
  png_read_image(png, rows);
  png_read_end(png, info);

  int result = -1;
  PageBitmap* page = nullptr;
  if (depth == 8 && !(color_type & PNG_COLOR_MASK_PALETTE) && width >= 1 && height >= 1 && width <= BMP_MAX_SIZE &&
      height <= BMP_MAX_SIZE) {
    page = (PageBitmap*)malloc(sizeof(PageBitmap));
    if (page && !BmpInit(page, (int)width, (int)height, 0)) {
      free(page);
      page = nullptr;
    }
  }
  if (page) {
    for (png_uint_32 y = 0; y < height; y++) {
      uint8_t* dst = (uint8_t*)BmpRow(page, (int)y);
      const png_byte* src = rows[y];
      for (png_uint_32 x = 0; x < width; x++, dst += 4) {
        switch (color_type) {
          case PNG_COLOR_TYPE_RGB_ALPHA:
            memcpy(dst, src, 4);
            src += 4;
            break;
          case PNG_COLOR_TYPE_RGB:
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 255;
            src += 3;
            break;
          case PNG_COLOR_TYPE_GRAY_ALPHA:
            dst[0] = dst[1] = dst[2] = src[0];
            dst[3] = src[1];
            src += 2;
            break;
          default:  // gray
            dst[0] = dst[1] = dst[2] = src[0];
            dst[3] = 255;
            src += 1;
            break;
        }
      }
    }
    *out = page;
    result = 1;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  free(image);
  free(rows);
  fclose(fp);
  return result;
}

// The smallest whole factor from 1 up that makes the page fit the box (0 or
// less: no limit in that direction).
static int ReductionFactor(int width, int height, int max_width, int max_height) {
  int k = 1;
  while (!((max_width <= 0 || width / k <= max_width) && (max_height <= 0 || height / k <= max_height))) k++;
  return k;
}

namespace {

// Where PNG rows come from: row y of the picture as 32-bit page pixels,
// either the page's own row or one made in scratch (width pixels).
struct RowSource {
  const PageBitmap* page;
  const BitPage* bits;
};

const uint32_t* SourceRow(const RowSource& src, int y, uint32_t* scratch) {
  if (src.page) return BmpRow(src.page, y);
  // One bit per pixel, 1 for black: the pixels the page bitmap of these bits
  // holds.
  BitRowToPixels(src.bits->bits + (size_t)y * (size_t)src.bits->row_bytes, src.bits->width, scratch);
  return scratch;
}

// The 1 bits of a row of bits at positions from ... to - 1.
int CountBlack(const uint8_t* row, int from, int to) {
  int n = 0;
  while (from < to) {
    const int bit = from & 7, take = to - from < 8 - bit ? to - from : 8 - bit;
    const unsigned mask = (0xFFu >> bit) & ~(0xFFu >> (bit + take));
    n += __builtin_popcount(row[from >> 3] & mask);
    from += take;
  }
  return n;
}

int WritePng(const char* path, const RowSource& src, int width, int height, int max_width, int max_height) {
  // Kept in memory across the long-jump point; k and the output size are
  // taken from it after that point.
  volatile int factor = ReductionFactor(width, height, max_width, max_height);

  char software[64];
  snprintf(software, sizeof software, "VAUNDM %d.%d.%d-%d", 3, 0, 22, 30);
  // The reduction keeps four sums per page column and one output row.
  uint32_t* sums = nullptr;
  png_bytep out_row = nullptr;
  // A row made from bits (never needed for a page's own rows).
  uint32_t* scratch = src.page || factor > 1 ? nullptr : (uint32_t*)malloc((size_t)width * sizeof(uint32_t));
  if (!src.page && factor == 1 && !scratch) {
    LogError("png", path, "write error: %s", "out of memory");
    return 0;
  }
  if (factor > 1) {
    sums = (uint32_t*)malloc((size_t)width * 4 * sizeof(uint32_t));
    out_row = (png_bytep)malloc((size_t)(width / factor > 0 ? width / factor : 1) * 4);
    if (!sums || !out_row) {
      free(sums);
      free(out_row);
      free(scratch);
      LogError("png", path, "write error: %s", "out of memory");
      return 0;
    }
  }
  // Not changed after the long-jump point below.
  FileReplacement out;
  FILE* fp = OutFileOpen(&out, path);
  if (!fp) {
    if (!path) LogError("png", nullptr, "no path to write to");  // else OutFileOpen said why
    free(sums);
    free(out_row);
    free(scratch);
    return 0;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGWriteError, PNGWriteWarningNop);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    OutFileClose(&out, fp, 0);
    free(sums);
    free(out_row);
    free(scratch);
    return 0;
  }
  const int k = factor, out_width = width / k, out_height = height / k;
  png_init_io(png, fp);
  png_set_write_status_fn(png, PNGWriteRowNop);
  png_set_IHDR(png, info, (png_uint_32)out_width, (png_uint_32)out_height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_text text;
  memset(&text, 0, sizeof text);
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = (png_charp) "Software";
  text.text = software;
  text.text_length = strlen(software);
  png_set_text(png, info, &text, 1);
  png_write_info(png, info);
  png_set_bgr(png);
  if (k == 1) {
    for (int y = 0; y < height; y++) png_write_row(png, (png_bytep)SourceRow(src, y, scratch));
  } else if (src.bits) {
    // Pure black and white: each block's mean is that of its white pixels
    // (every channel 255) and black ones (colour 0, alpha 255), so counting
    // the black bits of a block gives the bytes that summing its pixels
    // gives, without making pixels of the rows.
    const uint32_t area = (uint32_t)k * (uint32_t)k;
    uint32_t* black = sums;  // one count per output column
    for (int r = 0; r < out_height; r++) {
      memset(black, 0, (size_t)out_width * sizeof(uint32_t));
      for (int y = r * k; y < r * k + k; y++) {
        const uint8_t* row = src.bits->bits + (size_t)y * (size_t)src.bits->row_bytes;
        for (int x = 0; x < out_width; x++) black[x] += (uint32_t)CountBlack(row, x * k, x * k + k);
      }
      for (int x = 0; x < out_width; x++) {
        const png_byte v = (png_byte)(255ull * (area - black[x]) / area);
        out_row[x * 4] = out_row[x * 4 + 1] = out_row[x * 4 + 2] = v;
        out_row[x * 4 + 3] = 255;
      }
      png_write_row(png, out_row);
    }
  } else {
    const uint32_t area = (uint32_t)k * (uint32_t)k;
    for (int r = 0; r < out_height; r++) {
      memset(sums, 0, (size_t)width * 4 * sizeof(uint32_t));
      for (int y = r * k; y < r * k + k; y++) {
        const uint8_t* row = (const uint8_t*)SourceRow(src, y, scratch);
        for (int c = 0; c < width * 4; c++) sums[c] += row[c];
      }
      for (int x = 0; x < out_width; x++) {
        for (int b = 0; b < 4; b++) {
          uint64_t total = 0;  // k x k samples of up to 255 overflow 32 bits for large k
          for (int c = x * k; c < x * k + k; c++) total += sums[c * 4 + b];
          out_row[x * 4 + b] = (png_byte)(total / area);
        }
      }
      png_write_row(png, out_row);
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  free(sums);
  free(out_row);
  free(scratch);
  if (!OutFileClose(&out, fp, 1)) {
    LogError("png", path, "write error: %s", "write failed");
    return 0;
  }
  return 1;
}

}  // namespace

int PNGWrite(const char* path, const PageBitmap* page, int max_width, int max_height) {
  if (!page || !page->pixels || page->width <= 0 || page->height <= 0 || !path) return 0;
  return WritePng(path, RowSource{page, nullptr}, page->width, page->height, max_width, max_height);
}

int PNGWriteBits(const char* path, const BitPage* page, int max_width, int max_height) {
  if (!page || !page->bits || page->width <= 0 || page->height <= 0 || !path) return 0;
  return WritePng(path, RowSource{nullptr, page}, page->width, page->height, max_width, max_height);
}

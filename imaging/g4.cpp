// Group 4 coding through libtiff, into a TIFF held in memory whose one strip
// is the coded page. libtiff's messages go to a handler of this file only:
// the process-wide handlers are left alone.
#include "imaging/g4.h"

#include <tiffio.h>

#include <cstdlib>
#include <cstring>

namespace {

// The in-memory file libtiff writes.
struct MemFile {
  uint8_t* data;
  uint64_t size;
  uint64_t capacity;
  uint64_t pos;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
  MemFile* m = (MemFile*)h;
  if (m->pos >= m->size) return 0;
  uint64_t left = m->size - m->pos;
  if ((uint64_t)n > left) n = (tsize_t)left;
  memcpy(buf, m->data + m->pos, (size_t)n);
  m->pos += (uint64_t)n;
  return n;
}

tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
  MemFile* m = (MemFile*)h;
  uint64_t end = m->pos + (uint64_t)n;
  if (end > 0x7FFFFFFF) return -1;
  if (end > m->capacity) {
    uint64_t cap = m->capacity ? m->capacity : 65536;
    while (cap < end) cap *= 2;
    uint8_t* grown = (uint8_t*)realloc(m->data, (size_t)cap);
    if (!grown) return -1;
    m->data = grown;
    m->capacity = cap;
  }
  if (m->pos > m->size) memset(m->data + m->size, 0, (size_t)(m->pos - m->size));
  memcpy(m->data + m->pos, buf, (size_t)n);
  m->pos = end;
  if (end > m->size) m->size = end;
  return n;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  MemFile* m = (MemFile*)h;
  uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  m->pos = base + off;
  return m->pos;
}

int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return ((MemFile*)h)->size; }
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

// libtiff's messages about the in-memory file are of no use to anybody: the
// result tells of a failure.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

int G4Encode(const uint8_t* rows, int width, int height, int row_bytes, uint8_t** out) {
  *out = nullptr;
  if (!rows || width <= 0 || height <= 0 || row_bytes < (width + 7) / 8) return -1;
  MemFile mem = {nullptr, 0, 0, 0};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return -1;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, Quiet, nullptr);
  TIFF* tif = TIFFClientOpenExt("g4", "wm", (thandle_t)&mem, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                                MemUnmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) {
    free(mem.data);
    return -1;
  }
  int ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)width) &&
           TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)height) && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1) &&
           TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
           TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
           TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
           TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, 0) && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)height);
  // The rows go to the codec as one strip; libtiff wants rows packed without
  // gaps.
  const int packed = (width + 7) / 8;
  uint8_t* strip = nullptr;
  if (ok && row_bytes != packed) {
    strip = (uint8_t*)malloc((size_t)packed * (size_t)height);
    if (!strip) ok = 0;
    for (int y = 0; ok && y < height; y++) memcpy(strip + (size_t)y * packed, rows + (size_t)y * row_bytes, packed);
  }
  const uint8_t* src = strip ? strip : rows;
  if (ok && TIFFWriteEncodedStrip(tif, 0, (void*)src, (tmsize_t)packed * height) < 0) ok = 0;
  free(strip);
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  if (ok && (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
             !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts))
    ok = 0;
  uint64_t at = ok ? offsets[0] : 0, length = ok ? counts[0] : 0;
  TIFFClose(tif);
  if (!ok || at + length > mem.size || length == 0 || length > 0x7FFFFFFF) {
    free(mem.data);
    return -1;
  }
  uint8_t* coded = (uint8_t*)malloc((size_t)length);
  if (coded) memcpy(coded, mem.data + at, (size_t)length);
  free(mem.data);
  if (!coded) return -1;
  *out = coded;
  return (int)length;
}

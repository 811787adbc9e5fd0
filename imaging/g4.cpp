// Group 4 coding through libtiff, into a TIFF held in memory whose one strip
// is the coded page. libtiff's messages about it are dropped: the result
// tells of a failure.
#include "imaging/g4.h"

#include "imaging/tiffmem.h"

#include <tiffio.h>

#include <cstdlib>
#include <cstring>

int G4Encode(const uint8_t* rows, int width, int height, int row_bytes, uint8_t** out) {
  *out = nullptr;
  if (!rows || width <= 0 || height <= 0 || row_bytes < (width + 7) / 8) return -1;
  TiffMem mem = {nullptr, 0, 0, 0, 0};
  TIFF* tif = TiffMemOpen(&mem, "g4", "wm", 0);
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

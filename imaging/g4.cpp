// Group 4 coding of black-and-white pages. Each row is coded against the row
// above it from the positions where the colours of the two rows change, found
// 32 pixels at a time; the codes go out through a bit accumulator.
#include "imaging/g4.h"

#include <tiffio.h>

#include <cstdlib>
#include <cstring>

#include "imaging/faxcodes.h"
#include "imaging/tiffmem.h"

namespace {

// A code word: its length bits, the first bit sent the most significant.
struct Code {
  uint16_t bits;
  uint16_t length;
};

constexpr Code MakeCode(const char* s) {
  Code c{0, 0};
  for (int i = 0; s[i]; i++) {
    c.bits = uint16_t((c.bits << 1) | (s[i] == '1' ? 1 : 0));
    c.length++;
  }
  return c;
}

// Run codes per colour (0 white, 1 black): terminating codes for runs
// 0 ... 63, make-up codes for runs 64 * (i + 1), i 0 ... 39 (up to 2560).
struct RunCodes {
  Code term[2][64];
  Code makeup[2][40];
};

constexpr RunCodes MakeRunCodes() {
  RunCodes t{};
  for (int c = 0; c < 2; c++) {
    for (int r = 0; r < 64; r++)
      t.term[c][r] = MakeCode(c ? faxcodes::kBlackTerminating[r] : faxcodes::kWhiteTerminating[r]);
    for (int i = 0; i < 27; i++) t.makeup[c][i] = MakeCode(c ? faxcodes::kBlackMakeUp[i] : faxcodes::kWhiteMakeUp[i]);
    for (int i = 0; i < 13; i++) t.makeup[c][27 + i] = MakeCode(faxcodes::kExtendedMakeUp[i]);
  }
  return t;
}

constexpr RunCodes kRuns = MakeRunCodes();

// The mode codes: pass, horizontal, and vertical by a1 - b1 (-3 ... 3).
constexpr Code kPass = MakeCode("0001");
constexpr Code kHorizontal = MakeCode("001");
constexpr Code kVertical[7] = {MakeCode("0000010"), MakeCode("000010"), MakeCode("010"),    MakeCode("1"),
                               MakeCode("011"),     MakeCode("000011"), MakeCode("0000011")};
constexpr Code kEndOfLine = MakeCode("000000000001");

// Codes go into bytes, the first bit the most significant; fewer than 8
// bits wait in the accumulator between calls.
struct BitOut {
  uint8_t* at;
  uint32_t acc;
  int pending;

  void Put(Code c) {
    acc = (acc << c.length) | c.bits;
    pending += c.length;
    while (pending >= 8) {
      pending -= 8;
      *at++ = uint8_t(acc >> pending);
    }
  }

  // A run of one colour: make-up codes while it is that long, then its
  // terminating code.
  void PutRun(int colour, int run) {
    while (run >= 2624) {
      Put(kRuns.makeup[colour][39]);
      run -= 2560;
    }
    if (run >= 64) {
      Put(kRuns.makeup[colour][(run >> 6) - 1]);
      run &= 63;
    }
    Put(kRuns.term[colour][run]);
  }
};

// The positions where the row changes colour, from white at its left edge
// on (even entries turn black, odd ones white), into out; then the width four
// times, where every search along the row ends. The count of changes.
// scratch holds the row padded with white to whole 32-bit words.
int Changes(const uint8_t* row, int width, int* out, uint8_t* scratch) {
  const int bytes = (width + 7) / 8, words = (width + 31) / 32;
  memcpy(scratch, row, (size_t)bytes);
  memset(scratch + bytes, 0, (size_t)(words * 4 - bytes));
  if (width & 7) scratch[bytes - 1] = uint8_t(scratch[bytes - 1] & (0xFF << (8 - (width & 7))));
  int n = 0;
  uint32_t flip = 0;  // all ones while the colour so far is black
  for (int w = 0; w < words; w++) {
    uint32_t v;
    memcpy(&v, scratch + 4 * w, 4);
    v = __builtin_bswap32(v) ^ flip;  // 1 where a pixel differs from the colour so far
    while (v) {
      const int p = __builtin_clz(v);
      out[n++] = w * 32 + p;
      flip = ~flip;
      v = p == 31 ? 0 : ~v & (0xFFFFFFFFu >> (p + 1));
    }
  }
  // The white padding after a black end is no change.
  if (n > 0 && out[n - 1] >= width) n--;
  for (int k = 0; k < 4; k++) out[n + k] = width;
  return n;
}

// Codes one row (its changes cur) against the row above (its changes ref).
void CodeRow(BitOut* o, const int* cur, const int* ref, int width) {
  int a0 = -1, colour = 0;  // a0 starts before the row, on white
  int i = 0, j = 0;
  for (;;) {
    while (cur[i] <= a0) i++;
    while (ref[j] <= a0) j++;
    const int a1 = cur[i];
    // b1: the first change above to the right of a0 into the colour a0 is
    // not; b2 the change after it.
    const int jb = (j & 1) == colour ? j : j + 1;
    const int b1 = ref[jb], b2 = ref[jb + 1];
    if (b2 < a1) {
      o->Put(kPass);
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      o->Put(kVertical[a1 - b1 + 3]);
      a0 = a1;
      colour ^= 1;
    } else {
      const int a2 = cur[i + 1];
      o->Put(kHorizontal);
      o->PutRun(colour, a1 - (a0 < 0 ? 0 : a0));
      o->PutRun(colour ^ 1, a2 - a1);
      a0 = a2;
    }
    if (a0 >= width) break;
  }
}

}  // namespace

int G4Encode(const uint8_t* rows, int width, int height, int row_bytes, uint8_t** out) {
  *out = nullptr;
  if (!rows || width <= 0 || height <= 0 || row_bytes < (width + 7) / 8) return -1;
  // A row's codes take fewer than 32 bits per pixel of it: the buffer grows
  // to keep 4 bytes per pixel free before each row, and room for the end.
  const size_t row_limit = (size_t)width * 4 + 16;
  size_t capacity = (size_t)row_bytes * (size_t)height / 4 + row_limit + 16;
  uint8_t* data = (uint8_t*)malloc(capacity);
  int* changes = (int*)malloc(sizeof(int) * 2 * ((size_t)width + 5));
  uint8_t* scratch = (uint8_t*)malloc(((size_t)width + 31) / 32 * 4);
  if (!data || !changes || !scratch) {
    free(data);
    free(changes);
    free(scratch);
    return -1;
  }
  int* cur = changes;
  int* ref = changes + width + 5;
  // The row above the first is white.
  for (int k = 0; k < 4; k++) ref[k] = width;
  BitOut o{data, 0, 0};
  int ok = 1;
  for (int y = 0; y < height && ok; y++) {
    size_t used = (size_t)(o.at - data);
    if (capacity - used < row_limit) {
      size_t grown_size = capacity * 2;
      uint8_t* grown = grown_size > 0x7FFFFFFF ? nullptr : (uint8_t*)realloc(data, grown_size);
      if (!grown) {
        ok = 0;
        break;
      }
      data = grown;
      capacity = grown_size;
      o.at = data + used;
    }
    Changes(rows + (size_t)y * (size_t)row_bytes, width, cur, scratch);
    CodeRow(&o, cur, ref, width);
    int* t = cur;
    cur = ref;
    ref = t;
  }
  free(changes);
  free(scratch);
  if (!ok) {
    free(data);
    return -1;
  }
  // The end of the block: two end-of-line codes, then 0 bits to the byte.
  o.Put(kEndOfLine);
  o.Put(kEndOfLine);
  if (o.pending > 0) *o.at++ = uint8_t(o.acc << (8 - o.pending));
  *out = data;
  return (int)(o.at - data);
}

// libtiff's coder, through a TIFF held in memory whose one strip is the coded
// page. libtiff's messages about it are dropped: the result tells of a
// failure.
int G4EncodeLibtiff(const uint8_t* rows, int width, int height, int row_bytes, uint8_t** out) {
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

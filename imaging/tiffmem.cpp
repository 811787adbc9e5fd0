// TIFF data in memory through libtiff's client interface.
#include "imaging/tiffmem.h"

#include <tiffio.h>

#include <cstdlib>
#include <cstring>

#include "imaging/tiffpages.h"

namespace {

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
  TiffMem* m = (TiffMem*)h;
  // Returns 0 once pos is at or past size, which MemSeek allows, so libtiff sees end of data
  // there.
  if (n <= 0 || m->pos >= m->size) return 0;
  uint64_t left = m->size - m->pos;
  // Clamps to what is left: with size 100 and pos 90, a request for 20 copies 10.
  if ((uint64_t)n > left) n = (tsize_t)left;
  memcpy(buf, m->data + m->pos, (size_t)n);
  m->pos += (uint64_t)n;
  return n;
}

tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
  TiffMem* m = (TiffMem*)h;
  if (m->read_only || n < 0) return -1;
  uint64_t end = m->pos + (uint64_t)n;
  // A write whose end passes 0x7FFFFFFF fails before any memory is grown.
  if (end > 0x7FFFFFFF) return -1;
  if (end > m->capacity) {
    // Capacity doubles from 65536, or from the current capacity, until it holds end: end 100000
    // gives 131072.
    uint64_t cap = m->capacity ? m->capacity : 65536;
    while (cap < end) cap *= 2;
    uint8_t* grown = (uint8_t*)realloc(m->data, (size_t)cap);
    if (!grown) return -1;
    m->data = grown;
    m->capacity = cap;
  }
  // A seek past size leaves a gap, which is zero-filled so no uninitialised bytes become part of
  // the data.
  if (m->pos > m->size) memset(m->data + m->size, 0, (size_t)(m->pos - m->size));
  memcpy(m->data + m->pos, buf, (size_t)n);
  m->pos = end;
  if (end > m->size) m->size = end;
  return n;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  TiffMem* m = (TiffMem*)h;
  // Any other whence counts from 0; the result is not bounded by size.
  uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  m->pos = base + off;
  return m->pos;
}

int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return ((TiffMem*)h)->size; }
// Returning 0 refuses mapping, so libtiff reads through MemRead.
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

int ToLog(TIFF*, void*, const char* module, const char* format, va_list args) {
  TIFFErrorToLog(module, format, args);
  return 1;
}

}  // namespace

TIFF* TiffMemOpen(TiffMem* mem, const char* name, const char* mode, int log_errors) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, log_errors ? ToLog : Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, Quiet, nullptr);
  TIFF* tif = TIFFClientOpenExt(name, mode, (thandle_t)mem, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                                MemUnmap, opts);
  TIFFOpenOptionsFree(opts);
  return tif;
}

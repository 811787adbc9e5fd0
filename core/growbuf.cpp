#include "core/growbuf.h"

#include <cstdlib>
#include <cstring>

namespace {
// Each growth reserves a quarter of the bytes held again, within these bounds,
// so that many small appends cost few reallocations.
constexpr uint32_t kMinReserve = 16384;
constexpr uint32_t kMaxReserve = 1048576;
}  // namespace

GrowBuf* GrowBufInit(GrowBuf* buf) {
  if (!buf) return buf;
  buf->size = 0;
  buf->capacity = 0;
  buf->data = nullptr;
  return buf;
}

int GrowBufAppend(GrowBuf* buf, const void* bytes, uint32_t length) {
  if (!buf || !bytes || length == 0) return 1;
  if (length > UINT32_MAX - buf->size) return 0;
  uint32_t needed = buf->size + length;
  if (needed > buf->capacity) {
    uint32_t reserve = buf->size / 4;
    if (reserve < kMinReserve) reserve = kMinReserve;
    if (reserve > kMaxReserve) reserve = kMaxReserve;
    if (reserve > UINT32_MAX - needed) return 0;
    void* data = realloc(buf->data, needed + reserve);
    if (!data) return 0;
    buf->data = static_cast<uint8_t*>(data);
    buf->capacity = needed + reserve;
  }
  memcpy(buf->data + buf->size, bytes, length);
  buf->size = needed;
  return 1;
}

void GrowBufFree(GrowBuf* buf) {
  if (!buf) return;
  free(buf->data);
  GrowBufInit(buf);
}

// A byte buffer that grows as bytes are appended. A plain record that the
// caller owns; its bytes are not zero-terminated. A caller that hands the bytes
// on takes data and size out of the record instead of calling GrowBufFree.
#pragma once
#include <cstdint>

struct GrowBuf {
  uint32_t size;      // bytes held
  uint32_t capacity;  // bytes allocated
  uint8_t* data;      // null until the first append
};

GrowBuf* GrowBufInit(GrowBuf* buf);
// Appends length bytes. Returns 1, also when there was nothing to do (null
// buf or bytes, length 0); 0 when memory runs out, leaving the buffer as it was.
int GrowBufAppend(GrowBuf* buf, const void* bytes, uint32_t length);
void GrowBufFree(GrowBuf* buf);

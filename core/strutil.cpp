#include "core/strutil.h"

#include <cstring>

int StrLCopy(char* dst, const char* src, int size) {
  int len = static_cast<int>(strlen(src));
  if (size <= 0) return len;
  int n = len < size - 1 ? len : size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
  return len;
}

int StrLCat(char* dst, const char* src, int size) {
  int slen = static_cast<int>(strlen(src));
  if (size <= 0) return size + slen;
  const char* end = static_cast<const char*>(memchr(dst, 0, size));
  if (!end) return size + slen;
  int dlen = static_cast<int>(end - dst);
  int n = slen < size - 1 - dlen ? slen : size - 1 - dlen;
  memcpy(dst + dlen, src, n);
  dst[dlen + n] = 0;
  return dlen + slen;
}

char* StrAppend(char* dst, int size, const char* src) {
  StrLCat(dst, src, size);
  return dst;
}

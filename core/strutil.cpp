/*
 * Implements the helpers of core/strutil.h over 8-bit, zero-terminated texts in caller buffers.
 * The bounded copy and append functions return the length they tried to build, and the wildcard
 * rewrite, extension change and character appends build on them. Comparisons in any case go
 * through the private helpers here, which fold only 'A'..'Z'. StrTokenize fills an owning StrList
 * through StrListAddN and StrListAdd, so the caller frees it with StrListFree. No function keeps
 * state between calls.
 */
#include "core/strutil.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/strlist.h"
#include "platform/win_memory.h"

namespace {

// Widens without sign extension, so bytes above 0x7F compare and index as 128..255.
inline unsigned char U(char c) { return static_cast<unsigned char>(c); }

// Only 'A'..'Z' change; a Latin-1 capital such as 0xC4 stays as it is.
inline unsigned char FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

// Compares n bytes in any case.
int EqualNoCaseN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (FoldAscii(U(a[i])) != FoldAscii(U(b[i]))) return 0;
  return 1;
}

// Lengths are compared first, so "ab" against "abc" fails before any byte is read.
int EqualNoCase(const char* a, const char* b) {
  size_t n = strlen(a);
  return n == strlen(b) && EqualNoCaseN(a, b, n);
}

// Whether byte c (not the terminator) occurs in set; a NULL set holds nothing.
int InSet(const char* set, char c) { return set && c && strchr(set, c) != nullptr; }

// Honours one '*' only. A leading star wins, so "*" alone becomes an empty suffix test that every
// non-empty text passes. A trailing star compares the plen - 1 leading bytes, and any other '*' is
// compared literally.
int MatchWildcard(const char* text, const char* pattern, int no_case) {
  // An empty text or pattern never matches, so "" fails even against "*".
  if (!text || !*text || !pattern || !*pattern) return 0;
  size_t plen = strlen(pattern);
  if (pattern[0] == '*') return no_case ? StrEndsWithNoCase(text, pattern + 1) : StrEndsWith(text, pattern + 1);
  if (pattern[plen - 1] == '*') {
    size_t n = plen - 1;
    // Guards the byte compare below: "in" is shorter than the 3 bytes of "in_*", so it fails here.
    if (strlen(text) < n) return 0;
    return no_case ? EqualNoCaseN(text, pattern, n) : memcmp(text, pattern, n) == 0;
  }
  return no_case ? EqualNoCase(text, pattern) : strcmp(text, pattern) == 0;
}

// Name to file-name byte for 0x20 .. 0x7F.
constexpr char kFileNameTable[] =
    "_!'-SPU'()Sp.-.s"
    "0123456789;;legS"
    "aABCDEFGHIJKLMNO"
    "PQRSTUVWXYZ_b_v_"
    "'abcdefghijklmno"
    "pqrstuvwxyz{p}~h";
// 96 bytes plus the literal's terminator, one for each byte that SanitizeFileName indexes with c -
// 0x20.
static_assert(sizeof kFileNameTable == 97, "one entry per byte 0x20..0x7F");

}  // namespace

// ---- Bounded copy and append ----

int StrLCopy(char* dst, const char* src, int size) {
  // src is measured even when nothing is copied, so it must be terminated whatever size is.
  // Example: "abcdef" with size 4 copies "abc" and returns 6.
  int len = static_cast<int>(strlen(src));
  if (size <= 0) return len;
  int n = len < size - 1 ? len : size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
  return len;
}

int StrLCat(char* dst, const char* src, int size) {
  int slen = static_cast<int>(strlen(src));
  // With no room, or no terminator within size (below), the result is size + slen, at least size,
  // so the caller sees a cut and dst stays untouched.
  if (size <= 0) return size + slen;
  // memchr is bounded by size, so an unterminated dst is never read past its capacity.
  const char* end = static_cast<const char*>(memchr(dst, 0, size));
  if (!end) return size + slen;
  int dlen = static_cast<int>(end - dst);
  // Room is size - 1 - dlen. Example: "abc" with size 5 leaves room 1, so "def" adds only "d" and
  // the result is 3 + 3 = 6.
  int n = slen < size - 1 - dlen ? slen : size - 1 - dlen;
  memcpy(dst + dlen, src, n);
  dst[dlen + n] = 0;
  return dlen + slen;
}

char* StrAppend(char* dst, int size, const char* src) {
  StrLCat(dst, src, size);
  return dst;
}

// Same rules as StrLCopy, counted in 16-bit units; memcpy scales by the unit size.
int WcsLCopy(uint16_t* dst, const uint16_t* src, int size) {
  int len = 0;
  while (src[len]) ++len;
  if (size <= 0) return len;
  int n = len < size - 1 ? len : size - 1;
  memcpy(dst, src, n * sizeof(uint16_t));
  dst[n] = 0;
  return len;
}

int WcsLCat(uint16_t* dst, const uint16_t* src, int size) {
  int slen = 0;
  while (src[slen]) ++slen;
  int dlen = 0;
  while (dlen < size && dst[dlen]) ++dlen;
  // dlen == size means no terminator within size, handled as in StrLCat.
  if (size <= 0 || dlen == size) return size + slen;
  int n = slen < size - 1 - dlen ? slen : size - 1 - dlen;
  memcpy(dst + dlen, src, n * sizeof(uint16_t));
  dst[dlen + n] = 0;
  return dlen + slen;
}

void StrAppendCharN(char* buf, int size, char ch) {
  if (!buf || size < 2) return;
  // strnlen keeps an unterminated buffer from being read past size.
  size_t len = strnlen(buf, size);
  // size is at least 2 here, so size - 2 cannot wrap. Example: "abc" in 4 bytes has len 3 > 2, so
  // nothing is appended.
  if (len > static_cast<size_t>(size) - 2) return;
  buf[len] = ch;
  buf[len + 1] = 0;
}

void StrAppendChar(char* str, int size, char ch) { StrAppendCharN(str, size, ch); }

// ---- Search and tests ----

const char* StrFindNoCase(const char* haystack, const char* needle) {
  size_t n = strlen(needle);
  for (const char* p = haystack;; ++p) {
    // An empty needle matches at once; a match that ends at haystack's terminator is still found
    // because the terminator is tested only after the compare.
    if (EqualNoCaseN(p, needle, n)) return p;  // stops at p's terminator, which needle lacks
    if (!*p) return nullptr;
  }
}

int StrStartsWith(const char* text, const char* prefix) {
  if (!text || !prefix || !*prefix) return 0;
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

int StrStartsWithNoCase(const char* text, const char* prefix) {
  if (!text || !prefix) return 0;
  size_t n = strlen(prefix);
  // strnlen makes sure text has n bytes before they are compared: "ab" against "ABC" gives 2 != 3
  // and so 0.
  return strnlen(text, n) == n && EqualNoCaseN(text, prefix, n);
}

int StrEndsWith(const char* text, const char* suffix) {
  if (!text || !suffix) return 0;
  size_t tl = strlen(text), sl = strlen(suffix);
  // sl <= tl keeps text + tl - sl inside text.
  return sl <= tl && memcmp(text + tl - sl, suffix, sl) == 0;
}

int StrEndsWithNoCase(const char* text, const char* suffix) {
  if (!text || !suffix) return 0;
  size_t tl = strlen(text), sl = strlen(suffix);
  return sl <= tl && EqualNoCaseN(text + tl - sl, suffix, sl);
}

const char* StrChr(const char* text, char ch) {
  // A zero ch is refused because strchr would return the terminator.
  if (!text || !ch) return nullptr;
  return strchr(text, ch);
}

const char* StrRChr(const char* text, char ch) {
  if (!text || !ch) return nullptr;
  return strrchr(text, ch);
}

char StrLastChar(const char* text) {
  if (!text || !*text) return 0;
  return text[strlen(text) - 1];
}

const void* MemFind(const void* buf, const char* needle, size_t len) {
  if (!buf || !needle || len == 0) return nullptr;
  size_t n = strlen(needle);
  // n > len returns early, so len - n in the loop cannot wrap.
  if (n == 0 || n > len) return nullptr;
  const char* b = static_cast<const char*>(buf);
  // Includes off == len - n, so a needle ending on the last byte is found; bytes are compared by
  // value, so zero bytes in buf do not stop the scan.
  for (size_t off = 0; off <= len - n; ++off)
    if (b[off] == needle[0] && memcmp(b + off, needle, n) == 0) return b + off;
  return nullptr;
}

// UINTPTR_MAX as the length lets the probe run to the terminator; a nonzero result from
// IsBadStringPtrA counts as unreadable.
int StrIsReadable(const char* text) { return text && !IsBadStringPtrA(text, UINTPTR_MAX) ? 1 : 0; }

int IsBlank(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// ---- Wildcards ----

int StrMatchWildcard(const char* text, const char* pattern) { return MatchWildcard(text, pattern, 0); }

int StrMatchWildcardNoCase(const char* text, const char* pattern) { return MatchWildcard(text, pattern, 1); }

// Always compares in any case, unlike MatchWildcard. Leading star: the capture is str without the
// suffix, e.g. "report.TXT" with "*.txt" gives slen 10 - 4 = 6 bytes, "report". Trailing star: the
// capture follows the prefix, e.g. "IN_17" with "in_*" starts at 3 and takes "17".
int StrRewriteWildcard(char* str, int size, const char* pattern, const char* replacement) {
  if (!str || !*str || !pattern || !*pattern) return 0;
  size_t slen = strlen(str), plen = strlen(pattern);
  size_t cap_start = 0, cap_len = 0;
  int has_capture = 1;
  if (pattern[0] == '*') {
    if (!StrEndsWithNoCase(str, pattern + 1)) return 0;
    cap_len = slen - (plen - 1);
  } else if (pattern[plen - 1] == '*') {
    if (slen < plen - 1 || !EqualNoCaseN(str, pattern, plen - 1)) return 0;
    cap_start = plen - 1;
    cap_len = slen - cap_start;
  } else {
    if (!EqualNoCase(str, pattern)) return 0;
    has_capture = 0;
  }
  // The capture is copied because str is cleared below and rebuilt in the same buffer.
  char* capture = has_capture ? StrNDup(str + cap_start, cap_len) : nullptr;
  if (has_capture && !capture) return 0;  // no memory: str stays as it was
  str[0] = 0;
  // A null replacement leaves str empty and still returns 1.
  if (replacement) {
    for (const char* r = replacement; *r; ++r) {
      if (*r == '*') {
        // Each '*' appends the whole capture, bounded by size. Example: "longname.txt" with size 8
        // keeps "longnam", and the ".bak" bytes that follow are dropped by StrAppendCharN.
        if (capture) StrLCat(str, capture, size);
      } else {
        StrAppendCharN(str, size, *r);
      }
    }
  }
  free(capture);
  return 1;
}

// ---- Changing texts in place ----

void SanitizeFileName(char* text) {
  // Each byte 0x20..0x7F is replaced by its table entry and every other byte by '_', so the length
  // never changes.
  if (!text) return;
  for (char* p = text; *p; ++p) {
    unsigned char c = U(*p);
    *p = c >= 0x20 && c <= 0x7F ? kFileNameTable[c - 0x20] : '_';
  }
}

void SanitizeFileNameStrict(char* text) {
  SanitizeFileName(text);
  if (!text) return;
  // Searching again from p rather than p + 1 finds overlapping pairs, so a run of dots keeps only
  // its last: "..." becomes "__.".
  for (char* p = strstr(text, ".."); p; p = strstr(p, "..")) *p = '_';
}

// Trailing blanks go first, so the leading scan and memmove see the shortened length; memmove
// copies len - start + 1 bytes, terminator included.
void StrTrim(char* text) {
  if (!text || !*text) return;
  size_t len = strlen(text);
  while (len > 0 && IsBlank(U(text[len - 1]))) text[--len] = 0;
  size_t start = 0;
  while (start < len && IsBlank(U(text[start]))) ++start;
  if (start) memmove(text, text + start, len - start + 1);
}

// Leading bytes go first, then trailing ones; a NULL or empty set trims nothing. Example:
// "--x--y++" with lead "-" and trail "+y" becomes "x--y++", then "x--".
void StrTrimChars(char* text, const char* lead_set, const char* trail_set) {
  if (!text) return;
  size_t len = strlen(text);
  size_t start = 0;
  while (start < len && InSet(lead_set, text[start])) ++start;
  if (start) {
    memmove(text, text + start, len - start + 1);
    len -= start;
  }
  while (len > 0 && InSet(trail_set, text[len - 1])) text[--len] = 0;
}

// After trimming, only runs of ' ' shrink to one; tabs and other blanks are kept.
void StrTrimCollapse(char* text) {
  StrTrim(text);
  if (!text) return;
  char* w = text;
  for (const char* r = text; *r; ++r)
    if (!(*r == ' ' && w > text && w[-1] == ' ')) *w++ = *r;
  *w = 0;
}

// Only '/' separates components, so a dot in a folder name is never taken for the extension.
const char* PathExtensionStart(const char* path) {
  if (!path) return nullptr;
  const char* slash = strrchr(path, '/');
  const char* dot = strrchr(slash ? slash + 1 : path, '.');
  return dot;
}

// path and ext are read without a NULL test. The old extension is cut at its dot, then '.' is
// added unless ext has one. Example: "abc.wav", "mp3", size 6 gives "abc." then "abc.m".
void ReplaceExtension(char* path, int size, const char* ext) {
  if (*path) {
    const char* dot = PathExtensionStart(path);
    if (dot) path[dot - path] = 0;
  }
  if (ext[0] != '.') StrLCat(path, ".", size);
  StrLCat(path, ext, size);
}

// Works in place: each character writes one byte but reads one to four, so w never passes r. Each
// continuation byte adds its low six bits: C3 A4 gives 3 * 64 + 0x24 = 0xE4. A value above 255
// becomes ' '.
void Utf8ToLatin1(char* text) {
  if (!text) return;
  unsigned char* s = reinterpret_cast<unsigned char*>(text);
  size_t r = 0, w = 0;
  for (;;) {
    unsigned char c = s[r];
    if (c == 0) {
      s[w] = 0;
      return;
    }
    int extra = 0;
    uint32_t value = c;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      value = c & 0x0F;
    }
    // Bytes below 0x80 and stray bytes (0x80..0xBF, 0xF8..0xFF) are kept as they are.
    for (int i = 0; i < extra; ++i) {
      unsigned char f = s[++r];
      // A terminator inside a sequence drops the partial character and ends the text.
      if (f == 0) {
        s[w] = 0;
        return;
      }
      value = value * 64 + (f & 0x3F);
    }
    s[w++] = value < 256 ? static_cast<unsigned char>(value) : ' ';
    ++r;
  }
}

unsigned char ToLowerLatin1(int ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  // Adds 0x20 to 'A'..'Z' and to 0xC0..0xDE except 0xD7; only the low 8 bits of ch count.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  return c;
}

// ---- Conversions into another buffer ----

int Latin1ToUtf8(char* dst, int dst_size, const char* src) {
  if (!src) {
    if (dst && dst_size > 0) dst[0] = 0;
    return 0;
  }
  // Every Latin-1 byte takes at most two bytes of UTF-8.
  size_t room = strlen(src) * 2 + 1;
  // The whole text is converted into this buffer first, and only a bounded prefix is copied to
  // dst.
  char* utf8 = static_cast<char*>(malloc(room));
  if (!utf8) {
    if (dst && dst_size > 0) dst[0] = 0;
    return 0;
  }
  // The result counts the terminator, so 1 is taken off to get the byte length.
  int need = ConvertCodePage(65001, utf8, static_cast<int>(room), 28591, src) - 1;
  if (need < 0) need = 0;
  if (dst_size > 0) {
    int w = need < dst_size - 1 ? need : dst_size - 1;
    while (w > 0 && w < need && (U(utf8[w]) & 0xC0) == 0x80) --w;  // never half a character
    memcpy(dst, utf8, static_cast<size_t>(w));
    dst[w] = 0;
  }
  free(utf8);
  return need;
}

// size_bytes is halved into units. Each byte is widened as its unsigned value, and a cut returns
// units. Example: "abcdefgh" into 10 bytes writes "abcd" and a terminator and returns 5.
int StrToWide(uint16_t* dst, int size_bytes, const char* src) {
  if (size_bytes < 2) return 0;
  int units = size_bytes / 2;
  if (!src) {
    dst[0] = 0;
    return 0;
  }
  int i = 0;
  for (; src[i]; ++i) {
    if (i == units - 1) {
      dst[i] = 0;
      return units;
    }
    dst[i] = U(src[i]);
  }
  dst[i] = 0;
  return i;
}

// Units above 0xFF become '?', and a cut returns size. Example: {'a', 0xE4, 0x20AC, 'b'} into 3
// bytes keeps "a\xE4" and returns 3.
int WideToStr(char* dst, int size, const uint16_t* src) {
  if (size <= 0) return 0;
  if (!src) {
    dst[0] = 0;
    return 0;
  }
  int i = 0;
  for (; src[i]; ++i) {
    if (i == size - 1) {
      dst[i] = 0;
      return size;
    }
    dst[i] = src[i] > 0xFF ? '?' : static_cast<char>(src[i]);
  }
  dst[i] = 0;
  return i;
}

// ---- Heap copies and byte helpers ----

char* StrNDup(const char* text, size_t n) {
  if (!text) return nullptr;
  // Stops at n bytes or at text's terminator, whichever comes first, and the copy is always
  // terminated.
  size_t len = strnlen(text, n);
  char* copy = static_cast<char*>(malloc(len + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, len);
  copy[len] = 0;
  return copy;
}

void* MemDup(const void* data, size_t n) {
  if (!data) return nullptr;
  // Asks for one byte when n is 0, so an empty copy is still its own allocation.
  void* copy = malloc(n ? n : 1);
  if (copy) memcpy(copy, data, n);
  return copy;
}

void MemXor(void* dst, const void* src, size_t n) {
  if (!dst || !src) return;
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  for (size_t i = 0; i < n; ++i) d[i] ^= s[i];
}

// Copies src with its terminator while *remaining is above 0 and returns the position after the
// last byte written. A NULL src packs one zero byte. When room runs out, the terminator is left
// off. Example: "ab" uses 3 of 8 bytes and leaves 5.
char* StrPack(char* dst, int* remaining, const char* src) {
  if (!dst || !remaining) return nullptr;
  if (!src) src = "";
  for (size_t i = 0; *remaining > 0; ++i) {
    *dst++ = src[i];
    --*remaining;
    if (!src[i]) break;
  }
  return dst;
}

// ---- Tokenizer ----

int StrTokenize(StrList* list, const char* text, const char* delimiters) {
  if (!list) return 0;
  // The list is set up before the text test, so the caller can free it even when no token is
  // found.
  StrListInit(list, 1, 0);
  if (!text || !*text) return 0;
  enum { kOutside, kPlain, kQuoted } state = kOutside;
  const char* start = nullptr;
  char quote = 0;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    switch (state) {
      case kOutside:
        // Delimiters between tokens are skipped; a NULL or empty set makes the whole text one
        // token.
        if (InSet(delimiters, c)) break;
        // A quote opens a quoted token only at a token's start; inside a plain token it is an
        // ordinary byte.
        if (c == '"' || c == '\'') {
          quote = c;
          start = p + 1;
          state = kQuoted;
        } else {
          start = p;
          state = kPlain;
        }
        break;
      case kPlain:
        if (InSet(delimiters, c)) {
          StrListAddN(list, start, p - start);
          state = kOutside;
        }
        break;
      case kQuoted:
        if (c == quote) {
          // The closing quote ends the token even with no delimiter after it: "\"a\"b" gives "a"
          // and "b".
          StrListAddN(list, start, p - start);
          state = kOutside;
        }
        break;
    }
  }
  // A last plain token, or an unclosed quoted one, runs to the end of text.
  if (state != kOutside) StrListAdd(list, start);
  // The count is read back from the list, so it reflects only the adds that succeeded.
  return StrListCount(list);
}

int HexDigitValue(int ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Text conversions: the code pages of the system (one Windows-1252 table,
// one UTF-8 decoder and encoder for the whole layer and everything above it).
#include <cstdlib>
#include <cstring>

#include "platform/codepage.h"
#include "platform/text_internal.h"

namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 control of their
// own value, as Windows maps them, so every byte converts and converts back.
constexpr uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr uint32_t kReplacement = 0xFFFD;

int KnownCodePage(unsigned cp) { return cp == 1252 || cp == 28591 || cp == 20127 || cp == 65001; }

// Decodes one UTF-8 character at s (not at the terminator); malformed input
// gives U+FFFD for its first byte. Returns the bytes taken.
int DecodeUtf8(const unsigned char* s, uint32_t* cp) {
  unsigned char c = s[0];
  int extra;
  uint32_t value, min;
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    value = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    value = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    value = c & 0x07;
    min = 0x10000;
  } else {
    *cp = kReplacement;
    return 1;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((s[i] & 0xC0) != 0x80) {
      *cp = kReplacement;
      return 1;
    }
    value = value << 6 | (s[i] & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *cp = kReplacement;
    return 1;
  }
  *cp = value;
  return extra + 1;
}

// One character to UTF-16 units; returns the units written (1 or 2).
int PutUtf16(uint16_t* out, uint32_t cp) {
  if (cp < 0x10000) {
    out[0] = static_cast<uint16_t>(cp);
    return 1;
  }
  cp -= 0x10000;
  out[0] = static_cast<uint16_t>(0xD800 + (cp >> 10));
  out[1] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
  return 2;
}

// One character in a single-byte code page, '?' where it has none.
unsigned char SingleByte(unsigned cp_out, uint32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  if (cp_out == 20127) return '?';
  if (cp_out == 28591) return cp < 0x100 ? static_cast<unsigned char>(cp) : '?';
  if (cp >= 0xA0 && cp <= 0xFF) return static_cast<unsigned char>(cp);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == cp) return static_cast<unsigned char>(0x80 + i);
  return '?';
}

int PutUtf8(unsigned char* out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
    out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
  out[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

uint32_t Cp1252ToUnicode(unsigned char c) {
  if (c >= 0x80 && c < 0xA0) return kCp1252High[c - 0x80];
  return c;
}

unsigned char UnicodeToCp1252(uint32_t cp) { return SingleByte(1252, cp); }

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

void TextAppendUtf8(std::string* out, uint32_t c) {
  unsigned char bytes[4];
  out->append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(PutUtf8(bytes, c)));
}

int ConvertCodePage(unsigned to_codepage, char* out, int size, unsigned from_codepage, const char* src) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  if (!src || !KnownCodePage(to_codepage) || !KnownCodePage(from_codepage)) return 0;

  // From the source code page to UTF-16, terminator included; no encoding
  // here gives more units than bytes.
  size_t len = strlen(src);
  uint16_t* wide = static_cast<uint16_t*>(malloc((len + 1) * sizeof(uint16_t)));
  if (!wide) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  size_t units = 0;
  for (size_t i = 0; i < len;) {
    uint32_t cp;
    if (from_codepage == 65001) {
      i += DecodeUtf8(s + i, &cp);
    } else {
      unsigned char b = s[i++];
      if (from_codepage == 20127) cp = b < 0x80 ? b : kReplacement;
      else if (from_codepage == 1252 && b >= 0x80 && b <= 0x9F) cp = kCp1252High[b - 0x80];
      else cp = b;
    }
    units += PutUtf16(wide + units, cp);
  }
  wide[units++] = 0;

  // From UTF-16 to the target code page: at most four bytes per unit.
  unsigned char* bytes = static_cast<unsigned char*>(malloc(units * 4 + 1));
  if (!bytes) {
    free(wide);
    return 0;
  }
  size_t n = 0;
  for (size_t i = 0; i < units; ++i) {
    uint32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (to_codepage == 65001) n += PutUtf8(bytes + n, cp);
    else bytes[n++] = SingleByte(to_codepage, cp);
  }
  bytes[n] = 0;
  size_t keep = n - 1 < static_cast<size_t>(size) - 1 ? n - 1 : static_cast<size_t>(size) - 1;
  memcpy(out, bytes, keep);
  out[keep] = 0;
  free(bytes);
  free(wide);
  return static_cast<int>(n);
}

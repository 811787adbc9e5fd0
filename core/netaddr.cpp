// Network address texts and tests, URL decoding and hexadecimal texts.
#include "core/netaddr.h"

#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/strutil.h"
#include "platform/win32.h"

namespace {

// Shared results for calls without an output buffer; each such call overwrites the text of the one
// before.
char ipv4_text[16];
char ipv6_text[64];

void DottedQuad(char* out, int size, const uint8_t* b) { snprintf(out, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]); }

// The first octet is the lowest byte in memory.
uint32_t HostOrder(uint32_t ipv4) {
  uint8_t b[4];
  memcpy(b, &ipv4, 4);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}

bool AllZero(const uint8_t* b, int n) {
  for (int i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

}  // namespace

const char* Ipv4ToText(char* out, int size, uint32_t ipv4) {
  uint8_t b[4];
  memcpy(b, &ipv4, 4);
  char text[16];
  DottedQuad(text, sizeof text, b);
  if (!out) {
    StrLCopy(ipv4_text, text, sizeof ipv4_text);
    return ipv4_text;
  }
  StrLCopy(out, text, size);
  return out;
}

const char* Ipv6ToText(char* out, int size, const uint8_t* b, uint32_t scope_id) {
  if (!b) return nullptr;
  char inner[64];
  inner[0] = 0;
  bool zero10 = AllZero(b, 10);
  // tail is bytes 12 to 15 as one number; the compatible form needs it above 1, so :: and ::1 fall
  // through to the group form.
  uint32_t tail = static_cast<uint32_t>(b[12]) << 24 | static_cast<uint32_t>(b[13]) << 16 |
                  static_cast<uint32_t>(b[14]) << 8 | b[15];
  char quad[16];
  DottedQuad(quad, sizeof quad, b + 12);
  if (zero10 && b[10] == 0xFF && b[11] == 0xFF) {
    snprintf(inner, sizeof inner, "::%s%s", "ffff:", quad);  // IPv4-mapped
  } else if (zero10 && b[10] == 0 && b[11] == 0 && tail > 1) {
    snprintf(inner, sizeof inner, "::%s%s", "", quad);  // IPv4-compatible
  } else {
    unsigned group[8];
    for (int i = 0; i < 8; ++i) group[i] = static_cast<unsigned>(b[2 * i]) << 8 | b[2 * i + 1];
    // The longest run of zero groups (leftmost among equals) becomes "::".
    int best_start = -1, best_len = 0;
    // A single zero group also counts, as a run of 1 beats 0: 2001:db8:0:1:1:1:1:1 gives
    // 2001:db8::1:1:1:1:1. The strict > keeps the leftmost of equal runs.
    for (int i = 0; i < 8; ++i) {
      int len = 0;
      while (i + len < 8 && group[i + len] == 0) ++len;
      if (len > best_len) {
        best_len = len;
        best_start = i;
      }
    }
    for (int i = 0; i < 8;) {
      if (i == best_start) {
        StrLCat(inner, "::", sizeof inner);
        i += best_len;
        continue;
      }
      // No colon at the start or right after "::", which already ends in one; with no zero group
      // best_start is -1, so the second test never matches.
      if (i > 0 && i != best_start + best_len) StrLCat(inner, ":", sizeof inner);
      char g[8];
      snprintf(g, sizeof g, "%x", group[i]);
      StrLCat(inner, g, sizeof inner);
      ++i;
    }
    if (scope_id) {
      char scope[16];
      snprintf(scope, sizeof scope, "%%%u", scope_id);
      StrLCat(inner, scope, sizeof inner);
    }
  }
  char text[68];
  snprintf(text, sizeof text, "[%s]", inner);
  if (!out) {
    StrLCopy(ipv6_text, text, sizeof ipv6_text);
    return ipv6_text;
  }
  StrLCopy(out, text, size);
  return out;
}

const char* NetAddressToText(char* out, int size, const NetAddress* address) {
  if (address && address->family == 1) {
    uint32_t v;
    memcpy(&v, address->address, 4);
    return Ipv4ToText(out, size, v);
  }
  if (address && address->family == 2) return Ipv6ToText(out, size, address->address, address->scope_id);
  // Unknown families and a null address give an empty text, and out is emptied only when it has
  // room.
  if (out && size > 0) out[0] = 0;
  return "";
}

int Ipv4IsLocal(uint32_t ipv4) {
  static const struct {
    uint32_t net;
    int bits;
  } kRanges[] = {
      {0x00000000u, 8},  {0x0A000000u, 8},  {0x7F000000u, 8},  {0xA9FE0000u, 16}, {0xAC100000u, 12}, {0xC0000200u, 24},
      {0xC0586300u, 24}, {0xC0A80000u, 16}, {0xC6120000u, 15}, {0xE0000000u, 4},  {0xF0000000u, 4},
  };
  uint32_t h = HostOrder(ipv4);
  for (const auto& r : kRanges) {
    // bits is at least 4 in every entry, so the shift stays below 32; for 12 bits the mask is
    // 0xFFF00000.
    uint32_t mask = ~0u << (32 - r.bits);
    if ((h & mask) == r.net) return 1;
  }
  return 0;
}

int Ipv6IsLocal(const uint8_t* b) {
  if (!b) return 0;
  if (b[0] == 0xFD) return 1;                           // fd00::/8
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return 1;  // fe80::/10
  return AllZero(b, 15) && b[15] == 1;                  // ::1
}

int NetAddressIsLocal(const NetAddress* address) {
  if (!address) return 0;
  if (address->family == 1) {
    uint32_t v;
    memcpy(&v, address->address, 4);
    return Ipv4IsLocal(v);
  }
  if (address->family == 2) return Ipv6IsLocal(address->address);
  return 0;
}

int NetAddressEqual(const NetAddress* a, const NetAddress* b) {
  // IPv4 compares only the first four bytes, IPv6 all sixteen and the scope; any other family is
  // never equal, not even to itself.
  if (!a || !b || a->family != b->family) return 0;
  if (a->family == 1) return memcmp(a->address, b->address, 4) == 0;
  if (a->family == 2) return memcmp(a->address, b->address, 16) == 0 && a->scope_id == b->scope_id;
  return 0;
}

void UrlDecode(char* text) {
  if (!text) return;
  char* w = text;
  // Decodes in place: the writer never runs ahead of the reader, since each step reads at least as
  // many characters as it writes. A "%" needs two hex digits after it or stays literal, and r[2]
  // is read only when r[1] is a digit.
  for (const char* r = text; *r; ++r) {
    if (*r == '+') {
      *w++ = ' ';
    } else if (*r == '%' && HexDigitValue(r[1]) >= 0 && HexDigitValue(r[2]) >= 0) {
      *w++ = static_cast<char>(HexDigitValue(r[1]) << 4 | HexDigitValue(r[2]));
      r += 2;
    } else {
      *w++ = *r;
    }
  }
  *w = 0;
}

void SlashToBackslash(char* text) {
  if (!text) return;
  for (; *text; ++text)
    if (*text == '/') *text = '\\';
}

int HexEncode(char* out, const uint8_t* bytes, int length) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  // A length of zero or less writes only the terminator and returns 0.
  out[length > 0 ? 2 * length : 0] = 0;
  return length > 0 ? 2 * length : 0;
}

int HexDecode(uint8_t* out, const char* text) {
  // Blanks and tabs are skipped without breaking a pair of digits, so
  // "0a ff" and "0aff" give the same bytes; a character that is no digit
  // ends the input instead of turning into a byte of ones.
  int n = 0;
  bool high = true;
  for (const char* p = text; *p; ++p) {
    if (*p == ' ' || *p == '\t') continue;
    int v = HexDigitValue(static_cast<unsigned char>(*p));
    if (v < 0) break;
    if (high) {
      // The high digit starts the byte and the low one completes it; n counts complete bytes, so a
      // trailing odd digit leaves its high half in out[n] uncounted.
      out[n] = static_cast<uint8_t>(v << 4);
    } else {
      out[n++] |= static_cast<uint8_t>(v);
    }
    high = !high;
  }
  // The count depends only on the text's length, not on the bytes written: "0a f\tf 1" has 8
  // characters and returns 4.
  return static_cast<int>((strlen(text) + 1) / 2);
}

int HexDigitValueOrZero(int ch) {
  int v = HexDigitValue(ch);
  return v < 0 ? 0 : v;
}

int HttpApiLevel(void) {
  // Version 2 of the server API brings the URL groups.
  for (USHORT major = 2; major >= 1; --major) {
    // Tries version 2 first, then 1; a successful start is ended at once, so the probe leaves
    // nothing initialised.
    if (HttpInitialize(HTTPAPI_VERSION{major, 0}, HTTP_INITIALIZE_SERVER, nullptr) == NO_ERROR) {
      HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
      return major;
    }
  }
  return 0;
}

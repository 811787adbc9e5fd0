/*
 * Checks the address texts, the local-range test, address equality, URL decoding and the hex
 * helpers against tables, building addresses with inet_pton so the bytes come from the system's
 * own parser. Each text case runs twice, into a caller buffer and into the static one. The
 * small-buffer cases cut results short to show that output is bounded and still terminated.
 */
#include "core/netaddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Families other than 1 and 2 keep an all-zero address, which the code under test never reads for
// them.
NetAddress Addr(int family, const char* text, uint32_t scope = 0) {
  NetAddress a{};
  a.family = family;
  a.scope_id = scope;
  if (family == 1) inet_pton(AF_INET, text, a.address);
  if (family == 2) inet_pton(AF_INET6, text, a.address);
  return a;
}

TEST(NetAddressText, Table) {
  struct Case {
    int family;
    const char* address;
    uint32_t scope;
    const char* text;
  } cases[] = {
      {1, "192.168.1.20", 0, "192.168.1.20"},
      {1, "255.255.255.255", 0, "255.255.255.255"},
      {2, "2001:db8:0:0:1:0:0:1", 0, "[2001:db8::1:0:0:1]"},
      {2, "2001:db8:0:1:1:1:1:1", 0, "[2001:db8::1:1:1:1:1]"},
      {2, "fe80::1", 4, "[fe80::1%4]"},
      {2, "fe80::1", 4294967295u, "[fe80::1%4294967295]"},
      {2, "::", 0, "[::]"},
      {2, "::1", 0, "[::1]"},
      {2, "1::", 0, "[1::]"},
      {2, "1:2:3:4:5:6:7:8", 0, "[1:2:3:4:5:6:7:8]"},
      {2, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 7, "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%7]"},
      {2, "::ffff:10.0.0.1", 9, "[::ffff:10.0.0.1]"},
      {2, "::10.0.0.1", 9, "[::10.0.0.1]"},
      {3, "", 0, ""},
      {0, "", 0, ""},
  };
  for (const Case& c : cases) {
    NetAddress a = Addr(c.family, c.address, c.scope);
    char out[64];
    // Filled with x so that a missing terminator or a text left unwritten shows as a mismatch.
    memset(out, 'x', sizeof out);
    EXPECT_STREQ(NetAddressToText(out, sizeof out, &a), c.text) << c.address;
    EXPECT_STREQ(out, c.text) << c.address;
    EXPECT_STREQ(NetAddressToText(nullptr, 0, &a), c.text) << c.address;
  }
}

TEST(NetAddressText, CallerBufferIsReturnedAndBounded) {
  NetAddress a = Addr(2, "2001:db8::1");
  char out[8];
  EXPECT_EQ(NetAddressToText(out, sizeof out, &a), out);
  // Eight bytes hold seven characters and the terminator, so the text is cut to "[2001:d".
  EXPECT_STREQ(out, "[2001:d");
  EXPECT_EQ(Ipv6ToText(out, sizeof out, nullptr, 0), nullptr);
  NetAddress v4 = Addr(1, "10.0.0.7");
  uint32_t raw;
  memcpy(&raw, v4.address, 4);
  char small[6];
  // Six bytes give five characters and the terminator.
  EXPECT_STREQ(Ipv4ToText(small, sizeof small, raw), "10.0.");
  // Without a buffer the full text comes back from the static buffer, untouched by the cut before
  // it.
  EXPECT_STREQ(Ipv4ToText(nullptr, 0, raw), "10.0.0.7");
}

TEST(NetAddressLocal, Ranges) {
  struct Case {
    int family;
    const char* address;
    int local;
  } cases[] = {
      {1, "172.31.255.255", 1},
      {1, "172.32.0.0", 0},
      {1, "198.19.0.1", 1},
      {1, "198.20.0.1", 0},
      {1, "10.1.2.3", 1},
      {1, "127.0.0.1", 1},
      {1, "169.254.9.9", 1},
      {1, "192.0.2.5", 1},
      {1, "192.88.99.1", 1},
      {1, "192.168.0.1", 1},
      {1, "224.0.0.1", 1},
      {1, "255.255.255.255", 1},
      {1, "0.1.2.3", 1},
      {1, "8.8.8.8", 0},
      {1, "192.0.3.1", 0},
      {1, "172.15.0.1", 0},
      {2, "fd12::1", 1},
      {2, "febf::1", 1},
      {2, "fe80::1", 1},
      {2, "::1", 1},
      {2, "fc00::1", 0},
      {2, "fec0::1", 0},
      {2, "::", 0},
      {2, "2001:db8::1", 0},
      {3, "", 0},
  };
  for (const Case& c : cases) {
    NetAddress a = Addr(c.family, c.address);
    EXPECT_EQ(NetAddressIsLocal(&a), c.local) << c.address;
  }
  EXPECT_EQ(NetAddressIsLocal(nullptr), 0);
}

TEST(NetAddressEqual, FamilyBytesAndScope) {
  NetAddress a = Addr(2, "fe80::1", 4), b = Addr(2, "fe80::1", 4), c = Addr(2, "fe80::1", 5);
  EXPECT_EQ(NetAddressEqual(&a, &b), 1);
  EXPECT_EQ(NetAddressEqual(&a, &c), 0);
  NetAddress x = Addr(1, "10.0.0.1"), y = Addr(1, "10.0.0.1");
  // Byte 7 lies outside the four compared for IPv4, so the addresses stay equal.
  y.address[7] = 9;  // beyond the four IPv4 bytes
  EXPECT_EQ(NetAddressEqual(&x, &y), 1);
  EXPECT_EQ(NetAddressEqual(&x, &a), 0);
  EXPECT_EQ(NetAddressEqual(&x, nullptr), 0);
  NetAddress o1 = Addr(3, ""), o2 = Addr(3, "");
  // Two addresses of an unknown family are never equal, even with the same bytes.
  EXPECT_EQ(NetAddressEqual(&o1, &o2), 0);
}

TEST(WebText, UrlDecodeAndSlashes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a+b%41", "a bA"}, {"100%", "100%"}, {"%zz", "%zz"}, {"%4", "%4"}, {"%e4%E4", "\xE4\xE4"}, {"", ""}};
  // Incomplete or non-hex escapes such as %4 and %zz stay as written; lower- and upper-case digits
  // both decode.
  for (const Case& c : cases) {
    char buf[32];
    strcpy(buf, c.in);
    UrlDecode(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  UrlDecode(nullptr);
  char path[] = "a/b/c";
  SlashToBackslash(path);
  EXPECT_STREQ(path, "a\\b\\c");
}

TEST(WebText, Hex) {
  uint8_t bytes[] = {0x0A, 0xFF};
  char text[8];
  EXPECT_EQ(HexEncode(text, bytes, 2), 4);
  EXPECT_STREQ(text, "0aff");
  EXPECT_EQ(HexEncode(text, bytes, 0), 0);
  EXPECT_STREQ(text, "");

  uint8_t out[8] = {};
  EXPECT_EQ(HexDecode(out, "0aFf"), 2);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  // Blanks between bytes (or inside one) do not shift the pairing.
  memset(out, 0, sizeof out);
  // Eight characters give 4 by the length rule, though only two whole bytes and the high half of a
  // third are written.
  EXPECT_EQ(HexDecode(out, "0a f\tf 1"), 4);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[2], 0x10);
  // A non-digit ends the input.
  memset(out, 0, sizeof out);
  HexDecode(out, "12zz34");
  EXPECT_EQ(out[0], 0x12);
  // zz ends the input, so 34 never reaches out[1].
  EXPECT_EQ(out[1], 0);

  EXPECT_EQ(HexDigitValueOrZero('7'), 7);
  EXPECT_EQ(HexDigitValueOrZero('B'), 11);
  EXPECT_EQ(HexDigitValueOrZero('g'), 0);
}

// Expects 0, so it holds only where the HTTP server library cannot be started.
TEST(WebText, HttpApiLevelWithoutTheLibrary) { EXPECT_EQ(HttpApiLevel(), 0); }

}  // namespace

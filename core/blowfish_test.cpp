/*
 * Tests the cipher against published test vectors and tests the scrambling mode by its properties:
 * round trips, how far one changed byte reaches, the effect of the key, and a zero length. Hex
 * strings become byte strings, and 8-byte blocks are read as two big-endian words to match how the
 * vectors are written.
 */
#include "core/blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Bytes(const char* hex) {
  std::string out;
  // Takes two hex digits at a time; a trailing odd digit is dropped.
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out += char(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return out;
}

uint32_t Word(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint8_t(b[at + 3]);
}

// Schneier's published test vectors (key, plain text, cipher text).
TEST(Blowfish, PublishedVectors) {
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
      // Keys of other lengths (the variable-key set, plain text FEDCBA9876543210).
      {"F0E1D2C3", "FEDCBA9876543210", "BE1E639408640F05"},
      {"F0E1D2C3B4", "FEDCBA9876543210", "B39E44481BDB1E6E"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
  };
  // The context takes 18 * 4 + 4 * 256 * 4 = 4168 bytes, so it is kept on the heap.
  BlowfishContext* ctx = new BlowfishContext;
  for (const Case& c : cases) {
    std::string key = Bytes(c.key), plain = Bytes(c.plain), cipher = Bytes(c.cipher);
    // The same context is set up anew for each key, as BlowfishInit reloads the initial tables
    // first; keys of 4 to 24 bytes exercise the cyclic use of the key.
    BlowfishInit(ctx, reinterpret_cast<const unsigned char*>(key.data()), int(key.size()));
    uint32_t l = Word(plain, 0), r = Word(plain, 4);
    BlowfishEncipher(ctx, &l, &r);
    EXPECT_EQ(l, Word(cipher, 0)) << c.key;
    EXPECT_EQ(r, Word(cipher, 4)) << c.key;
    // Deciphering the result must give back the plain block.
    BlowfishDecipher(ctx, &l, &r);
    EXPECT_EQ(l, Word(plain, 0));
    EXPECT_EQ(r, Word(plain, 4));
  }
  delete ctx;
}

TEST(Blowfish, ScrambleIsAStreamThatRestores) {
  const unsigned char key[16] = {0x5e, 0x91, 0xc3, 0xa0, 0x7d, 0x28, 0xf4, 0xb6,
                                 0xe0, 0x13, 0x7a, 0x9c, 0x2d, 0x84, 0xb5, 0xf1};
  unsigned char plain[32];
  for (int i = 0; i < 32; i++) plain[i] = static_cast<unsigned char>(i * 7 + 1);
  unsigned char a[32], b[32];
  memcpy(a, plain, 32);
  BlowfishScramble(key, 16, a, 32, 0);
  EXPECT_NE(memcmp(a, plain, 32), 0);
  memcpy(b, a, 32);
  BlowfishScramble(key, 16, b, 32, 1);
  EXPECT_EQ(memcmp(b, plain, 32), 0);

  // One changed plain byte: the output before it is unchanged, at it differs.
  unsigned char c[32];
  memcpy(c, plain, 32);
  c[10] ^= 0x40;
  BlowfishScramble(key, 16, c, 32, 0);
  // The key stream at a byte depends only on the plain bytes before it, so the first 10 output
  // bytes still match.
  EXPECT_EQ(memcmp(c, a, 10), 0);
  EXPECT_NE(c[10], a[10]);
  EXPECT_NE(memcmp(c + 11, a + 11, 21), 0);  // and the register carries it on

  // Another key gives another stream; a length of 0 changes nothing.
  unsigned char d[32];
  memcpy(d, plain, 32);
  const unsigned char other[16] = {1};
  BlowfishScramble(other, 16, d, 32, 0);
  EXPECT_NE(memcmp(d, a, 32), 0);
  memcpy(d, plain, 32);
  // With a length of 0 the call returns before anything is touched.
  BlowfishScramble(key, 16, d, 0, 0);
  EXPECT_EQ(memcmp(d, plain, 32), 0);
}

}  // namespace

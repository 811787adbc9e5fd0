// The shared records: offsets are checked at compile time in the header; here
// the setter that touches host_words.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/hostrec.h"

TEST(HostWords, SetHostWordsChangesExactlyItsEightBytes) {
  static HostRecord rec;
  memset(&rec, 0xA5, sizeof rec);
  SetHostWords(&rec, 1, -2, 0x1234, -32768);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&rec);
  for (size_t i = 0; i < sizeof rec; ++i) {
    if (i >= 0x860 && i < 0x868) continue;
    ASSERT_EQ(bytes[i], 0xA5) << "byte " << i;
  }
  const unsigned char expected[8] = {0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x00, 0x80};
  EXPECT_EQ(memcmp(bytes + 0x860, expected, 8), 0);
}

TEST(PacketOptions, OptionsCountFromVersion18) {
  static RequestPacket p;
  p.options = kOptQueue | kOptMailOnFailure;
  p.version = 17;
  EXPECT_EQ(PacketOptions(&p), 0u);
  p.version = 18;
  EXPECT_EQ(PacketOptions(&p), kOptQueue | kOptMailOnFailure);
  EXPECT_EQ(PacketOptions(nullptr), 0u);
}

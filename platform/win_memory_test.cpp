// Readability of texts near an unmapped page, and random bytes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/win32.h"

namespace {

TEST(BadStringPtr, StopsAtTheTerminatorOrAtMax) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char* map = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(0, mprotect(map + page, page, PROT_NONE));
  memset(map, 'x', page);  // no terminator before the unmapped page
  char* text = map + page - 20;
  EXPECT_TRUE(IsBadStringPtrA(text, UINTPTR_MAX));
  EXPECT_TRUE(IsBadStringPtrA(text, 21));   // one byte into the unmapped page
  EXPECT_FALSE(IsBadStringPtrA(text, 20));  // the mapped bytes only
  EXPECT_FALSE(IsBadStringPtrA(map + page, 0));
  EXPECT_TRUE(IsBadStringPtrA(map + page, 1));
  map[page - 1] = 0;
  EXPECT_FALSE(IsBadStringPtrA(text, UINTPTR_MAX));
  EXPECT_TRUE(IsBadStringPtrA(nullptr, 5));
  munmap(map, 2 * page);
}

TEST(GenRandom, FillsTheWholeBuffer) {
  uint8_t a[64], b[64];
  memset(a, 0, sizeof a);
  memset(b, 0, sizeof b);
  ASSERT_TRUE(RtlGenRandom(a, sizeof a));
  ASSERT_TRUE(RtlGenRandom(b, sizeof b));
  EXPECT_NE(0, memcmp(a, b, sizeof a));
  // The last bytes are filled too: 16 zero bytes by chance are out of reach.
  static const uint8_t zeros[16] = {};
  EXPECT_NE(0, memcmp(a + 48, zeros, 16));
  EXPECT_TRUE(RtlGenRandom(nullptr, 0));
  SetLastError(0);
  EXPECT_FALSE(RtlGenRandom(nullptr, 4));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

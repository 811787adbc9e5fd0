/*
 * Tests StrList's growth schedule, its duplicate rules per mode and flags, copying versus
 * borrowing, lookups and null arguments, then GrowBuf's reserve and growth rules. Each test builds
 * its own list or buffer on the stack, initialises it and frees it at the end, so no state passes
 * between tests. Several checks read struct fields directly to see capacity and grow_step.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/growbuf.h"
#include "core/strlist.h"

namespace {

// Each growth adds grow_step slots and then doubles the step, up to 8192: 16, then 16+32=48,
// 48+64=112, 112+128=240, and so on to 8176. Item 8177 adds 8192 for 16368, and later growths stay
// at 8192 (24560, 32752).
TEST(StrList, GrowsInDoublingSteps) {
  StrList list;
  StrListInit(&list, 0, 0);
  const char* item = "x";
  // Capacity after adding the given item number.
  const struct {
    int item;
    int capacity;
  } steps[] = {{1, 16},    {16, 16},      {17, 48},       {48, 48},      {49, 112},
               {113, 240}, {8177, 16368}, {16369, 24560}, {24561, 32752}};
  int added = 0;
  for (const auto& s : steps) {
    // added carries over from row to row, so each row adds only the items beyond the previous
    // row's count.
    for (; added < s.item; ++added) ASSERT_EQ(1, StrListAdd(&list, item)) << added;
    EXPECT_EQ(s.capacity, list.capacity) << "after item " << s.item;
  }
  // The step stays at its cap here; StrListFree below resets it to 16 and capacity to 0.
  EXPECT_EQ(8192, list.grow_step);
  StrListFree(&list);
  EXPECT_EQ(0, list.capacity);
  EXPECT_EQ(16, list.grow_step);
}

// Mode 1 compares texts, folding ASCII case only with kStrListNoCase. Mode 0 compares pointers, so
// equal texts at different addresses are both added whatever the flags. Any other mode finds no
// duplicate.
TEST(StrList, DuplicatesByModeAndFlags) {
  char a[] = "Text", b[] = "Text";
  struct Case {
    int mode;
    int flags;
    const char* first;
    const char* second;
    int added;
  };
  const Case cases[] = {
      {1, kStrListUnique | kStrListNoCase, "Report", "rePORT", 0},
      {1, kStrListUnique, "Report", "rePORT", 1},
      {1, kStrListUnique, "Report", "Report", 0},
      {1, kStrListUnique | kStrListNoCase, "\xC4", "\xE4", 1},  // only ASCII letters fold
      {1, 0, "Report", "Report", 1},
      {0, kStrListUnique, a, a, 0},  // the same pointer
      {0, kStrListUnique, a, b, 1},  // equal texts, other pointers
      {0, kStrListUnique | kStrListNoCase, a, b, 1},
      {5, kStrListUnique, a, a, 1},  // unknown mode: nothing is equal
  };
  for (const Case& c : cases) {
    StrList list;
    StrListInit(&list, c.mode, c.flags);
    EXPECT_EQ(1, StrListAdd(&list, c.first));
    EXPECT_EQ(c.added, StrListAdd(&list, c.second)) << c.mode << "/" << c.flags << " " << c.second;
    // A refused duplicate leaves one item, an accepted one two.
    EXPECT_EQ(1 + c.added, StrListCount(&list));
    StrListFree(&list);
  }
}

// Changing text after adding shows that the mode 1 item is a separate copy, while in mode 0 the
// stored pointer is text itself.
TEST(StrList, OwnsCopiesInModeOne) {
  StrList list;
  StrListInit(&list, 1, 0);
  char text[] = "alpha";
  ASSERT_EQ(1, StrListAdd(&list, text));
  // Only the first four bytes of "betagamma" are copied, and the copy gets its own terminator.
  ASSERT_EQ(1, StrListAddN(&list, "betagamma", 4));
  text[0] = 'X';
  EXPECT_STREQ("alpha", StrListGet(&list, 0));
  EXPECT_STREQ("beta", StrListGet(&list, 1));
  EXPECT_NE(text, StrListGet(&list, 0));
  StrListFree(&list);

  StrList borrowed;
  StrListInit(&borrowed, 0, 0);
  StrListAdd(&borrowed, text);
  EXPECT_EQ(text, StrListGet(&borrowed, 0));
  StrListFree(&borrowed);
}

TEST(StrList, ContainsGetAndNullArguments) {
  StrList list;
  StrListInit(&list, 1, kStrListNoCase);
  StrListAdd(&list, "one");
  StrListAdd(&list, "two");
  EXPECT_EQ(1, StrListContains(&list, "TWO"));  // flag 1 is clear, still found
  EXPECT_EQ(0, StrListContains(&list, "three"));
  // A prefix of an item is not a match; only whole texts compare equal.
  EXPECT_EQ(0, StrListContains(&list, "tw"));
  EXPECT_EQ(0, StrListContains(&list, nullptr));
  EXPECT_EQ(nullptr, StrListGet(&list, -1));
  EXPECT_EQ(nullptr, StrListGet(&list, 2));
  EXPECT_STREQ("two", StrListGet(&list, 1));
  EXPECT_EQ(0, StrListAdd(&list, nullptr));
  StrListFree(&list);

  // A null list gives -1 for the mode and 0 or NULL elsewhere, and Init and Free do nothing with
  // it.
  EXPECT_EQ(-1, StrListMode(nullptr));
  EXPECT_EQ(0, StrListCount(nullptr));
  EXPECT_EQ(0, StrListAdd(nullptr, "x"));
  EXPECT_EQ(0, StrListContains(nullptr, "x"));
  EXPECT_EQ(nullptr, StrListGet(nullptr, 0));
  StrListInit(nullptr, 1, 0);
  StrListFree(nullptr);
}

// Free drops the items and the array but keeps the mode and kStrListUnique, so a second "a" is
// still refused, and the next growth starts again at 16 slots.
TEST(StrList, FreeKeepsModeAndFlags) {
  StrList list;
  StrListInit(&list, 1, kStrListUnique);
  for (int i = 0; i < 20; ++i) StrListAdd(&list, std::to_string(i).c_str());
  EXPECT_EQ(48, list.capacity);
  StrListFree(&list);
  EXPECT_EQ(0, StrListCount(&list));
  EXPECT_EQ(1, StrListMode(&list));
  EXPECT_EQ(nullptr, list.items);
  EXPECT_EQ(1, StrListAdd(&list, "a"));
  EXPECT_EQ(0, StrListAdd(&list, "a"));
  EXPECT_EQ(16, list.capacity);
  StrListFree(&list);
}

// The first append that holds bytes reserves 16384 more: 100 + 16384 = 16484.
TEST(GrowBuf, ReserveIsAQuarterWithinBounds) {
  GrowBuf buf;
  EXPECT_EQ(&buf, GrowBufInit(&buf));
  EXPECT_EQ(nullptr, GrowBufInit(nullptr));
  std::vector<uint8_t> bytes(100, 0x5A);
  ASSERT_EQ(1, GrowBufAppend(&buf, bytes.data(), 0));
  EXPECT_EQ(nullptr, buf.data);  // nothing to append: nothing allocated
  ASSERT_EQ(1, GrowBufAppend(&buf, bytes.data(), 100));
  EXPECT_EQ(100u, buf.size);
  EXPECT_EQ(16484u, buf.capacity);
  const uint8_t* first = buf.data;
  ASSERT_EQ(1, GrowBufAppend(&buf, bytes.data(), 100));  // fits: no growth
  EXPECT_EQ(first, buf.data);
  EXPECT_EQ(16484u, buf.capacity);
  GrowBufFree(&buf);
  EXPECT_EQ(0u, buf.size);
  EXPECT_EQ(0u, buf.capacity);
  EXPECT_EQ(nullptr, buf.data);

  // Bytes held (with the first append's reserve of 16 KiB), an append that
  // does not fit, the capacity after growing.
  const struct {
    uint32_t held;
    uint32_t length;
    uint32_t capacity;
  } cases[] = {
      {100000, 16385, 100000 + 16385 + 25000},             // a quarter of the size
      {8u << 20, 16385, (8u << 20) + 16385 + (1u << 20)},  // at most 1 MiB
  };
  // Growth gives the new size plus a quarter of the size held before the append, capped at 1 MiB:
  // 100000 / 4 = 25000, while 8 MiB / 4 = 2 MiB is cut to 1 MiB.
  for (const auto& c : cases) {
    GrowBufInit(&buf);
    std::vector<uint8_t> held(c.held);
    for (uint32_t i = 0; i < c.held; ++i) held[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(1, GrowBufAppend(&buf, held.data(), c.held));
    // Makes sure the second append does not fit the first append's reserve, so growth really
    // happens.
    ASSERT_LT(buf.capacity, c.held + c.length);
    std::vector<uint8_t> more(c.length, 0xA5);
    ASSERT_EQ(1, GrowBufAppend(&buf, more.data(), c.length));
    EXPECT_EQ(c.capacity, buf.capacity) << c.held;
    EXPECT_EQ(c.held + c.length, buf.size);
    EXPECT_EQ(0, memcmp(buf.data, held.data(), c.held));  // old bytes kept
    EXPECT_EQ(0, memcmp(buf.data + c.held, more.data(), c.length));
    GrowBufFree(&buf);
  }
}

// A null source or a null buffer changes nothing, yet the call still returns 1.
TEST(GrowBuf, NullArgumentsChangeNothing) {
  GrowBuf buf;
  GrowBufInit(&buf);
  EXPECT_EQ(1, GrowBufAppend(&buf, nullptr, 10));
  EXPECT_EQ(1, GrowBufAppend(nullptr, "x", 1));
  EXPECT_EQ(0u, buf.size);
  EXPECT_EQ(nullptr, buf.data);
  GrowBufFree(nullptr);
}

}  // namespace

#include "core/threads.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Threads, WaitForFlag) {
  int flag = 1;
  EXPECT_EQ(WaitForFlag(&flag, 1, 0), 1);
  EXPECT_EQ(WaitForFlag(&flag, 0, 0), 0);
  PlatformClockSimulate(int64_t(1700000000) * 1000);  // sleeps advance the clock at once
  EXPECT_EQ(WaitForFlag(&flag, 0, 5000), 0);
  PlatformClockReal();
  flag = 0;
  EXPECT_EQ(WaitForFlag(&flag, 0, 0), 1);
}

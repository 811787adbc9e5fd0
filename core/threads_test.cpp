/*
 * Checks the flag wait for both wanted states and their time-outs, and that threads pass their
 * exit code through and can be waited for, also after they have ended.
 */
#include "core/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

TEST(Threads, WaitForFlag) {
  int flag = 1;
  EXPECT_EQ(WaitForFlag(&flag, 1, 0), 1);
  EXPECT_EQ(WaitForFlag(&flag, 0, 0), 0);
  // The flag stays 1, so the 5000 ms wait for 0 must time out.
  PlatformClockSimulate(int64_t(1700000000) * 1000);  // sleeps advance the clock at once
  EXPECT_EQ(WaitForFlag(&flag, 0, 5000), 0);
  PlatformClockReal();
  flag = 0;
  EXPECT_EQ(WaitForFlag(&flag, 0, 0), 1);
}

namespace {

// The pointer value is the exit code: an argument of 7 ends the thread with 7.
DWORD ReturnArg(LPVOID arg) { return static_cast<DWORD>(reinterpret_cast<intptr_t>(arg)); }

DWORD WaitForGo(LPVOID arg) {
  while (!*static_cast<std::atomic<bool>*>(arg)) Sleep(1);
  return 3;
}

TEST(Threads, CreateWaitAndExitCodes) {
  DWORD id = 0;
  HANDLE ended = ThreadCreate(ReturnArg, reinterpret_cast<LPVOID>(7), &id);
  ASSERT_NE(ended, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(ThreadWait(ended, INFINITE), 1);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(ended, &code));
  EXPECT_EQ(code, 7u);
  // Measured in real ticks: a result under 100 ms shows that the ended thread was not waited on.
  DWORD start = PlatformRealTickCount();
  EXPECT_EQ(ThreadWait(ended, 5000), 1);  // ended: no wait
  EXPECT_LT(PlatformRealTickCount() - start, 100u);
  CloseHandle(ended);

  std::atomic<bool> go{false};
  HANDLE running = ThreadCreate(WaitForGo, &go, nullptr);
  EXPECT_TRUE(SetThreadPriority(running, THREAD_PRIORITY_IDLE));
  EXPECT_EQ(GetThreadPriority(running), THREAD_PRIORITY_IDLE);
  EXPECT_EQ(ThreadWait(running, 20), 0);
  go = true;
  EXPECT_EQ(ThreadWait(running, 5000), 1);
  CloseHandle(running);
  EXPECT_EQ(ThreadWait(nullptr, 10), 0);
}

}  // namespace

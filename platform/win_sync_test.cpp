// Threads, critical sections, mutexes and events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/win32.h"

namespace {

// A section entered twice by its holder has RecursionCount 2. Another thread can neither take it
// nor release it. After the holder's two leaves, OwningThread is 0 and a fresh thread takes it at
// once.
TEST(CriticalSection, ReentrantAndOnlyItsHolderLeaves) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EXPECT_EQ(cs.RecursionCount, 2);
  std::thread([&] {
    EXPECT_FALSE(TryEnterCriticalSection(&cs));
    EXPECT_FALSE(PlatformCriticalSectionIsMine(&cs));
    // This thread never entered, so its leave must not change anything; the count is still 2 for
    // the checks after the join.
    LeaveCriticalSection(&cs);  // not its hold: ignored
  }).join();
  EXPECT_TRUE(PlatformCriticalSectionIsMine(&cs));
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  EXPECT_EQ(cs.OwningThread, 0u);
  std::thread([&] {
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
  }).join();
  DeleteCriticalSection(&cs);
}

TEST(Mutex, OwnershipWaitsAndRelease) {
  // With initial_owner TRUE the creating thread holds the mutex, so the other thread's wait must
  // time out and its release must fail.
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(m, 30), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), 288u);
  }).join();
  // The owner's zero-timeout wait succeeds and raises its hold to two, so two releases succeed and
  // the third fails.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // re-entrant
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
  }).join();
  EXPECT_TRUE(CloseHandle(m));
}

TEST(Mutex, NamesExistWhileAHandleIsOpen) {
  // The runtime folder is named after this process id, which keeps the names of parallel runs
  // apart; the stat at the end checks that it was created 0700.
  std::string run =
      std::string(getenv("VAUN_TEST_TMP") ? getenv("VAUN_TEST_TMP") : "/tmp") + "/run-" + std::to_string(getpid());
  setenv("VAUN_RUNTIME_DIR", run.c_str(), 1);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Probe/Name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE a = CreateMutexA(nullptr, FALSE, "Probe/Name");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The "Global\" prefix is dropped, so this opens the name made by a.
  HANDLE b = CreateMutexA(nullptr, FALSE, "Global\\Probe/Name");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE c = OpenMutexA(SYNCHRONIZE, FALSE, "Probe/Name");
  EXPECT_NE(c, nullptr);
  CloseHandle(a);
  CloseHandle(b);
  HANDLE d = OpenMutexA(SYNCHRONIZE, FALSE, "Probe/Name");
  EXPECT_NE(d, nullptr) << "c still holds the name";
  CloseHandle(c);
  CloseHandle(d);
  // With c and d closed no handle holds the name any more, so it is gone.
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Probe/Name"), nullptr);
  struct stat st;
  ASSERT_EQ(stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Event, AutoAndManualReset) {
  HANDLE autoev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  // The auto-reset event starts unset. The setter signals after 20 ms, one wait consumes that
  // signal, and the next zero wait times out. The manual event stays set across waits until
  // ResetEvent.
  EXPECT_EQ(WaitForSingleObject(autoev, 10), WAIT_TIMEOUT);
  std::thread setter([&] {
    Sleep(20);
    SetEvent(autoev);
  });
  EXPECT_EQ(WaitForSingleObject(autoev, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_TIMEOUT);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  CloseHandle(autoev);
  CloseHandle(manual);
}

DWORD SleepLong(LPVOID) {
  // Ends only through TerminateThread.
  for (;;) Sleep(10);
}
DWORD Seven(LPVOID) { return 7; }

TEST(Thread, ExitCodesTerminationAndPriority) {
  HANDLE t = CreateThread(nullptr, 0, Seven, nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
  HANDLE s = CreateThread(nullptr, 0, SleepLong, nullptr, 0, nullptr);
  EXPECT_TRUE(GetExitCodeThread(s, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(SetThreadPriority(s, THREAD_PRIORITY_IDLE));
  EXPECT_TRUE(TerminateThread(s, 9));
  EXPECT_EQ(WaitForSingleObject(s, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(s, &code));
  EXPECT_EQ(code, 9u);
  CloseHandle(s);
  // After CloseHandle the handle no longer resolves, so the wait fails instead of timing out.
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_FAILED);
}

}  // namespace

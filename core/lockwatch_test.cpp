// Lock watch.
#include "core/lockwatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/timetext.h"
#include "testsupport/inproc_log.h"

namespace {

// Initialises a critical section for the test and deletes it when the scope ends.
struct Section {
  CRITICAL_SECTION cs;
  Section() { InitializeCriticalSection(&cs); }
  ~Section() { DeleteCriticalSection(&cs); }
};

// Holds the section on another thread until released; raw = without the watch.
struct Holder {
  // held tells the constructor that the thread owns the section; release tells the thread to leave
  // it.
  std::atomic<bool> held{false}, release{false};
  std::thread t;
  // The constructor returns only once the other thread holds the section, so the caller's next
  // attempt to enter is sure to meet a holder.
  Holder(CRITICAL_SECTION* cs, bool raw, const char* file = "holder.cpp", unsigned line = 42) {
    t = std::thread([=, this] {
      if (raw) EnterCriticalSection(cs);
      else MutexEnter(cs, 1000, file, line);
      held = true;
      while (!release) Sleep(1);
      if (raw) LeaveCriticalSection(cs);
      else left = MutexLeave(cs, file, line);
    });
    while (!held) Sleep(1);
  }
  int Release() {
    release = true;
    t.join();
    return left;
  }
  // MutexLeave's result, read by Release; it stays -1 for a raw holder.
  int left = -1;
};

// "<start><n> seconds ago" with a small age (the hold began moments ago).
bool AgeLine(const std::string& line, const std::string& start) {
  // Accepts an age from 0 to 5 and requires the exact ending; atoi stops at the first non-digit.
  // Example: start followed by "2 seconds ago" passes.
  if (line.compare(0, start.size(), start) != 0) return false;
  int age = atoi(line.c_str() + start.size());
  return age >= 0 && age <= 5 && line.size() > 12 && line.compare(line.size() - 12, 12, " seconds ago") == 0;
}

TEST(LockWatch, WaitsWithBackOffAndEntersOnceFree) {
  Section s;
  std::atomic<bool> held{false};
  std::thread t([&] {
    MutexEnter(&s.cs, 1000, "t.cpp", 1);
    held = true;
    PlatformRealSleep(50);
    MutexLeave(&s.cs, "t.cpp", 2);
  });
  while (!held) Sleep(1);
  DWORD start = PlatformRealTickCount();
  // The other thread holds the section for about 50 ms, so with back-off the wait should fall
  // between 30 ms and 1 s.
  EXPECT_EQ(MutexEnter(&s.cs, 2000, "me.cpp", 3), 1);
  DWORD waited = PlatformRealTickCount() - start;
  EXPECT_GE(waited, 30u);
  EXPECT_LT(waited, 1000u);
  EXPECT_STREQ(MutexFindOwner(&s.cs)->file, "me.cpp");
  // A 10 ms limit still succeeds because this thread already owns the section.
  EXPECT_EQ(MutexEnter(&s.cs, 10, "me.cpp", 4), 1) << "re-entrant";
  EXPECT_EQ(MutexLeave(&s.cs, "me.cpp", 5), 1);
  // After one of two leaves the section is still held, so acquired_at stays set.
  EXPECT_NE(MutexFindOwner(&s.cs)->acquired_at, 0u) << "still held once";
  EXPECT_EQ(MutexLeave(&s.cs, "me.cpp", 6), 1);
  EXPECT_EQ(MutexFindOwner(&s.cs)->acquired_at, 0u);
  t.join();
}

TEST(LockWatch, TimeOutReportsTheHolderAndLeavingAfterItReleasesNothing) {
  testsupport::InProcessLog();
  Section s;
  Holder holder(&s.cs, false);
  testsupport::LogWatch mark(testsupport::LogWatch::kFileOnly, testsupport::InProcessLog());
  // 999 ms divided by 1000 prints as 0 seconds in the warning.
  EXPECT_EQ(MutexEnter(&s.cs, 999, "waiter.cpp", 7), 0);
  EXPECT_EQ(LockTimeoutFlag, 1);
  EXPECT_EQ(MutexLeave(&s.cs, "waiter.cpp", 8), 0);  // not ours: the holder keeps it
  // The holder still owns the section.
  EXPECT_FALSE(TryEnterCriticalSection(&s.cs));
  EXPECT_STREQ(MutexFindOwner(&s.cs)->file, "holder.cpp");
  EXPECT_NE(MutexFindOwner(&s.cs)->acquired_at, 0u);
  EXPECT_EQ(holder.Release(), 1);
  std::vector<std::string> got = testsupport::Messages(mark.Text());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "warning lockwatch: forced to wait more than 0 seconds in module waiter.cpp, l.7");
  EXPECT_TRUE(AgeLine(got[1], "warning lockwatch: mutex was acquired in module holder.cpp, l.42, ")) << got[1];
}

TEST(LockWatch, TimeOutWithoutAKnownHolder) {
  testsupport::InProcessLog();
  struct Case {
    bool entered_before;
    std::string second_line_start;
  } cases[] = {{false, "warning lockwatch: no known information about mutex"},
               {true, "warning lockwatch: mutex was acquired in module before.cpp, l.9, "}};
  for (const Case& c : cases) {
    Section& s = *new Section;  // a fresh address: the watch keeps its records for ever
    if (c.entered_before) {
      MutexEnter(&s.cs, 10, "before.cpp", 9);
      MutexLeave(&s.cs, "before.cpp", 10);
    }
    // A raw holder never updates the record. The watch therefore either knows nothing or names the
    // earlier holder, who has already left.
    Holder raw(&s.cs, true);
    testsupport::LogWatch mark(testsupport::LogWatch::kFileOnly, testsupport::InProcessLog());
    EXPECT_EQ(MutexEnter(&s.cs, 1000, "w.cpp", 1), 0);
    raw.Release();
    std::vector<std::string> got = testsupport::Messages(mark.Text());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "warning lockwatch: forced to wait more than 1 seconds in module w.cpp, l.1");
    EXPECT_EQ(got[1].substr(0, c.second_line_start.size()), c.second_line_start);
    if (c.entered_before) {  // a holder that left: the age is the time since 1970
      long age = atol(got[1].c_str() + c.second_line_start.size());
      // acquired_at is 0 after that leave, so the printed age is the current time in seconds.
      EXPECT_NEAR(age, long(TimeNow()), 5);
    }
  }
}

TEST(LockWatch, LeavingASectionNeverEnteredThroughTheWatchIsRefused) {
  testsupport::InProcessLog();
  Section& s = *new Section;
  testsupport::LogWatch mark(testsupport::LogWatch::kFileOnly, testsupport::InProcessLog());
  // The section was never entered at all, so it has no record.
  EXPECT_EQ(MutexLeave(&s.cs, "stray.cpp", 11), 0);
  EXPECT_EQ(testsupport::Messages(mark.Text()),
            std::vector<std::string>{"warning lockwatch: trying to leave unused mutex in module stray.cpp, l.11"});
}

// The log's own lock times out: the warnings are written without waiting
// for that lock again, and the line is written anyway.
// In queue mode such a line goes straight to the file: the queue is never
// touched without the lock.
TEST(LockWatch, TimeOutOnTheLogLockIsReportedWithoutWaitingAgain) {
  testsupport::InProcessLog();
  for (int options : {0, LOG_OPTION_QUEUE}) {
    // A 300 ms limit on the log's lock keeps the test short; the old limit is restored afterwards.
    uint32_t old = LogSetLockWait(300);
    Holder holder(LogGetLock(), false, "logholder.cpp", 5);
    LogSetOptions(options);
    testsupport::LogWatch mark(testsupport::LogWatch::kFileOnly, testsupport::InProcessLog());
    DWORD start = PlatformRealTickCount();
    LogWrite("written anyway");
    DWORD waited = PlatformRealTickCount() - start;
    // Read before the release, so the lines are known to have been written while the lock was
    // still held.
    std::vector<std::string> got = testsupport::Messages(mark.Text());  // while the lock is still held
    holder.Release();
    LogSetOptions(0);
    LogSetLockWait(old);
    // Under 1.5 s means the call waited for the lock once, not again for each of its own warnings.
    EXPECT_LT(waited, 1500u) << "one wait, not one per warning";
    ASSERT_EQ(got.size(), 3u) << options;
    EXPECT_EQ(got[0].substr(0, 57), "warning lockwatch: forced to wait more than 0 seconds in ");
    EXPECT_TRUE(AgeLine(got[1], "warning lockwatch: mutex was acquired in module logholder.cpp, l.5, ")) << got[1];
    EXPECT_EQ(got[2], "written anyway");
  }
  LogFlushQueue();  // nothing was queued
  testsupport::LogWatch mark(testsupport::LogWatch::kFileOnly, testsupport::InProcessLog());
  // This flush runs under a watch and must write nothing, showing that in queue mode the timed-out
  // line went straight to the file.
  LogFlushQueue();
  EXPECT_EQ(mark.Text(), "");
}

}  // namespace

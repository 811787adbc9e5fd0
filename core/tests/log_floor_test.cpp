// The log linked without the rest of core: it writes its lines with the
// plain lock and no rotation, and uses the hooks core lends it when set.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/log.h"

namespace {

// The log file of this process (each test has data folders of its own).
std::string FreshLog() {
  char path[MAX_PATH];
  LogGetFilePath(path, sizeof path, nullptr);
  unlink(path);
  return path;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LogFloor, WritesWithThePlainLockAlsoWhenItsWaitRunsOut) {
  std::string path = FreshLog();
  LogError("floor", "a.tif", "first (%d)", 1);
  // Another thread holds the log lock: the bounded wait runs out and the line
  // is written all the same.
  std::atomic<int> held{0}, release{0};
  std::thread holder([&] {
    EnterCriticalSection(LogGetLock());
    held = 1;
    while (!release) Sleep(5);
    LeaveCriticalSection(LogGetLock());
  });
  while (!held) Sleep(5);
  uint32_t before = LogSetLockWait(200);
  LogNote("floor", nullptr, "while held");
  release = 1;
  holder.join();
  LogSetLockWait(before);
  LogWarning("floor", nullptr, "after");

  char current[MAX_PATH];
  ASSERT_TRUE(LogCurrentFilePath(current, sizeof current));
  EXPECT_EQ(current, path);
  std::string text = Read(path);
  size_t first = text.find("] error floor <a.tif>: first (1)\r\n");
  size_t held_line = text.find("] note floor: while held\r\n");
  size_t after = text.find("] warning floor: after\r\n");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(held_line, std::string::npos) << text;
  ASSERT_NE(after, std::string::npos) << text;
  EXPECT_LT(first, held_line);
  EXPECT_LT(held_line, after);
}

std::string rotated;
int entered = 0, left = 0;
DWORD reported = 0;
bool reported_under_lock = false;

TEST(LogFloor, UsesTheHooksThatAreSet) {
  std::string path = FreshLog();
  static const LogHooks kHooks = {
      [](CRITICAL_SECTION* lock, uint32_t, const char*, unsigned) {
        EnterCriticalSection(lock);
        ++entered;
        return 1;
      },
      [](CRITICAL_SECTION* lock, const char*, unsigned) {
        ++left;
        LeaveCriticalSection(lock);
        return 1;
      },
      [](const char* log_path) {
        rotated = log_path;
        return 0;
      },
      [](DWORD code) {
        reported = code;
        reported_under_lock = PlatformCriticalSectionIsMine(LogGetLock());
      }};
  LogSetHooks(&kHooks);
  LogNote("floor", nullptr, "one");
  LogNote("floor", nullptr, "two");
  EXPECT_EQ(rotated, path);  // once, before the first line
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(left, 2);
  EXPECT_NE(Read(path).find("] note floor: two\r\n"), std::string::npos);
  EXPECT_EQ(reported, 0u);

  // A log file that cannot be written is reported, once the lock is left.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  LogNote("floor", nullptr, "lost");
  LogSetHooks(nullptr);
  rmdir(path.c_str());
  EXPECT_NE(reported, 0u);
  EXPECT_FALSE(reported_under_lock);
}

}  // namespace

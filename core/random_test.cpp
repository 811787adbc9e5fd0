#include "core/random.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "platform/win32.h"

TEST(RandomBytes, FillsTheBufferAndLeavesAnEmptyOneAlone) {
  unsigned char a[16] = {0}, b[16] = {0};
  EXPECT_EQ(RandomBytes(a, sizeof a), a);
  RandomBytes(b, 0);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

// Four processes in one second, each on the same (simulated) clock, get bytes
// of their own: no name made from them repeats in another process.
TEST(RandomBytes, FourProcessesAtOnceGetBytesOfTheirOwn) {
  PlatformClockSimulate(int64_t(1800000000) * 1000);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int kProcesses = 4;
  pid_t children[kProcesses];
  for (int i = 0; i < kProcesses; ++i) {
    children[i] = fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      unsigned char bytes[8];
      RandomBytes(bytes, sizeof bytes);
      _exit(write(fds[1], bytes, sizeof bytes) == sizeof bytes ? 0 : 1);
    }
  }
  close(fds[1]);
  std::set<std::string> seen;
  unsigned char bytes[8];
  while (read(fds[0], bytes, sizeof bytes) == sizeof bytes) seen.insert(std::string(bytes, bytes + sizeof bytes));
  close(fds[0]);
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // And twice in one thread in the same second.
  unsigned char a[8], b[8];
  RandomBytes(a, sizeof a);
  RandomBytes(b, sizeof b);
  PlatformClockReal();
  EXPECT_EQ(seen.size(), size_t(kProcesses));
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

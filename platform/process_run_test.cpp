// The program runner: its options (a process group killed with the
// program, a stop descriptor, a cap on what is kept), its program lookup,
// and programs started and left to run.
#include "platform/process_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether the process still runs (a zombie counts as ended).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits up to ten seconds for the process to end.
bool Ends(pid_t pid) {
  for (int i = 0; i < 200 && Running(pid); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return !Running(pid);
}

// A shell that leaves a helper behind and tells its id.
const std::vector<std::string> kLeavesHelper = {"sh", "-c", "sleep 60 >/dev/null 2>&1 & echo $!"};

TEST(ProcessRun, OwnGroupEndsWhatTheProgramLeft) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own);
    ProcessRunOptions options;
    options.own_group = own;
    options.timeout_ms = 30000;
    std::string out;
    ASSERT_EQ(ProcessRunPiped(kLeavesHelper, nullptr, &out, nullptr, options), 0);
    pid_t helper = static_cast<pid_t>(atoi(out.c_str()));
    ASSERT_GT(helper, 0) << out;
    if (own) {
      EXPECT_TRUE(Ends(helper));
    } else {
      EXPECT_TRUE(Running(helper));
      kill(helper, SIGKILL);
    }
  }
}

TEST(ProcessRun, TimeLimitAndStopKillTheGroup) {
  // The time limit: the program and the helper in its group are killed.
  ProcessRunOptions options;
  options.own_group = true;
  options.timeout_ms = 5000;
  std::string out;
  const std::vector<std::string> waits = {"sh", "-c", "sleep 60 >/dev/null 2>&1 & echo $!; sleep 60"};
  EXPECT_EQ(ProcessRunPiped(waits, nullptr, &out, nullptr, options), -2);
  pid_t helper = static_cast<pid_t>(atoi(out.c_str()));
  ASSERT_GT(helper, 0) << out;
  EXPECT_TRUE(Ends(helper));

  // The stop descriptor, readable from a moment after the program started.
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  options.timeout_ms = kProcessNoTimeLimit;
  options.stop_fd = stop[0];
  std::thread setter([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(write(stop[1], "x", 1), 1);
  });
  out.clear();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ProcessRunPiped(waits, nullptr, &out, nullptr, options), -3);
  setter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  helper = static_cast<pid_t>(atoi(out.c_str()));
  ASSERT_GT(helper, 0) << out;
  EXPECT_TRUE(Ends(helper));

  // The stop descriptor, readable before the program starts: the program is killed even
  // where it has not made its group yet (under an emulator the spawn returns
  // first), and the call does not wait out its minute.
  for (int i = 0; i < 5; i++) {
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(ProcessRunPiped({"sleep", "60"}, nullptr, nullptr, nullptr, options), -3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
  close(stop[0]);
  close(stop[1]);

  // A check that the runner asks while the program runs: the program and
  // its group are killed once it says so, not at the end of their minute.
  options.stop_fd = -1;
  int asked = 0;
  // (Asked from the moment the helper's id has come.)
  options.give_up = [&asked, &out] { return !out.empty() && ++asked >= 3; };
  out.clear();
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(ProcessRunPiped(waits, nullptr, &out, nullptr, options), -3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(asked, 3);
  helper = static_cast<pid_t>(atoi(out.c_str()));
  ASSERT_GT(helper, 0) << out;
  EXPECT_TRUE(Ends(helper));
}

TEST(ProcessRun, KeepsAtMostTheCapAndFindsProgramsByName) {
  ProcessRunOptions options;
  options.max_kept = 1000;
  std::string out, err;
  const std::vector<std::string> much = {"sh", "-c", "head -c 100000 /dev/zero; head -c 50000 /dev/zero >&2; exit 3"};
  EXPECT_EQ(ProcessRunPiped(much, nullptr, &out, &err, options), 3);
  EXPECT_EQ(out.size(), 1000u);
  EXPECT_EQ(err.size(), 1000u);
  options.max_kept = 0;
  out.clear();
  EXPECT_EQ(ProcessRunPiped(much, nullptr, &out, nullptr, options), 3);
  EXPECT_EQ(out.size(), 100000u);

  errno = 0;
  EXPECT_EQ(ProcessRunPiped({"no-such-program-anywhere"}, nullptr, nullptr, nullptr, 1000u), -1);
  EXPECT_EQ(errno, ENOENT);
}

// No descriptor of ours reaches the program.
TEST(ProcessRun, NoInheritedDescriptors) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  const int fd = fileno(f);
  std::string out;
  const std::string probe = "if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then echo open; else echo closed; fi";
  EXPECT_EQ(ProcessRunPiped({"sh", "-c", probe}, nullptr, &out, nullptr, 30000u), 0);
  EXPECT_EQ(out, "closed\n");
  fclose(f);
}

// A program started and left to run: its output through a pipe the caller
// reads (or on the caller's own standard output), in a session of its own
// when asked, with the variables left out that the caller names; reaped by
// ProcessWait.
TEST(ProcessRun, StartedProgramsRunOnTheirOwn) {
  // The session id is field 6 of /proc/<pid>/stat.
  const std::vector<std::string> probe = {
      "sh", "-c", "echo \"${VAUN_RUN_DROPPED:-gone} ${VAUN_RUN_KEPT:-gone} $(cut -d' ' -f6 /proc/$$/stat)\"; exit 3"};
  setenv("VAUN_RUN_DROPPED", "here", 1);
  setenv("VAUN_RUN_KEPT", "here", 1);
  for (bool session : {false, true}) {
    SCOPED_TRACE(session);
    ProcessRunOptions options;
    options.unset_env = {"VAUN_RUN_DROPPED"};
    options.own_session = session;
    int fd = -1;
    const int pid = ProcessStart(probe, &fd, options);
    ASSERT_GT(pid, 0);
    ASSERT_GE(fd, 0);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(ProcessWait(pid), 3);
    const std::string sid = std::to_string(session ? pid : getsid(0));
    EXPECT_EQ(out, "gone here " + sid + "\n");
  }
  unsetenv("VAUN_RUN_DROPPED");
  unsetenv("VAUN_RUN_KEPT");

  // Our standard output, shared.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(1);
  fflush(stdout);
  dup2(fds[1], 1);
  ProcessRunOptions shared;
  shared.inherit_out = true;
  const int pid = ProcessStart({"sh", "-c", "echo shared"}, nullptr, shared);
  dup2(saved, 1);
  close(saved);
  close(fds[1]);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ProcessWait(pid), 0);
  char buf[64] = {0};
  EXPECT_EQ(read(fds[0], buf, sizeof buf - 1), 7);
  EXPECT_STREQ(buf, "shared\n");
  close(fds[0]);

  errno = 0;
  EXPECT_EQ(ProcessStart({"/nonexistent/program"}, nullptr, ProcessRunOptions()), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace

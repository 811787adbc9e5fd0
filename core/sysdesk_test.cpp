// Reboot through a stand-in command, the console on a real pseudo-terminal
// (util-linux `script`), the clipboard of a private X server read back with
// xclip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/security.h"
#include "core/sysdesk.h"
#include "testsupport/files_testutil.h"
#include "testsupport/paths.h"
#include "testsupport/run_command.h"

extern char** environ;

namespace {

using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteText;

bool Have(const char* program) {
  int status = 0;
  RunCommand(std::string("command -v ") + program + " >/dev/null 2>&1", &status);
  return status == 0;
}

// A stand-in reboot command that records its arguments and ends with code.
std::string StandIn(const std::string& record, int code) {
  std::string script = ScratchDir("reboot") + "/reboot-standin";
  WriteText(script, "#!/bin/sh\necho \"$@\" >> " + Quote(record) + "\nexit " + std::to_string(code) + "\n");
  chmod(script.c_str(), 0755);
  return script;
}

TEST(SysRebootTest, RunsTheConfiguredCommandOnceThePrivilegeIsEnabled) {
  const std::string record = ScratchDir("reboot") + "/calls";
  // Never the machine's own reboot: the stand-in is set before every call.
  ASSERT_EQ(setenv("VAUN_REBOOT_COMMAND", ("\"" + StandIn(record, 0) + "\" reboot now").c_str(), 1), 0);
  SetPrivilege(SE_SHUTDOWN_NAME, 0);
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));  // held perhaps, but not enabled
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_FALSE(testsupport::Exists(record));
  if (geteuid() != 0) {
    // Without root (or CAP_SYS_BOOT) the privilege cannot be enabled.
    EXPECT_EQ(SysReboot(), 0);
    EXPECT_FALSE(testsupport::Exists(record));
    GTEST_SKIP() << "the reboot itself needs root";
  }
  // The first attempt is refused, the second (privilege enabled) runs it.
  EXPECT_EQ(SysReboot(), 1);
  EXPECT_EQ(ReadFile(record), "reboot now\n");
  // With the privilege enabled the first request succeeds: no second one.
  EXPECT_EQ(SysReboot(), 1);
  EXPECT_EQ(ReadFile(record), "reboot now\nreboot now\n");
  unsetenv("VAUN_REBOOT_COMMAND");
}

TEST(SysRebootTest, AFailedCommandIsAFailure) {
  if (geteuid() != 0) GTEST_SKIP() << "the reboot needs root";
  const std::string record = ScratchDir("reboot") + "/calls";
  struct Case {
    std::string command;
    DWORD error;
  } cases[] = {
      {"\"" + StandIn(record, 3) + "\"", ERROR_FUNCTION_FAILED},
      {"/nonexistent/reboot-command", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(setenv("VAUN_REBOOT_COMMAND", c.command.c_str(), 1), 0);
    SetPrivilege(SE_SHUTDOWN_NAME, 0);
    EXPECT_EQ(SysReboot(), 0) << c.command;
    EXPECT_EQ(GetLastError(), c.error) << c.command;
  }
  EXPECT_EQ(ReadFile(record), "\n");  // the stand-in ran once: the first attempt is refused
  unsetenv("VAUN_REBOOT_COMMAND");
}

std::string Probe() { return testsupport::TestBinPath("consoleprobe"); }

TEST(SysConsoleTest, StandardOutputGoesToTheTerminalWhileOn) {
  if (!Have("script")) GTEST_SKIP() << "util-linux script is not installed";
  for (const char* mode : {"cycle", "exit"}) {
    const std::string dir = ScratchDir("console");
    const std::string file = dir + "/stdout", typescript = dir + "/terminal";
    int status = -1;
    std::string out = RunCommand("timeout 60 script -q -e -c " + Quote(Probe() + " " + mode + " " + Quote(file)) + " " +
                                     Quote(typescript) + " </dev/null 2>&1",
                                 &status);
    ASSERT_EQ(status, 0) << mode << ": " << out;
    std::string terminal = ReadFile(typescript), redirected = ReadFile(file);
    if (!strcmp(mode, "cycle")) {
      EXPECT_NE(terminal.find("on the console\r\n"), std::string::npos) << terminal;
      EXPECT_EQ(redirected, "before the console\nafter the console\n");
    } else {
      // Line-buffered: the line is out although the probe never flushed.
      EXPECT_NE(terminal.find("line buffered on the console\r\n"), std::string::npos) << terminal;
      EXPECT_EQ(redirected, "before the console\n");
    }
    EXPECT_EQ(terminal.find("before the console"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("after the console"), std::string::npos) << terminal;
  }
}

TEST(SysConsoleTest, WithoutATerminalANewOneTakesTheOutput) {
  if (!Have("setsid")) GTEST_SKIP() << "util-linux setsid is not installed";
  // A new session has no controlling terminal. 256 KiB must not block, and a
  // program may end with the console still on.
  for (const char* mode : {"flood", "leave"}) {
    const std::string file = ScratchDir("console") + "/stdout";
    int status = -1;
    std::string out = RunCommand(
        "timeout 60 setsid -w " + Quote(Probe()) + " " + mode + " " + Quote(file) + " </dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << mode << ": " << out;
    EXPECT_EQ(ReadFile(file),
              strcmp(mode, "flood") ? "before the console\n" : "before the console\nafter the console\n")
        << mode;
  }
}

// A private X server on a display number of its own choosing.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "320x200x24", nullptr};
    int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    char buf[32] = "";
    ssize_t n = read(fds[0], buf, sizeof buf - 1);  // the display number, once it is ready
    close(fds[0]);
    if (n > 0) display_ = ":" + std::to_string(atoi(buf));
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(ClipboardTest, TextReachesTheDesktopClipboard) {
  if (!Have("Xvfb") || !Have("xclip")) GTEST_SKIP() << "Xvfb and xclip are not installed";
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DISPLAY");
  EXPECT_EQ(ClipboardSetText("no desktop"), 0);
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", x.display().c_str(), 1);
  EXPECT_EQ(ClipboardSetText(nullptr), 0);
  EXPECT_EQ(ClipboardSetText("Gr\xFC\xDF"
                             "e, 5 \x80"),
            1);
  EXPECT_EQ(RunCommand("timeout 20 xclip -o -selection clipboard"),
            "Gr\xC3\xBC\xC3\x9F"
            "e, 5 \xE2\x82\xAC");
  EXPECT_EQ(ClipboardSetText("zweiter Text"), 1);
  EXPECT_EQ(RunCommand("timeout 20 xclip -o -selection clipboard"), "zweiter Text");
  unsetenv("DISPLAY");
}

}  // namespace

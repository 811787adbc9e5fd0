/*
 * Tests the process layer: splitting command lines, starting programs through CreateProcessA,
 * waiting and reading exit codes, failing starts that never reach a shell, ShellExecuteA results,
 * and the current folder. Start wraps CreateProcessA and checks the handle fields on every
 * successful start. The failure tests rely on it returning NULL with the last error set. Children
 * do their work in scratch folders, and Exists checks the files they create or must not create.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::Exists;
using testsupport::ScratchDir;

// Starts a command line; the handle, or NULL with the last error.
HANDLE Start(const std::string& command, const char* folder = nullptr) {
  // CreateProcessA takes a writable command line (LPSTR), so the text is copied into a local
  // string whose buffer is passed.
  std::string line = command;
  STARTUPINFOA si;
  // si is filled by GetStartupInfoA instead of being left uninitialised before it is handed to
  // CreateProcessA.
  GetStartupInfoA(&si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, folder, &si,
                      &pi))
    return nullptr;
  // Every successful start also checks that there is no thread handle and that the handle's id
  // matches dwProcessId.
  EXPECT_EQ(pi.hThread, nullptr);
  EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
  return pi.hProcess;
}

// Each case pairs a line with the arguments it must split into. The first argument is parsed as
// the program name (first_is_program 1).
TEST(CommandLine, SplitsByWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog \t x  ", {"prog", "x"}},
      {"\"/opt/my prog/x\" \"a b\" c", {"/opt/my prog/x", "a b", "c"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},         // three backslashes and a quote: one backslash, a quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},      // two backslashes before the closing quote: one
      {"p a\\b c\\\\", {"p", "a\\b", "c\\\\"}},  // backslashes elsewhere stay
      {"p \"\" x", {"p", "", "x"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p $(id);x|y>z", {"p", "$(id);x|y>z"}},  // no shell: all literal
      {"\"p\\\" q", {"p\\", "q"}},              // the program name takes no escapes
      {"", {}},
  };
  for (const Case& c : cases) {
    char** argv = nullptr;
    int n = PlatformSplitCommandLine(c.line, 1, &argv);
    // ASSERT stops the case on a count mismatch before argv is indexed past its end.
    ASSERT_EQ(n, static_cast<int>(c.args.size())) << c.line;
    for (int i = 0; i < n; ++i) EXPECT_EQ(argv[i], c.args[i]) << c.line << " #" << i;
    // The array ends in a NULL pointer after the last argument, like a C argv. This also holds for
    // the empty line, where n is 0 and argv[0] is NULL.
    EXPECT_EQ(argv[n], nullptr);
    PlatformFreeArgv(argv);
  }
}

TEST(Process, ExitCodesAndWaits) {
  HANDLE ok = Start("true");
  HANDLE bad = Start("false");
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(WaitForSingleObject(ok, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(bad, INFINITE), WAIT_OBJECT_0);
  // code starts at 99 so that a GetExitCodeProcess call that left it untouched would fail the
  // checks.
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeProcess(ok, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(GetExitCodeProcess(bad, &code));
  EXPECT_EQ(code, 1u);
  EXPECT_TRUE(CloseHandle(ok));
  EXPECT_TRUE(CloseHandle(bad));

  // A child that is still running makes a 50 ms wait time out and reports STILL_ACTIVE. After
  // TerminateProcess(slow, 7), the exit code reads as the 7 passed in, not as 128 + the signal.
  HANDLE slow = Start("sleep 30");
  ASSERT_NE(slow, nullptr);
  EXPECT_EQ(WaitForSingleObject(slow, 50), WAIT_TIMEOUT);
  EXPECT_TRUE(GetExitCodeProcess(slow, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(TerminateProcess(slow, 7));
  EXPECT_EQ(WaitForSingleObject(slow, 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(slow, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(slow);

  // The pseudo-handle of the calling process is accepted too, and it reports STILL_ACTIVE.
  EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
}

TEST(Process, FailuresAndNoShell) {
  std::string dir = ScratchDir("proc");
  struct Case {
    std::string line;
    DWORD error;
  } cases[] = {
      {"/no/such/program", ERROR_FILE_NOT_FOUND},
      {"no-such-program-anywhere x", ERROR_FILE_NOT_FOUND},
      {dir + "/notaprogram", ERROR_BAD_EXE_FORMAT},  // executable text without "#!": never handed to a shell
  };
  // The file holds a shell command but no "#!" line and is made executable. Had any start passed
  // it to a shell, dir/ran would exist and the Exists check below would fail.
  FILE* f = fopen((dir + "/notaprogram").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "touch %s/ran\n", dir.c_str());
  fclose(f);
  chmod((dir + "/notaprogram").c_str(), 0755);
  for (const Case& c : cases) {
    // The last error is cleared first, so the check sees only the value set by this start.
    SetLastError(0);
    EXPECT_EQ(Start(c.line), nullptr) << c.line;
    EXPECT_EQ(GetLastError(), c.error) << c.line;
  }
  EXPECT_FALSE(Exists(dir + "/ran"));
  // A working folder that does not exist fails the start with ERROR_DIRECTORY.
  EXPECT_EQ(Start("true", (dir + "/missing").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

  // Shell characters reach the program as they are, and the folder is the child's.
  HANDLE h = Start("touch \"a b\" $(id);x", dir.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
  CloseHandle(h);
  // "a b" arrives as a single argument, and $(id);x arrives as one literal file name. Both are
  // created relative to the child's folder dir.
  EXPECT_TRUE(Exists(dir + "/a b"));
  EXPECT_TRUE(Exists(dir + "/$(id);x"));
}

TEST(Process, ShellExecuteStartsProgramsOnly) {
  std::string dir = ScratchDir("shellexec");
  HINSTANCE r = ShellExecuteA(nullptr, "open", "touch", "\"one two\" three", dir.c_str(), SW_SHOWNORMAL);
  EXPECT_GT(reinterpret_cast<INT_PTR>(r), 32);
  // ShellExecuteA returns without waiting for the child. The loop polls up to 300 times at 100 ms,
  // about 30 s, until both files appear.
  for (int i = 0; i < 300 && !(Exists(dir + "/one two") && Exists(dir + "/three")); ++i) usleep(100000);
  EXPECT_TRUE(Exists(dir + "/one two"));
  EXPECT_TRUE(Exists(dir + "/three"));

  // doc.txt is an empty file with no execute bits, so it is no program.
  FILE* f = fopen((dir + "/doc.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  struct Case {
    const char* verb;
    std::string file;
    INT_PTR result;
    DWORD error;
  } cases[] = {
      {"open", "/no/such/program", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {"open", dir + "/doc.txt", SE_ERR_NOASSOC, 1155u},
      {"print", "true", SE_ERR_NOASSOC, 1155u},
      {nullptr, "", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
  };
  // A missing program gives SE_ERR_FNF. A file that is no program and the unknown verb "print"
  // both give SE_ERR_NOASSOC with error 1155. A NULL verb with an empty file name is treated as
  // not found.
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, c.verb, c.file.c_str(), nullptr, nullptr, 1)), c.result)
        << c.file;
    EXPECT_EQ(GetLastError(), c.error) << c.file;
  }
  // A folder that does not exist gives SE_ERR_PNF instead of a start.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "true", nullptr, (dir + "/nope").c_str(), 1)),
            SE_ERR_PNF);
}

TEST(Process, CurrentFolder) {
  char old[4096];
  DWORD n = GetCurrentDirectoryA(sizeof old, old);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof old);
  // A fitting call returns the length without the NUL, but a buffer that is too small returns the
  // size needed including the NUL, so n + 1.
  EXPECT_EQ(GetCurrentDirectoryA(1, old + 4000), n + 1);  // too small: the size needed
  std::string dir = ScratchDir("cwd");
  ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
  char now[4096];
  GetCurrentDirectoryA(sizeof now, now);
  char real[4096];
  // The reported folder is compared with the realpath of dir, so a scratch path that goes through
  // symbolic links still matches.
  EXPECT_EQ(std::string(now), std::string(realpath(dir.c_str(), real)));
  EXPECT_FALSE(SetCurrentDirectoryA((dir + "/missing").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The original folder is restored so that later tests run where they started.
  ASSERT_TRUE(SetCurrentDirectoryA(old));
}

}  // namespace

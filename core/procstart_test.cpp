/*
 * Tests the process-starting functions by starting this test program itself as a child. ChildRun
 * sets a marker-file variable and a test filter, so the child runs only ProcessChild.RecordArgs,
 * which writes its arguments and folder into the marker; the parent then polls for that file. The
 * other tests check how the restart command line is quoted and limited in length, LaunchProgram's
 * results and last errors, and how the start-up batch parses lines, refuses overlong ones and
 * deletes its file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/procstart.h"
#include "core/profile.h"
#include "testsupport/files_testutil.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::Exists;

using testsupport::LogWatch;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteText;

// The path that RestartCommandLine puts in quotes; the expected lines below are built from it.
std::string ExePath() {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  return exe;
}

// Run by the tests below as a new process of this program: records its
// arguments and folder in the file that VAUN_CHILD_MARKER names.
TEST(ProcessChild, RecordArgs) {
  const char* marker = getenv("VAUN_CHILD_MARKER");
  // In an ordinary run the variable is unset, so this test only skips; it records something only
  // in a child started under ChildRun.
  if (!marker || !*marker) GTEST_SKIP() << "only run as a started child";
  std::string text;
  // Argument 0 is left out, so the text holds just what the parent passed, one argument per line,
  // followed by the cwd line.
  std::vector<std::string> args = ::testing::internal::GetArgvs();
  for (size_t i = 1; i < args.size(); ++i) text += args[i] + "\n";
  char cwd[4096];
  text += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  // The file is written under another name and then renamed, so WaitMarker, which only polls for
  // the marker to exist, never reads a half-written file.
  std::string tmp = std::string(marker) + ".part";
  WriteText(tmp, text);
  rename(tmp.c_str(), marker);
}

// Sets up a started child of this program to run only RecordArgs.
class ChildRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir("child");
    marker_ = dir_ + "/marker";
    // Both variables go into this process's environment, which the started child begins with;
    // GTEST_FILTER keeps the child to RecordArgs alone.
    setenv("VAUN_CHILD_MARKER", marker_.c_str(), 1);
    setenv("GTEST_FILTER", "ProcessChild.RecordArgs", 1);
  }
  void TearDown() override {
    // Cleared so that later tests in this process, and the children they start, record nothing.
    unsetenv("VAUN_CHILD_MARKER");
    unsetenv("GTEST_FILTER");
  }
  std::string WaitMarker() {
    // Polls up to 1200 times 50 ms, about a minute.
    for (int i = 0; i < 1200 && !Exists(marker_); ++i) usleep(50000);
    return ReadFile(marker_);
  }
  std::string dir_, marker_;
};

TEST(RestartCommand, QuotedExecutableFlagAndProfile) {
  std::string exe = ExePath();
  char line[MAX_PATH];
  ASSERT_EQ(RestartCommandLine(line, sizeof line, 1, "/opt/srv/vaun.oxp"), 1);
  EXPECT_EQ(std::string(line), "\"" + exe + "\" +r \"/opt/srv/vaun.oxp\"");
  ASSERT_EQ(RestartCommandLine(line, sizeof line, 0, "/opt/srv/vaun.oxp"), 1);
  EXPECT_EQ(std::string(line), "\"" + exe + "\" -r \"/opt/srv/vaun.oxp\"");
  // With nullptr as the profile, RestartCommandLine takes ProfileGetFilePath, so the profile has
  // to be found first.
  ProfileInit(nullptr);
  ASSERT_EQ(RestartCommandLine(line, sizeof line, 1, nullptr), 1);
  EXPECT_EQ(std::string(line), "\"" + exe + "\" +r \"" + ProfileGetFilePath() + "\"");

  // Odd paths split back into exactly themselves.
  const char* odd = "/x/a \"b\" c\\";
  ASSERT_EQ(RestartCommandLine(line, sizeof line, 1, odd), 1);
  char** argv = nullptr;
  ASSERT_EQ(PlatformSplitCommandLine(line, 1, &argv), 3);
  EXPECT_EQ(std::string(argv[0]), exe);
  EXPECT_STREQ(argv[1], "+r");
  EXPECT_STREQ(argv[2], odd);
  PlatformFreeArgv(argv);

  // A command line that would be cut is not built.
  std::string long_path = "/" + std::string(250, 'p');
  EXPECT_EQ(RestartCommandLine(line, sizeof line, 1, long_path.c_str()), 0);
  LogWatch log;
  EXPECT_EQ(RestartWithProfile(1, long_path.c_str()), 0);
  EXPECT_FALSE(log.Has(": restarting"));
}

TEST_F(ChildRun, RestartWithProfileStartsTheProgramAgain) {
  LogWatch log;
  ASSERT_NE(RestartWithProfile(1, "/etc/vaun dir/vaun.oxp"), 0);
  EXPECT_TRUE(log.Has("note procstart <\"" + ExePath() + "\" +r \"/etc/vaun dir/vaun.oxp\">: restarting"));
  std::string text = WaitMarker();
  // Only the arguments are compared; the child's folder is checked in the respawn test.
  EXPECT_EQ(text.substr(0, text.find("cwd=")), "+r\n/etc/vaun dir/vaun.oxp\n");
}

TEST_F(ChildRun, RespawnInTheProgramFolder) {
  // The parameters are split like arguments: "a b" stays one argument, and $(id);c reaches the
  // child as written. RespawnProcess returns without ending this process.
  ASSERT_EQ(RespawnProcess("\"a b\" $(id);c"), 1);
  std::string text = WaitMarker();
  std::string folder = ExePath();
  folder.erase(folder.rfind('/') + 1);
  char real[4096];
  // ShellRestart starts the child in the executable's folder; realpath makes that folder
  // comparable with getcwd's form.
  ASSERT_NE(realpath(folder.c_str(), real), nullptr);
  EXPECT_EQ(text, std::string("a b\n$(id);c\ncwd=") + real + "\n");
}

TEST_F(ChildRun, RestartProcessEndsTheCaller) {
  // exit(0) would end the test run, so the call runs inside EXPECT_EXIT; the marker then shows
  // that the new program got "restarted".
  EXPECT_EXIT(RestartProcess("restarted"), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(WaitMarker().substr(0, 10), "restarted\n");
}

TEST(LaunchProgram, StartsAndWaits) {
  struct Case {
    const char* line;
    int wait, seconds, result;
    DWORD error;
  } cases[] = {
      {"true", 1, 30, 1, 0},
      {"false", 1, 30, 1, 0},  // ended in time: its exit code is not judged
      {"sleep 2", 0, 0, 1, 0},
      {"sleep 2", 1, 0, 0, ERROR_TIMEOUT},
      {"/no/such/program", 1, 30, 0, ERROR_FILE_NOT_FOUND},
      {"", 0, 0, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared so that each expected error can only come from this call.
    SetLastError(0);
    EXPECT_EQ(LaunchProgram(c.line, c.wait, c.seconds), c.result) << c.line;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << c.line;
    }
  }
  std::string dir = ScratchDir("launch");
  // The quoted path with a space is one argument, and $(id);x is passed to touch unchanged.
  std::string line = "touch \"" + dir + "/a b\" " + dir + "/$(id);x";
  EXPECT_EQ(LaunchProgram(line.c_str(), 1, 30), 1);
  EXPECT_TRUE(Exists(dir + "/a b"));
  EXPECT_TRUE(Exists(dir + "/$(id);x"));  // no shell saw the line
}

TEST(StartupBatch, RunsLinesAndDeletes) {
  std::string dir = ScratchDir("batch");
  std::string batch = dir + "/startup.txt";
  // Walkthrough: the "5 touch" line is trimmed and waits up to 5 s; "oneword" and "7" have no
  // command; "x" has no digits, so no wait; "1 sleep 3" starts but times out, which is logged as
  // an error.
  WriteText(batch,
            "# note\n"
            "\n"
            "; comment\n"
            "   5 touch " +
                dir +
                "/first  \n"
                "oneword\n"
                "7\n"
                "0 touch \"" +
                dir + "/second file\" " + dir +
                "/a;touch\n"
                "x touch " +
                dir +
                "/third\n"
                "1 sleep 3\n"
                "0 /no/such/program\n");
  LogWatch log;
  ASSERT_EQ(RunStartupBatch(batch.c_str(), 1), 1);
  // The third command is not waited for, so its file may come late.
  for (int i = 0; i < 200 && !Exists(dir + "/third"); ++i) usleep(50000);
  EXPECT_TRUE(Exists(dir + "/first"));
  EXPECT_TRUE(Exists(dir + "/second file"));
  EXPECT_TRUE(Exists(dir + "/a;touch"));
  EXPECT_TRUE(Exists(dir + "/third"));  // no digits: no wait
  EXPECT_FALSE(Exists(batch));
  std::string text = log.Text();
  EXPECT_NE(text.find("note procstart <" + batch + ">: process startup batch"), std::string::npos);
  EXPECT_NE(text.find("note procstart <touch " + dir + "/first>: process started"), std::string::npos);
  EXPECT_NE(text.find("error procstart <sleep 3>: process not started (error 1460)"), std::string::npos);
  EXPECT_NE(text.find("error procstart </no/such/program>: process not started (error 2)"), std::string::npos);
  EXPECT_NE(text.find("note procstart <" + batch + ">: process startup batch deleted"), std::string::npos);
  EXPECT_EQ(text.find("oneword"), std::string::npos);
  EXPECT_EQ(text.find("process <>"), std::string::npos);

  LogWatch quiet;
  // A missing file gives 0 before anything is logged.
  EXPECT_EQ(RunStartupBatch((dir + "/missing.txt").c_str(), 1), 0);
  EXPECT_EQ(quiet.Text().find("startup batch"), std::string::npos);
}

// A line over 511 characters runs nothing, not even its tail; a line of
// exactly 511 runs, and so do the lines after the long one.
TEST(StartupBatch, OverlongLineRefusedWhole) {
  std::string dir = ScratchDir("batch");
  std::string batch = dir + "/startup.txt";
  std::string tail = "0 touch " + dir + "/tail";
  std::string fits = "0 touch " + dir + "/fits ";
  // Padded to exactly 511 characters: fgets fills the 512-byte buffer without the newline, and the
  // next character read is '\n', so the line still runs.
  fits += std::string(511 - fits.size(), ' ');
  std::string longer = "0 touch " + dir + "/long ";
  // After 511 characters the next character is the '0' of tail, so the rest of the line is skipped
  // and the whole line is refused.
  longer += std::string(511 - longer.size(), ' ') + tail;
  WriteText(batch, longer + "\n" + fits + "\n0 touch " + dir + "/after\n");
  LogWatch log;
  ASSERT_EQ(RunStartupBatch(batch.c_str(), 0), 1);
  for (int i = 0; i < 200 && !(Exists(dir + "/fits") && Exists(dir + "/after")); ++i) usleep(50000);
  EXPECT_FALSE(Exists(dir + "/tail"));
  EXPECT_FALSE(Exists(dir + "/long"));
  EXPECT_TRUE(Exists(dir + "/fits"));
  EXPECT_TRUE(Exists(dir + "/after"));
  EXPECT_TRUE(log.Has("error procstart <" + batch + ">: line longer than 511 characters, not run")) << log.Text();
}

TEST(StartupBatch, KeptWithoutDeleteAfter) {
  std::string dir = ScratchDir("batch");
  std::string batch = dir + "/startup.txt";
  // With delete_after 0 the file is only read.
  WriteText(batch, "0 true\n");
  EXPECT_EQ(RunStartupBatch(batch.c_str(), 0), 1);
  EXPECT_TRUE(Exists(batch));
}

}  // namespace

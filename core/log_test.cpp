// The text log, run in fresh child processes (logprobe): the
// log's state is per process and set up by the first line.
#include "core/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "testsupport/probe_util.h"

using testsupport::Exists;
using testsupport::LogProbe;
using testsupport::Messages;
using testsupport::ReadFile;

namespace {

std::string LogFile(const std::string& dir, const char* program = "logprobe") {
  return dir + "/common/ORVILEX/log/" + program + ".log";
}

// The shell command that puts a copy of the log probe into the folder prog,
// with the platform library beside it: its program folder is then its own.
std::string ProbeCopy(const std::string& prog) {
  return "mkdir -p " + Quote(prog) + " && cp " + Quote(testsupport::TestBinDir() + "/logprobe") + " " + Quote(prog) +
         " && ln -s " + Quote(testsupport::ProductDir() + "/libvaunplatform.so") + " " +
         Quote(prog + "/libvaunplatform.so");
}

int ThreadsOf(const std::string& out, int nth) {
  size_t pos = 0;
  for (int i = 0; i <= nth; ++i) {
    pos = out.find("threads ", pos);
    if (pos == std::string::npos) return -1;
    if (i < nth) pos++;
  }
  return atoi(out.c_str() + pos + 8);
}

TEST(TextLog, LinesAreStampedCutAndCleaned) {
  std::string dir = testsupport::ScratchDir("log-lines");
  std::string a223(223, 'a'), b224(224, 'b'), c300(300, 'c');
  // The last format makes the formatter fail (a width beyond INT_MAX): what
  // it wrote is kept and marked as cut.
  LogProbe(dir,
           {"line", a223, "line", b224, "line", c300, "line", "cr\rlf\ntab\tend", "line", "", "line",
            "high \xE4\x7F kept", "format", "x%2147483648d"},
           "TZ=UTC VAUN_SIMULATED_TIME=1612148645");  // 2021-02-01 03:04:05 UTC
  std::string text = ReadFile(LogFile(dir));
  EXPECT_EQ(text.substr(0, 22), "[01.02.2021 03:04:05] ");
  struct Case {
    std::string message;
  } cases[] = {{a223},
               {b224.substr(0, 219) + " ..."},
               {c300.substr(0, 219) + " ..."},
               {"cr lf tab end"},
               {""},
               {"high \xE4\x7F kept"},
               {"x ..."}};
  std::vector<std::string> got = Messages(text);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].message) << "line " << i;
  size_t total = 0;
  for (const Case& c : cases) total += 24 + c.message.size();
  EXPECT_EQ(text.size(), total);  // a full line: 247 bytes
}

TEST(TextLog, FirstLinesOfManyThreadsSetUpOnceAndNothingIsWorldWritable) {
  std::string dir = testsupport::ScratchDir("log-race");
  std::string out = RunCommand("umask 0 && " + testsupport::Command(dir, testsupport::TestBinDir() + "/logprobe",
                                                                    {"threads", "race", "8", "threads", "path"}));
  EXPECT_EQ(ThreadsOf(out, 1), ThreadsOf(out, 0) + 1) << out;  // exactly one writer thread
  std::vector<std::string> got = Messages(ReadFile(LogFile(dir)));
  ASSERT_EQ(got.size(), 8u);
  std::sort(got.begin(), got.end());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], "race line " + std::to_string(i));
  EXPECT_NE(out.find("path " + LogFile(dir)), std::string::npos) << out;
  for (std::string p : {dir + "/common", dir + "/common/ORVILEX", dir + "/common/ORVILEX/log", LogFile(dir)}) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << p;
  }
}

// Mode 4 (voicebake) silences its own process only: a program of the same
// user that starts logging meanwhile logs as always, though it sees the
// named mutex "MutexNoLog".
TEST(TextLog, ModeFourSilencesOnlyItsOwnProcess) {
  std::string dir = testsupport::ScratchDir("log-mode4");
  testsupport::ScopedEnv env(dir);
  std::string go = dir + "/go";
  // The holder prints its pid, then waits; it is killed, not ended.
  FILE* holder =
      popen(("sh -c " + Quote("echo $$; " + testsupport::Command(dir, testsupport::TestBinDir() + "/logprobe",
                                                                 {"mode", "4", "threads", "line", "x", "threads",
                                                                  "print", "ready", "wait-file", go})))
                .c_str(),
            "r");
  ASSERT_NE(holder, nullptr);
  char line[256];
  ASSERT_TRUE(fgets(line, sizeof line, holder));
  pid_t pid = atoi(line);
  std::string out;
  while (out.find("ready") == std::string::npos && fgets(line, sizeof line, holder)) out += line;
  EXPECT_EQ(ThreadsOf(out, 0), ThreadsOf(out, 1)) << "no writer thread in the silent process: " << out;
  HANDLE seen = OpenMutexA(SYNCHRONIZE, FALSE, "MutexNoLog");
  EXPECT_NE(seen, nullptr) << "the silent process announces itself";
  if (seen) CloseHandle(seen);
  LogProbe(dir, {"line", "while voicebake runs"});
  EXPECT_EQ(Messages(ReadFile(LogFile(dir))), std::vector<std::string>{"while voicebake runs"});
  kill(pid, SIGKILL);
  pclose(holder);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "MutexNoLog"), nullptr) << "the name dies with its last holder";
}

TEST(NamedMutex, OwnershipExcludesOtherProcesses) {
  std::string dir = testsupport::ScratchDir("mutex-owner");
  testsupport::ScopedEnv env(dir);
  HANDLE m = CreateMutexA(nullptr, TRUE, "OwnedHere");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(LogProbe(dir, {"mutex-try", "OwnedHere", "100"}), "wait timeout\n");
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(LogProbe(dir, {"mutex-try", "OwnedHere", "5000"}), "wait owned\n");
  CloseHandle(m);
  EXPECT_EQ(LogProbe(dir, {"mutex-try", "OwnedHere", "0"}), "wait failed\n");
}

// The log folder by mode, with a copy of logprobe in a program folder of its
// own: mode 3 writes beside the program, mode 2 into the per-user data
// folder, and a data folder that cannot be made sends the log into the
// program folder's "log/".
TEST(TextLog, TheLogFolderFollowsTheModeAndFallsBackToTheProgramFolder) {
  struct Case {
    const char* name;
    const char* mode;
    bool common_unusable;
    std::string file;  // below the scratch folder
    std::vector<std::string> absent;
  } cases[] = {
      {"mode3", "3", false, "/prog/logprobe.log", {"/prog/log", "/common", "/user"}},
      {"mode2", "2", false, "/user/ORVILEX/log/logprobe.log", {"/common", "/prog/log"}},
      {"fallback", "1", true, "/prog/log/logprobe.log", {"/blocker/common", "/user"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = testsupport::ScratchDir(std::string("log-folder-") + c.name);
    std::string prog = dir + "/prog";
    std::string setup = ProbeCopy(prog) + " && touch " + Quote(dir + "/blocker");
    ASSERT_EQ(system(setup.c_str()), 0);
    std::string env = c.common_unusable ? "VAUN_COMMON_APPDATA=" + Quote(dir + "/blocker/common") : "";
    RunCommand(testsupport::Command(dir, prog + "/logprobe", {"mode", c.mode, "line", "here"}, env));
    EXPECT_EQ(Messages(ReadFile(dir + c.file)), std::vector<std::string>{"here"});
    for (const std::string& a : c.absent) EXPECT_FALSE(Exists(dir + a)) << a;
  }
}

// Root in the log folder of another user (an operator running a program by
// hand in the service user's folder): the log file is that user's, made so
// when new, so the service's own runs go on writing it; a file of root's
// with content, or with a second name, is not written there.
TEST(TextLog, RootWritesTheLogOfTheFoldersOwnerAsThatUsersFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the folder belongs to another user";
  const uid_t other = 65534;
  std::string dir = testsupport::ScratchDir("log-root");
  std::string folder = dir + "/common/ORVILEX/log";
  ASSERT_EQ(system(("mkdir -p " + Quote(folder)).c_str()), 0);
  ASSERT_EQ(chown(folder.c_str(), other, other), 0);
  // A copy of the probe of its own: a refused log falls back into its folder.
  std::string prog = dir + "/prog";
  ASSERT_EQ(system(ProbeCopy(prog).c_str()), 0);
  auto line = [&](const char* text) { RunCommand(testsupport::Command(dir, prog + "/logprobe", {"line", text})); };
  line("first");
  line("second");
  struct stat st;
  ASSERT_EQ(stat(LogFile(dir).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other);
  EXPECT_EQ(st.st_gid, other);
  EXPECT_EQ(Messages(ReadFile(LogFile(dir))), (std::vector<std::string>{"first", "second"}));
  // A file of root's that holds lines, or that has a second name, is refused.
  for (const char* planted : {"old lines", ""}) {
    SCOPED_TRACE(*planted ? "content" : "second name");
    ASSERT_EQ(remove(LogFile(dir).c_str()), 0);
    std::string elsewhere = dir + "/elsewhere";
    std::ofstream(elsewhere) << planted;
    ASSERT_EQ(link(elsewhere.c_str(), LogFile(dir).c_str()), 0);
    if (*planted) {
      ASSERT_EQ(remove(elsewhere.c_str()), 0);
    }
    line("third");
    EXPECT_EQ(ReadFile(LogFile(dir)), planted);
    EXPECT_NE(ReadFile(prog + "/log/logprobe.log").find("] third"), std::string::npos);
    ASSERT_EQ(stat(LogFile(dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    remove(elsewhere.c_str());
  }
}

TEST(TextLog, QueueModeWritesOnlyOnFlushAndStartsNoThread) {
  std::string dir = testsupport::ScratchDir("log-queue");
  std::string out =
      LogProbe(dir, {"options", "1", "threads", "line", "one", "line", "two", "threads", "size", "flush", "size"});
  EXPECT_EQ(ThreadsOf(out, 0), ThreadsOf(out, 1)) << out;
  EXPECT_NE(out.find("size -1\n"), std::string::npos) << out;
  EXPECT_EQ(Messages(ReadFile(LogFile(dir))), (std::vector<std::string>{"one", "two"}));
}

// The profile logs a bad limit while the first line rotates: that line needs
// the log lock before the set-up is through.
TEST(TextLog, FirstLineRotatesAndLogsFromInsideTheSetUp) {
  std::string dir = testsupport::ScratchDir("log-rotate");
  std::ofstream(dir + "/vaun.oxp") << "[main]\nmaxlogfilesize=abc\n";  // counts as 0: 2 MiB
  ASSERT_EQ(system(("mkdir -p " + Quote(dir + "/common/ORVILEX/log")).c_str()), 0);
  std::ofstream(LogFile(dir)) << std::string(0x200001, 'o');
  int status = -1;
  LogProbe(dir, {"line", "fresh"}, "TZ=UTC VAUN_SIMULATED_TIME=1612148645", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Messages(ReadFile(LogFile(dir))), std::vector<std::string>{"fresh"});
  // The profile's complaint went into the old log, just before it was zipped.
  std::string archive = LogFile(dir) + ".2021_02_01_03_04.zip";
  std::string old = RunCommand("unzip -p " + Quote(archive) + " logprobe.log");
  ASSERT_GT(old.size(), 0x200001u);
  EXPECT_EQ(Messages(old.substr(0x200001)),
            std::vector<std::string>{"error config: main.maxlogfilesize is not a number"});
}

TEST(TextLog, WriteFailuresReachTheEventLogOncePerErrorCode) {
  std::string dir = testsupport::ScratchDir("log-fail");
  testsupport::ScopedEnv env(dir);
  std::string log = LogFile(dir);
  ASSERT_EQ(system(("mkdir -p " + Quote(dir + "/common/ORVILEX/log")).c_str()), 0);
  // Held without sharing: the child's opens fail with a sharing violation.
  HANDLE held = CreateFileA(log.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string go1 = dir + "/go1", go2 = dir + "/go2";
  FILE* child = popen(testsupport::Command(dir, testsupport::TestBinDir() + "/logprobe",
                                           {"line", "a", "line", "b", "line", "c", "print", "ready1", "wait-file", go1,
                                            "line", "d", "print", "ready2", "wait-file", go2, "line", "e"})
                          .c_str(),
                      "r");
  ASSERT_NE(child, nullptr);
  char line[256];
  ASSERT_TRUE(fgets(line, sizeof line, child));
  CloseHandle(held);
  ASSERT_EQ(remove(log.c_str()), 0);
  ASSERT_EQ(mkdir(log.c_str(), 0755), 0);  // now the open fails with access denied
  std::ofstream(go1) << "go";
  ASSERT_TRUE(fgets(line, sizeof line, child));
  ASSERT_EQ(rmdir(log.c_str()), 0);
  held = CreateFileA(log.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::ofstream(go2) << "go";
  while (fgets(line, sizeof line, child)) {
  }
  EXPECT_EQ(pclose(child), 0);
  CloseHandle(held);

  std::string events = ReadFile(dir + "/events.txt");
  std::vector<std::string> codes;
  std::istringstream in(events);
  std::string entry;
  while (std::getline(in, entry)) {
    std::vector<std::string> f;
    std::istringstream fields(entry);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    ASSERT_EQ(f.size(), 8u) << entry;
    EXPECT_EQ(f[1], "ORVILEX");
    EXPECT_EQ(f[2], "1");
    EXPECT_EQ(f[3], "4");
    EXPECT_EQ(f[4], "0xC00203F5");
    EXPECT_EQ(f[5], "S-1-22-1-" + std::to_string(getuid()));
    EXPECT_EQ(f[6], "1");
    EXPECT_EQ(f[7].substr(0, 4 + log.size()), "\\n'" + log + "'") << f[7];
    codes.push_back(f[7].substr(f[7].find("\\n(") + 3, f[7].find(')') - f[7].find("\\n(") - 3));
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"32", "5", "32"}));
  EXPECT_NE(events.find("(5) Access is denied.\\n"), std::string::npos) << events;
}

TEST(TextLog, AnEventLogThatCannotBeReachedIsReportedOnceWithoutRecursion) {
  std::string dir = testsupport::ScratchDir("log-noevents");
  std::string go = dir + "/go";
  int status = -1;
  // The log is set up with its first line; then its file becomes a folder,
  // so every later line fails.
  FILE* child = popen(testsupport::Command(dir, testsupport::TestBinDir() + "/logprobe",
                                           {"line", "zero", "print", "ready", "wait-file", go, "line", "one", "line",
                                            "two", "line", "three"},
                                           "VAUN_EVENT_STORE=" + dir + "/missing/events.txt")
                          .c_str(),
                      "r");
  ASSERT_NE(child, nullptr);
  char line[256];
  ASSERT_TRUE(fgets(line, sizeof line, child));
  ASSERT_EQ(remove(LogFile(dir).c_str()), 0);
  ASSERT_EQ(mkdir(LogFile(dir).c_str(), 0755), 0);
  std::ofstream(go) << "go";
  while (fgets(line, sizeof line, child)) {
  }
  status = pclose(child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string err = ReadFile(dir + "/stderr.txt");
  EXPECT_EQ(testsupport::Count(err, "error eventlog <sysnote.dll>: cannot register the event source (error 2)"), 1)
      << err;
  EXPECT_EQ(testsupport::Count(err, "sysnote.dll"), 1) << err;
  EXPECT_EQ(testsupport::Count(err, "] three\r\n"), 1) << err;
  // Standard error names the file and the cause, once per cause.
  EXPECT_EQ(testsupport::Count(err, "log: cannot write " + LogFile(dir) + ": (5) Access is denied."), 1) << err;
}

}  // namespace

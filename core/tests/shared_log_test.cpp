// The text log and the named mutexes where several processes and a second
// local user share folders: rotation while others write, log folders that
// cannot be used, files planted where the log goes, and a named-mutex folder
// that is not the user's alone. Everything runs in child processes
// (logprobe), some of them as a second user, "vaun-test2".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "testsupport/probe_util.h"

using testsupport::Exists;
using testsupport::Messages;
using testsupport::ReadFile;

namespace {

// An object as a log line shows it: a long one by its last 93 characters.
std::string Shown(const std::string& object) {
  return object.size() > 96 ? "..." + object.substr(object.size() - 93) : object;
}

std::string LogFile(const std::string& dir, const std::string& root = "/common") {
  return dir + root + "/ORVILEX/log/logprobe.log";
}

// The second local user, made when missing (as root); false with the reason
// when no process can run as another user here.
struct SecondUser {
  std::string uid, gid;
  std::string why;
  // The command line prefix that runs a program as this user.
  std::string As() const { return "setpriv --reuid=" + uid + " --regid=" + gid + " --clear-groups -- "; }
};

SecondUser FindSecondUser() {
  SecondUser u;
  if (geteuid() != 0) {
    u.why = "only root can run a process as the second user vaun-test2";
    return u;
  }
  auto id = [](const char* opt) {
    std::string v = RunCommand(std::string("id ") + opt + " vaun-test2 2>/dev/null");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  };
  u.uid = id("-u");
  if (u.uid.empty()) {
    RunCommand("useradd --system --no-create-home --shell /usr/sbin/nologin vaun-test2 >/dev/null 2>&1");
    u.uid = id("-u");
  }
  u.gid = id("-g");
  if (u.uid.empty() || u.gid.empty()) {
    u.why = "the second user vaun-test2 does not exist and useradd could not make it";
  } else if (RunCommand(u.As() + "sh -c 'echo $(id -u)'") != u.uid + "\n") {
    u.why = "setpriv cannot run a process as vaun-test2";
  }
  return u;
}

#define REQUIRE_SECOND_USER(u)     \
  SecondUser u = FindSecondUser(); \
  if (!u.why.empty()) GTEST_SKIP() << u.why;

void Chown(const std::string& path, const SecondUser& u) {
  ASSERT_EQ(RunCommand("chown -R " + u.uid + ":" + u.gid + " " + Quote(path) + "; echo $?"), "0\n") << path;
}

// A copy of logprobe in dir/prog, so that its program folder is the test's
// own; with a file "log" there, the program folder's "log/" cannot be used.
std::string PrivateProgram(const std::string& dir) {
  std::string prog = dir + "/prog";
  std::string cmd = "mkdir -p " + Quote(prog) + " && cp " + Quote(testsupport::TestBinDir() + "/logprobe") + " " +
                    Quote(prog) + " && ln -s " + Quote(testsupport::ProductDir() + "/libvaunplatform.so") + " " +
                    Quote(prog + "/libvaunplatform.so") + " && touch " + Quote(prog + "/log");
  return system(cmd.c_str()) == 0 ? prog + "/logprobe" : "";
}

// A log that is rotated while other processes write into it keeps every
// line: in the archives, in a file moved aside, or in the new log.
TEST(SharedLog, RotationWhileOthersWriteLosesNoLine) {
  std::string dir = testsupport::ScratchDir("shared-rotate");
  std::ofstream(dir + "/vaun.oxp") << "[main]\nmaxlogfilesize=1\n";  // any log is rotated at a start
  ASSERT_EQ(system(("mkdir -p " + Quote(dir + "/common/ORVILEX/log")).c_str()), 0);
  std::ofstream(LogFile(dir)) << "[01.01.2027 00:00:00] old\r\n";
  const int kWriters = 4, kLines = 1500, kRotators = 8;
  // Each process on a clock of its own minute: every start may rotate.
  auto clock = [](int minute) { return "VAUN_SIMULATED_TIME=" + std::to_string(1800000000 + 60 * minute); };
  std::string script;
  for (int w = 0; w < kWriters; ++w) {
    script += testsupport::Command(dir, testsupport::TestBinDir() + "/logprobe",
                                   {"lines", std::to_string(kLines), "w" + std::to_string(w)}, clock(w)) +
              "w" + std::to_string(w) + ".txt & ";
  }
  script += "sleep 0.3; ";
  for (int r = 0; r < kRotators; ++r) {
    script += testsupport::Command(dir, testsupport::TestBinDir() + "/logprobe", {"line", "r" + std::to_string(r)},
                                   clock(10 + r)) +
              "r" + std::to_string(r) + ".txt & sleep 0.15; ";
  }
  // The stderr redirections of the commands above end in ".../stderr.txt"
  // followed by a suffix, one file per process.
  RunCommand("cd " + Quote(dir) + " && " + script + "wait");

  std::string all = ReadFile(LogFile(dir));
  std::string listing = RunCommand("cd " + Quote(dir + "/common/ORVILEX/log") + " && ls");
  int archives = 0;
  std::istringstream names(listing);
  for (std::string name; std::getline(names, name);) {
    std::string path = dir + "/common/ORVILEX/log/" + name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".zip") {
      all += RunCommand("unzip -p " + Quote(path) + " logprobe.log");
      archives++;
    } else if (name != "logprobe.log") {
      all += ReadFile(path);  // moved aside, not zipped
    }
  }
  EXPECT_GE(archives, 2) << listing;
  std::map<std::string, int> seen;
  for (const std::string& m : Messages(all)) seen[m]++;
  int lost = 0, doubled = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kLines; ++i) {
      int n = seen["w" + std::to_string(w) + " " + std::to_string(i)];
      lost += n == 0;
      doubled += n > 1;
    }
  }
  for (int r = 0; r < kRotators; ++r) lost += seen["r" + std::to_string(r)] == 0;
  EXPECT_EQ(lost, 0) << "of " << kWriters * kLines + kRotators << " lines; files: " << listing;
  EXPECT_EQ(doubled, 0);
}

// No folder of the log can be used: the log goes into the user's own data
// folder, never into the shared temporary folder.
TEST(SharedLog, TheLogNeverFallsBackIntoTheTemporaryFolder) {
  std::string dir = testsupport::ScratchDir("shared-notemp");
  std::string prog = dir + "/prog";
  std::string program = PrivateProgram(dir);
  ASSERT_NE(program, "");
  ASSERT_EQ(system(("mkdir " + Quote(dir + "/tmp") + " && touch " + Quote(dir + "/blocker")).c_str()), 0);
  int status = -1;
  RunCommand(
      testsupport::Command(dir, program, {"line", "here"},
                           "VAUN_COMMON_APPDATA=" + Quote(dir + "/blocker/common") + " TMPDIR=" + Quote(dir + "/tmp")),
      &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> got = Messages(ReadFile(LogFile(dir, "/user")));
  ASSERT_EQ(got.size(), 3u) << ReadFile(dir + "/stderr.txt");
  EXPECT_EQ(got[0].substr(0, 11 + Shown(prog).size()), "error log <" + Shown(prog)) << got[0];
  EXPECT_NE(got[0].find("/log/"), std::string::npos) << got[0];
  EXPECT_EQ(got[2], "here");
  EXPECT_EQ(RunCommand("ls -A " + Quote(dir + "/tmp")), "");
}

// What another user plants where the log goes (a shared log folder) is never
// written into or waited for: the log goes into the user's own data folder
// and says why.
TEST(SharedLog, PlantedFifosLinksAndOtherUsersFilesAreRefused) {
  SecondUser other = FindSecondUser();
  struct Case {
    const char* name;
    bool needs_user;
  } cases[] = {{"fifo", false}, {"link", false}, {"other-users-file", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_user && !other.why.empty()) continue;  // reported below as a skip
    std::string dir = testsupport::ScratchDir(std::string("shared-planted-") + c.name);
    std::string folder = dir + "/common/ORVILEX/log";
    ASSERT_EQ(system(("mkdir -p " + Quote(folder) + " && chmod 1777 " + Quote(folder)).c_str()), 0);
    std::string planted = folder + "/logprobe.log";
    std::string target = dir + "/victim.txt";
    std::ofstream(target) << "victim\n";
    if (std::string(c.name) == "fifo") {
      ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0);
    } else if (std::string(c.name) == "link") {
      ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    } else {
      ASSERT_EQ(RunCommand(other.As() + "sh -c " +
                           Quote("echo planted > " + Quote(planted) + " && chmod 666 " + Quote(planted) + "; echo $?")),
                "0\n");
    }
    int status = -1;
    // A hang on the FIFO would end at the time-out with status 124.
    std::string program = PrivateProgram(dir);
    ASSERT_NE(program, "");
    RunCommand("timeout 60 sh -c " + Quote(testsupport::Command(dir, program, {"line", "secret"})), &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> got = Messages(ReadFile(LogFile(dir, "/user")));
    EXPECT_EQ(got, (std::vector<std::string>{"error log <" + Shown(planted) + ">: cannot write (5 Access is denied.)",
                                             "note log <" + Shown(LogFile(dir, "/user")) + ">: logging here instead",
                                             "secret"}))
        << ReadFile(dir + "/stderr.txt");
    EXPECT_EQ(ReadFile(target), "victim\n");
    if (std::string(c.name) == "other-users-file") {
      EXPECT_EQ(ReadFile(planted), "planted\n");
    }
  }
  if (!other.why.empty()) GTEST_SKIP() << "the other user's file was not tried: " << other.why;
}

// A log folder that exists but that the program's user may not write (made
// by root): the log goes into the user's own data folder, and its first line
// names the file that could not be written and why.
TEST(SharedLog, ALogFolderThatCannotBeWrittenFallsBackAndSaysWhy) {
  REQUIRE_SECOND_USER(other);
  std::string dir = testsupport::ScratchDir("shared-readonly");
  std::string folder = dir + "/common/ORVILEX/log";
  Chown(dir, other);  // the user's own folders; the log folder below is root's
  ASSERT_EQ(system(("mkdir -p " + Quote(folder) + " && chmod 755 " + Quote(folder) + " " + Quote(dir)).c_str()), 0);
  int status = -1;
  RunCommand(testsupport::Command(dir, "/usr/bin/setpriv",
                                  {"--reuid=" + other.uid, "--regid=" + other.gid, "--clear-groups", "--",
                                   testsupport::TestBinDir() + "/logprobe", "line", "as the web server"}),
             &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> got = Messages(ReadFile(LogFile(dir, "/user")));
  EXPECT_EQ(got,
            (std::vector<std::string>{"error log <" + Shown(folder + "/logprobe.log") + ">: cannot write (5 Access is denied.)",
                                      "note log <" + Shown(LogFile(dir, "/user")) + ">: logging here instead",
                                      "as the web server"}))
      << ReadFile(dir + "/stderr.txt");
  EXPECT_FALSE(Exists(folder + "/logprobe.log"));
  // The same lines went to standard error.
  EXPECT_NE(ReadFile(dir + "/stderr.txt").find("] as the web server\r\n"), std::string::npos);
}

// The web gateways' log folder belongs to the service user and is shared
// with the web server's user through its group (group-writable, set-group-id).
// Root running a gateway by hand writes the first line: the file becomes the
// folder's owner's and stays writable by the group, so the web server's user
// goes on writing the same log.
TEST(SharedLog, RootsFirstLineLeavesAGroupLogToTheGroup) {
  REQUIRE_SECOND_USER(owner);  // the service user
  if (RunCommand("id -u www-data 2>/dev/null") != "33\n" || RunCommand("id -g www-data 2>/dev/null") != "33\n") {
    GTEST_SKIP() << "the web server's user www-data (33:33) does not exist";
  }
  std::string dir = testsupport::ScratchDir("shared-group-log");
  std::string folder = dir + "/common/ORVILEX/log";
  ASSERT_EQ(system(("mkdir -p " + Quote(folder) + " " + Quote(dir + "/user") + " && chmod 755 " + Quote(dir) +
                    " && chown 33:33 " + Quote(dir + "/user") + " && cd " + Quote(dir) + " && chown " + owner.uid +
                    ":33 common common/ORVILEX common/ORVILEX/log && chmod 2770 common common/ORVILEX common/ORVILEX/log")
                       .c_str()),
            0);
  const std::string probe = testsupport::TestBinDir() + "/logprobe";
  RunCommand(testsupport::Command(dir, probe, {"line", "by root"}));
  RunCommand(testsupport::Command(
      dir, "/usr/bin/setpriv",
      {"--reuid=33", "--regid=33", "--clear-groups", "--", probe, "line", "by the web server"}));
  EXPECT_EQ(Messages(ReadFile(LogFile(dir))), (std::vector<std::string>{"by root", "by the web server"}))
      << ReadFile(LogFile(dir, "/user"));
  struct stat st;
  ASSERT_EQ(stat(LogFile(dir).c_str(), &st), 0);
  EXPECT_EQ(std::to_string(st.st_uid), owner.uid);
  EXPECT_EQ(st.st_gid, 33u);
  EXPECT_FALSE(Exists(LogFile(dir, "/user")));
}

// Another user who owns "/tmp/vaun-<uid>" of a user, or may write into it,
// could hold that user's named mutexes (and plant lock files): such a folder
// is refused, and a private one in the user's data folder is used instead.
TEST(SharedMutexFolder, AFolderNotTheUsersAloneIsRefused) {
  REQUIRE_SECOND_USER(victim);
  std::string shared = "/tmp/vaun-" + victim.uid;
  struct Case {
    const char* name;
    bool victims_own;  // the victim's own folder, but open to others
  } cases[] = {{"another owner", false}, {"open to others", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = testsupport::ScratchDir("shared-mutexdir");
    ASSERT_EQ(system(("chmod 755 " + Quote(dir)).c_str()), 0);
    Chown(dir, victim);
    ASSERT_EQ(
        system(("rm -rf " + Quote(shared) + " && mkdir " + Quote(shared) + " && chmod 777 " + Quote(shared)).c_str()),
        0);
    if (c.victims_own) Chown(shared, victim);
    // The other side holds the name "OwnedHere" and owns it: a shared lock on
    // byte 0 and an exclusive one on byte 1 of its lock file.
    int fd = open((shared + "/mutex.OwnedHere").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0666);
    struct flock name {};
    name.l_type = F_RDLCK;
    name.l_whence = SEEK_SET;
    name.l_start = 0;
    name.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &name), 0);
    struct flock owner = name;
    owner.l_type = F_WRLCK;
    owner.l_start = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &owner), 0);
    std::string out =
        RunCommand("cd " + Quote(dir) + " && env -u VAUN_RUNTIME_DIR -u XDG_RUNTIME_DIR VAUN_USER_APPDATA=" +
                   Quote(dir + "/user") + " VAUN_COMMON_APPDATA=" + Quote(dir + "/user/common") + " " + victim.As() +
                   Quote(testsupport::TestBinDir() + "/logprobe") + " mutex-try OwnedHere 300 2>/dev/null");
    close(fd);
    EXPECT_EQ(out, "wait failed\n") << "the other side's hold must not reach the user";
    struct stat st;
    ASSERT_EQ(lstat((dir + "/user/vaun-run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::to_string(st.st_uid), victim.uid);
    RunCommand("rm -rf " + Quote(shared));
  }
}

}  // namespace

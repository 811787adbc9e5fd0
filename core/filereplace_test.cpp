// The one way files are replaced: FileReplaceOpen / Write / Commit / Abort and
// FileWriteAll over them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "testsupport/files_testutil.h"

namespace {

using testsupport::LogWatch;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteText;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = d ? readdir(d) : nullptr) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  }
  if (d) closedir(d);
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The mode rule holds whatever the umask: new files 0664 (or the mode asked
// for) less the umask, replaced files keep theirs; none is writable by others.
TEST(FileReplace, ModesUnderAnyUmask) {
  const std::string dir = ScratchDir("replace-mode");
  mode_t old = umask(0);
  EXPECT_EQ(FileWriteAll((dir + "/new").c_str(), "a", 1), 1);
  EXPECT_EQ(ModeOf(dir + "/new"), 0664u);
  FileReplacement r;
  ASSERT_EQ(FileReplaceOpen(&r, (dir + "/private").c_str(), 0600), 1);
  ASSERT_EQ(FileReplaceCommit(&r), 1);
  EXPECT_EQ(ModeOf(dir + "/private"), 0600u);
  WriteText(dir + "/kept", "old");
  chmod((dir + "/kept").c_str(), 0640);
  WriteText(dir + "/open", "old");
  chmod((dir + "/open").c_str(), 0666);
  umask(077);
  EXPECT_EQ(FileWriteAll((dir + "/kept").c_str(), "new", 3), 1);
  EXPECT_EQ(FileWriteAll((dir + "/open").c_str(), "new", 3), 1);
  EXPECT_EQ(FileWriteAll((dir + "/masked").c_str(), "new", 3), 1);
  umask(old);
  EXPECT_EQ(ModeOf(dir + "/kept"), 0640u);
  EXPECT_EQ(ModeOf(dir + "/open"), 0664u);
  EXPECT_EQ(ModeOf(dir + "/masked"), 0600u);
  EXPECT_EQ(ReadFile(dir + "/kept"), "new");
}

// Until the commit the old content stays readable under the name; an abort
// leaves it and no trace of the new file.
TEST(FileReplace, OldContentUntilCommit) {
  const std::string dir = ScratchDir("replace-commit");
  const std::string path = dir + "/f";
  WriteText(path, "old");
  FileReplacement r;
  ASSERT_EQ(FileReplaceOpen(&r, path.c_str(), 0), 1);
  ASSERT_EQ(FileReplaceWrite(&r, "new content", 11), 1);
  EXPECT_EQ(ReadFile(path), "old");
  FileReplaceAbort(&r);
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"f"});

  ASSERT_EQ(FileReplaceOpen(&r, path.c_str(), 0), 1);
  ASSERT_EQ(FileReplaceWrite(&r, "new content", 11), 1);
  ASSERT_EQ(FileReplaceCommit(&r), 1);
  EXPECT_EQ(ReadFile(path), "new content");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"f"});
}

// A link is followed: the file it names gets the content, the link stays.
TEST(FileReplace, ThroughSymbolicLink) {
  const std::string dir = ScratchDir("replace-link");
  WriteText(dir + "/real", "old");
  ASSERT_EQ(symlink("real", (dir + "/link").c_str()), 0);
  EXPECT_EQ(FileWriteAll((dir + "/link").c_str(), "new", 3), 1);
  struct stat st;
  ASSERT_EQ(lstat((dir + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(dir + "/real"), "new");
}

// A FIFO is written into, never replaced by a regular file.
TEST(FileReplace, FifoWrittenInPlace) {
  const std::string dir = ScratchDir("replace-fifo");
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = ReadFile(fifo); });
  EXPECT_EQ(FileWriteAll(fifo.c_str(), "through", 7), 1);
  reader.join();
  EXPECT_EQ(got, "through");
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Names(dir), std::vector<std::string>{"pipe"});
}

// A device is written into: a full one fails (logged with its name), and it
// stays a device. Made with mknod, which only root may do.
TEST(FileReplace, DeviceWrittenInPlace) {
  const std::string dir = ScratchDir("replace-dev");
  const std::string full = dir + "/full";
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "mknod needs root";
  LogWatch log;
  EXPECT_EQ(FileWriteAll(full.c_str(), "x", 1), 0);
  EXPECT_TRUE(log.Has("error files <" + full + ">: cannot write (")) << log.Text();
  struct stat st;
  ASSERT_EQ(lstat(full.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Names(dir), std::vector<std::string>{"full"});
}

// A folder, or a name in a folder that does not exist, fails with the name
// in the log and leaves nothing behind.
TEST(FileReplace, RefusedTargets) {
  const std::string dir = ScratchDir("replace-refused");
  mkdir((dir + "/sub").c_str(), 0775);
  for (const std::string& path : {dir + "/sub", dir + "/missing/f"}) {
    SCOPED_TRACE(path);
    LogWatch log;
    EXPECT_EQ(FileWriteAll(path.c_str(), "x", 1), 0);
    EXPECT_TRUE(log.Has("error files <" + path + ">: cannot write (")) << log.Text();
  }
  EXPECT_EQ(Names(dir), std::vector<std::string>{"sub"});
  EXPECT_TRUE(Names(dir + "/sub").empty());
}

// With "keep existing" the commit never replaces a file that is there.
TEST(FileReplace, KeepExisting) {
  const std::string dir = ScratchDir("replace-keep");
  WriteText(dir + "/f", "old");
  PlatformReplacement r;
  ASSERT_TRUE(PlatformReplaceOpen(&r, (dir + "/f").c_str(), 0, PLATFORM_REPLACE_KEEP_EXISTING));
  ASSERT_TRUE(PlatformReplaceWrite(&r, "new", 3));
  EXPECT_FALSE(PlatformReplaceCommit(&r));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadFile(dir + "/f"), "old");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"f"});
}

}  // namespace

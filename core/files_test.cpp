#include "core/files.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "core/folders.h"
#include "core/profile.h"
#include "testsupport/files_testutil.h"

namespace {

using testsupport::LogWatch;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteText;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir("files");
    profile_ = dir_ + "/vaun.oxp";
    setenv("VAUN_PROFILE", profile_.c_str(), 1);
    ProfileForget();
  }
  void TearDown() override {
    unsetenv("VAUN_PROFILE");
    ProfileForget();
  }
  std::string dir_, profile_;
};

TEST_F(Files, VirtualPaths) {
  WriteText(profile_,
            "[spool]\nvoice.in=/v/in/\nvoice.out=/v/out/\nmail.in=/m/in/\nmail.out=/m/out/\nfax.in=/f/in/\n"
            "fax.out=/srv/spool/out/\n[tts]\npcm_record=/rec/\n[http]\ncgi-bin=/cgi/\n");
  struct Case {
    const char* in;
    const char* out;  // NULL: no real path
  } cases[] = {
      {"/voice.in/a", "/v/in/a"},
      {"/voice.out/a", "/v/out/a"},
      {"/mail.in/a", "/m/in/a"},
      {"/mail.out/a", "/m/out/a"},
      {"/fax.in/a", "/f/in/a"},
      {"/fax.out/a.tif", "/srv/spool/out/a.tif"},
      {"/record/x.pcm", "/rec/x.pcm"},
      {"/cgi-bin/up.cgi", "/cgi/up.cgi"},
      {"/FAX.OUT/A.Tif", "/srv/spool/out/A.Tif"},  // prefix in any case, the rest as it is
      {"/fax.out/sub/b.tif", "/srv/spool/out/sub/b.tif"},
      {"/unknown/a", nullptr},
      {"fax.out/a", nullptr},
  };
  for (const Case& c : cases) {
    char out[260] = "untouched";
    LogWatch log;
    char* r = MapVirtualPath(out, sizeof out, c.in);
    if (c.out) {
      EXPECT_EQ(r, out) << c.in;
      EXPECT_STREQ(out, c.out) << c.in;
    } else {
      EXPECT_EQ(r, nullptr) << c.in;
      EXPECT_STREQ(out, "untouched") << c.in;
      EXPECT_EQ(log.Text(), "") << c.in;
    }
  }
  EXPECT_EQ(MapVirtualPath(nullptr, 10, "/fax.in/a"), nullptr);
  // A folder setting names the folder with or without its trailing '/'.
  ProfileSetString("spool", "fax.out", "/srv/spool/out");
  char out[260];
  EXPECT_STREQ(MapVirtualPath(out, sizeof out, "/fax.out/a.tif"), "/srv/spool/out/a.tif");
  EXPECT_STREQ(MapVirtualPath(out, sizeof out, "/fax.out/"), "/srv/spool/out/");
  // A path that does not fit is no path: a cut one would name another file.
  char small[8];
  LogWatch log;
  EXPECT_EQ(MapVirtualPath(small, sizeof small, "/fax.in/abcdef"), nullptr);
  EXPECT_STREQ(small, "");
  EXPECT_TRUE(log.Has("error files </fax.in/abcdef>: does not fit into 8 bytes")) << log.Text();
  EXPECT_STREQ(MapVirtualPath(small, sizeof small, "/fax.in/a"), "/f/in/a");  // 8 with the NUL
}

TEST_F(Files, UnsetFolderIsLogged) {
  WriteText(profile_, "[tts]\npcm_record=\n");
  char out[260] = "x";
  LogWatch log;
  EXPECT_EQ(MapVirtualPath(out, sizeof out, "/record/x.pcm"), nullptr);
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(log.Has("error files: tts/pcm_record not specified"));
}

TEST_F(Files, VirtualPathsStayInsideTheirFolder) {
  WriteText(profile_, "[spool]\nfax.out=/srv/spool/out/\n");
  for (const char* bad : {"/fax.out/../../etc/passwd", "/fax.out/a/../../b", "/fax.out/..", "/fax.out/a\\..\\..\\b"}) {
    char out[260];
    LogWatch log;
    EXPECT_EQ(MapVirtualPath(out, sizeof out, bad), nullptr) << bad;
    EXPECT_TRUE(log.Has("leaves its folder")) << bad;
  }
  char out[260];
  EXPECT_STREQ(MapVirtualPath(out, sizeof out, "/fax.out/a..b/..c"), "/srv/spool/out/a..b/..c");
}

TEST_F(Files, ExpandVirtualPaths) {
  WriteText(profile_, "[spool]\nfax.in=/data/fax.in/\nfax.out=/o/\nmail.in=\n");
  char text[128] = "cp /fax.in/a.tif /fax.out/b.tif /fax.in/c";
  EXPECT_EQ(ExpandVirtualPaths(text, sizeof text), 1);
  // A folder that itself holds "fax.in/" is not expanded again.
  EXPECT_STREQ(text, "cp /data/fax.in/a.tif /o/b.tif /data/fax.in/c");
  char unset[64] = "x /mail.in/m y";
  LogWatch log;
  EXPECT_EQ(ExpandVirtualPaths(unset, sizeof unset), 0);
  EXPECT_STREQ(unset, "x /mail.in/m y");
  EXPECT_TRUE(log.Has("error files: spool/mail.in not specified"));
  char cut[16] = "/fax.out/abcdef";
  EXPECT_EQ(ExpandVirtualPaths(cut, sizeof cut), 1);
  EXPECT_STREQ(cut, "/o/abcdef");
  char none[16] = "plain";
  EXPECT_EQ(ExpandVirtualPaths(none, sizeof none), 0);
  WriteText(profile_, "[spool]\nfax.in=/data/fax.in\n");
  char bare[64] = "cp /fax.in/a.tif .";
  EXPECT_EQ(ExpandVirtualPaths(bare, sizeof bare), 1);
  EXPECT_STREQ(bare, "cp /data/fax.in/a.tif .");
}

TEST(PathJoin, AFolderIsAFolderWithOrWithoutItsSeparator) {
  struct Case {
    const char* folder;
    const char* name;
    const char* out;
  } cases[] = {
      {"/srv/fax/in", "a.pdf", "/srv/fax/in/a.pdf"},
      {"/srv/fax/in/", "a.pdf", "/srv/fax/in/a.pdf"},
      {"C:\\fax\\", "a.pdf", "C:\\fax\\a.pdf"},
      {"/srv", "", "/srv/"},
      {"", "a.pdf", "a.pdf"},
      {"/", "a", "/a"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(PathJoin(out, sizeof out, c.folder, c.name), int(strlen(c.out))) << c.folder;
    EXPECT_STREQ(out, c.out) << c.folder;
  }
  // In place, and cut (the length tried tells).
  char buf[12] = "/srv/fax";
  EXPECT_EQ(PathJoin(buf, sizeof buf, buf, "in"), 11);
  EXPECT_STREQ(buf, "/srv/fax/in");
  EXPECT_EQ(PathJoin(buf, sizeof buf, buf, "x"), 13);
}

TEST_F(Files, ReadWriteAndSize) {
  std::string empty = dir_ + "/empty", data = dir_ + "/data";
  WriteText(empty, "");
  int size = -1;
  char* buf = FileReadAll(empty.c_str(), &size);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(buf[0], 0);
  free(buf);
  EXPECT_EQ(FileReadAll((dir_ + "/missing").c_str(), &size), nullptr);
  EXPECT_EQ(FileGetSize(empty.c_str()), 0);
  EXPECT_EQ(FileGetSize((dir_ + "/missing").c_str()), 0);

  mode_t old = umask(0);
  EXPECT_EQ(FileWriteAll(data.c_str(), "abc\0def", 7), 1);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
  EXPECT_EQ(FileGetSize(data.c_str()), 7);
  buf = FileReadAll(data.c_str(), nullptr);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(memcmp(buf, "abc\0def\0", 8), 0);
  free(buf);
  EXPECT_EQ(FileWriteAll((dir_ + "/no/such").c_str(), "x", 1), 0);

  EXPECT_EQ(FileExists(data.c_str()), 1);
  EXPECT_EQ(FileExists(dir_.c_str()), 1);
  EXPECT_EQ(FileExists((dir_ + "/missing").c_str()), 0);
  EXPECT_EQ(FileExists(nullptr), 0);

  EXPECT_EQ(FileChangeExtension(data.c_str(), "txt"), 1);
  EXPECT_EQ(FileExists((dir_ + "/data.txt").c_str()), 1);
}

TEST_F(Files, SizesOfFiles) {
  // A sparse file above 2 GiB takes no disk space but must not read as 0.
  std::string big = dir_ + "/big", small = dir_ + "/small";
  WriteText(small, "12345");
  FILE* f = fopen(big.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ftruncate(fileno(f), off_t(3000000000LL)), 0);
  fclose(f);
  struct Case {
    std::string path;
    long size;
  } cases[] = {{small, 5}, {big, LONG_MAX}, {dir_ + "/missing", 0}, {dir_, 0}};
  for (const Case& c : cases) EXPECT_EQ(FileGetSize(c.path.c_str()), c.size) << c.path;
  unlink(big.c_str());
}

TEST_F(Files, TemporaryFilesAreNewAndPrivate) {
  std::string tmp = ScratchDir("tmp");
  setenv("TMPDIR", tmp.c_str(), 1);
  char a[260], b[260];
  FILE* fa = FileCreateTemp(a, sizeof a, ".pdf");
  FILE* fb = FileCreateTemp(b, sizeof b, nullptr);
  ASSERT_NE(fa, nullptr);
  ASSERT_NE(fb, nullptr);
  fclose(fa);
  fclose(fb);
  unsetenv("TMPDIR");
  std::string sa = a, sb = b;
  EXPECT_EQ(sa.rfind(tmp + "/vaun", 0), 0u) << sa;
  EXPECT_EQ(sa.size(), tmp.size() + 1 + 4 + 16 + 4);  // vaun, two 8-digit numbers, ".pdf"
  EXPECT_EQ(sa.substr(sa.size() - 5), "0.pdf") << sa;
  EXPECT_EQ(sb.substr(sb.size() - 4), ".tmp");
  struct stat st;
  ASSERT_EQ(stat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Names that exist already, also as links planted to another file, are
  // passed over and the file behind them is left alone.
  unsigned thread = 0, counter = 0;
  ASSERT_EQ(sscanf(sb.c_str() + tmp.size() + 1, "vaun%8x%8x.tmp", &thread, &counter), 2);
  std::string victim = dir_ + "/victim";
  WriteText(victim, "keep");
  for (unsigned i = 1; i <= 3; i++) {
    char planted[300];
    snprintf(planted, sizeof planted, "%s/vaun%08x%08x.tmp", tmp.c_str(), thread, counter + i);
    ASSERT_EQ(symlink(victim.c_str(), planted), 0);
  }
  char c[260];
  FILE* fc = FileCreateTemp(c, sizeof c, "tmp");
  ASSERT_NE(fc, nullptr);
  fputs("new", fc);
  fclose(fc);
  char expected[300];
  snprintf(expected, sizeof expected, "%s/vaun%08x%08x.tmp", tmp.c_str(), thread, counter + 4);
  EXPECT_STREQ(c, expected);
  EXPECT_EQ(ReadFile(victim), "keep");
  // Without a buffer the file is still made.
  FILE* fd = FileCreateTemp(nullptr, 0, "x");
  ASSERT_NE(fd, nullptr);
  fclose(fd);
}

TEST(FileNames, PartsOfPaths) {
  struct Case {
    const char* path;
    const char* name;
    const char* ext;  // NULL: none
  } cases[] = {
      {"dir/sub\\name.txt", "name.txt", "txt"},
      {"name.txt", "name.txt", "txt"},
      {"D:\\a.b\\file", "file", "b\\file"},  // the last '.' of the whole text
      {"/a/b/", "", nullptr},
      {"plain", "plain", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(PathFileName(c.path), c.name) << c.path;
    if (c.ext) {
      EXPECT_STREQ(PathExtension(c.path), c.ext) << c.path;
    } else {
      EXPECT_EQ(PathExtension(c.path), nullptr) << c.path;
    }
  }

  char exe[260];
  ASSERT_TRUE(ModuleDir(nullptr, exe, sizeof exe));
  std::string below = std::string(exe) + "tts/a.so";
  EXPECT_STREQ(PathStripExeDir(below.c_str()), "tts/a.so");
  EXPECT_STREQ(PathStripExeDir("/elsewhere/a.so"), "/elsewhere/a.so");
}

TEST_F(Files, TimesAndVersions) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  std::string f = dir_ + "/t";
  WriteText(f, "x");
  struct timeval tv[2] = {{1709445909, 0}, {1709445909, 0}};  // 3.3.2024 06:05:09 UTC
  ASSERT_EQ(utimes(f.c_str(), tv), 0);
  EXPECT_EQ(FileGetTime(f.c_str()), 1709445909 + 3600);  // local wall clock, winter
  EXPECT_EQ(FileGetTime((dir_ + "/missing").c_str()), 0);
  FILETIME ft{0xD53E8000u, 0x019DB1DEu};  // 1970-01-01
  EXPECT_EQ(FileTimeToUnix(&ft), 0);

  std::string lib = dir_ + "/adapter.so";
  static const char kLib[] =
      "\x7f"
      "ELF...VAUNVERSION=2.5.7.9\0...";
  WriteText(lib, std::string(kLib, sizeof kLib - 1));
  DWORD fms = 0, pms = 0, fls = 0, pls = 0;
  EXPECT_EQ(FileGetVersion(lib.c_str(), &fms, &pms), 1);
  EXPECT_EQ(fms, 0x00020005u);
  EXPECT_EQ(pms, 0x00020005u);
  EXPECT_EQ(FileGetVersionEx(lib.c_str(), nullptr, &fls, nullptr, &pls), 1);
  EXPECT_EQ(fls, 0x00070009u);
  EXPECT_EQ(FileGetVersion(f.c_str(), &fms, &pms), 0);
}

// Temporary folders: new, private, never one that is there already.
TEST(FileRandom, TempFoldersAreMadeExclusively) {
  std::string parent = ScratchDir("tempfolders");
  char a[MAX_PATH], b[MAX_PATH];
  ASSERT_EQ(FileCreateTempFolder(a, sizeof a, parent.c_str(), "job"), 1);
  ASSERT_EQ(FileCreateTempFolder(b, sizeof b, (parent + "/").c_str(), "job"), 1);
  EXPECT_STRNE(a, b);
  std::string name = a;
  EXPECT_EQ(name.rfind(parent + "/job", 0), 0u) << name;
  EXPECT_EQ(name.size(), parent.size() + 1 + 3 + 16 + 1) << name;
  EXPECT_EQ(name.back(), '/');
  struct stat st;
  ASSERT_EQ(stat(a, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Too small a buffer: nothing made, nothing left.
  char small[8];
  EXPECT_EQ(FileCreateTempFolder(small, sizeof small, parent.c_str(), "job"), 0);
  EXPECT_STREQ(small, "");
  // A parent that cannot hold folders.
  EXPECT_EQ(FileCreateTempFolder(a, sizeof a, (parent + "/missing/deeper").c_str(), "job"), 0);
}

// A folder goes with all it holds; what a link points to stays.
TEST(FileRandom, RemoveFolderTakesAllButFollowsNoLink) {
  std::string parent = ScratchDir("removefolder");
  std::string outside = parent + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  WriteText(outside + "/keep", "x");
  char made[MAX_PATH];
  ASSERT_EQ(FileCreateTempFolder(made, sizeof made, parent.c_str(), "work"), 1);
  std::string work = made;
  ASSERT_EQ(mkdir((work + "sub").c_str(), 0700), 0);
  WriteText(work + "sub/a", "a");
  WriteText(work + "b", "b");
  ASSERT_EQ(symlink(outside.c_str(), (work + "link").c_str()), 0);
  EXPECT_EQ(FileRemoveFolder(made), 1);
  struct stat st;
  EXPECT_NE(lstat(work.c_str(), &st), 0);
  EXPECT_EQ(ReadFile(outside + "/keep"), "x");
  EXPECT_EQ(FileRemoveFolder(made), 1);  // gone already
  // A link to a folder is removed as a link.
  std::string link = parent + "/tolink";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  EXPECT_EQ(FileRemoveFolder((link + "/").c_str()), 1);
  EXPECT_NE(lstat(link.c_str(), &st), 0);
  EXPECT_EQ(ReadFile(outside + "/keep"), "x");
}

// Names are claimed by an exclusive create with the mode of the system's
// shared files; a name is passed over while any file of it exists.
TEST(FileClaim, ClaimsAFreeNameWithTheSharedMode) {
  std::string folder = ScratchDir("claim");
  const char* const others[] = {".tif", ".report.pdf", nullptr};
  char stem[64], path[MAX_PATH];
  mode_t old = umask(022);
  // Without the folder's trailing '/'.
  ASSERT_EQ(FileClaimName(folder.c_str(), "fax_1", ".pdf", others, stem, sizeof stem, path, sizeof path), 1);
  EXPECT_STREQ(stem, "fax_1");
  EXPECT_EQ(std::string(path), folder + "/fax_1.pdf");
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 0);
  // Taken by its first file, by another of its files, by a dangling link.
  WriteText(folder + "/fax_1_3.report.pdf", "r");
  ASSERT_EQ(symlink((folder + "/nowhere").c_str(), (folder + "/fax_1_4.pdf").c_str()), 0);
  ASSERT_EQ(FileClaimName((folder + "/").c_str(), "fax_1", ".pdf", others, stem, sizeof stem, path, sizeof path), 1);
  EXPECT_STREQ(stem, "fax_1_2");
  ASSERT_EQ(FileClaimName(folder.c_str(), "fax_1", ".pdf", others, stem, sizeof stem, path, sizeof path), 1);
  EXPECT_STREQ(stem, "fax_1_5");
  EXPECT_NE(stat((folder + "/fax_1_3.pdf").c_str(), &st), 0);  // a claim given up leaves nothing
  EXPECT_NE(stat((folder + "/nowhere").c_str(), &st), 0);      // the link was not followed
  umask(old);
  // Errors: no room for the name, no folder.
  char small[6];
  EXPECT_EQ(FileClaimName(folder.c_str(), "fax_1", ".pdf", others, small, sizeof small, path, sizeof path), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(FileClaimName((folder + "/missing").c_str(), "a", ".pdf", nullptr, stem, sizeof stem, path, sizeof path),
            0);
  EXPECT_NE(GetLastError(), DWORD(ERROR_FILE_EXISTS));  // not mistaken for a full folder
  EXPECT_STREQ(path, "");
}

// A private folder is this user's own folder, closed to others and reached
// without a link; anything else is refused as such, a missing one is made.
TEST(PrivateFolders, OnlyThisUsersClosedFolderCounts) {
  std::string parent = ScratchDir("privatefolders");
  std::string own = parent + "/own", open_ = parent + "/open", file = parent + "/file", link = parent + "/link",
              other = parent + "/other";
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(open_.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open_.c_str(), 0750), 0);
  WriteText(file, "");
  ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  bool other_user = false;
  if (geteuid() == 0) {
    if (const passwd* pw = getpwnam("vaun-test2")) other_user = chown(other.c_str(), pw->pw_uid, pw->pw_gid) == 0;
  }
  struct Case {
    std::string path;
    int is_private;
    DWORD error;
  } cases[] = {
      {own, 1, 0},
      {own + "/", 1, 0},
      {open_, 0, ERROR_ACCESS_DENIED},
      {file, 0, ERROR_ACCESS_DENIED},
      {link, 0, ERROR_ACCESS_DENIED},
      {parent + "/missing", 0, ERROR_FILE_NOT_FOUND},
      {other, other_user ? 0 : 1, other_user ? DWORD(ERROR_ACCESS_DENIED) : 0},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FolderIsPrivate(c.path.c_str()), c.is_private) << c.path;
    if (!c.is_private) {
      EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
  }
  // Made when missing, with nobody else's access; a folder open to others
  // stays as it is.
  std::string made = parent + "/made/";
  EXPECT_EQ(FolderMakePrivate(made.c_str()), 1);
  struct stat st;
  ASSERT_EQ(lstat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(FolderMakePrivate(made.c_str()), 1);
  EXPECT_EQ(FolderMakePrivate(open_.c_str()), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  ASSERT_EQ(lstat(open_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(FolderMakePrivate((parent + "/missing/deeper").c_str()), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

// Only a regular file is opened for reading; a FIFO without a writer is
// refused at once instead of holding the caller.
TEST(FileOpenRegular, OpensRegularFilesOnly) {
  std::string dir = ScratchDir("openregular");
  WriteText(dir + "/data", "abc");
  ASSERT_EQ(symlink((dir + "/data").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  for (const char* name : {"/data", "/link"}) {
    FILE* f = FileOpenRegular((dir + name).c_str());
    ASSERT_NE(f, nullptr) << name;
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 3u);
    EXPECT_STREQ(buf, "abc");
    fclose(f);
  }
  for (const char* name : {"/fifo", "", "/missing"}) {
    EXPECT_EQ(FileOpenRegular((dir + name).c_str()), nullptr) << name;
    EXPECT_NE(GetLastError(), DWORD(0)) << name;
  }
}

// Each call appends its data whole; a new file gets the mode asked for.
TEST(FileAppend, AppendsToAFileOpenedForTheCall) {
  std::string path = ScratchDir("fileappend") + "/out.log";
  EXPECT_EQ(FileAppend(path.c_str(), "one\n", 4, 0640), 1);
  EXPECT_EQ(FileAppend(path.c_str(), "two\n", 4, 0600), 1);
  EXPECT_EQ(FileAppend(path.c_str(), "", 0, 0600), 1);
  EXPECT_EQ(ReadFile(path), "one\ntwo\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
  EXPECT_EQ(FileAppend((path + "/below").c_str(), "x", 1, 0640), 0);
  EXPECT_NE(GetLastError(), DWORD(0));
}

// Only an empty regular file goes; a link to one, a file with data and a
// folder stay.
TEST(FileRemoveIfEmpty, RemovesEmptyRegularFilesOnly) {
  std::string dir = ScratchDir("removeifempty");
  WriteText(dir + "/empty", "");
  WriteText(dir + "/full", "x");
  WriteText(dir + "/target", "");
  ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
  EXPECT_EQ(FileRemoveIfEmpty((dir + "/empty").c_str()), 1);
  struct stat st;
  EXPECT_NE(lstat((dir + "/empty").c_str(), &st), 0);
  for (const char* name : {"/full", "/link", "/folder"}) {
    EXPECT_EQ(FileRemoveIfEmpty((dir + name).c_str()), 0) << name;
    EXPECT_EQ(lstat((dir + name).c_str(), &st), 0) << name;
  }
  EXPECT_EQ(lstat((dir + "/target").c_str(), &st), 0);
  EXPECT_EQ(FileRemoveIfEmpty((dir + "/missing").c_str()), 0);
}

}  // namespace

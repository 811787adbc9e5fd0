// Program folders and system error texts.
#include "core/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testsupport/inproc_log.h"
#include "testsupport/paths.h"

namespace {

TEST(Folders, LogSystemErrorShowsHResultsInHex) {
  testsupport::InProcessLog();
  testsupport::LogWatch mark(testsupport::LogWatch::kFileOnly, testsupport::InProcessLog());
  // 5 and 0x80070005 print the same text, one in decimal and one in hex. 0x80000000 has no text
  // and is printed in decimal with an empty text after it.
  LogSystemError("c", "o", "x", 5);
  LogSystemError("c", "o", "x", 0x80070005u);
  LogSystemError("c", "o", "x", 0x80000000u);
  LogSystemError("files", nullptr, "CreateFile() failed", 32);
  EXPECT_EQ(testsupport::Messages(mark.Text()),
            (std::vector<std::string>{"error c <o>: x (5 Access is denied.)",
                                      "error c <o>: x (80070005 Access is denied.)", "error c <o>: x (2147483648 )",
                                      "error files: CreateFile() failed (32 The process cannot access the file because "
                                      "it is being used by another process.)"}));
}

TEST(Folders, SysErrorTextIsTrimmedOrEmpty) {
  // The starting text "junk" shows that every call overwrites the buffer.
  char buf[64] = "junk";
  EXPECT_EQ(SysErrorText(2, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "The system cannot find the file specified.");
  EXPECT_EQ(SysErrorText(987654, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(SysErrorText(2, nullptr, 10), nullptr);
  char small[8] = "junk";
  SysErrorText(2, small, sizeof small);  // does not fit: empty, never cut mid-text
  EXPECT_STREQ(small, "");
}

TEST(Folders, AppDataDirByModeCreatedWithoutWriteForOthers) {
  std::string dir = testsupport::ScratchDir("appdata");
  testsupport::ScopedEnv env(dir);
  // A umask of 0 means that any protection against writing by others must come from the code that
  // creates the folders, not from the process mask.
  mode_t old = umask(0);
  struct Case {
    int mode;
    std::string root;
  } cases[] = {{2, "/user"}, {0, "/common"}, {1, "/common"}, {3, "/common"}, {4, "/common"}, {2, "/user"}};
  for (const Case& c : cases) {
    char out[MAX_PATH] = "";
    EXPECT_EQ(AppDataDir(out, sizeof out, c.mode), 1) << c.mode;
    EXPECT_EQ(std::string(out), dir + c.root + "/ORVILEX/") << c.mode;
  }
  umask(old);
  char out[MAX_PATH] = "";
  EXPECT_EQ(CommonAppDataDir(out, sizeof out), 1);
  EXPECT_EQ(std::string(out), dir + "/common/ORVILEX/");
  for (std::string p : {dir + "/user", dir + "/user/ORVILEX", dir + "/common/ORVILEX"}) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << p;
  }
  EXPECT_EQ(AppDataDir(nullptr, 10, 1), 0);
  char tiny[8] = "keep";
  // Eight bytes cannot hold the folder path, so the call returns 0.
  EXPECT_EQ(AppDataDir(tiny, sizeof tiny, 1), 0);
}

TEST(Folders, ModuleDirAndFileName) {
  char dir[MAX_PATH], name[MAX_PATH];
  ASSERT_EQ(ModuleDir(nullptr, dir, sizeof dir), 1);
  EXPECT_EQ(std::string(dir), testsupport::TestBinDir() + "/");
  ASSERT_EQ(ModuleFileName(nullptr, name, sizeof name), 1);
  EXPECT_STREQ(name, "core_tests");
  // A module loaded from the test binaries folder reports its own file name, not the executable's.
  HMODULE module = LoadLibraryA(testsupport::TestBinPath("logprobe.oxd").c_str());
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(ModuleDir(module, dir, sizeof dir), 1);
  EXPECT_EQ(std::string(dir), testsupport::TestBinDir() + "/");
  ASSERT_EQ(ModuleFileName(module, name, sizeof name), 1);
  EXPECT_STREQ(name, "logprobe.oxd");
  FreeLibrary(module);
  char small[4];
  // Four bytes cannot hold the folder path, so the call returns 0.
  EXPECT_EQ(ModuleDir(nullptr, small, sizeof small), 0);
}

}  // namespace

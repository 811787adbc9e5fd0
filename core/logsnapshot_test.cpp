/*
 * Runs LogSnapshotZip inside a scratch folder laid out like the program's folder, with settings
 * and a log under the folder AppDataDir names, and checks the archive with the external unzip tool
 * rather than the zip code under test. SetUp must change into the scratch folder last, because the
 * snapshot takes its relative names from the current folder; TearDown changes back. The tests
 * check the entry list, entry contents and file mode, and that the current folder and data folder
 * are left as they were.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/folders.h"
#include "core/logsnapshot.h"
#include "testsupport/files_testutil.h"

namespace {

using testsupport::ScratchDir;
using testsupport::WriteText;

// The archive's entry names as the independent unzip tool lists them.
std::string UnzipList(const std::string& zip) {
  std::string out;
  // Each name comes on its own line, so callers search for "name\n"; a failed popen gives an empty
  // list.
  FILE* p = popen(("unzip -Z1 '" + zip + "'").c_str(), "r");
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) out += line;
  pclose(p);
  return out;
}

std::string UnzipEntry(const std::string& zip, const std::string& entry) {
  std::string out;
  // unzip -p writes the entry's raw bytes, and fread keeps them byte for byte, so a carriage
  // return survives the comparison.
  FILE* p = popen(("unzip -p '" + zip + "' '" + entry + "'").c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir("snap");
    WriteText(dir_ + "/vaun.oxp", "[main]\n");
    WriteText(dir_ + "/Setup.log", "setup\n");
    mkdir((dir_ + "/audio").c_str(), 0775);
    // A folder whose name matches *.log, there to show that folders are left out of the archive.
    mkdir((dir_ + "/audio/folder.log").c_str(), 0775);
    WriteText(dir_ + "/audio/conv.log", "a\n");
    // Does not match *.log, so it must stay out of the archive.
    WriteText(dir_ + "/audio/conv.txt", "not a log\n");
    mkdir((dir_ + "/spool").c_str(), 0775);
    mkdir((dir_ + "/spool/mail").c_str(), 0775);
    mkdir((dir_ + "/spool/mail/outgoing").c_str(), 0775);
    WriteText(dir_ + "/spool/mail/outgoing/m1.eml", "mail\n");
    char data[MAX_PATH];
    ASSERT_TRUE(AppDataDir(data, sizeof data, 0));
    data_ = data;
    WriteText(data_ + "vaun.oxp", "[data]\n");
    mkdir((data_ + "log").c_str(), 0775);
    WriteText(data_ + "log/server.log", "line\n");
    getcwd(old_, sizeof old_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override { chdir(old_); }
  std::string dir_, data_;
  char old_[4096];
};

TEST_F(Snapshot, PacksLogsSettingsAndComment) {
  char zip[MAX_PATH];
  ASSERT_EQ(LogSnapshotZip(zip, sizeof zip, "first line\nsecond"), 1);
  char cwd[4096], real[4096];
  ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
  // realpath is needed because getcwd reports the resolved folder while dir_ may pass through a
  // link.
  EXPECT_STREQ(getcwd(cwd, sizeof cwd), real);  // the current folder is back
  std::string path = zip;
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  EXPECT_EQ(path.rfind(std::string(temp) + "ORVILEX_Logfile_Snapshot_", 0), 0u) << path;
  EXPECT_EQ(path.substr(path.size() - 4), ".zip");
  struct stat st;
  ASSERT_EQ(stat(zip, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string list = UnzipList(path);
  for (const char* entry : {"vaun.oxp\n", "Setup.log\n", "audio/conv.log\n", "spool/mail/outgoing/m1.eml\n",
                            "log/server.log\n", "log/_comment.txt\n"})
    EXPECT_NE(list.find(entry), std::string::npos) << entry << " in\n" << list;
  EXPECT_EQ(list.find("conv.txt"), std::string::npos);
  EXPECT_EQ(list.find("folder.log"), std::string::npos);
  // The first and last match differ only when vaun.oxp appears twice.
  EXPECT_NE(list.find("vaun.oxp\n"), list.rfind("vaun.oxp\n"));  // the program's and the data folder's
  // Each line break gains a carriage return before it, and no line end is added after the last
  // line.
  EXPECT_EQ(UnzipEntry(path, "log/_comment.txt"), "first line\r\nsecond");
  EXPECT_EQ(UnzipEntry(path, "spool/mail/outgoing/m1.eml"), "mail\n");
  EXPECT_NE(access((data_ + "log/_comment.txt").c_str(), F_OK), 0);
  unlink(zip);
}

TEST_F(Snapshot, NoCommentAndBadArguments) {
  char zip[MAX_PATH];
  ASSERT_EQ(LogSnapshotZip(zip, sizeof zip, ""), 1);
  EXPECT_EQ(UnzipList(zip).find("_comment"), std::string::npos);
  unlink(zip);
  // Bad arguments are refused before any file is created.
  EXPECT_EQ(LogSnapshotZip(nullptr, 10, "x"), 0);
  EXPECT_EQ(LogSnapshotZip(zip, 0, "x"), 0);
}

}  // namespace

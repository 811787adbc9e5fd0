// Zip archives and log rotation, read back with unzip.
#include "core/ziparch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <fstream>

#include "core/profile.h"
#include "testsupport/inproc_log.h"

namespace {

// Errors from unzip are merged into the returned text, so a failing check shows them.
std::string Unzip(const std::string& args) { return RunCommand("unzip " + args + " 2>&1"); }

void WriteFile(const std::string& path, size_t size, char fill = 'x') {
  std::ofstream out(path, std::ios::binary);
  std::string data(size, fill);
  // Each byte takes one of 23 values counting up from fill, so the contents are not uniform and a
  // wrong byte order would show in the comparison.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(fill + (i * 7919 % 23));
  out << data;
}

void SetLocalMTime(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // The time is read as local, with mktime choosing summer time, and it is set as both the access
  // and the modification time.
  parts.tm_isdst = -1;
  utimbuf times{mktime(&parts), mktime(&parts)};
  utime(path.c_str(), &times);
}

TEST(Zip, EntriesAreStreamedWithTheirTimeAndMissingFilesAddNothing) {
  std::string dir = testsupport::ScratchDir("zip");
  std::string big = dir + "/big.bin", small = dir + "/small.txt", archive = dir + "/a.zip";
  // Two full 16384-byte blocks plus 5 bytes make the archiver's copy loop read two full blocks and
  // then a short one.
  WriteFile(big, 2 * 16384 + 5);
  WriteFile(small, 10);
  SetLocalMTime(big, 2021, 2, 1, 3, 4, 6);
  ZipHandle* zip = ZipOpen(archive.c_str(), 0);
  ASSERT_NE(zip, nullptr);
  // A missing file adds no entry: the listing counts only two files.
  EXPECT_EQ(ZipAddFile(zip, (dir + "/missing").c_str()), 0);
  EXPECT_EQ(ZipAddFile(zip, big.c_str()), 1);
  EXPECT_EQ(ZipAddFileAs(zip, small.c_str(), "small.txt"), 1);
  EXPECT_EQ(ZipAddFile(nullptr, big.c_str()), 0);
  EXPECT_EQ(ZipClose(zip), 1);
  EXPECT_EQ(ZipClose(nullptr), 0);
  std::string listing = Unzip("-l " + Quote(archive));
  EXPECT_NE(listing.find("2 files"), std::string::npos) << listing;
  // ZipAddFile names the entry with the path exactly as given, and unzip shows its local write
  // time to the minute.
  EXPECT_NE(listing.find("2021-02-01 03:04   " + big + "\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("   small.txt\n"), std::string::npos) << listing;
  std::string verbose = Unzip("-v " + Quote(archive));  // deflate at level 9 shows as "Defl:X"
  EXPECT_EQ(testsupport::Count(verbose, " Defl:X "), 2) << verbose;
  // The -p option writes out the entries in archive order, so their bytes must equal the two files
  // joined.
  EXPECT_TRUE(Unzip("-p " + Quote(archive)) == testsupport::ReadFile(big) + testsupport::ReadFile(small));
  ZipHandle* more = ZipOpen(archive.c_str(), 1);  // append
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(ZipAddFileAs(more, small.c_str(), "again.txt"), 1);
  EXPECT_EQ(ZipClose(more), 1);
  EXPECT_NE(Unzip("-l " + Quote(archive)).find("3 files"), std::string::npos);
  std::string test = Unzip("-tv " + Quote(archive));
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  EXPECT_EQ(FileDosDateTime((dir + "/missing").c_str()), 0u);
  // The year 2021-1980=41 goes in at bit 25, month 2 at bit 21, day 1 at bit 16, hour 3 at bit 11
  // and minute 4 at bit 5. The seconds are stored halved: 6 becomes 3.
  EXPECT_EQ(FileDosDateTime(big.c_str()), (41u << 25 | 2u << 21 | 1u << 16 | 3u << 11 | 4u << 5 | 3u));
}

struct Rotation : ::testing::Test {
  std::string dir, log;
  testsupport::ScopedEnv env;
  void SetUp() override {
    testsupport::InProcessLog();
    dir = testsupport::ScratchDir("rotate");
    log = dir + "/prog.log";
    env.Set("VAUN_PROFILE", dir + "/vaun.oxp");
    // Dropping the cached profile makes each test read its own profile file.
    ProfileForget();
    // LogRotate and Archive both name the archive from GetLocalTime; the fixed clock keeps the two
    // in the same minute.
    PlatformClockSimulate(int64_t(1612148645) * 1000);  // fixes the archive's minute
  }
  void TearDown() override {
    PlatformClockReal();
    ProfileForget();
  }
  void Limit(const char* value) {
    // With no value, the section is written without the key.
    std::ofstream(dir + "/vaun.oxp") << "[main]\n" << (value ? std::string("maxlogfilesize=") + value + "\n" : "");
  }
  std::string Archive() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    char name[64];
    snprintf(name, sizeof name, ".%04d_%02d_%02d_%02d_%02d.zip", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
    return log + name;
  }
};

TEST_F(Rotation, AtTheSizeBoundary) {
  struct Case {
    const char* limit;
    size_t size;
    bool rotated;
  } cases[] = {{"100", 100, false},        {"100", 101, true},        {"-1", 300000, false},
               {nullptr, 0x200000, false}, {nullptr, 0x200001, true}, {"0", 0x200001, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limit ? c.limit : "(none)") + " " + std::to_string(c.size));
    Limit(c.limit);
    WriteFile(log, c.size);
    std::string original = testsupport::ReadFile(log);
    EXPECT_EQ(LogRotate(log.c_str()), c.rotated ? 1 : 0);
    EXPECT_EQ(testsupport::Exists(log), !c.rotated);
    EXPECT_EQ(testsupport::Exists(Archive()), c.rotated);
    if (c.rotated) {
      std::string listing = Unzip("-l " + Quote(Archive()));
      // The entry is named without its folder.
      EXPECT_NE(listing.find(" prog.log\n"), std::string::npos) << listing;
      EXPECT_NE(listing.find("1 file"), std::string::npos) << listing;
      EXPECT_TRUE(Unzip("-p " + Quote(Archive()) + " prog.log") == original);
      // The archive is removed so that the next case, in the same minute, is not refused as
      // already rotated.
      remove(Archive().c_str());
    }
  }
}

TEST_F(Rotation, OncePerMinuteAndNeverInAnotherFolder) {
  Limit("10");
  WriteFile(log, 50);
  char before[4096], after[4096];
  ASSERT_TRUE(getcwd(before, sizeof before));
  EXPECT_EQ(LogRotate(log.c_str()), 1);
  ASSERT_TRUE(getcwd(after, sizeof after));
  EXPECT_STREQ(before, after);
  WriteFile(log, 50);
  // The second rotation in the same minute is refused because that minute's archive exists, and
  // the log stays in place.
  EXPECT_EQ(LogRotate(log.c_str()), 0) << "this minute's archive exists";
  EXPECT_TRUE(testsupport::Exists(log));
}

TEST_F(Rotation, AnArchiveThatFailsKeepsTheLog) {
  Limit("10");
  WriteFile(log, 50);
  // A year before 1980 gives no DOS time, so the entry is not added. The archive is then deleted
  // and the moved file returns to the log's name.
  SetLocalMTime(log, 1975, 1, 1, 0, 0, 0);  // no DOS time: the entry cannot be added
  EXPECT_EQ(LogRotate(log.c_str()), 0);
  EXPECT_TRUE(testsupport::Exists(log));
  EXPECT_FALSE(testsupport::Exists(Archive()));
}

}  // namespace

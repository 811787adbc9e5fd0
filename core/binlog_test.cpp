/*
 * Checks the binary log from outside by reading back the file it writes. Records are made through
 * the public write calls, then pushed out with LogFlushAll or BinLogFlushQueue, or left to the
 * writer thread. ReadRecords then splits the whole file again by the length fields. The file also
 * holds records from earlier runs and other tests, so each test tags its records with a value
 * built from the process id and looks only at those. The BinLogFile fixture fixes the time zone
 * and puts the real clock back afterwards.
 */
#include "core/binlog.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "testsupport/files_testutil.h"

namespace {

struct Rec {
  uint64_t time_ms;
  std::vector<uint8_t> bytes;
};

// Splits the file into records by their length fields; a length that does
// not fit the file fails the test.
std::vector<Rec> ReadRecords() {
  char path[MAX_PATH];
  BinLogGetFilePath(path, sizeof path, nullptr);
  int size = 0;
  char* data = FileReadAll(path, &size);
  std::vector<Rec> out;
  if (!data) return out;
  int pos = 0;
  // Stops when fewer than the 8 header bytes are left; such a tail leaves pos below size and fails
  // the check after the loop.
  while (pos + 8 <= size) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data + pos);
    // The length is little-endian in bytes 6 and 7, so bytes 0C 00 give 12, an integer record.
    uint16_t len = static_cast<uint16_t>(p[6] | p[7] << 8);
    EXPECT_GE(len, 8);
    EXPECT_LE(pos + len, size);
    if (len < 8 || pos + len > size) break;
    Rec r;
    r.time_ms = 0;
    for (int i = 5; i >= 0; --i) r.time_ms = r.time_ms << 8 | p[i];
    r.bytes.assign(p, p + len);
    out.push_back(r);
    pos += len;
  }
  EXPECT_EQ(pos, size);
  free(data);
  return out;
}

// Reads four bytes at any offset through memcpy, as the packed records have no alignment; offset 8
// is the first field after the header.
int32_t I32(const Rec& r, int offset) {
  int32_t v;
  memcpy(&v, r.bytes.data() + offset, 4);
  return v;
}

class BinLogFile : public ::testing::Test {
 protected:
  // With TZ set to UTC the local time equals UTC, so a simulated clock value comes back in the
  // stamp unchanged.
  void SetUp() override {
    testsupport::DataRoot();  // the log folders live in the scratch folder
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    PlatformClockReal();
    unsetenv("TZ");
    tzset();
  }
};

TEST(BinLogPath, ProgramNameInCommonLogFolder) {
  testsupport::DataRoot();
  char path[MAX_PATH], folder[MAX_PATH];
  BinLogGetFolder(folder, sizeof folder);
  BinLogGetFilePath(path, sizeof path, nullptr);
  EXPECT_EQ(std::string(folder), testsupport::DataRoot() + "/common/ORVILEX/log/");
  EXPECT_EQ(std::string(path), std::string(folder) + "core_tests.binlog");
  BinLogGetFilePath(path, sizeof path, "x.bin");
  EXPECT_EQ(std::string(path), std::string(folder) + "x.bin");
}

TEST_F(BinLogFile, IntAndEventRecordsAsWritten) {
  const int64_t t = 1612148645123;  // 2021-02-01 03:04:05.123 UTC
  PlatformClockSimulate(t);
  // Bit 30 together with the process id keeps this run's records apart from those already in the
  // file.
  const int32_t marker = static_cast<int32_t>(getpid()) | 0x40000000;
  BinLogWriteInt(marker);
  const char* texts[5] = {"A", nullptr, "", "BC", nullptr};
  BinLogWriteEvent(marker, -2, 3, texts);
  LogFlushAll();

  int found = 0;
  for (const Rec& r : ReadRecords()) {
    if (r.bytes.size() == 12 && I32(r, 8) == marker) {
      ++found;
      EXPECT_EQ(r.time_ms, static_cast<uint64_t>(t));
    }
    if (r.bytes.size() == 534 && I32(r, 8) == marker) {
      ++found;
      EXPECT_EQ(r.time_ms, static_cast<uint64_t>(t));
      EXPECT_EQ(I32(r, 12), -2);
      EXPECT_EQ(I32(r, 16), 3);
      // The five texts take 8 bytes: A and its zero, one zero each for the null and the empty
      // texts, and B, C and its zero.
      EXPECT_EQ(r.bytes[20] | r.bytes[21] << 8, 8);
      const uint8_t want[8] = {'A', 0, 0, 0, 'B', 'C', 0, 0};
      EXPECT_EQ(memcmp(r.bytes.data() + 22, want, 8), 0);
    }
  }
  EXPECT_EQ(found, 2);
}

// The stamp is the local wall-clock time read as if it were UTC, so it
// moves with the zone's offset and its daylight-saving time.
TEST_F(BinLogFile, StampIsLocalWallClockTime) {
  struct Case {
    const char* tz;
    int64_t utc_ms;
    int64_t offset_ms;
  } cases[] = {
      {"XYZ-2", 1612148645123, 2 * 3600000},                             // fixed UTC+2
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1612148645123, 3600000},            // winter: +1
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1625108645456, 2 * 3600000},        // summer: +2
      {"EST5EDT,M3.2.0,M11.1.0", 1612148645789, -5 * int64_t{3600000}},  // west of UTC
  };
  // Puts the low 16 bits of the process id in bits 8 to 23 and sets bit 29; the low byte carries
  // the case index, which is read back below to pick the expected offset.
  const int32_t base = (static_cast<int32_t>(getpid()) & 0xFFFF) << 8 | 0x20000000;
  for (int i = 0; i < 4; ++i) {
    setenv("TZ", cases[i].tz, 1);
    tzset();
    PlatformClockSimulate(cases[i].utc_ms);
    BinLogWriteInt(base | i);
  }
  LogFlushAll();
  int found = 0;
  for (const Rec& r : ReadRecords()) {
    if (r.bytes.size() != 12 || (I32(r, 8) & ~0xFF) != base) continue;
    const Case& c = cases[I32(r, 8) & 0xFF];
    SCOPED_TRACE(c.tz);
    // Each stamp is the simulated UTC time plus the zone's offset at that instant; for the fixed
    // zone that is 1612148645123 + 7200000 = 1612155845123.
    EXPECT_EQ(r.time_ms, static_cast<uint64_t>(c.utc_ms + c.offset_ms));
    ++found;
  }
  EXPECT_EQ(found, 4);
}

TEST_F(BinLogFile, WriterThreadKeepsQueueOrderAcrossThreads) {
  // Bits 12 and up hold the process id's low 16 bits, bits 8 to 11 the thread, and the low 8 bits
  // the record's index within its thread.
  const int32_t base = (static_cast<int32_t>(getpid()) & 0xFFFF) << 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([base, t] {
      for (int i = 0; i < 25; ++i) BinLogWriteInt(base | t << 8 | i);
    });
  for (auto& th : threads) th.join();
  // No explicit flush: the writer thread appends them within a few passes.
  std::vector<int> next(4, 0);
  int seen = 0;
  // Polls for up to 100 passes of 100 ms and rereads the whole file each time, so the counts start
  // again from zero at every pass.
  for (int wait = 0; wait < 100 && seen < 100; ++wait) {
    Sleep(100);
    seen = 0;
    std::fill(next.begin(), next.end(), 0);
    for (const Rec& r : ReadRecords()) {
      if (r.bytes.size() != 12 || (I32(r, 8) & ~0xFFF) != base) continue;
      int th = (I32(r, 8) >> 8) & 0xF, i = I32(r, 8) & 0xFF;
      ASSERT_LT(th, 4);
      EXPECT_EQ(i, next[th]) << "thread " << th;
      next[th] = i + 1;
      ++seen;
    }
  }
  EXPECT_EQ(seen, 100);
}

// A record the file system takes only in part (here: a file size limit) is
// taken back out of the file, so the records after it read as written.
TEST_F(BinLogFile, ShortWriteLeavesNoPartialRecord) {
  const int32_t marker = static_cast<int32_t>(getpid()) | 0x20000000;
  BinLogWriteInt(marker);
  LogFlushAll();
  char path[MAX_PATH];
  BinLogGetFilePath(path, sizeof path, nullptr);
  const long size = FileGetSize(path);
  ASSERT_GT(size, 0);
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  // The integer record just flushed ends the file at size; 100 more bytes hold only part of the
  // 534-byte event record.
  limit.rlim_cur = static_cast<rlim_t>(size) + 100;  // room for part of an event record
  // Ignoring the signal makes the oversized write return short instead of ending the process.
  sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const char* texts[5] = {"cut", nullptr, nullptr, nullptr, nullptr};
  BinLogWriteEvent(marker, 1, 2, texts);
  BinLogFlushQueue();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  // The partial event record was cut off again and dropped, so the size is back where it was.
  EXPECT_EQ(FileGetSize(path), size);
  BinLogWriteInt(marker + 1);
  LogFlushAll();
  std::vector<Rec> records = ReadRecords();  // fails on a misread record
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2].bytes.size(), 12u);
  EXPECT_EQ(I32(records[records.size() - 2], 8), marker);
  EXPECT_EQ(I32(records.back(), 8), marker + 1);
}

TEST(BinLogText, PutStringKeepsInsideTheArea) {
  BinLogTextArea area;
  memset(&area, 0x55, sizeof area);
  area.text_length = 0;
  BinLogPutString(&area, "AB");
  BinLogPutNul(&area);
  EXPECT_EQ(area.text_length, 4);
  EXPECT_EQ(memcmp(area.texts, "AB\0\0", 4), 0);
  std::string big(600, 'x');
  BinLogPutString(&area, big.c_str());  // cut to the room left, still terminated
  EXPECT_EQ(area.text_length, 512);
  EXPECT_EQ(area.texts[510], 'x');
  EXPECT_EQ(area.texts[511], 0);
  BinLogPutString(&area, "more");
  BinLogPutNul(&area);
  EXPECT_EQ(area.text_length, 512);
}

}  // namespace

/*
 * Checks the kwex vocabulary: status texts and retry classes against the code table, quote
 * sanitizing of a request packet within field bounds, the job number counter's range, wrap and
 * uniqueness across threads, and the line format of kwex.log read back from the file. The job
 * number and log tests share the process-wide counter and log file, so each reads only what it
 * produced itself.
 */
#include "runtime/jobnumber.h"
#include "runtime/kwexlog.h"
#include "runtime/kwexrequest.h"
#include "runtime/kwexstatus.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(KwexStatus, TextsAndClasses) {
  struct Case {
    int code;
    const char* de;
    const char* en;
    int retry;
    int noline;
  };
  // Codes 100, 220 and 304 have a text in only one language, so the other language falls back to
  // "Unbekannt" or "Unknown". Codes 0 and -601 are not in the table at all. 503 is the one 5xx
  // code that is both a retry and a no-line result.
  const Case cases[] = {
      {100, "Unbekannt", "Continue", 0, 0},
      {101, "Nummer wird gew\xE4hlt", "Dialing", 0, 0},
      {200, "Vorgang erfolgreich", "OK", 0, 0},
      {220, "Der Auftrag wurde weitergereicht", "Unknown", 0, 0},
      {304, "Unbekannt", "Not Modified", 0, 0},
      {503, "Service nicht verf\xFCgbar", "Service Unavailable", 1, 1},
      {600, "Verbindungsfehler", "Call error", 1, 0},
      {601, "Keine Leitung frei", "Line unavailable", 1, 1},
      {602, "Gegenstelle besetzt", "Busy", 1, 0},
      {603, "Gegenstelle antwortet nicht", "No answer", 1, 0},
      {604, "Nummer falsch", "Bad address", 0, 0},
      {606, "Gegenstelle hat aufgelegt", "Disconnected", 1, 0},
      {609, "Serververbindungfehler", "Unknown", 1, 0},
      {612,
       "Abbruch w\xE4hrend der \xDC"
       "bertragung",
       "Unknown", 0, 0},
      {613, "Fehler bei der Auftragsweitergabe", "Unknown", 0, 0},
      {0, "Unbekannt", "Unknown", 0, 0},
      {-601, "Unbekannt", "Unknown", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(KwexStatusTextDe(c.code), c.de);
    EXPECT_STREQ(KwexStatusTextEn(c.code), c.en);
    EXPECT_EQ(KwexIsRetryStatus(c.code), c.retry);
    EXPECT_EQ(KwexIsNoLineStatus(c.code), c.noline);
  }
  EXPECT_STREQ(KwexServiceName(0), "");
  EXPECT_STREQ(KwexServiceName(1), "Statusabfrage");
  EXPECT_STREQ(KwexServiceName(102), "TAPI-Callback");
  EXPECT_STREQ(KwexServiceName(2), "Unbekannt");
}

TEST(KwexSanitize, RequestFieldsButClip) {
  static RequestPacket p;
  memset(&p, 0, sizeof p);
  strcpy(p.user, "o'neil");
  strcpy(p.iwa_sid, "S-1-'");
  strcpy(p.clip, "49'30");
  // A field without its terminator is changed only within the field.
  memset(p.guid, '\'', sizeof p.guid);
  p.options = 0x27;  // the byte after guid is a quote character
  KwexSanitizeRequest(&p);
  EXPECT_STREQ(p.user, "o`neil");
  EXPECT_STREQ(p.iwa_sid, "S-1-`");
  EXPECT_STREQ(p.clip, "49'30");
  EXPECT_EQ(std::string(p.guid, sizeof p.guid), std::string(sizeof p.guid, '`'));
  // 0x27 is the quote byte, so an unchanged options value shows that the guid scan stopped at
  // sizeof guid.
  EXPECT_EQ(p.options, 0x27u);
}

// The numbers run 0x10000..0x1FFFF and wrap; threads asking at the same time
// never get the same number. (One test: the counter is process-wide.)
TEST(KwexJobNumber, RangeWrapAndUniqueAcrossThreads) {
  int first = KwexNextJobNumber();
  ASSERT_GE(first, 0x10000);
  ASSERT_LE(first, 0x1FFFF);
  int last = first;
  // The first call plus these 0xFFFF calls take 0x10000 numbers, one full round, so the next call
  // must return first again. Each step is last + 1, except 0x1FFFF, which wraps to 0x10000.
  for (int i = 1; i < 0x10000; ++i) {
    int n = KwexNextJobNumber();
    ASSERT_GE(n, 0x10000);
    ASSERT_LE(n, 0x1FFFF);
    ASSERT_EQ(n, last == 0x1FFFF ? 0x10000 : last + 1);
    last = n;
  }
  EXPECT_EQ(KwexNextJobNumber(), first);  // 65536 numbers later: back at the start

  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::vector<int>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(KwexNextJobNumber());
    });
  for (auto& th : threads) th.join();
  std::set<int> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  // 4 × 2000 = 8000 numbers stay well inside one round of 0x10000, so any duplicate would shrink
  // the set below 8000.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(KwexLog, OneLinePerCallCutAt1022) {
  char path[260];
  LogGetFilePath(path, sizeof path, "kwex.log");
  ASSERT_NE(path[0], 0);
  // The job number makes the marker unique to this run, so rfind finds this test's line and not an
  // older one in the same log file.
  std::string marker = "kwex-test-" + std::to_string(KwexNextJobNumber()) + "\t";
  std::string message = marker + std::string(1100, 'x');
  KwexLog("%s", message.c_str());
  KwexLog("short %d", 5);
  FILE* f = fopen(path, "rb");
  ASSERT_NE(f, nullptr) << path;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  size_t at = text.rfind(marker);
  ASSERT_NE(at, std::string::npos);
  // "[dd.mm.yyyy hh:mm:ss] " before the message; the message is cut to 1022
  // characters, control characters stay as they are; then one line feed.
  ASSERT_GE(at, 22u);
  std::string stamp = text.substr(at - 22, 22);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\] )"))) << stamp;
  // The marker plus 1100 x's is cut by KwexLog's 1023-byte message buffer to 1022 characters, and
  // a line feed follows, giving 1023 bytes from the marker.
  EXPECT_EQ(text.substr(at, 1023), message.substr(0, 1022) + "\n");
  // The next line starts right after that line feed with its own 22-character stamp, then the
  // second message.
  EXPECT_EQ(text.substr(at + 1023 + 22), "short 5\n");
}

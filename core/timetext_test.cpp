/*
 * Tests the time texts under the Europe/Berlin zone, checking them against times that only the C
 * library's mktime builds. Before each test SetUp sets TZ and calls tzset, so that local times and
 * summer time follow Berlin. Several tests fix "now" through ClockAt on the platform clock, which
 * the functions read when a time or now is 0. TearDown puts the real clock back, so a simulated
 * time never carries over into the next test.
 */
#include "core/timetext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

class TimeText : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone must be set before tzset, and tzset must run before any local-time call, or mktime
    // keeps the zone the process started with.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override { PlatformClockReal(); }
  // The time of a Berlin wall-clock reading, by the C library alone.
  static TimeValue Berlin(int y, int mo, int d, int h, int mi, int s = 0) {
    tm p{};
    p.tm_year = y - 1900;
    p.tm_mon = mo - 1;
    p.tm_mday = d;
    p.tm_hour = h;
    p.tm_min = mi;
    p.tm_sec = s;
    // With -1, mktime itself decides whether summer time applies, so a July reading gets UTC+2 and
    // a March one UTC+1.
    p.tm_isdst = -1;
    return static_cast<TimeValue>(mktime(&p));
  }
  // The simulated clock counts milliseconds. The widening to 64 bits comes before the product:
  // 1710320400 * 1000 does not fit in 32 bits.
  static void ClockAt(TimeValue t) { PlatformClockSimulate(int64_t(t) * 1000); }
};

TEST_F(TimeText, RelativeAtItsBoundaries) {
  const TimeValue now = Berlin(2024, 3, 13, 10, 0);
  // The cases sit on each unit's edge: 59 s stays seconds, 60 s turns into a minute, and 3599 s
  // rounds down to 59 minutes. Anything under a day stays in hours even when it falls on yesterday
  // (20:00 on the 12th is 14 hours before 10:00 on the 13th). A time of 0 gives "nie", while a now
  // of 0 reads the clock.
  struct Case {
    TimeValue t;
    const char* text;
  } cases[] = {
      {0, "nie"},
      {now, "vor 0 Sekunden"},
      {now - 1, "vor 1 Sekunde"},
      {now - 59, "vor 59 Sekunden"},
      {now - 60, "vor 1 Minute"},
      {now - 3599, "vor 59 Minuten"},
      {now - 3600, "vor 1 Stunde"},
      {now - 86399, "vor 23 Stunden"},
      {now + 1, "in 1 Sekunde"},
      {now + 120, "in 2 Minuten"},
      {now + 82800, "in 23 Stunden"},
      {Berlin(2024, 3, 12, 8, 0), "gestern, 08:00 Uhr"},  // 26 hours
      {Berlin(2024, 3, 12, 20, 0), "vor 14 Stunden"},     // yesterday, but under a day
      {Berlin(2024, 3, 14, 12, 5), "morgen, 12:05 Uhr"},
      {Berlin(2024, 3, 1, 8, 0), "01.03., 08:00 Uhr"},
      {Berlin(2023, 6, 1, 8, 0), "01.06.2023, 08:00 Uhr"},
  };
  for (const Case& c : cases) {
    char buf[64];
    // The offset from now, in seconds, goes into the failure message.
    EXPECT_STREQ(TimeTextRelative(buf, sizeof buf, c.t, now), c.text) << c.t - now;
  }
  char buf[64];
  // Calendar days, also across the end of a year; the same day of the year
  // a year apart is no neighbour.
  struct Pair {
    TimeValue t, now;
    const char* text;
  } pairs[] = {
      {Berlin(2023, 12, 31, 20, 0), Berlin(2024, 1, 1, 22, 0), "gestern, 20:00 Uhr"},
      {Berlin(2025, 1, 1, 20, 0), Berlin(2024, 12, 31, 8, 0), "morgen, 20:00 Uhr"},
      {Berlin(2023, 12, 31, 20, 0), Berlin(2024, 12, 31, 22, 0), "31.12.2023, 20:00 Uhr"},
      {Berlin(2024, 12, 30, 20, 0), Berlin(2023, 12, 30, 8, 0), "30.12.2024, 20:00 Uhr"},
  };
  for (const Pair& p : pairs) EXPECT_STREQ(TimeTextRelative(buf, sizeof buf, p.t, p.now), p.text) << p.text;
  // Two days back in the same year gives the date without a year.
  EXPECT_STREQ(TimeTextRelative(buf, sizeof buf, Berlin(2024, 1, 1, 8, 0), Berlin(2024, 1, 3, 8, 0)),
               "01.01., 08:00 Uhr");
  // now 0: the clock.
  ClockAt(now);
  EXPECT_STREQ(TimeTextRelative(buf, sizeof buf, now - 300, 0), "vor 5 Minuten");
  // A size of 6 holds five characters and the terminator, so the text is cut to "vor 5".
  EXPECT_STREQ(TimeTextRelative(buf, 6, now - 300, 0), "vor 5");
}

TEST_F(TimeText, GermanNamesAndTexts) {
  const char* months[12] = {"Januar", "Februar", "M\xE4rz",   "April",   "Mai",      "Juni",
                            "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  for (int m = 1; m <= 12; m++) EXPECT_STREQ(TimeMonthName(Berlin(2024, m, 15, 12, 0)), months[m - 1]);
  EXPECT_EQ(std::string(TimeMonthName(Berlin(2024, 3, 1, 0, 0))), std::string("M\xE4rz"));
  const char* days[7] = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
  // 3 March 2024 was a Sunday, so day d of that week has name index d. Noon keeps every case clear
  // of the day's edges.
  for (int d = 0; d < 7; d++) EXPECT_STREQ(TimeWeekdayName(Berlin(2024, 3, 3 + d, 12, 0)), days[d]);  // 3.3.24: Sunday

  const TimeValue t = Berlin(2024, 3, 3, 7, 5, 9);
  char buf[64];
  EXPECT_STREQ(TimeTextLong(t, buf, sizeof buf), "3. M\xE4rz 2024, 07:05:09 Uhr");
  // 07:05:09 Berlin winter time is 06:05:09 UTC, written with English day and month names.
  EXPECT_STREQ(TimeTextGmt(t, buf, sizeof buf), "Sun, 03. Mar 2024 06:05:09 GMT");
  EXPECT_STREQ(TimeTextStamp(t, buf, sizeof buf), "03.03.2024 07:05:09");
  EXPECT_STREQ(TimeTextDate(t), "3. M\xE4rz 2024");
  EXPECT_STREQ(TimeFormat(t, buf, sizeof buf, "%Y-%m-%d %H:%M"), "2024-03-03 07:05");
  // Five bytes hold "2024" and its terminator. The test expects this cut prefix, where plain
  // strftime would return 0 for a text that does not fit.
  EXPECT_STREQ(TimeFormat(t, buf, 5, "%Y-%m-%d"), "2024");  // cut, not empty
  // Summer time follows TZ.
  EXPECT_STREQ(TimeTextStamp(Berlin(2024, 7, 1, 12, 0), buf, sizeof buf), "01.07.2024 12:00:00");
  EXPECT_EQ(TimeHour(Berlin(2024, 7, 1, 12, 0)), 12);

  // Static buffers: the same one each call; a short buffer cuts.
  EXPECT_EQ(TimeTextLong(t, nullptr, 0), TimeTextLong(t + 1, nullptr, 0));
  char small[10];
  // Ten bytes hold nine characters; the one-byte month letter counts as a single character.
  EXPECT_STREQ(TimeTextLong(t, small, sizeof small), "3. M\xE4rz 2");
}

// Without a caller's buffer (NULL or size 0) each operation writes into a
// 128-byte buffer of its own, so one operation's text survives the others.
TEST_F(TimeText, StaticBufferPerOperation) {
  // The clock stands on 4 April, so the time on 3 March is not today and the short text includes
  // the date.
  ClockAt(Berlin(2024, 4, 4, 10, 0));
  const TimeValue t = Berlin(2024, 3, 3, 7, 5, 9);
  char own[8] = "keep";
  const char* texts[] = {TimeTextShort(t),
                         TimeTextDate(t),
                         TimeTextLong(t, nullptr, 0),
                         TimeTextGmt(t, own, 0),
                         TimeTextStamp(t, nullptr, 0),
                         TimeFormat(t, own, 0, "%Y")};
  const char* want[] = {"3.3., 07:05 Uhr",
                        "3. M\xE4rz 2024",
                        "3. M\xE4rz 2024, 07:05:09 Uhr",
                        "Sun, 03. Mar 2024 06:05:09 GMT",
                        "03.03.2024 07:05:09",
                        "2024"};
  for (int i = 0; i < 6; i++) EXPECT_STREQ(texts[i], want[i]) << i;
  EXPECT_STREQ(own, "keep");
  const std::string long_format(200, 'x');
  // The 200-character format overflows the 128-byte static buffer, which keeps 127 characters and
  // the terminator.
  EXPECT_EQ(strlen(TimeFormat(t, nullptr, 0, long_format.c_str())), 127u);
  // The sixth text is not checked because it shares TimeFormat's buffer, which the long text has
  // just overwritten.
  for (int i = 0; i < 5; i++) EXPECT_STREQ(texts[i], want[i]) << i;  // untouched by the long text
}

TEST_F(TimeText, ShortTextAndPartsUseTheClock) {
  ClockAt(Berlin(2024, 4, 4, 10, 0));
  EXPECT_STREQ(TimeTextShort(Berlin(2024, 4, 4, 7, 5)), "07:05 Uhr");
  EXPECT_STREQ(TimeTextShort(Berlin(2024, 4, 3, 17, 5)), "3.4., 17:05 Uhr");
  // The same day of the year a year earlier (2024 is a leap year) is another day.
  EXPECT_STREQ(TimeTextShort(Berlin(2023, 4, 5, 17, 5)), "5.4., 17:05 Uhr");
  EXPECT_EQ(TimeNow(), Berlin(2024, 4, 4, 10, 0));
  EXPECT_EQ(TimeHour(0), 10);
  EXPECT_EQ(TimeSecondsOfDay(0), 36000);
  EXPECT_EQ(TimeDay(0), 4);
  EXPECT_EQ(TimeMonth(0), 4);
  EXPECT_EQ(TimeYear(0), 2024);
  // 4 April 2024 was a Thursday, weekday 4 when counting from Sunday as 0.
  EXPECT_EQ(TimeWeekday(0), 4);
  EXPECT_EQ(UtcOffsetSeconds(), 7200);  // summer time
  ClockAt(Berlin(2024, 1, 4, 10, 0));
  EXPECT_EQ(UtcOffsetSeconds(), 3600);
  // In January the offset is 3600, so 1000 becomes 4600 and back again.
  EXPECT_EQ(UtcToLocal(1000), 4600);
  EXPECT_EQ(LocalToUtc(4600), 1000);
}

TEST_F(TimeText, DatesMadeIntoTimes) {
  // February 2023 has 28 days, so the 31st runs on three days to 3 March.
  EXPECT_EQ(TimeFromDate(31, 2, 2023), Berlin(2023, 3, 3, 0, 0));  // normalised
  EXPECT_EQ(TimeFromDate(0, 0, 1800), -1);                         // 1.1.1900: outside 32 bits
  // A day and a month beyond their ranges are expected to give 31 December 2024, not a date in
  // 2025.
  EXPECT_EQ(TimeFromDate(40, 13, 2024), Berlin(2024, 12, 31, 0, 0));
  // Local midnight with summer time as the zone has it (UTC times from
  // Python's zoneinfo): a summer day, the two change days, a winter day.
  struct Case {
    int day, month;
    TimeValue midnight;
  } cases[] = {{1, 7, 1719784800}, {31, 3, 1711839600}, {27, 10, 1729980000}, {15, 1, 1705273200}};
  for (const Case& c : cases) EXPECT_EQ(TimeFromDate(c.day, c.month, 2024), c.midnight) << c.day << "." << c.month;
  SYSTEMTIME winter{2024, 3, 0, 3, 7, 5, 9, 0};
  EXPECT_EQ(SystemTimeToUnix(&winter), Berlin(2024, 3, 3, 7, 5, 9));
  SYSTEMTIME summer{2024, 7, 0, 3, 7, 5, 9, 0};
  // 07:05:09 local time on 3 July is 05:05:09 UTC, because the SYSTEMTIME is read as local time.
  EXPECT_EQ(SystemTimeToUnix(&summer), 1719983109);
}

TEST(GuidText, FormatAndUniqueness) {
  GUID g{0x01234567, 0x89ab, 0xcdef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  char buf[40];
  // The return value is the length without the terminator. Data1, Data2 and Data3 come first, then
  // two bytes of Data4 and its last six, in lowercase hex.
  EXPECT_EQ(GuidToText(buf, sizeof buf, &g), 36);
  EXPECT_STREQ(buf, "01234567-89ab-cdef-0123-456789abcdef");
  char cut[10];
  // Ten bytes keep the first nine characters, and -1 reports the cut.
  EXPECT_EQ(GuidToText(cut, sizeof cut, &g), -1);
  EXPECT_STREQ(cut, "01234567-");
  uint16_t wide[40];
  EXPECT_EQ(GuidToTextW(wide, 40, &g), 36);
  EXPECT_EQ(wide[0], '0');
  EXPECT_EQ(wide[35], 'f');
  EXPECT_EQ(wide[36], 0);

  char a[40], b[40];
  GuidCreateText(a, sizeof a);
  GuidCreateText(b, sizeof b);
  EXPECT_STRNE(a, b);
  for (const char* s : {a, b}) {
    ASSERT_EQ(strlen(s), 36u);
    for (int i = 0; i < 36; i++) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        EXPECT_EQ(s[i], '-');
      } else {
        EXPECT_TRUE(strchr("0123456789abcdef", s[i])) << s;
      }
    }
  }
}

}  // namespace

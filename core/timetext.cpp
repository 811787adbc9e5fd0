// Time helpers and GUID texts. Every clock read goes through the platform
// clock; local times follow TZ, which is looked at again on every conversion.
#include "core/timetext.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/strutil.h"

// Indexed by tm_wday, where 0 is Sunday.
const char* const TimeWeekdayNames[7] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                         "Donnerstag", "Freitag", "Samstag"};
// Indexed by tm_mon, where 0 is January.
const char* const TimeMonthNames[12] = {"Januar", "Februar", "M\xE4rz",   "April",   "Mai",      "Juni",
                                        "Juli",   "August",  "September", "Oktober", "November", "Dezember"};

namespace {

// Used only by the GMT text.
const char* const kWeekdayAbbr[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthAbbr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The FILETIME count of 100-ns units since 1601 at the Unix epoch; FileTimeSeconds subtracts it
// before dividing by ten million.
const int64_t kEpochOffset = 116444736000000000LL;

// A time of 0 stands for now, so callers pass 0 for the current time.
TimeValue Resolve(TimeValue t) { return t ? t : TimeNow(); }

// The calendar day of a local time as a running count of days, so that days
// compare across the end of a year (the day of the year alone does not).
int64_t CalendarDay(const tm& p) {
  // Example: 31 Dec 2026 gives 739616 + 364 = 739980, and 1 Jan 2027 gives 739981 + 0 = 739981,
  // one day apart.
  int64_t y = int64_t(p.tm_year) + 1900 - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 + p.tm_yday;
}

tm Local(TimeValue t) {
  time_t v = static_cast<time_t>(Resolve(t));
  tm parts{};
  // Re-reads TZ each time, because localtime_r need not do so itself; a changed TZ then applies to
  // the next conversion.
  tzset();
  localtime_r(&v, &parts);
  return parts;
}

tm Utc(TimeValue t) {
  time_t v = static_cast<time_t>(Resolve(t));
  tm parts{};
  gmtime_r(&v, &parts);
  return parts;
}

// Bounded formatting into (buf, size), or into the static buffer when buf is
// NULL or size is 0.
char* Format(char* fallback, char* buf, int size, const char* format, ...) __attribute__((format(printf, 4, 5)));
char* Format(char* fallback, char* buf, int size, const char* format, ...) {
  // Every caller's static buffer is 128 bytes, which the fallback size relies on; vsnprintf cuts
  // longer text and always ends it with a NUL.
  if (!buf || size <= 0) {
    buf = fallback;
    size = 128;
  }
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, size_t(size), format, ap);
  va_end(ap);
  return buf;
}

int64_t FileTimeSeconds(const SYSTEMTIME& st) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  // Joins the two halves into one 100-ns count, then converts it to whole seconds since the Unix
  // epoch.
  int64_t v = static_cast<int64_t>((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (v - kEpochOffset) / 10000000LL;
}

// mktime of local fields, the zone deciding whether summer time is in force
// on that date (marking it off would put every summer reading an hour
// late); -1 outside the 32-bit range.
TimeValue LocalInverse(int year, int month, int day, int hour, int minute, int second) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  tzset();
  int64_t v = mktime(&parts);
  // A mktime failure also comes back here as -1.
  if (v < INT32_MIN || v > INT32_MAX) return -1;
  return static_cast<TimeValue>(v);
}

}  // namespace

TimeValue TimeNow(void) {
  int64_t now = PlatformTimeNow();
  // Negative times and times beyond the 32-bit range become -1.
  if (now < 0 || now > INT32_MAX) return -1;
  return static_cast<TimeValue>(now);
}

int UtcOffsetSeconds(void) {
  // One clock reading for both, so a second that ticks between two readings
  // cannot put the offset one second off.
  int64_t now = PlatformTimeNow();
  SYSTEMTIME utc, local;
  PlatformTimeToSystemTime(now, FALSE, &utc);
  tzset();
  PlatformTimeToSystemTime(now, TRUE, &local);
  // Local wall-clock seconds minus UTC seconds: one hour ahead of UTC gives 3600.
  return static_cast<int>(FileTimeSeconds(local) - FileTimeSeconds(utc));
}

// Both shift by the offset in force now, not by the offset in force at t.
TimeValue UtcToLocal(TimeValue t) { return t + UtcOffsetSeconds(); }
TimeValue LocalToUtc(TimeValue t) { return t - UtcOffsetSeconds(); }

TimeValue TimeFromDate(int day, int month, int year) {
  // Fields out of range are pulled to the nearest limit, so month 13 becomes 12; a day past the
  // month's end, such as 31 February 2027, is left to mktime, which carries it into 3 March.
  if (day < 1) day = 1;
  if (day > 31) day = 31;
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  if (year < 1900) year = 1900;
  return LocalInverse(year, month, day, 0, 0, 0);
}

TimeValue SystemTimeToUnix(const SYSTEMTIME* st) {
  // A null pointer yields -1.
  if (!st) return -1;
  return LocalInverse(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond);
}

int TimeSecondsOfDay(TimeValue t) {
  tm p = Local(t);
  return p.tm_hour * 3600 + p.tm_min * 60 + p.tm_sec;
}
int TimeWeekday(TimeValue t) { return Local(t).tm_wday; }
const char* TimeWeekdayName(TimeValue t) { return TimeWeekdayNames[Local(t).tm_wday]; }
int TimeHour(TimeValue t) { return Local(t).tm_hour; }
int TimeMinute(TimeValue t) { return Local(t).tm_min; }
int TimeSecond(TimeValue t) { return Local(t).tm_sec; }
int TimeDay(TimeValue t) { return Local(t).tm_mday; }
int TimeMonth(TimeValue t) { return Local(t).tm_mon + 1; }
const char* TimeMonthName(TimeValue t) { return TimeMonthNames[Local(t).tm_mon]; }
int TimeYear(TimeValue t) { return Local(t).tm_year + 1900; }
int TimeLocalProbe(TimeValue t) {
  Local(t);
  return 0;
}

const char* TimeTextShort(TimeValue t) {
  static char text[128];
  tm p = Local(t);
  // Passing 0 gives now. On the same calendar day only the time is shown, as 14:05 Uhr; on any
  // other day the day and month come first, as 3.7., 14:05 Uhr.
  tm now = Local(0);
  if (CalendarDay(p) == CalendarDay(now)) return Format(text, nullptr, 0, "%02d:%02d Uhr", p.tm_hour, p.tm_min);
  return Format(text, nullptr, 0, "%d.%d., %02d:%02d Uhr", p.tm_mday, p.tm_mon + 1, p.tm_hour, p.tm_min);
}

const char* TimeTextDate(TimeValue t) {
  static char text[128];
  tm p = Local(t);
  // Always returns the static buffer, which the next call overwrites; for example 3. Juli 2027.
  return Format(text, nullptr, 0, "%d. %s %d", p.tm_mday, TimeMonthNames[p.tm_mon], p.tm_year + 1900);
}

char* TimeTextLong(TimeValue t, char* buf, int size) {
  static char text[128];
  tm p = Local(t);
  return Format(text, buf, size, "%d. %s %d, %02d:%02d:%02d Uhr", p.tm_mday, TimeMonthNames[p.tm_mon], p.tm_year + 1900,
                p.tm_hour, p.tm_min, p.tm_sec);
}

char* TimeTextGmt(TimeValue t, char* buf, int size) {
  static char text[128];
  // UTC fields with English names, for example Sat, 03. Jul 2027 14:05:00 GMT.
  tm p = Utc(t);
  return Format(text, buf, size, "%s, %02d. %s %d %02d:%02d:%02d GMT", kWeekdayAbbr[p.tm_wday], p.tm_mday,
                kMonthAbbr[p.tm_mon], p.tm_year + 1900, p.tm_hour, p.tm_min, p.tm_sec);
}

char* TimeTextRelative(char* buf, int size, TimeValue t, TimeValue now) {
  if (!buf || size <= 0) return buf;
  if (now == 0) now = TimeNow();
  if (t == 0) {
    StrLCopy(buf, "nie", size);
    return buf;
  }
  const char* dir;
  uint32_t d;
  // The times are compared as unsigned 32-bit values, so the distance d is never negative and the
  // direction word covers both cases.
  if (uint32_t(t) <= uint32_t(now)) {
    dir = "vor";
    d = uint32_t(now) - uint32_t(t);
  } else {
    dir = "in";
    d = uint32_t(t) - uint32_t(now);
  }
  if (d < 86400) {
    // Under a day, the largest whole unit is used, with the plural ending unless the count is 1: d
    // = 125 gives vor 2 Minuten, and d = 3600 gives vor 1 Stunde.
    const char* unit = d < 60 ? "Sekunde" : d < 3600 ? "Minute" : "Stunde";
    uint32_t count = d < 60 ? d : d < 3600 ? d / 60 : d / 3600;
    snprintf(buf, size_t(size), "%s %u %s%s", dir, count, unit, count == 1 ? "" : "n");
    return buf;
  }
  tm pt = Local(t);
  tm pn = Local(now);
  // For a day or more apart, calendar days decide: a time 30 hours before 23:00 falls on the
  // previous date and reads gestern, while one two dates back shows its date.
  if (CalendarDay(pt) + 1 == CalendarDay(pn)) {
    snprintf(buf, size_t(size), "gestern, %02d:%02d Uhr", pt.tm_hour, pt.tm_min);
  } else if (CalendarDay(pn) + 1 == CalendarDay(pt)) {
    snprintf(buf, size_t(size), "morgen, %02d:%02d Uhr", pt.tm_hour, pt.tm_min);
  } else if (pt.tm_year == pn.tm_year) {
    snprintf(buf, size_t(size), "%02d.%02d., %02d:%02d Uhr", pt.tm_mday, pt.tm_mon + 1, pt.tm_hour, pt.tm_min);
  } else {
    snprintf(buf, size_t(size), "%02d.%02d.%04d, %02d:%02d Uhr", pt.tm_mday, pt.tm_mon + 1, pt.tm_year + 1900,
             pt.tm_hour, pt.tm_min);
  }
  return buf;
}

char* TimeTextStamp(TimeValue t, char* buf, int size) {
  static char text[128];
  tm p = Local(t);
  return Format(text, buf, size, "%02d.%02d.%04d %02d:%02d:%02d", p.tm_mday, p.tm_mon + 1, p.tm_year + 1900, p.tm_hour,
                p.tm_min, p.tm_sec);
}

int TimeTextParts(const char* text, tm* parts) {
  *parts = tm{};
  // parts was cleared above, so a null text or a failed parse leaves every field zero; parts
  // itself must not be null.
  if (!text) return 0;
  int a = 0, b = 0, c = 0, h = 0, mi = 0, s = 0;
  // Accepts year-month-day with dashes or day.month.year with dots; all three date fields are
  // required, a missing time stays 00:00:00, and no value is range-checked.
  if (sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d", &a, &b, &c, &h, &mi, &s) >= 3 && strchr(text, '-')) {
    parts->tm_year = a - 1900;
    parts->tm_mon = b - 1;
    parts->tm_mday = c;
  } else if (sscanf(text, "%2d.%2d.%4d %2d:%2d:%2d", &a, &b, &c, &h, &mi, &s) >= 3 && strchr(text, '.')) {
    parts->tm_year = c - 1900;
    parts->tm_mon = b - 1;
    parts->tm_mday = a;
  } else {
    return 0;
  }
  parts->tm_hour = h;
  parts->tm_min = mi;
  parts->tm_sec = s;
  return 1;
}

char* TimeFormat(TimeValue t, char* buf, int size, const char* format) {
  static char text[128];
  if (!buf || size <= 0) {
    buf = text;
    size = sizeof text;
  }
  buf[0] = 0;
  if (!format) return buf;
  tm p = Local(t);
  // strftime leaves nothing usable when the text does not fit: format into a
  // large buffer and cut it to the caller's.
  char wide[1024];
  // strftime returns 0 when the text does not fit even in 1024 bytes, which leaves an empty text.
  size_t n = strftime(wide, sizeof wide, format, &p);
  wide[n] = 0;
  StrLCopy(buf, wide, size);
  return buf;
}

long GuidCreate(GUID* guid) { return UuidCreate(guid); }

int GuidToText(char* buf, int size, const GUID* guid) {
  if (!buf || size <= 0 || !guid) return -1;
  // The full text is 36 characters, so size must be at least 37; with less, buf holds the cut text
  // and the result is -1.
  int n = snprintf(buf, size_t(size), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", unsigned(guid->Data1),
                   unsigned(guid->Data2), unsigned(guid->Data3), guid->Data4[0], guid->Data4[1], guid->Data4[2],
                   guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
  return n < size ? n : -1;
}

int GuidToTextW(uint16_t* buf, int size, const GUID* guid) {
  if (!buf || size <= 0 || !guid) return -1;
  char text[40];
  int n = GuidToText(text, sizeof text, guid);
  int i = 0;
  // Each character is a hex digit or a dash, so widening it byte by byte keeps it unchanged; the
  // result follows the same 37-unit rule.
  for (; i < size - 1 && text[i]; i++) buf[i] = static_cast<unsigned char>(text[i]);
  buf[i] = 0;
  return n < size ? n : -1;
}

void GuidCreateText(char* buf, int size) {
  GUID g;
  GuidCreate(&g);
  GuidToText(buf, size, &g);
}

void GuidCreateTextW(uint16_t* buf, int size) {
  GUID g;
  GuidCreate(&g);
  GuidToTextW(buf, size, &g);
}

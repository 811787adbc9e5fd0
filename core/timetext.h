// Time helpers: the current time, parts of a local time, German date and time
// texts, and GUID texts.
//
// A time is a signed 32-bit count of seconds since 1970 (UTC); wherever a
// function takes a time, 0 means now. Local times follow the process's time
// zone (TZ). Every clock read goes through the platform clock.
//
// Texts without a caller's buffer live in a static 128-byte buffer per
// function, shared by all threads: callers on several threads pass their own.
#pragma once
#include <cstdint>

#include "platform/win32.h"
#include "platform/win_guid.h"

typedef int32_t TimeValue;

extern const char* const TimeWeekdayNames[7];  // "Sonntag" ... "Samstag"
extern const char* const TimeMonthNames[12];   // "Januar" ... "Dezember"

TimeValue TimeNow(void);
int UtcOffsetSeconds(void);
TimeValue UtcToLocal(TimeValue t);
TimeValue LocalToUtc(TimeValue t);
TimeValue TimeFromDate(int day, int month, int year);
TimeValue SystemTimeToUnix(const SYSTEMTIME* st);

int TimeSecondsOfDay(TimeValue t);
int TimeWeekday(TimeValue t);
const char* TimeWeekdayName(TimeValue t);
int TimeHour(TimeValue t);
int TimeMinute(TimeValue t);
int TimeSecond(TimeValue t);
int TimeDay(TimeValue t);
int TimeMonth(TimeValue t);
const char* TimeMonthName(TimeValue t);
int TimeYear(TimeValue t);
int TimeLocalProbe(TimeValue t);

// "07:05 Uhr" today, else "3.4., 17:05 Uhr". Static buffer.
const char* TimeTextShort(TimeValue t);
// "3. M\xE4rz 2024". Static buffer.
const char* TimeTextDate(TimeValue t);
// "3. M\xE4rz 2024, 07:05:09 Uhr".
char* TimeTextLong(TimeValue t, char* buf, int size);
// "Sun, 03. Mar 2024 06:05:09 GMT".
char* TimeTextGmt(TimeValue t, char* buf, int size);
// "vor 5 Minuten", "in 2 Stunden", "gestern, 08:00 Uhr", "nie", ...
char* TimeTextRelative(char* buf, int size, TimeValue t, TimeValue now);
// "03.04.2024 17:05:09".
char* TimeTextStamp(TimeValue t, char* buf, int size);
// The date and time of a text 'yyyy-mm-dd[ hh:mm:ss]' or 'dd.mm.yyyy[
// hh:mm:ss]' into parts (year, month, day, hour, minute, second; the rest
// 0); 1 when the text has either form, else 0.
struct tm;
int TimeTextParts(const char* text, struct tm* parts);
// strftime over the local time of t.
char* TimeFormat(TimeValue t, char* buf, int size, const char* format);

long GuidCreate(GUID* guid);
void GuidCreateText(char* buf, int size);
void GuidCreateTextW(uint16_t* buf, int size);
// The formatted length, -1 when cut.
int GuidToText(char* buf, int size, const GUID* guid);
int GuidToTextW(uint16_t* buf, int size, const GUID* guid);

// The clock. Every clock read and sleep of the system goes through here, so the
// clock can run simulated: on the simulated clock a sleep of a driving thread
// advances the time at once, and a fixed start time gives fixed texts.
#pragma once
#include "platform/win_types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

PLATFORM_API void GetLocalTime(SYSTEMTIME* st);
PLATFORM_API void GetSystemTime(SYSTEMTIME* st);
PLATFORM_API DWORD GetTickCount(void);
PLATFORM_API void Sleep(DWORD ms);

// Seconds since 1970 (UTC) and milliseconds since 1970 on the layer's clock.
PLATFORM_API int64_t PlatformTimeNow(void);
PLATFORM_API int64_t PlatformTimeNowMs(void);
// Switches to the simulated clock, starting at the given UTC time in
// milliseconds since 1970. The calling thread drives it: its sleeps advance
// the time at once. Other threads sleep in real time unless they call
// PlatformClockDriveThisThread. The variable VAUN_SIMULATED_TIME (seconds
// since 1970) starts a process on the simulated clock, driven by its main thread.
PLATFORM_API void PlatformClockSimulate(int64_t unix_ms);
PLATFORM_API void PlatformClockDriveThisThread(void);
PLATFORM_API void PlatformClockAdvance(int64_t ms);
PLATFORM_API void PlatformClockReal(void);
PLATFORM_API BOOL PlatformClockIsSimulated(void);
// A function that Sleep calls when it returns, on the sleeping thread; the
// stand-in dialog host brings its simulated line up to the new time with it.
// NULL removes it.
typedef void (*PlatformSleepObserver)(void* context);
PLATFORM_API void PlatformClockSetSleepObserver(PlatformSleepObserver observer, void* context);
// Splits a time (seconds since 1970) into local or UTC calendar fields.
PLATFORM_API void PlatformTimeToSystemTime(int64_t unix_s, BOOL local, SYSTEMTIME* st);

/*
 * Serves every clock read and sleep of the layer from either the real clock or a simulated one,
 * chosen by one process-wide flag. The simulated time, its start and the observer are atomics
 * shared by all threads, while driving is kept per thread: a driving thread's Sleep moves the
 * simulated time forward at once, and any other thread sleeps in real time. PlatformClockSimulate
 * stores both times before it raises the flag, so a thread that sees the flag also sees those
 * times.
 */
#include "platform/win_time.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace {

std::atomic<bool> simulated{false};
std::atomic<int64_t> sim_now_ms{0};
std::atomic<int64_t> sim_start_ms{0};
thread_local bool driving = false;

int64_t RealNowMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs before main. A value with no leading digits keeps the real clock, and simulation starts
// only when the loading thread is the main thread, because driving is thread-local and must be set
// there.
__attribute__((constructor)) void StartFromEnvironment() {
  const char* v = getenv("VAUN_SIMULATED_TIME");
  if (!v || !*v) return;
  char* end = nullptr;
  long long s = strtoll(v, &end, 10);
  if (end == v) return;
  if (getpid() == static_cast<pid_t>(syscall(SYS_gettid))) PlatformClockSimulate(int64_t(s) * 1000);
}

}  // namespace

int64_t PlatformTimeNowMs(void) { return simulated ? sim_now_ms.load() : RealNowMs(); }

int64_t PlatformTimeNow(void) {
  int64_t ms = PlatformTimeNowMs();
  // Rounds toward minus infinity: -1500 ms gives -2 s, not -1.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void PlatformClockSimulate(int64_t unix_ms) {
  sim_now_ms = unix_ms;
  sim_start_ms = unix_ms;
  simulated = true;
  driving = true;
}

void PlatformClockDriveThisThread(void) { driving = true; }

void PlatformClockAdvance(int64_t ms) {
  if (simulated && ms > 0) sim_now_ms += ms;
}

void PlatformClockReal(void) {
  simulated = false;
  driving = false;
}

BOOL PlatformClockIsSimulated(void) { return simulated ? TRUE : FALSE; }

void PlatformTimeToSystemTime(int64_t unix_s, BOOL local, SYSTEMTIME* st) {
  if (!st) return;
  time_t t = static_cast<time_t>(unix_s);
  tm parts{};
  if (local) {
    localtime_r(&t, &parts);
  } else {
    gmtime_r(&t, &parts);
  }
  st->wYear = static_cast<WORD>(parts.tm_year + 1900);
  st->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  st->wDay = static_cast<WORD>(parts.tm_mday);
  st->wHour = static_cast<WORD>(parts.tm_hour);
  st->wMinute = static_cast<WORD>(parts.tm_min);
  st->wSecond = static_cast<WORD>(parts.tm_sec);
  st->wMilliseconds = 0;
}

static void Split(BOOL local, SYSTEMTIME* st) {
  int64_t ms = PlatformTimeNowMs();
  PlatformTimeToSystemTime(ms / 1000, local, st);
  // Puts back the milliseconds that the split into whole seconds dropped.
  if (st) st->wMilliseconds = static_cast<WORD>(ms % 1000);
}

void GetLocalTime(SYSTEMTIME* st) { Split(TRUE, st); }

void GetSystemTime(SYSTEMTIME* st) { Split(FALSE, st); }

DWORD GetTickCount(void) {
  // Simulated ticks count from the simulation's start plus 10000, so the first read is 10000 and
  // not 0.
  if (simulated) return static_cast<DWORD>(sim_now_ms - sim_start_ms + 10000);
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<DWORD>(uint64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

namespace {
std::atomic<PlatformSleepObserver> sleep_observer{nullptr};
std::atomic<void*> sleep_observer_context{nullptr};
}  // namespace

void PlatformClockSetSleepObserver(PlatformSleepObserver observer, void* context) {
  // The context is stored before the observer, so a Sleep that loads the new observer also reads
  // its context.
  sleep_observer_context = context;
  sleep_observer = observer;
}

void Sleep(DWORD ms) {
  if (simulated && driving) {
    sim_now_ms += ms;
  } else {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the time still left into ts, so the loop sleeps only that
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
  PlatformSleepObserver observer = sleep_observer;
  if (observer) observer(sleep_observer_context);
}

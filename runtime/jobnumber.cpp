#include "runtime/jobnumber.h"

#include <atomic>
#include <mutex>

#include "core/lockwatch.h"
#include "platform/win32.h"

namespace {

// The job counter and its lock. The section is created once, before the
// first number is taken, also when several threads ask at the same moment.
std::once_flag job_once;
CRITICAL_SECTION job_section;
std::atomic<int> job_counter{0x10000};

}  // namespace

int KwexNextJobNumber(void) {
  std::call_once(job_once, [] { InitializeCriticalSection(&job_section); });
  int locked = MutexEnter(&job_section, 30000, __FILE__, __LINE__);
  // The counter itself is atomic, so a lock that timed out still cannot hand
  // out one number twice.
  int value = job_counter.load();
  int next;
  do {
    next = value + 1 >= 0x20000 ? 0x10000 : value + 1;
  } while (!job_counter.compare_exchange_weak(value, next));
  if (locked) MutexLeave(&job_section, __FILE__, __LINE__);
  return value;
}

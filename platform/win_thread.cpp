// Threads over pthreads. Every thread runs detached; its handle object keeps
// the exit code until both the thread has ended and the handle is closed.
#include "platform/win_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "platform/win_error.h"
#include "platform/win_handle.h"
#include "platform/win_security.h"
#include "platform/win_sync.h"
#include "platform/win_sync_internal.h"

namespace {

// head comes first, so a PlatformHandle pointer to it is cast back to the whole object. m guards
// started, tid, done and exit_code, and cv wakes both CreateThread and waiters. refs starts at 2,
// one for the handle and one for the running thread; the object is freed when both have released
// it.
struct ThreadObject {
  PlatformHandle head;
  pthread_mutex_t m;
  pthread_cond_t cv;
  LPTHREAD_START_ROUTINE proc;
  LPVOID param;
  pthread_t pt;
  pid_t tid;
  bool started;
  bool done;
  DWORD exit_code;
  int priority;
  int refs;  // the handle and the running thread
};

// Set by Trampoline; it stays null in threads not made by CreateThread.
thread_local ThreadObject* self = nullptr;
// The pseudo-handle of the calling thread: the value -2, never registered.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// The count drops under the lock, but the object is destroyed after unlocking, by whichever of the
// two holders drops it to 0.
void Release(ThreadObject* t) {
  pthread_mutex_lock(&t->m);
  int left = --t->refs;
  pthread_mutex_unlock(&t->m);
  if (left == 0) {
    pthread_mutex_destroy(&t->m);
    pthread_cond_destroy(&t->cv);
    delete t;
  }
}

BOOL CloseThreadObject(PlatformHandle* h) {
  Release(reinterpret_cast<ThreadObject*>(h));
  return TRUE;
}

// Only the first call records its code, so a code stored earlier is not overwritten. Waiters are
// woken either way.
void MarkDone(ThreadObject* t, DWORD code) {
  pthread_mutex_lock(&t->m);
  if (!t->done) {
    t->done = true;
    t->exit_code = code;
  }
  pthread_cond_broadcast(&t->cv);
  pthread_mutex_unlock(&t->m);
}

// Runs when the thread is cancelled (TerminateThread) or calls ExitThread.
void OnUnwind(void* arg) {
  // Reports the exit_code stored by TerminateThread or ExitThread before the unwind began.
  ThreadObject* t = static_cast<ThreadObject*>(arg);
  MarkDone(t, t->exit_code);
  Release(t);
}

// Publishes the kernel tid and started under the lock, so CreateThread can hand out the id.
// pthread_cleanup_pop(0) drops the handler without running it, so on a normal return MarkDone runs
// once, with proc's result.
void* Trampoline(void* arg) {
  ThreadObject* t = static_cast<ThreadObject*>(arg);
  self = t;
  pthread_mutex_lock(&t->m);
  t->tid = static_cast<pid_t>(syscall(SYS_gettid));
  t->started = true;
  pthread_cond_broadcast(&t->cv);
  pthread_mutex_unlock(&t->m);
  DWORD code = 0;
  pthread_cleanup_push(OnUnwind, t);
  code = t->proc(t->param);
  pthread_cleanup_pop(0);
  MarkDone(t, code);
  Release(t);
  return nullptr;
}

// Must be paired with Unlock; it returns null for a handle that is not a live thread.
ThreadObject* Lookup(HANDLE h) { return reinterpret_cast<ThreadObject*>(PlatformHandleLock(h, HANDLE_KIND_THREAD)); }

void Unlock(ThreadObject* t) { PlatformHandleUnlock(&t->head); }

// For the pseudo-handle this returns the caller's own tid and *held stays null. Otherwise *held is
// locked and the caller must Unlock it. It returns 0 for a bad handle.
pid_t TidOf(HANDLE h, ThreadObject** held) {
  *held = nullptr;
  if (h == kCurrentThread) return static_cast<pid_t>(syscall(SYS_gettid));
  ThreadObject* t = Lookup(h);
  if (!t) return 0;
  *held = t;
  return t->tid;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t stack_size, LPTHREAD_START_ROUTINE proc, LPVOID param, DWORD flags,
                    LPDWORD thread_id) {
  // Only flags 0 are accepted.
  if (!proc || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ThreadObject* t = new (std::nothrow) ThreadObject{};
  if (!t) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_mutex_init(&t->m, nullptr);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  // Timed waits in SyncWaitThread build their deadline on CLOCK_MONOTONIC, so the condition must
  // use that clock too.
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&t->cv, &ca);
  pthread_condattr_destroy(&ca);
  t->proc = proc;
  t->param = param;
  // GetExitCodeThread reports STILL_ACTIVE until MarkDone records the real code.
  t->exit_code = STILL_ACTIVE;
  t->refs = 2;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A stack_size of 0 keeps the default size; anything smaller than 65536 is raised to 65536.
  if (stack_size) pthread_attr_setstacksize(&attr, stack_size < 65536 ? 65536 : stack_size);
  int err = pthread_create(&t->pt, &attr, Trampoline, t);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    pthread_mutex_destroy(&t->m);
    pthread_cond_destroy(&t->cv);
    delete t;
    SetLastError(WinErrorFromErrno(err));
    return nullptr;
  }
  pthread_mutex_lock(&t->m);
  while (!t->started) pthread_cond_wait(&t->cv, &t->m);
  DWORD tid = static_cast<DWORD>(t->tid);
  pthread_mutex_unlock(&t->m);
  if (thread_id) *thread_id = tid;
  return PlatformHandleRegister(&t->head, HANDLE_KIND_THREAD, CloseThreadObject);
}

namespace {
thread_local DWORD cached_id = 0;
// A forked child's thread has another id than the thread it was forked from.
__attribute__((constructor)) void ForgetIdOnFork() {
  // The child resets the cache, so its first GetCurrentThreadId asks the kernel again.
  pthread_atfork(nullptr, nullptr, [] { cached_id = 0; });
}
}  // namespace

DWORD GetCurrentThreadId(void) {
  if (!cached_id) cached_id = static_cast<DWORD>(syscall(SYS_gettid));
  return cached_id;
}

HANDLE GetCurrentThread(void) { return kCurrentThread; }

BOOL SetThreadPriority(HANDLE thread, int priority) {
  ThreadObject* held;
  pid_t tid = TidOf(thread, &held);
  if (!tid) return FALSE;
  // IDLE is the lowest nice value, not the SCHED_IDLE class: a SCHED_IDLE
  // thread gets no time at all while the processors are busy, and one that
  // holds a lock then (the allocator's, the log's) stalls every thread
  // waiting for it. Windows lifts starved threads; Linux does not.
  int nice_value;
  switch (priority) {
    case THREAD_PRIORITY_IDLE: nice_value = 19; break;
    case THREAD_PRIORITY_LOWEST: nice_value = 10; break;
    case THREAD_PRIORITY_BELOW_NORMAL: nice_value = 5; break;
    case THREAD_PRIORITY_NORMAL: nice_value = 0; break;
    case THREAD_PRIORITY_ABOVE_NORMAL: nice_value = -5; break;
    case THREAD_PRIORITY_HIGHEST: nice_value = -10; break;
    case THREAD_PRIORITY_TIME_CRITICAL: nice_value = -20; break;
    default:
      if (held) Unlock(held);
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  sched_param sp{};
  // Moves the thread back to SCHED_OTHER before the nice value is set. On Linux, setpriority with
  // a tid affects that thread alone.
  int rc = sched_setscheduler(tid, SCHED_OTHER, &sp);
  if (rc == 0) rc = setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value);
  if (rc != 0) {
    if (held) Unlock(held);
    SetLastError(WinErrorFromErrno(errno));
    return FALSE;
  }
  // The stored priority is updated only when a real handle was given; the pseudo-handle path has
  // nothing held.
  if (held) {
    held->priority = priority;
    Unlock(held);
  }
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  if (thread == kCurrentThread) {
    if (self) return self->priority;
    // For threads not made here, a nice value of 19 or more reads as IDLE and anything else as
    // NORMAL.
    return getpriority(PRIO_PROCESS, 0) >= 19 ? THREAD_PRIORITY_IDLE : THREAD_PRIORITY_NORMAL;
  }
  ThreadObject* t = Lookup(thread);
  if (!t) return THREAD_PRIORITY_ERROR_RETURN;
  int p = t->priority;
  Unlock(t);
  return p;
}

BOOL TerminateThread(HANDLE thread, DWORD exit_code) {
  ThreadObject* t = Lookup(thread);
  if (!t) return FALSE;
  pthread_mutex_lock(&t->m);
  // The code is stored before the cancel, so OnUnwind reports it. For a thread that has already
  // ended this changes nothing, yet the call still returns TRUE.
  if (!t->done) {
    t->exit_code = exit_code;
    pthread_cancel(t->pt);
  }
  pthread_mutex_unlock(&t->m);
  Unlock(t);
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  ThreadObject* t = Lookup(thread);
  if (!t) return FALSE;
  pthread_mutex_lock(&t->m);
  DWORD code = t->done ? t->exit_code : STILL_ACTIVE;
  pthread_mutex_unlock(&t->m);
  Unlock(t);
  if (exit_code) *exit_code = code;
  return TRUE;
}

void ExitThread(DWORD exit_code) {
  // pthread_exit unwinds through OnUnwind, which records this code and drops the thread's
  // reference.
  if (self) self->exit_code = exit_code;
  pthread_exit(nullptr);
}

DWORD SyncWaitThread(PlatformHandle* h, DWORD ms) {
  ThreadObject* t = reinterpret_cast<ThreadObject*>(h);
  pthread_mutex_lock(&t->m);
  if (ms == INFINITE) {
    while (!t->done) pthread_cond_wait(&t->cv, &t->m);
  } else {
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    // Builds an absolute deadline and carries whole seconds: now at x.7 s plus 1500 ms becomes
    // x+2.2 s. The loop absorbs spurious wakeups, and the result comes from done, not from the
    // reason the loop ended.
    until.tv_sec += ms / 1000;
    until.tv_nsec += long(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec++;
      until.tv_nsec -= 1000000000L;
    }
    while (!t->done) {
      if (pthread_cond_timedwait(&t->cv, &t->m, &until) == ETIMEDOUT) break;
    }
  }
  bool done = t->done;
  pthread_mutex_unlock(&t->m);
  return done ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  // A handle that does not resolve gives WAIT_FAILED. Otherwise the wait is sent on by kind, and
  // other kinds fail with ERROR_INVALID_HANDLE.
  PlatformHandle* obj = PlatformHandleLock(h, HANDLE_KIND_ANY);
  if (!obj) return WAIT_FAILED;
  DWORD r;
  switch (obj->kind) {
    case HANDLE_KIND_THREAD: r = SyncWaitThread(obj, ms); break;
    case HANDLE_KIND_MUTEX: r = SyncWaitMutex(obj, ms); break;
    case HANDLE_KIND_EVENT: r = SyncWaitEvent(obj, ms); break;
    case HANDLE_KIND_PROCESS: r = SyncWaitProcess(obj, ms); break;
    default: SetLastError(ERROR_INVALID_HANDLE); r = WAIT_FAILED;
  }
  PlatformHandleUnlock(obj);
  return r;
}

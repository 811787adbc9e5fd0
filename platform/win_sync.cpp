// Critical sections, mutexes and events.
//
// A named mutex is backed by a lock file "<runtime folder>/mutex.<name>":
// every process that holds a handle to the name holds a shared open-file-
// description lock on its byte 0, so the name exists exactly while some
// process holds such a lock; the kernel drops the lock with the last
// descriptor, also when a holder dies. Ownership across processes is an
// exclusive lock on byte 1, taken while a thread of the process owns the
// mutex. Within a process all handles of one name share one record.
#include "platform/win_sync.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <string>

#include "platform/win_error.h"
#include "platform/win_file.h"
#include "platform/win_folders.h"
#include "platform/win_handle.h"
#include "platform/win_sync_internal.h"
#include "platform/win_thread.h"

#define ERROR_NOT_OWNER 288u

// Milliseconds on the monotonic clock, the same clock InitCond gives condition variables, so
// deadlines built from it suit pthread_cond_timedwait.
uint64_t SyncMonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec / 1000000);
}

void SyncSleepMs(unsigned ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time left into ts, so an interrupted sleep resumes with only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- critical sections ----

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return;
  // The mutex is recursive so the owning thread can enter again; RecursionCount mirrors the depth.
  pthread_mutex_t* m = new pthread_mutex_t;
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  cs->impl = m;
  cs->OwningThread = 0;
  cs->RecursionCount = 0;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  // impl is cleared, so a second delete is a no-op.
  if (!cs || !cs->impl) return;
  pthread_mutex_t* m = static_cast<pthread_mutex_t*>(cs->impl);
  pthread_mutex_destroy(m);
  delete m;
  cs->impl = nullptr;
}

static void NoteEntered(LPCRITICAL_SECTION cs) {
  // Runs only after the lock is taken, so only the owner writes RecursionCount. OwningThread is
  // atomic because other threads read it in PlatformCriticalSectionIsMine.
  __atomic_store_n(&cs->OwningThread, GetCurrentThreadId(), __ATOMIC_RELAXED);
  cs->RecursionCount = cs->RecursionCount + 1;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  // cs must have been initialized; impl is not checked here.
  pthread_mutex_lock(static_cast<pthread_mutex_t*>(cs->impl));
  NoteEntered(cs);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (pthread_mutex_trylock(static_cast<pthread_mutex_t*>(cs->impl)) != 0) return FALSE;
  NoteEntered(cs);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  if (!PlatformCriticalSectionIsMine(cs)) return;  // never release another thread's hold
  cs->RecursionCount = cs->RecursionCount - 1;
  // Ownership is cleared before the unlock, so the next thread to take the lock never sees the old
  // owner id.
  if (cs->RecursionCount == 0) __atomic_store_n(&cs->OwningThread, 0u, __ATOMIC_RELAXED);
  pthread_mutex_unlock(static_cast<pthread_mutex_t*>(cs->impl));
}

BOOL PlatformCriticalSectionIsMine(LPCRITICAL_SECTION cs) {
  return cs && __atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) == GetCurrentThreadId() ? TRUE : FALSE;
}

// ---- mutexes ----

namespace {

// One record per mutex, shared by every handle of one name in the process.
struct MutexCore {
  std::string name;  // empty: unnamed
  pthread_mutex_t m;
  pthread_cond_t cv;
  // Guarded by m; changed only in Acquire and ReleaseMutex.
  DWORD owner;  // thread id, 0 when free
  // Recursion depth of the owner, guarded by m like owner.
  int count;
  int fd;  // lock file of a named mutex, -1 otherwise
  // Number of open handles. It changes only under table_lock, and the core is freed when it
  // reaches 0.
  int refs;
};

struct MutexHandle {
  PlatformHandle head;
  MutexCore* core;
};

// Guards table and every core's refs.
pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;
// Created on first named use; maps bare names to cores.
std::map<std::string, MutexCore*>* table = nullptr;

void InitCond(pthread_cond_t* cv) {
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  // Timed waits use absolute monotonic deadlines, so a change of wall-clock time neither shortens
  // nor stretches them.
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(cv, &ca);
  pthread_condattr_destroy(&ca);
}

MutexCore* NewCore(const std::string& name, int fd) {
  MutexCore* c = new MutexCore{};
  c->name = name;
  pthread_mutex_init(&c->m, nullptr);
  InitCond(&c->cv);
  c->fd = fd;
  // Starts at 1 for the handle about to be made.
  c->refs = 1;
  return c;
}

// Works on the single byte at start. For F_OFD_GETLK it returns the type of a conflicting lock, or
// F_UNLCK when there is none; for a set it returns 0; on failure it returns -1. l_pid must be 0
// for open-file-description locks.
int RangeLock(int fd, int cmd, short type, off_t start) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  fl.l_pid = 0;
  return fcntl(fd, cmd, &fl) == 0 ? (cmd == F_OFD_GETLK ? fl.l_type : 0) : -1;
}

// TRUE when some open file description holds a lock on byte 0 of the file.
bool NameHeld(int fd) { return RangeLock(fd, F_OFD_GETLK, F_WRLCK, 0) != F_UNLCK; }

void ReleaseCore(MutexCore* c) {
  pthread_mutex_lock(&table_lock);
  // refs drops and the table entry goes under table_lock, so CreateMutexA or OpenMutexA can never
  // pick up a core that is being freed.
  bool last = --c->refs == 0;
  if (last && !c->name.empty() && table) table->erase(c->name);
  pthread_mutex_unlock(&table_lock);
  if (!last) return;
  if (c->fd >= 0) close(c->fd);  // drops both byte locks
  pthread_mutex_destroy(&c->m);
  pthread_cond_destroy(&c->cv);
  delete c;
}

BOOL CloseMutexHandle(PlatformHandle* h) {
  MutexHandle* mh = reinterpret_cast<MutexHandle*>(h);
  ReleaseCore(mh->core);
  delete mh;
  return TRUE;
}

// Each call makes a new handle on c; the caller has already counted it in refs.
HANDLE NewHandle(MutexCore* c) {
  MutexHandle* mh = new MutexHandle{};
  mh->core = c;
  return PlatformHandleRegister(&mh->head, HANDLE_KIND_MUTEX, CloseMutexHandle);
}

// The name without a "Global\" or "Local\" prefix: one object either way.
const char* BareName(const char* name) {
  // For example, "Global\App" and "App" both become "App".
  if (!strncmp(name, "Global\\", 7)) return name + 7;
  if (!strncmp(name, "Local\\", 6)) return name + 6;
  return name;
}

bool LockFilePath(const char* name, std::string* out) {
  // An empty name, such as a bare "Global\", is refused.
  if (!*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  char dir[4096];
  if (!PlatformRuntimeDir(dir, sizeof dir)) return false;
  std::string path = dir;
  path += "/mutex.";
  for (const char* p = name; *p; ++p) {
    unsigned char ch = static_cast<unsigned char>(*p);
    // Path separators, '%' and control bytes become %XX, so "a/b" gives mutex.a%2Fb. A literal
    // "a%2Fb" becomes mutex.a%252Fb, so the two cannot collide.
    if (ch == '/' || ch == '\\' || ch == '%' || ch < 0x20) {
      char esc[4];
      snprintf(esc, sizeof esc, "%%%02X", ch);
      path += esc;
    } else {
      path += static_cast<char>(ch);
    }
  }
  *out = path;
  return true;
}

// Works in two stages: it first reserves owner inside the process under c->m, then, for a named
// mutex, takes the exclusive lock on byte 1. It returns WAIT_OBJECT_0 or WAIT_TIMEOUT.
DWORD Acquire(MutexCore* c, DWORD ms) {
  DWORD me = GetCurrentThreadId();
  uint64_t start = SyncMonotonicMs();
  pthread_mutex_lock(&c->m);
  // A recursive acquire by the owner only counts up; no file lock is taken again.
  if (c->owner == me) {
    c->count++;
    pthread_mutex_unlock(&c->m);
    return WAIT_OBJECT_0;
  }
  while (c->owner != 0) {
    if (ms == INFINITE) {
      pthread_cond_wait(&c->cv, &c->m);
      continue;
    }
    uint64_t elapsed = SyncMonotonicMs() - start;
    // With ms 0 on an owned mutex, this times out at once.
    if (elapsed >= ms) {
      pthread_mutex_unlock(&c->m);
      return WAIT_TIMEOUT;
    }
    // For example, ms 500 with 200 already elapsed waits until now + 300 ms. Wakeups loop back and
    // recheck owner and time.
    uint64_t until_ms = (SyncMonotonicMs() + (ms - elapsed));
    timespec until{static_cast<time_t>(until_ms / 1000), static_cast<long>(until_ms % 1000) * 1000000L};
    pthread_cond_timedwait(&c->cv, &c->m, &until);
  }
  c->owner = me;  // reserved within the process; now the other processes
  pthread_mutex_unlock(&c->m);
  if (c->fd >= 0) {
    unsigned pause = 1;
    // Polled without blocking, with a pause growing from 1 to 10 ms, so the timeout can be kept.
    // Meanwhile other threads of this process wait on cv because of the reservation.
    while (RangeLock(c->fd, F_OFD_SETLK, F_WRLCK, 1) != 0) {
      if (ms != INFINITE && SyncMonotonicMs() - start >= ms) {
        // On timeout the reservation is undone and waiters are woken, since they were waiting on
        // it.
        pthread_mutex_lock(&c->m);
        c->owner = 0;
        pthread_cond_broadcast(&c->cv);
        pthread_mutex_unlock(&c->m);
        return WAIT_TIMEOUT;
      }
      SyncSleepMs(pause);
      if (pause < 10) pause++;
    }
  }
  pthread_mutex_lock(&c->m);
  // count becomes 1 only once both stages hold; until then owner is set with count 0, a state
  // ReleaseMutex refuses.
  c->count = 1;
  pthread_mutex_unlock(&c->m);
  return WAIT_OBJECT_0;
}

MutexCore* CoreOf(HANDLE h, MutexHandle** held) {
  *held = reinterpret_cast<MutexHandle*>(PlatformHandleLock(h, HANDLE_KIND_MUTEX));
  return *held ? (*held)->core : nullptr;
}

}  // namespace

namespace {

// A runtime folder is used only when it is a real folder (no link) of this
// user that nobody else may enter: another user who owns it or may write into
// it could hold, plant or replace the lock files of this user's names, and
// so block or mislead its programs.
bool PrivateFolder(std::string dir, std::string* out, DWORD* err) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Trailing slashes were trimmed first, keeping a lone '/'. On failure, the last error is kept in
  // err for the caller.
  if (!PlatformPrivateFolder(dir.c_str(), TRUE)) {
    *err = GetLastError();
    return false;
  }
  *out = dir;
  return true;
}

}  // namespace

BOOL PlatformRuntimeDir(char* out, size_t size) {
  std::string dir;
  DWORD err = ERROR_PATH_NOT_FOUND;
  // A set VAUN_RUNTIME_DIR is used alone: if it fails, no other folder is tried.
  const char* env = getenv("VAUN_RUNTIME_DIR");
  bool found;
  if (env && *env) {
    found = PrivateFolder(env, &dir, &err);  // named on purpose: no other
  } else {
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    found = xdg && *xdg && PrivateFolder(std::string(xdg) + "/vaun", &dir, &err);
    // Fallbacks in order: $XDG_RUNTIME_DIR/vaun, then /tmp/vaun-<euid>, for example
    // /tmp/vaun-1000.
    if (!found) found = PrivateFolder("/tmp/vaun-" + std::to_string(static_cast<unsigned>(geteuid())), &dir, &err);
    if (!found) {
      // The shared temporary folder holds a folder of that name that is not
      // ours alone: a private one in the user's own data folder instead.
      char root[MAX_PATH];
      if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, root) == S_OK)
        found = PrivateFolder(std::string(root) + "/vaun-run", &dir, &err);
    }
  }
  // err holds the failure of the last folder tried, or ERROR_PATH_NOT_FOUND if none was tried.
  if (!found) {
    SetLastError(err);
    return FALSE;
  }
  // size must fit the path plus its terminator.
  if (dir.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(out, dir.c_str(), dir.size() + 1);
  return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  if (!name || !*name) {
    // An unnamed mutex gets its own core; it is never put in the table and has no lock file.
    MutexCore* c = NewCore("", -1);
    // INFINITE cannot block here, since no other handle to c exists yet.
    if (initial_owner) Acquire(c, INFINITE);
    SetLastError(ERROR_SUCCESS);
    return NewHandle(c);
  }
  name = BareName(name);
  std::string path;
  if (!LockFilePath(name, &path)) return nullptr;
  // table_lock is held across the lookup, the open and the locking, so two threads creating one
  // name end up sharing one core.
  pthread_mutex_lock(&table_lock);
  if (!table) table = new std::map<std::string, MutexCore*>();
  auto it = table->find(name);
  if (it != table->end()) {
    // Another handle in this process already has the name, so its core is shared and initial_owner
    // is ignored.
    it->second->refs++;
    MutexCore* c = it->second;
    pthread_mutex_unlock(&table_lock);
    HANDLE h = NewHandle(c);
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  // O_NOFOLLOW refuses a link at the path; mode 0600 keeps a new file to this user.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    DWORD err = WinErrorFromErrno(errno);
    pthread_mutex_unlock(&table_lock);
    SetLastError(err);
    return nullptr;
  }
  // Checked before this descriptor takes its own read lock, so only other holders count. A file
  // whose holders have all exited has no locks and counts as new.
  bool existed = NameHeld(fd);
  // The shared lock on byte 0 keeps the name alive while this process holds a handle.
  if (RangeLock(fd, F_OFD_SETLK, F_RDLCK, 0) != 0) {
    DWORD err = WinErrorFromErrno(errno);
    close(fd);
    pthread_mutex_unlock(&table_lock);
    SetLastError(err);
    return nullptr;
  }
  MutexCore* c = NewCore(name, fd);
  (*table)[name] = c;
  pthread_mutex_unlock(&table_lock);
  HANDLE h = NewHandle(c);
  // Initial ownership is taken only for a new name, with timeout 0, so creation never waits.
  if (!existed && initial_owner) Acquire(c, 0);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  name = BareName(name);
  std::string path;
  if (!LockFilePath(name, &path)) return nullptr;
  pthread_mutex_lock(&table_lock);
  if (table) {
    auto it = table->find(name);
    if (it != table->end()) {
      it->second->refs++;
      MutexCore* c = it->second;
      pthread_mutex_unlock(&table_lock);
      SetLastError(ERROR_SUCCESS);
      return NewHandle(c);
    }
  }
  // No O_CREAT: a missing file means there is no such mutex.
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    pthread_mutex_unlock(&table_lock);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // A file with no lock on byte 0 is left over from exited holders and counts as not found.
  if (!NameHeld(fd) || RangeLock(fd, F_OFD_SETLK, F_RDLCK, 0) != 0) {
    close(fd);
    pthread_mutex_unlock(&table_lock);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (!table) table = new std::map<std::string, MutexCore*>();
  MutexCore* c = NewCore(name, fd);
  (*table)[name] = c;
  pthread_mutex_unlock(&table_lock);
  SetLastError(ERROR_SUCCESS);
  return NewHandle(c);
}

BOOL ReleaseMutex(HANDLE mutex) {
  MutexHandle* held;
  MutexCore* c = CoreOf(mutex, &held);
  if (!c) return FALSE;
  DWORD me = GetCurrentThreadId();
  pthread_mutex_lock(&c->m);
  BOOL ok = FALSE;
  // Only the owning thread may release, and only as many times as it acquired.
  if (c->owner == me && c->count > 0) {
    if (--c->count == 0) {
      // At depth 0 the cross-process lock on byte 1 is dropped first, then waiters in this process
      // are woken to compete.
      if (c->fd >= 0) RangeLock(c->fd, F_OFD_SETLK, F_UNLCK, 1);
      c->owner = 0;
      pthread_cond_broadcast(&c->cv);
    }
    ok = TRUE;
  }
  pthread_mutex_unlock(&c->m);
  PlatformHandleUnlock(&held->head);
  if (!ok) SetLastError(ERROR_NOT_OWNER);
  return ok;
}

// The caller has already resolved the handle; ms behaves as in Acquire.
DWORD SyncWaitMutex(PlatformHandle* h, DWORD ms) { return Acquire(reinterpret_cast<MutexHandle*>(h)->core, ms); }

// ---- events (process-local) ----

namespace {

// Events live only in this process; no name or lock file is involved.
struct EventObject {
  PlatformHandle head;
  pthread_mutex_t m;
  pthread_cond_t cv;
  // When true, the event stays signalled until ResetEvent; otherwise one successful wait clears
  // it.
  bool manual;
  bool state;
};

BOOL CloseEvent(PlatformHandle* h) {
  EventObject* e = reinterpret_cast<EventObject*>(h);
  pthread_mutex_destroy(&e->m);
  pthread_cond_destroy(&e->cv);
  delete e;
  return TRUE;
}

EventObject* EventOf(HANDLE h) { return reinterpret_cast<EventObject*>(PlatformHandleLock(h, HANDLE_KIND_EVENT)); }

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  // Named events are not supported and fail.
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  EventObject* e = new EventObject{};
  pthread_mutex_init(&e->m, nullptr);
  InitCond(&e->cv);
  e->manual = manual_reset != 0;
  e->state = initial_state != 0;
  SetLastError(ERROR_SUCCESS);
  return PlatformHandleRegister(&e->head, HANDLE_KIND_EVENT, CloseEvent);
}

BOOL SetEvent(HANDLE event) {
  EventObject* e = EventOf(event);
  if (!e) return FALSE;
  pthread_mutex_lock(&e->m);
  e->state = true;
  // Broadcast wakes every waiter. For an auto-reset event, the first waiter to retake m clears
  // state and the rest wait again.
  pthread_cond_broadcast(&e->cv);
  pthread_mutex_unlock(&e->m);
  PlatformHandleUnlock(&e->head);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  EventObject* e = EventOf(event);
  if (!e) return FALSE;
  pthread_mutex_lock(&e->m);
  e->state = false;
  // No wakeup is needed, since waiters only wait for state to become true.
  pthread_mutex_unlock(&e->m);
  PlatformHandleUnlock(&e->head);
  return TRUE;
}

DWORD SyncWaitEvent(PlatformHandle* h, DWORD ms) {
  EventObject* e = reinterpret_cast<EventObject*>(h);
  // The deadline is absolute on the monotonic clock. With ms 0 it is now, so the loop breaks at
  // once and the current state is returned.
  uint64_t deadline = SyncMonotonicMs() + (ms == INFINITE ? 0 : ms);
  pthread_mutex_lock(&e->m);
  while (!e->state) {
    if (ms == INFINITE) {
      pthread_cond_wait(&e->cv, &e->m);
      continue;
    }
    if (SyncMonotonicMs() >= deadline) break;
    timespec until{static_cast<time_t>(deadline / 1000), static_cast<long>(deadline % 1000) * 1000000L};
    pthread_cond_timedwait(&e->cv, &e->m, &until);
  }
  bool signalled = e->state;
  // An auto-reset event is consumed by the waiter that sees it signalled.
  if (signalled && !e->manual) e->state = false;
  pthread_mutex_unlock(&e->m);
  return signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// Truncated to 32 bits, so the count wraps after 2^32 ms, about 49.7 days.
DWORD PlatformRealTickCount(void) { return static_cast<DWORD>(SyncMonotonicMs()); }

void PlatformRealSleep(DWORD ms) { SyncSleepMs(ms); }

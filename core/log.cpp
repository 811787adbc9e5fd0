// The text log: one time-stamped line per call, appended to the log file of
// the running program. The file is opened and closed for every line, so no
// handle stays open between lines and other programs may read it meanwhile.
//
// Log folders may be shared with other users (the common data folder). The
// log file is therefore written only when it is a regular file with one name
// of this user or of the folder's owner, who controls the folder anyway
// (root writes the file of the folder's owner, and makes a new one theirs; a
// new file in a folder its group may write is writable by the group: a
// folder shared with a group, such as the web gateways', stays usable by
// every member whoever wrote the first line), never through a symbolic link, and the log never falls back into a shared
// temporary folder: a folder or file that cannot be used sends the log into
// the next folder (the program's, then the user's own data folder), and the
// reason is logged there.
#include "core/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/folders.h"
#include "core/strutil.h"

namespace {

uint32_t lock_wait = 30000;
const char kNoLogMutex[] = "MutexNoLog";

int log_mode = LOG_MODE_COMMON;
int log_options = 0;
HMODULE log_module = nullptr;
char log_path[MAX_PATH];  // empty until the first line has set the log up
bool echo = false;

// The first line sets the log up once per process; lines of other threads
// wait for it (bounded, like every lock wait).
std::atomic<bool> set_up{false};
std::timed_mutex set_up_lock;
thread_local bool in_set_up = false;
// Set while this thread waits for the log lock: the time-out warnings that
// the lock watch logs from inside that wait must not wait for it again.
thread_local int waiting_for_lock = 0;

struct QueuedLine {
  QueuedLine* next;
  char text[1];
};
QueuedLine* queue_head = nullptr;  // guarded by the log lock
QueuedLine* queue_tail = nullptr;

// What the rest of core lends the log (LogSetHooks); a member left null
// falls back to the plain form below.
std::atomic<const LogHooks*> hooks{nullptr};

const LogHooks& Hooks() {
  static const LogHooks kNone = {};
  const LogHooks* set = hooks.load(std::memory_order_acquire);
  return set ? *set : kNone;
}

uint32_t LockWait() { return __atomic_load_n(&lock_wait, __ATOMIC_RELAXED); }
int Mode() { return __atomic_load_n(&log_mode, __ATOMIC_RELAXED); }
int Options() { return __atomic_load_n(&log_options, __ATOMIC_RELAXED); }
bool QueueFilled() { return __atomic_load_n(&queue_head, __ATOMIC_RELAXED) != nullptr; }

// The log lock exists from the first use on, before anything of the set-up
// can log through it.
CRITICAL_SECTION* LogLock() {
  static CRITICAL_SECTION lock;
  static std::once_flag made;
  std::call_once(made, [] { InitializeCriticalSection(&lock); });
  return &lock;
}

// The folder of path (an absolute path), stat'ed; false when it cannot be.
bool StatFolder(const char* path, struct stat* st) {
  char folder[MAX_PATH];
  StrLCopy(folder, path, sizeof folder);
  char* slash = strrchr(folder, '/');
  if (slash) slash[slash == folder ? 1 : 0] = 0;
  return slash && stat(folder, st) == 0;
}

// The user (and group) whose log files the folder of path holds: this
// process's user; for root, the folder's owner. An operator who runs a
// program as root in the service user's log folder thus writes into the
// service's log as the service user's file, instead of leaving a file of
// root's there that the service could no longer write.
uid_t LogFileOwner(const char* path, gid_t* group) {
  *group = getegid();
  if (geteuid() != 0) return geteuid();
  struct stat st;
  if (!StatFolder(path, &st)) return 0;
  *group = st.st_gid;
  return st.st_uid;
}

// The owner of the folder of path; -1 when it cannot be told.
uid_t FolderOwner(const char* path) {
  struct stat st;
  return StatFolder(path, &st) ? st.st_uid : static_cast<uid_t>(-1);
}

// True when the log file (stat st) may be written: a regular file of its
// folder's log user (LogFileOwner); for a user other than root also one of
// the folder's owner with one name (what root handed over); for root a new
// empty file of root's with one name, which the open hands to that user.
bool LogFileAccepted(const char* path, const struct stat& st) {
  gid_t group;
  uid_t owner = LogFileOwner(path, &group);
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_uid == owner) return true;
  if (geteuid() != 0) return st.st_nlink == 1 && st.st_uid == FolderOwner(path);
  return st.st_uid == 0 && st.st_size == 0 && st.st_nlink == 1;
}

// Opens the log file for appending; -1 with a Windows error code in *code.
// Only a regular file of this user (for root: of its folder's owner) is written, never through a symbolic
// link; a FIFO or device is refused without waiting for a reader. The file is
// locked shared while lines are written (an exclusive holder makes the open
// fail with a sharing violation), and a file that rotation moved aside after
// it was opened is left for the new log.
int OpenLogFd(const char* path, DWORD* code) {
  for (int tries = 0; tries < 10; ++tries) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0664);
    if (fd < 0) {
      *code = WinErrorFromErrno(errno);
      return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !LogFileAccepted(path, st)) {
      close(fd);
      *code = ERROR_ACCESS_DENIED;
      return -1;
    }
    gid_t group;
    uid_t owner = LogFileOwner(path, &group);
    // A new file (root's becomes the folder's owner's) in a folder its group
    // may write can be written by the group too, whoever made it.
    struct stat folder;
    const bool handed = geteuid() == 0 && st.st_uid != owner;
    const bool to_group = (handed || st.st_uid == geteuid()) && st.st_size == 0 && (st.st_mode & S_IWGRP) == 0 &&
                          StatFolder(path, &folder) && (folder.st_mode & S_IWGRP) != 0;
    if ((handed && fchown(fd, owner, group) != 0) ||
        (to_group && fchmod(fd, (st.st_mode & 0777) | S_IRGRP | S_IWGRP) != 0)) {
      *code = WinErrorFromErrno(errno);
      close(fd);
      return -1;
    }
    bool locked = flock(fd, LOCK_SH | LOCK_NB) == 0;
    struct stat named;
    bool same = lstat(path, &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino;
    if (locked && same) return fd;
    close(fd);
    if (same) break;  // held exclusively by another
  }
  *code = ERROR_SHARING_VIOLATION;
  return -1;
}

void Echo(const char* line) {
  if (echo) fprintf(stderr, "%s", line);
}

// A failure of this thread that waits for the log lock to be left before it
// is reported: the report (which may log) never runs under the lock.
thread_local DWORD unreported = 0;

void ReportPending() {
  DWORD code = unreported;
  if (!code || PlatformCriticalSectionIsMine(LogLock())) return;
  unreported = 0;
  if (auto report = Hooks().report_write_error) report(code);
}

// A write failure is reported to the event log (once per error code) and, on
// standard error, with the file and the cause.
void ReportWriteFailure(DWORD code) {
  static DWORD last_told = 0;
  if (code != __atomic_exchange_n(&last_told, code, __ATOMIC_RELAXED)) {
    char text[256];
    SysErrorText(code, text, sizeof text);
    fprintf(stderr, "log: cannot write %s: (%u) %s\n", log_path, unsigned(code), text);
  }
  unreported = code;
  ReportPending();
}

void WriteLine(int fd, const char* line) {
  size_t len = strlen(line);
  while (len > 0) {
    ssize_t n = write(fd, line, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ReportWriteFailure(n < 0 ? WinErrorFromErrno(errno) : ERROR_DISK_FULL);
      return;
    }
    line += n;
    len -= static_cast<size_t>(n);
  }
}

// Opens, appends the line, closes; failures go to the event log.
void WriteDirect(const char* line) {
  if (!log_path[0]) {  // a line from inside the set-up, before the path is known
    fprintf(stderr, "%s", line);
    return;
  }
  DWORD code = 0;
  int fd = OpenLogFd(log_path, &code);
  if (fd < 0) {
    ReportWriteFailure(code);
  } else {
    WriteLine(fd, line);
    close(fd);
  }
  Echo(line);
}

// Folder test of the log folder steps: 0 when the folder exists or can be
// made and this process may create files in it; else the error code.
DWORD FolderRefusal(const char* folder) {
  if (access(folder, F_OK) != 0 && !CreateDirectoryA(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return GetLastError();
  struct stat st;
  if (stat(folder, &st) != 0) return WinErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  return access(folder, W_OK | X_OK) == 0 ? 0 : WinErrorFromErrno(errno);
}

// 0 when the log file in a usable folder may be written (it is missing, or a
// regular file of this user, or for root of the folder's owner, that we may
// write); else the error code.
DWORD LogFileRefusal(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : WinErrorFromErrno(errno);
  if (!LogFileAccepted(path, st)) return ERROR_ACCESS_DENIED;
  // A file that another process's rotation moved aside meanwhile is missing,
  // which is as good as it not being there at all.
  if (access(path, W_OK) == 0 || errno == ENOENT) return 0;
  return WinErrorFromErrno(errno);
}

void AppendSlash(char* folder, int size) {
  if (StrLastChar(folder) != '/') StrLCat(folder, "/", size);
}

// The file name of the program's log: its file name with ".log".
void ProgramLogName(char* out, int size) {
  if (!ModuleFileName(log_module, out, size)) StrLCopy(out, "vaun", size);
  ReplaceExtension(out, size, ".log");
}

// A log folder that could not be used, for the line that says so.
struct Refusal {
  char path[MAX_PATH];
  DWORD code;
};
Refusal refused = {"", 0};  // written by the set-up only

// The log folder: the first of the mode's folders (the data folder's "log/",
// or in mode 3 the program's folder), the program folder's "log/" and the
// user's own data folder's "log/" that exists or can be made, and in which
// the program's log file may be written. When none can, the first one (its
// failures are then reported line by line).
void ComputeFolder(char* folder, int size, Refusal* refusal) {
  char name[MAX_PATH];
  ProgramLogName(name, sizeof name);
  char first[MAX_PATH] = "";
  // True when the candidate is taken; else the refusal of its file is noted.
  auto take = [&](const char* candidate) {
    if (!first[0]) StrLCopy(first, candidate, sizeof first);
    char path[MAX_PATH];
    StrLCopy(path, candidate, sizeof path);
    StrLCat(path, name, sizeof path);
    DWORD code = FolderRefusal(candidate);
    if (code == 0) code = LogFileRefusal(path);
    if (code == 0) {
      StrLCopy(folder, candidate, size);
      return true;
    }
    if (refusal && !refusal->path[0]) {
      StrLCopy(refusal->path, path, sizeof refusal->path);
      refusal->code = code;
    }
    return false;
  };
  char work[MAX_PATH];
  if (Mode() == LOG_MODE_PROGRAM) {
    if (ModuleDir(log_module, work, sizeof work)) {
      AppendSlash(work, sizeof work);
      if (take(work)) return;
    }
  } else {
    if (AppDataDir(work, sizeof work, Mode())) {
      AppendSlash(work, sizeof work);
      StrLCat(work, "log/", sizeof work);
      if (take(work)) return;
    }
    if (ModuleDir(log_module, work, sizeof work)) {
      AppendSlash(work, sizeof work);
      StrLCat(work, "log/", sizeof work);
      if (take(work)) return;
    }
  }
  // The user's own data folder is made only when it is needed.
  if (AppDataDir(work, sizeof work, LOG_MODE_USER)) {
    AppendSlash(work, sizeof work);
    StrLCat(work, "log/", sizeof work);
    if (take(work)) return;
  }
  StrLCopy(folder, first, size);
}

void SetUp() {
  in_set_up = true;
  LogLock();
  // "MutexNoLog" of another process is not looked at: logging off applies to
  // the process that asks for it (LogSetMode) only, never to every program
  // of the user that starts meanwhile.
  char folder[MAX_PATH];
  ComputeFolder(folder, sizeof folder, &refused);
  char path[MAX_PATH];
  StrLCopy(path, folder, sizeof path);
  char name[MAX_PATH];
  ProgramLogName(name, sizeof name);
  StrLCat(path, name, sizeof path);
  StrLCopy(log_path, path, sizeof log_path);
  if (auto rotate = Hooks().rotate) rotate(log_path);
  if (!(Options() & LOG_OPTION_QUEUE)) {
    HANDLE writer = CreateThread(nullptr, 0, LogWriterThread, nullptr, 0, nullptr);
    if (writer) {
      SetThreadPriority(writer, THREAD_PRIORITY_IDLE);
      // The thread runs in this module's code until the process ends: a
      // module that is unloaded must stay mapped.
      PlatformPinModuleOfAddress(reinterpret_cast<const void*>(&LogWriterThread));
    }
  }
  echo = GetStdHandle(STD_OUTPUT_HANDLE) != INVALID_HANDLE_VALUE;
  in_set_up = false;
  set_up.store(true, std::memory_order_release);
}

// False when the set-up could not be waited for (another thread's set-up
// hangs): the line then goes to standard error only.
bool EnsureSetUp() {
  if (set_up.load(std::memory_order_acquire) || in_set_up) return true;
  if (!set_up_lock.try_lock_for(std::chrono::milliseconds(LockWait()))) return false;
  bool first = !set_up.load(std::memory_order_acquire);
  if (first) SetUp();
  set_up_lock.unlock();
  if (first && refused.path[0] && strcmp(log_path, refused.path) != 0) {
    // Said in the log that is written instead (and on standard error).
    char text[256];
    SysErrorText(refused.code, text, sizeof text);
    LogError("log", refused.path, "cannot write (%u %s)", unsigned(refused.code), text);
    LogNote("log", log_path, "logging here instead");
  }
  return true;
}

// The plain wait for the log lock, without a hook: bounded, 0 after the
// time-out.
int EnterPlain(CRITICAL_SECTION* lock, uint32_t wait_ms) {
  DWORD start = PlatformRealTickCount();
  while (!TryEnterCriticalSection(lock)) {
    if (PlatformRealTickCount() - start >= wait_ms) return 0;
    PlatformRealSleep(10);
  }
  return 1;
}

// Takes the log lock for this thread; 0 after a time-out (which the lock
// hook may log: those lines then bypass the lock).
int EnterLogLock(unsigned line) {
  waiting_for_lock++;
  auto enter = Hooks().enter_lock;
  int entered = enter ? enter(LogLock(), LockWait(), __FILE__, line) : EnterPlain(LogLock(), LockWait());
  waiting_for_lock--;
  return entered;
}

void LeaveLogLock(unsigned line) {
  if (auto leave = Hooks().leave_lock) leave(LogLock(), __FILE__, line);
  else if (PlatformCriticalSectionIsMine(LogLock())) LeaveCriticalSection(LogLock());
}

QueuedLine* TakeQueued() {
  QueuedLine* q = queue_head;
  if (q) {
    __atomic_store_n(&queue_head, q->next, __ATOMIC_RELAXED);
    if (!queue_head) queue_tail = nullptr;
  }
  return q;
}

}  // namespace

void LogWrite(const char* format, ...) {
  if (Mode() == LOG_MODE_OFF) return;

  SYSTEMTIME now;
  GetLocalTime(&now);
  char time_text[32];
  snprintf(time_text, sizeof time_text, "%02u.%02u.%04u %02u:%02u:%02u", now.wDay % 100u, now.wMonth % 100u,
           now.wYear % 10000u, now.wHour % 100u, now.wMinute % 100u, now.wSecond % 100u);

  char msg[224];
  msg[0] = 0;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(msg, sizeof msg, format ? format : "", ap);
  va_end(ap);
  if (n < 0) {
    // Unformattable: what was formatted, marked as cut.
    msg[219] = 0;
    StrLCat(msg, " ...", sizeof msg);
  } else if (n >= static_cast<int>(sizeof msg)) {
    msg[219] = ' ';
    memcpy(msg + 220, "...", 4);
  }
  for (char* p = msg; *p; ++p)
    if (static_cast<unsigned char>(*p) < 32) *p = ' ';

  char line[260];
  snprintf(line, sizeof line, "[%s] %s\r\n", time_text, msg);

  if (!EnsureSetUp()) {
    fprintf(stderr, "%s", line);
    return;
  }
  if (Mode() == LOG_MODE_OFF) return;

  if (waiting_for_lock > 0) {
    // A time-out report of this thread's own wait for the log lock.
    WriteDirect(line);
    return;
  }
  int entered = EnterLogLock(__LINE__);
  if (Options() & LOG_OPTION_QUEUE) {
    if (entered) {
      size_t len = strlen(line);
      QueuedLine* q = static_cast<QueuedLine*>(malloc(sizeof(QueuedLine) + len));
      if (q) {  // a line that cannot be copied is dropped
        q->next = nullptr;
        memcpy(q->text, line, len + 1);
        if (queue_tail) queue_tail->next = q;
        else __atomic_store_n(&queue_head, q, __ATOMIC_RELAXED);
        queue_tail = q;
      }
    } else {
      WriteDirect(line);  // never touch the queue without the lock
    }
  } else {
    WriteDirect(line);
  }
  if (entered) LeaveLogLock(__LINE__);
  ReportPending();
}

void LogSetMode(int mode) {
  if (mode == LOG_MODE_OFF) {
    // The named mutex announces that this program runs without a log; other
    // processes log on regardless.
    static std::mutex create_lock;
    std::lock_guard<std::mutex> guard(create_lock);
    static HANDLE created = nullptr;
    if (!created) created = CreateMutexA(nullptr, TRUE, kNoLogMutex);
  }
  __atomic_store_n(&log_mode, mode, __ATOMIC_RELAXED);
}

int LogGetMode(void) { return Mode(); }

HMODULE LogSetModule(HMODULE module) { return log_module = module; }

int LogSetOptions(int options) {
  __atomic_store_n(&log_options, options, __ATOMIC_RELAXED);
  return options;
}

void LogGetFolder(char* out, int size) {
  if (!out || size <= 0) return;
  char folder[MAX_PATH];
  if (log_path[0]) {  // the folder of the log in use
    StrLCopy(folder, log_path, sizeof folder);
    char* slash = strrchr(folder, '/');
    if (slash) slash[1] = 0;
  } else {
    ComputeFolder(folder, sizeof folder, nullptr);
  }
  StrLCopy(out, folder, size);
}

void LogGetFilePath(char* out, int size, const char* name) {
  if (!out || size <= 0) return;
  char path[MAX_PATH];
  LogGetFolder(path, sizeof path);
  if (name) {
    StrLCat(path, name, sizeof path);
  } else {
    char file[MAX_PATH];
    ProgramLogName(file, sizeof file);
    StrLCat(path, file, sizeof path);
  }
  StrLCopy(out, path, size);
}

void LogFlushQueue(void) {
  if (!QueueFilled() || !log_path[0]) return;
  DWORD code = 0;
  int fd = OpenLogFd(log_path, &code);
  if (fd < 0) {
    ReportWriteFailure(code);  // the lines stay queued
    return;
  }
  for (;;) {
    // The lock is held only while a line is taken out, never while writing.
    if (!EnterLogLock(__LINE__)) break;
    QueuedLine* q = TakeQueued();
    LeaveLogLock(__LINE__);
    if (!q) break;
    WriteLine(fd, q->text);
    Echo(q->text);
    free(q);
  }
  close(fd);
}

DWORD LogWriterThread(LPVOID) {
  for (;;) {
    Sleep(100);
    if (QueueFilled()) LogFlushQueue();
  }
}

int LogCurrentFilePath(char* out, int size) {
  if (!out || size <= 0) return 0;
  StrLCopy(out, log_path, size);
  return log_path[0] != 0;
}

CRITICAL_SECTION* LogGetLock(void) { return LogLock(); }

uint32_t LogSetLockWait(uint32_t ms) { return __atomic_exchange_n(&lock_wait, ms, __ATOMIC_RELAXED); }

void LogSetHooks(const LogHooks* set) { hooks.store(set, std::memory_order_release); }

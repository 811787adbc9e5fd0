// The text log: one time-stamped line per call, appended to the log file of
// the running program. The file is opened and closed for every line, so no
// handle stays open between lines and other programs may read it meanwhile.
#include "core/log.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/eventlog.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/lockwatch.h"
#include "core/strutil.h"
#include "core/ziparch.h"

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

HANDLE OpenLogFile() {
  return CreateFileA(log_path, FILE_APPEND_DATA, FILE_SHARE_READ, NullDaclAttributes(0), OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

void Echo(const char* line) {
  if (echo) fprintf(stderr, "%s", line);
}

void WriteLine(HANDLE file, const char* line) {
  DWORD written = 0;
  if (!WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr)) LogReportWriteError(GetLastError());
}

// Opens, appends the line, closes; failures go to the event log.
void WriteDirect(const char* line) {
  if (!log_path[0]) {  // a line from inside the set-up, before the path is known
    fprintf(stderr, "%s", line);
    return;
  }
  HANDLE file = OpenLogFile();
  if (file == INVALID_HANDLE_VALUE) {
    LogReportWriteError(GetLastError());
  } else {
    WriteLine(file, line);
    CloseHandle(file);
  }
  Echo(line);
}

// Folder test of the log folder steps: exists, created, or created meanwhile.
bool UsableFolder(const char* folder) {
  return FileExists(folder) || CreateDirectoryA(folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

void AppendSlash(char* folder, int size) {
  if (StrLastChar(folder) != '/') StrLCat(folder, "/", size);
}

void ComputeFolder(char* folder, int size) {
  if (Mode() == LOG_MODE_PROGRAM) {
    if (ModuleDir(log_module, folder, size)) {
      AppendSlash(folder, size);
      return;
    }
  } else {
    if (AppDataDir(folder, size, Mode())) {
      AppendSlash(folder, size);
      StrLCat(folder, "log/", size);
      if (UsableFolder(folder)) return;
    }
    if (ModuleDir(log_module, folder, size)) {
      AppendSlash(folder, size);
      StrLCat(folder, "log/", size);
      if (UsableFolder(folder)) return;
    }
  }
  // Last resort: the temporary folder.
  char temp[MAX_PATH];
  DWORD n = GetTempPathA(sizeof temp, temp);
  StrLCopy(folder, n > 0 && n < sizeof temp ? temp : "/tmp/", size);
}

void SetUp() {
  in_set_up = true;
  LogLock();
  HANDLE off = OpenMutexA(SYNCHRONIZE, FALSE, kNoLogMutex);
  if (off) {
    // Logging stays off for the life of this process. The handle is closed
    // at once: held open it would keep the name alive after its creator has
    // ended and so turn off every process started later as well.
    CloseHandle(off);
    __atomic_store_n(&log_mode, LOG_MODE_OFF, __ATOMIC_RELAXED);
  } else {
    char path[MAX_PATH];
    LogGetFilePath(path, sizeof path, nullptr);
    StrLCopy(log_path, path, sizeof log_path);
    LogRotate(log_path);
    if (!(Options() & LOG_OPTION_QUEUE)) {
      HANDLE writer = ThreadCreate(LogWriterThread, nullptr, nullptr);
      if (writer) {
        SetThreadPriority(writer, THREAD_PRIORITY_IDLE);
        // The thread runs in this module's code until the process ends: a
        // module that is unloaded must stay mapped.
        PlatformPinModuleOfAddress(reinterpret_cast<const void*>(&LogWriterThread));
      }
    }
    echo = GetStdHandle(STD_OUTPUT_HANDLE) != INVALID_HANDLE_VALUE;
  }
  in_set_up = false;
  set_up.store(true, std::memory_order_release);
}

// False when the set-up could not be waited for (another thread's set-up
// hangs): the line then goes to standard error only.
bool EnsureSetUp() {
  if (set_up.load(std::memory_order_acquire) || in_set_up) return true;
  if (!set_up_lock.try_lock_for(std::chrono::milliseconds(LockWait()))) return false;
  if (!set_up.load(std::memory_order_acquire)) SetUp();
  set_up_lock.unlock();
  return true;
}

// Takes the log lock for this thread; 0 after a time-out (logged by the
// lock watch, whose lines then bypass the lock).
int EnterLogLock(unsigned line) {
  waiting_for_lock++;
  int entered = MutexEnter(LogLock(), LockWait(), __FILE__, line);
  waiting_for_lock--;
  return entered;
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
  if (entered) MutexLeave(LogLock(), __FILE__, __LINE__);
}

void LogSetMode(int mode) {
  if (mode == LOG_MODE_OFF) {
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
  ComputeFolder(folder, sizeof folder);
  StrLCopy(out, folder, size);
}

void LogGetFilePath(char* out, int size, const char* name) {
  if (!out || size <= 0) return;
  char path[MAX_PATH];
  ComputeFolder(path, sizeof path);
  if (name) {
    StrLCat(path, name, sizeof path);
  } else {
    char file[MAX_PATH];
    if (!ModuleFileName(log_module, file, sizeof file)) StrLCopy(file, "vaun", sizeof file);
    ReplaceExtension(file, sizeof file, ".log");
    StrLCat(path, file, sizeof path);
  }
  StrLCopy(out, path, size);
}

void LogFlushQueue(void) {
  if (!QueueFilled() || !log_path[0]) return;
  HANDLE file = OpenLogFile();
  if (file == INVALID_HANDLE_VALUE) {
    LogReportWriteError(GetLastError());  // the lines stay queued
    return;
  }
  for (;;) {
    // The lock is held only while a line is taken out, never while writing.
    if (!EnterLogLock(__LINE__)) break;
    QueuedLine* q = TakeQueued();
    MutexLeave(LogLock(), __FILE__, __LINE__);
    if (!q) break;
    WriteLine(file, q->text);
    Echo(q->text);
    free(q);
  }
  CloseHandle(file);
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

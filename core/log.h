// The text log: one time-stamped line per call in the log file of the running
// program ("<program>.log" in the log folder).
#pragma once
#include "platform/win32.h"

// Log modes: the folder the log file lies in.
#define LOG_MODE_COMMON 1   // <common application data>/ORVILEX/log/
#define LOG_MODE_USER 2     // <per-user application data>/ORVILEX/log/
#define LOG_MODE_PROGRAM 3  // the program's own folder
#define LOG_MODE_OFF 4      // no logging; also creates the named mutex "MutexNoLog"
// Options: lines are queued and written by the writer thread or LogFlushQueue.
#define LOG_OPTION_QUEUE 1

void LogWrite(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How grave a line is: its first word.
enum LogLevel { kLogError, kLogWarning, kLogNote };
// One line in the system's form "<level> <component> <object>: <text>", e.g.
// "error fax <in/0815.tif>: bad TIFF format (TIFFFetchDirectory: ...)":
// level "error", "warning" or "note"; component the part of the system that
// writes it (a dialog module's name, "fax", "cleanup"); object what it was
// working on (the document, the call, the file), left out when null or
// empty, its last 93 characters after "..." when longer than 96; text what happened, with the reason libtiff or the system gave
// carried into it. A failure is told in one such line.
void LogLine(LogLevel level, const char* component, const char* object, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
#define LogError(component, object, ...) LogLine(kLogError, component, object, __VA_ARGS__)
#define LogWarning(component, object, ...) LogLine(kLogWarning, component, object, __VA_ARGS__)
#define LogNote(component, object, ...) LogLine(kLogNote, component, object, __VA_ARGS__)
void LogSetMode(int mode);
int LogGetMode(void);
HMODULE LogSetModule(HMODULE module);
int LogSetOptions(int options);
void LogGetFolder(char* out, int size);
void LogGetFilePath(char* out, int size, const char* name);
void LogFlushQueue(void);
// The path of the log file in use; empty (result 0) before the first line.
int LogCurrentFilePath(char* out, int size);
// The log lock, for code that must keep log writes out for a moment.
CRITICAL_SECTION* LogGetLock(void);
// The wait limit for the log lock in ms (30000); returns the previous one.
uint32_t LogSetLockWait(uint32_t ms);
// What the rest of core lends the log. The log itself stands on the platform
// layer alone (the files, profile, lock watch and event log above it all
// log); core registers these once at start (loghooks.cpp), and the log calls
// each that is set. Without them the log takes its lock with a plain bounded
// wait, never rotates and reports a failed write on standard error only.
struct LogHooks {
  // Takes the log lock within wait_ms, recording the holder; 0 after a
  // time-out, which it may log (those lines bypass the lock).
  int (*enter_lock)(CRITICAL_SECTION* lock, uint32_t wait_ms, const char* file, unsigned line);
  int (*leave_lock)(CRITICAL_SECTION* lock, const char* file, unsigned line);
  // Moves a log file that has grown too large aside before the first line.
  int (*rotate)(const char* log_path);
  // Reports a failed write of a line (to the event log).
  void (*report_write_error)(DWORD code);
};
// Sets the hooks (kept, not copied; NULL: none).
void LogSetHooks(const LogHooks* hooks);
// Logs one error line "error <component> <object>: <what> (<code> <text>)"
// (LogError): the system's reason carried into the line; codes above
// 0x80000000 as eight hex digits.
void LogSystemError(const char* component, const char* object, const char* what, DWORD code);
// The writer thread: drains the queue every 100 ms; never returns.
DWORD LogWriterThread(LPVOID param);

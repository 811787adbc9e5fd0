// The event-log client and the report of failed log writes.
#include "core/eventlog.h"

#include <cstdio>
#include <cstdlib>

#include "core/folders.h"
#include "core/log.h"
#include "core/strutil.h"

namespace {

// Only the last code is kept, so a repeated failure is reported once, while a code that comes back
// after another one is reported again.
volatile DWORD last_reported_write_error = 0;
volatile int reporter_warned = 0;

// Sets the warned flag before logging, so a log line that fails in turn and
// comes back here finds the flag set and ends the chain.
void WarnOnce(const char* format, DWORD code) {
  // The first caller sets the flag and logs; every later caller, on any thread, returns at once,
  // so there is at most one warning per process.
  if (__atomic_exchange_n(&reporter_warned, 1, __ATOMIC_ACQ_REL)) return;
  LogError("eventlog", "sysnote.dll", format, unsigned(code));
}

}  // namespace

DWORD LogLastReportedWriteError(void) { return last_reported_write_error; }

void LogReportWriteError(DWORD code) {
  if (code == 0 || code == last_reported_write_error) return;  // 0 is no failure
  last_reported_write_error = code;
  char path[MAX_PATH];
  LogCurrentFilePath(path, sizeof path);
  char text[256];
  SysErrorText(code, text, sizeof text);
  char insertion[320];
  // Cut beyond 319 characters.
  if (snprintf(insertion, sizeof insertion, "\n'%s'\n(%u) %s\n", path, unsigned(code), text) < 0) insertion[0] = 0;
  EventReport(EVENTLOG_ERROR_TYPE, EVENT_CATEGORY_LOG, EVENT_LOG_WRITE_FAILED, insertion);
}

PSID ProcessUserSid(void) {
  PSID copy = nullptr;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  if (!process) return nullptr;
  HANDLE token = nullptr;
  if (OpenProcessToken(process, TOKEN_READ, &token)) {
    DWORD size = 0;
    // The first call, with no buffer, only asks for the size and answers by failing with
    // ERROR_INSUFFICIENT_BUFFER. The SID is then copied out, since it points into the buffer freed
    // below.
    if (!GetTokenInformation(token, TokenUser, nullptr, 0, &size) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      void* buf = malloc(size);
      if (buf && GetTokenInformation(token, TokenUser, buf, size, &size)) {
        PSID sid = static_cast<TOKEN_USER*>(buf)->User.Sid;
        if (IsValidSid(sid)) {
          DWORD n = GetLengthSid(sid);
          copy = malloc(n);
          if (copy && !CopySid(n, copy, sid)) {
            free(copy);
            copy = nullptr;
          }
        }
      }
      free(buf);
    }
    CloseHandle(token);
  }
  CloseHandle(process);
  return copy;
}

int EventReport(WORD type, WORD category, DWORD event_id, const char* text) {
  HANDLE source = RegisterEventSourceA(nullptr, EVENT_SOURCE_NAME);
  if (!source) {
    WarnOnce("cannot register the event source (error %u)", GetLastError());
    return 0;
  }
  // With no SID the event is reported without a user.
  PSID user = ProcessUserSid();
  // A null text is reported as a question mark.
  const char* strings[1] = {text ? text : "?"};
  if (ReportEventA(source, type, category, event_id, user, 1, 0, strings, nullptr)) {
    DeregisterEventSource(source);
    free(user);
    return 1;
  }
  DWORD err = GetLastError();
  WarnOnce("event not reported (error %u)", err);
  DeregisterEventSource(source);
  free(user);
  return 0;
}

int EventReportError(WORD type, WORD category, DWORD event_id, DWORD code) {
  char text[4096];
  // The text is the code, a space and the system's message, so code 5 gives "5 Access is denied.".
  snprintf(text, sizeof text, "%u ", unsigned(code));
  char sys[1024];
  SysErrorText(code, sys, sizeof sys);
  StrLCat(text, sys, sizeof text);
  return EventReport(type, category, event_id, text);
}

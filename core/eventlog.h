// The event-log client: entries under the source "ORVILEX", and the report of
// failed log writes.
#pragma once
#include "platform/win32.h"

#define EVENT_SOURCE_NAME "ORVILEX"
#define EVENT_LOG_WRITE_FAILED 0xC00203F5u
#define EVENT_CATEGORY_LOG 4

// Reports a failed open or write of the log file, unless the code repeats
// the last reported one.
void LogReportWriteError(DWORD code);
// The last error code reported by LogReportWriteError (0 before any).
DWORD LogLastReportedWriteError(void);
int EventReport(WORD type, WORD category, DWORD event_id, const char* text);
int EventReportError(WORD type, WORD category, DWORD event_id, DWORD code);
// A heap copy (free()) of the process user's SID, or NULL.
PSID ProcessUserSid(void);

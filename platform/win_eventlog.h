// The event log: each entry goes to syslog and is appended to the event
// store, a text file with one entry per line:
//   <unix time> TAB <source> TAB <type> TAB <category> TAB 0x<event id> TAB
//   <user SID or -> TAB <string count> {TAB <insertion string>}
// Insertion strings escape '\\' as "\\\\", TAB as "\\t", LF as "\\n", CR as "\\r".
// The store lies at $VAUN_EVENT_STORE, else <common application data>/events.log.
#pragma once
#include "platform/win_types.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

// NULL (with the error) when the source name is empty or the event store
// cannot be opened for appending.
PLATFORM_API HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source);
PLATFORM_API BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD event_id, void* user_sid,
                               WORD num_strings, DWORD data_size, LPCSTR* strings, LPVOID data);
PLATFORM_API BOOL DeregisterEventSource(HANDLE source);
// The event store's path.
PLATFORM_API BOOL PlatformEventStorePath(char* out, size_t size);

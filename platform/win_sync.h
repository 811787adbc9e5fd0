// Critical sections, mutexes and events.
#pragma once
#include "platform/win_types.h"

// A re-entrant lock of one process. OwningThread and RecursionCount tell
// which thread holds it how often (0 when free).
typedef struct _CRITICAL_SECTION {
  void* impl;  // pthread mutex, allocated by InitializeCriticalSection
  volatile DWORD OwningThread;
  volatile LONG RecursionCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

PLATFORM_API void InitializeCriticalSection(LPCRITICAL_SECTION cs);
PLATFORM_API void DeleteCriticalSection(LPCRITICAL_SECTION cs);
PLATFORM_API void EnterCriticalSection(LPCRITICAL_SECTION cs);
PLATFORM_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
PLATFORM_API void LeaveCriticalSection(LPCRITICAL_SECTION cs);
// TRUE when the calling thread holds the section.
PLATFORM_API BOOL PlatformCriticalSectionIsMine(LPCRITICAL_SECTION cs);

#define SYNCHRONIZE 0x00100000u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u

// Named mutexes are shared by every process of the user (more precisely:
// every process that uses the same runtime folder, VAUN_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/vaun, else /tmp/vaun-<uid>). A name exists while any
// process holds a handle to it and vanishes with its last holder, also when
// that holder dies. A "Global\" or "Local\" prefix is ignored.
// CreateMutexA of an existing name opens it and sets ERROR_ALREADY_EXISTS.
PLATFORM_API HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initial_owner, LPCSTR name);
// NULL with ERROR_FILE_NOT_FOUND when no process holds the name.
PLATFORM_API HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
PLATFORM_API BOOL ReleaseMutex(HANDLE mutex);

PLATFORM_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manual_reset, BOOL initial_state, LPCSTR name);
PLATFORM_API BOOL SetEvent(HANDLE event);
PLATFORM_API BOOL ResetEvent(HANDLE event);

// Real-time tick count and sleep for lock waits: a wait for a lock waits for
// other threads' work, which the simulated clock does not speed up, so these
// run in real time also on the simulated clock.
PLATFORM_API DWORD PlatformRealTickCount(void);
PLATFORM_API void PlatformRealSleep(DWORD ms);

// The folder of the lock files behind named objects: $VAUN_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/vaun, else /tmp/vaun-<uid>, else <user data>/vaun-run.
// Only a real folder of this user without access for others is used (created
// 0700); FALSE (ERROR_ACCESS_DENIED) when $VAUN_RUNTIME_DIR names another.
PLATFORM_API BOOL PlatformRuntimeDir(char* out, size_t size);

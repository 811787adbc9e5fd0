// Threads and waits: CreateThread and friends over pthreads.
#pragma once
#include "platform/win_types.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID param);

#define STILL_ACTIVE 259u
#define WAIT_OBJECT_0 0u
#define WAIT_ABANDONED 0x80u
#ifndef WAIT_TIMEOUT
#define WAIT_TIMEOUT 258u
#endif
#define WAIT_FAILED 0xFFFFFFFFu

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// Threads are created running; stack size 0 is the default. The handle stays
// valid until CloseHandle, also after the thread has ended.
PLATFORM_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, size_t stack_size, LPTHREAD_START_ROUTINE proc, LPVOID param,
                                 DWORD flags, LPDWORD thread_id);
PLATFORM_API DWORD GetCurrentThreadId(void);
// The levels map to nice values of the thread (IDLE to 19, the lowest).
PLATFORM_API BOOL SetThreadPriority(HANDLE thread, int priority);
PLATFORM_API int GetThreadPriority(HANDLE thread);
// Cancels the thread at its next cancellation point (sleep, wait, I/O).
PLATFORM_API BOOL TerminateThread(HANDLE thread, DWORD exit_code);
PLATFORM_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
PLATFORM_API void ExitThread(DWORD exit_code);
// Waits for a thread to end, a mutex to be acquired or an event to be set.
PLATFORM_API DWORD WaitForSingleObject(HANDLE h, DWORD ms);

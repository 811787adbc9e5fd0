// Threads and waiting for other threads.
#pragma once

#include "platform/win32.h"

// Waits until *flag is non-zero (wanted non-zero) or zero (wanted 0), polling
// every 10 ms; 1 when reached, 0 after timeout_ms.
int WaitForFlag(volatile int* flag, int wanted, DWORD timeout_ms);

// Threads: created with default attributes, killed, waited for (1 when
// ended, also when it had ended before; 0 after timeout_ms).
HANDLE ThreadCreate(LPTHREAD_START_ROUTINE proc, LPVOID arg, DWORD* thread_id);
int ThreadKill(HANDLE thread);
int ThreadWait(HANDLE thread, DWORD timeout_ms);

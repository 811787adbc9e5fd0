// Threads and waiting for other threads.
#pragma once

#include "platform/win32.h"

// Waits until *flag is non-zero (wanted non-zero) or zero (wanted 0), polling
// every 10 ms; 1 when reached, 0 after timeout_ms.
int WaitForFlag(volatile int* flag, int wanted, DWORD timeout_ms);

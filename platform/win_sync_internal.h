// Waits of the layer's own objects, shared between its threads and sync code.
#pragma once
#include <cstdint>

#include "platform/win_handle.h"

#define PLATFORM_INTERNAL __attribute__((visibility("hidden")))

// Milliseconds of CLOCK_MONOTONIC: waits on locks and objects run in real
// time, also on the simulated clock, because they wait for other threads'
// work, which the simulated clock does not speed up.
PLATFORM_INTERNAL uint64_t SyncMonotonicMs();
PLATFORM_INTERNAL void SyncSleepMs(unsigned ms);
PLATFORM_INTERNAL DWORD SyncWaitThread(PlatformHandle* h, DWORD ms);
PLATFORM_INTERNAL DWORD SyncWaitMutex(PlatformHandle* h, DWORD ms);
PLATFORM_INTERNAL DWORD SyncWaitEvent(PlatformHandle* h, DWORD ms);
PLATFORM_INTERNAL DWORD SyncWaitProcess(PlatformHandle* h, DWORD ms);

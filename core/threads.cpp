/*
 * Thin wrappers over the Win32 thread calls, plus a polling wait on a flag that another thread
 * sets; ThreadWait reads the exit code first, so a thread that has already ended is reported at
 * once.
 */
#include "core/threads.h"

int WaitForFlag(volatile int* flag, int wanted, DWORD timeout_ms) {
  if (!flag) return 0;
  DWORD start = GetTickCount();
  for (;;) {
    int value = *flag;
    if (wanted ? value != 0 : value == 0) return 1;
    // Unsigned subtraction stays right across a tick-count wraparound.
    if (GetTickCount() - start >= timeout_ms) return 0;
    Sleep(10);
  }
}

HANDLE ThreadCreate(LPTHREAD_START_ROUTINE proc, LPVOID arg, DWORD* thread_id) {
  return CreateThread(nullptr, 0, proc, arg, 0, thread_id);
}

int ThreadKill(HANDLE thread) { return TerminateThread(thread, 0) ? 1 : 0; }

int ThreadWait(HANDLE thread, DWORD timeout_ms) {
  if (!thread) return 0;
  DWORD code = 0;
  if (!GetExitCodeThread(thread, &code)) return 0;
  if (code != STILL_ACTIVE) return 1;
  return WaitForSingleObject(thread, timeout_ms) == WAIT_OBJECT_0 ? 1 : 0;
}

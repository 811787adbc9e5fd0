#include "core/threads.h"

int WaitForFlag(volatile int* flag, int wanted, DWORD timeout_ms) {
  if (!flag) return 0;
  DWORD start = GetTickCount();
  for (;;) {
    int value = *flag;
    if (wanted ? value != 0 : value == 0) return 1;
    if (GetTickCount() - start >= timeout_ms) return 0;
    Sleep(10);
  }
}

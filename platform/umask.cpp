#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/umask_internal.h"

mode_t CurrentUmask() {
  if (FILE* f = fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (fgets(line, sizeof line, f)) {
      if (sscanf(line, "Umask: %o", &mask) == 1) {
        found = true;
        break;
      }
    }
    fclose(f);
    if (found) return static_cast<mode_t>(mask);
  }
  // Kernels without the status line: read it by setting it, one thread at a time.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

#include "core/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

void* RandomBytes(void* buf, int length) {
  if (!buf || length <= 0) return buf;
  // The kernel's generator: every caller, thread and process gets bytes of
  // its own, also within one second (a clock seed would repeat them).
  unsigned char* p = static_cast<unsigned char*>(buf);
  size_t done = 0;
  while (done < size_t(length)) {
    ssize_t n = getrandom(p + done, size_t(length) - done, 0);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno != EINTR) {
      // Without the system call (very old kernels) the device serves.
      FILE* f = fopen("/dev/urandom", "rb");
      size_t got = f ? fread(p + done, 1, size_t(length) - done, f) : 0;
      if (f) fclose(f);
      done += got;
      if (done < size_t(length)) abort();  // no randomness at all: never hand out guessable names
    }
  }
  return buf;
}

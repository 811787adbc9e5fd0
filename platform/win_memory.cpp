#include "platform/win_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads one byte at p through the kernel, which answers EFAULT instead of
// faulting when p is not mapped. 1 readable, 0 not, -1 cannot tell.
int ProbeByte(int fds[2], const char* p) {
  ssize_t n;
  do n = write(fds[1], p, 1);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EFAULT ? 0 : -1;
  char sink;
  do n = read(fds[0], &sink, 1);
  while (n < 0 && errno == EINTR);
  return 1;
}

}  // namespace

BOOL IsBadStringPtrA(LPCSTR text, uintptr_t max) {
  if (!text) return TRUE;
  if (max == 0) return FALSE;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    // No descriptor to probe with: fall back to reading the text as it is.
    (void)strnlen(text, max);
    return FALSE;
  }
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  BOOL bad = FALSE;
  const char* p = text;
  uintptr_t left = max;
  while (left > 0) {
    if (ProbeByte(fds, p) == 0) {
      bad = TRUE;
      break;
    }
    // A readable byte means its whole page is readable.
    uintptr_t in_page = ((reinterpret_cast<uintptr_t>(p) | (page - 1)) + 1) - reinterpret_cast<uintptr_t>(p);
    if (in_page > left) in_page = left;
    if (memchr(p, 0, in_page)) break;
    p += in_page;
    left -= in_page;
  }
  close(fds[0]);
  close(fds[1]);
  return bad;
}

// Runs SysConsole in a process of its own. Standard output is first pointed
// at the file named by the second argument (as a service's output is), then:
//   cycle  - console on, a line, console off, a line; off again must fail
//   exit   - console on, a line, then _exit without flushing
//   flood  - console on, 256 KiB of lines, console off, a line
//   leave  - console on, a line, then an ordinary end with the console on
// The exit code is 0, or the number of the step that went wrong.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/sysdesk.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, 1) < 0) return 3;
  close(fd);
  printf("before the console\n");
  fflush(stdout);
  if (SysConsole(1) != 1) return 4;
  if (SysConsole(1) != 0) return 5;  // one console at a time
  if (!strcmp(argv[1], "exit")) {
    printf("line buffered on the console\n");
    _exit(0);
  }
  if (!strcmp(argv[1], "leave")) {
    printf("left on\n");
    return 0;
  }
  if (!strcmp(argv[1], "flood")) {
    for (int i = 0; i < 4096; ++i) printf("%063d\n", i);
  } else {
    printf("on the console\n");
  }
  if (SysConsole(0) != 1) return 6;
  printf("after the console\n");
  fflush(stdout);
  if (SysConsole(0) != 0) return 7;  // nothing left to release
  return 0;
}

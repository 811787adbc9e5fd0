// logprobe: runs log commands in a fresh process for the log tests.
//   mode N | options N | line TEXT | lines N TEXT | flush | race N
//   threads | path | size | print TEXT | wait-file PATH | cwd | mutex-try NAME MS
// Output lines go to standard output, flushed after each command.
#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

int CountThreads() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

pthread_barrier_t barrier;

void* RaceLine(void* arg) {
  pthread_barrier_wait(&barrier);
  LogWrite("race line %d", static_cast<int>(reinterpret_cast<intptr_t>(arg)));
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* cmd = argv[i];
    const char* arg = i + 1 < argc ? argv[i + 1] : "";
    if (!strcmp(cmd, "mode")) {
      LogSetMode(atoi(arg));
      ++i;
    } else if (!strcmp(cmd, "options")) {
      LogSetOptions(atoi(arg));
      ++i;
    } else if (!strcmp(cmd, "line")) {
      LogWrite("%s", arg);
      ++i;
    } else if (!strcmp(cmd, "lines")) {
      // lines N TEXT: N lines "TEXT 0" ... "TEXT N-1".
      int n = atoi(arg);
      const char* text = i + 2 < argc ? argv[i + 2] : "";
      for (int k = 0; k < n; ++k) LogWrite("%s %d", text, k);
      i += 2;
    } else if (!strcmp(cmd, "format")) {
      LogWrite(arg, 0);  // a format with an argument the test chooses
      ++i;
    } else if (!strcmp(cmd, "flush")) {
      LogFlushQueue();
    } else if (!strcmp(cmd, "race")) {
      int n = atoi(arg);
      ++i;
      pthread_barrier_init(&barrier, nullptr, n);
      pthread_t t[64];
      for (int k = 0; k < n && k < 64; ++k) pthread_create(&t[k], nullptr, RaceLine, reinterpret_cast<void*>(k));
      for (int k = 0; k < n && k < 64; ++k) pthread_join(t[k], nullptr);
    } else if (!strcmp(cmd, "threads")) {
      // Ended threads may still be listed for a moment: wait until the count
      // has held still for a while.
      int count = CountThreads(), still = 0;
      for (int tries = 0; tries < 200 && still < 5; ++tries) {
        usleep(10000);
        int now = CountThreads();
        still = now == count ? still + 1 : 0;
        count = now;
      }
      printf("threads %d\n", count);
    } else if (!strcmp(cmd, "path")) {
      char path[MAX_PATH];
      LogCurrentFilePath(path, sizeof path);
      printf("path %s\n", path);
    } else if (!strcmp(cmd, "print")) {
      printf("%s\n", arg);
      ++i;
    } else if (!strcmp(cmd, "wait-file")) {
      while (access(arg, F_OK) != 0) usleep(10000);
      ++i;
    } else if (!strcmp(cmd, "size")) {
      char path[MAX_PATH];
      struct stat st;
      long size = LogCurrentFilePath(path, sizeof path) && stat(path, &st) == 0 ? long(st.st_size) : -1;
      printf("size %ld\n", size);
    } else if (!strcmp(cmd, "mutex-try")) {
      // mutex-try NAME MS: waits for a named mutex held elsewhere.
      HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, arg);
      DWORD r = m ? WaitForSingleObject(m, static_cast<DWORD>(atoi(i + 2 < argc ? argv[i + 2] : "0"))) : WAIT_FAILED;
      printf("wait %s\n", r == WAIT_OBJECT_0 ? "owned" : r == WAIT_TIMEOUT ? "timeout" : "failed");
      if (r == WAIT_OBJECT_0) ReleaseMutex(m);
      i += 2;
    } else if (!strcmp(cmd, "cwd")) {
      char cwd[4096];
      printf("cwd %s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    } else {
      fprintf(stderr, "logprobe: unknown command %s\n", cmd);
      return 2;
    }
    fflush(stdout);
  }
  return 0;
}

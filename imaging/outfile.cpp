// Output streams over the file replacement helper.
#include "imaging/outfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"

FILE* OutFileOpen(FileReplacement* r, const char* path) {
  if (!path || !FileReplaceOpen(r, path, 0)) return nullptr;
  // The stream owns a copy of the descriptor; the replacement keeps its own
  // for the sync and the rename.
  int fd = dup(r->fd);
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    LogError("files", path, "cannot write (%s)", strerror(errno));
    if (fd >= 0) close(fd);
    FileReplaceAbort(r);
  }
  return f;
}

int OutFileClose(FileReplacement* r, FILE* f, int ok) {
  if (fflush(f) != 0 || ferror(f)) ok = 0;
  if (fclose(f) != 0) ok = 0;
  if (!ok) {
    FileReplaceAbort(r);
    return 0;
  }
  return FileReplaceCommit(r);
}

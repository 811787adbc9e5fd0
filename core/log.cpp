// Provisional text log: writes each line to standard error until the full log
// (folders, rotation, writer thread, event-log reports) replaces it.
#include "core/log.h"

#include <cstdarg>
#include <cstdio>

namespace {
int log_mode = 1;
int log_options = 0;
HMODULE log_module = nullptr;
}  // namespace

void LogWrite(const char* format, ...) {
  if (log_mode == 4) return;
  char msg[224];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  fprintf(stderr, "%s\n", msg);
}

void LogSetMode(int mode) { log_mode = mode; }
int LogGetMode(void) { return log_mode; }
HMODULE LogSetModule(HMODULE module) { return log_module = module; }
int LogSetOptions(int options) { return log_options = options; }
void LogGetFolder(char* out, int size) {
  if (out && size > 0) out[0] = 0;
}
void LogGetFilePath(char* out, int size, const char*) {
  if (out && size > 0) out[0] = 0;
}
void LogFlushQueue(void) {}

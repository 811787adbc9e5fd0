/*
 * Writes timestamped lines to kwex.log. The message is formatted into a 1023-byte buffer, the log
 * path is looked up once per process, and each line goes to the file in one FileAppend call. An
 * empty path drops every message.
 */
#include "runtime/kwexlog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/files.h"
#include "core/log.h"
#include "platform/win32.h"

namespace {

std::once_flag kwex_path_once;
char kwex_path[260];

}  // namespace

void KwexLog(const char* format, ...) {
  char msg[1023];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  std::call_once(kwex_path_once, [] { LogGetFilePath(kwex_path, sizeof kwex_path, "kwex.log"); });
  if (!kwex_path[0]) return;
  SYSTEMTIME st;
  GetLocalTime(&st);
  char line[1100];
  int n = snprintf(line, sizeof line, "[%02d.%02d.%04d %02d:%02d:%02d] %s\n", st.wDay, st.wMonth, st.wYear, st.wHour,
                   st.wMinute, st.wSecond, msg);
  if (n < 0) return;
  if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
  // One append of the whole line to a file opened for this line alone.
  FileAppend(kwex_path, line, n, 0640);
}

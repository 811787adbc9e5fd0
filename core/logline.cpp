// The form of a log line: level, component, object and text.
#include <stdarg.h>
#include <stdio.h>

#include <string.h>

#include "core/log.h"
#include "core/strutil.h"

namespace {
const size_t kObjectShown = 96;  // of the 223 characters of a line
}  // namespace

void LogLine(LogLevel level, const char* component, const char* object, const char* format, ...) {
  static const char* const kLevels[] = {"error", "warning", "note"};
  const char* word = level >= kLogError && level <= kLogNote ? kLevels[level] : "error";
  // Longer than a log line holds, so that LogWrite cuts it the usual way.
  char text[512];
  int n = snprintf(text, sizeof text, "%s %s", word, component && *component ? component : "-");
  if (n < 0) return;
  if (object && *object && n < static_cast<int>(sizeof text)) {
    // A long object (a path) keeps its end, so the text still fits the line.
    size_t length = strlen(object);
    const char* cut = length > kObjectShown ? "..." : "";
    if (length > kObjectShown) object += length - (kObjectShown - 3);
    n += snprintf(text + n, sizeof text - n, " <%s%s>", cut, object);
  }
  if (n < static_cast<int>(sizeof text) - 2) {
    text[n++] = ':';
    text[n++] = ' ';
    va_list ap;
    va_start(ap, format);
    vsnprintf(text + n, sizeof text - n, format ? format : "", ap);
    va_end(ap);
  }
  LogWrite("%s", text);
}

void LogSystemError(const char* component, const char* object, const char* what, DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (text) StrTrim(text);
  const char* shown = text ? text : "";
  if (!what) what = "";
  if (code <= 0x80000000u) {
    LogError(component, object, "%s (%u %s)", what, unsigned(code), shown);
  } else {
    LogError(component, object, "%s (%08x %s)", what, unsigned(code), shown);
  }
  if (text) LocalFree(text);
}

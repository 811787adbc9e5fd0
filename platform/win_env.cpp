#include "platform/win_env.h"

#include <cstdlib>
#include <cstring>

#include "platform/win_error.h"

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buf, DWORD size) {
  if (buf && size > 0) buf[0] = 0;
  const char* value = name ? getenv(name) : nullptr;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  DWORD len = static_cast<DWORD>(strlen(value));
  if (!buf || len >= size) return len + 1;
  memcpy(buf, value, len + 1);
  return len;
}

// The program's folders and system error texts.
#include "core/folders.h"

#include <cstring>

#include "core/log.h"
#include "core/strutil.h"

// On any failure, including a buffer too small for the whole text, the buffer is left empty
// instead of holding part of a text. StrTrim then removes the white space around the system's
// text.
char* SysErrorText(DWORD code, char* buf, int size) {
  if (!buf) return nullptr;
  if (size <= 0) return buf;
  buf[0] = 0;
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, static_cast<DWORD>(size), nullptr)) {
    buf[0] = 0;
  }
  StrTrim(buf);
  return buf;
}

int ModuleDir(HMODULE module, char* out, int size) {
  if (!out || size <= 0) return 0;
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  // n equal to the buffer size means the path was cut off, so it is rejected like a failure.
  if (n == 0 || n >= sizeof path) return 0;
  char* slash = strrchr(path, '/');
  if (!slash) return 0;
  // The cut is made just after the last slash, keeping the slash: "/opt/bin/prog" becomes
  // "/opt/bin/".
  slash[1] = 0;
  // A result that does not fit empties out, so the caller never sees a partial folder path.
  if (StrLCopy(out, path, size) >= size) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int ModuleFileName(HMODULE module, char* out, int size) {
  if (!out || size <= 0) return 0;
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  if (n == 0 || n >= sizeof path) return 0;
  const char* slash = strrchr(path, '/');
  if (!slash) return 0;
  StrLCopy(out, slash + 1, size);
  return 1;
}

namespace {

int DataDir(char* out, int size, int csidl) {
  if (!out || size <= 0) return 0;
  char root[MAX_PATH];
  // CSIDL_FLAG_CREATE has the system create the root folder when it is missing.
  if (SHGetFolderPathA(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, root) != S_OK) return 0;
  char work[MAX_PATH];
  StrLCopy(work, root, sizeof work);
  if (StrLastChar(work) != '/') StrLCat(work, "/", sizeof work);
  StrLCat(work, "ORVILEX", sizeof work);
  if (StrLCat(work, "/", sizeof work) >= static_cast<int>(sizeof work)) return 0;
  // An existing folder is accepted, so repeated calls return the same path.
  if (!CreateDirectoryA(work, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return 0;
  if (StrLCopy(out, work, size) >= size) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

}  // namespace

int AppDataDir(char* out, int size, int mode) {
  if (!out || size == 0) return 0;
  // Mode 0 takes the text log's mode. Only 2 selects the per-user folder; every other value
  // selects the common one.
  if (mode == 0) mode = LogGetMode();
  return DataDir(out, size, mode == 2 ? CSIDL_APPDATA : CSIDL_COMMON_APPDATA);
}

int CommonAppDataDir(char* out, int size) { return DataDir(out, size, CSIDL_COMMON_APPDATA); }

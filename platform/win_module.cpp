/*
 * Maps the Windows module calls onto dlopen, dlsym and dlclose. LoadLibraryA tries a bare name
 * beside the executable first, then lets the dynamic loader search, and picks its error by whether
 * the file exists. The loader's text for a failure is kept per thread for PlatformLoadError.
 */
#include "platform/win_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/win_error.h"

namespace {

thread_local std::string load_error;

// Returns the executable's folder with its trailing '/', e.g. "/opt/app/" for "/opt/app/bin", or
// "" when /proc/self/exe cannot be read.
std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  char* slash = strrchr(buf, '/');
  if (!slash) return {};
  slash[1] = 0;
  return buf;
}

HMODULE TryOpen(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    load_error = e ? e : "dlopen failed";
  }
  return h;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string first = name;
  if (!strchr(name, '/')) {
    std::string beside = ExecutableDir() + name;
    struct stat st;
    if (stat(beside.c_str(), &st) == 0) first = beside;
  }
  HMODULE h = TryOpen(first);
  if (h) {
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  struct stat st;
  // A file that exists but did not load counts as a bad format; the loader's own search runs only
  // when nothing was found at that path.
  bool exists = stat(first.c_str(), &st) == 0;
  if (!exists && !strchr(name, '/')) {
    // Let the dynamic loader search its own paths for a bare name.
    h = TryOpen(name);
    if (h) {
      SetLastError(ERROR_SUCCESS);
      return h;
    }
  }
  SetLastError(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!module || !name) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(module, name);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return dlclose(module) == 0 ? TRUE : FALSE;
}

const char* PlatformLoadError(void) { return load_error.c_str(); }

// Opening libraries on first use (lazylib_internal.h).
#include <dlfcn.h>

#include "platform/lazylib_internal.h"

namespace {

// pthread_once takes no argument: the library being opened is handed over
// through this thread's variable.
thread_local LazyLib* opening = nullptr;

void OpenNow() { opening->handle = dlopen(opening->soname, RTLD_NOW | RTLD_LOCAL); }

}  // namespace

bool LazyLibOpen(LazyLib* lib) {
  opening = lib;
  pthread_once(&lib->once, OpenNow);
  opening = nullptr;
  return lib->handle != nullptr;
}

void* LazyLibSymbol(LazyLib* lib, const char* name) {
  if (!LazyLibOpen(lib)) return nullptr;
  return dlsym(lib->handle, name);
}

// Libraries that only some programs need (FreeType for text, libcurl for
// HTTP, CUPS for printers) are opened by the platform library when one of
// their calls is first made, not when a program starts: a program that
// never draws text, posts or prints maps none of them (nor the libraries
// they pull in).
#pragma once
#include <pthread.h>

struct LazyLib {
  const char* soname;  // the library's run-time name, e.g. "libcurl.so.4"
  pthread_once_t once;
  void* handle;  // null until opened, or when it cannot be
};

#define LAZY_LIB(soname) \
  { soname, PTHREAD_ONCE_INIT, nullptr }

// Opens the library once; true when it is there. Callers check this at the
// entry to the code that uses it, before any LAZY_CALL.
__attribute__((visibility("hidden"))) bool LazyLibOpen(LazyLib* lib);
// The address of a symbol of the library (opened first); null when the
// library or the symbol is missing.
__attribute__((visibility("hidden"))) void* LazyLibSymbol(LazyLib* lib, const char* name);

// The library's function fn, with fn's own type, resolved once per call site.
#define LAZY_CALL(lib, fn)                                                                    \
  (*[]() {                                                                                    \
    static const auto resolved = reinterpret_cast<decltype(&fn)>(LazyLibSymbol(&(lib), #fn)); \
    return resolved;                                                                          \
  }())

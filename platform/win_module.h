// Loading libraries by file name: LoadLibraryA and friends over dlopen.
#pragma once
#include "platform/win_types.h"

// Loads a shared object. A name without a '/' is looked for in the folder of
// the executable first, then where the dynamic loader looks. Failure: NULL with
// ERROR_MOD_NOT_FOUND (no such file) or ERROR_BAD_EXE_FORMAT (not loadable).
PLATFORM_API HMODULE LoadLibraryA(LPCSTR name);
// NULL with ERROR_PROC_NOT_FOUND when the library has no such export.
PLATFORM_API FARPROC GetProcAddress(HMODULE module, LPCSTR name);
PLATFORM_API BOOL FreeLibrary(HMODULE module);
// The loader's own text for the last failed LoadLibraryA of this thread.
PLATFORM_API const char* PlatformLoadError(void);

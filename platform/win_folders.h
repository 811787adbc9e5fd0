// Well-known folders, module paths and standard handles.
#pragma once
#include "platform/win_types.h"

#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// The application-data folders, without a trailing '/':
//   CSIDL_COMMON_APPDATA: $VAUN_COMMON_APPDATA, else /var/lib/vaun
//   CSIDL_APPDATA, CSIDL_LOCAL_APPDATA: $VAUN_USER_APPDATA, else
//     $XDG_DATA_HOME, else $HOME/.local/share
// With CSIDL_FLAG_CREATE a missing folder is created (with its parents, mode
// 0775 less the umask). path holds MAX_PATH bytes. S_OK or an error HRESULT.
PLATFORM_API HRESULT SHGetFolderPathA(void* hwnd, int csidl, HANDLE token, DWORD flags, LPSTR path);

// The full path of a module's file: NULL is the executable of the process, a
// handle of LoadLibraryA the library's own file. Result: the length copied
// (cut to size-1, ERROR_INSUFFICIENT_BUFFER), 0 on failure.
PLATFORM_API DWORD GetModuleFileNameA(HMODULE module, LPSTR out, DWORD size);
// The handle of the module that contains the given address (the way a
// library finds its own handle); NULL when none.
PLATFORM_API HMODULE PlatformModuleOfAddress(const void* address);

// Keeps the module that contains the address loaded for the rest of the
// process (FreeLibrary no longer unmaps it): for modules that leave a thread
// running in their own code. FALSE when the address lies in no library (the
// executable is never unloaded anyway).
PLATFORM_API BOOL PlatformPinModuleOfAddress(const void* address);

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
// INVALID_HANDLE_VALUE when the process has no such stream open.
PLATFORM_API HANDLE GetStdHandle(DWORD which);
// The file descriptor behind a handle of GetStdHandle, -1 for other handles.
PLATFORM_API int PlatformStdHandleFd(HANDLE h);

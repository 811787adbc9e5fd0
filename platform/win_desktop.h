// Reboot, console and clipboard.
//
// ExitWindowsEx asks the system to reboot the way an administrator does: it
// runs the command of VAUN_REBOOT_COMMAND (a command line, split like
// CreateProcessA's and started without a shell; default "systemctl reboot")
// and waits up to 60 s for it. Only EWX_REBOOT is offered. The caller needs
// SeShutdownPrivilege held (root or CAP_SYS_BOOT) and enabled with
// AdjustTokenPrivileges, else ERROR_PRIVILEGE_NOT_HELD and nothing runs.
//
// The console: AllocConsole points standard output (descriptor 1) at the
// controlling terminal, or, for a process without one, at a new
// pseudo-terminal whose output the layer reads and drops (a console nobody
// looks at, which never blocks the writer); FreeConsole puts the previous
// standard output back. The screen buffer size sets the size of such a new
// pseudo-terminal; a real terminal keeps its own size and scrollback.
//
// The clipboard is the desktop's: Wayland through wl-copy when
// WAYLAND_DISPLAY is set, else X11's CLIPBOARD selection through xclip when
// DISPLAY is set; without a desktop session OpenClipboard fails. CF_TEXT
// texts are Windows-1252 and reach the desktop as UTF-8.
#pragma once
#include "platform/win_process.h"
#include "platform/win_types.h"

typedef short SHORT;

#define EWX_LOGOFF 0x0u
#define EWX_SHUTDOWN 0x1u
#define EWX_REBOOT 0x2u
#define EWX_FORCE 0x4u
#define EWX_POWEROFF 0x8u
#define EWX_FORCEIFHUNG 0x10u
#ifndef ERROR_PRIVILEGE_NOT_HELD
#define ERROR_PRIVILEGE_NOT_HELD 1314u
#endif
#ifndef ERROR_FUNCTION_FAILED
#define ERROR_FUNCTION_FAILED 1627u
#endif
#ifndef ERROR_CLIPBOARD_NOT_OPEN
#define ERROR_CLIPBOARD_NOT_OPEN 1418u
#endif

// FALSE with ERROR_FUNCTION_FAILED when the command ends with another code
// than 0, ERROR_TIMEOUT when it runs longer than 60 s.
PLATFORM_API BOOL ExitWindowsEx(UINT flags, DWORD reason);

struct COORD {
  SHORT X;
  SHORT Y;
};
// FALSE with ERROR_ACCESS_DENIED when the process has a console of
// AllocConsole already.
PLATFORM_API BOOL AllocConsole(void);
// FALSE with ERROR_INVALID_PARAMETER when there is no console of
// AllocConsole to release.
PLATFORM_API BOOL FreeConsole(void);
PLATFORM_API BOOL SetConsoleScreenBufferSize(HANDLE output, COORD size);

typedef HANDLE HGLOBAL;
#define GMEM_FIXED 0x0u
#define GMEM_MOVEABLE 0x2u
#define GMEM_ZEROINIT 0x40u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
PLATFORM_API LPVOID GlobalLock(HGLOBAL memory);
// TRUE while locks remain; FALSE with NO_ERROR once unlocked.
PLATFORM_API BOOL GlobalUnlock(HGLOBAL memory);
PLATFORM_API size_t GlobalSize(HGLOBAL memory);
// NULL on success.
PLATFORM_API HGLOBAL GlobalFree(HGLOBAL memory);

#define CF_TEXT 1u
// FALSE with ERROR_NOT_SUPPORTED without a desktop session, ERROR_ACCESS_DENIED
// while the clipboard is open.
PLATFORM_API BOOL OpenClipboard(HWND owner);
PLATFORM_API BOOL EmptyClipboard(void);
// CF_TEXT only. On success the clipboard owns the memory (it is freed); on
// failure NULL, and the memory stays the caller's.
PLATFORM_API HANDLE SetClipboardData(UINT format, HANDLE memory);
// A clipboard emptied and given nothing is cleared on the desktop.
PLATFORM_API BOOL CloseClipboard(void);

// Windows: the layer has none of its own, so the calls the system makes about
// its windows answer as where the feature is missing: the message filters and
// shutdown block reasons fail with ERROR_NOT_SUPPORTED, composition is off
// (S_OK with FALSE), and no window takes a theme (E_ACCESSDENIED).
#define MSGFLT_RESET 0u
#define MSGFLT_ALLOW 1u
#define MSGFLT_DISALLOW 2u
#define MSGFLT_ADD 1u
#define MSGFLT_REMOVE 2u
PLATFORM_API BOOL ChangeWindowMessageFilterEx(HWND window, UINT message, DWORD action, void* status);
PLATFORM_API BOOL ChangeWindowMessageFilter(UINT message, DWORD action);
PLATFORM_API BOOL ShutdownBlockReasonCreate(HWND window, const WCHAR* reason);
PLATFORM_API BOOL ShutdownBlockReasonDestroy(HWND window);
PLATFORM_API HRESULT DwmIsCompositionEnabled(BOOL* enabled);
PLATFORM_API HRESULT SetWindowTheme(HWND window, const WCHAR* app_name, const WCHAR* id_list);

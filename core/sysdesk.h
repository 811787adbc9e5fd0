// The desktop side of the system: reboot, window and theme functions, the
// console and the clipboard.
#pragma once
#include <cstdint>

#include "platform/win32.h"

// Asks the system to reboot (platform: VAUN_REBOOT_COMMAND, default
// "systemctl reboot"), once more after enabling the shutdown privilege; the
// second attempt's result.
int SysReboot(void);

// Window functions of the desktop: neutral results where the system has no
// such function (0; E_ACCESSDENIED for the theme).
int AllowWindowMessage(HWND window, UINT message, DWORD action);
int ShutdownBlockReason(HWND window, const char* text);
int DwmCompositionEnabled(void);
HRESULT SetWindowThemeDyn(HWND window, const uint16_t* app_name, const uint16_t* id_list);

// on: standard output goes to the terminal (a new console where there is
// none), line-buffered; 1, or 0 when no console could be had. on = 0: the
// console is released; FreeConsole's result.
int SysConsole(int on);
// Puts the text on the desktop clipboard; 0 for NULL text, without a desktop
// session, or when the text could not be handed over.
int ClipboardSetText(const char* text);

// The desktop side of the system: reboot, window and theme functions, the
// console and the clipboard.
#include "core/sysdesk.h"

#include <cstdio>
#include <cstring>

#include "core/security.h"

int SysReboot(void) {
  // A second request only when the first failed (the privilege may not have
  // been enabled yet): a reboot under way is never asked for again.
  if (ExitWindowsEx(EWX_REBOOT | EWX_FORCEIFHUNG, 0)) return 1;
  SetPrivilege(SE_SHUTDOWN_NAME, 1);
  return ExitWindowsEx(EWX_REBOOT | EWX_FORCEIFHUNG, 0) ? 1 : 0;
}

int AllowWindowMessage(HWND window, UINT message, DWORD action) {
  if (window) return ChangeWindowMessageFilterEx(window, message, action, nullptr) ? 1 : 0;
  return ChangeWindowMessageFilter(message, action) ? 1 : 0;
}

int ShutdownBlockReason(HWND window, const char* text) {
  if (!text) return ShutdownBlockReasonDestroy(window) ? 1 : 0;
  uint16_t wide[256];
  int i = 0;
  for (; text[i] && i < 255; ++i) wide[i] = static_cast<unsigned char>(text[i]);  // ISO-8859-1
  wide[i] = 0;
  return ShutdownBlockReasonCreate(window, wide) ? 1 : 0;
}

int DwmCompositionEnabled(void) {
  BOOL on = FALSE;
  if (DwmIsCompositionEnabled(&on) < 0) return 0;
  return on ? 1 : 0;
}

HRESULT SetWindowThemeDyn(HWND window, const uint16_t* app_name, const uint16_t* id_list) {
  return SetWindowTheme(window, app_name, id_list);
}

int SysConsole(int on) {
  if (!on) return FreeConsole() ? 1 : 0;
  if (!AllocConsole()) return 0;
  // Standard output is the console now; lines reach it as they are written.
  static char buffer[8192];
  setvbuf(stdout, buffer, _IOLBF, sizeof buffer);
  COORD size = {80, 9999};
  SetConsoleScreenBufferSize(GetStdHandle(STD_OUTPUT_HANDLE), size);
  return 1;
}

int ClipboardSetText(const char* text) {
  if (!text || !OpenClipboard(nullptr)) return 0;
  EmptyClipboard();
  size_t length = strlen(text);
  int ok = 0;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, length + 1);
  char* copy = memory ? static_cast<char*>(GlobalLock(memory)) : nullptr;
  if (copy) {
    memcpy(copy, text, length + 1);
    GlobalUnlock(memory);
    // A text the desktop did not take is no success; the memory stays ours.
    ok = SetClipboardData(CF_TEXT, memory) ? 1 : 0;
    if (!ok) GlobalFree(memory);
  } else if (memory) {
    GlobalFree(memory);
  }
  CloseClipboard();
  return ok;
}

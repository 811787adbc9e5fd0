// The program's folders and system error texts. Folders end in '/'.
#pragma once
#include "platform/win32.h"

// The system's message text for a Windows error code, trimmed, into buf
// (at most size bytes); empty when the code has no text. NULL when buf is NULL.
char* SysErrorText(DWORD code, char* buf, int size);
// The folder of a module's file (NULL: the executable), ending in '/'.
int ModuleDir(HMODULE module, char* out, int size);
// The file name of a module (NULL: the executable).
int ModuleFileName(HMODULE module, char* out, int size);
// The system's data folder "<application data>/ORVILEX/", created when
// missing: the per-user folder for mode 2, the common one for every other
// mode; mode 0 means the text log's mode.
int AppDataDir(char* out, int size, int mode);
int CommonAppDataDir(char* out, int size);

// Environment variables the Windows way.
#pragma once
#include "platform/win_types.h"

#define ERROR_ENVVAR_NOT_FOUND 203u

// Copies the value of name into buf. Returns its length when it fits; else the
// size it needs (terminator included) with buf left empty, so a value that does
// not fit is never used cut. 0 with ERROR_ENVVAR_NOT_FOUND when unset.
PLATFORM_API DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buf, DWORD size);

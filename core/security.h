// Privileges, security attributes and access checks.
#pragma once

#include "platform/win32.h"

int SetPrivilege(const char* name, int enable);
// The process-wide attributes with a NULL DACL (full access for everyone on
// Windows). Here they grant nothing beyond the umask: files and folders
// created with them are never world-writable.
SECURITY_ATTRIBUTES* NullDaclAttributes(int inherit);
// 1 when the process user may access the file as desired (GENERIC_* or
// FILE_* rights); 0 with the reason as the last error.
int FileAccessCheck(const char* path, DWORD desired_access);

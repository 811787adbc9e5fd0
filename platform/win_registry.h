// The registry: a file-backed key tree with the Windows calls and error codes.
//
// Each hive is a folder; every key is a folder below it and keeps its values
// in one file, ".values", that is replaced whole (written beside it, then
// renamed into place), so a reader never sees half a change. Key and value
// names compare without regard to ASCII case and keep the case they were
// created with.
//
//   HKEY_LOCAL_MACHINE  $VAUN_REGISTRY/machine, else <common application data>/registry
//   HKEY_CURRENT_USER   $VAUN_REGISTRY/user, else <per-user application data>/vaun/registry
//   HKEY_CLASSES_ROOT   HKEY_LOCAL_MACHINE\SOFTWARE\Classes
//
// Key paths use '\' between the names. Folders are created 0775 and value
// files 0664, both less the umask, so nothing is writable for others. Like
// the Windows calls, these return the error code (ERROR_SUCCESS on success)
// and leave the thread's last error alone.
#pragma once
#include "platform/win_file.h"
#include "platform/win_types.h"

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define ERROR_KEY_DELETED 1018u

// Opens an existing key (subkey NULL or empty: the key itself).
// ERROR_FILE_NOT_FOUND when it does not exist; ERROR_ACCESS_DENIED when write
// access is asked for a key the process may not change.
PLATFORM_API LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result);
// Opens the key, creating it and the keys on its way when missing.
PLATFORM_API LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD reserved, LPSTR class_name, DWORD options,
                                     REGSAM access, SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
// Reads a value (name NULL or empty: the default value). data NULL asks for
// the size only; a buffer too small gives ERROR_MORE_DATA with the size needed.
PLATFORM_API LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, BYTE* data, LPDWORD size);
PLATFORM_API LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
PLATFORM_API LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED while it has some).
PLATFORM_API LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subkey);
// Subkeys and values by index: subkeys in alphabetical order (without regard
// to case), values in the order they were created. ERROR_NO_MORE_ITEMS past
// the last; ERROR_MORE_DATA when the name (or data) does not fit.
PLATFORM_API LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                                   LPSTR class_name, LPDWORD class_size, FILETIME* last_write);
PLATFORM_API LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                                   BYTE* data, LPDWORD data_size);
PLATFORM_API LSTATUS RegCloseKey(HKEY key);

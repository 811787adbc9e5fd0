// Registry helpers: values by key path and name, the values of the system's
// application key, and the registration of the system's file types.
//
// Every function answers 1 on success and 0 on failure (RegGetAppDword and
// RegisterFileTypes say otherwise) and leaves the error code of its last
// registry call as the thread's last error; ERROR_INVALID_PARAMETER for a NULL
// key path, value name or buffer. Nothing is logged.
//
// A key path and a value name are joined with '\' and split again at the last
// '\', so the name "Sub\Value" under key K addresses Value of K\Sub; an empty
// last part is the key's default value. A joined path of 260 bytes or more is
// refused (ERROR_FILENAME_EXCED_RANGE).
#pragma once
#include "platform/win32.h"

#define REG_APP_KEY "SOFTWARE\\KESTRIM LABORS\\VAUNDM"
#define REG_ENVIRONMENT_KEY "System\\CurrentControlSet\\Control\\Session Manager\\Environment"
#define REG_APP_VERSION 0x00030016u
#define REG_APP_DEFAULT_MACHINE "VAUN Dialogmanager"
#define REG_APP_DEFAULT_USER "VAUN Client"

// Sets a value, creating its key when missing. A size below 0 with REG_SZ or
// REG_EXPAND_SZ stands for the text's length plus 1.
int RegWriteValue(HKEY root, const char* key_path, const char* name, const void* data, int size, DWORD type);
// Reads a value into out and zeroes the rest of out; on failure out is zeroed
// whole. type may be NULL. Never creates a key.
int RegReadValue(HKEY root, const char* key_path, const char* name, void* out, int size, DWORD* type);
int RegDeleteValue(HKEY root, const char* key_path, const char* name);
int RegCreateKeyPath(HKEY root, const char* key_path);
int RegSetDefaultValue(HKEY root, const char* key_path, const char* text);
// Deletes the key with all its subkeys; the result is that of deleting the
// key itself, after its subkeys went depth first (a subkey that cannot be
// deleted is passed over, so the deletion ends and fails). An empty key path
// (the whole hive) is refused with ERROR_INVALID_PARAMETER.
int RegDeleteTree(HKEY root, const char* key_path);

// The application key: readers look under HKEY_CURRENT_USER, then under
// HKEY_LOCAL_MACHINE; writers take per_user (non-zero: HKEY_CURRENT_USER,
// 0: HKEY_LOCAL_MACHINE), and a NULL data pointer deletes the value instead.
// The string readers refuse (ERROR_MORE_DATA, out zeroed) a text value that
// fills out without a terminator.
int RegGetAppString(const char* name, char* out, int size);
int RegSetAppString(int per_user, const char* name, const char* text);
// A REG_SZ value reads as a one-item list (a second NUL after its text).
int RegGetAppMultiString(const char* name, char* out, int size);
int RegSetAppMultiString(int per_user, const char* name, const void* data, int size);
// The DWORD value, 0 when it exists in neither place.
DWORD RegGetAppDword(const char* name);
int RegSetAppDword(int per_user, const char* name, DWORD value);
// A relative path is taken against the folder of the executable, where
// RegSetAppPath stores paths below that folder without it.
int RegGetAppPath(const char* name, char* out, int size);
int RegSetAppPath(int per_user, const char* name, const char* path);
int RegGetAppBinary(const char* name, void* out, int size);
int RegSetAppBinary(int per_user, const char* name, const void* data, int size);
// The name of the index-th subkey of the application key, or of its subkey
// subpath (NULL or empty: the application key itself).
int RegEnumAppSubkey(const char* subpath, DWORD index, char* out, int size);
int RegSetAppDefaults(void);
int RegSetClientDefault(void);
// Registers the file types .oxa, .oxd and .oxp with the executable's first
// icon, the application key's default texts, VAUNPATH (the executable's
// folder) in the machine environment, and the installed version. Answers
// REG_APP_VERSION when that version was installed already, else whether
// writing it succeeded (1 or 0).
DWORD RegisterFileTypes(void);

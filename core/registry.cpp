// Registry helpers over the platform's registry calls.
#include "core/registry.h"

#include <cstdio>
#include <cstring>

#include "core/folders.h"
#include "core/strutil.h"

namespace {

// Joins key path and value name and splits the result at its last '\'.
int SplitValuePath(const char* key_path, const char* name, char* key, int key_size, const char** value) {
  // The value-path buffers below are MAX_PATH bytes, and this pins that length at 260.
  static_assert(MAX_PATH == 260, "value paths are bounded to 260 bytes");
  if (!key_path || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char joined[MAX_PATH];
  StrLCopy(joined, key_path, sizeof joined);
  StrLCat(joined, "\\", sizeof joined);
  // A cut path would address another key or value: refuse it.
  if (StrLCat(joined, name, sizeof joined) >= static_cast<int>(sizeof joined)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  // After the length check, joined still holds the '\' appended above, so strrchr finds one.
  // Cutting there gives the key "Software\App\Sub".
  char* last = strrchr(joined, '\\');
  *last = 0;
  StrLCopy(key, joined, key_size);
  *value = name + (strrchr(name, '\\') ? strrchr(name, '\\') - name + 1 : 0);
  return 1;
}

// Stores rc as the last error even on success, so callers can read the reason whichever way the
// call went.
int Result(LSTATUS rc) {
  SetLastError(static_cast<DWORD>(rc));
  return rc == ERROR_SUCCESS ? 1 : 0;
}

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Reads a value of the application key: HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE.
int ReadApp(const char* name, void* out, int size, DWORD* type) {
  if (RegReadValue(HKEY_CURRENT_USER, REG_APP_KEY, name, out, size, type)) return 1;
  return RegReadValue(HKEY_LOCAL_MACHINE, REG_APP_KEY, name, out, size, type);
}

// A text value that fills the buffer without its terminator cannot be used
// as a text.
int ReadAppText(const char* name, char* out, int size, DWORD* type) {
  DWORD t = REG_NONE;
  if (!ReadApp(name, out, size, &t)) return 0;
  // A shorter value always ends in 0, because RegReadValue clears the bytes it did not fill. A
  // text whose last byte is not 0 filled the whole buffer and is refused with ERROR_MORE_DATA.
  if (IsTextType(t) && out[size - 1] != 0) {
    memset(out, 0, size);
    SetLastError(ERROR_MORE_DATA);
    return 0;
  }
  if (type) *type = t;
  return 1;
}

HKEY AppRoot(int per_user) { return per_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

int WriteApp(int per_user, const char* name, const void* data, int size, DWORD type) {
  // A null data pointer deletes the value instead of writing it.
  if (!data) return RegDeleteValue(AppRoot(per_user), REG_APP_KEY, name);
  return RegWriteValue(AppRoot(per_user), REG_APP_KEY, name, data, size, type);
}

}  // namespace

int RegWriteValue(HKEY root, const char* key_path, const char* name, const void* data, int size, DWORD type) {
  char key[MAX_PATH];
  const char* value = nullptr;
  if (!SplitValuePath(key_path, name, key, sizeof key, &value)) return 0;
  if (!data && size != 0) return Result(ERROR_INVALID_PARAMETER);
  // A negative size means a text is being passed. Its length is taken with strlen plus the
  // terminator, and only for REG_SZ and REG_EXPAND_SZ.
  if (size < 0) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) return Result(ERROR_INVALID_PARAMETER);
    size = static_cast<int>(strlen(static_cast<const char*>(data))) + 1;
  }
  HKEY h = nullptr;
  LSTATUS rc = RegOpenKeyExA(root, key, 0, KEY_WRITE, &h);
  // A missing key is created and then reopened with KEY_WRITE, so the handle has the same rights
  // as on the direct path.
  if (rc == ERROR_FILE_NOT_FOUND) {
    rc = RegCreateKeyExA(root, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (rc == ERROR_SUCCESS) {
      RegCloseKey(h);
      rc = RegOpenKeyExA(root, key, 0, KEY_WRITE, &h);
    }
  }
  if (rc != ERROR_SUCCESS) return Result(rc);
  rc = RegSetValueExA(h, value, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
  RegCloseKey(h);
  return Result(rc);
}

int RegReadValue(HKEY root, const char* key_path, const char* name, void* out, int size, DWORD* type) {
  if (!out || size < 0) return Result(ERROR_INVALID_PARAMETER);
  // The buffer is cleared first, so on every failure the caller sees zeros.
  memset(out, 0, size);
  char key[MAX_PATH];
  const char* value = nullptr;
  if (!SplitValuePath(key_path, name, key, sizeof key, &value)) return 0;
  HKEY h = nullptr;
  LSTATUS rc = RegOpenKeyExA(root, key, 0, KEY_READ, &h);
  if (rc != ERROR_SUCCESS) return Result(rc);
  DWORD len = static_cast<DWORD>(size);
  rc = RegQueryValueExA(h, value, nullptr, type, static_cast<BYTE*>(out), &len);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS) {
    memset(out, 0, size);
    return Result(rc);
  }
  // Clears the bytes after what was read, which lets text reads rely on a terminator.
  memset(static_cast<char*>(out) + len, 0, size - len);
  return Result(rc);
}

int RegDeleteValue(HKEY root, const char* key_path, const char* name) {
  char key[MAX_PATH];
  const char* value = nullptr;
  if (!SplitValuePath(key_path, name, key, sizeof key, &value)) return 0;
  HKEY h = nullptr;
  LSTATUS rc = RegOpenKeyExA(root, key, 0, KEY_SET_VALUE, &h);
  if (rc != ERROR_SUCCESS) return Result(rc);
  rc = RegDeleteValueA(h, value);
  RegCloseKey(h);
  return Result(rc);
}

int RegCreateKeyPath(HKEY root, const char* key_path) {
  if (!key_path) return Result(ERROR_INVALID_PARAMETER);
  HKEY h = nullptr;
  LSTATUS rc =
      RegCreateKeyExA(root, key_path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc == ERROR_SUCCESS) RegCloseKey(h);
  return Result(rc);
}

int RegSetDefaultValue(HKEY root, const char* key_path, const char* text) {
  if (!text) return Result(ERROR_INVALID_PARAMETER);
  return RegWriteValue(root, key_path, "", text, -1, REG_SZ);
}

int RegDeleteTree(HKEY root, const char* key_path) {
  // An empty path would be the whole hive: refused.
  if (!key_path || !*key_path) return Result(ERROR_INVALID_PARAMETER);
  HKEY h = nullptr;
  LSTATUS rc = RegOpenKeyExA(root, key_path, 0, KEY_READ, &h);
  if (rc != ERROR_SUCCESS) return Result(rc);
  // Subkey 0 again after each deletion; one that stays is passed over.
  DWORD index = 0;
  for (;;) {
    char child[256];
    DWORD len = sizeof child;
    if (RegEnumKeyExA(h, index, child, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    char path[1024];
    StrLCopy(path, key_path, sizeof path);
    if (*key_path) StrLCat(path, "\\", sizeof path);
    if (StrLCat(path, child, sizeof path) >= static_cast<int>(sizeof path) || !RegDeleteTree(root, path)) ++index;
  }
  RegCloseKey(h);
  // Fails if a child that could not be deleted is still there.
  return Result(RegDeleteKeyA(root, key_path));
}

int RegGetAppString(const char* name, char* out, int size) {
  if (!out || size <= 0) return Result(ERROR_INVALID_PARAMETER);
  return ReadAppText(name, out, size, nullptr);
}

int RegSetAppString(int per_user, const char* name, const char* text) {
  return WriteApp(per_user, name, text, text ? static_cast<int>(strlen(text)) + 1 : 0, REG_SZ);
}

int RegGetAppMultiString(const char* name, char* out, int size) {
  if (!out || size <= 0) return Result(ERROR_INVALID_PARAMETER);
  DWORD type = REG_NONE;
  if (!ReadAppText(name, out, size, &type)) return 0;
  // A single text becomes a list by adding a second NUL, which needs len + 2 bytes. "abc" needs at
  // least 5.
  if (type == REG_SZ) {
    int len = static_cast<int>(strlen(out));
    if (size < len + 2) {
      memset(out, 0, size);
      return Result(ERROR_MORE_DATA);
    }
    out[len + 1] = 0;  // zero already: the rest of the buffer was cleared
  } else if (size < 2 || out[size - 2] != 0) {
    // A list must end in two NULs within the buffer.
    memset(out, 0, size);
    return Result(ERROR_MORE_DATA);
  }
  return 1;
}

int RegSetAppMultiString(int per_user, const char* name, const void* data, int size) {
  if (data && size < 0) return Result(ERROR_INVALID_PARAMETER);
  return WriteApp(per_user, name, data, size, REG_MULTI_SZ);
}

DWORD RegGetAppDword(const char* name) {
  DWORD value = 0;
  if (!ReadApp(name, &value, sizeof value, nullptr)) return 0;
  return value;
}

int RegSetAppDword(int per_user, const char* name, DWORD value) {
  return WriteApp(per_user, name, &value, sizeof value, REG_DWORD);
}

int RegGetAppPath(const char* name, char* out, int size) {
  if (!out || size <= 0) return Result(ERROR_INVALID_PARAMETER);
  out[0] = 0;
  char stored[MAX_PATH];
  if (!ReadAppText(name, stored, sizeof stored, nullptr)) return 0;
  char joined[2 * MAX_PATH];
  joined[0] = 0;
  // A relative stored path is taken from the executable's folder. GetFullPathNameA resolves it,
  // and a count at or above size means out was too small.
  if (PathIsRelativeA(stored)) {
    if (!ModuleDir(nullptr, joined, sizeof joined)) return Result(ERROR_PATH_NOT_FOUND);
  }
  StrLCat(joined, stored, sizeof joined);
  DWORD n = GetFullPathNameA(joined, static_cast<DWORD>(size), out, nullptr);
  if (n == 0 || n >= static_cast<DWORD>(size)) {
    out[0] = 0;
    return Result(n == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
  }
  return Result(ERROR_SUCCESS);
}

int RegSetAppPath(int per_user, const char* name, const char* path) {
  if (!path) return WriteApp(per_user, name, nullptr, 0, REG_SZ);
  char dir[MAX_PATH];
  const char* rest = path;
  // Linux file names are case-sensitive: only the folder in its own case is
  // the executable's folder.
  if (ModuleDir(nullptr, dir, sizeof dir) && strncmp(path, dir, strlen(dir)) == 0) rest = path + strlen(dir);
  return WriteApp(per_user, name, rest, static_cast<int>(strlen(rest)) + 1, REG_SZ);
}

int RegGetAppBinary(const char* name, void* out, int size) {
  if (!out || size <= 0) return Result(ERROR_INVALID_PARAMETER);
  return ReadApp(name, out, size, nullptr);
}

int RegSetAppBinary(int per_user, const char* name, const void* data, int size) {
  if (data && size < 0) return Result(ERROR_INVALID_PARAMETER);
  return WriteApp(per_user, name, data, size, REG_BINARY);
}

int RegEnumAppSubkey(const char* subpath, DWORD index, char* out, int size) {
  if (!out || size <= 0) return Result(ERROR_INVALID_PARAMETER);
  out[0] = 0;
  char key[MAX_PATH];
  StrLCopy(key, REG_APP_KEY, sizeof key);
  if (subpath && *subpath) {
    StrLCat(key, "\\", sizeof key);
    if (StrLCat(key, subpath, sizeof key) >= static_cast<int>(sizeof key)) return Result(ERROR_FILENAME_EXCED_RANGE);
  }
  HKEY h = nullptr;
  LSTATUS rc = RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &h);
  // The current user's key is used when it opens; otherwise the machine key is used.
  if (rc != ERROR_SUCCESS) rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h);
  if (rc != ERROR_SUCCESS) return Result(rc);
  DWORD len = static_cast<DWORD>(size);
  rc = RegEnumKeyExA(h, index, out, &len, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS) out[0] = 0;
  return Result(rc);
}

int RegSetAppDefaults(void) {
  int machine = RegSetDefaultValue(HKEY_LOCAL_MACHINE, REG_APP_KEY, REG_APP_DEFAULT_MACHINE);
  // Both writes are always tried. When only the machine write failed, its error is restored over
  // the user write's success code.
  DWORD machine_error = GetLastError();
  int user = RegSetDefaultValue(HKEY_CURRENT_USER, REG_APP_KEY, REG_APP_DEFAULT_USER);
  if (!machine && user) SetLastError(machine_error);  // a failure is never reported as success
  return machine && user;
}

int RegSetClientDefault(void) { return RegSetDefaultValue(HKEY_CURRENT_USER, REG_APP_KEY, REG_APP_DEFAULT_USER); }

DWORD RegisterFileTypes(void) {
  DWORD installed = 0;
  if (!RegReadValue(HKEY_LOCAL_MACHINE, REG_APP_KEY, "Version", &installed, sizeof installed, nullptr)) installed = 0;
  char exe[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  // A zero or full count leaves the executable's name unknown, and the icon then reads ",0".
  if (n == 0 || n >= sizeof exe) exe[0] = 0;
  char icon[MAX_PATH + 8];
  snprintf(icon, sizeof icon, "%s,0", exe);
  // Each step goes on whatever the one before it gave.
  static const char* const kTypes[][2] = {
      {".oxa", "VAUN.Adapter"}, {"VAUN.Adapter", "VAUN Adapter"}, {"VAUN.Adapter\\DefaultIcon", nullptr},
      {".oxd", "VAUN.Dialog"},  {"VAUN.Dialog", "VAUN Dialog"},   {"VAUN.Dialog\\DefaultIcon", nullptr},
      {".oxp", "VAUN.Profil"},  {"VAUN.Profil", "VAUN Profil"},   {"VAUN.Profil\\DefaultIcon", nullptr},
  };
  for (const auto& t : kTypes) RegSetDefaultValue(HKEY_CLASSES_ROOT, t[0], t[1] ? t[1] : icon);
  RegSetAppDefaults();
  char dir[MAX_PATH];
  if (ModuleDir(nullptr, dir, sizeof dir))
    RegWriteValue(HKEY_LOCAL_MACHINE, REG_ENVIRONMENT_KEY, "VAUNPATH", dir, -1, REG_SZ);
  // Returns REG_APP_VERSION when the installed version already matches. Otherwise it returns the 1
  // or 0 of writing the version.
  if (installed == REG_APP_VERSION) return installed;
  DWORD version = REG_APP_VERSION;
  return static_cast<DWORD>(
      RegWriteValue(HKEY_LOCAL_MACHINE, REG_APP_KEY, "Version", &version, sizeof version, REG_DWORD));
}

// The registry as a tree of folders (see win_registry.h).
//
// A key's folder name is its name with '%', '/' and a leading '.' written as
// %XX, so no key name can leave its folder or hide among the files. Values
// live in the key's ".values" file, one line each:
//   <name> TAB <type> TAB <data as hex digits>
// with '%', control characters and TAB in the name written as %XX.
// A change of the values takes the key folder's flock, reads the file, and
// writes the new file beside it before it renames it into place.
#include "platform/win_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text_internal.h"
#include "platform/win_error.h"
#include "platform/win_file.h"
#include "platform/win_folders.h"
#include "platform/win_handle.h"

namespace {

// Registry keys are a kind of their own beside the event sources (OTHER + 1).
const uint32_t kKindRegKey = HANDLE_KIND_OTHER + 2;
const size_t kMaxKeyName = 255;
const size_t kMaxValueName = 16383;
const DWORD kMaxValueSize = 16u << 20;
const char kValuesFile[] = ".values";
const DWORD ERROR_BAD_PATHNAME = 161u;

struct RegKey {
  PlatformHandle head;
  std::string dir;
  REGSAM access;
  std::string system_key;  // a key the system describes (see SystemValue), lower case; else empty
};

BOOL CloseRegKey(PlatformHandle* h) {
  delete reinterpret_cast<RegKey*>(h);
  return TRUE;
}

struct Value {
  std::string name;
  DWORD type;
  std::string data;
};

int FoldAscii(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool NameLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return FoldAscii(static_cast<unsigned char>(x)) < FoldAscii(static_cast<unsigned char>(y));
  });
}

void PutHex(std::string* out, unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  *out += digits[c >> 4];
  *out += digits[c & 15];
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "%XX" sequences back into bytes; false on a broken sequence.
bool Unescape(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// The key name a folder stands for; false for folders that are no keys.
bool KeyNameOf(const char* folder, std::string* name) {
  if (folder[0] == '.' || !Unescape(folder, name)) return false;
  return !name->empty() && name->size() <= kMaxKeyName && name->find('\\') == std::string::npos;
}

std::string KeyFolderName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '%' || c == '/' || (i == 0 && c == '.')) {
      out += '%';
      PutHex(&out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ValueNameField(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '%' || c < 0x20 || c == 0x7F) {
      out += '%';
      PutHex(&out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

DWORD ErrnoCode(int err) {
  if (err == ENOENT) return ERROR_FILE_NOT_FOUND;
  if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  return WinErrorFromErrno(err);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder and its parents, 0775 less the umask.
bool MakeFolders(const std::string& path) {
  if (IsFolder(path)) return true;
  size_t cut = path.find_last_of('/');
  if (cut != std::string::npos && cut > 0 && !MakeFolders(path.substr(0, cut))) return false;
  if (mkdir(path.c_str(), 0775) == 0) return true;
  if (errno != EEXIST) return false;
  if (IsFolder(path)) return true;
  errno = ENOTDIR;  // a file stands where the folder belongs
  return false;
}

bool IsPredefined(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

// The folder of a hive.
DWORD HiveFolder(HKEY key, std::string* out) {
  bool machine = key != HKEY_CURRENT_USER;
  const char* env = getenv("VAUN_REGISTRY");
  if (env && *env) {
    *out = std::string(env) + (machine ? "/machine" : "/user");
    return ERROR_SUCCESS;
  }
  char root[MAX_PATH];
  HRESULT hr = SHGetFolderPathA(nullptr, machine ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA, nullptr, 0, root);
  if (hr != S_OK) {
    // A data folder that does not exist yet is created with the hive.
    hr = SHGetFolderPathA(nullptr, (machine ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA) | CSIDL_FLAG_CREATE, nullptr, 0,
                          root);
    if (hr != S_OK) return ERROR_PATH_NOT_FOUND;
  }
  *out = std::string(root) + (machine ? "/registry" : "/vaun/registry");
  return ERROR_SUCCESS;
}

// Splits a key path at '\'; false when a name is empty or too long.
bool SplitPath(const char* path, std::vector<std::string>* names) {
  names->clear();
  if (!path || !*path) return true;
  std::string cur;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == 0) {
      if (cur.empty() || cur.size() > kMaxKeyName) return false;
      names->push_back(cur);
      cur.clear();
      if (!*p) break;
    } else {
      cur += *p;
    }
  }
  return true;
}

// The folder of the child key of that name (any case), or empty.
std::string FindChild(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::string found, decoded;
  while (struct dirent* e = readdir(d)) {
    if (!KeyNameOf(e->d_name, &decoded) || !SameName(decoded, name)) continue;
    std::string path = dir + "/" + e->d_name;
    if (IsFolder(path)) {
      found = path;
      break;
    }
  }
  closedir(d);
  return found;
}

// Locks a key folder: the fd to hand to Unlock, -1 with errno.
int LockFolder(const std::string& dir, int how) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (flock(fd, how) != 0 && errno == EINTR) {
  }
  return fd;
}

void Unlock(int fd) {
  if (fd < 0) return;
  flock(fd, LOCK_UN);
  close(fd);
}

// The base folder of a key handle (with its access rights), the hive's for a
// predefined key. HKEY_CLASSES_ROOT adds "SOFTWARE\Classes" to the path.
DWORD BaseOf(HKEY key, std::string* dir, REGSAM* access, std::vector<std::string>* prefix) {
  prefix->clear();
  if (IsPredefined(key)) {
    *access = KEY_ALL_ACCESS;
    if (key == HKEY_CLASSES_ROOT) *prefix = {"SOFTWARE", "Classes"};
    return HiveFolder(key, dir);
  }
  RegKey* k = reinterpret_cast<RegKey*>(PlatformHandleLock(key, kKindRegKey));
  if (!k) return ERROR_INVALID_HANDLE;
  *dir = k->dir;
  *access = k->access;
  PlatformHandleUnlock(&k->head);
  if (!IsFolder(*dir)) return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

// Walks from a key to its subkey; creates missing keys when asked.
DWORD Resolve(HKEY key, LPCSTR subkey, bool create, std::string* out, bool* created, REGSAM* base_access) {
  std::vector<std::string> names, prefix;
  if (!SplitPath(subkey, &names)) return ERROR_BAD_PATHNAME;
  std::string dir;
  REGSAM access = 0;
  DWORD rc = BaseOf(key, &dir, &access, &prefix);
  if (rc != ERROR_SUCCESS) return rc;
  if (base_access) *base_access = access;
  names.insert(names.begin(), prefix.begin(), prefix.end());
  if (created) *created = false;
  if (create && !MakeFolders(dir)) return ErrnoCode(errno);
  for (const std::string& name : names) {
    std::string child = FindChild(dir, name);
    if (child.empty()) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      // Under the parent's lock, so two writers never create one key in two cases.
      int lock = LockFolder(dir, LOCK_EX);
      if (lock < 0) return ErrnoCode(errno);
      child = FindChild(dir, name);
      if (child.empty()) {
        child = dir + "/" + KeyFolderName(name);
        if (mkdir(child.c_str(), 0775) != 0 && errno != EEXIST) {
          int err = errno;
          Unlock(lock);
          return ErrnoCode(err);
        }
        if (created) *created = true;
      }
      Unlock(lock);
    }
    dir = child;
  }
  *out = dir;
  return ERROR_SUCCESS;
}

bool ReadValues(const std::string& dir, std::vector<Value>* values) {
  values->clear();
  if (dir.empty()) return true;  // a hive not created yet
  std::string path = dir + "/" + kValuesFile;
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return errno == ENOENT;
  std::string text;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  for (const std::string& line : TextLines(text)) {
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;  // not a value line
    Value v;
    if (!Unescape(line.substr(0, t1), &v.name)) continue;
    v.type = static_cast<DWORD>(strtoul(line.substr(t1 + 1, t2 - t1 - 1).c_str(), nullptr, 10));
    std::string hex = line.substr(t2 + 1);
    if (hex.size() % 2) continue;
    bool ok = true;
    for (size_t i = 0; i < hex.size() && ok; i += 2) {
      int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
      ok = hi >= 0 && lo >= 0;
      v.data += static_cast<char>(hi * 16 + lo);
    }
    if (ok) values->push_back(v);
  }
  return true;
}

std::atomic<unsigned> temp_counter{0};

// Writes the values file beside the old one and renames it into place.
DWORD WriteValues(const std::string& dir, const std::vector<Value>& values) {
  std::string text;
  for (const Value& v : values) {
    text += ValueNameField(v.name);
    text += '\t';
    text += std::to_string(v.type);
    text += '\t';
    for (char c : v.data) PutHex(&text, static_cast<unsigned char>(c));
    text += '\n';
  }
  PlatformReplacement r;
  if (!PlatformReplaceOpen(&r, (dir + "/" + kValuesFile).c_str(), 0664, 0)) return GetLastError();
  if (!PlatformReplaceWrite(&r, text.data(), text.size())) {
    DWORD code = GetLastError();
    PlatformReplaceAbort(&r);
    return code;
  }
  if (!PlatformReplaceCommit(&r)) return GetLastError();
  return ERROR_SUCCESS;
}

// Changes the values of a key under its lock: the change returns false when
// it finds nothing to do (its code stands in *rc).
template <typename Change>
DWORD ChangeValues(const std::string& dir, Change change) {
  int lock = LockFolder(dir, LOCK_EX);
  if (lock < 0) return errno == ENOENT ? ERROR_KEY_DELETED : ErrnoCode(errno);
  std::vector<Value> values;
  DWORD rc = ERROR_SUCCESS;
  if (!IsFolder(dir)) {
    rc = ERROR_KEY_DELETED;  // deleted while we waited
  } else if (!ReadValues(dir, &values)) {
    rc = ErrnoCode(errno);
  } else if (change(&values, &rc)) {
    rc = WriteValues(dir, values);
  }
  Unlock(lock);
  return rc;
}

Value* FindValue(std::vector<Value>* values, const char* name) {
  std::string n = name ? name : "";
  for (Value& v : *values)
    if (SameName(v.name, n)) return &v;
  return nullptr;
}

// The key folder of a handle for an operation that needs the given right;
// empty for a predefined key whose folder does not exist yet (unless asked
// to create it).
DWORD KeyFolder(HKEY key, REGSAM need, std::string* dir, bool create = false) {
  REGSAM access = 0;
  DWORD rc = Resolve(key, nullptr, create, dir, nullptr, &access);
  if (rc == ERROR_FILE_NOT_FOUND && IsPredefined(key) && !create) {
    dir->clear();  // an empty hive
    rc = ERROR_SUCCESS;
  }
  if (rc != ERROR_SUCCESS) return rc;
  if ((access & need) != need) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Copies a value's bytes out as RegQueryValueExA does.
DWORD CopyData(const Value& v, LPDWORD type, BYTE* data, LPDWORD size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (type) *type = v.type;
  if (!size) return ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(v.data.size());
  if (data && *size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (data) memcpy(data, v.data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

// Copies a name into a buffer counted in characters with its terminator.
DWORD CopyName(const std::string& name, LPSTR out, LPDWORD size) {
  if (!out || !size) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  memcpy(out, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

HKEY NewHandle(const std::string& dir, REGSAM access) {
  RegKey* k = new RegKey{};
  k->dir = dir;
  k->access = access;
  return static_cast<HKEY>(PlatformHandleRegister(&k->head, kKindRegKey, CloseRegKey));
}

bool WantsWrite(REGSAM access) { return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0; }

// The keys of the machine hive that describe the processors and the
// operating system are filled from the system itself, as Windows fills
// them: the processor names from /proc/cpuinfo, the product name from
// /etc/os-release (both under $VAUN_SYSTEM_ROOT when that is set). The hive
// wins: a key written there is read as written.
const char kCpuKey[] = "hardware\\description\\system\\centralprocessor";
const char kOsKey[] = "software\\microsoft\\windows nt\\currentversion";

std::string LowerPath(const char* path) {
  std::string out = path ? path : "";
  for (char& c : out) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::string SystemFile(const char* path) {
  const char* root = getenv("VAUN_SYSTEM_ROOT");
  std::string full = std::string(root ? root : "") + path;
  FILE* f = fopen(full.c_str(), "re");
  if (!f) return {};
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
  fclose(f);
  return text;
}

// The processor names of /proc/cpuinfo, one per processor.
std::vector<std::string> ProcessorNames() {
  std::vector<std::string> names;
  std::string text = SystemFile("/proc/cpuinfo");
  for (const std::string& line : TextLines(text)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (key == "processor") names.push_back("");
    if (key == "model name" && !names.empty()) names.back() = value;
  }
  return names;
}

// A value of /etc/os-release, its quotes removed.
std::string OsRelease(const char* wanted) {
  std::string text = SystemFile("/etc/os-release");
  std::string prefix = std::string(wanted) + "=";
  for (const std::string& line : TextLines(text)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

// 1 when the subkey of HKEY_LOCAL_MACHINE is one the system describes; its
// lower-case path into key.
bool SystemKey(HKEY root, LPCSTR subkey, std::string* key) {
  if (root != HKEY_LOCAL_MACHINE || !subkey) return false;
  *key = LowerPath(subkey);
  std::string cpu = std::string(kCpuKey) + "\\";
  if (*key == kOsKey) return true;
  if (key->compare(0, cpu.size(), cpu) != 0 || key->size() == cpu.size()) return false;
  for (size_t i = cpu.size(); i < key->size(); ++i)
    if ((*key)[i] < '0' || (*key)[i] > '9') return false;
  // The processors come from the system only while the hive has none.
  std::string dir;
  if (Resolve(HKEY_LOCAL_MACHINE, kCpuKey, false, &dir, nullptr, nullptr) == ERROR_SUCCESS) return false;
  size_t n = strtoul(key->c_str() + cpu.size(), nullptr, 10);
  return n < ProcessorNames().size();
}

// The value of a key the system describes, as a REG_SZ.
bool SystemValue(const std::string& key, const char* name, Value* out) {
  std::string n = LowerPath(name);
  std::string text;
  if (key == kOsKey && n == "productname") {
    text = OsRelease("PRETTY_NAME");
    if (text.empty()) text = OsRelease("NAME") + (OsRelease("VERSION").empty() ? "" : " " + OsRelease("VERSION"));
  } else if (key != kOsKey && n == "processornamestring") {
    size_t index = strtoul(key.c_str() + strlen(kCpuKey) + 1, nullptr, 10);
    std::vector<std::string> names = ProcessorNames();
    if (index < names.size()) text = names[index];
  }
  while (!text.empty() && text[0] == ' ') text.erase(0, 1);
  if (text.empty()) return false;
  out->name = name ? name : "";
  out->type = REG_SZ;
  out->data = text + std::string(1, '\0');
  return true;
}

// The system key of a handle; empty for any other.
std::string SystemKeyOf(HKEY key, std::string* dir) {
  if (IsPredefined(key)) return {};
  RegKey* k = reinterpret_cast<RegKey*>(PlatformHandleLock(key, kKindRegKey));
  if (!k) return {};
  std::string out = k->system_key;
  *dir = k->dir;
  PlatformHandleUnlock(&k->head);
  return out;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (IsPredefined(key) && (!subkey || !*subkey)) {
    *result = key;  // a predefined key opens as itself, also while its hive is empty
    return ERROR_SUCCESS;
  }
  std::string dir;
  REGSAM base = 0;
  DWORD rc = Resolve(key, subkey, false, &dir, nullptr, &base);
  std::string system_key;
  bool system = !WantsWrite(access) && SystemKey(key, subkey, &system_key);
  if (rc == ERROR_FILE_NOT_FOUND && system) {
    dir.clear();
    rc = ERROR_SUCCESS;
  }
  if (rc != ERROR_SUCCESS) return rc;
  if (WantsWrite(access) && IsFolder(dir) && ::access(dir.c_str(), W_OK) != 0) return ERROR_ACCESS_DENIED;
  *result = NewHandle(dir, access);
  if (system) {
    RegKey* k = reinterpret_cast<RegKey*>(PlatformHandleLock(*result, kKindRegKey));
    if (k) {
      k->system_key = system_key;
      PlatformHandleUnlock(&k->head);
    }
  }
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD, LPSTR, DWORD, REGSAM access, SECURITY_ATTRIBUTES*, PHKEY result,
                        LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!subkey) return ERROR_INVALID_PARAMETER;
  std::string dir;
  bool created = false;
  REGSAM base = 0;
  DWORD rc = Resolve(key, subkey, true, &dir, &created, &base);
  if (rc != ERROR_SUCCESS) return rc;
  if (WantsWrite(access) && ::access(dir.c_str(), W_OK) != 0) return ERROR_ACCESS_DENIED;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(dir, access);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, BYTE* data, LPDWORD size) {
  std::string dir;
  std::string system_key = SystemKeyOf(key, &dir);
  if (!system_key.empty()) {
    std::vector<Value> values;
    if (!dir.empty() && IsFolder(dir) && ReadValues(dir, &values)) {
      const Value* v = FindValue(&values, name);
      if (v) return CopyData(*v, type, data, size);
    }
    Value v;
    if (!SystemValue(system_key, name, &v)) return ERROR_FILE_NOT_FOUND;
    return CopyData(v, type, data, size);
  }
  DWORD rc = KeyFolder(key, KEY_QUERY_VALUE, &dir);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<Value> values;
  if (!ReadValues(dir, &values)) return ErrnoCode(errno);
  const Value* v = FindValue(&values, name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  return CopyData(*v, type, data, size);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if ((size && !data) || size > kMaxValueSize) return ERROR_INVALID_PARAMETER;
  std::string n = name ? name : "";
  if (n.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  std::string dir;
  DWORD rc = KeyFolder(key, KEY_SET_VALUE, &dir, IsPredefined(key));
  if (rc != ERROR_SUCCESS) return rc;
  std::string bytes(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const BYTE*>("")), size);
  return ChangeValues(dir, [&](std::vector<Value>* values, DWORD*) {
    if (Value* v = FindValue(values, name)) {
      v->type = type;
      v->data = bytes;
    } else {
      values->push_back(Value{n, type, bytes});
    }
    return true;
  });
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) {
  std::string dir;
  DWORD rc = KeyFolder(key, KEY_SET_VALUE, &dir);
  if (rc != ERROR_SUCCESS) return rc;
  if (!IsFolder(dir)) return ERROR_FILE_NOT_FOUND;
  return ChangeValues(dir, [&](std::vector<Value>* values, DWORD* code) {
    Value* v = FindValue(values, name);
    if (!v) {
      *code = ERROR_FILE_NOT_FOUND;
      return false;
    }
    values->erase(values->begin() + (v - values->data()));
    return true;
  });
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subkey) {
  if (!subkey) return ERROR_INVALID_PARAMETER;
  if (!*subkey && IsPredefined(key)) return ERROR_ACCESS_DENIED;  // a hive stays
  std::string dir;
  DWORD rc = Resolve(key, subkey, false, &dir, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  std::string hive;
  if (IsPredefined(key) && HiveFolder(key, &hive) == ERROR_SUCCESS && hive == dir) return ERROR_ACCESS_DENIED;
  size_t cut = dir.find_last_of('/');
  std::string parent = dir.substr(0, cut);
  int plock = LockFolder(parent, LOCK_EX);
  if (plock < 0) return ErrnoCode(errno);
  int klock = LockFolder(dir, LOCK_EX);
  if (klock < 0) {
    int err = errno;
    Unlock(plock);
    return err == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoCode(err);
  }
  rc = ERROR_SUCCESS;
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    rc = ErrnoCode(errno);
  } else {
    while (struct dirent* e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      if (e->d_name[0] != '.' && IsFolder(dir + "/" + e->d_name)) {
        rc = ERROR_ACCESS_DENIED;  // still has subkeys
        break;
      }
      files.push_back(e->d_name);
    }
    closedir(d);
  }
  if (rc == ERROR_SUCCESS) {
    // Away from its name first, so the key is gone in one step.
    char gone[96];
    snprintf(gone, sizeof gone, "/.deleted.%ld.%u", static_cast<long>(getpid()), temp_counter.fetch_add(1));
    std::string moved = parent + gone;
    if (rename(dir.c_str(), moved.c_str()) != 0) {
      rc = ErrnoCode(errno);
    } else {
      for (const std::string& f : files) unlink((moved + "/" + f).c_str());
      rmdir(moved.c_str());
    }
  }
  Unlock(klock);
  Unlock(plock);
  return rc;
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD, LPSTR class_name,
                      LPDWORD class_size, FILETIME* last_write) {
  std::string dir;
  DWORD rc = KeyFolder(key, KEY_ENUMERATE_SUB_KEYS, &dir);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::pair<std::string, std::string>> keys;  // name, folder
  if (DIR* d = opendir(dir.c_str())) {
    std::string decoded;
    while (struct dirent* e = readdir(d)) {
      if (!KeyNameOf(e->d_name, &decoded)) continue;
      if (IsFolder(dir + "/" + e->d_name)) keys.emplace_back(decoded, dir + "/" + e->d_name);
    }
    closedir(d);
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return NameLess(a.first, b.first); });
  if (index >= keys.size()) return ERROR_NO_MORE_ITEMS;
  rc = CopyName(keys[index].first, name, name_size);
  if (rc != ERROR_SUCCESS) return rc;
  if (class_name && class_size && *class_size) class_name[0] = 0;
  if (class_size) *class_size = 0;
  if (last_write) {
    struct stat st;
    uint64_t t = stat(keys[index].second.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_mtime) : 0;
    uint64_t ft = (t + 11644473600ull) * 10000000ull;
    last_write->dwLowDateTime = static_cast<DWORD>(ft);
    last_write->dwHighDateTime = static_cast<DWORD>(ft >> 32);
  }
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD, LPDWORD type, BYTE* data,
                      LPDWORD data_size) {
  std::string dir;
  DWORD rc = KeyFolder(key, KEY_QUERY_VALUE, &dir);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<Value> values;
  if (!ReadValues(dir, &values)) return ErrnoCode(errno);
  if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
  rc = CopyName(values[index].name, name, name_size);
  if (rc != ERROR_SUCCESS) return rc;
  return CopyData(values[index], type, data, data_size);
}

LSTATUS RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  if (PlatformHandleKindOf(key) != kKindRegKey) return ERROR_INVALID_HANDLE;
  return CloseHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

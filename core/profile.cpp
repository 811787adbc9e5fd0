// The profile "vaun.oxp": found once per process, read through the
// private-profile functions. Every value read is written back into a profile
// the system keeps itself (the data folder's, a build tree's, one named
// through VAUN_PROFILE); the installed profile is the operator's file and is
// only read.
#include "core/profile.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/blowfish.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/win32.h"

namespace {

const unsigned char kShippedKey[16] = {0x5e, 0x91, 0xc3, 0xa0, 0x7d, 0x28, 0xf4, 0xb6,
                                       0xe0, 0x13, 0x7a, 0x9c, 0x2d, 0x84, 0xb5, 0xf1};
const int kScrambledSize = 32;

std::recursive_mutex init_lock;
char profile_path[MAX_PATH];
std::atomic<bool> profile_found{false};  // set once the path is complete
std::mutex base_lock;                    // a second thread must not read a half-copied base folder
char base_folder[MAX_PATH];
char name_buffer[128];
// The file was named (VAUN_PROFILE, or the installed profile of an installed
// program) but does not exist: reads give the defaults and nothing is written.
bool profile_missing = false;
// The installed profile: reads never write it back.
bool profile_read_only = false;
std::atomic<bool> write_failure_logged{false};

std::mutex key_lock;
bool key_loaded = false;
unsigned char profile_key[56];
int profile_key_length = 0;

const char* Section(const char* section) { return section ? section : "main"; }

const char* File() {
  if (!profile_found) ProfileInit(nullptr);
  return profile_path;
}

// The full stored value (missing: empty), however long it is.
std::string ReadValue(const char* section, const char* key, const char* file) {
  std::string buf(256, '\0');
  for (;;) {
    DWORD n = GetPrivateProfileStringA(section, key, "", &buf[0], DWORD(buf.size()), file);
    if (n + 1 < buf.size() || buf.size() >= (1u << 20)) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Whether reads may write their values back into the profile in use.
bool WriteBackAllowed(const char* file) {
  if (file == profile_path) return !profile_missing && !profile_read_only;
  return !ProfileIsInstalled(file);
}

// A failed write: logged with the file and the reason, once per process for
// the write-backs (each read would repeat it).
bool CheckWrite(BOOL ok, const char* file, bool write_back) {
  if (ok) return true;
  int err = errno;
  if (!write_back || !write_failure_logged.exchange(true)) {
    struct stat st;
    const char* reason = stat(file, &st) == 0 && access(file, W_OK) != 0 ? strerror(EACCES)
                         : err                                           ? strerror(err)
                                                                         : "write failed";
    LogError("config", file, "cannot write the profile (%s)", reason);
  }
  return false;
}

// Reads a value into (out, size) and writes the full stored value back, so
// the key shows in the file and a value longer than the buffer stays whole.
void ReadWriteBack(const char* section, const char* key, char* out, int size, const char* file) {
  std::string value = ReadValue(section, key, file);
  if (WriteBackAllowed(file)) {
    errno = 0;
    CheckWrite(WritePrivateProfileStringA(section, key, value.c_str(), file), file, true);
  }
  if (out && size > 0) StrLCopy(out, value.c_str(), size);
}

// The base folder into out: [main] basedir, read (with write-back) for as
// long as the cached value is empty.
void BaseFolder(char* out, int size, const char* file) {
  std::lock_guard<std::mutex> guard(base_lock);
  if (!base_folder[0]) ReadWriteBack("main", "basedir", base_folder, sizeof base_folder, file);
  StrLCopy(out, base_folder, size);
}

// Finds the profile; false when it was named (VAUN_PROFILE, or the installed
// profile of an installed program) and does not exist.
bool FindProfile(const char* name) {
  const char* env = getenv(PROFILE_PATH_VARIABLE);
  if (env && *env) {
    StrLCopy(profile_path, env, sizeof profile_path);
    // A folder: the profile's name inside it.
    if (StrLastChar(profile_path) == '/' ||
        (GetFileAttributesA(env) != INVALID_FILE_ATTRIBUTES && (GetFileAttributesA(env) & FILE_ATTRIBUTE_DIRECTORY))) {
      if (StrLastChar(profile_path) != '/') StrLCat(profile_path, "/", sizeof profile_path);
      ProfileAppendFileName(profile_path, sizeof profile_path, name);
    }
    return FileExists(profile_path) != 0;
  }
  char dir[MAX_PATH] = "";
  if (ModuleDir(nullptr, dir, sizeof dir) && ProfileInstalledPath(dir, profile_path, sizeof profile_path)) {
    return FileExists(profile_path) != 0;
  }
  if (dir[0]) {
    static const char* const kUp[] = {"", "../", "../../"};
    for (const char* up : kUp) {
      char path[MAX_PATH];
      StrLCopy(path, dir, sizeof path);
      StrLCat(path, up, sizeof path);
      ProfileAppendFileName(path, sizeof path, name);
      if (FileExists(path)) {
        StrLCopy(profile_path, path, sizeof profile_path);
        return true;
      }
    }
  }
  // The system's data folder: where it is found, and else where the first
  // write creates it. Never a shared temporary folder, where anyone could
  // plant a profile (it names a library that programs load).
  char data[MAX_PATH];
  if (AppDataDir(data, sizeof data, 1) || AppDataDir(data, sizeof data, 2)) {
    StrLCopy(profile_path, data, sizeof profile_path);
    ProfileAppendFileName(profile_path, sizeof profile_path, name);
    return true;
  }
  // No data folder can be had: the program's own folder.
  StrLCopy(profile_path, dir, sizeof profile_path);
  ProfileAppendFileName(profile_path, sizeof profile_path, name);
  return true;
}

void LoadKey() {
  const char* hex = getenv(PROFILE_KEY_VARIABLE);
  if (hex && *hex) {
    size_t n = strlen(hex);
    bool ok = n % 2 == 0 && n >= 8 && n <= 2 * sizeof profile_key;
    for (size_t i = 0; ok && i < n; i++) ok = HexDigitValue(hex[i]) >= 0;
    if (ok) {
      for (size_t i = 0; i < n / 2; i++)
        profile_key[i] = static_cast<unsigned char>(HexDigitValue(hex[2 * i]) * 16 + HexDigitValue(hex[2 * i + 1]));
      profile_key_length = int(n / 2);
      return;
    }
    LogError("config", nullptr, "%s is not 8 to 112 hexadecimal digits, the shipped key is used", PROFILE_KEY_VARIABLE);
  }
  memcpy(profile_key, kShippedKey, sizeof kShippedKey);
  profile_key_length = sizeof kShippedKey;
}

// atoi with the same rules for 64 bits (saturating instead of overflowing).
int64_t ParseDecimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') p++;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  // Past 2^63 the result saturates; the check comes before the step, which
  // could otherwise wrap around 2^64 (twenty digits fit the 64-byte buffer).
  const uint64_t kLimit = uint64_t(1) << 63;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    uint64_t d = uint64_t(*p - '0');
    v = v > (kLimit - d) / 10 ? kLimit + 1 : v * 10 + d;
    p++;
  }
  if (v > uint64_t(INT64_MAX)) return neg ? INT64_MIN : INT64_MAX;
  return neg ? -int64_t(v) : int64_t(v);
}

}  // namespace

int ProfileInstalledPath(const char* dir, char* out, int size) {
  // An installed program lies in <root><prefix>/bin/ or <root><prefix>/lib/vaun/;
  // <root> is empty on the server and the staging folder of a staged
  // installation. The installation leaves the prefix it was given in
  // lib/vaun/install-prefix; without that file, the prefixes usr and
  // usr/local count as installed.
  static const char* const kFolders[] = {"bin/", INSTALLED_LIBRARY_FOLDER "/"};
  std::string folder(dir);
  for (const char* tail : kFolders) {
    size_t t = strlen(tail);
    if (folder.size() <= t || folder.compare(folder.size() - t, t, tail) != 0 || folder[folder.size() - t - 1] != '/')
      continue;
    // <root><prefix>, without its '/' at the end.
    std::string top = folder.substr(0, folder.size() - t - 1);
    std::string prefix;
    if (FILE* f = fopen((top + "/" INSTALLED_LIBRARY_FOLDER "/" INSTALL_PREFIX_FILE).c_str(), "r")) {
      char line[MAX_PATH] = "";
      if (fgets(line, sizeof line, f)) prefix = line;
      fclose(f);
      while (!prefix.empty() && (prefix.back() == '\n' || prefix.back() == '\r' || prefix.back() == '/'))
        prefix.pop_back();
      if (prefix.empty() || prefix[0] != '/') prefix.clear();
    }
    std::string root;
    bool found = false;
    if (!prefix.empty()) {
      // A tree moved away from its prefix still reads the profile its
      // installation wrote.
      found = true;
      if (top.size() >= prefix.size() && top.compare(top.size() - prefix.size(), prefix.size(), prefix) == 0)
        root = top.substr(0, top.size() - prefix.size());
    } else {
      for (const char* usr : {"/usr/local", "/usr"}) {
        size_t u = strlen(usr);
        if (top.size() >= u && top.compare(top.size() - u, u, usr) == 0) {
          root = top.substr(0, top.size() - u);
          found = true;
          break;
        }
      }
    }
    if (!found) continue;
    std::string path = root + INSTALLED_PROFILE;
    if (path.size() + 1 > size_t(size)) return 0;
    StrLCopy(out, path.c_str(), size);
    return 1;
  }
  return 0;
}

int ProfileIsInstalled(const char* path) {
  size_t n = strlen(path), m = strlen(INSTALLED_PROFILE);
  return n >= m && strcmp(path + n - m, INSTALLED_PROFILE) == 0;
}

int ProfileInit(const char* file_name) {
  std::lock_guard<std::recursive_mutex> guard(init_lock);
  if (profile_found || profile_path[0]) return profile_missing ? 0 : 1;
  profile_missing = !FindProfile(file_name);
  profile_read_only = ProfileIsInstalled(profile_path) != 0;
  profile_found = true;
  return profile_missing ? 0 : 1;
}

const char* ProfileGetFilePath(void) { return File(); }

void ProfileForget(void) {
  std::lock_guard<std::recursive_mutex> guard(init_lock);
  profile_path[0] = 0;
  profile_found = false;
  profile_missing = false;
  profile_read_only = false;
  write_failure_logged = false;
  {
    std::lock_guard<std::mutex> base_guard(base_lock);
    base_folder[0] = 0;
  }
  std::lock_guard<std::mutex> key_guard(key_lock);
  key_loaded = false;
  profile_key_length = 0;
}

const unsigned char* ProfileKey(int* length) {
  std::lock_guard<std::mutex> guard(key_lock);
  if (!key_loaded) {
    LoadKey();
    key_loaded = true;
  }
  if (length) *length = profile_key_length;
  return profile_key;
}

char* ProfileGetString(const char* section, const char* key, char* out, int size) {
  ReadWriteBack(Section(section), key, out, size, File());
  return out;
}

char* ProfileGetScrambled(const char* section, const char* key, char* out, int size) {
  section = Section(section);
  const char* file = File();
  int key_length = 0;
  const unsigned char* pkey = ProfileKey(&key_length);
  unsigned char data[kScrambledSize] = {0};
  if (GetPrivateProfileStructA(section, key, data, kScrambledSize, file)) {
    BlowfishScramble(pkey, key_length, data, kScrambledSize, 1);
  } else {
    std::string plain = ReadValue(section, key, file);
    if (!WriteBackAllowed(file)) {
      // The installed profile keeps a plain value as the operator wrote it.
    } else if (plain.empty()) {
      CheckWrite(WritePrivateProfileStringA(section, key, "", file), file, true);
    } else if (plain.size() >= size_t(kScrambledSize)) {
      // Scrambling keeps 31 characters: a longer value would be cut in the
      // file. It stays as it is.
      LogError("config", nullptr, "%s.%s is longer than %d characters and stays unscrambled", section, key,
               kScrambledSize - 1);
    } else {
      unsigned char scrambled[kScrambledSize] = {0};
      memcpy(scrambled, plain.data(), plain.size());
      BlowfishScramble(pkey, key_length, scrambled, kScrambledSize, 0);
      CheckWrite(WritePrivateProfileStructA(section, key, scrambled, kScrambledSize, file), file, true);
    }
    StrLCopy(reinterpret_cast<char*>(data), plain.c_str(), kScrambledSize);
  }
  data[kScrambledSize - 1] = 0;
  if (out && size > 0) StrLCopy(out, reinterpret_cast<char*>(data), size);
  memset(data, 0, sizeof data);
  return out;
}

int ProfileGetStruct(const char* section, const char* key, void* buf, int size) {
  if (!buf || size < 0) return 0;
  return GetPrivateProfileStructA(Section(section), key, buf, UINT(size), File()) ? 1 : 0;
}

char* ProfileGetPath(const char* section, const char* key, char* out, int size) {
  section = Section(section);
  const char* file = File();
  char value[MAX_PATH];
  ReadWriteBack(section, key, value, sizeof value, file);
  if (!out || size <= 0) return out;
  if (!value[0]) {
    out[0] = 0;
    return out;
  }
  if (!PathIsRelativeA(value)) {
    StrLCopy(out, value, size);
    return out;
  }
  char base[MAX_PATH];
  BaseFolder(base, sizeof base, file);
  if (base[0]) {
    // basedir names the folder with or without its trailing separator.
    PathJoin(out, size, base, value);
  } else {
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(value, sizeof full, full, nullptr);
    StrLCopy(out, n > 0 && n < sizeof full ? full : value, size);
  }
  for (char* p = out; *p; p++)
    if (*p == '\\') *p = '/';
  return out;
}

int ProfileGetBool(const char* section, const char* key) {
  section = Section(section);
  char value[16];
  ReadWriteBack(section, key, value, sizeof value, File());
  if (strcasecmp(value, "yes") == 0) return 1;
  if (strcasecmp(value, "no") == 0 || !value[0]) return 0;
  LogError("config", nullptr, "%s.%s is not 'yes', 'no' or empty", section, key);
  return 0;
}

int ProfileGetInt(const char* section, const char* key) {
  section = Section(section);
  char value[16];
  ReadWriteBack(section, key, value, sizeof value, File());
  int64_t v = ParseDecimal(value);
  int result = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v);
  if (result == 0 && value[0] && strcmp(value, "0") != 0)
    LogError("config", nullptr, "%s.%s is not a number", section, key);
  return result;
}

int64_t ProfileGetInt64(const char* section, const char* key) {
  section = Section(section);
  char value[64];
  ReadWriteBack(section, key, value, sizeof value, File());
  int64_t result = ParseDecimal(value);
  if (result == 0 && value[0] && strcmp(value, "0") != 0)
    LogError("config", nullptr, "%s.%s is not a number", section, key);
  return result;
}

int ProfileSetString(const char* section, const char* key, const char* value) {
  const char* file = File();
  errno = 0;
  return CheckWrite(WritePrivateProfileStringA(Section(section), key, value, file), file, false) ? 1 : 0;
}

int ProfileSetScrambled(const char* section, const char* key, const char* value) {
  section = Section(section);
  if (!value || !*value) return ProfileSetString(section, key, "");
  if (strlen(value) >= size_t(kScrambledSize)) {
    LogError("config", nullptr, "%s.%s: a scrambled value holds at most %d characters", section, key,
             kScrambledSize - 1);
    return 0;
  }
  unsigned char data[kScrambledSize] = {0};
  memcpy(data, value, strlen(value));
  int key_length = 0;
  const unsigned char* pkey = ProfileKey(&key_length);
  BlowfishScramble(pkey, key_length, data, kScrambledSize, 0);
  const char* file = File();
  errno = 0;
  return CheckWrite(WritePrivateProfileStructA(section, key, data, kScrambledSize, file), file, false) ? 1 : 0;
}

int ProfileSetStruct(const char* section, const char* key, const void* data, int size) {
  if (size < 0) return 0;
  const char* file = File();
  errno = 0;
  return CheckWrite(WritePrivateProfileStructA(Section(section), key, data, UINT(size), file), file, false) ? 1 : 0;
}

int ProfileSetPath(const char* section, const char* key, const char* path) {
  const char* file = File();
  char base[MAX_PATH];
  BaseFolder(base, sizeof base, file);
  char value[MAX_PATH];
  StrLCopy(value, path ? path : "", sizeof value);
  if (base[0]) {
    char exe[MAX_PATH];
    if (ModuleDir(nullptr, exe, sizeof exe) && exe[0] && StrStartsWithNoCase(value, exe)) {
      memmove(value, value + strlen(exe), strlen(value + strlen(exe)) + 1);
    }
  }
  errno = 0;
  return CheckWrite(WritePrivateProfileStringA(Section(section), key, value, file), file, false) ? 1 : 0;
}

int ProfileSetBool(const char* section, const char* key, int flag) {
  return ProfileSetString(section, key, flag ? "yes" : "no");
}

int ProfileSetInt(const char* section, const char* key, int value) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  return ProfileSetString(section, key, text);
}

int ProfileSetInt64(const char* section, const char* key, int64_t value) {
  char text[64];
  snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  return ProfileSetString(section, key, text);
}

void ProfileDropEmptyKeys(const char* section) {
  section = Section(section);
  const char* file = File();
  if (!WriteBackAllowed(file)) return;
  std::string names(260, '\0');
  for (;;) {
    DWORD n = GetPrivateProfileStringA(section, nullptr, "", &names[0], DWORD(names.size()), file);
    if (n < names.size() - 2) break;
    names.resize(names.size() + 260);
  }
  for (const char* name = names.c_str(); *name; name += strlen(name) + 1) {
    char value[MAX_PATH];
    ReadWriteBack(section, name, value, sizeof value, file);
    if (!value[0]) CheckWrite(WritePrivateProfileStringA(section, name, nullptr, file), file, false);
  }
}

char* ProfileReadName(const char* profile_path_arg) {
  ReadWriteBack("main", "name", name_buffer, sizeof name_buffer, profile_path_arg);
  return name_buffer;
}

int ProfileAppendFileName(char* buf, int size, const char* file_name) {
  return StrLCat(buf, file_name ? file_name : PROFILE_FILE_NAME, size);
}

// Private-profile (INI) files. The file is read whole into a list of lines;
// a write changes the list and replaces the file atomically. See
// win_profile.h for the rules.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text_internal.h"
#include "platform/win_error.h"
#include "platform/win_file.h"
#include "platform/win_profile.h"

namespace {

enum LineKind { kOther, kSection, kKey };

struct IniLine {
  LineKind kind;
  std::string name;   // section or key name, trimmed
  std::string value;  // key value, trimmed
  std::string raw;    // the line as read (for kOther)
};

std::mutex write_lock;

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlankChar(s[a])) a++;
  while (b > a && IsBlankChar(s[b - 1])) b--;
  return s.substr(a, b - a);
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Reads the file into lines; false (errno set) when it exists but cannot be
// read. A missing file gives no lines.
bool Load(const char* file, std::vector<IniLine>* lines, bool* exists) {
  lines->clear();
  *exists = false;
  FILE* f = fopen(file, "rb");
  if (!f) return errno == ENOENT || errno == ENOTDIR;
  *exists = true;
  std::string text;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  for (std::string raw : TextLines(text)) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    IniLine line{kOther, "", "", raw};
    std::string t = Trim(raw);
    if (!t.empty() && t[0] == '[') {
      size_t close = t.find(']');
      line.kind = kSection;
      line.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else if (!t.empty() && t[0] != ';' && t[0] != '#') {
      size_t eq = t.find('=');
      if (eq != std::string::npos) {
        line.kind = kKey;
        line.name = Trim(t.substr(0, eq));
        line.value = Trim(t.substr(eq + 1));
      }
    }
    lines->push_back(line);
  }
  return ok;
}

// Index of the first section line of that name, -1 when there is none.
long FindSection(const std::vector<IniLine>& lines, const char* section) {
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i].kind == kSection && SameName(lines[i].name, section)) return long(i);
  return -1;
}

// End of the section that starts at index s (index of the next section line
// or the end).
size_t SectionEnd(const std::vector<IniLine>& lines, long s) {
  size_t i = size_t(s) + 1;
  while (i < lines.size() && lines[i].kind != kSection) i++;
  return i;
}

long FindKey(const std::vector<IniLine>& lines, long s, const char* key) {
  if (s < 0) return -1;
  size_t end = SectionEnd(lines, s);
  for (size_t i = size_t(s) + 1; i < end; i++)
    if (lines[i].kind == kKey && SameName(lines[i].name, key)) return long(i);
  return -1;
}

// The value as the reader sees it: without matching surrounding quotes.
std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
    return v.substr(1, v.size() - 2);
  return v;
}

// Replaces the file with the lines (PlatformReplaceOpen): the file keeps its
// mode, a new one gets 0664 less the umask; nobody else may write it. false
// with the last error set.
bool Store(const char* file, const std::vector<IniLine>& lines) {
  std::string text;
  for (const IniLine& l : lines) {
    if (l.kind == kSection) {
      text += "[" + l.name + "]";
    } else if (l.kind == kKey) {
      text += l.name + "=" + l.value;
    } else {
      text += l.raw;
    }
    text += "\n";
  }
  // Through a symbolic link to the file it names; the file keeps its mode.
  PlatformReplacement r;
  if (!PlatformReplaceOpen(&r, file, 0664, 0)) return false;
  if (!PlatformReplaceWrite(&r, text.data(), text.size())) {
    PlatformReplaceAbort(&r);
    return false;
  }
  return PlatformReplaceCommit(&r) != FALSE;
}

// A file that exists and is read-only (no owner write bit, the read-only
// attribute) or not writable by this process is never rewritten: the rename
// into place would otherwise replace it although nobody may write it.
bool WriteRefused(const char* file) {
  struct stat st;
  if (stat(file, &st) != 0) return false;
  return !(st.st_mode & S_IWUSR) || access(file, W_OK) != 0;
}

bool HasLineBreak(const char* s) { return s && (strchr(s, '\n') || strchr(s, '\r')); }

// Copies a list of names into out as the Windows functions do.
DWORD CopyList(const std::vector<std::string>& names, char* out, DWORD size) {
  if (!out || size == 0) return 0;
  if (size == 1) {
    out[0] = 0;
    return 0;
  }
  DWORD pos = 0;
  for (const std::string& n : names) {
    if (pos + n.size() + 1 > size - 1) {
      // Cut: fill up to size - 2 and end with two NULs.
      if (pos < size - 2) memcpy(out + pos, n.data(), size - 2 - pos);
      out[size - 2] = 0;
      out[size - 1] = 0;
      return size - 2;
    }
    memcpy(out + pos, n.data(), n.size());
    pos += DWORD(n.size());
    out[pos++] = 0;
  }
  out[pos] = 0;
  return pos == 0 ? 0 : pos;
}

bool ReadValue(LPCSTR section, LPCSTR key, LPCSTR file, std::string* value) {
  std::vector<IniLine> lines;
  bool exists;
  Load(file, &lines, &exists);
  long k = FindKey(lines, FindSection(lines, section), key);
  if (k < 0) return false;
  *value = Unquote(lines[size_t(k)].value);
  return true;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR out, DWORD size, LPCSTR file) {
  if (!out || size == 0) return 0;
  if (!file || !*file) {
    out[0] = 0;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::vector<IniLine> lines;
  bool exists;
  if (!Load(file, &lines, &exists)) SetLastError(WinErrorFromErrno(errno));
  if (!exists) SetLastError(ERROR_FILE_NOT_FOUND);
  if (!section) {
    std::vector<std::string> names;
    for (const IniLine& l : lines)
      if (l.kind == kSection) names.push_back(l.name);
    return CopyList(names, out, size);
  }
  long s = FindSection(lines, section);
  if (!key) {
    std::vector<std::string> names;
    if (s >= 0) {
      size_t end = SectionEnd(lines, s);
      for (size_t i = size_t(s) + 1; i < end; i++)
        if (lines[i].kind == kKey) names.push_back(lines[i].name);
    }
    return CopyList(names, out, size);
  }
  long k = FindKey(lines, s, key);
  std::string value = k >= 0 ? Unquote(lines[size_t(k)].value) : Trim(default_value ? default_value : "");
  DWORD n = DWORD(value.size());
  if (n > size - 1) n = size - 1;
  memcpy(out, value.data(), n);
  out[n] = 0;
  return n;
}

DWORD GetPrivateProfileSectionNamesA(LPSTR out, DWORD size, LPCSTR file) {
  return GetPrivateProfileStringA(nullptr, nullptr, nullptr, out, size, file);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (!section || !file || !*file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A line break or a '=' in a name, or a line break in a value, would make
  // the written line read back as other keys or sections.
  if (HasLineBreak(section) || strchr(section, ']') || HasLineBreak(key) || (key && strchr(key, '=')) ||
      (key && !*key) || HasLineBreak(value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(write_lock);
  // Writers in other processes: one at a time per folder.
  std::string dir(file);
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) flock(dir_fd, LOCK_EX);
  BOOL result = FALSE;
  std::vector<IniLine> lines;
  bool exists;
  bool changed = false;
  if (WriteRefused(file)) {
    SetLastError(ERROR_ACCESS_DENIED);
  } else if (!Load(file, &lines, &exists)) {
    SetLastError(WinErrorFromErrno(errno));
  } else {
    long s = FindSection(lines, section);
    if (!key) {
      // Delete every section of that name.
      std::vector<IniLine> kept;
      for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].kind == kSection && SameName(lines[i].name, section)) {
          size_t end = SectionEnd(lines, long(i));
          i = end - 1;
          changed = true;
          continue;
        }
        kept.push_back(lines[i]);
      }
      lines.swap(kept);
    } else if (!value) {
      long k = FindKey(lines, s, key);
      if (k >= 0) {
        lines.erase(lines.begin() + k);
        changed = true;
      }
    } else {
      std::string v = value;
      long k = FindKey(lines, s, key);
      if (k >= 0) {
        // A value that reads back as v already (also one in quotes) stays.
        if (lines[size_t(k)].value != v && Unquote(lines[size_t(k)].value) != v) {
          lines[size_t(k)].value = v;
          changed = true;
        }
      } else {
        if (s < 0) {
          lines.push_back(IniLine{kSection, section, "", ""});
          s = long(lines.size() - 1);
        }
        // After the last key of the section (blank lines and comments after
        // it stay below the new key).
        size_t at = SectionEnd(lines, s);
        while (at > size_t(s) + 1 && lines[at - 1].kind == kOther && Trim(lines[at - 1].raw).empty()) at--;
        lines.insert(lines.begin() + long(at), IniLine{kKey, key, v, ""});
        changed = true;
      }
    }
    if (!changed) {
      result = TRUE;
    } else if (Store(file, lines)) {
      result = TRUE;
    }
  }
  if (dir_fd >= 0) close(dir_fd);
  return result;
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int default_value, LPCSTR file) {
  std::string v;
  if (!section || !key || !file || !ReadValue(section, key, file, &v)) return UINT(default_value);
  const char* p = v.c_str();
  while (*p == ' ' || *p == '\t') p++;
  if (!*p) return UINT(default_value);
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  unsigned long long n = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    n = strtoull(p + 2, nullptr, 16);
  } else {
    while (*p >= '0' && *p <= '9') n = n * 10 + unsigned(*p++ - '0');
  }
  return UINT(neg ? 0u - unsigned(n) : unsigned(n));
}

BOOL GetPrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID data, UINT size, LPCSTR file) {
  std::string v;
  if (!section || !key || !file || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ReadValue(section, key, file, &v)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (v.size() != size_t(size) * 2 + 2) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  std::vector<unsigned char> bytes(size + 1);
  for (size_t i = 0; i < bytes.size(); i++) {
    int hi = -1, lo = -1;
    auto hex = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                    : -1;
    };
    hi = hex(v[2 * i]);
    lo = hex(v[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  unsigned char sum = 0;
  for (UINT i = 0; i < size; i++) sum = static_cast<unsigned char>(sum + bytes[i]);
  if (sum != bytes[size]) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  memcpy(data, bytes.data(), size);
  return TRUE;
}

BOOL WritePrivateProfileStructA(LPCSTR section, LPCSTR key, LPCVOID data, UINT size, LPCSTR file) {
  if (!data) return WritePrivateProfileStringA(section, key, nullptr, file);
  static const char digits[] = "0123456789ABCDEF";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string v;
  v.reserve(size_t(size) * 2 + 2);
  unsigned char sum = 0;
  for (UINT i = 0; i < size; i++) {
    v += digits[p[i] >> 4];
    v += digits[p[i] & 15];
    sum = static_cast<unsigned char>(sum + p[i]);
  }
  v += digits[sum >> 4];
  v += digits[sum & 15];
  return WritePrivateProfileStringA(section, key, v.c_str(), file);
}

// Small file functions and the virtual folders.
#include "core/files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/folders.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/random.h"
#include "core/strutil.h"

// Rows are looked up in order: MapVirtualPath takes the first row whose prefix starts the path in
// any case, while ExpandVirtualPaths searches the text for each prefix exactly as written. Both
// loops stop at the row whose prefix is NULL.
const VirtualPathEntry VirtualPathTable[] = {
    {"/voice.in/", "spool", "voice.in"}, {"/voice.out/", "spool", "voice.out"}, {"/mail.in/", "spool", "mail.in"},
    {"/mail.out/", "spool", "mail.out"}, {"/fax.in/", "spool", "fax.in"},       {"/fax.out/", "spool", "fax.out"},
    {"/record/", "tts", "pcm_record"},   {"/cgi-bin/", "http", "cgi-bin"},      {nullptr, nullptr, nullptr},
};

namespace {

// The cached folders are filled under this lock: a thread that came second
// must not read a folder that is still being copied in.
std::mutex folder_lock;
char temp_folder[MAX_PATH];
// Atomic, so two threads calling FileCreateTemp at once never take the same number. With the
// thread id in the name, two names only meet once the counter wraps after 2^32 files.
std::atomic<uint32_t> temp_counter{0};
char exe_folder[MAX_PATH];
// -1 means the folder has not been looked up yet. 0 means ModuleDir failed, and PathStripExeDir
// then strips nothing.
int exe_folder_length = -1;

// The distance between the Windows file-time epoch and the Unix epoch, counted in the
// 100-nanosecond units of a FILETIME.
const int64_t kEpochOffset = 116444736000000000LL;

// True when the text has a ".." path component (separated by '/' or '\'),
// which would lead out of the folder it is joined to.
bool LeavesFolder(const char* rest) {
  // Walks the text one component at a time. For "a/../b", "a" has length 1 and is passed over,
  // then ".." has length 2 and answers true. "..a" and "a.." have length 3 and pass.
  const char* p = rest;
  while (*p) {
    const char* start = p;
    while (*p && *p != '/' && *p != '\\') p++;
    if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
    if (*p) p++;
  }
  return false;
}

// One log line: the file that could not be written and the system's reason.
void LogWriteFailure(const char* path, DWORD code) { LogSystemError("files", path, "cannot write", code); }

}  // namespace

int FileExists(const char* path) {
  if (!path) return 0;
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

long FileGetSize(const char* path) {
  if (!path) return 0;
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  // A folder opens on Linux but not on Windows: it has no size. 64-bit
  // offsets: a file above 2 GiB reports LONG_MAX, not 0, so that it still
  // counts as large (log rotation compares against this size).
  struct stat st;
  off_t size = 0;
  // fstat runs on the stream that was opened, so the folder check and the seek concern the same
  // file. A folder, or a failed seek, leaves size at 0.
  if (fstat(fileno(f), &st) == 0 && !S_ISDIR(st.st_mode) && fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  fclose(f);
  if (size < 0) return 0;
  return size > off_t(LONG_MAX) ? LONG_MAX : long(size);
}

char* FileReadAll(const char* path, int* size) {
  if (!path) return nullptr;
  FILE* f = fopen(path, "rb");
  if (!f) return nullptr;
  long n = -1;
  if (fseek(f, 0, SEEK_END) == 0) n = ftell(f);
  // n must stay below INT32_MAX because *size is an int and the buffer takes n + 1 bytes. An empty
  // file gives n = 0 and a one-byte buffer that holds only the NUL.
  if (n < 0 || n >= INT32_MAX || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return nullptr;
  }
  // *size is written before the buffer is allocated and read, so it may hold a size even when NULL
  // is returned.
  if (size) *size = int(n);
  char* buf = static_cast<char*>(malloc(size_t(n) + 1));
  if (!buf) {
    fclose(f);
    return nullptr;
  }
  size_t got = fread(buf, 1, size_t(n), f);
  fclose(f);
  // A short read, for example from a file that shrank after the seek, frees the buffer and fails,
  // so partial data is never returned.
  if (got < size_t(n)) {
    free(buf);
    return nullptr;
  }
  buf[n] = 0;
  return buf;
}

int FileWriteAll(const char* path, const void* data, int length) {
  // Zero bytes with NULL data is accepted and writes an empty file.
  if (!path || length < 0 || (!data && length > 0)) return 0;
  FileReplacement r;
  // Each step below logs its own failure. An aborted write takes the side file away and leaves the
  // target untouched.
  if (!FileReplaceOpen(&r, path, 0)) return 0;
  if (!FileReplaceWrite(&r, data, size_t(length))) {
    FileReplaceAbort(&r);
    return 0;
  }
  return FileReplaceCommit(&r);
}

int FileReplaceOpen(FileReplacement* r, const char* path, unsigned mode) {
  if (PlatformReplaceOpen(r, path, mode, 0)) return 1;
  // The last error is read right after the platform call, before logging can change it. A NULL
  // path is logged as "(null)".
  LogWriteFailure(path ? path : "(null)", GetLastError());
  return 0;
}

int FileReplaceWrite(FileReplacement* r, const void* data, size_t length) {
  if (PlatformReplaceWrite(r, data, length)) return 1;
  // r->target is the path that PlatformReplaceOpen recorded, so the log names the file the caller
  // asked for.
  LogWriteFailure(r->target, GetLastError());
  return 0;
}

int FileReplaceCommit(FileReplacement* r) {
  if (PlatformReplaceCommit(r)) return 1;
  LogWriteFailure(r->target, GetLastError());
  return 0;
}

// Giving up is not a failure, so nothing is logged.
void FileReplaceAbort(FileReplacement* r) { PlatformReplaceAbort(r); }

FILE* FileCreateTemp(char* out, int size, const char* ext) {
  if (!ext) ext = "tmp";
  if (*ext == '.') ext++;
  {
    // Only the one-time fill is guarded. Once set, temp_folder never changes, so reading it after
    // the lock is released is consistent.
    std::lock_guard<std::mutex> guard(folder_lock);
    if (!temp_folder[0]) {
      char folder[MAX_PATH];
      DWORD n = GetTempPathA(sizeof folder, folder);
      if (n == 0 || n >= sizeof folder) return nullptr;
      StrLCopy(temp_folder, folder, sizeof temp_folder);
    }
  }
  // Each name is created exclusively: an existing file or a link planted
  // under the name is never opened, the next number is tried instead.
  for (int tries = 0; tries < 10000; tries++) {
    char name[MAX_PATH + 64];
    // Example: thread 0x1a, counter 3 and ext "wav" give "<temp>vaun0000001a00000003.wav". The
    // format puts nothing between the temp folder and "vaun".
    int length = snprintf(name, sizeof name, "%svaun%08x%08x.%s", temp_folder, unsigned(GetCurrentThreadId()),
                          unsigned(temp_counter++), ext);
    // The name must fit both the local buffer and out. An out that is NULL or has a size of 0 or
    // less sets no limit.
    if (length < 0 || length >= int(sizeof name) || (out && size > 0 && length >= size)) {
      // A cut name would name another file than the one made.
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    FILE* f = PlatformFileOpenNew(name, 0600);
    if (f) {
      if (out && size > 0) StrLCopy(out, name, size);
      return f;
    }
    // Only a name that is already taken moves on to the next number, for at most 10000 tries. Any
    // other create error ends the call with that error.
    if (GetLastError() != ERROR_FILE_EXISTS) return nullptr;
  }
  return nullptr;
}

const char* PathFileName(const char* path) {
  if (!path) return nullptr;
  const char* slash = strrchr(path, '/');
  const char* back = strrchr(path, '\\');
  // The later of the two separators wins: both "a\b/c" and "a/b\c" give "c".
  if (back && (!slash || back > slash)) slash = back;
  return slash ? slash + 1 : path;
}

const char* PathExtension(const char* text) {
  if (!text) return nullptr;
  // The dot may sit in a folder name: "dir.d/file" gives "d/file".
  const char* dot = strrchr(text, '.');
  return dot ? dot + 1 : nullptr;
}

int FileChangeExtension(const char* path, const char* ext) {
  if (!path || !ext) return 0;
  char target[MAX_PATH];
  StrLCopy(target, path, sizeof target);
  ReplaceExtension(target, sizeof target, ext);
  // With flags 0, MoveFileExA does not overwrite, so the rename fails when a file with the new
  // extension already exists.
  return MoveFileExA(path, target, 0) ? 1 : 0;
}

int32_t FileGetTime(const char* path) {
  if (!path) return 0;
  HANDLE h = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILETIME write, local;
  BOOL ok = GetFileTime(h, nullptr, nullptr, &write);
  CloseHandle(h);
  // The time is converted to local time before the epoch shift, so the result is local wall-clock
  // seconds and not UTC. The cast below keeps only 32 bits.
  if (!ok || !FileTimeToLocalFileTime(&write, &local)) return 0;
  return static_cast<int32_t>(FileTimeToUnix(&local));
}

int64_t FileTimeToUnix(const FILETIME* ft) {
  if (!ft) return 0;
  int64_t v = static_cast<int64_t>((uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime);
  // Example: a raw value of kEpochOffset + 10000000 gives (10000000) / 10000000 = 1 second after
  // the Unix epoch.
  return (v - kEpochOffset) / 10000000LL;
}

int FileGetVersionEx(const char* path, DWORD* file_ms, DWORD* file_ls, DWORD* product_ms, DWORD* product_ls) {
  if (!path) return 0;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  // A size of 0 means the file has no version resource, or could not be read.
  if (size == 0) return 0;
  void* data = malloc(size);
  if (!data) return 0;
  int result = 0;
  void* block = nullptr;
  UINT length = 0;
  // The root block "\\" holds the fixed version information. The length check makes sure a short
  // block is never read as the whole structure.
  if (GetFileVersionInfoA(path, handle, size, data) && VerQueryValueA(data, "\\", &block, &length) &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    const VS_FIXEDFILEINFO* info = static_cast<const VS_FIXEDFILEINFO*>(block);
    if (file_ms) *file_ms = info->dwFileVersionMS;
    if (file_ls) *file_ls = info->dwFileVersionLS;
    if (product_ms) *product_ms = info->dwProductVersionMS;
    if (product_ls) *product_ls = info->dwProductVersionLS;
    result = 1;
  }
  free(data);
  return result;
}

int FileGetVersion(const char* path, DWORD* file_ms, DWORD* product_ms) {
  return FileGetVersionEx(path, file_ms, nullptr, product_ms, nullptr);
}

int PathJoin(char* out, int size, const char* folder, const char* name) {
  if (!folder) folder = "";
  if (!name) name = "";
  size_t folder_length = strlen(folder);
  // Examples: "spool" + "a" gives "spool/a" (total 7), "spool/" + "a" gives "spool/a" (total 6),
  // and "" + "a" gives "a".
  bool separator = folder_length > 0 && folder[folder_length - 1] != '/' && folder[folder_length - 1] != '\\';
  int total = int(folder_length + (separator ? 1 : 0) + strlen(name));
  // Without a buffer only the needed length comes back, which lets a caller size one first.
  if (!out || size <= 0) return total;
  // When out is folder itself, the folder is already in place and only the separator and name are
  // appended.
  if (out != folder) StrLCopy(out, folder, size);
  if (separator) StrLCat(out, "/", size);
  StrLCat(out, name, size);
  return total;
}

char* MapVirtualPath(char* out, int size, const char* virtual_path) {
  if (!virtual_path || !out || size <= 0) return nullptr;
  const VirtualPathEntry* row = VirtualPathTable;
  while (row->prefix && !StrStartsWithNoCase(virtual_path, row->prefix)) row++;
  if (!row->prefix) return nullptr;
  const char* rest = virtual_path + strlen(row->prefix);
  // The rest comes from database values and requests: it must stay inside
  // the configured folder.
  if (LeavesFolder(rest)) {
    LogError("files", virtual_path, "leaves its folder");
    out[0] = 0;
    return nullptr;
  }
  // The configured folder is written into out and then joined in place with the rest.
  ProfileGetPath(row->section, row->key, out, size);
  if (!out[0]) {
    LogError("files", nullptr, "%s/%s not specified", row->section, row->key);
    return nullptr;
  }
  // A cut path would name another file: nothing rather than that.
  if (PathJoin(out, size, out, rest) >= size) {
    LogError("files", virtual_path, "does not fit into %d bytes as a real path", size);
    out[0] = 0;
    return nullptr;
  }
  return out;
}

int ExpandVirtualPaths(char* text, int size) {
  if (!text || size <= 0) return 0;
  int count = 0;
  for (const VirtualPathEntry* row = VirtualPathTable; row->prefix; row++) {
    // from marks where to search next within the current text. It restarts at 0 for each prefix.
    size_t from = 0;
    for (;;) {
      char* hit = strstr(text + from, row->prefix);
      if (!hit) break;
      char folder[MAX_PATH];
      ProfileGetPath(row->section, row->key, folder, sizeof folder);
      if (!folder[0]) {
        // Left in the text; the next prefix is looked for.
        LogError("files", nullptr, "%s/%s not specified", row->section, row->key);
        break;
      }
      // The prefix ends in '/', so does the folder put in its place.
      PathJoin(folder, sizeof folder, folder, "");
      // The tail after the prefix must be copied out, because the folder is written over the text
      // from the hit onward. Since the tail lies inside text, size bytes are enough for it.
      char* rest = static_cast<char*>(malloc(size_t(size)));
      if (!rest) break;
      StrLCopy(rest, hit + strlen(row->prefix), size);
      *hit = 0;
      StrLCat(text, folder, size);
      // Go on after the inserted folder, so a folder that itself holds the
      // prefix is not expanded again and again.
      from = strlen(text);
      StrLCat(text, rest, size);
      free(rest);
      count++;
      // Stops when nothing follows the inserted folder, either because the tail was empty or
      // because it did not fit.
      if (from >= strlen(text)) break;
    }
  }
  // count is only used to answer 1 when at least one replacement was made.
  return count > 0 ? 1 : 0;
}

const char* PathStripExeDir(const char* path) {
  if (!path) return path;
  {
    std::lock_guard<std::mutex> guard(folder_lock);
    // Looked up once for the whole process under the lock. Later calls only read the cached
    // folder.
    if (exe_folder_length < 0) {
      if (!ModuleDir(nullptr, exe_folder, sizeof exe_folder)) exe_folder[0] = 0;
      exe_folder_length = int(strlen(exe_folder));
    }
  }
  // The result points into the caller's own string, just past the folder, so it lives exactly as
  // long as that string.
  if (exe_folder_length > 0 && StrStartsWithNoCase(path, exe_folder)) return path + exe_folder_length;
  return path;
}

int FileCreateTempFolder(char* out, int size, const char* parent, const char* prefix) {
  if (!out || size <= 0) return 0;
  *out = 0;
  char base[MAX_PATH];
  if (parent && *parent) {
    StrLCopy(base, parent, sizeof base);
  } else {
    DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n >= sizeof base) return 0;
  }
  // Makes sure base ends in '/' before the name is appended, and fails when even that does not
  // fit.
  if (PathJoin(base, sizeof base, base, "") >= int(sizeof base)) return 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint32_t r[2];
    // 64 random bits, printed as two 8-digit hex numbers to make the 16 digits of the name.
    RandomBytes(r, sizeof r);
    char path[MAX_PATH];
    int n = snprintf(path, sizeof path, "%s%s%08x%08x", base, prefix ? prefix : "", unsigned(r[0]), unsigned(r[1]));
    // The - 1 keeps room for the '/' appended after a successful mkdir.
    if (n < 0 || n >= int(sizeof path) - 1) return 0;
    // mkdir fails on anything already there, a planted link included.
    if (mkdir(path, 0700) == 0) {
      StrLCat(path, "/", sizeof path);
      // When out is too small, the new folder is removed again so that no unreported folder is
      // left behind.
      if (StrLCopy(out, path, size) < size) return 1;
      rmdir(path);
      *out = 0;
      return 0;
    }
    // Only a name that already exists is retried, for up to 16 attempts. Any other error ends the
    // call.
    if (errno != EEXIST) return 0;
  }
  return 0;
}

namespace {

// "<stem>" for the first try, "<stem>_<number>" for the others.
int SuffixedStem(int number, char* out, int size, void* context) {
  const char* stem = static_cast<const char*>(context);
  int length =
      number == 1 ? snprintf(out, size_t(size), "%s", stem) : snprintf(out, size_t(size), "%s_%d", stem, number);
  // Example: stem "doc" gives "doc" for number 1 and "doc_3" for number 3. It answers 0 when the
  // result does not fit size.
  return length >= 0 && length < size ? 1 : 0;
}

}  // namespace

int FileClaimName(const char* folder, const char* stem, const char* first, const char* const* others, char* claimed,
                  int claimed_size, char* path, int path_size) {
  // Checked here because SuffixedStem would print the NULL stem.
  if (!stem) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The context parameter is a void*; SuffixedStem only reads the stem through it.
  return FileClaimNameWith(folder, SuffixedStem, const_cast<char*>(stem), first, others, claimed, claimed_size, path,
                           path_size);
}

int FileClaimNameWith(const char* folder, FileClaimStem stem_for, void* context, const char* first,
                      const char* const* others, char* claimed, int claimed_size, char* path, int path_size) {
  if (!folder || !stem_for || !first || !claimed || claimed_size <= 0 || !path || path_size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *path = 0;
  for (int number = 1; number <= 9999; ++number) {
    char candidate[MAX_PATH];
    // The candidate is limited to the smaller of its buffer and claimed, so the copy into claimed
    // further on is never cut.
    int fits = stem_for(number, candidate, int(sizeof candidate) < claimed_size ? int(sizeof candidate) : claimed_size,
                        context);
    // A name that does not fit ends the whole claim and does not move on to the next number.
    if (!fits || PathJoin(path, path_size, folder, candidate) >= path_size ||
        StrLCat(path, first, path_size) >= path_size) {
      *path = 0;
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    // The exclusive create is the claim: it never opens what is there
    // already, a planted link included.
    FILE* f = PlatformFileOpenNew(path, FILE_MODE_SHARED);
    if (!f) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      // The error is saved so that it is still the last error after *path is cleared.
      DWORD err = GetLastError();
      *path = 0;
      SetLastError(err);
      return 0;
    }
    // The empty file stays on disk; it is the claim itself.
    fclose(f);
    bool taken = false;
    for (const char* const* ext = others; ext && *ext && !taken; ++ext) {
      char sibling[MAX_PATH + 32];
      struct stat st;
      PathJoin(sibling, sizeof sibling, folder, candidate);
      StrLCat(sibling, *ext, sizeof sibling);
      // lstat does not follow links, so a dangling link counts as taken. Example: stem "doc",
      // first ".sff" and others {".pdf", NULL}: doc.sff is created, and if doc.pdf exists it goes
      // and doc_2.sff is tried.
      taken = lstat(sibling, &st) == 0;
    }
    if (!taken) {
      StrLCopy(claimed, candidate, claimed_size);
      return 1;
    }
    // Removes only the file this call has just created.
    unlink(path);
  }
  *path = 0;
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  // Failures are ignored and 0 is returned, so the walk goes on. The final check decides the
  // result.
  remove(path);
  return 0;
}

}  // namespace

int FileRemoveFolder(const char* path) {
  if (!path || !*path) return 0;
  // Without its trailing '/': a link to a folder is removed, not followed.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // FTW_DEPTH removes the contents before their folder; FTW_PHYS removes links without following
  // them. At most 16 descriptors are kept open.
  nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  struct stat st;
  // Success is judged afterwards: the path must be gone with ENOENT, so a folder that never
  // existed also gives 1.
  return lstat(folder.c_str(), &st) != 0 && errno == ENOENT ? 1 : 0;
}

FILE* FileOpenRegular(const char* path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. O_CLOEXEC keeps the descriptor
  // out of child processes.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(WinErrorFromErrno(errno));
    return nullptr;
  }
  struct stat st;
  // The checks run on the opened descriptor, so the file that was checked is the one that will be
  // read. F_SETFL 0 clears O_NONBLOCK so that later reads block normally.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    SetLastError(WinErrorFromErrno(errno));
    close(fd);
  }
  return f;
}

int FileAppend(const char* path, const void* data, int length, unsigned mode) {
  if (!path || length < 0 || (!data && length > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // O_APPEND puts the write at the end even with other writers. mode applies only when the file is
  // created.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) {
    SetLastError(WinErrorFromErrno(errno));
    return 0;
  }
  ssize_t written = write(fd, data, size_t(length));
  if (written < 0) SetLastError(WinErrorFromErrno(errno));
  else if (written < length) SetLastError(ERROR_DISK_FULL);
  close(fd);
  return written == length ? 1 : 0;
}

int FileRemoveIfEmpty(const char* path) {
  struct stat st;
  // lstat does not follow a link, so a link is never removed here. Only a regular file of size 0
  // qualifies.
  if (!path || lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return 0;
  return DeleteFileA(path) ? 1 : 0;
}

// FALSE only checks the folder; FolderMakePrivate passes TRUE so the folder is also made when it
// is missing.
int FolderIsPrivate(const char* path) { return PlatformPrivateFolder(path, FALSE) ? 1 : 0; }

int FolderMakePrivate(const char* path) { return PlatformPrivateFolder(path, TRUE) ? 1 : 0; }

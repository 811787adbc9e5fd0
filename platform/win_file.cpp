// Files and folders over POSIX. See win_file.h for the rules on sharing and
// on the modes of new files.
#include "platform/win_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/umask_internal.h"
#include "platform/win_error.h"
#include "platform/win_handle.h"
#include "platform/win_time.h"

namespace {

// Modes for new files and folders before the process umask, which open and mkdir still apply: 0664
// under umask 022 gives 0644.
const mode_t kFileMode = 0664;
const mode_t kDirMode = 0775;
// 100 ns units from 1601-01-01 to 1970-01-01.
const int64_t kEpochOffset = 116444736000000000LL;

// A file handle's object. head must stay the first member, because the handle layer's
// PlatformHandle pointer is cast straight back to a FileObject.
struct FileObject {
  PlatformHandle head;
  int fd;
};

// A search's object, again with head first for the cast back. folder is the directory being read;
// pattern is the last path component that names must match.
struct FindObject {
  PlatformHandle head;
  DIR* dir;
  char folder[MAX_PATH];
  char pattern[MAX_PATH];
};

// Maps an errno value to a Windows error, stores it as the last error and returns FALSE, so
// callers can end with return Fail(errno).
BOOL Fail(int err) {
  SetLastError(WinErrorFromErrno(err));
  return FALSE;
}

// Close callback that CreateFileA registers. The object is freed whether close succeeds or not;
// errno is saved before delete, so the reported error is close's own.
BOOL CloseFileObject(PlatformHandle* h) {
  FileObject* f = reinterpret_cast<FileObject*>(h);
  int rc = close(f->fd);
  int err = errno;
  delete f;
  if (rc != 0) return Fail(err);
  return TRUE;
}

BOOL CloseFindObject(PlatformHandle* h) {
  FindObject* f = reinterpret_cast<FindObject*>(h);
  if (f->dir) closedir(f->dir);
  delete f;
  return TRUE;
}

// Runs fn with the descriptor of an open file handle.
template <typename Fn>
BOOL WithFile(HANDLE file, Fn fn) {
  // The lock keeps the handle's object alive while fn uses the descriptor. A handle that
  // PlatformHandleLock refuses gives FALSE without calling fn.
  PlatformHandle* h = PlatformHandleLock(file, HANDLE_KIND_FILE);
  if (!h) return FALSE;
  BOOL ok = fn(reinterpret_cast<FileObject*>(h)->fd);
  PlatformHandleUnlock(h);
  return ok;
}

void UnixToFileTime(const struct timespec& ts, FILETIME* ft) {
  if (!ft) return;
  // FILETIME counts 100 ns units since 1601: seconds times 10,000,000 plus nanoseconds divided by
  // 100, plus the offset. For example, tv_sec 1 and tv_nsec 500 give 10000005 plus kEpochOffset.
  int64_t v = int64_t(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100 + kEpochOffset;
  ft->dwLowDateTime = static_cast<DWORD>(v);
  ft->dwHighDateTime = static_cast<DWORD>(uint64_t(v) >> 32);
}

// Joins the two 32-bit halves into one signed count of 100 ns units; SetFileTimeValue splits it
// again.
int64_t FileTimeValue(const FILETIME* ft) {
  return static_cast<int64_t>((uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime);
}

void SetFileTimeValue(FILETIME* ft, int64_t v) {
  ft->dwLowDateTime = static_cast<DWORD>(v);
  ft->dwHighDateTime = static_cast<DWORD>(uint64_t(v) >> 32);
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Case-blind wildcard match: '*' takes any run of characters, '?' exactly one, and other
// characters compare after ASCII folding. For "*.TXT" against "a.txt", the star tries each suffix,
// fails at "a.txt" and matches at ".txt".
bool MatchNoCase(const char* text, const char* pat) {
  while (*pat) {
    if (*pat == '*') {
      while (*pat == '*') pat++;
      // A star that ends the pattern matches whatever text remains, including none.
      if (!*pat) return true;
      for (const char* t = text; *t; t++)
        if (MatchNoCase(t, pat)) return true;
      return false;
    }
    if (!*text) return false;
    if (*pat != '?' && FoldAscii(*pat) != FoldAscii(*text)) return false;
    pat++;
    text++;
  }
  // The whole text must be used up, so "a?" does not match "abc".
  return *text == 0;
}

// Directories get DIRECTORY and everything else gets ARCHIVE. READONLY is set when the owner's
// write bit is clear. HIDDEN is set for dot names other than "." and "..".
DWORD AttributesOf(const char* name, const struct stat64& st) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) {
    a |= FILE_ATTRIBUTE_DIRECTORY;
  } else {
    a |= FILE_ATTRIBUTE_ARCHIVE;
  }
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (name && name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0) a |= FILE_ATTRIBUTE_HIDDEN;
  return a;
}

// stat follows links. If it fails, the record keeps only the name, with zero attributes, times and
// size.
void FillFindData(const char* folder, const char* name, WIN32_FIND_DATAA* data) {
  memset(data, 0, sizeof *data);
  snprintf(data->cFileName, sizeof data->cFileName, "%s", name);
  char full[2 * MAX_PATH];
  snprintf(full, sizeof full, "%s/%s", folder, name);
  struct stat64 st;
  if (stat64(full, &st) != 0) return;
  data->dwFileAttributes = AttributesOf(name, st);
  UnixToFileTime(st.st_ctim, &data->ftCreationTime);
  UnixToFileTime(st.st_atim, &data->ftLastAccessTime);
  UnixToFileTime(st.st_mtim, &data->ftLastWriteTime);
  // Directories report size zero.
  if (!S_ISDIR(st.st_mode)) {
    data->nFileSizeLow = static_cast<DWORD>(uint64_t(st.st_size));
    data->nFileSizeHigh = static_cast<DWORD>(uint64_t(st.st_size) >> 32);
  }
}

// The next entry of the search that matches its pattern; FALSE at the end.
BOOL NextMatch(FindObject* f, WIN32_FIND_DATAA* data) {
  // Entries whose names miss the pattern are skipped. When readdir64 gives no entry, the search
  // ends with ERROR_NO_MORE_FILES.
  for (;;) {
    errno = 0;
    struct dirent64* e = readdir64(f->dir);  // 64-bit inode numbers do not fit readdir on i386
    if (!e) {
      SetLastError(ERROR_NO_MORE_FILES);
      return FALSE;
    }
    if (MatchNoCase(e->d_name, f->pattern)) {
      FillFindData(f->folder, e->d_name, data);
      return TRUE;
    }
  }
}

// rename without replacing an existing target: FALSE with EEXIST then.
int RenameNoReplace(const char* from, const char* to) {
  // RENAME_NOREPLACE refuses an existing target in one step. Errors other than EINVAL or ENOSYS
  // are final.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // The file system cannot do it atomically: a hard link can, for files.
  if (link(from, to) == 0) return unlink(from);
  if (errno == EEXIST) return -1;
  struct stat64 st;
  // When linking is not possible, an existing target found by lstat is refused before the plain
  // rename.
  if (lstat64(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

// Mixed into GetTempFileNameA's starting number, so calls made in the same millisecond by one
// process start at different points.
std::atomic<unsigned> temp_counter{0};

// Copies from into a new file beside to and renames it into place (a device
// or FIFO target is written in place).
BOOL CopyViaTemp(const char* from, const char* to, bool replace) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(errno);
  struct stat64 st;
  // A directory source is refused with EISDIR.
  if (fstat64(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(in);
    return Fail(err);
  }
  PlatformReplacement r;
  // Without replace, the replacement keeps an existing target, so the commit fails with
  // ERROR_FILE_EXISTS instead of overwriting.
  if (!PlatformReplaceOpen(&r, to, kFileMode, replace ? 0 : PLATFORM_REPLACE_KEEP_EXISTING)) {
    close(in);
    return FALSE;
  }
  char buf[65536];
  bool ok = true;
  // Copies in 64 KiB reads and retries a read cut short by a signal. A read error or a failed
  // write stops the copy.
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = Fail(errno);
      break;
    }
    if (n == 0) break;
    if (!PlatformReplaceWrite(&r, buf, size_t(n))) {
      ok = false;
      break;
    }
  }
  close(in);
  // The copy keeps the source's permissions, but never writable by others.
  if (ok && !r.in_place && fchmod(r.fd, (st.st_mode & 0777 & ~CurrentUmask()) & ~mode_t(S_IWOTH)) != 0) {
    ok = Fail(errno);
  }
  // On failure the temporary file is removed and the target is left as it was.
  if (!ok) {
    PlatformReplaceAbort(&r);
    return FALSE;
  }
  return PlatformReplaceCommit(&r);
}

}  // namespace

// Access bits become open flags and the disposition chooses between create and open. Directories
// are refused, the share mode becomes an flock, truncation comes last, and the descriptor is then
// registered as a file handle.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD flags,
                   HANDLE) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool want_read = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  bool want_write = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA);
  // FILE_APPEND_DATA without write access opens for writing with O_APPEND, so every write goes to
  // the end of the file.
  bool append_only = (access & FILE_APPEND_DATA) && !want_write;
  int oflags = O_CLOEXEC;
  if ((want_write || append_only) && want_read) {
    oflags |= O_RDWR;
  } else if (want_write || append_only) {
    oflags |= O_WRONLY;
  } else {
    oflags |= O_RDONLY;
  }
  if (append_only) oflags |= O_APPEND;
  // A READONLY attribute creates the file as 0444. The mode only matters when the file is new.
  mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : kFileMode;

  int fd = -1;
  bool existed = false;
  bool truncate = false;
  switch (disposition) {
    case CREATE_NEW: fd = open(path, oflags | O_CREAT | O_EXCL, mode); break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      truncate = disposition == CREATE_ALWAYS;
      // Create-or-open can race with other processes. An exclusive create that finds the file
      // opens it instead, and an open that finds it gone tries the create again, for up to 10
      // rounds. existed records which path won.
      for (int tries = 0; tries < 10 && fd < 0; tries++) {
        fd = open(path, oflags | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST) break;
        fd = open(path, oflags);
        if (fd >= 0) existed = true;
        if (fd < 0 && errno != ENOENT) break;
      }
      break;
    case OPEN_EXISTING: fd = open(path, oflags); break;
    case TRUNCATE_EXISTING:
      fd = open(path, oflags);
      truncate = true;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // CREATE_NEW on an existing file fails with EEXIST, which is reported as ERROR_FILE_EXISTS.
  if (fd < 0) {
    int err = errno;
    SetLastError(err == EEXIST ? ERROR_FILE_EXISTS : WinErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }
  struct stat64 st;
  // POSIX lets a directory be opened, but here it is refused with ERROR_ACCESS_DENIED.
  if (fstat64(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Share mode 0 takes the file exclusively; any other a shared lock.
  int lock = (share & (FILE_SHARE_READ | FILE_SHARE_WRITE)) ? LOCK_SH : LOCK_EX;
  // flock locks are advisory: they hold only against other flock users, such as other handles from
  // this function. A conflicting lock fails at once as ERROR_SHARING_VIOLATION.
  if (flock(fd, lock | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    SetLastError(err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }
  // Truncating after the lock means a file held exclusively elsewhere is not emptied by an open
  // that is then refused.
  if (truncate && ftruncate64(fd, 0) != 0) {
    int err = errno;
    close(fd);
    Fail(err);
    return INVALID_HANDLE_VALUE;
  }
  FileObject* f = new FileObject{};
  f->fd = fd;
  HANDLE h = PlatformHandleRegister(&f->head, HANDLE_KIND_FILE, CloseFileObject);
  // Success also sets the last error: ERROR_ALREADY_EXISTS when OPEN_ALWAYS or CREATE_ALWAYS found
  // the file already there.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read_count, void*) {
  if (read_count) *read_count = 0;
  // Reads until to_read bytes or end of file. Reaching the end early still returns TRUE with the
  // shorter count; an error reports the bytes read before it.
  return WithFile(file, [&](int fd) -> BOOL {
    char* p = static_cast<char*>(buffer);
    DWORD done = 0;
    while (done < to_read) {
      ssize_t r = read(fd, p + done, to_read - done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        if (read_count) *read_count = done;
        return Fail(errno);
      }
      if (r == 0) break;
      done += DWORD(r);
    }
    if (read_count) *read_count = done;
    return TRUE;
  });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, void*) {
  if (written) *written = 0;
  // Writes until every byte is written, retrying after signals. An error reports the count written
  // before it.
  return WithFile(file, [&](int fd) -> BOOL {
    const char* p = static_cast<const char*>(buffer);
    DWORD done = 0;
    while (done < to_write) {
      ssize_t w = write(fd, p + done, to_write - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        if (written) *written = done;
        return Fail(errno);
      }
      done += DWORD(w);
    }
    if (written) *written = done;
    return TRUE;
  });
}

BOOL FlushFileBuffers(HANDLE file) {
  return WithFile(file, [](int fd) -> BOOL { return fsync(fd) == 0 ? TRUE : Fail(errno); });
}

BOOL SetEndOfFile(HANDLE file) {
  return WithFile(file, [](int fd) -> BOOL {
    // The file is cut or extended to the current position.
    off64_t pos = lseek64(fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate64(fd, pos) != 0) return Fail(errno);
    return TRUE;
  });
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  return WithFile(file, [&](int fd) -> BOOL {
    struct stat64 st;
    if (fstat64(fd, &st) != 0) return Fail(errno);
    if (size) size->QuadPart = st.st_size;
    return TRUE;
  });
}

// Returns the low 32 bits and passes the high bits through high. Success sets ERROR_SUCCESS, so a
// low part of 0xFFFFFFFF can be told from INVALID_FILE_SIZE failure.
DWORD GetFileSize(HANDLE file, LPDWORD high) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (high) *high = static_cast<DWORD>(uint64_t(size.QuadPart) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size.QuadPart);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* new_pos, DWORD method) {
  // Methods other than FILE_BEGIN, FILE_CURRENT and FILE_END are refused before the handle is
  // touched.
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithFile(file, [&](int fd) -> BOOL {
    off64_t pos = lseek64(fd, distance.QuadPart, whence);
    if (pos < 0) {
      // Windows calls a move before the start ERROR_NEGATIVE_SEEK (131).
      SetLastError(errno == EINVAL ? 131u : WinErrorFromErrno(errno));
      return FALSE;
    }
    if (new_pos) new_pos->QuadPart = pos;
    return TRUE;
  });
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  LARGE_INTEGER d;
  // With distance_high, the two halves form one 64-bit distance: high 1 and low 0 give
  // 0x100000000. Without it, the 32-bit distance is sign-extended, so -1 moves back one byte.
  d.QuadPart = distance_high ? int64_t((uint64_t(uint32_t(*distance_high)) << 32) | uint32_t(distance)) : distance;
  LARGE_INTEGER pos;
  if (!SetFilePointerEx(file, d, &pos, method)) return INVALID_SET_FILE_POINTER;
  // The high half of the new position is returned through distance_high. ERROR_SUCCESS lets a
  // caller tell a low half of 0xFFFFFFFF from failure.
  if (distance_high) *distance_high = static_cast<LONG>(uint64_t(pos.QuadPart) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos.QuadPart);
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write) {
  return WithFile(file, [&](int fd) -> BOOL {
    struct stat64 st;
    if (fstat64(fd, &st) != 0) return Fail(errno);
    // The inode change time stands in for creation time, as in FillFindData.
    UnixToFileTime(st.st_ctim, creation);
    UnixToFileTime(st.st_atim, access);
    UnixToFileTime(st.st_mtim, write);
    return TRUE;
  });
}

// Gives the descriptor behind a file handle, or -1 for any other handle. The descriptor still
// belongs to the handle and is closed with it.
int PlatformFileDescriptor(HANDLE file) {
  int result = -1;
  WithFile(file, [&](int fd) -> BOOL {
    result = fd;
    return TRUE;
  });
  return result;
}

DWORD GetFileAttributesA(LPCSTR path) {
  struct stat64 st;
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (stat64(path, &st) != 0) {
    Fail(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  const char* slash = strrchr(path, '/');
  // HIDDEN is judged on the last path component only.
  return AttributesOf(slash ? slash + 1 : path, st);
}

BOOL DeleteFileA(LPCSTR path) {
  if (!path) return Fail(ENOENT);
  struct stat64 st;
  // lstat lets a link to a directory be deleted as a link, while a real directory is refused with
  // EISDIR.
  if (lstat64(path, &st) == 0 && S_ISDIR(st.st_mode)) return Fail(EISDIR);
  return unlink(path) == 0 ? TRUE : Fail(errno);
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  if (!from || !to) return Fail(EINVAL);
  bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  int rc = replace ? rename(from, to) : RenameNoReplace(from, to);
  if (rc == 0) return TRUE;
  int err = errno;
  // Across file systems rename gives EXDEV. With MOVEFILE_COPY_ALLOWED the file is copied through
  // a temporary file, and the source is removed only after the copy is in place.
  if (err == EXDEV && (flags & MOVEFILE_COPY_ALLOWED)) {
    if (!CopyViaTemp(from, to, replace)) return FALSE;
    if (unlink(from) != 0) return Fail(errno);
    return TRUE;
  }
  // ENOTEMPTY comes from renaming onto a non-empty directory; both cases report
  // ERROR_ALREADY_EXISTS.
  if (err == EEXIST || err == ENOTEMPTY) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (err == EXDEV) {
    SetLastError(17u);  // ERROR_NOT_SAME_DEVICE
    return FALSE;
  }
  return Fail(err);
}

// Copying across devices is allowed, but an existing target is never replaced.
BOOL MoveFileA(LPCSTR from, LPCSTR to) { return MoveFileExA(from, to, MOVEFILE_COPY_ALLOWED); }

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL fail_if_exists) {
  if (!from || !to) return Fail(EINVAL);
  return CopyViaTemp(from, to, !fail_if_exists);
}

BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES*) {
  if (!path || !*path) return Fail(ENOENT);
  if (mkdir(path, kDirMode) == 0) return TRUE;
  // ENOENT from mkdir means a parent folder is missing, hence ERROR_PATH_NOT_FOUND.
  if (errno == ENOENT) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return Fail(errno);
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (!path) return Fail(ENOENT);
  return rmdir(path) == 0 ? TRUE : Fail(errno);
}

// The pattern is split at its last slash into a folder and a name pattern; with no slash, "." is
// searched. The handle comes back with the first match already filled in. No match gives
// ERROR_FILE_NOT_FOUND and no handle.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  if (!pattern || !*pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  FindObject* f = new FindObject{};
  const char* slash = strrchr(pattern, '/');
  if (slash) {
    size_t n = size_t(slash - pattern);
    if (n == 0) n = 1;  // "/name": the root folder
    if (n >= sizeof f->folder) n = sizeof f->folder - 1;
    memcpy(f->folder, pattern, n);
    f->folder[n] = 0;
  } else {
    strcpy(f->folder, ".");
  }
  snprintf(f->pattern, sizeof f->pattern, "%s", slash ? slash + 1 : pattern);
  // MatchNoCase would require a dot for "*.*", but Windows treats that pattern as every name, so
  // it becomes "*".
  if (strcmp(f->pattern, "*.*") == 0) strcpy(f->pattern, "*");
  f->dir = opendir(f->folder);
  if (!f->dir) {
    int err = errno;
    delete f;
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }
  if (!NextMatch(f, data)) {
    closedir(f->dir);
    delete f;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return PlatformHandleRegister(&f->head, HANDLE_KIND_FIND, CloseFindObject);
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
  PlatformHandle* h = PlatformHandleLock(find, HANDLE_KIND_FIND);
  if (!h) return FALSE;
  // A null data buffer gives ERROR_INVALID_PARAMETER and leaves the search where it was.
  BOOL ok = data ? NextMatch(reinterpret_cast<FindObject*>(h), data) : FALSE;
  if (!data) SetLastError(ERROR_INVALID_PARAMETER);
  PlatformHandleUnlock(h);
  return ok;
}

BOOL FindClose(HANDLE find) {
  // The kind is checked first, so FindClose never closes a file or any other kind of handle.
  if (PlatformHandleKindOf(find) != HANDLE_KIND_FIND) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(find);
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  const char* dir = getenv("TMPDIR");
  // TMPDIR is used only when it is absolute. A value too long for the buffer falls back to "/tmp".
  if (!dir || !*dir || dir[0] != '/') dir = "/tmp";
  char path[MAX_PATH + 1];
  size_t n = strlen(dir);
  if (n + 2 > sizeof path) {
    dir = "/tmp";
    n = 4;
  }
  memcpy(path, dir, n);
  if (path[n - 1] != '/') path[n++] = '/';
  path[n] = 0;
  // "/var/tmp" becomes "/var/tmp/" (9 characters). A buffer under 10 bytes gets 10 back, the size
  // including the NUL; a big enough one gets 9.
  if (!buffer || size < n + 1) return DWORD(n + 1);
  memcpy(buffer, path, n + 1);
  return DWORD(n);
}

UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR out) {
  if (!folder || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char pre[4] = {0};
  // Only the first three characters of prefix are used: "abcdef" becomes "abc".
  if (prefix) snprintf(pre, sizeof pre, "%s", prefix);
  size_t n = strlen(folder);
  const char* sep = (n > 0 && folder[n - 1] == '/') ? "" : "/";
  // A nonzero unique is used as given, cut to 16 bits, and no file is created. 0x10000 becomes 0
  // and then 1; "/tmp", "abc" and 0x2A give "/tmp/abc002A.tmp".
  if (unique != 0) {
    unique &= 0xFFFF;
    if (unique == 0) unique = 1;
    snprintf(out, MAX_PATH, "%s%s%s%04X.tmp", folder, sep, pre, unique);
    return unique;
  }
  // Each 16-bit value except 0 is tried once, from a start mixed from time, process id and
  // counter. The first name that O_EXCL can create stays as an empty file, which reserves it.
  unsigned start = unsigned(PlatformTimeNowMs()) ^ (unsigned(getpid()) << 4) ^ temp_counter++;
  for (unsigned i = 0; i < 0x10000; i++) {
    UINT u = (start + i) & 0xFFFF;
    if (u == 0) continue;
    if (snprintf(out, MAX_PATH, "%s%s%s%04X.tmp", folder, sep, pre, u) >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    int fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return u;
    }
    if (errno != EEXIST) {
      Fail(errno);
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

// Makes the path absolute against the working directory, then resolves the text alone, without
// looking at the disk or at links.
DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* part) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char joined[2 * MAX_PATH + 2];
  if (path[0] == '/') {
    snprintf(joined, sizeof joined, "%s", path);
  } else {
    char cwd[MAX_PATH + 1];
    if (!getcwd(cwd, sizeof cwd)) {
      Fail(errno);
      return 0;
    }
    snprintf(joined, sizeof joined, "%s/%s", cwd, path);
  }
  // Resolve ".", ".." and repeated '/' in the text.
  char result[sizeof joined];
  size_t len = 0;
  const char* p = joined;
  while (*p) {
    while (*p == '/') p++;
    const char* start = p;
    while (*p && *p != '/') p++;
    size_t n = size_t(p - start);
    if (n == 0) break;
    if (n == 1 && start[0] == '.') continue;
    // ".." drops the last component written so far. At the root there is nothing to drop, so
    // "/../a" gives "/a".
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      while (len > 0 && result[len - 1] != '/') len--;
      if (len > 0) len--;
      continue;
    }
    result[len++] = '/';
    memcpy(result + len, start, n);
    len += n;
  }
  bool trailing = joined[strlen(joined) - 1] == '/';
  // "/a/./b/../c/" gives "/a/c/" because the trailing slash is kept. An empty result becomes "/".
  if (len == 0 || trailing) result[len++] = '/';
  result[len] = 0;
  // Like GetTempPathA: the size needed including the NUL when the buffer is too small, otherwise
  // the length without it.
  if (!buffer || size < len + 1) return DWORD(len + 1);
  memcpy(buffer, result, len + 1);
  if (part) {
    // part points at the last component inside buffer, or is null when the result ends in a slash.
    char* slash = strrchr(buffer, '/');
    *part = (slash && slash[1]) ? slash + 1 : nullptr;
  }
  return DWORD(len);
}

// Absolute means starting with either kind of slash, or with a drive letter and colon such as
// "c:". Null and empty count as relative.
BOOL PathIsRelativeA(LPCSTR path) {
  if (!path || !*path) return TRUE;
  if (path[0] == '/' || path[0] == '\\') return FALSE;
  if (((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':') return FALSE;
  return TRUE;
}

FILE* PlatformFileOpenNew(LPCSTR path, unsigned mode) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  // The file must not exist yet. Its mode keeps only permission bits, loses others' write bit, and
  // still passes through the umask.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode) & 0777 & ~mode_t(S_IWOTH));
  if (fd < 0) {
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : WinErrorFromErrno(errno));
    return nullptr;
  }
  FILE* f = fdopen(fd, "wb");
  // If the stream cannot be made, the new file is removed, so failure leaves nothing behind.
  if (!f) {
    int err = errno;
    close(fd);
    unlink(path);
    Fail(err);
  }
  return f;
}

// Adds the local zone's offset at that instant, taken from tm_gmtoff, so daylight saving follows
// the date being converted.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local) return Fail(EINVAL);
  int64_t v = FileTimeValue(utc);
  time_t secs = static_cast<time_t>((v - kEpochOffset) / 10000000LL);
  struct tm parts;
  if (!localtime_r(&secs, &parts)) return Fail(EINVAL);
  SetFileTimeValue(local, v + int64_t(parts.tm_gmtoff) * 10000000LL);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  // Each field is checked against its own range. The year must be at least 1601, where FILETIME
  // starts.
  if (!st || !ft || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 || st->wHour > 23 ||
      st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999 || st->wYear < 1601) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Days from 1970 without the time zone (timegm is limited to time_t).
  int y = st->wYear, m = st->wMonth, d = st->wDay;
  // Years are counted from March so that a leap day ends the year. For 1970-03-01: era 4, yoe 370,
  // doy 0, doe 135139, days 59, which is 31 + 28.
  y -= m <= 2;
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = int64_t(era) * 146097 + doe - 719468;
  int64_t secs = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
  SetFileTimeValue(ft, secs * 10000000LL + int64_t(st->wMilliseconds) * 10000 + kEpochOffset);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  if (!ft || !st) return Fail(EINVAL);
  int64_t v = FileTimeValue(ft);
  if (v < 0) return Fail(EINVAL);
  int64_t units = v - kEpochOffset;
  // Negative units round down, not toward zero, so milliseconds stay within 0 to 999: units -1
  // gives secs -1 and ms 999.
  int64_t secs = units >= 0 ? units / 10000000LL : -((-units + 9999999) / 10000000LL);
  int64_t ms = (units - secs * 10000000LL) / 10000;
  // Likewise secs -1 gives days -1 and rem 86399, which is 23:59:59 on the day before 1970.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - days * 86400;
  // Civil date from days since 1970.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  st->wYear = WORD(y + (m <= 2));
  st->wMonth = WORD(m);
  st->wDay = WORD(d);
  // Adding 11 keeps the result non-negative when % gives a negative remainder before 1970. With
  // Sunday as 0, days -1 gives 3, a Wednesday.
  st->wDayOfWeek = WORD(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  st->wHour = WORD(rem / 3600);
  st->wMinute = WORD(rem % 3600 / 60);
  st->wSecond = WORD(rem % 60);
  st->wMilliseconds = WORD(ms);
  return TRUE;
}

namespace {

// Keeps temporary names within one process apart; the process id in the name separates processes.
std::atomic<unsigned> replace_counter{0};

// After a reset, Commit fails with EINVAL and Abort has nothing to close or remove.
void ReplaceReset(PlatformReplacement* r) {
  r->fd = -1;
  r->in_place = 0;
  r->keep_existing = 0;
  r->temp[0] = 0;
  r->target[0] = 0;
}

// Flushes the folder's entry of a renamed file to disk as well.
void SyncFolderOf(const char* path) {
  // The folder of path: "name" gives ".", "/name" gives "/", and "/a/b" gives "/a". Failures to
  // open or sync it are ignored.
  char folder[sizeof(PlatformReplacement::target)];
  snprintf(folder, sizeof folder, "%s", path);
  char* slash = strrchr(folder, '/');
  if (!slash) {
    snprintf(folder, sizeof folder, ".");
  } else if (slash == folder) {
    folder[1] = 0;
  } else {
    *slash = 0;
  }
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

// Starts writing a file that appears at path only on commit. Callers write through
// PlatformReplaceWrite and end with one of PlatformReplaceCommit or PlatformReplaceAbort. Device
// and FIFO targets are written in place instead.
BOOL PlatformReplaceOpen(PlatformReplacement* r, LPCSTR path, unsigned mode, unsigned flags) {
  if (!r) return Fail(EINVAL);
  ReplaceReset(r);
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  r->keep_existing = (flags & PLATFORM_REPLACE_KEEP_EXISTING) ? 1 : 0;
  if (snprintf(r->target, sizeof r->target, "%s", path) >= int(sizeof r->target)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  // A link is followed to the file it names (the link stays).
  struct stat64 st;
  // Resolving the link makes the rename replace the file it points at. If realpath fails, the link
  // itself is the target.
  if (lstat64(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved)) snprintf(r->target, sizeof r->target, "%s", resolved);
  }
  bool exists = stat64(r->target, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail(EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    if (r->keep_existing) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    // A device or FIFO is what the caller writes to; it stays what it is.
    r->fd = open(r->target, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (r->fd < 0) return Fail(errno);
    r->in_place = 1;
    return TRUE;
  }
  // A mode of 0 means kFileMode. Others' write bit is always cleared, so 0666 becomes 0664.
  mode_t new_mode = (mode ? mode_t(mode) : kFileMode) & 0777 & ~mode_t(S_IWOTH);
  // The new file beside the target: "<folder>/.<name>.<pid>.<n>.part", the
  // name cut so the whole stays within a file name's limit.
  const char* slash = strrchr(r->target, '/');
  // Target "/out/report.tif" with pid 1234 and counter 7 gives "/out/.report.tif.1234.7.part". At
  // most 180 characters of the name are used.
  int folder_len = slash ? int(slash - r->target) + 1 : 0;
  const char* name = r->target + folder_len;
  // Up to 100 names are tried while they already exist; any other error stops at once.
  for (int attempt = 0; attempt < 100; attempt++) {
    int n = snprintf(r->temp, sizeof r->temp, "%.*s.%.180s.%u.%u.part", folder_len, r->target, name, unsigned(getpid()),
                     replace_counter++);
    if (n < 0 || n >= int(sizeof r->temp)) {
      r->temp[0] = 0;
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return FALSE;
    }
    r->fd = open(r->temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, new_mode);
    if (r->fd >= 0) break;
    if (errno != EEXIST) {
      int err = errno;
      r->temp[0] = 0;
      return Fail(err);
    }
  }
  if (r->fd < 0) {
    r->temp[0] = 0;
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  // An existing target's permissions carry over. Its owner is copied only when running as root and
  // the old owner is not root:root. A failure here aborts, which removes the temporary file.
  if (exists) {
    // The replacement keeps the old file's permissions (and, for root, its
    // owner), never writable by others.
    int rc = fchmod(r->fd, st.st_mode & 07777 & ~mode_t(S_IWOTH));
    if (rc == 0 && geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0)) rc = fchown(r->fd, st.st_uid, st.st_gid);
    if (rc != 0) {
      int err = errno;
      PlatformReplaceAbort(r);
      return Fail(err);
    }
  }
  return TRUE;
}

BOOL PlatformReplaceWrite(PlatformReplacement* r, const void* data, size_t length) {
  // Loops until every byte is written. A write of zero bytes counts as ENOSPC.
  if (!r || r->fd < 0 || (!data && length > 0)) return Fail(EINVAL);
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t w = write(r->fd, p, length);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Fail(errno);
    if (w == 0) return Fail(ENOSPC);
    p += w;
    length -= size_t(w);
  }
  return TRUE;
}

// An in-place target is only closed. Otherwise the data is flushed, the file closed and renamed
// over the target, or renamed without replacing when keep_existing is set. Any failure removes the
// temporary file and leaves the target untouched. A second commit fails with EINVAL because fd is
// -1.
BOOL PlatformReplaceCommit(PlatformReplacement* r) {
  if (!r || r->fd < 0) return Fail(EINVAL);
  if (r->in_place) {
    int rc = close(r->fd);
    r->fd = -1;
    // An interrupted close counts as success.
    return rc == 0 || errno == EINTR ? TRUE : Fail(errno);
  }
  int err = 0;
  if (fsync(r->fd) != 0) err = errno;
  if (close(r->fd) != 0 && err == 0 && errno != EINTR) err = errno;
  r->fd = -1;
  if (err == 0) {
    int rc = r->keep_existing ? RenameNoReplace(r->temp, r->target) : rename(r->temp, r->target);
    if (rc != 0) err = errno;
  }
  if (err != 0) {
    unlink(r->temp);
    r->temp[0] = 0;
    if (err == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    return Fail(err);
  }
  r->temp[0] = 0;
  // Syncing the folder makes the rename itself reach the disk.
  SyncFolderOf(r->target);
  return TRUE;
}

// Can follow a failed open or a commit, where it finds nothing left to close or remove. The
// caller's last error is restored, so the failure that led here stays reported.
void PlatformReplaceAbort(PlatformReplacement* r) {
  if (!r) return;
  DWORD saved = GetLastError();
  if (r->fd >= 0) close(r->fd);
  r->fd = -1;
  if (!r->in_place && r->temp[0]) unlink(r->temp);
  r->temp[0] = 0;
  SetLastError(saved);
}

// Accepts a folder only if it is a real directory, owned by the effective user, with no group or
// other permission bits. With create, it is made as 0700 first, and an existing one is accepted.
BOOL PlatformPrivateFolder(LPCSTR path, BOOL create) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastError(WinErrorFromErrno(errno));
    return FALSE;
  }
  struct stat st;
  // lstat means a link is refused even when it points to a good folder.
  if (lstat(dir.c_str(), &st) != 0) {
    SetLastError(WinErrorFromErrno(errno));
    return FALSE;
  }
  // A folder with mode 0750 is refused because of its group bits; 0700 passes.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

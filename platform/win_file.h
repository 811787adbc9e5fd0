// Files and folders: CreateFileA and friends over POSIX.
//
// Paths use '/'. Files and folders the layer creates are never
// world-writable: new files get mode 0664 and new folders 0775, both further
// reduced by the process umask; temporary files get 0600.
//
// Sharing: POSIX has no mandatory share modes. CreateFileA emulates the one
// that matters to the system: a file opened with a share mode of 0 (no
// sharing) takes an exclusive advisory lock, and any open through this layer
// that meets such a lock (or asks for exclusive access to a file that another
// handle of the layer has open) fails with ERROR_SHARING_VIOLATION. Handles
// opened with FILE_SHARE_READ / FILE_SHARE_WRITE take a shared lock.
// Programs that do not use the layer are not stopped.
//
// FILE_APPEND_DATA without GENERIC_WRITE/FILE_WRITE_DATA opens with O_APPEND:
// every WriteFile goes to the current end of the file, also when several
// processes write at once.
#pragma once
#include <cstdio>

#include "platform/win_types.h"

typedef int64_t LONGLONG;
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SECURITY_ATTRIBUTES;
struct SYSTEMTIME;

// Access rights.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_ALL 0x10000000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
// Share modes.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
// Creation dispositions.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
// Attributes and flags.
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
// SetFilePointer origins.
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
// MoveFileExA flags.
#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_COPY_ALLOWED 0x2u
#define MOVEFILE_WRITE_THROUGH 0x8u

PLATFORM_API HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                                DWORD disposition, DWORD flags, HANDLE template_file);
PLATFORM_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, void* overlapped);
PLATFORM_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, void* overlapped);
PLATFORM_API BOOL FlushFileBuffers(HANDLE file);
PLATFORM_API BOOL SetEndOfFile(HANDLE file);
PLATFORM_API DWORD GetFileSize(HANDLE file, LPDWORD high);
PLATFORM_API BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
PLATFORM_API DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
PLATFORM_API BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* new_pos, DWORD method);
PLATFORM_API BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write);
// The POSIX descriptor of a file handle, -1 when it is not one.
PLATFORM_API int PlatformFileDescriptor(HANDLE file);

PLATFORM_API DWORD GetFileAttributesA(LPCSTR path);
PLATFORM_API BOOL DeleteFileA(LPCSTR path);
// Renames atomically (rename(2)); without MOVEFILE_REPLACE_EXISTING an existing
// target fails with ERROR_ALREADY_EXISTS. MOVEFILE_COPY_ALLOWED copies and
// deletes across file systems.
PLATFORM_API BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
PLATFORM_API BOOL MoveFileA(LPCSTR from, LPCSTR to);
// Copies through a temporary file beside the target, renamed into place.
PLATFORM_API BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL fail_if_exists);
PLATFORM_API BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES* security);
PLATFORM_API BOOL RemoveDirectoryA(LPCSTR path);

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
// Patterns: a folder, then a last component with '*' and '?' (matched
// ignoring ASCII case, as on Windows). "." and ".." are listed like on Windows.
PLATFORM_API HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
PLATFORM_API BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
PLATFORM_API BOOL FindClose(HANDLE find);

// The temporary folder with a trailing '/': $TMPDIR, else /tmp/. Returns the
// length, or the size needed when the buffer is too small.
PLATFORM_API DWORD GetTempPathA(DWORD size, LPSTR buffer);
// Creates a new empty file "<folder>/<prefix up to 3 chars><hex>.tmp"
// exclusively (mode 0600) and returns the number used, 0 on failure. unique
// nonzero: only builds the name, creates nothing.
PLATFORM_API UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR out);
// Makes a path absolute against the current folder and resolves "." and ".."
// in the text (without touching the file system). Returns the length, or the
// size needed when the buffer is too small; part (may be NULL) gets the file name.
PLATFORM_API DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* part);
// TRUE when the path does not begin with '/' (or a "X:" drive / "\\" root).
PLATFORM_API BOOL PathIsRelativeA(LPCSTR path);

// Creates a new file exclusively (O_CREAT|O_EXCL, no check-then-open) with the
// given mode (further reduced by the umask) and returns it opened for binary
// writing; NULL with the last error set when it exists or cannot be created.
PLATFORM_API FILE* PlatformFileOpenNew(LPCSTR path, unsigned mode);

// TRUE when the path (a trailing '/' aside) is a folder of this process's
// user, not a link, that nobody else may use (mode 0700 or stricter); with
// create, a missing folder is made so. FALSE with the last error set:
// ERROR_ACCESS_DENIED when the path is anything else (another user's
// folder, a link, a file, a folder open to others).
PLATFORM_API BOOL PlatformPrivateFolder(LPCSTR path, BOOL create);

// Replacing a file's content so that a failure never leaves it half written:
// the new content goes into a new file beside the target (created
// exclusively, never through a name someone put there), which is synced and
// renamed over the target only when complete; on failure it is removed and
// the old file stays as it was. The new file takes the old one's mode (never
// writable by others), a new target gets the given mode (0 means 0664) less
// the umask and less the write bit for others. A symbolic link is followed:
// the file it names is replaced and the link stays. A target that is a device,
// a FIFO or a socket is written in place, never replaced by a regular file. A
// folder is refused.
struct PlatformReplacement {
  int fd;             // the descriptor to write (read and write for a new file)
  int in_place;       // 1: the target itself is written (device, FIFO)
  int keep_existing;  // 1: the commit never replaces an existing file
  char temp[4096];    // the new file's name beside the target; "" in place
  char target[4096];  // the target (a link resolved)
};
// flags for PlatformReplaceOpen
#define PLATFORM_REPLACE_KEEP_EXISTING 0x1u  // commit fails with ERROR_FILE_EXISTS when the target exists
// Opens the place of the new content. FALSE with the last error set.
PLATFORM_API BOOL PlatformReplaceOpen(PlatformReplacement* r, LPCSTR path, unsigned mode, unsigned flags);
// Writes all bytes (retrying short writes). FALSE with the last error set.
PLATFORM_API BOOL PlatformReplaceWrite(PlatformReplacement* r, const void* data, size_t length);
// Syncs, closes and renames the new file over the target (closes a target
// written in place). On failure the new file is removed. FALSE with the last
// error set.
PLATFORM_API BOOL PlatformReplaceCommit(PlatformReplacement* r);
// Closes and removes the new file; the target stays as it was.
PLATFORM_API void PlatformReplaceAbort(PlatformReplacement* r);

// Windows file times: 100 ns units since 1601 (UTC).
PLATFORM_API BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
PLATFORM_API BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
PLATFORM_API BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);

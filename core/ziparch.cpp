// Zip archives over minizip, written through the platform's Win32 file
// functions, and the rotation of oversized log files.
#include "core/ziparch.h"

#include <minizip/zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/profile.h"
#include "core/strutil.h"
#include "platform/win32.h"

struct ZipHandle {
  zipFile zf;
};

namespace {

const int kBlockSize = 16384;
const long kDefaultLimit = 0x200000;

// minizip's file functions over CreateFileA and friends; opaque non-NULL
// asks for an exclusive create (the archive must not exist yet).
voidpf ZCALLBACK OpenFile(voidpf opaque, const char* filename, int mode) {
  DWORD access = 0, disposition = 0;
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    access = GENERIC_READ;
    disposition = OPEN_EXISTING;
  } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = OPEN_EXISTING;
  } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = opaque ? CREATE_NEW : CREATE_ALWAYS;
  } else {
    return nullptr;
  }
  HANDLE h = CreateFileA(filename, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

uLong ZCALLBACK ReadFileFn(voidpf, voidpf stream, void* buf, uLong size) {
  DWORD got = 0;
  return ReadFile(stream, buf, static_cast<DWORD>(size), &got, nullptr) ? got : 0;
}

uLong ZCALLBACK WriteFileFn(voidpf, voidpf stream, const void* buf, uLong size) {
  DWORD put = 0;
  return WriteFile(stream, buf, static_cast<DWORD>(size), &put, nullptr) ? put : 0;
}

long ZCALLBACK TellFile(voidpf, voidpf stream) {
  DWORD pos = SetFilePointer(stream, 0, nullptr, FILE_CURRENT);
  return pos == INVALID_SET_FILE_POINTER ? -1 : static_cast<long>(pos);
}

long ZCALLBACK SeekFile(voidpf, voidpf stream, uLong offset, int origin) {
  DWORD method;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_CUR: method = FILE_CURRENT; break;
    case ZLIB_FILEFUNC_SEEK_END: method = FILE_END; break;
    case ZLIB_FILEFUNC_SEEK_SET: method = FILE_BEGIN; break;
    default: return -1;
  }
  return SetFilePointer(stream, static_cast<LONG>(offset), nullptr, method) == INVALID_SET_FILE_POINTER ? -1 : 0;
}

int ZCALLBACK CloseFile(voidpf, voidpf stream) { return CloseHandle(stream) ? 0 : -1; }

int ZCALLBACK ErrorFile(voidpf, voidpf) { return 0; }

ZipHandle* OpenArchive(const char* path, int append, bool exclusive) {
  if (!path) return nullptr;
  zlib_filefunc_def funcs{};
  funcs.zopen_file = OpenFile;
  funcs.zread_file = ReadFileFn;
  funcs.zwrite_file = WriteFileFn;
  funcs.ztell_file = TellFile;
  funcs.zseek_file = SeekFile;
  funcs.zclose_file = CloseFile;
  funcs.zerror_file = ErrorFile;
  static int exclusive_marker;
  funcs.opaque = exclusive ? &exclusive_marker : nullptr;
  zipFile zf = zipOpen2(path, append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE, nullptr, &funcs);
  if (!zf) return nullptr;
  ZipHandle* zip = static_cast<ZipHandle*>(malloc(sizeof(ZipHandle)));
  if (!zip) {
    zipClose(zf, nullptr);
    return nullptr;
  }
  zip->zf = zf;
  return zip;
}

}  // namespace

ZipHandle* ZipOpen(const char* archive_path, int append) { return OpenArchive(archive_path, append, false); }

uint32_t FileDosDateTime(const char* path) {
  if (!path) return 0;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path, &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  FindClose(find);
  FILETIME local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &st)) return 0;
  if (st.wYear < 1980 || st.wYear > 2107) return 0;  // outside what DOS dates can hold
  uint32_t date = (uint32_t(st.wYear - 1980) << 9) | (uint32_t(st.wMonth) << 5) | st.wDay;
  uint32_t time = (uint32_t(st.wHour) << 11) | (uint32_t(st.wMinute) << 5) | (st.wSecond / 2u);
  return date << 16 | time;
}

int ZipAddFileAs(ZipHandle* zip, const char* path, const char* entry_name) {
  if (!zip || !path || !entry_name) return 0;
  uint32_t dos = FileDosDateTime(path);
  if (dos == 0) return 0;
  zip_fileinfo info{};
  info.dosDate = dos;
  if (zipOpenNewFileInZip(zip->zf, entry_name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9) != ZIP_OK)
    return 0;
  bool failed = false;
  FILE* in = fopen(path, "rb");
  if (!in) {
    failed = true;
  } else {
    char* block = static_cast<char*>(malloc(kBlockSize));
    if (!block) failed = true;
    while (block && !failed) {
      size_t n = fread(block, 1, kBlockSize, in);
      if (n > 0 && zipWriteInFileInZip(zip->zf, block, static_cast<unsigned>(n)) != ZIP_OK) failed = true;
      if (n < static_cast<size_t>(kBlockSize)) {
        if (ferror(in)) failed = true;
        break;
      }
    }
    free(block);
    fclose(in);
  }
  if (zipCloseFileInZip(zip->zf) != ZIP_OK) return 0;
  return failed ? 0 : 1;
}

int ZipAddFile(ZipHandle* zip, const char* path) { return ZipAddFileAs(zip, path, path); }

int ZipClose(ZipHandle* zip) {
  if (!zip) return 0;
  int rc = zipClose(zip->zf, nullptr);
  free(zip);
  return rc == ZIP_OK ? 1 : 0;
}

// Other processes append to the log while it is rotated. The log is
// therefore first moved aside under the archive's name without ".zip" (a
// rename: every line lands either in the moved file or in a new log), then
// the moved file is zipped once no writer holds it any more. Writers lock
// the file shared for each line and check after locking that their file is
// still the log (see the text log), so a line is never written into a moved
// file that has been zipped already.
int LogRotate(const char* log_path) {
  if (!log_path || !*log_path) return 0;
  unsigned long size = static_cast<unsigned long>(FileGetSize(log_path));
  long limit = ProfileGetInt("main", "maxlogfilesize");
  if (limit < 0) return 0;
  if (limit == 0) limit = kDefaultLimit;
  if (size <= static_cast<unsigned long>(limit)) return 0;

  SYSTEMTIME now;
  GetLocalTime(&now);
  char moved[MAX_PATH];
  int n = snprintf(moved, sizeof moved, "%s.%04d_%02d_%02d_%02d_%02d", log_path, now.wYear, now.wMonth, now.wDay,
                   now.wHour, now.wMinute);
  char archive[MAX_PATH];
  if (n < 0 || n >= static_cast<int>(sizeof moved) || StrLCopy(archive, moved, sizeof archive) >= MAX_PATH ||
      StrLCat(archive, ".zip", sizeof archive) >= MAX_PATH)
    return 0;
  if (FileExists(archive)) return 0;  // already rotated in this minute
  // Never replaces: another process rotating the same log in this minute
  // has moved it already.
  if (!MoveFileExA(log_path, moved, 0)) return 0;

  // Waits (bounded) until the writers that still hold the moved file have
  // written their line.
  HANDLE held = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 500 && held == INVALID_HANDLE_VALUE; ++tries) {
    held = CreateFileA(moved, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE && GetLastError() != ERROR_SHARING_VIOLATION) break;
    if (held == INVALID_HANDLE_VALUE) PlatformRealSleep(10);  // real time, also on the simulated clock
  }

  // The entry is named without its folder; the current folder of the process
  // is never changed (other threads may be using relative paths).
  int done = 0;
  ZipHandle* zip = OpenArchive(archive, 0, true);
  if (zip) {
    int added = ZipAddFileAs(zip, moved, PathFileName(log_path));
    int closed = ZipClose(zip);
    done = added && closed;
    if (!done) DeleteFileA(archive);  // incomplete
  }
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  if (done && DeleteFileA(moved)) return 1;
  if (done) {
    DeleteFileA(archive);  // the moved file stays: no copy of it is left twice
  }
  // Not zipped: the lines go back to the log when no new one has begun;
  // else they stay beside it under the moved name, never lost.
  MoveFileExA(moved, log_path, 0);
  return 0;
}

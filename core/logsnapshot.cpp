// The log snapshot: the system's logs and settings in one zip file for
// support, created new in the temporary folder and readable by its owner
// only (it holds the profile).
#include "core/logsnapshot.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/strutil.h"
#include "core/ziparch.h"

namespace {

// Adds every file (not folder) that matches the pattern, named with the
// folder part of the pattern before its name.
void AddMatching(ZipHandle* zip, const char* folder, const char* pattern) {
  std::string search = std::string(folder) + pattern;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(search.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string entry = std::string(folder) + data.cFileName;
    ZipAddFile(zip, entry.c_str());  // a file that cannot be added is skipped
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

}  // namespace

int LogSnapshotZip(char* out, int size, const char* comment) {
  if (!out || size <= 0) return 0;

  char temp[MAX_PATH];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) return 0;
  SYSTEMTIME now;
  GetLocalTime(&now);
  char zip_path[MAX_PATH];
  int len = snprintf(zip_path, sizeof zip_path, "%sORVILEX_Logfile_Snapshot_%04d_%02d_%02d_%02d.%02d_%08x.zip", temp,
                     now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, static_cast<unsigned>(GetTickCount()));
  if (len < 0 || len >= static_cast<int>(sizeof zip_path)) return 0;

  char old_folder[MAX_PATH];
  DWORD cwd = GetCurrentDirectoryA(sizeof old_folder, old_folder);
  if (cwd == 0 || cwd >= sizeof old_folder) old_folder[0] = 0;

  // Created new (never through a file or link someone put there) with mode
  // 0600, then filled by the zip writer.
  FILE* created = PlatformFileOpenNew(zip_path, 0600);
  if (!created) {
    LogSystemError("logsnapshot", zip_path, "log snapshot could not be created", GetLastError());
    return 0;
  }
  fclose(created);
  ZipHandle* zip = ZipOpen(zip_path, 0);
  if (!zip) {
    DeleteFileA(zip_path);
    if (old_folder[0]) SetCurrentDirectoryA(old_folder);
    return 0;
  }

  ZipAddFile(zip, "vaun.oxp");
  ZipAddFile(zip, "Setup.log");
  AddMatching(zip, "audio/", "*.log");
  AddMatching(zip, "spool/mail/outgoing/", "*.*");

  char data_folder[MAX_PATH];
  if (AppDataDir(data_folder, sizeof data_folder, 0)) SetCurrentDirectoryA(data_folder);
  ZipAddFile(zip, "vaun.oxp");

  const char kCommentFile[] = "log/_comment.txt";
  bool comment_written = false;
  if (comment && *comment) {
    std::string text;
    for (const char* p = comment; *p; ++p) {
      if (*p == '\n') text += '\r';
      text += *p;
    }
    comment_written = FileWriteAll(kCommentFile, text.data(), static_cast<int>(text.size())) != 0;
  }
  AddMatching(zip, "log/", "*.*");

  int closed = ZipClose(zip);
  if (comment_written) DeleteFileA(kCommentFile);
  if (old_folder[0]) SetCurrentDirectoryA(old_folder);
  if (!closed) {
    // An archive that could not be finished is no snapshot.
    LogError("logsnapshot", zip_path, "log snapshot could not be written");
    DeleteFileA(zip_path);
    return 0;
  }
  StrLCopy(out, zip_path, size);
  return 1;
}

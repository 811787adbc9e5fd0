// Private temporary folders for the documents that go out by mail: the folder
// is created exclusively, so no file of someone else can stand in for one of
// ours, and it goes away with everything in it once the mail is handed over.
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/log.h"
#include "core/strutil.h"
#include "dialog/outdial/outdial.h"
#include "platform/win_file.h"

int TempFolderCreate(char* out, int size) {
  char temp[260];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) {
    LogWrite("outdial: error: no temporary folder");
    if (size > 0) *out = 0;
    return 0;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint32_t r[2];
    RandomBytes(r, sizeof r);
    char path[260];
    if (snprintf(path, sizeof path, "%svaunfax%08x%08x", temp, r[0], r[1]) >= static_cast<int>(sizeof path) - 1) break;
    if (CreateDirectoryA(path, nullptr)) {
      StrLCat(path, "/", sizeof path);
      return StrLCopy(out, path, size) < size;
    }
  }
  LogWrite("outdial: error: can't create a temporary folder in %s", temp);
  if (size > 0) *out = 0;
  return 0;
}

void TempFolderRemove(const char* folder) {
  if (!folder || !*folder) return;
  char pattern[260];
  if (StrLCopy(pattern, folder, sizeof pattern) >= static_cast<int>(sizeof pattern) - 1) return;
  StrLCat(pattern, "*", sizeof pattern);
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(pattern, &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (!strcmp(found.cFileName, ".") || !strcmp(found.cFileName, "..")) continue;
      char path[260];
      StrLCopy(path, folder, sizeof path);
      if (StrLCat(path, found.cFileName, sizeof path) < static_cast<int>(sizeof path)) DeleteFileA(path);
    } while (FindNextFileA(h, &found));
    FindClose(h);
  }
  char dir[260];
  StrLCopy(dir, folder, sizeof dir);
  size_t len = strlen(dir);
  if (len && dir[len - 1] == '/') dir[len - 1] = 0;
  if (!RemoveDirectoryA(dir)) LogWrite("outdial: warning: can't remove temporary folder %s", dir);
}

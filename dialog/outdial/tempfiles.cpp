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
  if (FileCreateTempFolder(out, size, nullptr, "vaunfax")) return 1;
  LogWrite("outdial: error: can't create a temporary folder");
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

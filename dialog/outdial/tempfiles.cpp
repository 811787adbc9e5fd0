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
  LogError("outdial", nullptr, "can't create a temporary folder");
  return 0;
}

void TempFolderRemove(const char* folder) {
  if (!folder || !*folder) return;
  if (!FileRemoveFolder(folder)) LogWarning("outdial", folder, "can't remove temporary folder");
}

// Zip archives (deflate, level 9) and the rotation of oversized log files.
#pragma once
#include <cstdint>

struct ZipHandle;

ZipHandle* ZipOpen(const char* archive_path, int append);
// Adds the file as one entry named exactly as path is given.
int ZipAddFile(ZipHandle* zip, const char* path);
// Adds the file under another entry name (the rotation names entries
// without their folder).
int ZipAddFileAs(ZipHandle* zip, const char* path, const char* entry_name);
int ZipClose(ZipHandle* zip);
// DOS date (high word) and time (low word) of the file's last write, local
// time; 0 when the file is not found.
uint32_t FileDosDateTime(const char* path);
// Zips the log file into "<path>.YYYY_MM_DD_HH_MM.zip" beside it and deletes
// it when it is larger than profile [main] maxlogfilesize; 1 when rotated.
int LogRotate(const char* log_path);

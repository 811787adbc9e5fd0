// Small file functions and the virtual folders.
//
// A virtual path such as "/fax.out/a.tif" names a file in a folder that the
// profile configures; MapVirtualPath turns it into a real path. A folder
// setting names the folder whether or not it ends in '/': every join of a
// configured folder with a name goes through PathJoin.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/win32.h"
#include "platform/win_file.h"

struct VirtualPathEntry {
  const char* prefix;   // begins and ends with '/'
  const char* section;  // profile section of the folder
  const char* key;      // profile key of the folder
};
// "/voice.in/", "/voice.out/", "/mail.in/", "/mail.out/", "/fax.in/",
// "/fax.out/", "/record/", "/cgi-bin/"; ends with a row whose prefix is NULL.
extern const VirtualPathEntry VirtualPathTable[];

// The buffer of a path, its terminator included: the longest path the system
// keeps in its records (MAX_PATH).
constexpr int kPathSize = MAX_PATH;

// 1 when the path names an existing file or folder; 0 otherwise and for NULL.
int FileExists(const char* path);
// Size in bytes (LONG_MAX for a larger file); 0 when the file cannot be opened.
long FileGetSize(const char* path);
// The whole file in a new buffer of size + 1 bytes with a NUL after the data;
// *size (may be NULL) gets the size. NULL on failure. The caller frees it.
char* FileReadAll(const char* path, int* size);
// Creates or replaces the file with the data through FileReplaceOpen; 1 when
// all bytes were written and the file is in place, else 0 (logged) with the
// old file as it was.
int FileWriteAll(const char* path, const void* data, int length);

// The one way the system replaces a file's content: the new content goes into
// a new file beside the target (created exclusively, mode as below), which is
// synced and renamed over the target only when complete, so a failure leaves
// the old file (or none) and never a half-written one. A replaced file keeps
// its mode, a new one gets mode (0 means 0664) less the umask; neither is ever
// writable by others. A symbolic link is followed and stays. A device or FIFO
// is written in place, never replaced by a regular file; a folder is refused.
// Usage: FileReplaceOpen, any number of FileReplaceWrite (or writes to
// r.fd), then FileReplaceCommit, or FileReplaceAbort to give up. Failures
// are logged with the path and the system's reason; results 1/0.
typedef PlatformReplacement FileReplacement;
int FileReplaceOpen(FileReplacement* r, const char* path, unsigned mode);
int FileReplaceWrite(FileReplacement* r, const void* data, size_t length);
int FileReplaceCommit(FileReplacement* r);
void FileReplaceAbort(FileReplacement* r);
// Creates a new file "<temp>/vaun<thread><counter>.<ext>" exclusively, readable
// by its owner only, and returns it opened for binary writing (NULL on
// failure). ext NULL means "tmp"; a leading '.' is skipped. The path goes into
// out (may be NULL). The caller closes and deletes the file. A path that does
// not fit out (size bytes with the terminator) is not made: NULL with the
// last error ERROR_FILENAME_EXCED_RANGE.
FILE* FileCreateTemp(char* out, int size, const char* ext);
// Just past the last '/' or '\'; the whole path when it has neither.
const char* PathFileName(const char* path);
// Just past the last '.' anywhere in the text; NULL when there is none.
const char* PathExtension(const char* text);
// Renames the file to the same path with another extension; 1 on success.
int FileChangeExtension(const char* path, const char* ext);
// Last-write time as local wall-clock seconds since 1970; 0 on failure.
int32_t FileGetTime(const char* path);
// A Windows file time as seconds since 1970 (UTC).
int64_t FileTimeToUnix(const FILETIME* ft);
// The high words of the file and product version (major << 16 | minor);
// either pointer may be NULL. 1 on success, 0 without version information.
int FileGetVersion(const char* path, DWORD* file_ms, DWORD* product_ms);
int FileGetVersionEx(const char* path, DWORD* file_ms, DWORD* file_ls, DWORD* product_ms, DWORD* product_ls);
// folder, a '/' unless the folder is empty or already ends in '/' or '\',
// and name, into out; the length that was tried (>= size: cut). folder may
// be out itself.
int PathJoin(char* out, int size, const char* folder, const char* name);
// The real path of a virtual path into out; NULL when it is not a virtual
// path (nothing logged), or its folder is not configured, or it leaves its
// folder, or folder and rest do not fit into out (each logged).
char* MapVirtualPath(char* out, int size, const char* virtual_path);
// Replaces every virtual folder anywhere in the text by its real folder; 1
// when at least one was replaced.
int ExpandVirtualPaths(char* text, int size);
// The path without the leading folder of the executable (any case); else the path.
const char* PathStripExeDir(const char* path);
// The mode of every file the system keeps for people to read, such as the
// files of a fax and their copies: 0664 less the process's umask, never
// writable by others (the mode FileReplaceOpen gives new files).
#define FILE_MODE_SHARED 0664u
// The longest suffix FileClaimName adds to a stem ("_9999").
#define FILE_CLAIM_SUFFIX_ROOM 5
// Claims a name for the files of one document in folder (with or without its
// trailing '/'): "<stem><first>" is created exclusively and empty with
// FILE_MODE_SHARED (so the files written over it later keep that mode), and
// kept only when no "<stem><ext>" of the NULL-ended list others exists (a
// link counts); else "<stem>_2", "<stem>_3", ... "<stem>_9999" are tried. No
// name is ever taken twice, by any process. The claimed stem goes into
// claimed, the path of the created file into path. 1 when claimed; 0 with
// the last error ERROR_FILE_EXISTS when every name is taken,
// ERROR_FILENAME_EXCED_RANGE when a name does not fit, else the error of
// the create.
int FileClaimName(const char* folder, const char* stem, const char* first, const char* const* others, char* claimed,
                  int claimed_size, char* path, int path_size);
// The same with the stems made by the caller: stem_for(number, out, size,
// context) writes the stem of try number (1, 2, ... 9999; 1 is the stem
// without suffix) into out and answers 1, or 0 when it cannot make one.
typedef int (*FileClaimStem)(int number, char* out, int size, void* context);
int FileClaimNameWith(const char* folder, FileClaimStem stem_for, void* context, const char* first,
                      const char* const* others, char* claimed, int claimed_size, char* path, int path_size);
// Creates a new folder "<parent><prefix><16 random hex digits>" readable by
// its owner only, exclusively (nothing already there is ever taken over),
// with a name from RandomBytes. parent NULL or empty: the system's temporary
// folder. The path, ending in '/', goes into out. 1 when made, else 0 with
// out empty.
int FileCreateTempFolder(char* out, int size, const char* parent, const char* prefix);
// Removes the folder (with or without its trailing '/') and everything in
// it; links are removed, never followed. 1 when it is gone (or was never
// there), else 0 with what could not be removed left in place.
int FileRemoveFolder(const char* path);
// Opens a regular file for binary reading; NULL (with the last error) for
// anything else. A FIFO or a device is never opened for good: the open does
// not wait for a writer, and what it is shows before a byte is read.
FILE* FileOpenRegular(const char* path);
// Appends the data to the file in one write, on a descriptor opened for this
// call alone; a new file gets mode less the umask. 1 when every byte was
// written, else 0 with the last error.
int FileAppend(const char* path, const void* data, int length, unsigned mode);
// Removes the file when it is an empty regular file (a link is never
// followed nor removed); 1 when it was removed.
int FileRemoveIfEmpty(const char* path);
// 1 when the folder (with or without its trailing '/') is this user's, not a
// link, and closed to everyone else; else 0 with the last error
// (ERROR_ACCESS_DENIED when it is anything but such a folder).
int FolderIsPrivate(const char* path);
// The same, making the folder so when it is missing.
int FolderMakePrivate(const char* path);

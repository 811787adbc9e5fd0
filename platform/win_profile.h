// Private-profile (INI) files: GetPrivateProfileStringA and friends.
//
// Sections and keys are matched ignoring ASCII case; leading and trailing
// blanks of names and values are dropped; a value in matching double quotes
// is read without them. A file that does not exist reads as empty.
// Lines that are not sections or keys (comments, blank lines) are kept when the
// file is rewritten. Every write rewrites the whole file into a temporary file
// beside it (owner read/write, group read, never world-writable; further
// reduced by the umask; an existing file keeps its mode) and renames it into
// place, so a reader sees the old or the new file, never a half-written one.
// Writes are serialised within the process.
#pragma once
#include "platform/win_types.h"

// Reads a value. key NULL: the key names of the section, each NUL-terminated,
// followed by one more NUL. section NULL: the section names likewise. A list
// that does not fit ends cut with two NULs and returns size - 2; a single
// value that does not fit is cut and returns size - 1. Returns the number of
// characters copied, without the final NUL.
PLATFORM_API DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR out, DWORD size,
                                            LPCSTR file);
// The same for the section names of a file.
PLATFORM_API DWORD GetPrivateProfileSectionNamesA(LPSTR out, DWORD size, LPCSTR file);
// Writes a value, creating the file and section as needed. value NULL deletes
// the key; key NULL deletes the whole section. A read-only file (no owner
// write bit) or one this process may not write is left as it is: FALSE,
// ERROR_ACCESS_DENIED.
PLATFORM_API BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
// A decimal (or "0x" hexadecimal) number with optional sign; default when the
// key is missing or empty, the leading digits otherwise.
PLATFORM_API UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int default_value, LPCSTR file);
// A struct value is stored as two upper-case hex digits per byte followed by
// two more for a checksum: the low byte of the sum of all data bytes.
// Reading fails (FALSE, ERROR_BAD_LENGTH / ERROR_INVALID_DATA) when the stored
// value has another size, is not hex or the checksum does not match.
PLATFORM_API BOOL GetPrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID data, UINT size, LPCSTR file);
PLATFORM_API BOOL WritePrivateProfileStructA(LPCSTR section, LPCSTR key, LPCVOID data, UINT size, LPCSTR file);

#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24u
#endif
#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13u
#endif

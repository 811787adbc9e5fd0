// File version information: GetFileVersionInfoA and friends.
//
// A deliverable carries its version as a marker text compiled into it:
//
//   VAUN_VERSION_STAMP("1.2.3.4");            // file version = product version
//   VAUN_VERSION_STAMP2("1.2.3.4", "1.2.0.0"); // file, product version
//
// (once, at file scope, in one source file of the executable or library). The
// marker is the text "VAUNVERSION=" followed by one to four dot-separated
// numbers (each 0..65535, missing ones are 0), optionally ";PRODUCT=" and as
// many more, ending in a NUL; the "used" and "retain" attributes keep it in the
// binary also when the linker drops unreferenced sections. GetFileVersionInfoSizeA /
// GetFileVersionInfoA find it by scanning the file's bytes, so a library's
// version is read WITHOUT loading it. The first marker found counts, so a
// deliverable holds no other text of that form (tests build theirs at run time). A file
// without a marker has no version information (ERROR_RESOURCE_TYPE_NOT_FOUND).
#pragma once
#include "platform/win_types.h"

#define VAUN_VERSION_STAMP(v) __attribute__((used, retain)) static const char vaun_version_stamp_[] = "VAUNVERSION=" v
#define VAUN_VERSION_STAMP2(file_v, product_v) \
  __attribute__((used, retain)) static const char vaun_version_stamp_[] = "VAUNVERSION=" file_v ";PRODUCT=" product_v

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO is 52 bytes");

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u
#endif

// Size of the version data of a file; 0 when it has none.
PLATFORM_API DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle);
PLATFORM_API BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data);
// Only the root block "\" (a VS_FIXEDFILEINFO) is supported.
PLATFORM_API BOOL VerQueryValueA(LPCVOID data, LPCSTR sub_block, LPVOID* value, UINT* length);

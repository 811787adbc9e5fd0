// FormatMessageA over our own table of the Windows system texts of the error
// codes the system meets.
#include "platform/win_errtext.h"

#include <cstdlib>
#include <cstring>

#include "platform/win_error.h"

namespace {

struct ErrorText {
  DWORD code;
  const char* text;
};

const ErrorText kTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {14, "Not enough memory resources are available to complete this operation."},
    {18, "There are no more files."},
    {21, "The device is not ready."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The directory is not empty."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {193, "The program is not a valid application for this system."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {288, "Attempt to release mutex not owned by caller."},
    {1004, "Invalid flags."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1168, "Element not found."},
    {1801, "The printer name is invalid."},
    {1300, "Not all privileges or groups referenced are assigned to the caller."},
    {1309,
     "An attempt has been made to operate on an impersonation token by a thread that is not currently impersonating a "
     "client."},
    {1313, "A specified privilege does not exist."},
    {1460, "This operation returned because the timeout period expired."},
    {1722, "The RPC server is unavailable."},
    {0x80004005u, "Unspecified error"},
};

const char* Lookup(DWORD code) {
  // HRESULTs of the Win32 facility carry a Windows error code in their low word.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  for (const ErrorText& e : kTexts)
    if (e.code == code) return e.text;
  return nullptr;
}

}  // namespace

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD message_id, DWORD, LPSTR buffer, DWORD size, void*) {
  bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
  if (!allocate && buffer && size > 0) buffer[0] = 0;
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = Lookup(message_id);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // Windows ends system texts in CR LF unless the caller limits the width.
  bool line_end = (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == 0;
  size_t n = strlen(text);
  size_t total = n + (line_end ? 2 : 0);
  char* out;
  if (allocate) {
    size_t want = total + 1 > size ? total + 1 : size;
    out = static_cast<char*>(LocalAlloc(0, want));
    if (!out) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<char**>(buffer) = out;
  } else {
    if (total + 1 > size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    out = buffer;
  }
  memcpy(out, text, n);
  if (line_end) memcpy(out + n, "\r\n", 2);
  out[total] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(total);
}

HANDLE LocalAlloc(UINT flags, size_t bytes) {
  void* p = (flags & 0x40) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HANDLE LocalFree(HANDLE mem) {
  free(mem);
  return nullptr;
}

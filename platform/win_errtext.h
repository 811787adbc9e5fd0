// System message texts of Windows error codes, from our own table.
#pragma once
#include "platform/win_types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define ERROR_MR_MID_NOT_FOUND 317u

// FORMAT_MESSAGE_FROM_SYSTEM only: the text of a Windows error code (or of an
// HRESULT of the Win32 facility), ending in CR LF as Windows' texts do. With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is a char** that receives a block to
// release with LocalFree. Result: the length of the text, 0 with
// ERROR_MR_MID_NOT_FOUND for a code without text.
PLATFORM_API DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer,
                                  DWORD size, void* arguments);
PLATFORM_API HANDLE LocalAlloc(UINT flags, size_t bytes);
PLATFORM_API HANDLE LocalFree(HANDLE mem);

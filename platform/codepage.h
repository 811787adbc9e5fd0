// Code pages: 1252 (Windows Latin-1), 28591 (ISO-8859-1), 20127 (ASCII) and
// 65001 (UTF-8), the one place where bytes of a code page become characters
// and back.
#pragma once
#include <cstdint>

#include "platform/win_types.h"

// Converts the zero-terminated src from one code page into another. Returns
// the converted byte count including the terminator (1 for an empty src); 0
// for an unknown code page, a NULL src or out, or size 0 (out is then emptied
// when it can be). The output is cut at size - 1 bytes, which may split a
// character; the count is that of the whole conversion. Malformed UTF-8 gives
// U+FFFD for its first byte; a character the target lacks becomes '?'.
PLATFORM_API int ConvertCodePage(unsigned to_codepage, char* out, int size, unsigned from_codepage, const char* src);

// One Windows-1252 byte as a code point. The five bytes the code page leaves
// undefined stand for the C1 control of their own value (0x81 is U+0081).
PLATFORM_API uint32_t Cp1252ToUnicode(unsigned char c);
// A code point as a Windows-1252 byte; '?' where the code page has none.
PLATFORM_API unsigned char UnicodeToCp1252(uint32_t cp);

// Text conversions the layer shares between its files.
#pragma once
#include <cstdint>
#include <string>

#define PLATFORM_INTERNAL __attribute__((visibility("hidden")))

// A Windows-1252 byte as a Unicode code point; the five bytes the code page
// leaves undefined keep their own value, as Windows does.
PLATFORM_INTERNAL uint32_t TextCp1252ToUnicode(unsigned char c);
// Appends the code point as UTF-8.
PLATFORM_INTERNAL void TextAppendUtf8(std::string* out, uint32_t c);

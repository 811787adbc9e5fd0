// Text conversions the layer shares between its files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#define PLATFORM_INTERNAL __attribute__((visibility("hidden")))

// Appends the code point as UTF-8.
PLATFORM_INTERNAL void TextAppendUtf8(std::string* out, uint32_t c);

// The text's lines, split at each '\n' (the last one counts without its line
// end; a '\r' before the break stays in the line).
PLATFORM_INTERNAL std::vector<std::string> TextLines(const std::string& text);

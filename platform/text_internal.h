// Text conversions the layer shares between its files.
#pragma once
#include <cstdint>
#include <string>

#define PLATFORM_INTERNAL __attribute__((visibility("hidden")))

// Appends the code point as UTF-8.
PLATFORM_INTERNAL void TextAppendUtf8(std::string* out, uint32_t c);

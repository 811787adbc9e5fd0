// TIFF data held in memory, opened through libtiff's client interface: the
// Group 4 coder writes into it, and readers of tags and page counts read
// documents in memory without a temporary file or a page of pixels.
#pragma once
#include <cstdint>

struct tiff;

// The memory a TIFF is read from or written into. Reading: data and size
// set, the data is not changed (writes fail). Writing: all zero at first;
// the bytes then live in data (heap, the caller frees it), size long.
struct TiffMem {
  uint8_t* data;
  uint64_t size;
  uint64_t capacity;
  uint64_t pos;
  int read_only;
};

// Opens mem with mode ("r", "wm", ...). libtiff's errors go to the log as
// "TIFF error in <name>: <message>" when log_errors is non-zero, else
// nowhere; warnings nowhere; the process-wide handlers are left alone. Null
// when libtiff refuses.
struct tiff* TiffMemOpen(TiffMem* mem, const char* name, const char* mode, int log_errors);

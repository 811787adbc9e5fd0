// The pages a conversion of a fax made, kept as Group 4 data so that a print
// of the same fax takes them as they are instead of decoding the fax again.
#pragma once
#include <stdint.h>

struct KeptPage {
  int32_t width;
  int32_t height;
  uint8_t* g4;  // heap, owned
  int32_t length;
};

struct KeptPages {
  KeptPage* pages;  // heap, owned
  int32_t count;
  int32_t capacity;
  int32_t whole;  // 1 while every page of the conversion is kept
};

// Releases the pages; the record is then empty (whole 0). Null is ignored.
void KeptPagesFree(KeptPages* kept);

// ConvertDoc that also keeps every page it converts (kept is emptied first;
// when a page cannot be kept, whole is 0 and the conversion goes on). The
// pages are kept only when the conversion succeeds.
int ConvertDocKeeping(const void* data, int size, const char* base_path, int flags, int* pages_out, KeptPages* kept);

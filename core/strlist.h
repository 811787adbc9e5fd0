// A list of strings that either borrows the caller's pointers (mode 0) or owns
// copies of them (mode 1), and can refuse duplicates. A plain record that the
// caller owns and passes by pointer; no lock.
#pragma once
#include <cstddef>
#include <cstdint>

// Bits of StrList::flags.
enum : int32_t {
  kStrListUnique = 1,  // refuse duplicates when adding
  kStrListNoCase = 2,  // mode 1: compare without regard to ASCII case
};

struct StrList {
  int32_t mode;       // 0 borrowed pointers, 1 own copies; other values: neither copies nor duplicate tests
  int32_t flags;      // kStrListUnique | kStrListNoCase
  int32_t count;      // number of items
  int32_t capacity;   // item slots allocated
  int32_t grow_step;  // slots added at the next growth (16 after init and free)
  char** items;       // count items in the order of adding; null while capacity is 0
};

// Every operation accepts a null list.
void StrListInit(StrList* list, int mode, int flags);
// Frees the items (mode 1) and the item array; mode and flags stay.
void StrListFree(StrList* list);
// 1 when added; 0 for a null list or text, a refused duplicate or no memory
// (the list is then unchanged).
int StrListAdd(StrList* list, const char* text);
// As StrListAdd for the first n bytes of text (or fewer when text ends
// sooner); in mode 1 the copy is terminated. Mode 0 stores text itself.
int StrListAddN(StrList* list, const char* text, size_t n);
int StrListCount(const StrList* list);
int StrListMode(const StrList* list);  // -1 for a null list
const char* StrListGet(const StrList* list, int index);
int StrListContains(const StrList* list, const char* text);

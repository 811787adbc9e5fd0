/*
 * A growable array of strings. Mode 0 stores the callers' pointers and compares them by address.
 * Mode 1 stores copies that it owns, frees them in StrListFree and compares characters, ignoring
 * case when kStrListNoCase is set. With kStrListUnique, an add that matches an existing item is
 * refused. StrListInit must run before any other call, and StrListFree leaves the list empty and
 * ready for reuse.
 */
#include "core/strlist.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kFirstGrowStep = 16;
constexpr int32_t kMaxGrowStep = 8192;

// Compares a with at most bn bytes of b, folding only the ASCII letters; a must end exactly where
// the compared part of b ends. For example, a "ab" against b "abc" with bn 2 matches.
int EqualNoCase(const char* a, const char* b, size_t bn) {
  size_t i = 0;
  for (; i < bn && b[i]; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca += 0x20;
    if (cb >= 'A' && cb <= 'Z') cb += 0x20;
    if (ca != cb) return 0;
  }
  return a[i] == 0;
}

int EqualExact(const char* a, const char* b, size_t bn) {
  size_t i = 0;
  for (; i < bn && b[i]; ++i)
    if (a[i] != b[i]) return 0;
  return a[i] == 0;
}

// Whether text (its first n bytes at most) equals an item by the list's rule:
// mode 0 compares pointers, mode 1 compares characters, other modes never match.
int Contains(const StrList* list, const char* text, size_t n) {
  for (int32_t i = 0; i < list->count; ++i) {
    const char* item = list->items[i];
    if (list->mode == 0) {
      if (item == text) return 1;
    } else if (list->mode == 1) {
      if (!item) continue;
      if (list->flags & kStrListNoCase ? EqualNoCase(item, text, n) : EqualExact(item, text, n)) return 1;
    }
  }
  return 0;
}

// Makes room for one more item; 0 (list unchanged) when memory runs out.
int Reserve(StrList* list) {
  // Grows by grow_step items and then doubles the step up to 8192, so the capacities run 16, 48,
  // 112 and so on.
  if (list->count + 1 <= list->capacity) return 1;
  int32_t step = list->grow_step > 0 ? list->grow_step : kFirstGrowStep;
  // Refuses a capacity past INT32_MAX, or a byte count past SIZE_MAX, instead of letting it wrap.
  if (list->capacity > INT32_MAX - step) return 0;
  int32_t capacity = list->capacity + step;
  if (static_cast<size_t>(capacity) > SIZE_MAX / sizeof(char*)) return 0;
  void* items = realloc(list->items, static_cast<size_t>(capacity) * sizeof(char*));
  if (!items) return 0;
  list->items = static_cast<char**>(items);
  list->capacity = capacity;
  list->grow_step = step * 2 > kMaxGrowStep ? kMaxGrowStep : step * 2;
  return 1;
}

}  // namespace

void StrListInit(StrList* list, int mode, int flags) {
  if (!list) return;
  list->mode = mode;
  list->flags = flags;
  list->count = 0;
  list->capacity = 0;
  list->grow_step = kFirstGrowStep;
  list->items = nullptr;
}

void StrListFree(StrList* list) {
  if (!list) return;
  // Only mode 1 owns its items; in mode 0 the strings belong to the callers.
  if (list->mode == 1)
    for (int32_t i = 0; i < list->count; ++i) free(list->items[i]);
  free(list->items);
  list->items = nullptr;
  list->count = 0;
  list->capacity = 0;
  list->grow_step = kFirstGrowStep;
}

int StrListAddN(StrList* list, const char* text, size_t n) {
  if (!list || !text) return 0;
  // The duplicate check compares the same first n bytes that mode 1 copies; in mode 0 it compares
  // pointers only, and n plays no part.
  if ((list->flags & kStrListUnique) && Contains(list, text, n)) return 0;
  if (!Reserve(list)) return 0;
  char* item = const_cast<char*>(text);
  if (list->mode == 1) {
    // Mode 1 copies up to n bytes, stops early at a NUL and always terminates the copy. Mode 0
    // keeps text itself, so the caller's string must outlive the list.
    size_t len = strnlen(text, n);
    item = static_cast<char*>(malloc(len + 1));
    if (!item) return 0;
    memcpy(item, text, len);
    item[len] = 0;
  }
  list->items[list->count++] = item;
  return 1;
}

int StrListAdd(StrList* list, const char* text) { return StrListAddN(list, text, SIZE_MAX); }

int StrListCount(const StrList* list) { return list ? list->count : 0; }

int StrListMode(const StrList* list) { return list ? list->mode : -1; }

const char* StrListGet(const StrList* list, int index) {
  if (!list || index < 0 || index >= list->count) return nullptr;
  return list->items[index];
}

int StrListContains(const StrList* list, const char* text) {
  if (!list || !text) return 0;
  return Contains(list, text, SIZE_MAX);
}

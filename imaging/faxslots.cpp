// The table of fax data slots: a received fax collected in chunks, then
// converted or printed.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/lockwatch.h"
#include "core/log.h"
#include "core/strutil.h"
#include "imaging/fax.h"
#include "imaging/keptpages.h"
#include "imaging/printing.h"
#include "imaging/sff.h"
#include "platform/win32.h"

namespace {

const uint32_t kLockWaitMs = 30000;

FaxSlot slots[FAX_SLOT_COUNT];
// Up to three bytes of the last chunk an empty slot dropped.
struct SlotCarry {
  uint8_t bytes[3];
  int length;
};
SlotCarry carries[FAX_SLOT_COUNT];
// The pages the slot's last conversion made, for a print of the same fax.
KeptPages kept[FAX_SLOT_COUNT];
CRITICAL_SECTION slot_lock;
std::once_flag slot_lock_once;

void InitSlotLock() {
  std::call_once(slot_lock_once, [] { InitializeCriticalSection(&slot_lock); });
}

bool ValidIndex(int index) { return index >= 0 && index < FAX_SLOT_COUNT; }

}  // namespace

int FaxDocInit(void) {
  InitSlotLock();
  if (MutexEnter(&slot_lock, kLockWaitMs, __FILE__, __LINE__)) {
    for (FaxSlot& s : slots) {
      free(s.data);
      s = FaxSlot{};
    }
    for (SlotCarry& c : carries) c = SlotCarry{};
    for (KeptPages& k : kept) KeptPagesFree(&k);
    MutexLeave(&slot_lock, __FILE__, __LINE__);
  }
  if (LoadPdf2Tiff()) LogNote("fax", nullptr, "PDF support enabled");
  return 1;
}

int FaxSlotAlloc(void) {
  InitSlotLock();
  if (!MutexEnter(&slot_lock, kLockWaitMs, __FILE__, __LINE__)) {
    // Without the lock two callers could be given the same slot.
    LogError("fax", nullptr, "no resources available");
    return -1;
  }
  int found = -1;
  for (int i = 0; i < FAX_SLOT_COUNT; i++) {
    if (!slots[i].in_use) {
      slots[i] = FaxSlot{};
      slots[i].in_use = 1;
      carries[i] = SlotCarry{};
      KeptPagesFree(&kept[i]);
      found = i;
      break;
    }
  }
  MutexLeave(&slot_lock, __FILE__, __LINE__);
  if (found < 0) LogError("fax", nullptr, "no resources available");
  return found;
}

void FaxSlotFree(int index) {
  if (!ValidIndex(index) || !slots[index].in_use) return;
  InitSlotLock();
  // The slot belongs to the caller; when the lock cannot be had, it is
  // released all the same rather than kept for ever.
  int locked = MutexEnter(&slot_lock, kLockWaitMs, __FILE__, __LINE__);
  free(slots[index].data);
  slots[index].data = nullptr;
  slots[index].in_use = 0;
  KeptPagesFree(&kept[index]);
  if (locked) MutexLeave(&slot_lock, __FILE__, __LINE__);
}

int FaxSlotAppend(int index, const void* bytes, int length) {
  if (!ValidIndex(index) || !slots[index].in_use) return 0;
  FaxSlot& s = slots[index];
  if (!bytes || length <= 0) return 1;
  // More data makes another fax than the one converted.
  KeptPagesFree(&kept[index]);
  if ((int64_t)s.size + length > INT32_MAX - FAX_SLOT_STEP) {
    LogError("fax", nullptr, "fax data too large, chunk of %d bytes dropped", length);
    return 1;
  }
  int32_t need = s.size + length;
  if (need > s.capacity) {
    int32_t capacity = s.capacity;
    while (capacity < need) capacity += FAX_SLOT_STEP;
    uint8_t* grown = (uint8_t*)realloc(s.data, (size_t)capacity);
    if (!grown) {
      LogError("fax", nullptr, "out of memory, chunk of %d bytes dropped", length);
      return 1;
    }
    s.data = grown;
    s.capacity = capacity;
  }
  const uint8_t* p = (const uint8_t*)bytes;
  if (s.size == 0) {
    // The header may straddle two chunks: the last bytes of a dropped chunk
    // are kept aside and searched together with the start of the next one.
    SlotCarry& c = carries[index];
    uint8_t joint[6];
    int head = length < 3 ? length : 3;
    memcpy(joint, c.bytes, (size_t)c.length);
    memcpy(joint + c.length, p, (size_t)head);
    const uint8_t* at = (const uint8_t*)MemFind(joint, "Sfff", (size_t)(c.length + head));
    if (at && at - joint < c.length) {
      int kept = c.length - (int)(at - joint);
      if (s.capacity < kept + length) {
        uint8_t* grown = (uint8_t*)realloc(s.data, (size_t)s.capacity + FAX_SLOT_STEP);
        if (!grown) {
          LogError("fax", nullptr, "out of memory, chunk of %d bytes dropped", length);
          return 1;
        }
        s.data = grown;
        s.capacity += FAX_SLOT_STEP;
      }
      memcpy(s.data, at, (size_t)kept);
      s.size = kept;
      c.length = 0;
    } else {
      const uint8_t* start = (const uint8_t*)MemFind(p, "Sfff", (size_t)length);
      if (!start) {
        // Keep the last three bytes (of the carry and this chunk together).
        uint8_t all[3 + 3];
        int n = 0;
        if (length < 3)
          for (int i = 0; i < c.length; i++) all[n++] = c.bytes[i];
        for (int i = length < 3 ? 0 : length - 3; i < length; i++) all[n++] = p[i];
        int keep = n < 3 ? n : 3;
        memcpy(c.bytes, all + n - keep, (size_t)keep);
        c.length = keep;
        return 1;
      }
      c.length = 0;
      length -= (int)(start - p);
      p = start;
    }
  }
  memcpy(s.data + s.size, p, (size_t)length);
  s.size += length;
  return 1;
}

int FaxSlotConvert(int index, const char* base_path, int flags, int* pages) {
  if (!ValidIndex(index) || !slots[index].in_use || !slots[index].data || slots[index].size <= 0) {
    if (pages) *pages = 0;
    return 0;
  }
  return ConvertDocKeeping(slots[index].data, slots[index].size, base_path, flags, pages, &kept[index]);
}

namespace {

// Prints the pages the slot's conversion kept, as they are. -1 when there
// are none to print from (no conversion yet, or a page it could not keep).
int PrintKeptPages(const KeptPages& k, const char* printer, const char* document) {
  if (!k.whole || k.count <= 0) return -1;
  PrintJob job;
  if (!printer || !PrintJobBegin(&job, printer, document, k.count)) return 0;
  for (int i = 0; i < k.count; i++) {
    const KeptPage& page = k.pages[i];
    if (!PrintJobG4(&job, page.width, page.height, page.g4, page.length)) return 0;
  }
  return PrintJobEnd(&job, 1);
}

}  // namespace

int FaxSlotPrint(int index, const char* printer, const char* document) {
  if (!ValidIndex(index) || !slots[index].in_use || !slots[index].data || slots[index].size < 4) return 0;
  if (GetDocKind(slots[index].data) != DOC_KIND_SFF) return 0;
  // A fax already converted is printed from the pages of its conversion:
  // it is not decoded a second time.
  int from_kept = PrintKeptPages(kept[index], printer, document);
  if (from_kept >= 0) return from_kept;
  // One page at a time: read, printed, released. A document longer than the
  // readers take, or one without a readable page, is not printed at all.
  const uint8_t* data = slots[index].data;
  const uint32_t size = (uint32_t)slots[index].size;
  int total = SFFCountPages(data, size);
  if (total > BMP_MAX_PAGES) {
    LogError("fax", nullptr, "SFF document of %d pages refused (at most %d)", total, BMP_MAX_PAGES);
    return 0;
  }
  SffReader reader;
  if (total <= 0 || SffReaderBegin(&reader, data, size) < 0) return 0;
  // The pages go at one bit per pixel from the reader into the printer's
  // document, as they do into the converted files: never as pixels.
  BitPage page;
  memset(&page, 0, sizeof page);
  int got = SffReaderNextBits(&reader, &page);
  if (got <= 0) return 0;
  PrintJob job;
  int ok = printer && PrintJobBegin(&job, printer, document, total);
  while (ok && got > 0) {
    ok = PrintJobBits(&job, &page);
    BitPageFree(&page);
    if (ok) got = SffReaderNextBits(&reader, &page);
  }
  BitPageFree(&page);
  if (!ok) return 0;
  if (got < 0) {
    // A page that cannot be had fails the whole print: a fax cut short must
    // not pass for the whole fax.
    LogError("fax", nullptr, "SFF page %d of %d: out of memory", job.pages + 1, total);
    PrintJobEnd(&job, 0);
    return 0;
  }
  // A document that has fewer pages than its header counts is not printed.
  return PrintJobEnd(&job, job.pages == total ? 1 : 0);
}

const FaxSlot* FaxSlotGet(int index) { return ValidIndex(index) ? &slots[index] : nullptr; }

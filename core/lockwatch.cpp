// Lock watch: critical sections entered with a wait limit.
#include "core/lockwatch.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "core/log.h"
#include "core/strutil.h"
#include "core/timetext.h"

// A plain int that other code can read; MutexEnter sets it with an atomic store.
int LockTimeoutFlag = 0;

namespace {

// Records are never removed, so a record pointer stays valid once found; the
// map's own structure is guarded against concurrent insertion.
std::mutex owner_map_lock;
// Created on first use under owner_map_lock and never freed.
std::map<const CRITICAL_SECTION*, MutexOwnerRecord*>* owner_map = nullptr;

// With insert false, a section not yet seen gives NULL. With insert true, a zeroed record is
// created and kept for ever, so the map grows by one entry for each distinct section address.
MutexOwnerRecord* FindRecord(const CRITICAL_SECTION* section, bool insert) {
  std::lock_guard<std::mutex> guard(owner_map_lock);
  if (!owner_map) owner_map = new std::map<const CRITICAL_SECTION*, MutexOwnerRecord*>();
  auto it = owner_map->find(section);
  if (it != owner_map->end()) return it->second;
  if (!insert) return nullptr;
  MutexOwnerRecord* rec = new MutexOwnerRecord{};
  (*owner_map)[section] = rec;
  return rec;
}

}  // namespace

// MutexEnter and EnterTimed call this right after entering. The file name is cut to fit the
// record, and acquired_at is taken in whole seconds.
MutexOwnerRecord* MutexNoteOwner(CRITICAL_SECTION* section, const char* file, unsigned line) {
  MutexOwnerRecord* rec = FindRecord(section, true);
  rec->section = section;
  StrLCopy(rec->file, file ? file : "", sizeof rec->file);
  rec->line = line;
  rec->acquired_at = static_cast<uint32_t>(TimeNow());
  return rec;
}

const MutexOwnerRecord* MutexFindOwner(const CRITICAL_SECTION* section) { return FindRecord(section, false); }

// A free section is entered at once. Otherwise the pauses run 10, 20, 30 and so on up to 100 ms,
// and the time is checked before each further pause, so a wait can overrun timeout_ms by up to one
// pause.
int MutexEnter(CRITICAL_SECTION* section, uint32_t timeout_ms, const char* file, unsigned line) {
  if (!TryEnterCriticalSection(section)) {
    DWORD start = PlatformRealTickCount();
    DWORD pause = 10;
    PlatformRealSleep(pause);
    bool entered = TryEnterCriticalSection(section);
    while (!entered) {
      DWORD elapsed = PlatformRealTickCount() - start;  // unsigned: right across the wrap
      if (elapsed >= timeout_ms) break;
      if (pause < 100) pause += 10;
      PlatformRealSleep(pause);
      entered = TryEnterCriticalSection(section);
    }
    if (!entered) {
      LogWarning("lockwatch", nullptr, "forced to wait more than %d seconds in module %s, l.%u", int(timeout_ms / 1000),
                 file ? file : "", line);
      // The record names the last place the section was entered through the watch. If that holder
      // has since left, acquired_at is 0 and the age printed is the whole time since 1970.
      const MutexOwnerRecord* rec = MutexFindOwner(section);
      if (rec) {
        uint32_t now = static_cast<uint32_t>(TimeNow());
        uint32_t at = rec->acquired_at;
        // An acquired_at later than now takes the other wording, so the unsigned difference never
        // wraps.
        if (now >= at) {
          LogWarning("lockwatch", nullptr, "mutex was acquired in module %s, l.%u, %u seconds ago", rec->file,
                     rec->line, now - at);
        } else {
          LogWarning("lockwatch", nullptr, "mutex was last acquired in module %s, l.%u, %u seconds later", rec->file,
                     rec->line, at - now);
        }
      } else {
        LogWarning("lockwatch", nullptr, "no known information about mutex");
      }
      __atomic_store_n(&LockTimeoutFlag, 1, __ATOMIC_RELAXED);
      return 0;
    }
  }
  // Re-entering a section already held rewrites the record with the new place.
  MutexNoteOwner(section, file, line);
  return 1;
}

int MutexLeave(CRITICAL_SECTION* section, const char* file, unsigned line) {
  MutexOwnerRecord* rec = FindRecord(section, false);
  if (!rec) {
    LogWarning("lockwatch", nullptr, "trying to leave unused mutex in module %s, l.%u", file ? file : "", line);
    return 0;
  }
  // After a timed-out MutexEnter the caller does not hold the section: then
  // neither the section nor the record (the holder's) is touched.
  if (!PlatformCriticalSectionIsMine(section)) return 0;
  // A RecursionCount of 1 means this is the last leave, so the record marks the section as free;
  // inner leaves keep the time.
  if (section->RecursionCount == 1) rec->acquired_at = 0;
  LeaveCriticalSection(section);
  return 1;
}

namespace {

int EnterTimed(CRITICAL_SECTION* section, int seconds, const char* file, unsigned line, bool at) {
  // Lock waits run in real time, also on the simulated clock.
  DWORD limit = seconds > 0 ? static_cast<DWORD>(seconds) * 1000u : 0;
  DWORD start = PlatformRealTickCount();
  bool entered = TryEnterCriticalSection(section);
  while (!entered) {
    PlatformRealSleep(100);
    entered = TryEnterCriticalSection(section);
    if (PlatformRealTickCount() - start >= limit) break;
  }
  if (entered) {
    MutexNoteOwner(section, file, line);
    return 1;
  }
  if (at)
    LogWarning("lockwatch", nullptr, "forced to wait more than %d seconds in module %s, l.%u", seconds,
               file ? file : "", line);
  else LogError("lockwatch", nullptr, "can't acquire semaphore after %d seconds", seconds);
  LockTimeoutFlag = 1;
  return 0;
}

}  // namespace

int MutexEnterTimed(CRITICAL_SECTION* section, int seconds) {
  // __FILE__ and __LINE__ name this file, so the owner record points here; MutexEnterTimedAt
  // records the caller's place instead.
  return EnterTimed(section, seconds, __FILE__, __LINE__, false);
}

int MutexEnterTimedAt(CRITICAL_SECTION* section, int seconds, const char* file, unsigned line) {
  return EnterTimed(section, seconds, file, line, true);
}

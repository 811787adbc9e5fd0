// Lock watch, threads and security attributes.
#include "core/lockwatch.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "core/log.h"
#include "core/strutil.h"
#include "core/timetext.h"

int LockTimeoutFlag = 0;

namespace {

// Records are never removed, so a record pointer stays valid once found; the
// map's own structure is guarded against concurrent insertion.
std::mutex owner_map_lock;
std::map<const CRITICAL_SECTION*, MutexOwnerRecord*>* owner_map = nullptr;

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

MutexOwnerRecord* MutexNoteOwner(CRITICAL_SECTION* section, const char* file, unsigned line) {
  MutexOwnerRecord* rec = FindRecord(section, true);
  rec->section = section;
  StrLCopy(rec->file, file ? file : "", sizeof rec->file);
  rec->line = line;
  rec->acquired_at = static_cast<uint32_t>(TimeNow());
  return rec;
}

const MutexOwnerRecord* MutexFindOwner(const CRITICAL_SECTION* section) { return FindRecord(section, false); }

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
      const MutexOwnerRecord* rec = MutexFindOwner(section);
      if (rec) {
        uint32_t now = static_cast<uint32_t>(TimeNow());
        uint32_t at = rec->acquired_at;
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
  if (section->RecursionCount == 1) rec->acquired_at = 0;
  LeaveCriticalSection(section);
  return 1;
}

HANDLE ThreadCreate(LPTHREAD_START_ROUTINE proc, LPVOID arg, DWORD* thread_id) {
  return CreateThread(nullptr, 0, proc, arg, 0, thread_id);
}

int ThreadKill(HANDLE thread) { return TerminateThread(thread, 0) ? 1 : 0; }

int ThreadWait(HANDLE thread, DWORD timeout_ms) {
  if (!thread) return 0;
  DWORD code = 0;
  if (!GetExitCodeThread(thread, &code)) return 0;
  if (code != STILL_ACTIVE) return 1;
  return WaitForSingleObject(thread, timeout_ms) == WAIT_OBJECT_0 ? 1 : 0;
}

int SetPrivilege(const char* name, int enable) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return 0;
  LUID luid;
  if (!LookupPrivilegeValueA(nullptr, name, &luid)) {
    CloseHandle(token);
    return 0;
  }
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = luid;
  tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr);
  int ok = GetLastError() == ERROR_SUCCESS ? 1 : 0;
  CloseHandle(token);
  return ok;
}

SECURITY_ATTRIBUTES* NullDaclAttributes(int inherit) {
  static SECURITY_DESCRIPTOR descriptor;
  static SECURITY_ATTRIBUTES attributes;
  static std::once_flag built;
  std::call_once(built, [inherit] {
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = inherit ? TRUE : FALSE;
  });
  return &attributes;
}

int FileAccessCheck(const char* path, DWORD desired_access) {
  DWORD needed = 0;
  if (GetFileSecurityA(path, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                       nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    DWORD err = GetLastError();
    LogError("lockwatch", nullptr, "GetFileSecurity(1) failed");
    SetLastError(err);
    return 0;
  }
  void* sd = malloc(needed);
  if (!sd ||
      !GetFileSecurityA(path, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd,
                        needed, &needed)) {
    DWORD err = sd ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    free(sd);
    LogError("lockwatch", nullptr, "GetFileSecurity(2) failed");
    SetLastError(err);
    return 0;
  }
  DWORD error = ERROR_SUCCESS;
  HANDLE token = nullptr;
  ImpersonateSelf(SecurityImpersonation);
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token)) {
    error = GetLastError();
    LogError("lockwatch", nullptr, "OpenThreadToken failed");
  } else {
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    ACCESS_MASK mask = desired_access;
    MapGenericMask(&mask, &mapping);
    PRIVILEGE_SET probe{};
    DWORD probe_size = 0;
    ACCESS_MASK granted = 0;
    BOOL status = FALSE;
    BOOL done = AccessCheck(sd, token, mask, &mapping, &probe, &probe_size, &granted, &status);
    if (!done && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      PRIVILEGE_SET* set = static_cast<PRIVILEGE_SET*>(calloc(1, probe_size ? probe_size : sizeof(PRIVILEGE_SET)));
      done = set && AccessCheck(sd, token, mask, &mapping, set, &probe_size, &granted, &status);
      if (!done) error = set ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
      free(set);
    } else if (!done) {
      error = GetLastError();
    }
    if (done && !status) error = ERROR_ACCESS_DENIED;
    CloseHandle(token);
  }
  RevertToSelf();
  free(sd);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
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
  return EnterTimed(section, seconds, __FILE__, __LINE__, false);
}

int MutexEnterTimedAt(CRITICAL_SECTION* section, int seconds, const char* file, unsigned line) {
  return EnterTimed(section, seconds, file, line, true);
}

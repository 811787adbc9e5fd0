// The registry of open handles: a set of live records under one lock, so that
// a handle is checked before its record is touched.
#include "platform/win_handle.h"

#include <pthread.h>
#include <sched.h>

#include <unordered_set>

#include "platform/win_error.h"

namespace {

pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;
// Created on the first registration and never freed; while it is null, IsLive is false, so every
// look-up fails.
std::unordered_set<PlatformHandle*>* live = nullptr;

bool IsLive(PlatformHandle* h) { return live && live->count(h) != 0; }

}  // namespace

// Kind, close function and a zero user count are set before the record enters the set, so a
// concurrent look-up sees them filled in.
HANDLE PlatformHandleRegister(PlatformHandle* h, uint32_t kind, PlatformHandleCloseFn close) {
  if (!h) return nullptr;
  h->kind = kind;
  h->close = close;
  h->users = 0;
  pthread_mutex_lock(&table_lock);
  if (!live) live = new std::unordered_set<PlatformHandle*>();
  live->insert(h);
  pthread_mutex_unlock(&table_lock);
  return static_cast<HANDLE>(h);
}

PlatformHandle* PlatformHandleLock(HANDLE handle, uint32_t kind) {
  PlatformHandle* h = static_cast<PlatformHandle*>(handle);
  PlatformHandle* found = nullptr;
  if (h && handle != INVALID_HANDLE_VALUE) {
    pthread_mutex_lock(&table_lock);
    // The count is raised under the same lock that CloseHandle takes to erase the record, so a
    // record found here stays allocated until its unlock.
    if (IsLive(h) && (kind == HANDLE_KIND_ANY || h->kind == kind)) {
      h->users++;
      found = h;
    }
    pthread_mutex_unlock(&table_lock);
  }
  if (!found) SetLastError(ERROR_INVALID_HANDLE);
  return found;
}

void PlatformHandleUnlock(PlatformHandle* h) {
  if (!h) return;
  pthread_mutex_lock(&table_lock);
  // Each call must pair with one successful PlatformHandleLock, since CloseHandle waits for this
  // count to reach zero.
  h->users--;
  pthread_mutex_unlock(&table_lock);
}

uint32_t PlatformHandleKindOf(HANDLE handle) {
  PlatformHandle* h = static_cast<PlatformHandle*>(handle);
  uint32_t kind = 0;
  pthread_mutex_lock(&table_lock);
  // Membership is checked before the record is read, so a stale handle yields 0 without
  // dereferencing it.
  if (h && IsLive(h)) kind = h->kind;
  pthread_mutex_unlock(&table_lock);
  return kind;
}

BOOL CloseHandle(HANDLE handle) {
  PlatformHandle* h = static_cast<PlatformHandle*>(handle);
  bool ok = false;
  if (h && handle != INVALID_HANDLE_VALUE) {
    pthread_mutex_lock(&table_lock);
    if (IsLive(h)) {
      // Only one caller can erase the record, so a second CloseHandle fails and the close function
      // runs once.
      live->erase(h);
      ok = true;
    }
    pthread_mutex_unlock(&table_lock);
  }
  if (!ok) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Wait for look-ups that were in progress when the handle was unregistered.
  for (;;) {
    // The count is read under the lock, with a yield between checks, until every lock taken before
    // the erase is released.
    pthread_mutex_lock(&table_lock);
    int users = h->users;
    pthread_mutex_unlock(&table_lock);
    if (users <= 0) break;
    sched_yield();
  }
  // The close function runs outside the lock; a record without one yields TRUE and is not freed
  // here.
  return h->close ? h->close(h) : TRUE;
}

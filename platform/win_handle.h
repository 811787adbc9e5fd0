// Kernel object handles of the platform layer.
//
// Every HANDLE the layer gives out (files, find searches, mutexes, events,
// threads, ...) points to a record that begins with a PlatformHandle. The
// record is registered while it is open, so CloseHandle and the typed
// look-ups recognise a stale, foreign or doubly closed handle and fail with
// ERROR_INVALID_HANDLE instead of touching freed memory.
//
// A kind of object is added like this:
//
//   struct MutexObject { PlatformHandle head; pthread_mutex_t m; ... };
//   static BOOL CloseMutexObject(PlatformHandle* h) { ...; delete (MutexObject*)h; return TRUE; }
//   MutexObject* m = new MutexObject{};
//   HANDLE h = PlatformHandleRegister(&m->head, HANDLE_KIND_MUTEX, CloseMutexObject);
//   ...
//   MutexObject* m = (MutexObject*)PlatformHandleLock(h, HANDLE_KIND_MUTEX);
//   if (!m) return FALSE;               // last error is ERROR_INVALID_HANDLE
//   ... use m ...
//   PlatformHandleUnlock(&m->head);
//
// CloseHandle unregisters the record (later look-ups fail), waits until no
// caller holds it locked, then calls its close function, which frees it.
#pragma once
#include "platform/win_types.h"

enum PlatformHandleKind {
  HANDLE_KIND_ANY = 0,  // only for look-ups: any kind
  HANDLE_KIND_FILE = 1,
  HANDLE_KIND_FIND = 2,
  HANDLE_KIND_MUTEX = 3,
  HANDLE_KIND_EVENT = 4,
  HANDLE_KIND_THREAD = 5,
  HANDLE_KIND_SEMAPHORE = 6,
  HANDLE_KIND_PROCESS = 7,
  HANDLE_KIND_TOKEN = 8,
  HANDLE_KIND_OTHER = 100,
};

struct PlatformHandle;
// Releases the object's resources and frees the record; TRUE on success.
typedef BOOL (*PlatformHandleCloseFn)(PlatformHandle* h);

struct PlatformHandle {
  uint32_t kind;
  PlatformHandleCloseFn close;
  int users;  // look-ups in progress; managed by the layer
};

// Registers a new object record and returns it as a HANDLE.
PLATFORM_API HANDLE PlatformHandleRegister(PlatformHandle* h, uint32_t kind, PlatformHandleCloseFn close);
// The record of an open handle of the given kind (HANDLE_KIND_ANY: any kind),
// held until PlatformHandleUnlock; NULL with ERROR_INVALID_HANDLE otherwise.
PLATFORM_API PlatformHandle* PlatformHandleLock(HANDLE h, uint32_t kind);
PLATFORM_API void PlatformHandleUnlock(PlatformHandle* h);
// The kind of an open handle, 0 when it is not one.
PLATFORM_API uint32_t PlatformHandleKindOf(HANDLE h);
// Closes any handle of the layer. FALSE with ERROR_INVALID_HANDLE for NULL,
// INVALID_HANDLE_VALUE or a handle that is not open.
PLATFORM_API BOOL CloseHandle(HANDLE h);

// Lock watch: critical sections entered with a wait limit, with a record of
// where each was last entered.
#pragma once
#include <cstdint>

#include "platform/win32.h"

struct MutexOwnerRecord {
  CRITICAL_SECTION* section;
  char file[260];
  uint32_t line;
  uint32_t acquired_at;  // seconds since 1970; 0 once the holder has left
};

// Set to 1 by every wait that runs out; never cleared.
extern int LockTimeoutFlag;

// 1 when the calling thread now holds the section; 0 when the wait ran out
// (logged; the section is not entered).
int MutexEnter(CRITICAL_SECTION* section, uint32_t timeout_ms, const char* file, unsigned line);
// 1 when the section was left. 0 when the calling thread does not hold it
// (after a timed-out MutexEnter: nothing is released or rewritten), or when
// it was never entered through MutexEnter (logged).
int MutexLeave(CRITICAL_SECTION* section, const char* file, unsigned line);
MutexOwnerRecord* MutexNoteOwner(CRITICAL_SECTION* section, const char* file, unsigned line);
// The record of a section, or NULL; for reports and tests.
const MutexOwnerRecord* MutexFindOwner(const CRITICAL_SECTION* section);

// Enter a critical section, trying every 100 ms for up to seconds; 0 (logged,
// LockTimeoutFlag set) when the time is up.
int MutexEnterTimed(CRITICAL_SECTION* section, int seconds);
int MutexEnterTimedAt(CRITICAL_SECTION* section, int seconds, const char* file, unsigned line);

// Hands the log what it borrows from the rest of core: the lock watch for its
// lock, rotation and the event-log report of a failed write. Registered while
// the program starts; every program that links core links this file too (see
// core's CMakeLists.txt), so no program logs without them.
#include "core/eventlog.h"
#include "core/lockwatch.h"
#include "core/log.h"
#include "core/ziparch.h"

namespace {

const LogHooks kCoreLogHooks = {MutexEnter, MutexLeave, LogRotate, LogReportWriteError};

const bool registered = (LogSetHooks(&kCoreLogHooks), true);

}  // namespace

// The symbol the linker is told to keep, which pulls this file in.
extern "C" const bool vaun_core_log_hooks = registered;

/*
 * Calls the host's CheckInterface hook, unless the record or hook is null.
 */
#include "runtime/module.h"

void ModuleHandshake(HostRecord* rec) {
  if (rec && rec->CheckInterface) rec->CheckInterface(rec, kInterfaceLevel, kHostRecordSize);
}

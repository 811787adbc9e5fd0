// What every dialog module does first.
#pragma once
#include "runtime/hostrec.h"

// Announces the interface level and the record size to the host. The answer
// is not looked at: the module goes on with its pass whatever the host says.
void ModuleHandshake(HostRecord* rec);

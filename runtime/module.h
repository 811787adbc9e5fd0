// What every dialog module does first.
#pragma once
#include "runtime/hostrec.h"

// Announces the interface level and the record size to the host. The answer
// is not looked at: the module goes on with its pass whatever the host says.
void ModuleHandshake(HostRecord* rec);

// Defines the module's GetInfo export: stores the info word when the host
// asks for it, and gives the display name.
#define VAUN_MODULE_GETINFO(display_name, info_word)       \
  VAUN_MODULE_EXPORT const char* GetInfo(uint32_t* info) { \
    if (info) *info = (info_word);                         \
    return (display_name);                                 \
  }

// Defines the StartRequest export of a module that has no advice for the host
// before a call: it answers 0 (run the call as it comes).
#define VAUN_MODULE_STARTREQUEST_NONE                    \
  VAUN_MODULE_EXPORT int StartRequest(HostRecord* rec) { \
    (void)rec;                                           \
    return 0;                                            \
  }

// Privileges as the layer's own calls check them.
#pragma once

#define PLATFORM_INTERNAL __attribute__((visibility("hidden")))

// True when the named privilege is held and enabled in the process token.
PLATFORM_INTERNAL bool SecurityPrivilegeEnabled(const char* name);

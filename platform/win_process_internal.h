// Programs the layer itself runs (nft, the clipboard tools, the reboot
// command): found like CreateProcessA's and started through the program
// runner (process_run.h).
#pragma once
#include <string>
#include <vector>

#include "platform/process_run.h"

#define PLATFORM_INTERNAL __attribute__((visibility("hidden")))

// The program's path: as given when it holds a '/', else from the
// executable's folder or an absolute $PATH folder. Empty when not found.
PLATFORM_INTERNAL std::string ProcessFindProgram(const std::string& name);

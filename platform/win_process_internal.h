// Programs the layer itself runs (nft, the clipboard tools, the reboot
// command): found like CreateProcessA's, started with an argument vector and
// pipes, never through a shell.
#pragma once
#include <string>
#include <vector>

#define PLATFORM_INTERNAL __attribute__((visibility("hidden")))

// The program's path: as given when it holds a '/', else from the
// executable's folder or an absolute $PATH folder. Empty when not found.
PLATFORM_INTERNAL std::string ProcessFindProgram(const std::string& name);

// Runs args[0] (a path) with args, input on its standard input (NULL: none)
// and its standard output and error into out and err (NULL: discarded). No
// descriptor of ours but these reaches it. The result is the exit code, 128 +
// the signal for a program a signal ended, -1 when it could not start (errno
// set) and -2 when it ran longer than timeout_ms (it is killed).
PLATFORM_INTERNAL int ProcessRunPiped(const std::vector<std::string>& args, const std::string* input, std::string* out,
                                      std::string* err, unsigned timeout_ms);

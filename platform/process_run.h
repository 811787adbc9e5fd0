// The program runner: a program started with an argument vector (never
// through a shell) and pipes for its standard streams, waited for under a
// time limit. The layer's own tools (nft, the clipboard tools, the reboot
// command) and the system's converters and renderers all start programs
// through it.
#pragma once
#include <climits>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#define PROCESS_RUN_API __attribute__((visibility("default")))

// A time limit that is never reached.
const unsigned kProcessNoTimeLimit = UINT_MAX;

struct ProcessRunOptions {
  // How long the program may run (kProcessNoTimeLimit: as long as it takes).
  unsigned timeout_ms = kProcessNoTimeLimit;
  // The program leads a process group of its own; when it ends or is
  // killed, whatever it left running in that group is killed as well.
  bool own_group = false;
  // When this descriptor turns readable (a signalfd of the caller, a pipe),
  // the program is killed; -1: never. Nothing is read from it.
  int stop_fd = -1;
  // At most this many bytes of its output and of its errors are kept (the
  // rest is read and dropped); 0: all.
  size_t max_kept = 0;
  // Asked about every 100 ms while the program runs; when it answers true,
  // the program is killed as through stop_fd. Empty: never asked.
  std::function<bool()> give_up;
};

// Runs the program args[0] with args. A name without '/' is looked for in
// the executable's folder, then in the absolute folders of $PATH (never the
// current folder). input goes to its standard input (NULL: /dev/null); its
// standard output and error go into out and err (NULL: /dev/null). No
// descriptor of ours but these reaches it, and it starts with no signal
// blocked or ignored. The result is the exit code, 128 + the signal for a
// program a signal ended, -1 when it could not start (errno set), -2 when it
// ran longer than the time limit and -3 when it was stopped through
// options.stop_fd or options.give_up; in both of the last cases it has been killed (with its group
// when it has one) and reaped.
PROCESS_RUN_API int ProcessRunPiped(const std::vector<std::string>& args, const std::string* input, std::string* out,
                                    std::string* err, const ProcessRunOptions& options);
// The same with a time limit and no other option.
PROCESS_RUN_API int ProcessRunPiped(const std::vector<std::string>& args, const std::string* input, std::string* out,
                                    std::string* err, unsigned timeout_ms);

// The program runner: a program started with an argument vector (never
// through a shell) and pipes for its standard streams, waited for under a
// time limit, or started and left to run. The layer's own tools (nft, the
// clipboard tools, the reboot command), the fax service client, and the
// system's converters, renderers and fax jobs all start programs through it.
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
  // Variables, by name, that the program's environment goes without.
  std::vector<std::string> unset_env;
  // The program leads a session (and so a process group) of its own: it
  // outlives its starter's terminal and group.
  bool own_session = false;
  // ProcessStart without out_fd: the program's standard output is ours
  // rather than /dev/null.
  bool inherit_out = false;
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

// Starts the program as ProcessRunPiped does (found the same way, with the
// same environment, descriptors and signals) without waiting for it: its
// process id, or -1 (errno set) when it could not start. Its standard input
// and error are /dev/null; its standard output a pipe whose read end goes
// into *out_fd when out_fd is given (the caller closes it), else ours when
// options.inherit_out, else /dev/null. Of the options only unset_env,
// own_group, own_session and inherit_out count. The program is the caller's
// to reap with ProcessWait, unless the caller ends first and leaves it to
// the system.
PROCESS_RUN_API int ProcessStart(const std::vector<std::string>& args, int* out_fd, const ProcessRunOptions& options);
// Waits for a program ProcessStart started: its exit code, 128 + the signal
// that ended it, or -1.
PROCESS_RUN_API int ProcessWait(int pid);

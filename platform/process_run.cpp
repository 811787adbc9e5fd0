// The program runner: a program started with pipes for its standard
// streams and waited for, or started and left to run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/process_run.h"
#include "platform/win_process_internal.h"
#include "platform/win_sync_internal.h"

extern char** environ;

namespace {

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// A pipe whose ends are not inherited (the child gets them through dup2).
bool MakePipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

// True when fd (if any) has something to read, without waiting.
bool Readable(int fd) {
  if (fd < 0) return false;
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Writes what it can without blocking; a reader that went away ends the
// input (EPIPE, without the process-wide SIGPIPE).
void WriteSome(int* fd, const std::string& input, size_t* done) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = write(*fd, input.data() + *done, input.size() - *done);
  if (n > 0) *done += static_cast<size_t>(n);
  if (n < 0 && errno == EPIPE) {
    const timespec zero = {0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);  // drop the SIGPIPE it raised
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if ((n < 0 && errno != EAGAIN && errno != EINTR) || *done == input.size()) CloseFd(fd);
}

void ReadSome(int* fd, std::string* to, size_t max_kept) {
  char buf[4096];
  ssize_t n = read(*fd, buf, sizeof buf);
  if (n > 0) {
    size_t keep = static_cast<size_t>(n);
    if (max_kept) keep = to->size() >= max_kept ? 0 : std::min(keep, max_kept - to->size());
    to->append(buf, keep);
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) CloseFd(fd);
}

}  // namespace

int ProcessRunPiped(const std::vector<std::string>& args, const std::string* input, std::string* out, std::string* err,
                    unsigned timeout_ms) {
  ProcessRunOptions options;
  options.timeout_ms = timeout_ms;
  return ProcessRunPiped(args, input, out, err, options);
}

namespace {

// Stands for a standard stream the program shares with us.
const int kInherit = -2;

// The program's environment: ours without the variables options leaves out.
std::vector<char*> Environment(const ProcessRunOptions& options) {
  std::vector<char*> env;
  for (char** e = environ; *e; e++) {
    bool dropped = false;
    for (const std::string& name : options.unset_env) {
      dropped = dropped || (strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=');
    }
    if (!dropped) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// Starts args[0] (found and checked: program) with the descriptors in, out
// and err as its standard streams (-1: /dev/null, kInherit: ours), no other
// descriptor of ours, no signal blocked or ignored, in a group or session of
// its own when options ask. 0 with *pid set, else the error number.
int Spawn(const std::string& program, const std::vector<std::string>& args, int in, int out, int err,
          const ProcessRunOptions& options, pid_t* pid) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const int fds[3] = {in, out, err};
  for (int i = 0; i < 3; i++) {
    if (fds[i] == kInherit) continue;
    if (fds[i] >= 0) posix_spawn_file_actions_adddup2(&fa, fds[i], i);
    else posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (options.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env = Environment(options);
  int rc = posix_spawn(pid, program.c_str(), &fa, &attr, argv.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

// The program args[0] names, found and executable; empty with errno set.
std::string Program(const std::vector<std::string>& args) {
  if (args.empty()) {
    errno = EINVAL;
    return std::string();
  }
  const std::string program = ProcessFindProgram(args[0]);
  if (program.empty()) {
    errno = ENOENT;
    return std::string();
  }
  // Checked first: under an emulator a failed exec may only show as exit code
  // 127 of the child.
  if (access(program.c_str(), X_OK) != 0) return std::string();
  return program;
}

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

int ProcessStart(const std::vector<std::string>& args, int* out_fd, const ProcessRunOptions& options) {
  if (out_fd) *out_fd = -1;
  const std::string program = Program(args);
  if (program.empty()) return -1;
  int out_pipe[2] = {-1, -1};
  if (out_fd && !MakePipe(out_pipe)) return -1;
  pid_t pid = 0;
  const int out = out_fd ? out_pipe[1] : options.inherit_out ? kInherit : -1;
  int rc = Spawn(program, args, -1, out, -1, options, &pid);
  CloseFd(&out_pipe[1]);
  if (rc != 0) {
    CloseFd(&out_pipe[0]);
    errno = rc;
    return -1;
  }
  if (out_fd) *out_fd = out_pipe[0];
  return static_cast<int>(pid);
}

int ProcessWait(int pid) {
  int status = 0;
  for (;;) {
    if (waitpid(static_cast<pid_t>(pid), &status, 0) == pid) return ExitCode(status);
    if (errno != EINTR) return -1;
  }
}

int ProcessRunPiped(const std::vector<std::string>& args, const std::string* input, std::string* out, std::string* err,
                    const ProcessRunOptions& options) {
  const std::string program = Program(args);
  if (program.empty()) return -1;
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  bool ok = (!input || MakePipe(in_pipe)) && (!out || MakePipe(out_pipe)) && (!err || MakePipe(err_pipe));
  pid_t pid = 0;
  int rc = ok ? Spawn(program, args, in_pipe[0], out_pipe[1], err_pipe[1], options, &pid) : errno;
  CloseFd(&in_pipe[0]);
  CloseFd(&out_pipe[1]);
  CloseFd(&err_pipe[1]);
  if (rc != 0) {
    CloseFd(&in_pipe[1]);
    CloseFd(&out_pipe[0]);
    CloseFd(&err_pipe[0]);
    errno = rc;
    return -1;
  }
  for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]})
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (input && input->empty()) CloseFd(&in_pipe[1]);

  uint64_t start = SyncMonotonicMs();
  size_t written = 0;
  int status = 0;
  const unsigned timeout_ms = options.timeout_ms;
  const bool limited = timeout_ms != kProcessNoTimeLimit;
  bool ended = false, timed_out = false, stopped = false;
  for (;;) {
    uint64_t waited = SyncMonotonicMs() - start;
    if (limited && waited >= timeout_ms) {
      timed_out = true;
      break;
    }
    if (Readable(options.stop_fd) || (options.give_up && options.give_up())) {
      stopped = true;
      break;
    }
    pollfd fds[4];
    int n = 0;
    if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
    if (out_pipe[0] >= 0) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_pipe[0] >= 0) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (n == 0) {
      // Nothing to read or write: without a limit or a stop to watch, the
      // end is simply waited for.
      const bool watched = limited || options.stop_fd >= 0 || options.give_up;
      pid_t r = waitpid(pid, &status, watched ? WNOHANG : 0);
      if (r == pid || (r < 0 && errno != EINTR)) {
        ended = r == pid;
        break;
      }
      SyncSleepMs(5);
      continue;
    }
    // The stop descriptor only wakes the wait; it is looked at above.
    int watched = n;
    if (options.stop_fd >= 0) fds[watched++] = {options.stop_fd, POLLIN, 0};
    unsigned left = limited ? static_cast<unsigned>(timeout_ms - waited) : 100;
    if (poll(fds, static_cast<nfds_t>(watched), left > 100 ? 100 : static_cast<int>(left)) < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_pipe[1]) WriteSome(&in_pipe[1], *input, &written);
      else if (fds[i].fd == out_pipe[0]) ReadSome(&out_pipe[0], out, options.max_kept);
      else ReadSome(&err_pipe[0], err, options.max_kept);
    }
  }
  CloseFd(&in_pipe[1]);
  CloseFd(&out_pipe[0]);
  CloseFd(&err_pipe[0]);
  const bool killed = timed_out || stopped;
  const bool group = options.own_group || options.own_session;
  if (killed) {
    // The child itself is killed as well as its group: under an emulator the
    // spawn can return before the child has made its group, and a group that
    // does not exist yet would leave it running.
    if (group) kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  if (!ended) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // What the program left running in its group ends with it.
  if (group && !killed) kill(-pid, SIGKILL);
  if (timed_out) return -2;
  if (stopped) return -3;
  return ExitCode(status);
}

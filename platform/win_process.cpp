// Processes over posix_spawn: command lines are split into argument vectors
// and programs started directly, never through a shell.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "platform/win_process.h"
#include "platform/win_process_internal.h"
#include "platform/win_sync_internal.h"

extern char** environ;

namespace {

struct ProcessObject {
  PlatformHandle head;
  pid_t pid;
  std::mutex lock;
  bool ended;
  DWORD exit_code;
  int forced_code;  // TerminateProcess's code, -1 when not terminated
};

bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> Split(const char* p, bool first_is_program) {
  std::vector<std::string> args;
  if (!p) return args;
  while (IsBlankChar(*p)) ++p;
  if (first_is_program && *p) {
    std::string a;
    if (*p == '"') {
      for (++p; *p && *p != '"'; ++p) a += *p;
      if (*p == '"') ++p;
    } else {
      for (; *p && !IsBlankChar(*p); ++p) a += *p;
    }
    args.push_back(a);
  }
  for (;;) {
    while (IsBlankChar(*p)) ++p;
    if (!*p) break;
    std::string a;
    bool quoted = false;
    while (*p && (quoted || !IsBlankChar(*p))) {
      if (*p == '\\') {
        size_t n = 0;
        while (p[n] == '\\') ++n;
        if (p[n] == '"') {
          a.append(n / 2, '\\');
          if (n % 2) {
            a += '"';
            p += n + 1;
          } else {
            p += n;  // the quote groups
          }
        } else {
          a.append(n, '\\');
          p += n;
        }
      } else if (*p == '"') {
        if (quoted && p[1] == '"') {
          a += '"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        a += *p++;
      }
    }
    args.push_back(a);
  }
  return args;
}

bool IsProgramFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it holds a '/', else from the
// executable's folder or an absolute $PATH folder. Empty when not found.
std::string FindProgram(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return name;
  char exe[PATH_MAX];
  if (GetModuleFileNameA(nullptr, exe, sizeof exe)) {
    std::string dir(exe);
    dir.erase(dir.rfind('/') + 1);
    if (IsProgramFile(dir + name)) return dir + name;
  }
  const char* path = getenv("PATH");
  std::string list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;  // never the current folder
    if (dir.back() != '/') dir += '/';
    if (IsProgramFile(dir + name)) return dir + name;
  }
  return "";
}

// 0 when the file can be started: an executable ELF program or a "#!"
// script. Checked before the start, so the caller learns why a file does not
// run (a failed exec in the child cannot always be reported back).
DWORD CheckProgram(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return ERROR_ACCESS_DENIED;
  char head[4] = {0, 0, 0, 0};
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return ERROR_ACCESS_DENIED;
  size_t n = fread(head, 1, sizeof head, f);
  fclose(f);
  if (n >= 4 && memcmp(head,
                       "\x7f"
                       "ELF",
                       4) == 0)
    return 0;
  if (n >= 2 && head[0] == '#' && head[1] == '!') return 0;
  return ERROR_BAD_EXE_FORMAT;
}

DWORD SpawnError(int err) { return err == ENOEXEC ? ERROR_BAD_EXE_FORMAT : WinErrorFromErrno(err); }

BOOL CloseProcessObject(PlatformHandle* h) {
  ProcessObject* p = reinterpret_cast<ProcessObject*>(h);
  bool ended;
  {
    std::lock_guard<std::mutex> g(p->lock);
    ended = p->ended;
  }
  if (!ended) {
    pid_t pid = p->pid;
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // reap it when it ends
  }
  delete p;
  return TRUE;
}

ProcessObject* LockProcess(HANDLE h) {
  if (PlatformHandleKindOf(h) != HANDLE_KIND_PROCESS) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  PlatformHandle* obj = PlatformHandleLock(h, HANDLE_KIND_PROCESS);
  if (!obj) return nullptr;
  if (obj->close != CloseProcessObject) {  // a handle of the own process
    PlatformHandleUnlock(obj);
    return nullptr;
  }
  return reinterpret_cast<ProcessObject*>(obj);
}

bool Poll(ProcessObject* p) {
  std::lock_guard<std::mutex> g(p->lock);
  if (p->ended) return true;
  int status = 0;
  pid_t r = waitpid(p->pid, &status, WNOHANG);
  if (r == p->pid) {
    p->ended = true;
    if (p->forced_code >= 0) p->exit_code = static_cast<DWORD>(p->forced_code);
    else if (WIFEXITED(status)) p->exit_code = static_cast<DWORD>(WEXITSTATUS(status));
    else p->exit_code = 128u + static_cast<DWORD>(WTERMSIG(status));
  } else if (r < 0 && errno == ECHILD) {
    p->ended = true;  // reaped elsewhere (or SIGCHLD ignored): status unknown
    p->exit_code = p->forced_code >= 0 ? static_cast<DWORD>(p->forced_code) : 0;
  }
  return p->ended;
}

// Spawns argv[0] (already resolved) with the given environment and folder.
// 0 with the pid, else the errno.
int Spawn(const std::vector<std::string>& args, const std::string& program, char** envp, const char* folder,
          bool inherit, pid_t* pid) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!inherit) posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (folder && *folder) posix_spawn_file_actions_addchdir_np(&fa, folder);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t mask, defaults;
  sigemptyset(&mask);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(pid, program.c_str(), &fa, &attr, argv.data(), envp ? envp : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

bool FolderUsable(const char* folder) {
  if (!folder || !*folder) return true;
  struct stat st;
  return stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ProcessFindProgram(const std::string& name) { return FindProgram(name); }

PLATFORM_INTERNAL DWORD SyncWaitProcess(PlatformHandle* h, DWORD ms) {
  if (h->close != CloseProcessObject) {  // the own process never ends for itself
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  ProcessObject* p = reinterpret_cast<ProcessObject*>(h);
  uint64_t start = SyncMonotonicMs();
  unsigned step = 1;
  for (;;) {
    if (Poll(p)) return WAIT_OBJECT_0;
    uint64_t waited = SyncMonotonicMs() - start;
    if (ms != INFINITE && waited >= ms) return WAIT_TIMEOUT;
    unsigned pause = step;
    if (ms != INFINITE && waited + pause > ms) pause = static_cast<unsigned>(ms - waited);
    SyncSleepMs(pause);
    if (step < 20) step *= 2;
  }
}

int PlatformSplitCommandLine(const char* command_line, int first_is_program, char*** argv) {
  std::vector<std::string> args = Split(command_line, first_is_program != 0);
  char** out = static_cast<char**>(calloc(args.size() + 1, sizeof(char*)));
  if (!out) return -1;
  for (size_t i = 0; i < args.size(); ++i) out[i] = strdup(args[i].c_str());
  *argv = out;
  return static_cast<int>(args.size());
}

void PlatformFreeArgv(char** argv) {
  if (!argv) return;
  for (char** p = argv; *p; ++p) free(*p);
  free(argv);
}

void GetStartupInfoA(STARTUPINFOA* startup) {
  if (!startup) return;
  memset(startup, 0, sizeof *startup);
  startup->cb = sizeof *startup;
  startup->hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup->hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup->hStdError = GetStdHandle(STD_ERROR_HANDLE);
}

BOOL CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL inherit,
                    DWORD, LPVOID environment, LPCSTR folder, STARTUPINFOA*, PROCESS_INFORMATION* pi) {
  if (!pi || ((!application || !*application) && (!command_line || !*command_line))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> args;
  std::string program;
  if (application && *application) {
    // The command line's first word is the program's own name for itself.
    args = Split(command_line, true);
    if (args.empty()) args.push_back(application);
    program = FindProgram(application);
  } else {
    args = Split(command_line, true);
    program = FindProgram(args[0]);
  }
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (DWORD error = CheckProgram(program)) {
    SetLastError(error);
    return FALSE;
  }
  if (!FolderUsable(folder)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  std::vector<char*> envp;
  if (environment) {
    for (char* e = static_cast<char*>(environment); *e; e += strlen(e) + 1) envp.push_back(e);
    envp.push_back(nullptr);
  }
  pid_t pid = 0;
  int rc = Spawn(args, program, environment ? envp.data() : nullptr, folder, inherit != FALSE, &pid);
  if (rc != 0) {
    SetLastError(SpawnError(rc));
    return FALSE;
  }
  ProcessObject* p = new ProcessObject{};
  p->pid = pid;
  p->ended = false;
  p->exit_code = STILL_ACTIVE;
  p->forced_code = -1;
  pi->hProcess = PlatformHandleRegister(&p->head, HANDLE_KIND_PROCESS, CloseProcessObject);
  pi->hThread = nullptr;
  pi->dwProcessId = static_cast<DWORD>(pid);
  pi->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == GetCurrentProcess()) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  ProcessObject* p = LockProcess(process);
  if (!p) {
    if (PlatformHandleKindOf(process) == HANDLE_KIND_PROCESS) {  // the own process
      *exit_code = STILL_ACTIVE;
      return TRUE;
    }
    return FALSE;
  }
  Poll(p);
  {
    std::lock_guard<std::mutex> g(p->lock);
    *exit_code = p->ended ? p->exit_code : STILL_ACTIVE;
  }
  PlatformHandleUnlock(&p->head);
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  ProcessObject* p = LockProcess(process);
  if (!p) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  BOOL ok = TRUE;
  {
    std::lock_guard<std::mutex> g(p->lock);
    if (!p->ended) {
      p->forced_code = static_cast<int>(exit_code & 0x7FFFFFFF);
      if (kill(p->pid, SIGKILL) != 0) {
        SetLastError(WinErrorFromErrno(errno));
        ok = FALSE;
      }
    }
  }
  PlatformHandleUnlock(&p->head);
  return ok;
}

DWORD GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess()) return GetCurrentProcessId();
  ProcessObject* p = LockProcess(process);
  if (!p) return PlatformHandleKindOf(process) == HANDLE_KIND_PROCESS ? GetCurrentProcessId() : 0;
  DWORD pid = static_cast<DWORD>(p->pid);
  PlatformHandleUnlock(&p->head);
  return pid;
}

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR folder, int) {
  auto fail = [](int code, DWORD error) {
    SetLastError(error);
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(code));
  };
  bool open = !verb || !*verb || strcasecmp(verb, "open") == 0;
  bool runas = verb && strcasecmp(verb, "runas") == 0;
  if (!open && !runas) return fail(SE_ERR_NOASSOC, 1155u /* ERROR_NO_ASSOCIATION */);
  if (runas && geteuid() != 0) return fail(SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED);
  if (!file || !*file) return fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
  std::string program = FindProgram(file);
  struct stat st;
  if (program.empty() || stat(program.c_str(), &st) != 0) return fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
  if (!IsProgramFile(program) || CheckProgram(program) == ERROR_BAD_EXE_FORMAT) return fail(SE_ERR_NOASSOC, 1155u);
  if (!FolderUsable(folder)) return fail(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
  std::vector<std::string> args = Split(parameters, false);
  args.insert(args.begin(), file);
  pid_t pid = 0;
  int rc = Spawn(args, program, nullptr, folder, false, &pid);
  if (rc != 0) {
    DWORD error = SpawnError(rc);
    int code = error == ERROR_FILE_NOT_FOUND      ? SE_ERR_FNF
               : error == ERROR_ACCESS_DENIED     ? SE_ERR_ACCESSDENIED
               : error == ERROR_NOT_ENOUGH_MEMORY ? SE_ERR_OOM
               : error == ERROR_BAD_EXE_FORMAT    ? 11 /* ERROR_BAD_FORMAT */
                                                  : SE_ERR_PNF;
    return fail(code, error);
  }
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // nobody waits for it: reap it when it ends
  return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(42));
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) {
    SetLastError(WinErrorFromErrno(errno));
    return 0;
  }
  DWORD len = static_cast<DWORD>(strlen(cwd));
  if (!buffer || size <= len) return len + 1;
  memcpy(buffer, cwd, len + 1);
  return len;
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (!path || chdir(path) != 0) {
    SetLastError(path ? WinErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// The fax service client over the local fax service: each job is handed to
// the renderer program, which tells at once whether it takes the document
// and then renders it in a process of its own.
//
// The renderer is started with an argument vector (never through a shell)
// as "faxrender submit <document> <recipient path>", standard input and error
// on /dev/null and standard output on a pipe. On that pipe it answers one
// line: "0 <job id>" when it took the job, else the Windows error code; then
// it closes the pipe and goes on rendering in the background, while the
// process that answered ends at once, so no child is left to reap here.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "platform/win_fax.h"

extern char** environ;

namespace {

const DWORD kFaxHandleMagic = 0x46617853;  // "FaxS"

struct FaxConnection {
  DWORD magic;
  std::string renderer;
};

// The renderer program: $VAUN_FAX_RENDERER, else "faxrender" beside the
// running program.
std::string RendererPath() {
  const char* configured = getenv("VAUN_FAX_RENDERER");
  if (configured && *configured) return configured;
  char exe[PATH_MAX];
  DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  if (n == 0 || n >= sizeof exe) return std::string();
  std::string path(exe, n);
  size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "faxrender";
}

FaxConnection* Connection(HANDLE handle) {
  FaxConnection* c = static_cast<FaxConnection*>(handle);
  return c && c->magic == kFaxHandleMagic ? c : nullptr;
}

// The recipient path as an absolute path, so the renderer's own working
// folder does not matter.
std::string AbsolutePath(const char* path) {
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return std::string();
  return std::string(cwd) + "/" + path;
}

// Starts the renderer for one job and reads its answer; the Windows error
// code, 0 when the job was taken (*job_id set).
DWORD SubmitJob(const std::string& renderer, const std::string& document, const std::string& recipient, DWORD* job_id) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return WinErrorFromErrno(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The job outlives this process: it keeps none of its descriptors (a
  // web server waits for the end of its program's output).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const char* argv[] = {renderer.c_str(), "submit", document.c_str(), recipient.c_str(), nullptr};
  // The service keeps real time even when its client runs on a simulated
  // clock: its time limits and log locks must hold.
  std::vector<char*> env;
  for (char** e = environ; *e; e++)
    if (strncmp(*e, "VAUN_SIMULATED_TIME=", 20) != 0) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  char answer[64];
  size_t have = 0;
  for (;;) {
    ssize_t n = read(fds[0], answer + have, sizeof answer - 1 - have);
    if (n > 0) {
      have += static_cast<size_t>(n);
      if (have < sizeof answer - 1) continue;
    } else if (n < 0 && errno == EINTR) {
      continue;
    }
    break;
  }
  close(fds[0]);
  answer[have] = 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  char* end = nullptr;
  unsigned long code = strtoul(answer, &end, 10);
  if (end == answer) return ERROR_SERVICE_DOES_NOT_EXIST;  // ended without an answer
  if (code != 0) return static_cast<DWORD>(code);
  *job_id = static_cast<DWORD>(strtoul(end, nullptr, 10));
  return 0;
}

}  // namespace

BOOL FaxConnectFaxServerA(LPCSTR machine, HANDLE* fax_handle) {
  if (!fax_handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fax_handle = nullptr;
  if (machine && *machine) {
    SetLastError(ERROR_BAD_NETPATH);
    return FALSE;
  }
  std::string renderer = RendererPath();
  if (renderer.empty() || access(renderer.c_str(), X_OK) != 0) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return FALSE;
  }
  FaxConnection* c = new FaxConnection{kFaxHandleMagic, renderer};
  *fax_handle = c;
  return TRUE;
}

BOOL FaxCompleteJobParamsA(FAX_JOB_PARAMA** job_params, FAX_COVERPAGE_INFOA** cover_info) {
  if (!job_params || !cover_info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Each buffer holds its record and the texts it points to.
  char user[128] = "";
  DWORD user_size = sizeof user;
  if (!GetUserNameA(user, &user_size)) user[0] = 0;
  size_t text = strlen(user) + 1;
  char* job = static_cast<char*>(calloc(1, sizeof(FAX_JOB_PARAMA) + text));
  char* cover = static_cast<char*>(calloc(1, sizeof(FAX_COVERPAGE_INFOA) + text));
  if (!job || !cover) {
    free(job);
    free(cover);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  FAX_JOB_PARAMA* j = reinterpret_cast<FAX_JOB_PARAMA*>(job);
  FAX_COVERPAGE_INFOA* c = reinterpret_cast<FAX_COVERPAGE_INFOA*>(cover);
  memcpy(job + sizeof *j, user, text);
  memcpy(cover + sizeof *c, user, text);
  j->SizeOfStruct = sizeof *j;
  j->SenderName = job + sizeof *j;
  j->ScheduleAction = JSA_NOW;
  j->DeliveryReportType = DRT_NONE;
  c->SizeOfStruct = sizeof *c;
  c->SdrName = cover + sizeof *c;
  GetLocalTime(&c->TimeSent);
  *job_params = j;
  *cover_info = c;
  return TRUE;
}

BOOL FaxSendDocumentA(HANDLE fax_handle, LPCSTR file_name, FAX_JOB_PARAMA* job_params,
                      const FAX_COVERPAGE_INFOA* cover_info, LPDWORD job_id) {
  FaxConnection* c = Connection(fax_handle);
  if (!c) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!file_name || !*file_name || !job_params || !job_params->RecipientNumber || !*job_params->RecipientNumber) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (cover_info || job_params->ScheduleAction != JSA_NOW) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  struct stat st;
  if (stat(file_name, &st) != 0) {
    SetLastError(WinErrorFromErrno(errno));
    return FALSE;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::string document = AbsolutePath(file_name);
  std::string recipient = AbsolutePath(job_params->RecipientNumber);
  if (document.empty() || recipient.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  DWORD id = 0;
  DWORD error = SubmitJob(c->renderer, document, recipient, &id);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  if (job_id) *job_id = id;
  return TRUE;
}

void FaxFreeBuffer(LPVOID buffer) { free(buffer); }

BOOL FaxClose(HANDLE fax_handle) {
  FaxConnection* c = Connection(fax_handle);
  if (!c) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  c->magic = 0;
  delete c;
  return TRUE;
}

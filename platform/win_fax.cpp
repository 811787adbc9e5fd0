// The fax service client over the local fax service: each job is handed to
// the renderer program, which tells at once whether it takes the document
// and then renders it in a process of its own.
//
// The renderer is started by the program runner (an argument vector, never a
// shell) as "faxrender submit <document> <recipient path>", standard input
// and error on /dev/null and standard output on a pipe. On that pipe it answers one
// line: "0 <job id>" when it took the job, else the Windows error code; then
// it closes the pipe and goes on rendering in the background, while the
// process that answered ends at once, so no child is left to reap here.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process_run.h"
#include "platform/win32.h"
#include "platform/win_fax.h"

namespace {

const DWORD kFaxHandleMagic = 0x46617853;  // "FaxS"

// A job this connection submitted: the read end of its pipe (-1 once the
// job has ended) and what its last line said.
struct FaxJob {
  DWORD id;
  int fd;
  std::string said;
  bool ended;
};

struct FaxConnection {
  DWORD magic;
  std::string renderer;
  std::vector<FaxJob> jobs;
};

FaxJob* FindJob(FaxConnection* c, DWORD id) {
  for (FaxJob& j : c->jobs)
    if (j.id == id) return &j;
  return nullptr;
}

// Reads what the job has written so far, waiting up to wait_ms for more.
void PollJob(FaxJob* j, int wait_ms) {
  while (j->fd >= 0) {
    pollfd p = {j->fd, POLLIN, 0};
    int n = poll(&p, 1, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    char buf[256];
    ssize_t got = read(j->fd, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      close(j->fd);
      j->fd = -1;
      j->ended = true;
      return;
    }
    if (j->said.size() < 256) j->said.append(buf, static_cast<size_t>(got));
  }
}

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

// The connection's job of that number; null with ERROR_INVALID_HANDLE (no
// connection) or ERROR_INVALID_PARAMETER (no such job).
FaxJob* JobOf(HANDLE handle, DWORD job_id) {
  FaxConnection* c = Connection(handle);
  if (!c) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  FaxJob* j = FindJob(c, job_id);
  if (!j) SetLastError(ERROR_INVALID_PARAMETER);
  return j;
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
// code, 0 when the job was taken (*job_id set, *job_fd the pipe on which
// the job reports its end).
DWORD SubmitJob(const std::string& renderer, const std::string& document, const std::string& recipient, DWORD* job_id,
                int* job_fd) {
  // The service keeps real time even when its client runs on a simulated
  // clock: its time limits and log locks must hold. The job outlives this
  // process and keeps none of its descriptors but the pipe (a web server
  // waits for the end of its program's output), as the runner starts every
  // program.
  ProcessRunOptions options;
  options.unset_env = {"VAUN_SIMULATED_TIME"};
  int fd = -1;
  const int pid = ProcessStart({renderer, "submit", document, recipient}, &fd, options);
  if (pid < 0) return ERROR_SERVICE_DOES_NOT_EXIST;
  // The answer is the first line; what follows is the job's end.
  std::string answer;
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n' || answer.size() >= 63) break;
    answer += c;
  }
  // The program that answered ends at once; the job goes on in a process
  // of its own.
  ProcessWait(pid);
  const char* text = answer.c_str();
  char* end = nullptr;
  unsigned long code = strtoul(text, &end, 10);
  if (end == text || code != 0) {
    close(fd);
    return end == text ? ERROR_SERVICE_DOES_NOT_EXIST : static_cast<DWORD>(code);  // no answer: it ended
  }
  *job_id = static_cast<DWORD>(strtoul(end, nullptr, 10));
  *job_fd = fd;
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
  FaxConnection* c = new FaxConnection{kFaxHandleMagic, renderer, {}};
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
  int fd = -1;
  DWORD error = SubmitJob(c->renderer, document, recipient, &id, &fd);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  c->jobs.push_back(FaxJob{id, fd, std::string(), false});
  if (job_id) *job_id = id;
  return TRUE;
}

BOOL FaxGetJobA(HANDLE fax_handle, DWORD job_id, FAX_JOB_ENTRYA** job_entry) {
  FaxJob* j = JobOf(fax_handle, job_id);
  if (!j) return FALSE;
  if (!job_entry) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PollJob(j, 0);
  bool done = j->said.find("done") != std::string::npos;
  if (done) {
    SetLastError(ERROR_INVALID_PARAMETER);  // delivered: no longer queued
    return FALSE;
  }
  FAX_JOB_ENTRYA* e = static_cast<FAX_JOB_ENTRYA*>(calloc(1, sizeof *e));
  if (!e) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  e->SizeOfStruct = sizeof *e;
  e->JobId = job_id;
  // A job that ended without saying it delivered has failed.
  e->QueueStatus = j->ended ? JS_FAILED : JS_INPROGRESS;
  *job_entry = e;
  return TRUE;
}

BOOL FaxAbort(HANDLE fax_handle, DWORD job_id) {
  FaxJob* j = JobOf(fax_handle, job_id);
  if (!j) return FALSE;
  PollJob(j, 0);
  if (j->ended) return TRUE;
  // The job's number is its process; it is ours only while its pipe is open.
  kill(static_cast<pid_t>(job_id), SIGTERM);
  const DWORD start = PlatformRealTickCount();
  while (!j->ended && PlatformRealTickCount() - start < 10000) PollJob(j, 100);
  if (!j->ended) {
    kill(static_cast<pid_t>(job_id), SIGKILL);
    PollJob(j, 2000);
  }
  return TRUE;
}

BOOL FaxWaitJob(HANDLE fax_handle, DWORD job_id, DWORD wait_ms) {
  FaxJob* j = JobOf(fax_handle, job_id);
  if (!j) return TRUE;
  if (PlatformClockIsSimulated()) {
    // A sleep of the simulated clock passes at once; the job keeps real time.
    PollJob(j, 0);
    if (!j->ended) Sleep(wait_ms);
    PollJob(j, 0);
  } else {
    // PollJob returns at the end of the channel, or after wait_ms of silence.
    const DWORD start = PlatformRealTickCount();
    for (DWORD spent = 0; !j->ended && spent < wait_ms; spent = PlatformRealTickCount() - start) {
      PollJob(j, static_cast<int>(wait_ms - spent));
    }
  }
  return j->ended;
}

void FaxFreeBuffer(LPVOID buffer) { free(buffer); }

BOOL FaxClose(HANDLE fax_handle) {
  FaxConnection* c = Connection(fax_handle);
  if (!c) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  for (FaxJob& j : c->jobs)
    if (j.fd >= 0) close(j.fd);
  c->magic = 0;
  delete c;
  return TRUE;
}

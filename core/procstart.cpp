// Starting programs: restart of the running program, single command lines
// and the start-up batch. Command lines are split into arguments and started
// directly by the platform layer; no shell sees them.
#include "core/procstart.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/folders.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/strutil.h"

namespace {

// Starts a command line as the system starts every process: no handles
// inherited, the caller's environment and folder.
BOOL StartProcess(const char* command_line, PROCESS_INFORMATION* pi) {
  std::string line(command_line ? command_line : "");
  STARTUPINFOA si;
  GetStartupInfoA(&si);
  memset(pi, 0, sizeof *pi);
  return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr, &si,
                        pi);
}

// Waits up to seconds for the process; 1 when it ended in time.
int WaitEnded(HANDLE process, long long seconds) {
  long long ms = seconds * 1000;
  if (ms >= static_cast<long long>(INFINITE)) ms = INFINITE - 1;  // a long wait, never an endless one
  DWORD r = WaitForSingleObject(process, static_cast<DWORD>(ms));
  if (r == WAIT_OBJECT_0) return 1;
  if (r == WAIT_TIMEOUT) SetLastError(ERROR_TIMEOUT);
  return 0;
}

// Appends one argument in double quotes so that the command line splits back
// into exactly this text: quotes are escaped, and backslashes before a quote
// are doubled. An ordinary path comes out as quote, path, quote.
void AppendQuoted(std::string& line, const char* arg) {
  line += '"';
  size_t backslashes = 0;
  for (const char* p = arg; *p; ++p) {
    if (*p == '\\') {
      ++backslashes;
    } else if (*p == '"') {
      line.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    line += *p;
  }
  line.append(backslashes, '\\');
  line += '"';
}

int ShellRestart(const char* verb, const char* routine, const char* parameters, bool exit_after) {
  char exe[MAX_PATH] = "", folder[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  StrLCopy(folder, exe, sizeof folder);
  char* slash = strrchr(folder, '/');
  if (slash) slash[1] = 0;
  INT_PTR r = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, verb, exe, parameters, folder, SW_SHOWNORMAL));
  if (r > 32) {
    if (exit_after) exit(0);
    return 1;
  }
  DWORD error = r == 0 ? ERROR_NOT_ENOUGH_MEMORY : static_cast<DWORD>(r);
  char what[96];
  snprintf(what, sizeof what, "%s failed", routine);
  LogSystemError("procstart", exe, what, error);
  SetLastError(error);
  return 0;
}

}  // namespace

int RestartCommandLine(char* out, int size, int flag, const char* profile) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  char exe[MAX_PATH] = "";
  DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  if (n == 0 || n >= sizeof exe) return 0;
  if (!profile) profile = ProfileGetFilePath();
  std::string line;
  AppendQuoted(line, exe);
  line += flag ? " +r " : " -r ";
  AppendQuoted(line, profile ? profile : "");
  // A cut command line would start the program with a wrong profile path.
  if (line.size() >= static_cast<size_t>(size)) return 0;
  StrLCopy(out, line.c_str(), size);
  return 1;
}

int RestartWithProfile(int flag, const char* profile) {
  char line[MAX_PATH];
  if (!RestartCommandLine(line, sizeof line, flag, profile)) {
    LogError("procstart", nullptr, "restart failed: command line longer than %d characters",
             static_cast<int>(sizeof line) - 1);
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  LogNote("procstart", line, "restarting");
  PROCESS_INFORMATION pi;
  BOOL ok = StartProcess(line, &pi);
  if (ok) CloseHandle(pi.hProcess);  // the new process runs on its own
  return ok;
}

int LaunchProgram(const char* command_line, int wait, int seconds) {
  if (!command_line) return 0;
  PROCESS_INFORMATION pi;
  if (!StartProcess(command_line, &pi)) return 0;
  int result = wait ? WaitEnded(pi.hProcess, seconds < 0 ? 0 : seconds) : 1;
  DWORD error = GetLastError();
  CloseHandle(pi.hProcess);
  SetLastError(error);
  return result;
}

int RunStartupBatch(const char* path, int delete_after) {
  FILE* f = path ? fopen(path, "r") : nullptr;
  if (!f) return 0;
  LogNote("procstart", path, "process startup batch");
  char line[512];
  while (fgets(line, sizeof line, f)) {
    // A line longer than the buffer is refused whole: its tail read as a
    // line of its own would run as a command nobody wrote.
    if (!strchr(line, '\n')) {
      int ch = fgetc(f);
      if (ch == '\r') ch = fgetc(f);
      if (ch != EOF && ch != '\n') {
        while ((ch = fgetc(f)) != EOF && ch != '\n') {
        }
        LogError("procstart", path, "line longer than %d characters, not run", static_cast<int>(sizeof line) - 1);
        continue;
      }
    }
    StrTrim(line);
    if (!line[0] || line[0] == ';' || line[0] == '#') continue;
    char* sep = line + strcspn(line, " \t");
    if (!*sep) continue;  // one word: nothing to start
    const char* command = sep + 1;
    if (!*command) continue;
    long long seconds = 0;
    for (const char* p = line; *p >= '0' && *p <= '9'; ++p) {
      seconds = seconds * 10 + (*p - '0');
      if (seconds > 100000000) seconds = 100000000;
    }
    PROCESS_INFORMATION pi;
    int ok = 0;
    if (StartProcess(command, &pi)) {
      ok = seconds == 0 ? 1 : WaitEnded(pi.hProcess, seconds);
      DWORD error = GetLastError();
      CloseHandle(pi.hProcess);  // a program that outlives its wait keeps running
      SetLastError(error);
    }
    if (ok) LogNote("procstart", command, "process started");
    else LogError("procstart", command, "process not started (error %u)", static_cast<unsigned>(GetLastError()));
  }
  fclose(f);
  if (delete_after) {
    if (DeleteFileA(path)) LogNote("procstart", path, "process startup batch deleted");
    else LogSystemError("procstart", path, "DeleteFile() failed", GetLastError());
  }
  return 1;
}

int RestartProcessElevated(const char* parameters) {
  return ShellRestart("runas", "RestartProcessElevated", parameters, true);
}

int RestartProcess(const char* parameters) { return ShellRestart("open", "RestartProcess", parameters, true); }

int RespawnProcess(const char* parameters) { return ShellRestart("open", "RespawnProcess", parameters, false); }

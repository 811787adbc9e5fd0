// Processes: CreateProcessA, ShellExecuteA and friends over posix_spawn.
//
// No shell is ever involved. A command line is split into the program and its
// arguments by the Windows rules (double quotes group, backslashes escape a
// quote only in front of one; the program name ends at the first blank or at
// its closing quote) and the program is started directly. A program name
// without '/' is looked for in the executable's folder, then in $PATH, never
// in the current folder. A file that is neither an ELF program nor a script
// with a "#!" line does not run (ERROR_BAD_EXE_FORMAT).
//
// A process handle is waited for with WaitForSingleObject (WAIT_OBJECT_0 once
// the child has ended) and gives its exit status with GetExitCodeProcess
// (STILL_ACTIVE while it runs; 128 + the signal for a child that a signal
// ended). Closing the handle of a child that still runs leaves it running;
// it is reaped when it ends.
#pragma once
#include "platform/win_types.h"

#ifndef VAUN_HWND_DEFINED
#define VAUN_HWND_DEFINED
typedef void* HWND;
#endif

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;  // always NULL: the child's threads have no handles here
  DWORD dwProcessId;
  DWORD dwThreadId;
};

#define CREATE_DEFAULT_ERROR_MODE 0x04000000u
#define CREATE_NEW_CONSOLE 0x00000010u
#define CREATE_NO_WINDOW 0x08000000u
#define DETACHED_PROCESS 0x00000008u

#define SW_HIDE 0
#define SW_SHOWNORMAL 1

// ShellExecuteA results at or below 32 are errors.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

// Starts the program of the command line (application NULL) or the given
// application with the command line's arguments. The environment block,
// when given, is "NAME=value\0...\0\0"; NULL is the caller's environment.
// folder NULL: the caller's current folder. With inherit FALSE the child gets
// no descriptors but standard input, output and error. pi gets the process
// handle and id.
PLATFORM_API BOOL CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES process_sa,
                                 LPSECURITY_ATTRIBUTES thread_sa, BOOL inherit, DWORD flags, LPVOID environment,
                                 LPCSTR folder, STARTUPINFOA* startup, PROCESS_INFORMATION* pi);
PLATFORM_API void GetStartupInfoA(STARTUPINFOA* startup);
PLATFORM_API BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
// Sends SIGKILL; the exit code then reads as exit_code.
PLATFORM_API BOOL TerminateProcess(HANDLE process, UINT exit_code);
PLATFORM_API DWORD GetProcessId(HANDLE process);

// Verbs: NULL or "open" start the program with the parameters (split like a
// command line's arguments) in the folder (NULL: the current one); "runas"
// does the same only when the process already runs as root (there is no
// elevation here; otherwise SE_ERR_ACCESSDENIED). A file that is no program
// gives SE_ERR_NOASSOC. Success is a value above 32; the last error is set on
// failure.
PLATFORM_API HINSTANCE ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR folder, int show);

PLATFORM_API DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
PLATFORM_API BOOL SetCurrentDirectoryA(LPCSTR path);

// Splits a command line by the Windows rules into at most max arguments
// (first_is_program: the first one ends at its closing quote or first blank,
// without escapes). Each argument is a new heap text; the result is their
// count. Free with PlatformFreeArgv.
PLATFORM_API int PlatformSplitCommandLine(const char* command_line, int first_is_program, char*** argv);
PLATFORM_API void PlatformFreeArgv(char** argv);

// System information for logs and reports, process start and restart, the
// start-up batch, timed locks, process load and the log snapshot.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/win32.h"

// Descriptions: written with a line feed to file when it is given, else
// logged; copied into (out, size) when out is given and size is not 0.
void SysInfoCpu(FILE* file, char* out, int size);
void SysInfoOs(FILE* file, char* out, int size);
void SysInfoUser(FILE* file, char* out, int size);
int CpuIsVirtualized(void);
// major * 256 + minor
int OsVersion(void);
int NativeArchitecture(void);
// UTC = local time + bias (minutes); 0 when unknown.
int UtcBiasMinutes(void);
// "<computer>\<user>"; out is emptied first; 0 on failure.
int GetSamUserName(char* out, int size);
int GetSamUserNameW(uint16_t* out, int size);
int IsElevated(void);

// Starts the running program again with "+r"/"-r" and the profile path
// (NULL: the profile in use). Nonzero when it started; this process goes on.
int RestartWithProfile(int flag, const char* profile);
// The command line for RestartWithProfile; 0 when it does not fit size.
int RestartCommandLine(char* out, int size, int flag, const char* profile);
// Starts a command line (never through a shell); with wait, waits up to
// seconds for it to end. 0 when it did not start, the wait failed or ran out.
int LaunchProgram(const char* command_line, int wait, int seconds);
// Works through a start-up batch file: lines "<seconds> <command line>";
// empty lines and lines beginning with ';' or '#' are skipped. 0 when the
// file cannot be opened.
int RunStartupBatch(const char* path, int delete_after);
// Start the running program's executable again with the parameters (split
// like a command line's arguments), in its folder. RestartProcess and
// RestartProcessElevated end this process with exit code 0 once it started;
// RespawnProcess returns 1. On failure: logged, the error as last error, 0.
int RestartProcessElevated(const char* parameters);
int RestartProcess(const char* parameters);
int RespawnProcess(const char* parameters);
// Asks the system to reboot (platform: VAUN_REBOOT_COMMAND, default
// "systemctl reboot"), once more after enabling the shutdown privilege; the
// second attempt's result.
int SysReboot(void);
// The process's processor load since the previous call, 0..99 (0 first).
int ProcessCpuPercent(void);
// The process's working set in bytes; 0 when unknown.
size_t ProcessWorkingSet(void);
// The size of a section object; 0 where the system has none.
uint32_t SectionSize(HANDLE section);

// Enter a critical section, trying every 100 ms for up to seconds; 0 (logged,
// LockTimeoutFlag set) when the time is up.
int MutexEnterTimed(CRITICAL_SECTION* section, int seconds);
int MutexEnterTimedAt(CRITICAL_SECTION* section, int seconds, const char* file, unsigned line);

// Desktop wrappers bound at run time: neutral results where the system lacks
// the function (0; E_ACCESSDENIED for the theme).
int AllowWindowMessage(HWND window, UINT message, DWORD action);
int ShutdownBlockReason(HWND window, const char* text);
int DwmCompositionEnabled(void);
HRESULT SetWindowThemeDyn(HWND window, const uint16_t* app_name, const uint16_t* id_list);

// on: standard output goes to the terminal (a new console where there is
// none), line-buffered; 1, or 0 when no console could be had. on = 0: the
// console is released; FreeConsole's result.
int SysConsole(int on);
// Puts the text on the desktop clipboard; 0 for NULL text, without a desktop
// session, or when the text could not be handed over.
int ClipboardSetText(const char* text);

// Packs the logs and settings into a new zip file in the temporary folder
// (readable by its owner only) and writes its path into out; 0 on failure.
int LogSnapshotZip(char* out, int size, const char* comment);

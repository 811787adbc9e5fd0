// Starting programs: restart of the running program, single command lines
// and the start-up batch.
#pragma once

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

// The text log: one time-stamped line per call in the log file of the running
// program.
#pragma once
#include "platform/win32.h"

void LogWrite(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogSetMode(int mode);
int LogGetMode(void);
HMODULE LogSetModule(HMODULE module);
int LogSetOptions(int options);
void LogGetFolder(char* out, int size);
void LogGetFilePath(char* out, int size, const char* name);
void LogFlushQueue(void);

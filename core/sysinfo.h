// System information for logs and reports: processor, system and user
// descriptions, version, time zone, elevation, process load and working set.
#pragma once
#include <cstddef>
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

// The process's processor load since the previous call, 0..99 (0 first).
int ProcessCpuPercent(void);
// The process's working set in bytes; 0 when unknown.
size_t ProcessWorkingSet(void);
// The size of a section object; 0 where the system has none.
uint32_t SectionSize(HANDLE section);

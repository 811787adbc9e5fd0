// System information: computer and user names, version, processor
// architecture, time zone, process times and memory.
//
// The version is the Linux kernel's (major.minor of its release); the
// computer name is the host name up to its first '.', at most 15 characters;
// the user is the process's effective user.
#pragma once
#include "platform/win_file.h"
#include "platform/win_time.h"
#include "platform/win_types.h"

#define MAX_COMPUTERNAME_LENGTH 15
#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111u
#endif
#ifndef ERROR_NONE_MAPPED
#define ERROR_NONE_MAPPED 1332u
#endif

PLATFORM_API BOOL GetComputerNameA(LPSTR out, LPDWORD size);
PLATFORM_API BOOL GetUserNameA(LPSTR out, LPDWORD size);

typedef enum { NameUnknown = 0, NameFullyQualifiedDN = 1, NameSamCompatible = 2 } EXTENDED_NAME_FORMAT;
// NameSamCompatible only: "<computer>\<user>". *size: the length written
// (without the terminator), or the size needed with ERROR_MORE_DATA.
PLATFORM_API BOOL GetUserNameExA(EXTENDED_NAME_FORMAT format, LPSTR out, ULONG* size);
PLATFORM_API BOOL GetUserNameExW(EXTENDED_NAME_FORMAT format, WCHAR* out, ULONG* size);

// Low byte: major version, next byte: minor version, high word: build.
PLATFORM_API DWORD GetVersion(void);
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
#define VER_PLATFORM_WIN32_NT 2
PLATFORM_API BOOL GetVersionExA(OSVERSIONINFOA* info);

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF
struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  uintptr_t dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
// The machine's own architecture (an i386 program on x86-64: AMD64).
PLATFORM_API void GetNativeSystemInfo(SYSTEM_INFO* info);
// The architecture this program runs as (INTEL for i386 programs).
PLATFORM_API void GetSystemInfo(SYSTEM_INFO* info);

struct TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes: UTC = local time + bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
#define TIME_ZONE_ID_UNKNOWN 0u
#define TIME_ZONE_ID_STANDARD 1u
#define TIME_ZONE_ID_DAYLIGHT 2u
#define TIME_ZONE_ID_INVALID 0xFFFFFFFFu
// From the zone of TZ at the layer's clock's present time. A zone without
// summer time answers TIME_ZONE_ID_UNKNOWN. The transition dates are not
// filled in (zeroed).
PLATFORM_API DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info);

// The own process only (GetCurrentProcess or OpenProcess of the own id):
// creation time on the layer's clock, exit time 0, kernel and user time.
PLATFORM_API BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit_time, FILETIME* kernel,
                                  FILETIME* user);
// The layer's clock as a file time.
PLATFORM_API void GetSystemTimeAsFileTime(FILETIME* ft);

struct PROCESS_MEMORY_COUNTERS {
  DWORD cb;
  DWORD PageFaultCount;
  size_t PeakWorkingSetSize;
  size_t WorkingSetSize;
  size_t QuotaPeakPagedPoolUsage;
  size_t QuotaPagedPoolUsage;
  size_t QuotaPeakNonPagedPoolUsage;
  size_t QuotaNonPagedPoolUsage;
  size_t PagefileUsage;
  size_t PeakPagefileUsage;
};
// The own process only: resident size as the working set, its peak, page faults.
PLATFORM_API BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size);

// TRUE when the process runs as root.
PLATFORM_API BOOL IsUserAnAdmin(void);

// Section objects: the layer has none, so every handle is refused with
// STATUS_INVALID_HANDLE and nothing is written to info.
typedef LONG NTSTATUS;
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
PLATFORM_API NTSTATUS NtQuerySection(HANDLE section, int info_class, void* info, ULONG length, ULONG* returned);

// System information from the kernel, the password database and /proc.
#include <pwd.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/win32.h"
#include "platform/win_sysinfo.h"

namespace {

// File times count 100 ns units from 1601; adding this to ms * 10000 since 1970 converts. For
// example, the instant 0 ms becomes exactly this value.
constexpr int64_t kEpoch1601 = 116444736000000000LL;  // 100 ns units from 1601 to 1970

// Takes the host name up to its first '.', then cuts it to MAX_COMPUTERNAME_LENGTH (15)
// characters: "alpha.beta" gives "alpha". A failed or empty gethostname gives "localhost".
std::string ComputerName() {
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) strcpy(host, "localhost");
  // gethostname need not terminate a truncated name, so the last byte is forced to 0.
  host[sizeof host - 1] = 0;
  std::string name(host);
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.size() > MAX_COMPUTERNAME_LENGTH) name.erase(MAX_COMPUTERNAME_LENGTH);
  return name;
}

// Reads the effective user's name with the reentrant lookup. When there is no entry, or it does
// not fit the 4096-byte buffer, the result is the numeric uid as text, such as "1000".
std::string UserName() {
  uid_t uid = geteuid();
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) return found->pw_name;
  return std::to_string(static_cast<unsigned>(uid));
}

// Copies text with its terminator when it fits size; *size gets the size used
// (with the terminator) or needed.
BOOL CopyOut(const std::string& text, LPSTR out, LPDWORD size, DWORD too_small) {
  // Without a size there is nothing to report the needed length in.
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD need = static_cast<DWORD>(text.size() + 1);
  // A null out is a size query. For "alpha", need is 6, so *size 1 gives FALSE with *size 6 and
  // the caller's too_small code.
  if (!out || *size < need) {
    *size = need;
    SetLastError(too_small);
    return FALSE;
  }
  memcpy(out, text.c_str(), need);
  *size = need;
  return TRUE;
}

// Parses the leading numbers of the kernel release: "5.15.167-generic" gives 5, 15, 167. Fields
// that do not parse, or a failed uname, stay 0.
void KernelVersion(DWORD* major, DWORD* minor, DWORD* build) {
  struct utsname u;
  unsigned a = 0, b = 0, c = 0;
  if (uname(&u) == 0) sscanf(u.release, "%u.%u.%u", &a, &b, &c);
  *major = a;
  *minor = b;
  *build = c;
}

// Splits a 64-bit file time into its halves. A null target is skipped, so callers can pass
// optional outputs straight through.
void SetFileTime(FILETIME* ft, int64_t value) {
  if (!ft) return;
  ft->dwLowDateTime = static_cast<DWORD>(value);
  ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
}

// Accepts the current-process pseudo-handle, or a process handle whose id is this process's own.
bool IsOwnProcess(HANDLE process) {
  return process == GetCurrentProcess() ||
         (PlatformHandleKindOf(process) == HANDLE_KIND_PROCESS && GetProcessId(process) == GetCurrentProcessId());
}

WORD ArchitectureOf(const char* machine) {
  if (!strcmp(machine, "x86_64")) return PROCESSOR_ARCHITECTURE_AMD64;
  // The 64-bit ARM names are checked before the "arm" prefix, which would also match "arm64".
  if (!strcmp(machine, "aarch64") || !strcmp(machine, "arm64")) return PROCESSOR_ARCHITECTURE_ARM64;
  if (!strncmp(machine, "arm", 3)) return PROCESSOR_ARCHITECTURE_ARM;
  // Matches i386 through i686: an 'i', any character, then exactly "86".
  if (machine[0] == 'i' && !strcmp(machine + 2, "86")) return PROCESSOR_ARCHITECTURE_INTEL;
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

// Zeroes every field, so the address range, processor type, level and revision stay 0.
void FillSystemInfo(SYSTEM_INFO* info, WORD arch) {
  memset(info, 0, sizeof *info);
  info->wProcessorArchitecture = arch;
  long page = sysconf(_SC_PAGESIZE);
  // When sysconf cannot report a value, the fallbacks are a 4096-byte page and one processor.
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = cpus > 0 ? static_cast<DWORD>(cpus) : 1;
  // One bit per online processor: 4 processors give 0xF. At the word width or above, every bit is
  // set, because shifting by the full width is undefined.
  info->dwActiveProcessorMask = info->dwNumberOfProcessors >= sizeof(uintptr_t) * 8
                                    ? ~uintptr_t(0)
                                    : (uintptr_t(1) << info->dwNumberOfProcessors) - 1;
  info->dwAllocationGranularity = 65536;
}

// Each byte becomes one WCHAR unit, with no UTF-8 decoding. Output is cut to units - 1 and always
// terminated; a null text gives an empty string. units must be at least 1.
void Widen(WCHAR* out, int units, const char* text) {
  int i = 0;
  for (; text && text[i] && i < units - 1; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[i] = 0;
}

}  // namespace

BOOL GetComputerNameA(LPSTR out, LPDWORD size) { return CopyOut(ComputerName(), out, size, ERROR_BUFFER_OVERFLOW); }

BOOL GetUserNameA(LPSTR out, LPDWORD size) { return CopyOut(UserName(), out, size, ERROR_INSUFFICIENT_BUFFER); }

// The ULONG size travels through a DWORD for CopyOut. On success *size is the length without the
// terminator; on failure it is the needed size with it. For "alpha\bob" that is 9 on success, and
// 10 after a too-small size such as 3.
BOOL GetUserNameExA(EXTENDED_NAME_FORMAT format, LPSTR out, ULONG* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (format != NameSamCompatible) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  std::string name = ComputerName() + "\\" + UserName();
  DWORD n = *size;
  if (!CopyOut(name, out, &n, ERROR_MORE_DATA)) {
    *size = n;
    return FALSE;
  }
  *size = n - 1;
  return TRUE;
}

// Same contract as the A form, counted in WCHAR units, with each byte widened by Widen.
BOOL GetUserNameExW(EXTENDED_NAME_FORMAT format, WCHAR* out, ULONG* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (format != NameSamCompatible) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  std::string name = ComputerName() + "\\" + UserName();
  ULONG need = static_cast<ULONG>(name.size() + 1);
  if (!out || *size < need) {
    *size = need;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  Widen(out, static_cast<int>(need), name.c_str());
  *size = need - 1;
  return TRUE;
}

DWORD GetVersion(void) {
  DWORD major, minor, build;
  KernelVersion(&major, &minor, &build);
  // Release 5.15.167 gives 5 | 15 << 8 | 167 << 16 = 0x00A70F05. The build is masked to 15 bits.
  return (major & 0xFF) | (minor & 0xFF) << 8 | (build & 0x7FFF) << 16;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  // dwOSVersionInfoSize must be set by the caller to at least the struct size. Only the version
  // fields, the platform id and an empty szCSDVersion are written.
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  KernelVersion(&info->dwMajorVersion, &info->dwMinorVersion, &info->dwBuildNumber);
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = 0;
  return TRUE;
}

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  struct utsname u;
  FillSystemInfo(info, uname(&u) == 0 ? ArchitectureOf(u.machine) : PROCESSOR_ARCHITECTURE_UNKNOWN);
}

// The architecture is fixed at compile time: an i386 build reports INTEL even on an x86-64 kernel,
// and an x86-64 build reports AMD64. Other builds ask the kernel.
void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
#if defined(__i386__)
  FillSystemInfo(info, PROCESSOR_ARCHITECTURE_INTEL);
#elif defined(__x86_64__)
  FillSystemInfo(info, PROCESSOR_ARCHITECTURE_AMD64);
#else
  GetNativeSystemInfo(info);
#endif
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  memset(info, 0, sizeof *info);
  // tzset re-reads TZ, so a changed environment takes effect. The present moment comes from the
  // layer's clock, which can be simulated.
  tzset();
  time_t now = static_cast<time_t>(PlatformTimeNow());
  struct tm local;
  if (!localtime_r(&now, &local)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  // Standard time is the smaller of the offsets in January and July.
  struct tm probe = local;
  probe.tm_mon = 0;
  probe.tm_mday = 1;
  probe.tm_hour = 12;
  // Noon on the first of the month, with tm_isdst -1, lets mktime decide for itself whether summer
  // time is in force on that day.
  probe.tm_isdst = -1;
  time_t jan = mktime(&probe);
  struct tm jan_tm, jul_tm;
  localtime_r(&jan, &jan_tm);
  probe = local;
  probe.tm_mon = 6;
  probe.tm_mday = 1;
  probe.tm_hour = 12;
  probe.tm_isdst = -1;
  time_t jul = mktime(&probe);
  localtime_r(&jul, &jul_tm);
  // The smaller offset is standard time in both hemispheres. Sydney: January +39600 s and July
  // +36000 s give Bias -600 and DaylightBias -60. Kolkata: both +19800 s give Bias -330 and
  // TIME_ZONE_ID_UNKNOWN, with DaylightBias left 0 by the memset.
  long std_off = jan_tm.tm_gmtoff < jul_tm.tm_gmtoff ? jan_tm.tm_gmtoff : jul_tm.tm_gmtoff;
  long dst_off = jan_tm.tm_gmtoff < jul_tm.tm_gmtoff ? jul_tm.tm_gmtoff : jan_tm.tm_gmtoff;
  info->Bias = static_cast<LONG>(-std_off / 60);
  Widen(info->StandardName, 32, tzname[0]);
  Widen(info->DaylightName, 32, tzname[1]);
  if (std_off == dst_off) return TIME_ZONE_ID_UNKNOWN;
  info->DaylightBias = static_cast<LONG>(-(dst_off - std_off) / 60);
  return local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

void GetSystemTimeAsFileTime(FILETIME* ft) { SetFileTime(ft, PlatformTimeNowMs() * 10000 + kEpoch1601); }

BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit_time, FILETIME* kernel, FILETIME* user) {
  if (!IsOwnProcess(process)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The age of the process from /proc (start in clock ticks since boot).
  int64_t age_ms = 0;
  if (FILE* f = fopen("/proc/self/stat", "r")) {
    char line[1024];
    if (fgets(line, sizeof line, f)) {
      // The command name sits in parentheses and may contain spaces or ')', so parsing starts
      // after the last ')', and p + 2 skips ") ".
      const char* p = strrchr(line, ')');
      unsigned long long start = 0;
      // Fields after the command: state is field 3, starttime field 22.
      if (p && sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                      &start) == 1) {
        struct timespec boot;
        clock_gettime(CLOCK_BOOTTIME, &boot);
        long hz = sysconf(_SC_CLK_TCK);
        int64_t since_boot_ms = int64_t(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
        // starttime is in clock ticks since boot. With boot at 5,000,000 ms, start 400,000 ticks
        // and hz 100, the start is 4,000,000 ms, so the age is 1,000,000 ms. An unreadable file
        // leaves the age 0, which makes the creation time now.
        age_ms = since_boot_ms - int64_t(start) * 1000 / (hz > 0 ? hz : 100);
        if (age_ms < 0) age_ms = 0;
      }
    }
    fclose(f);
  }
  SetFileTime(creation, (PlatformTimeNowMs() - age_ms) * 10000 + kEpoch1601);
  SetFileTime(exit_time, 0);
  struct rusage ru;
  memset(&ru, 0, sizeof ru);
  getrusage(RUSAGE_SELF, &ru);
  // Microseconds times 10 give 100 ns units.
  SetFileTime(kernel, (int64_t(ru.ru_stime.tv_sec) * 1000000 + ru.ru_stime.tv_usec) * 10);
  SetFileTime(user, (int64_t(ru.ru_utime.tv_sec) * 1000000 + ru.ru_utime.tv_usec) * 10);
  return TRUE;
}

BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size) {
  if (!counters || size < sizeof *counters) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!IsOwnProcess(process)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  memset(counters, 0, sizeof *counters);
  counters->cb = sizeof *counters;
  long page = sysconf(_SC_PAGESIZE);
  unsigned long long pages = 0, resident = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    // statm gives the total and the resident size in pages; a partial read counts as 0 resident.
    if (fscanf(f, "%llu %llu", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  struct rusage ru;
  memset(&ru, 0, sizeof ru);
  getrusage(RUSAGE_SELF, &ru);
  counters->WorkingSetSize = static_cast<size_t>(resident * static_cast<unsigned long long>(page));
  // ru_maxrss is in KiB. The peak is then raised to at least the current working set.
  counters->PeakWorkingSetSize = static_cast<size_t>(ru.ru_maxrss) * 1024;
  if (counters->PeakWorkingSetSize < counters->WorkingSetSize) counters->PeakWorkingSetSize = counters->WorkingSetSize;
  counters->PageFaultCount = static_cast<DWORD>(ru.ru_minflt + ru.ru_majflt);
  // The total mapped size stands as the pagefile usage. No peak is tracked, so the peak equals the
  // current value.
  counters->PagefileUsage = static_cast<size_t>(pages * static_cast<unsigned long long>(page));
  counters->PeakPagefileUsage = counters->PagefileUsage;
  return TRUE;
}

BOOL IsUserAnAdmin(void) { return geteuid() == 0; }

NTSTATUS NtQuerySection(HANDLE section, int info_class, void* info, ULONG length, ULONG* returned) {
  (void)section, (void)info_class, (void)info, (void)length;
  if (returned) *returned = 0;
  return STATUS_INVALID_HANDLE;
}

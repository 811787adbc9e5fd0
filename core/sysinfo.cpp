// Descriptions of processor, system and user; version, time zone and
// elevation; process load and working set.
#include "core/sysinfo.h"

#include <cpuid.h>

#include <cstring>

#include "core/folders.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/strutil.h"

namespace {

// Processors are numbered subkeys below this key: the index is appended, giving
// ...\CentralProcessor\0, \1 and so on.
const char kCpuKey[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\";
const char kOsKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The description goes to the stream or the log, and to the caller's buffer.
void Emit(FILE* file, char* out, int size, const char* text, const char* log_format) {
  // With a stream the bare text is written and the log format goes unused. out is filled in either
  // case, so a caller can print and keep the text at once.
  if (file) fprintf(file, "%s\n", text);
  else LogLine(kLogNote, "sysinfo", nullptr, log_format, text);
  if (out && size > 0) StrLCopy(out, text, size);
}

}  // namespace

// Reads subkeys 0, 1, 2 and on until one lacks ProcessorNameString. The count read and the last
// name read make the text: 8 entries named "  Example   Core  3000 " give "CPU: 8 x Example Core
// 3000".
void SysInfoCpu(FILE* file, char* out, int size) {
  char name[128] = "";
  int count = 0;
  for (int n = 0;; ++n) {
    char key[256];
    snprintf(key, sizeof key, "%s%d", kCpuKey, n);
    char value[128];
    if (!RegReadValue(HKEY_LOCAL_MACHINE, key, "ProcessorNameString", value, sizeof value, nullptr)) break;
    // Terminates the string even when the read filled the whole buffer.
    value[sizeof value - 1] = 0;
    StrTrimCollapse(value);
    StrLCopy(name, value, sizeof name);
    ++count;
    // n counts from 0, so a successful read at n == 63 means a 64th entry exists. Exactly 63
    // entries end in the break at n == 63 instead and are still described.
    if (n == 63) return;  // 64 entries or more: no description
  }
  // With no processor key nothing is printed, logged or copied, and out keeps its content.
  if (count == 0) return;
  char text[128];
  if (count == 1) {
    StrLCopy(text, "CPU: ", sizeof text);
  } else {
    snprintf(text, sizeof text, "CPU: %d x ", count);
  }
  StrLCat(text, name, sizeof text);
  if (CpuIsVirtualized()) StrLCat(text, " (virtualized)", sizeof text);
  Emit(file, out, size, text, "%s");
}

void SysInfoOs(FILE* file, char* out, int size) {
  char text[256];
  // Without a product name the function returns silently and out is left unchanged.
  if (!RegReadValue(HKEY_LOCAL_MACHINE, kOsKey, "ProductName", text, sizeof text, nullptr)) return;
  text[sizeof text - 1] = 0;
  // Only the ends are trimmed, so inner runs of spaces stay, unlike in the processor name.
  StrTrim(text);
  char sp[128];
  if (RegReadValue(HKEY_LOCAL_MACHINE, kOsKey, "CSDVersion", sp, sizeof sp, nullptr)) {
    sp[sizeof sp - 1] = 0;
    StrTrim(sp);
    // A blank service pack adds nothing; otherwise the text becomes "Name (Pack)".
    if (sp[0]) {
      StrLCat(text, " (", sizeof text);
      StrLCat(text, sp, sizeof text);
      StrLCat(text, ")", sizeof text);
    }
  }
  Emit(file, out, size, text, "running on %s");
}

void SysInfoUser(FILE* file, char* out, int size) {
  char computer[16] = "", user[128] = "";
  DWORD n = sizeof computer;
  if (!GetComputerNameA(computer, &n)) computer[0] = 0;
  n = sizeof user;
  if (!GetUserNameA(user, &n)) user[0] = 0;
  if (file) fprintf(file, "%s\\%s\n", computer, user);
  else LogNote("sysinfo", nullptr, "logged in as %s\\%s", computer, user);
  if (out && size > 0) snprintf(out, size, "User: %s\\%s", computer, user);
}

int CpuIsVirtualized(void) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Bit 31 of ECX from leaf 1 is the hypervisor-present bit; if the leaf can't be queried, the
  // answer is 0.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  return (c >> 31) & 1;
}

int OsVersion(void) {
  // Computed once and cached; 0 marks the cache as empty.
  static int version = 0;
  if (!version) {
    DWORD v = GetVersion();
    // The low byte is the major and the next byte the minor version, so major 10, minor 0 gives 10
    // * 256 + 0 = 2560.
    version = static_cast<int>((v & 0xFF) << 8 | (v >> 8 & 0xFF));
  }
  return version;
}

int NativeArchitecture(void) {
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

int UtcBiasMinutes(void) {
  TIME_ZONE_INFORMATION tz;
  // The bias of the season in force is added: Bias -60 with DaylightBias -60 gives -120 in
  // daylight time. A failed query gives 0.
  switch (GetTimeZoneInformation(&tz)) {
    case TIME_ZONE_ID_STANDARD: return tz.Bias + tz.StandardBias;
    case TIME_ZONE_ID_DAYLIGHT: return tz.Bias + tz.DaylightBias;
    case TIME_ZONE_ID_UNKNOWN: return tz.Bias;
    default: return 0;
  }
}

int GetSamUserName(char* out, int size) {
  if (!out || size <= 0) return 0;
  // out is emptied first, so a failed or too small request leaves an empty string.
  out[0] = 0;
  ULONG n = static_cast<ULONG>(size);
  return GetUserNameExA(NameSamCompatible, out, &n) ? 1 : 0;
}

int GetSamUserNameW(uint16_t* out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  ULONG n = static_cast<ULONG>(size);
  return GetUserNameExW(NameSamCompatible, out, &n) ? 1 : 0;
}

int IsElevated(void) {
  OSVERSIONINFOA v;
  memset(&v, 0, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  // On major version 5 or below the answer is IsUserAnAdmin's; later versions read the token's
  // elevation flag, and a token that can't be opened counts as not elevated.
  if (GetVersionExA(&v) && v.dwMajorVersion <= 5) return IsUserAnAdmin() ? 1 : 0;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token)) return 0;
  TOKEN_ELEVATION elevation{};
  DWORD needed = 0;
  int result = 0;
  if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &needed)) {
    result = elevation.TokenIsElevated ? 1 : 0;
  } else {
    LogSystemError("sysinfo", nullptr, "GetTokenInformation() failed", GetLastError());
  }
  CloseHandle(token);
  return result;
}

int ProcessCpuPercent(void) {
  // Samples of the previous call, in FILETIME units of 100 ns.
  static uint64_t last_elapsed = 0, last_busy = 0;
  static int last_result = 0;
  FILETIME creation, exit_time, kernel, user, now;
  // On failure the previous result is repeated and the samples stay as they were.
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user)) return last_result;
  GetSystemTimeAsFileTime(&now);
  auto value = [](const FILETIME& ft) { return static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; };
  // elapsed is the wall time since the process was created, busy its kernel plus user time.
  uint64_t elapsed = value(now) - value(creation);
  uint64_t busy = value(kernel) + value(user);
  int result;
  // With no earlier sample the result is 0, but this sample is stored for the next call.
  if (last_elapsed == 0) {
    result = 0;
  } else if (elapsed == last_elapsed) {
    // An unchanged elapsed value would give a zero span, so the last result is repeated.
    result = last_result;
  } else {
    // A clock that went back gives no load rather than a huge one.
    uint64_t span = elapsed > last_elapsed ? elapsed - last_elapsed : 0;
    uint64_t used = busy > last_busy ? busy - last_busy : 0;
    uint64_t percent = span ? used * 100 / span : 0;
    // 2,500,000 busy units over 10,000,000 elapsed give 25. Several threads can push used past
    // span, as 25,000,000 over 10,000,000 gives 250, which is capped at 99.
    result = percent > 99 ? 99 : static_cast<int>(percent);
  }
  last_elapsed = elapsed;
  last_busy = busy;
  last_result = result;
  return result;
}

size_t ProcessWorkingSet(void) {
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
}

uint32_t SectionSize(HANDLE section) {
  uint32_t info[4] = {0, 0, 0, 0};  // base, attributes, size (64 bit)
  // A failed query gives 0.
  if (NtQuerySection(section, 0, info, sizeof info, nullptr) != 0) return 0;
  return info[2];
}

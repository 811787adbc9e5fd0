// Descriptions of processor, system and user; process load and working set;
// timed locks; desktop functions bound at run time.
#include "core/sysinfo.h"

#include <cpuid.h>

#include <cstring>

#include "core/folders.h"
#include "core/lockwatch.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/strutil.h"

namespace {

const char kCpuKey[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\";
const char kOsKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The description goes to the stream or the log, and to the caller's buffer.
void Emit(FILE* file, char* out, int size, const char* text, const char* log_format) {
  if (file) fprintf(file, "%s\n", text);
  else LogWrite(log_format, text);
  if (out && size > 0) StrLCopy(out, text, size);
}

// A function of a system library; NULL when missing. The library stays loaded.
template <typename Fn>
Fn Bind(const char* library, const char* name) {
  HMODULE lib = LoadLibraryA(library);
  FARPROC f = lib ? GetProcAddress(lib, name) : nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

void SysInfoCpu(FILE* file, char* out, int size) {
  char name[128] = "";
  int count = 0;
  for (int n = 0;; ++n) {
    char key[256];
    snprintf(key, sizeof key, "%s%d", kCpuKey, n);
    char value[128];
    if (!RegReadValue(HKEY_LOCAL_MACHINE, key, "ProcessorNameString", value, sizeof value, nullptr)) break;
    value[sizeof value - 1] = 0;
    StrTrimCollapse(value);
    StrLCopy(name, value, sizeof name);
    ++count;
    if (n == 63) return;  // 64 entries or more: no description
  }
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
  if (!RegReadValue(HKEY_LOCAL_MACHINE, kOsKey, "ProductName", text, sizeof text, nullptr)) return;
  text[sizeof text - 1] = 0;
  StrTrim(text);
  char sp[128];
  if (RegReadValue(HKEY_LOCAL_MACHINE, kOsKey, "CSDVersion", sp, sizeof sp, nullptr)) {
    sp[sizeof sp - 1] = 0;
    StrTrim(sp);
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
  else LogWrite("logged in as %s\\%s", computer, user);
  if (out && size > 0) snprintf(out, size, "User: %s\\%s", computer, user);
}

int CpuIsVirtualized(void) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  return (c >> 31) & 1;
}

int OsVersion(void) {
  static int version = 0;
  if (!version) {
    DWORD v = GetVersion();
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
  switch (GetTimeZoneInformation(&tz)) {
    case TIME_ZONE_ID_STANDARD: return tz.Bias + tz.StandardBias;
    case TIME_ZONE_ID_DAYLIGHT: return tz.Bias + tz.DaylightBias;
    case TIME_ZONE_ID_UNKNOWN: return tz.Bias;
    default: return 0;
  }
}

int GetSamUserName(char* out, int size) {
  if (!out || size <= 0) return 0;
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
  if (GetVersionExA(&v) && v.dwMajorVersion <= 5) return IsUserAnAdmin() ? 1 : 0;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token)) return 0;
  TOKEN_ELEVATION elevation{};
  DWORD needed = 0;
  int result = 0;
  if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &needed)) {
    result = elevation.TokenIsElevated ? 1 : 0;
  } else {
    LogSystemError("GetTokenInformation():", GetLastError());
  }
  CloseHandle(token);
  return result;
}

int ProcessCpuPercent(void) {
  static uint64_t last_elapsed = 0, last_busy = 0;
  static int last_result = 0;
  FILETIME creation, exit_time, kernel, user, now;
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user)) return last_result;
  GetSystemTimeAsFileTime(&now);
  auto value = [](const FILETIME& ft) { return static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; };
  uint64_t elapsed = value(now) - value(creation);
  uint64_t busy = value(kernel) + value(user);
  int result;
  if (last_elapsed == 0) {
    result = 0;
  } else if (elapsed == last_elapsed) {
    result = last_result;
  } else {
    // A clock that went back gives no load rather than a huge one.
    uint64_t span = elapsed > last_elapsed ? elapsed - last_elapsed : 0;
    uint64_t used = busy > last_busy ? busy - last_busy : 0;
    uint64_t percent = span ? used * 100 / span : 0;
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
  typedef LONG (*QuerySection)(HANDLE, int, void*, ULONG, ULONG*);
  static QuerySection query = nullptr;
  if (!query) query = Bind<QuerySection>("ntdll.dll", "NtQuerySection");
  if (!query) return 0;
  uint32_t info[4] = {0, 0, 0, 0};  // base, attributes, size (64 bit)
  if (query(section, 0, info, sizeof info, nullptr) != 0) return 0;
  return info[2];
}

int SysReboot(void) {
  ExitWindowsEx(EWX_REBOOT | EWX_FORCEIFHUNG, 0);
  SetPrivilege(SE_SHUTDOWN_NAME, 1);
  return ExitWindowsEx(EWX_REBOOT | EWX_FORCEIFHUNG, 0) ? 1 : 0;
}

namespace {

int EnterTimed(CRITICAL_SECTION* section, int seconds, const char* file, unsigned line, bool at) {
  // Lock waits run in real time, also on the simulated clock.
  DWORD limit = seconds > 0 ? static_cast<DWORD>(seconds) * 1000u : 0;
  DWORD start = PlatformRealTickCount();
  bool entered = TryEnterCriticalSection(section);
  while (!entered) {
    PlatformRealSleep(100);
    entered = TryEnterCriticalSection(section);
    if (PlatformRealTickCount() - start >= limit) break;
  }
  if (entered) {
    MutexNoteOwner(section, file, line);
    return 1;
  }
  if (at) LogWrite("warning: forced to wait more than %d seconds in module %s, l.%u", seconds, file ? file : "", line);
  else LogWrite("system error: can't acquire semaphore after %d seconds", seconds);
  LockTimeoutFlag = 1;
  return 0;
}

}  // namespace

int MutexEnterTimed(CRITICAL_SECTION* section, int seconds) {
  return EnterTimed(section, seconds, __FILE__, __LINE__, false);
}

int MutexEnterTimedAt(CRITICAL_SECTION* section, int seconds, const char* file, unsigned line) {
  return EnterTimed(section, seconds, file, line, true);
}

int AllowWindowMessage(HWND window, UINT message, DWORD action) {
  typedef BOOL (*FilterEx)(HWND, UINT, DWORD, void*);
  typedef BOOL (*Filter)(UINT, DWORD);
  static bool bound = false;
  static FilterEx filter_ex = nullptr;
  static Filter filter = nullptr;
  if (!bound) {
    filter_ex = Bind<FilterEx>("User32.dll", "ChangeWindowMessageFilterEx");
    filter = Bind<Filter>("User32.dll", "ChangeWindowMessageFilter");
    bound = true;
  }
  if (filter_ex && window) return filter_ex(window, message, action, nullptr);
  if (filter) return filter(message, action);
  return 0;
}

int ShutdownBlockReason(HWND window, const char* text) {
  typedef BOOL (*Create)(HWND, const uint16_t*);
  typedef BOOL (*Destroy)(HWND);
  static bool bound = false;
  static Create create = nullptr;
  static Destroy destroy = nullptr;
  if (!bound) {
    create = Bind<Create>("User32.dll", "ShutdownBlockReasonCreate");
    destroy = Bind<Destroy>("User32.dll", "ShutdownBlockReasonDestroy");
    bound = true;
  }
  if (!text) return destroy ? destroy(window) : 0;
  if (!create) return 0;
  uint16_t wide[256];
  int i = 0;
  for (; text[i] && i < 255; ++i) wide[i] = static_cast<unsigned char>(text[i]);  // ISO-8859-1
  wide[i] = 0;
  return create(window, wide);
}

int DwmCompositionEnabled(void) {
  typedef HRESULT (*IsEnabled)(BOOL*);
  static bool bound = false;
  static IsEnabled is_enabled = nullptr;
  if (!bound) {
    is_enabled = Bind<IsEnabled>("Dwmapi.dll", "DwmIsCompositionEnabled");
    bound = true;
  }
  BOOL on = FALSE;
  if (!is_enabled || is_enabled(&on) < 0) return 0;
  return on ? 1 : 0;
}

HRESULT SetWindowThemeDyn(HWND window, const uint16_t* app_name, const uint16_t* id_list) {
  typedef HRESULT (*SetTheme)(HWND, const uint16_t*, const uint16_t*);
  static bool bound = false;
  static SetTheme set_theme = nullptr;
  if (!bound) {
    set_theme = Bind<SetTheme>("UxTheme.dll", "SetWindowTheme");
    bound = true;
  }
  if (!set_theme) return static_cast<HRESULT>(0x80070005u);  // E_ACCESSDENIED
  return set_theme(window, app_name, id_list);
}

int SysConsole(int on) {
  if (!on) return FreeConsole() ? 1 : 0;
  if (!AllocConsole()) return 0;
  // Standard output is the console now; lines reach it as they are written.
  static char buffer[8192];
  setvbuf(stdout, buffer, _IOLBF, sizeof buffer);
  COORD size = {80, 9999};
  SetConsoleScreenBufferSize(GetStdHandle(STD_OUTPUT_HANDLE), size);
  return 1;
}

int ClipboardSetText(const char* text) {
  if (!text || !OpenClipboard(nullptr)) return 0;
  EmptyClipboard();
  size_t length = strlen(text);
  int ok = 0;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, length + 1);
  char* copy = memory ? static_cast<char*>(GlobalLock(memory)) : nullptr;
  if (copy) {
    memcpy(copy, text, length + 1);
    GlobalUnlock(memory);
    // A text the desktop did not take is no success; the memory stays ours.
    ok = SetClipboardData(CF_TEXT, memory) ? 1 : 0;
    if (!ok) GlobalFree(memory);
  } else if (memory) {
    GlobalFree(memory);
  }
  CloseClipboard();
  return ok;
}

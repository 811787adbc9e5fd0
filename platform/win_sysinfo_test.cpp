/*
 * Checks the system-information functions against direct libc and kernel queries. The names are
 * compared with gethostname and the password entry, the version with uname, and the time-zone
 * cases with fixed instants on the simulated clock. Process times and memory are checked on the
 * own process. Each test sets and restores whatever environment or clock state it changes.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/win32.h"

namespace {

// Applies the same rule as the layer: cut at the first '.', then keep at most 15 characters.
std::string HostShortName() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  std::string s(host);
  if (s.find('.') != std::string::npos) s.erase(s.find('.'));
  return s.substr(0, 15);
}

TEST(SysInfo, ComputerAndUserNames) {
  // 16 bytes are enough for the longest name (15 characters) plus its terminator.
  char name[16];
  DWORD n = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &n));
  EXPECT_EQ(std::string(name), HostShortName());
  EXPECT_EQ(n, strlen(name) + 1);
  // A size of 1 is too small for any name, so the call fails and reports the size needed with the
  // terminator.
  n = 1;
  EXPECT_FALSE(GetComputerNameA(name, &n));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(n, HostShortName().size() + 1);

  char user[128];
  n = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &n));
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_STREQ(user, pw->pw_name);

  std::string sam = HostShortName() + "\\" + pw->pw_name;
  char out[300];
  ULONG size = sizeof out;
  ASSERT_TRUE(GetUserNameExA(NameSamCompatible, out, &size));
  EXPECT_EQ(std::string(out), sam);
  EXPECT_EQ(size, sam.size());
  // Failure reports the size needed including the terminator, while success above reported the
  // length without it.
  size = 3;
  EXPECT_FALSE(GetUserNameExA(NameSamCompatible, out, &size));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(size, sam.size() + 1);
  size = sizeof out;
  EXPECT_FALSE(GetUserNameExA(NameFullyQualifiedDN, out, &size));
  uint16_t wide[300];
  size = 300;
  ASSERT_TRUE(GetUserNameExW(NameSamCompatible, wide, &size));
  // Each byte is widened to one unit, and the terminator lands right after the last character.
  EXPECT_EQ(wide[0], static_cast<unsigned char>(sam[0]));
  EXPECT_EQ(wide[sam.size()], 0);
}

TEST(SysInfo, VersionAndArchitecture) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  unsigned major = 0, minor = 0;
  sscanf(u.release, "%u.%u", &major, &minor);
  DWORD v = GetVersion();
  EXPECT_EQ(v & 0xFF, major);
  EXPECT_EQ(v >> 8 & 0xFF, minor);
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, major);
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));

  SYSTEM_INFO native, own;
  GetNativeSystemInfo(&native);
  GetSystemInfo(&own);
  // This expectation holds only in an i386 build.
  EXPECT_EQ(own.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);  // built as i386
  if (!strcmp(u.machine, "x86_64")) {
    EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  }
  EXPECT_GE(native.dwNumberOfProcessors, 1u);
}

TEST(SysInfo, TimeZones) {
  struct Case {
    const char* zone;
    int64_t at;  // seconds since 1970
    DWORD id;
    LONG bias, daylight_bias;
  } cases[] = {
      {"Europe/Berlin", 1736935200, TIME_ZONE_ID_STANDARD, -60, -60},  // 2025-01-15
      {"Europe/Berlin", 1752580800, TIME_ZONE_ID_DAYLIGHT, -60, -60},  // 2025-07-15
      {"America/New_York", 1752580800, TIME_ZONE_ID_DAYLIGHT, 300, -60},
      {"Australia/Sydney", 1736935200, TIME_ZONE_ID_DAYLIGHT, -600, -60},
      {"UTC", 1752580800, TIME_ZONE_ID_UNKNOWN, 0, 0},
      {"Asia/Kolkata", 1752580800, TIME_ZONE_ID_UNKNOWN, -330, 0},
  };
  // Each case sets TZ and puts the simulated clock at a fixed instant, so the summer-time state is
  // known. Sydney's January is its summer, which is why it reports DAYLIGHT.
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    PlatformClockSimulate(c.at * 1000);
    TIME_ZONE_INFORMATION tz;
    EXPECT_EQ(GetTimeZoneInformation(&tz), c.id) << c.zone;
    EXPECT_EQ(tz.Bias, c.bias) << c.zone;
    EXPECT_EQ(tz.StandardBias, 0) << c.zone;
    EXPECT_EQ(tz.DaylightBias, c.daylight_bias) << c.zone;
  }
  // The real clock and the default zone are restored for the tests that follow.
  PlatformClockReal();
  unsetenv("TZ");
}

TEST(SysInfo, ProcessTimesAndMemory) {
  FILETIME creation, exit_time, kernel, user, now;
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user));
  GetSystemTimeAsFileTime(&now);
  auto v = [](const FILETIME& f) { return static_cast<uint64_t>(f.dwHighDateTime) << 32 | f.dwLowDateTime; };
  EXPECT_LE(v(creation), v(now));
  // 600 seconds in 100 ns units is 600 * 10,000,000.
  EXPECT_GT(v(creation), v(now) - 600ull * 10000000);  // began within the last ten minutes
  EXPECT_GT(v(kernel) + v(user), 0u);
  PROCESS_MEMORY_COUNTERS pmc;
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc));
  // With the 4-byte size_t of an i386 build, 2 DWORDs and 8 size_t fields give 40 bytes.
  EXPECT_EQ(sizeof pmc, 40u);
  EXPECT_GT(pmc.WorkingSetSize, 100000u);
  EXPECT_GE(pmc.PeakWorkingSetSize, pmc.WorkingSetSize);
  // An arbitrary value is neither the pseudo-handle nor a handle to this process, so the call is
  // refused.
  EXPECT_FALSE(GetProcessMemoryInfo(reinterpret_cast<HANDLE>(0x1234), &pmc, sizeof pmc));
  EXPECT_EQ(IsUserAnAdmin() != 0, geteuid() == 0);
}

}  // namespace

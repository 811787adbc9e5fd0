/*
 * Tests the system descriptions and values against a registry and a system root of their own. The
 * fixture points VAUN_REGISTRY and VAUN_SYSTEM_ROOT at scratch directories, so descriptions come
 * only from what a test writes there. Processor and system texts are checked in the caller's
 * buffer, in a stream and in the log read through LogWatch. Version, elevation and time-zone bias
 * are compared with uname, the effective user and a simulated clock under TZ. The desktop
 * functions are checked for their neutral results, and the timed lock for its two tries, its flag
 * and its log lines.
 */
#include "core/sysinfo.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/lockwatch.h"
#include "core/registry.h"
#include "core/sysdesk.h"
#include "testsupport/files_testutil.h"

namespace {

using testsupport::LogWatch;
using testsupport::ScratchDir;

// The same keys the code under test reads; Processors appends the index to kCpu.
const char kCpu[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\";
const char kOs[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Each test gets a registry of its own.
class SysInfoTest : public ::testing::Test {
 protected:
  // A system that describes nothing, unless a test gives it files.
  void SetUp() override {
    // An empty system root leaves no /proc/cpuinfo or /etc/os-release to fall back to.
    setenv("VAUN_REGISTRY", ScratchDir("registry").c_str(), 1);
    setenv("VAUN_SYSTEM_ROOT", ScratchDir("system").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VAUN_REGISTRY");
    unsetenv("VAUN_SYSTEM_ROOT");
  }
  static void Put(const std::string& key, const char* name, const char* text) {
    // The REG_SZ length counts the terminating zero.
    ASSERT_TRUE(RegWriteValue(HKEY_LOCAL_MACHINE, key.c_str(), name, text, static_cast<int>(strlen(text)) + 1, REG_SZ));
  }
  static void Processors(int count, const char* name) {
    for (int i = 0; i < count; ++i) Put(kCpu + std::to_string(i), "ProcessorNameString", name);
  }
};

TEST_F(SysInfoTest, CpuDescriptionByProcessorCount) {
  const std::string virt = CpuIsVirtualized() ? " (virtualized)" : "";
  struct Case {
    int count;
    std::string text;  // empty: nothing at all
  } cases[] = {
      {0, ""},
      {1, "CPU: Example Core 3000" + virt},
      {8, "CPU: 8 x Example Core 3000" + virt},
      {63, "CPU: 63 x Example Core 3000" + virt},
      {64, ""},
  };
  for (const Case& c : cases) {
    // Calling SetUp again gives each case its own registry, so the processors of a previous case,
    // such as 8, aren't counted with the next.
    SetUp();
    // Blanks at the ends and inside are expected to collapse to "Example Core 3000".
    Processors(c.count, "  Example   Core  3000 ");
    // The sentinel shows whether out was written at all.
    char out[128] = "untouched";
    LogWatch log;
    SysInfoCpu(nullptr, out, sizeof out);
    std::string logged = log.Text();
    if (c.text.empty()) {
      // For 0 and 64 entries neither out nor the log gets a CPU line.
      EXPECT_STREQ(out, "untouched") << c.count;
      EXPECT_EQ(logged.find("CPU:"), std::string::npos) << c.count;
    } else {
      EXPECT_EQ(std::string(out), c.text) << c.count;
      // The log carries the bare text, since the CPU line is logged with "%s".
      EXPECT_NE(logged.find("] note sysinfo: " + c.text + "\r\n"), std::string::npos) << c.count;
    }
  }
}

// Without registry values the processors and the operating system are
// described from /proc/cpuinfo and /etc/os-release; values written to the
// registry still win.
TEST_F(SysInfoTest, TheSystemDescribesProcessorsAndOperatingSystem) {
  std::string root = getenv("VAUN_SYSTEM_ROOT");
  ASSERT_EQ(system(("mkdir -p '" + root + "/proc' '" + root + "/etc'").c_str()), 0);
  std::string cpuinfo;
  for (int i = 0; i < 4; ++i)
    cpuinfo += "processor\t: " + std::to_string(i) + "\nvendor_id\t: Example\nmodel name\t: Example  Core 3000\n\n";
  FILE* f = fopen((root + "/proc/cpuinfo").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(cpuinfo.c_str(), f);
  fclose(f);
  f = fopen((root + "/etc/os-release").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("NAME=\"Example OS\"\nPRETTY_NAME=\"Example OS 12 (tree)\"\nVERSION_ID=\"12\"\n", f);
  fclose(f);
  const std::string virt = CpuIsVirtualized() ? " (virtualized)" : "";
  char out[256] = "";
  SysInfoCpu(nullptr, out, sizeof out);
  EXPECT_EQ(std::string(out), "CPU: 4 x Example Core 3000" + virt);
  SysInfoOs(nullptr, out, sizeof out);
  // PRETTY_NAME is the value expected, not NAME.
  EXPECT_STREQ(out, "Example OS 12 (tree)");

  // Registry values written after the files take over both descriptions.
  Processors(2, "Other Chip");
  Put(kOs, "ProductName", "Registry OS");
  SysInfoCpu(nullptr, out, sizeof out);
  EXPECT_EQ(std::string(out), "CPU: 2 x Other Chip" + virt);
  SysInfoOs(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "Registry OS");

  // The machine's own files describe something.
  unsetenv("VAUN_SYSTEM_ROOT");
  // SetUp gives a new, empty registry, so the values above no longer win. Unsetting the system
  // root afterwards leaves the machine's real /proc and /etc.
  SetUp();
  unsetenv("VAUN_SYSTEM_ROOT");
  out[0] = 0;
  SysInfoCpu(nullptr, out, sizeof out);
  // rfind at position 0 is a prefix check: the machine's description only has to start with "CPU:
  // ".
  EXPECT_EQ(std::string(out).rfind("CPU: ", 0), 0u) << out;
  out[0] = 0;
  SysInfoOs(nullptr, out, sizeof out);
  EXPECT_NE(out[0], 0);
}

TEST_F(SysInfoTest, OsAndUserToStreamBufferAndLog) {
  char out[256] = "untouched";
  SysInfoOs(nullptr, out, sizeof out);  // no product name: nothing
  EXPECT_STREQ(out, "untouched");

  Put(kOs, "ProductName", "  Example  Server 12 ");
  Put(kOs, "CSDVersion", " Pack 2 ");
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  SysInfoOs(f, out, sizeof out);
  // The inner double space survives, since the system name is only trimmed at its ends.
  EXPECT_STREQ(out, "Example  Server 12 (Pack 2)");
  LogWatch log;
  // No stream and no buffer: the text goes only to the log.
  SysInfoOs(nullptr, nullptr, 0);
  EXPECT_TRUE(log.Has("] note sysinfo: running on Example  Server 12 (Pack 2)\r\n"));

  char host[16];
  DWORD n = sizeof host;
  ASSERT_TRUE(GetComputerNameA(host, &n));
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  std::string who = std::string(host) + "\\" + pw->pw_name;
  // The user line goes to the same stream after the system line; both are read back below.
  SysInfoUser(f, out, sizeof out);
  EXPECT_EQ(std::string(out), "User: " + who);
  SysInfoUser(nullptr, nullptr, 0);
  EXPECT_TRUE(log.Has("] note sysinfo: logged in as " + who + "\r\n"));

  rewind(f);
  char text[512] = "";
  size_t got = fread(text, 1, sizeof text - 1, f);
  text[got] = 0;
  fclose(f);
  // The stream holds bare lines, with no "running on" and no "User: " prefix.
  EXPECT_EQ(std::string(text), "Example  Server 12 (Pack 2)\n" + who + "\n");

  char sam[64];
  ASSERT_EQ(GetSamUserName(sam, sizeof sam), 1);
  EXPECT_EQ(std::string(sam), who);
  EXPECT_EQ(GetSamUserName(sam, 3), 0);
  EXPECT_STREQ(sam, "");
  uint16_t wide[64];
  ASSERT_EQ(GetSamUserNameW(wide, 64), 1);
  // The wide name ends where the narrow one does.
  EXPECT_EQ(wide[who.size()], 0);
}

TEST(SysInfoValues, VersionBiasElevationLoad) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  unsigned major = 0, minor = 0;
  sscanf(u.release, "%u.%u", &major, &minor);
  // A release such as "6.8.0" is expected to give 6 * 256 + 8 = 1544.
  EXPECT_EQ(OsVersion(), static_cast<int>(major * 256 + minor));
  EXPECT_NE(NativeArchitecture(), PROCESSOR_ARCHITECTURE_UNKNOWN);
  // Only root counts as elevated.
  EXPECT_EQ(IsElevated(), geteuid() == 0 ? 1 : 0);

  struct Case {
    const char* zone;
    int64_t at;
    int bias;
  } cases[] = {{"Europe/Berlin", 1736935200, -60},
               {"Europe/Berlin", 1752580800, -120},
               {"UTC", 1752580800, 0},
               {"America/New_York", 1736935200, 300}};
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    // The simulated clock takes milliseconds, hence the seconds times 1000. The two Berlin
    // instants expect different biases, one standard and one daylight, and a zone west of UTC gets
    // a positive bias.
    PlatformClockSimulate(c.at * 1000);
    EXPECT_EQ(UtcBiasMinutes(), c.bias) << c.zone << " " << c.at;
  }
  // Restores the real clock for later tests.
  PlatformClockReal();
  unsetenv("TZ");

  EXPECT_EQ(ProcessCpuPercent(), 0);  // the first call has nothing to compare with
  // volatile keeps the loop, so the process burns processor time between the two samples.
  volatile uint64_t spin = 0;
  for (int i = 0; i < 20000000; ++i) spin = spin + i;
  int load = ProcessCpuPercent();
  // The load depends on the machine, so only the 0..99 range is checked.
  EXPECT_GE(load, 0);
  EXPECT_LE(load, 99);
  EXPECT_GT(ProcessWorkingSet(), 100000u);
}

TEST(SysInfoValues, MissingDesktopFunctionsGiveNeutralResults) {
  // Without these desktop functions each gives 0, and the theme gives the E_ACCESSDENIED value the
  // header names.
  EXPECT_EQ(AllowWindowMessage(nullptr, 0x4A, 1), 0);
  EXPECT_EQ(ShutdownBlockReason(nullptr, "Faxe werden gesendet"), 0);
  EXPECT_EQ(ShutdownBlockReason(nullptr, nullptr), 0);
  EXPECT_EQ(DwmCompositionEnabled(), 0);
  EXPECT_EQ(static_cast<uint32_t>(SetWindowThemeDyn(nullptr, nullptr, nullptr)), 0x80070005u);
  EXPECT_EQ(SectionSize(nullptr), 0u);
}

TEST(TimedLock, TriesTwiceThenLogsAndFails) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  // A free lock is entered at once, here with a timeout of 1.
  ASSERT_EQ(MutexEnterTimed(&cs, 1), 1);  // free: at once
  LeaveCriticalSection(&cs);

  std::atomic<bool> held{false}, release{false};
  // The holder keeps the lock until release is set. Waiting for held makes sure the timed attempts
  // meet a lock that is taken.
  std::thread holder([&] {
    EnterCriticalSection(&cs);
    held = true;
    while (!release) usleep(1000);
    LeaveCriticalSection(&cs);
  });
  while (!held) usleep(1000);
  // Reset so that the timeout can be seen to set it.
  LockTimeoutFlag = 0;
  LogWatch log;
  DWORD start = PlatformRealTickCount();
  EXPECT_EQ(MutexEnterTimed(&cs, 0), 0);
  // At least 100 ms pass, so a second try was made before giving up.
  EXPECT_GE(PlatformRealTickCount() - start, 100u);  // the second try came after 100 ms
  EXPECT_EQ(LockTimeoutFlag, 1);
  // The variant with module and line adds a warning naming them.
  EXPECT_EQ(MutexEnterTimedAt(&cs, 0, "queue.cpp", 42), 0);
  std::string text = log.Text();
  EXPECT_NE(text.find("error lockwatch: can't acquire semaphore after 0 seconds"), std::string::npos);
  EXPECT_NE(text.find("warning lockwatch: forced to wait more than 0 seconds in module queue.cpp, l.42"),
            std::string::npos);
  release = true;
  holder.join();
  // Once the holder has left, the lock is entered within 2 seconds, and leaving it with the owner
  // noted succeeds.
  ASSERT_EQ(MutexEnterTimedAt(&cs, 2, "queue.cpp", 43), 1);
  EXPECT_EQ(MutexLeave(&cs, "queue.cpp", 44), 1);  // entered with the owner noted
  DeleteCriticalSection(&cs);
}

}  // namespace

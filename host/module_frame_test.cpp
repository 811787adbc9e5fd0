// Every dialog module as the host sees it: its identity, its exports and its
// handshake.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "host/host.h"
#include "platform/win_time.h"
#include "testsupport/paths.h"

namespace {

struct ModuleCase {
  const char* file;
  const char* name;
  uint32_t info;
};

const ModuleCase kModules[] = {
    {"outdial.oxd", "ORVILEX Faxversand", 0x00304612}, {"answer.oxd", "ORVILEX Voicemail", 0x0002421A},
    {"ringpost.oxd", "ORVILEX Ringpost", 0x0002061B},  {"linehook.oxd", "ORVILEX TAPI-Callback", 0x0010061B},
    {"inpage.oxd", "ORVILEX Faxempfang", 0x00084252},  {"jobline.oxd", "ORVILEX Faxwarteschlange", 0x00002810},
};

void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.file; }

std::string ModulePath(const char* file) { return testsupport::ProductPath(file); }

// The defined dynamic symbols of a shared object, read by binutils' nm.
std::set<std::string> ExportedSymbols(const std::string& path) {
  std::set<std::string> out;
  std::string cmd = "nm -D --defined-only --format=posix '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char name[256];
    char type;
    if (sscanf(line, "%255s %c", name, &type) == 2) out.insert(name);
  }
  pclose(p);
  return out;
}

class ModuleFrame : public testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleFrame, GetInfoGivesNameAndInfoWord) {
  const ModuleCase& c = GetParam();
  LoadedModule m;
  std::string error;
  ASSERT_TRUE(HostLoadModule(ModulePath(c.file), &m, &error)) << error;
  EXPECT_STREQ(m.GetInfo(nullptr), c.name);
  uint32_t info = 0xDEADBEEF;
  EXPECT_STREQ(m.GetInfo(&info), c.name);
  EXPECT_EQ(info, c.info);
  HostUnloadModule(&m);
}

TEST_P(ModuleFrame, ExportsExactlyTheThreeEntryPoints) {
  std::set<std::string> expected = {"GetInfo", "Start", "StartRequest"};
  EXPECT_EQ(ExportedSymbols(ModulePath(GetParam().file)), expected);
}

TEST_P(ModuleFrame, StartBeginsWithTheHandshake) {
  LoadedModule m;
  std::string error;
  ASSERT_TRUE(HostLoadModule(ModulePath(GetParam().file), &m, &error)) << error;
  Host host;
  // A module may run a whole dialog on the empty line: its waits run on the
  // simulated clock.
  HostClockSimulate(&host, 1800000000, "UTC");
  HostActivate(&host);
  static HostRecord rec;
  HostInitRecord(&rec, "test dialog", "100", "200");
  m.Start(&rec);
  HostActivate(nullptr);
  PlatformClockReal();
  ASSERT_FALSE(host.transcript.empty());
  EXPECT_EQ(host.transcript.front(), "CheckInterface(rec, 25, 2392) = 1");
  HostUnloadModule(&m);
}

INSTANTIATE_TEST_SUITE_P(AllModules, ModuleFrame, testing::ValuesIn(kModules),
                         [](const testing::TestParamInfo<ModuleCase>& i) {
                           std::string n = i.param.file;
                           return n.substr(0, n.find('.'));
                         });

TEST(ModuleLoading, MissingFileAndMissingExportAreClearErrors) {
  LoadedModule m;
  std::string error;
  EXPECT_FALSE(HostLoadModule(ModulePath("nosuch.oxd"), &m, &error));
  EXPECT_NE(error.find("cannot load"), std::string::npos);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // The platform library is loadable but has none of the module exports.
  EXPECT_FALSE(HostLoadModule(ModulePath("libvaunplatform.so"), &m, &error));
  EXPECT_NE(error.find("lacks the export GetInfo"), std::string::npos) << error;
}

TEST(ModuleLoading, DialoghostExitsNonZeroOnABadModule) {
  std::string cmd = testsupport::ProductPath("dialoghost") + " info " + ModulePath("nosuch.oxd") + " 2>/dev/null";
  EXPECT_NE(system(cmd.c_str()), 0);
}

}  // namespace

namespace {

// A module is loaded once per process: a second load hands back the same
// module, and after HostUnloadModule it stays mapped for the next call (the
// host used to map it afresh for every call and job).
TEST(ModuleLoading, EachModuleIsLoadedOncePerProcess) {
  const std::string path = ModulePath("answer.oxd");
  LoadedModule first, second;
  std::string error;
  ASSERT_TRUE(HostLoadModule(path, &first, &error)) << error;
  HMODULE handle = first.handle;
  auto start = first.Start;
  HostUnloadModule(&first);
  EXPECT_EQ(first.handle, nullptr);
  void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr) << "the module was unloaded after its call";
  if (still) dlclose(still);
  ASSERT_TRUE(HostLoadModule(path, &second, &error)) << error;
  EXPECT_EQ(second.handle, handle);
  EXPECT_EQ(second.Start, start);
  HostUnloadModule(&second);
}

}  // namespace

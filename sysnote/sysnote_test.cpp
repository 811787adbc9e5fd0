// sysnote: its message texts, its registration as the event source's message
// file, and events of the event-log client rendered with its texts.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/eventlog.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/strutil.h"
#include "sysnote/eventread.h"
#include "testsupport/paths.h"
#include "testsupport/scratch.h"

namespace {

const std::string kLibraryPath = testsupport::ProductPath("libsysnote.so");
const char* const kLibrary = kLibraryPath.c_str();
const char kSourceKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\ORVILEX";

typedef int (*InitEventSourceFn)(const char*);

// A registry and an event store of the test's own.
class SysnoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::ScratchDir("sysnote");
    Keep("VAUN_REGISTRY", dir_ + "/registry");
    Keep("VAUN_EVENT_STORE", dir_ + "/events.log");
    if (void* h = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD)) {
      was_loaded_ = true;
      dlclose(h);
    }
    lib_ = LoadLibraryA(kLibrary);
    ASSERT_NE(lib_, nullptr) << PlatformLoadError();
    init_ = reinterpret_cast<InitEventSourceFn>(reinterpret_cast<void*>(GetProcAddress(lib_, "InitEventSource")));
    table_ = reinterpret_cast<const MessageTable*>(GetProcAddress(lib_, MESSAGE_TABLE_SYMBOL));
    ASSERT_NE(init_, nullptr);
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    if (lib_) FreeLibrary(lib_);
    for (auto& [name, value] : saved_) {
      if (value.first) {
        setenv(name.c_str(), value.second.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  void Keep(const char* name, const std::string& value) {
    const char* old = getenv(name);
    saved_.push_back({name, {old != nullptr, old ? old : ""}});
    setenv(name, value.c_str(), 1);
  }
  std::string Text(DWORD id, WORD language) {
    char out[512];
    if (!MessageTableText(table_, id, language, out, sizeof out)) return "<none>";
    return out;
  }
  std::string LastStoreLine() {
    std::ifstream in(dir_ + "/events.log");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
  }

  std::string dir_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
  HMODULE lib_ = nullptr;
  bool was_loaded_ = false;
  InitEventSourceFn init_ = nullptr;
  const MessageTable* table_ = nullptr;
};

std::string ReadText(const char* name) {
  char buf[MAX_PATH];
  DWORD type = 0;
  if (!RegReadValue(HKEY_LOCAL_MACHINE, kSourceKey, name, buf, sizeof buf, &type)) return "<missing>";
  return std::to_string(type) + ":" + buf;
}

DWORD ReadDword(const char* name) {
  DWORD v = 0, type = 0;
  if (!RegReadValue(HKEY_LOCAL_MACHINE, kSourceKey, name, &v, sizeof v, &type) || type != REG_DWORD) return 0xFFFFFFFF;
  return v;
}

TEST_F(SysnoteTest, MessageTextsInBothLanguages) {
  struct {
    DWORD id;
    const char* german;
    const char* english;
  } cases[] = {
      {1, "Server", "Server"},
      {2, "Watch", "Watch"},
      {3, "Client", "Client"},
      {4, "Allgemein", "Generic"},
      {0x400203E8, "Der Dienst VAUNWatch wurde gestartet.", "The VAUNWatch service was started."},
      {0x400203E9, "Der Dienst VAUNWatch wurde beendet.", "The VAUNWatch service was stopped."},
      {0x400203EA, "Der VAUN-Server wurde gestartet:%1", "The VAUN server was started:%1"},
      {0x400203EB, "Der VAUN-Server wurde beendet.", "The VAUN server was stopped."},
      {0x400203EC, "Der VAUN-Server wurde beendet um neu gestartet zu werden.",
       "The VAUN server was stopped for restart."},
      {0xC00203F2, "Der Start eines Prozesses im Kontext eines anderen Benutzers ist fehlgeschlagen: %1",
       "Creation of a process in the context of another user has failed: %1"},
      {0x800203F3, "Eine Anmeldung mit den angegebenen Benutzerdaten ist gescheitert: %1",
       "A login with the given user data has failed: %1"},
      {0xC00203F5, "Fehler beim Schreiben der Logdatei:%1", "Error writing logfile:%1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.id, LANG_ID_GERMAN), c.german) << std::hex << c.id;
    EXPECT_EQ(Text(c.id, LANG_ID_ENGLISH), c.english) << std::hex << c.id;
  }
  EXPECT_EQ(table_->count, 2 * (sizeof cases / sizeof cases[0]));
  // Every text is stored ending in CR LF.
  for (DWORD i = 0; i < table_->count; ++i) {
    std::u16string t = table_->entries[i].text;
    EXPECT_EQ(t.substr(t.size() - 2), u"\r\n");
  }
  EXPECT_EQ(Text(0xC00203F6, LANG_ID_GERMAN), "<none>");
}

// The library exports its entry point and its message table, nothing else.
TEST_F(SysnoteTest, ExportsOnlyEntryPointAndTable) {
  FILE* p = popen((std::string("nm -D --defined-only ") + kLibrary).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char addr[64], kind[8], name[400];
    if (sscanf(line, "%63s %7s %399s", addr, kind, name) == 3 && strchr("TDRBVW", kind[0])) names.insert(name);
  }
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(names, (std::set<std::string>{"InitEventSource", "MessageTableResource"}));
}

TEST_F(SysnoteTest, RegistersItselfOnceAndLeavesARegistrationAlone) {
  // A first registration writes the four values with the file's path (the
  // library's own load may have registered it already).
  RegDeleteTree(HKEY_LOCAL_MACHINE, kSourceKey);
  ASSERT_EQ(init_("/opt/vaun/bin/libsysnote.so"), 1);
  EXPECT_EQ(ReadText("EventMessageFile"), "2:/opt/vaun/bin/libsysnote.so");
  EXPECT_EQ(ReadText("CategoryMessageFile"), "2:/opt/vaun/bin/libsysnote.so");
  EXPECT_EQ(ReadDword("TypesSupported"), 7u);
  EXPECT_EQ(ReadDword("CategoryCount"), 4u);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_READ, &k), LSTATUS(0));
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(k, "EventMessageFile", nullptr, nullptr, nullptr, &size), LSTATUS(0));
  EXPECT_EQ(size, strlen("/opt/vaun/bin/libsysnote.so") + 1);  // with its terminator
  RegCloseKey(k);

  // With the key present, neither entry point changes a value.
  ASSERT_EQ(init_("/elsewhere/libsysnote.so"), 1);
  HMODULE again = LoadLibraryA(kLibrary);
  ASSERT_NE(again, nullptr);
  FreeLibrary(again);
  EXPECT_EQ(ReadText("EventMessageFile"), "2:/opt/vaun/bin/libsysnote.so");
  EXPECT_EQ(init_(nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Loading the library registers its own full path. The load in SetUp only
// runs the library's start-up when this process had not loaded it before;
// otherwise the test runs again in a process of its own.
TEST_F(SysnoteTest, LoadingRegistersTheLibrarysOwnPath) {
  if (was_loaded_) {
    std::string cmd = testsupport::TestBinPath("sysnote_tests") +
                      " --gtest_filter=" + "SysnoteTest.LoadingRegistersTheLibrarysOwnPath >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return;
  }
  char real[MAX_PATH];
  ASSERT_NE(realpath(kLibrary, real), nullptr);
  EXPECT_EQ(ReadText("EventMessageFile"), std::string("2:") + real);
  EXPECT_EQ(ReadText("CategoryMessageFile"), std::string("2:") + real);
  EXPECT_EQ(ReadDword("TypesSupported"), 7u);
  EXPECT_EQ(ReadDword("CategoryCount"), 4u);
}

TEST_F(SysnoteTest, RegistrationFailureIsLoggedAndLoadingGoesOn) {
  std::string blocker = dir_ + "/file";
  std::ofstream(blocker) << "not a folder";
  setenv("VAUN_REGISTRY", (blocker + "/registry").c_str(), 1);
  EXPECT_EQ(init_("/opt/vaun/bin/libsysnote.so"), 0);
  HMODULE again = LoadLibraryA(kLibrary);
  EXPECT_NE(again, nullptr);
  if (again) FreeLibrary(again);
  char log_path[MAX_PATH];
  LogGetFilePath(log_path, sizeof log_path, nullptr);
  std::ifstream in(log_path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("error sysnote: could not create registry key (error 3)"), std::string::npos) << log_path;
}

TEST_F(SysnoteTest, EventOfTheClientRenderedWithTheTexts) {
  char real[MAX_PATH];
  ASSERT_NE(realpath(kLibrary, real), nullptr);
  ASSERT_EQ(init_(real), 1);
  const char* insert = "\n'/var/lib/vaun/ORVILEX/log/x.log'\n(32) Der Prozess kann nicht zugreifen\t\\ %1\n";
  ASSERT_EQ(EventReport(EVENTLOG_ERROR_TYPE, EVENT_CATEGORY_LOG, EVENT_LOG_WRITE_FAILED, insert), 1);
  EventEntry e{};
  ASSERT_TRUE(EventParseLine(LastStoreLine().c_str(), &e)) << LastStoreLine();
  EXPECT_STREQ(e.source, "ORVILEX");
  EXPECT_EQ(e.event_id, 0xC00203F5u);
  EXPECT_EQ(e.category, 4);
  ASSERT_EQ(e.strings.size(), 1u);
  EXPECT_EQ(e.strings[0], insert);

  std::string german = EventRender(&e, LANG_ID_GERMAN);
  std::string english = EventRender(&e, LANG_ID_ENGLISH);
  std::string body_de = std::string("Fehler beim Schreiben der Logdatei:") + insert;
  std::string body_en = std::string("Error writing logfile:") + insert;
  ASSERT_GT(german.size(), body_de.size());
  EXPECT_EQ(german.substr(german.size() - body_de.size()), body_de);
  EXPECT_NE(german.find(" Fehler ORVILEX Allgemein 0xC00203F5 S-1-22-1-"), std::string::npos) << german;
  EXPECT_EQ(english.substr(english.size() - body_en.size()), body_en);
  EXPECT_NE(english.find(" Error ORVILEX Generic 0xC00203F5 "), std::string::npos) << english;

  // Before anything registered the source, the message file beside the
  // program gives the texts.
  ASSERT_TRUE(RegDeleteTree(HKEY_LOCAL_MACHINE, kSourceKey));
  EXPECT_EQ(EventRender(&e, LANG_ID_GERMAN), german);

  // The viewer shows the same, and names a line that is no entry.
  { std::ofstream(dir_ + "/events.log", std::ios::app) << "garbage\n"; }
  std::string cmd = testsupport::ProductPath("eventview") + " --lang en --store '" + dir_ + "/events.log' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(pclose(p), 0);
  EXPECT_NE(out.find(body_en), std::string::npos) << out;
  EXPECT_NE(out.find("eventview: line 2 is no event entry"), std::string::npos) << out;

  // A source without a message file still shows its strings.
  StrLCopy(e.source, "OTHER", sizeof e.source);
  EXPECT_NE(EventRender(&e, LANG_ID_ENGLISH).find("cannot be found. Inserted strings: \n'/var"), std::string::npos);
}

// A message file registered for a source is a path anyone who can write the
// registry chooses: it is never loaded (its start-up would run). Here a copy
// of the message library, whose start-up registers the system's source, is
// registered for another source and for the system's own.
TEST_F(SysnoteTest, RegisteredFilesAreNeverLoaded) {
  std::string copy = dir_ + "/copy.so";
  ASSERT_EQ(system(("cp '" + std::string(kLibrary) + "' '" + copy + "'").c_str()), 0);
  const char* other_key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\OTHER";
  ASSERT_TRUE(RegWriteValue(HKEY_LOCAL_MACHINE, other_key, "EventMessageFile", copy.c_str(),
                            static_cast<int>(copy.size() + 1), REG_EXPAND_SZ));
  RegDeleteTree(HKEY_LOCAL_MACHINE, kSourceKey);
  EventEntry e{};
  ASSERT_TRUE(EventParseLine("1800000000\tOTHER\t1\t4\t0xC00203F5\t-\t1\tx", &e));
  EXPECT_NE(EventRender(&e, LANG_ID_ENGLISH).find("cannot be found. Inserted strings: x"), std::string::npos);
  EXPECT_EQ(ReadText("EventMessageFile"), "<missing>");  // the copy's start-up never ran

  ASSERT_TRUE(RegWriteValue(HKEY_LOCAL_MACHINE, kSourceKey, "EventMessageFile", copy.c_str(),
                            static_cast<int>(copy.size() + 1), REG_EXPAND_SZ));
  StrLCopy(e.source, "ORVILEX", sizeof e.source);
  EXPECT_NE(EventRender(&e, LANG_ID_ENGLISH).find("Error writing logfile:x"), std::string::npos);
  EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// The viewer on a system where nothing was reported yet shows nothing and
// succeeds; a store it cannot read fails with the reason; texts that hold
// terminal controls are shown escaped.
TEST_F(SysnoteTest, ViewerStoresAndControlCharacters) {
  auto view = [](const std::string& store, int* status) {
    std::string cmd = testsupport::ProductPath("eventview") + " --lang en --store '" + store + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    *status = p ? pclose(p) : -1;
    return out;
  };
  int status = -1;
  EXPECT_EQ(view(dir_ + "/never-written.log", &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(view(dir_, &status), "eventview: cannot read " + dir_ + ": Is a directory\n");
  EXPECT_EQ(WEXITSTATUS(status), 1);

  std::ofstream(dir_ + "/esc.log") << "1800000000\tOTHER\t1\t4\t0x1\t-\t1\ta\x1b]0;x\x07"
                                      "b\\rc\x9d\n";
  std::string out = view(dir_ + "/esc.log", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("a\\x1B]0;x\\x07b\\x0Dc\\x9D"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);

  EXPECT_EQ(EventTextForTerminal("\x80 \xFC\t\n\x7F\x81"), "\xE2\x82\xAC \xC3\xBC\t\n\\x7F\\x81");
}

TEST(EventRead, InsertsAndStoreLines) {
  struct {
    const char* text;
    std::vector<std::string> strings;
    const char* expected;
  } inserts[] = {
      {"a%1b", {"X"}, "aXb"},
      {"%1 %2", {"x"}, "x %2"},         // a missing string stays as written
      {"%1", {"%1%2"}, "%1%2"},         // strings are not expanded again
      {"%2!s!-%1", {"a", "b"}, "b-a"},  // a format after the number is passed over
      {"50%% %.%!%n%tx%0tail", {}, "50% .!\n\tx"},
      {"end %", {}, "end %"},
  };
  for (const auto& c : inserts) EXPECT_EQ(FormatEventMessage(c.text, c.strings), c.expected) << c.text;

  EventEntry e{};
  ASSERT_TRUE(EventParseLine("1800000000\tORVILEX\t2\t1\t0x800203F3\t-\t2\ta\\tb\\\\c\\n\tzwei\r\n", &e));
  EXPECT_EQ(e.time, 1800000000LL);
  EXPECT_EQ(e.type, 2);
  EXPECT_STREQ(e.user, "-");
  ASSERT_EQ(e.strings.size(), 2u);
  EXPECT_EQ(e.strings[0], "a\tb\\c\n");
  EXPECT_EQ(e.strings[1], "zwei");
  for (const char* bad : {
           "",
           "1800000000\tORVILEX\t2\t1\t0x800203F3\t-",          // too few fields
           "1800000000\tORVILEX\t2\t1\t800203F3\t-\t0",         // id without 0x
           "1800000000\tORVILEX\t2\t1\t0x800203F3\t-\t2\tone",  // a string missing
           "x\tORVILEX\t2\t1\t0x800203F3\t-\t0",                // no time
           "1800000000\t\t2\t1\t0x800203F3\t-\t0",              // no source
           "1800000000\tORVILEX\t70000\t1\t0x800203F3\t-\t0",   // type out of range
       })
    EXPECT_FALSE(EventParseLine(bad, &e)) << bad;
}

}  // namespace

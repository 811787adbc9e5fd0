/*
 * Tests the profile module against a private profile file for each test. SetUp writes an empty
 * file, points VAUN_PROFILE at it, clears VAUN_PROFILE_KEY and calls ProfileForget, so the next
 * access searches again and uses the shipped key. TearDown undoes the same. The tests cover how
 * the profile is found (from the environment, from installed layouts, or in the data folder as a
 * last resort) and how numbers, yes/no values and paths are parsed. They check that reads write
 * keys back, except into read-only or installed profiles, and that scrambled and struct values
 * round-trip under the profile key. LogWatch captures the log so a test can assert which errors
 * were reported.
 */
#include "core/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/files.h"
#include "core/folders.h"
#include "testsupport/files_testutil.h"

namespace {

using testsupport::LogWatch;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteText;

// "secret" as stored with the shipped key (also reproduced with an independent
// Blowfish: each byte XOR the last byte of the enciphered register).
const char kStoredSecret[] = "EB65082108A4349FB8043C5520325D57E7F8562027DED8782293BFB3EC5C91B232";

// Each test gets a profile of its own through VAUN_PROFILE.
class Profile : public ::testing::Test {
 protected:
  // ProfileForget must run after the environment is set. The path and key are found once per
  // process, so without it the previous test's file or key would still be used.
  void SetUp() override {
    dir_ = ScratchDir("profile");
    path_ = dir_ + "/vaun.oxp";
    WriteText(path_, "");
    setenv("VAUN_PROFILE", path_.c_str(), 1);
    unsetenv("VAUN_PROFILE_KEY");
    ProfileForget();
  }
  // Clears both variables and the found state, so later tests that rely on the default search or
  // the shipped key do not inherit this fixture's file.
  void TearDown() override {
    unsetenv("VAUN_PROFILE");
    unsetenv("VAUN_PROFILE_KEY");
    ProfileForget();
  }
  // dir_ is the test's scratch folder; path_ is the profile inside it that VAUN_PROFILE names.
  std::string dir_, path_;
};

TEST_F(Profile, EnvironmentNamesTheProfile) {
  // This first access triggers the search. VAUN_PROFILE names a file, so that file is used as
  // given.
  EXPECT_STREQ(ProfileGetFilePath(), path_.c_str());
  // A folder: the profile's name inside it.
  setenv("VAUN_PROFILE", (dir_ + "/").c_str(), 1);
  // Without this the path found on the line above would be returned again.
  ProfileForget();
  EXPECT_EQ(std::string(ProfileGetFilePath()), dir_ + "/vaun.oxp");
}

TEST_F(Profile, WithoutAProfileTheSystemDataFolderIsUsedNotTemp) {
  // Nothing found: the profile goes into the system's data folder (created
  // as needed), never into the shared temporary folder.
  unsetenv("VAUN_PROFILE");
  // TMPDIR points at a scratch folder, so the test can check that nothing is created there.
  std::string tmp = ScratchDir("tmp");
  setenv("TMPDIR", tmp.c_str(), 1);
  std::string common = testsupport::DataRoot() + "/common/ORVILEX/vaun.oxp";
  // Removing the common profile first means the write-back starts from nothing, so the exact
  // content can be compared.
  unlink(common.c_str());
  ProfileForget();
  // An absent int key reads as 0. Its write-back creates the file holding just
  // "[main]\nmaxlogfilesize=\n".
  EXPECT_EQ(ProfileGetInt("main", "maxlogfilesize"), 0);
  EXPECT_EQ(std::string(ProfileGetFilePath()), common);
  EXPECT_EQ(ReadFile(common), "[main]\nmaxlogfilesize=\n");
  EXPECT_FALSE(testsupport::Exists(tmp + "/vaun.oxp"));
  struct stat st;
  ASSERT_EQ(stat(common.c_str(), &st), 0);
  // The created profile must not be writable by others.
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
  unsetenv("TMPDIR");
}

TEST_F(Profile, NumbersAndYesNo) {
  WriteText(path_, "[main]\na=12abc\nb=abc\nc=0\nd=00\ne=\nf=-17\ng=yes\nh=YES\ni=Yes\nj=no\nk=NO\nl=true\nm=\n");
  struct IntCase {
    const char* key;
    int value;
    bool logged;
  } ints[] = {{"a", 12, false}, {"b", 0, true}, {"c", 0, false}, {"d", 0, true}, {"e", 0, false}, {"f", -17, false}};
  for (const IntCase& c : ints) {
    LogWatch log;
    EXPECT_EQ(ProfileGetInt(nullptr, c.key), c.value) << c.key;
    std::string line = std::string("error config: main.") + c.key + " is not a number";
    EXPECT_EQ(log.Has(line), c.logged) << c.key;
  }
  struct BoolCase {
    const char* key;
    int value;
    bool logged;
  } bools[] = {{"g", 1, false}, {"h", 1, false}, {"i", 1, false}, {"j", 0, false},
               {"k", 0, false}, {"l", 0, true},  {"m", 0, false}, {"missing", 0, false}};
  for (const BoolCase& c : bools) {
    LogWatch log;
    EXPECT_EQ(ProfileGetBool("MAIN", c.key), c.value) << c.key;
    // The section was passed as "MAIN", and the error quotes it as the caller spelled it.
    std::string line = std::string("error config: MAIN.") + c.key + " is not 'yes', 'no' or empty";
    EXPECT_EQ(log.Has(line), c.logged) << c.key;
  }
  // -1 is written as 18446744073709551615, its unsigned 64-bit form.
  ProfileSetInt64("main", "big", -1);
  EXPECT_NE(ReadFile(path_).find("big=18446744073709551615\n"), std::string::npos);
  ProfileSetInt64("main", "big", 1234567890123LL);
  EXPECT_EQ(ProfileGetInt64("main", "big"), 1234567890123LL);
  ProfileSetInt("main", "n", -42);
  ProfileSetBool("main", "flag", 1);
  EXPECT_EQ(ProfileGetInt("main", "n"), -42);
  EXPECT_EQ(ProfileGetBool("main", "flag"), 1);
}

// Numbers outside the target type clamp to its nearest limit without an error. For example,
// 99999999999 fits int64_t but reads as INT32_MAX through ProfileGetInt.
TEST_F(Profile, NumbersOutOfRangeSaturate) {
  WriteText(path_,
            "[main]\na=20000000000000000000\nb=-20000000000000000000\nc=-9223372036854775808\n"
            "d=9223372036854775807\ne=18446744073709551615\nf=99999999999\ng=-99999999999\n");
  struct Case {
    const char* key;
    int64_t int64;
    int int32;
  } cases[] = {
      {"a", INT64_MAX, INT32_MAX},      {"b", INT64_MIN, INT32_MIN}, {"c", INT64_MIN, INT32_MIN},
      {"d", INT64_MAX, INT32_MAX},      {"e", INT64_MAX, INT32_MAX}, {"f", 99999999999LL, INT32_MAX},
      {"g", -99999999999LL, INT32_MIN},
  };
  for (const Case& c : cases) {
    LogWatch log;
    EXPECT_EQ(ProfileGetInt64(nullptr, c.key), c.int64) << c.key;
    EXPECT_EQ(ProfileGetInt(nullptr, c.key), c.int32) << c.key;
    EXPECT_FALSE(log.Has("is not a number")) << c.key;
  }
}

TEST_F(Profile, EveryKeyReadShowsInTheFile) {
  char out[32] = "x";
  EXPECT_STREQ(ProfileGetString("smtp", "agent", out, sizeof out), "");
  ProfileGetInt(nullptr, "printmode");
  // The keys appear in the order they were read, each under its section with an empty value. The
  // NULL section lands in [main].
  EXPECT_EQ(ReadFile(path_), "[smtp]\nagent=\n[main]\nprintmode=\n");
}

TEST_F(Profile, WriteBackKeepsTheFullValue) {
  std::string long_value(200, 'v');
  long_value += "END";
  WriteText(path_, "[main]\nname=" + long_value + "\nflag=yes-and-a-long-tail\n[spool]\nfax.in=/x\n");
  char out[16];
  // out holds 15 characters and a terminator, but the write-back must still store all 203
  // characters.
  EXPECT_STREQ(ProfileGetString("main", "name", out, sizeof out), std::string(15, 'v').c_str());
  // "yes-and-a-long-tail" is neither yes nor no, and its write-back must leave the stored text as
  // it was.
  ProfileGetBool("main", "flag");
  // (The log may add [main] maxlogfilesize on its first line.)
  std::string text = ReadFile(path_);
  EXPECT_NE(text.find("[main]\nname=" + long_value + "\nflag=yes-and-a-long-tail\n"), std::string::npos) << text;
  // The name of another profile file.
  std::string other = dir_ + "/other.oxp";
  WriteText(other, "[main]\nname=" + long_value + "\n");
  // ProfileReadName gives at most 127 characters and, reading another file, leaves that file
  // unchanged.
  EXPECT_EQ(strlen(ProfileReadName(other.c_str())), 127u);
  EXPECT_EQ(ReadFile(other), "[main]\nname=" + long_value + "\n");
}

TEST_F(Profile, ReadOnlyProfileStillGivesItsValuesAndStaysAsItIs) {
  const std::string text = "[main]\nmaxlogfilesize=100\nbasedir=/srv/vaun/\n[smtp]\npassword=secret\n";
  WriteText(path_, text);
  // A read-only profile still gives its values. The plain "secret" is returned without being
  // migrated, and the set fails with 0 and logs the file and reason.
  chmod(path_.c_str(), 0444);
  char out[64];
  EXPECT_EQ(ProfileGetInt(nullptr, "maxlogfilesize"), 100);
  EXPECT_STREQ(ProfileGetScrambled("smtp", "password", out, sizeof out), "secret");
  EXPECT_STREQ(ProfileGetPath("spool", "fax.in", out, sizeof out), "");
  LogWatch log;
  EXPECT_EQ(ProfileSetString("main", "name", "x"), 0);
  EXPECT_EQ(ReadFile(path_), text);
  EXPECT_TRUE(log.Has("error config <" + path_ + ">: cannot write the profile (")) << log.Text();
}

TEST_F(Profile, ANamedProfileThatDoesNotExistIsAnErrorAndIsNotCreated) {
  // One plain name and one in the installed layout, both named through VAUN_PROFILE and both
  // absent. Every read must give the default and create nothing.
  for (std::string named : {dir_ + "/typo.oxp", dir_ + "/stage/etc/vaun/vaun.oxp"}) {
    setenv("VAUN_PROFILE", named.c_str(), 1);
    ProfileForget();
    EXPECT_EQ(ProfileInit(nullptr), 0) << named;
    char out[64] = "x";
    EXPECT_STREQ(ProfileGetString("tts", "dll", out, sizeof out), "") << named;
    EXPECT_EQ(ProfileGetInt(nullptr, "maxlogfilesize"), 0) << named;
    EXPECT_STREQ(ProfileGetScrambled("smtp", "password", out, sizeof out), "") << named;
    EXPECT_STREQ(ProfileGetPath("spool", "fax.in", out, sizeof out), "") << named;
    EXPECT_FALSE(testsupport::Exists(named)) << named;
  }
  setenv("VAUN_PROFILE", path_.c_str(), 1);
  ProfileForget();
  // Pointing back at the existing file makes ProfileInit answer 1 again.
  EXPECT_EQ(ProfileInit(nullptr), 1);
}

TEST_F(Profile, TheInstalledProfileIsReadAndNeverWrittenBack) {
  // Named through VAUN_PROFILE (as the web server's configuration does) or
  // found by an installed program: the operator's file stays byte for byte.
  std::string installed = dir_ + "/root/etc/vaun/vaun.oxp";
  const std::string text = "[main]\nmaxlogfilesize=100\nname=\n[smtp]\npassword=secret\n";
  ASSERT_EQ(system(("mkdir -p " + dir_ + "/root/etc/vaun").c_str()), 0);
  WriteText(installed, text);
  setenv("VAUN_PROFILE", installed.c_str(), 1);
  ProfileForget();
  EXPECT_EQ(ProfileInit(nullptr), 1);
  char out[64];
  EXPECT_EQ(ProfileGetInt(nullptr, "maxlogfilesize"), 100);
  EXPECT_EQ(ProfileGetBool("main", "print_duplicates"), 0);
  EXPECT_STREQ(ProfileGetScrambled("smtp", "password", out, sizeof out), "secret");
  EXPECT_STREQ(ProfileGetString("faxservice", "renderers", out, sizeof out), "");
  // Even dropping the empty "name=" key must leave the installed file byte for byte.
  ProfileDropEmptyKeys("main");
  EXPECT_EQ(ReadFile(installed), text);
}

TEST_F(Profile, InstalledProgramsFindTheInstalledProfile) {
  struct Case {
    const char* dir;
    const char* profile;  // nullptr: not an installed layout
  } cases[] = {
      {"/usr/bin/", "/etc/vaun/vaun.oxp"},
      {"/usr/lib/vaun/", "/etc/vaun/vaun.oxp"},
      {"/usr/local/bin/", "/etc/vaun/vaun.oxp"},
      {"/work/build/stage/usr/bin/", "/work/build/stage/etc/vaun/vaun.oxp"},
      {"/work/build/stage/usr/lib/vaun/", "/work/build/stage/etc/vaun/vaun.oxp"},
      {"/work/build/demo/bin/", nullptr},
      {"/usr/lib/", nullptr},
      {"/opt/usr/binaries/", nullptr},
  };
  for (const Case& c : cases) {
    char out[260] = "";
    EXPECT_EQ(ProfileInstalledPath(c.dir, out, sizeof out), c.profile ? 1 : 0) << c.dir;
    if (c.profile) {
      EXPECT_STREQ(out, c.profile) << c.dir;
    }
  }
  EXPECT_EQ(ProfileIsInstalled("/etc/vaun/vaun.oxp"), 1);
  // Only a path that ends exactly in /etc/vaun/vaun.oxp counts, so a ".bak" copy or a data-folder
  // profile does not.
  EXPECT_EQ(ProfileIsInstalled("/etc/vaun/vaun.oxp.bak"), 0);
  EXPECT_EQ(ProfileIsInstalled("/var/lib/vaun/ORVILEX/vaun.oxp"), 0);
}

TEST_F(Profile, AnInstallationOfAnyPrefixFindsTheProfileItWrote) {
  // cmake --install --prefix /opt/vaun, staged below DESTDIR: the prefix the
  // installation left in lib/vaun/install-prefix tells the staging root; a
  // tree moved away from its prefix still reads the installed profile.
  const std::string stage = dir_ + "/stage", moved = dir_ + "/moved";
  ASSERT_EQ(system(("mkdir -p " + stage + "/opt/vaun/lib/vaun " + moved + "/lib/vaun").c_str()), 0);
  // The prefix is written once without a trailing '/' and once with one, both ending in a newline,
  // so both forms must be accepted.
  WriteText(stage + "/opt/vaun/lib/vaun/install-prefix", "/opt/vaun\n");
  WriteText(moved + "/lib/vaun/install-prefix", "/opt/vaun/\n");
  const std::string staged = stage + "/etc/vaun/vaun.oxp";
  struct Case {
    std::string dir;
    std::string profile;  // empty: not an installed layout
  } cases[] = {
      {stage + "/opt/vaun/bin/", staged},      {stage + "/opt/vaun/lib/vaun/", staged},
      {moved + "/bin/", "/etc/vaun/vaun.oxp"}, {stage + "/opt/vaun/share/", ""},
      {stage + "/opt/vaunbin/", ""},
  };
  for (const Case& c : cases) {
    char out[260] = "";
    EXPECT_EQ(ProfileInstalledPath(c.dir.c_str(), out, sizeof out), c.profile.empty() ? 0 : 1) << c.dir;
    EXPECT_EQ(std::string(out), c.profile) << c.dir;
  }
}

TEST_F(Profile, Paths) {
  WriteText(path_, "[main]\nbasedir=/srv/vaun/\n[spool]\nrel=spool/fax\\in/\nabs=/abs\\dir/\nempty=\n");
  char out[260];
  // A relative value is joined to basedir with its '\' turned into '/'. An absolute value is
  // returned unchanged, backslash included, and an empty value stays empty.
  EXPECT_STREQ(ProfileGetPath("spool", "rel", out, sizeof out), "/srv/vaun/spool/fax/in/");
  EXPECT_STREQ(ProfileGetPath("spool", "abs", out, sizeof out), "/abs\\dir/");
  EXPECT_STREQ(ProfileGetPath("spool", "empty", out, sizeof out), "");
  // basedir names its folder also without the trailing separator.
  for (const char* base : {"/srv/vaun", "\\srv\\vaun\\"}) {
    WriteText(path_, std::string("[main]\nbasedir=") + base + "\n[spool]\nrel=spool/in/\n");
    ProfileForget();
    EXPECT_STREQ(ProfileGetPath("spool", "rel", out, sizeof out), "/srv/vaun/spool/in/") << base;
  }
  // Without basedir a relative value is taken from the current folder.
  WriteText(path_, "[spool]\nrel=spool/in/\n");
  ProfileForget();
  char cwd[260];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(ProfileGetPath("spool", "rel", out, sizeof out)), std::string(cwd) + "/spool/in/");
  // Reading the absent basedir also wrote it back as an empty key.
  EXPECT_NE(ReadFile(path_).find("basedir=\n"), std::string::npos);
  // Writing a path below the executable's folder drops that folder once a basedir is set.
  ProfileSetString("main", "basedir", "/srv/vaun/");
  char exe[260];
  ASSERT_TRUE(ModuleDir(nullptr, exe, sizeof exe));
  // With basedir set, a path below the executable's folder is stored relative to it, and any other
  // path is stored as given.
  ProfileSetPath("tts", "dll", (std::string(exe) + "tts/adapter.so").c_str());
  ProfileSetPath("tts", "other", "/opt/x.so");
  EXPECT_NE(ReadFile(path_).find("dll=tts/adapter.so\nother=/opt/x.so\n"), std::string::npos);
}

TEST_F(Profile, ScrambledValuesAreMigratedAndReadBack) {
  WriteText(path_, "[smtp]\npassword=secret\nempty=\n");
  char out[32];
  EXPECT_STREQ(ProfileGetScrambled("smtp", "password", out, sizeof out), "secret");
  std::string text = ReadFile(path_);
  // The first read migrates the plain value, so "secret" no longer appears in the file.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  size_t at = text.find("password=");
  ASSERT_NE(at, std::string::npos);
  // 9 is the length of "password=". The 66 hex digits that follow are 33 bytes.
  EXPECT_EQ(text.find('\n', at) - at - 9, 66u);  // 32 bytes and the checksum in hex
  EXPECT_STREQ(ProfileGetScrambled("smtp", "password", out, sizeof out), "secret");
  EXPECT_STREQ(ProfileGetScrambled("smtp", "empty", out, sizeof out), "");
  EXPECT_NE(ReadFile(path_).find("empty=\n"), std::string::npos);
  char small[4];
  // A four-byte buffer gets the first three characters and a terminator.
  EXPECT_STREQ(ProfileGetScrambled("smtp", "password", small, sizeof small), "sec");

  EXPECT_EQ(ProfileSetScrambled("smtp", "pin", "1234"), 1);
  EXPECT_STREQ(ProfileGetScrambled("smtp", "pin", out, sizeof out), "1234");
  EXPECT_EQ(ProfileSetScrambled("smtp", "pin", ""), 1);
  // Setting an empty text stores an empty value rather than a scrambled one.
  EXPECT_NE(ReadFile(path_).find("pin=\n"), std::string::npos);
}

TEST_F(Profile, ScrambledValuesStayReadableAcrossReleases) {
  // A value stored by this system: the shipped key and stream start must
  // keep reading it.
  WriteText(path_, "[smtp]\npassword=" + std::string(kStoredSecret) + "\n");
  char out[32];
  EXPECT_STREQ(ProfileGetScrambled("smtp", "password", out, sizeof out), "secret");
}

TEST_F(Profile, TooLongValuesAreNotCutInTheFile) {
  std::string value(40, 'p');
  // 40 characters exceed the 31 that fit the 32-byte struct with its terminator. The read is cut
  // and logged, the set fails, and the file keeps the full value.
  WriteText(path_, "[smtp]\npassword=" + value + "\n");
  char out[64];
  LogWatch log;
  EXPECT_STREQ(ProfileGetScrambled("smtp", "password", out, sizeof out), std::string(31, 'p').c_str());
  EXPECT_EQ(ReadFile(path_).rfind("[smtp]\npassword=" + value + "\n", 0), 0u);
  EXPECT_TRUE(log.Has("error config: smtp.password is longer than 31 characters"));
  EXPECT_EQ(ProfileSetScrambled("smtp", "password", value.c_str()), 0);
  EXPECT_EQ(ReadFile(path_).rfind("[smtp]\npassword=" + value + "\n", 0), 0u);
}

TEST_F(Profile, TheKeyIsASetting) {
  // The shipped key, given explicitly, stores the same bytes as the default.
  ProfileSetScrambled("smtp", "a", "secret");
  std::string by_default = ReadFile(path_);
  setenv("VAUN_PROFILE_KEY", "5e91c3a07d28f4b6e0137a9c2d84b5f1", 1);
  ProfileForget();
  // Rewriting the same value under the same key gives the same bytes, so scrambling is repeatable
  // for a given key.
  ProfileSetScrambled("smtp", "a", "secret");
  EXPECT_EQ(ReadFile(path_), by_default);
  // Another key: the value reads back under it, not under the shipped one.
  setenv("VAUN_PROFILE_KEY", "00112233445566778899aabbccddeeff", 1);
  ProfileForget();
  ProfileSetScrambled("smtp", "a", "secret");
  EXPECT_NE(ReadFile(path_), by_default);
  char out[32];
  EXPECT_STREQ(ProfileGetScrambled("smtp", "a", out, sizeof out), "secret");
  unsetenv("VAUN_PROFILE_KEY");
  ProfileForget();
  // A value stored under another key does not read back as "secret" under the shipped key.
  EXPECT_STRNE(ProfileGetScrambled("smtp", "a", out, sizeof out), "secret");
  // A malformed key is reported and the shipped one used.
  setenv("VAUN_PROFILE_KEY", "xyz", 1);
  ProfileForget();
  LogWatch log;
  int length = 0;
  // A malformed key is logged and the shipped 16-byte key is used in its place.
  const unsigned char* key = ProfileKey(&length);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(key[0], 0x5e);
  EXPECT_TRUE(log.Has("VAUN_PROFILE_KEY is not 8 to 112 hexadecimal digits"));
}

TEST_F(Profile, StructsAndDroppingEmptyKeys) {
  const unsigned char data[3] = {1, 2, 3};
  EXPECT_EQ(ProfileSetStruct("s", "k", data, 3), 1);
  unsigned char back[3];
  EXPECT_EQ(ProfileGetStruct("s", "k", back, 3), 1);
  EXPECT_EQ(memcmp(back, data, 3), 0);
  // A size other than the stored one makes the read fail.
  EXPECT_EQ(ProfileGetStruct("s", "k", back, 2), 0);

  std::string keys;
  for (int i = 0; i < 60; i++) keys += "key" + std::to_string(i) + "=" + (i % 3 ? "" : "v") + "\n";
  WriteText(path_, "[main]\n" + keys + "[x]\ny=\n");
  // Every third key (i % 3 == 0) has the value "v", and the other 40 are empty. Only the named
  // section, main for NULL, is cleaned, so [x] keeps "y=".
  ProfileDropEmptyKeys(nullptr);
  std::string expect = "[main]\n";
  for (int i = 0; i < 60; i += 3) expect += "key" + std::to_string(i) + "=v\n";
  EXPECT_EQ(ReadFile(path_), expect + "[x]\ny=\n");
}

}  // namespace

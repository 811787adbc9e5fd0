// The registry calls of the platform layer and the registry helpers over them.
#include "core/registry.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/folders.h"
#include "testsupport/scratch.h"

namespace {

// Every test gets a registry of its own under the scratch folder.
class RegistryTest : public ::testing::Test {
 protected:
  // Points the registry at a fresh scratch folder through VAUN_REGISTRY. It also remembers any
  // earlier value of that variable, so TearDown can put the environment back as it found it.
  void SetUp() override {
    root_ = testsupport::ScratchDir("registry");
    const char* old = getenv("VAUN_REGISTRY");
    had_old_ = old != nullptr;
    if (old) old_ = old;
    setenv("VAUN_REGISTRY", root_.c_str(), 1);
  }
  void TearDown() override {
    if (had_old_) {
      setenv("VAUN_REGISTRY", old_.c_str(), 1);
    } else {
      unsetenv("VAUN_REGISTRY");
    }
    // chattr -i first clears the immutable flag that TreeDeletionEndsAtAKeyThatStays sets on a
    // hive folder; rm -rf could not remove that folder otherwise. Errors from chattr are silenced,
    // and only the exit status of rm decides the result.
    std::string cmd = "chattr -R -i '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string root_, old_;
  bool had_old_ = false;
};

// Answers "<missing>" when the read fails, a text that no test writes, so a lost value shows up in
// the failed expectation. RegReadValue zeroes the buffer past the value, so any text shorter than
// 512 bytes ends with a terminator.
std::string ReadText(HKEY root, const char* key, const char* name) {
  char buf[512];
  if (!RegReadValue(root, key, name, buf, sizeof buf, nullptr)) return "<missing>";
  return buf;
}

// The folder of the module. The path test appends relative names to it directly, and the file-type
// test compares it with the stored VAUNPATH.
std::string ExeDir() {
  char dir[MAX_PATH];
  EXPECT_TRUE(ModuleDir(nullptr, dir, sizeof dir));
  return dir;
}

TEST_F(RegistryTest, KeysAndValuesWithTheWindowsCodes) {
  HKEY k = nullptr;
  // Opening a key that was never created fails with ERROR_FILE_NOT_FOUND; the open does not create
  // it.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", 0, KEY_READ, &k), LSTATUS(ERROR_FILE_NOT_FOUND));
  DWORD disp = 0;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp),
      LSTATUS(ERROR_SUCCESS));
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  const DWORD seven = 7;
  const BYTE blob[] = {0, 1, 0xFF, 0x0A, 0x09};
  // Sizes count the terminator: "Eva" is written as 4 bytes, and the case table below expects
  // those same 4 bytes back.
  EXPECT_EQ(RegSetValueExA(k, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("Eva"), 4), LSTATUS(ERROR_SUCCESS));
  EXPECT_EQ(RegSetValueExA(k, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4), LSTATUS(0));
  EXPECT_EQ(RegSetValueExA(k, "Blob\tx%", 0, REG_BINARY, blob, sizeof blob), LSTATUS(0));
  EXPECT_EQ(RegSetValueExA(k, "Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%HOME%/x"), 9), LSTATUS(0));
  // A NULL value name sets the default value of the key, which the table below reads back under
  // the empty name.
  EXPECT_EQ(RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("dflt"), 5), LSTATUS(0));
  EXPECT_EQ(RegCloseKey(k), LSTATUS(ERROR_SUCCESS));
  // Once closed, the handle is invalid, so a second close answers ERROR_INVALID_HANDLE.
  EXPECT_EQ(RegCloseKey(k), LSTATUS(ERROR_INVALID_HANDLE));

  // Another case of the key and value names finds them; the values survive
  // the handle and come back with their types.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\VENDOR\\app", 0, KEY_READ, &k), LSTATUS(0));
  struct {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"NAME", REG_SZ, std::string("Eva", 4)},
      {"count", REG_DWORD, std::string(reinterpret_cast<const char*>(&seven), 4)},
      {"blob\tX%", REG_BINARY, std::string(reinterpret_cast<const char*>(blob), sizeof blob)},
      {"path", REG_EXPAND_SZ, std::string("%HOME%/x", 9)},
      {"", REG_SZ, std::string("dflt", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BYTE buf[32];
    DWORD type = 0, size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(k, c.name, nullptr, &type, buf, &size), LSTATUS(0));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), c.data);
  }
  // A 2-byte buffer cannot hold the 4 bytes of "Eva" and its terminator. The call fails with
  // ERROR_MORE_DATA but still reports the needed size, 4, in size.
  BYTE small[2];
  DWORD size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, small, &size), LSTATUS(ERROR_MORE_DATA));
  EXPECT_EQ(size, 4u);
  // With a NULL buffer the call only reports the size, and it succeeds.
  size = 0;
  EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, nullptr, &size), LSTATUS(0));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(RegQueryValueExA(k, "Nobody", nullptr, nullptr, small, &size), LSTATUS(ERROR_FILE_NOT_FOUND));
  // The names keep the case they were created with, in creation order.
  char name[64];
  DWORD len = sizeof name;
  // Index 2 is the third value written (Name, Count, then Blob), and its name comes back with the
  // tab and percent sign unchanged.
  ASSERT_EQ(RegEnumValueA(k, 2, name, &len, nullptr, nullptr, nullptr, nullptr), LSTATUS(0));
  EXPECT_STREQ(name, "Blob\tx%");
  len = sizeof name;
  EXPECT_EQ(RegEnumValueA(k, 5, name, &len, nullptr, nullptr, nullptr, nullptr), LSTATUS(ERROR_NO_MORE_ITEMS));
  // A key opened for reading is not written through.
  EXPECT_EQ(RegSetValueExA(k, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), LSTATUS(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegDeleteValueA(k, "Name"), LSTATUS(ERROR_ACCESS_DENIED));
  RegCloseKey(k);

  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", 0, KEY_ALL_ACCESS, &k), LSTATUS(0));
  // Deleting "name" removes "Name", since lookups ignore case; the second deletion finds nothing.
  EXPECT_EQ(RegDeleteValueA(k, "name"), LSTATUS(0));
  EXPECT_EQ(RegDeleteValueA(k, "name"), LSTATUS(ERROR_FILE_NOT_FOUND));
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, small, &size), LSTATUS(ERROR_FILE_NOT_FOUND));
  RegCloseKey(k);

  // The hive on disk: one folder per key, nothing writable for others.
  std::string app = root_ + "/machine/SOFTWARE/Vendor/App";
  struct stat st;
  ASSERT_EQ(stat(app.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
  ASSERT_EQ(stat((app + "/.values").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & (S_IWOTH | S_IXUSR), 0u);
  // The user hive is a tree of its own.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Vendor", 0, KEY_READ, &k), LSTATUS(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryTest, SubkeysEnumerateAndDelete) {
  // ".." and "a/b" would leave or split a folder path if they were used unchanged as folder names;
  // they are here to check that each becomes a single key.
  for (const char* key : {"K\\beta", "K\\Alpha\\Deep", "K\\gamma", "K\\..", "K\\a/b"})
    ASSERT_TRUE(RegCreateKeyPath(HKEY_CURRENT_USER, key)) << key;
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "k", 0, KEY_READ, &k), LSTATUS(0));
  std::string names;
  char name[256];
  DWORD len = sizeof name;
  for (DWORD i = 0; RegEnumKeyExA(k, i, name, &len, nullptr, nullptr, nullptr, nullptr) == 0; ++i, len = sizeof name)
    names += std::string(name) + ";";
  // Unlike values, subkeys enumerate sorted without regard to case, whatever order they were
  // created in: Alpha sorts between a/b and beta.
  EXPECT_EQ(names, "..;a/b;Alpha;beta;gamma;");
  char tiny[3];
  len = sizeof tiny;
  // Index 2 is "Alpha", 6 bytes with its terminator, which does not fit in 3.
  EXPECT_EQ(RegEnumKeyExA(k, 2, tiny, &len, nullptr, nullptr, nullptr, nullptr), LSTATUS(ERROR_MORE_DATA));
  // Names such as ".." and "a/b" stay keys inside the hive.
  struct stat st;
  EXPECT_EQ(stat((root_ + "/user/K/%2E.").c_str(), &st), 0);
  EXPECT_EQ(stat((root_ + "/user/K/a%2Fb").c_str(), &st), 0);

  HKEY alpha = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K\\ALPHA", 0, KEY_ALL_ACCESS, &alpha), LSTATUS(0));
  // A key that still has a subkey cannot be deleted (ERROR_ACCESS_DENIED); its subkey has to go
  // first.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "K\\Alpha"), LSTATUS(ERROR_ACCESS_DENIED));  // has a subkey
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "K\\Alpha\\Deep"), LSTATUS(0));
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "K\\Alpha\\Deep"), LSTATUS(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "K\\Alpha"), LSTATUS(0));
  // The handle opened before the deletion now fails with ERROR_KEY_DELETED; writing through it
  // does not bring the key back.
  EXPECT_EQ(RegSetValueExA(alpha, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), LSTATUS(ERROR_KEY_DELETED));
  RegCloseKey(alpha);
  RegCloseKey(k);

  // The doubled separator leaves an empty part between K and beta, and that path is refused.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K\\\\beta", 0, KEY_READ, &k), LSTATUS(161));  // empty name
  // RegWriteValue creates the keys x and y on the way, so the RegDeleteTree below has to work
  // depth first.
  EXPECT_TRUE(RegWriteValue(HKEY_CURRENT_USER, "K\\beta\\x\\y", "v", "1", -1, REG_SZ));
  EXPECT_FALSE(RegDeleteTree(HKEY_CURRENT_USER, ""));  // never the whole hive
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(RegDeleteTree(HKEY_CURRENT_USER, "K"));
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &k), LSTATUS(ERROR_FILE_NOT_FOUND));
  // A second tree deletion finds no key and fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(RegDeleteTree(HKEY_CURRENT_USER, "K"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Writers of one key at the same time lose none of each other's values.
TEST_F(RegistryTest, ConcurrentWritersKeepEveryValue) {
  // Four threads each write 15 distinct values, v0_0 to v3_14. After the joins, all 60 must read
  // back with text equal to their names; a write that rebuilt the key's values from an older state
  // would lose some, and they would read as "<missing>".
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 15; ++i) {
        std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_TRUE(RegWriteValue(HKEY_LOCAL_MACHINE, "Shared\\Key", name.c_str(), name.c_str(), -1, REG_SZ));
      }
    });
  }
  for (auto& w : writers) w.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 15; ++i) {
      std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "Shared\\Key", name.c_str()), name);
    }
  }
}

// A subkey that cannot be deleted ends the tree deletion with a failure
// instead of being found again and again.
TEST_F(RegistryTest, TreeDeletionEndsAtAKeyThatStays) {
  ASSERT_TRUE(RegCreateKeyPath(HKEY_CURRENT_USER, "T\\a\\stuck\\leaf"));
  ASSERT_TRUE(RegCreateKeyPath(HKEY_CURRENT_USER, "T\\b"));
  std::string stuck = root_ + "/user/T/a/stuck";
  // Sets the immutable flag on the stuck folder through FS_IOC_GETFLAGS and FS_IOC_SETFLAGS; the
  // comma expression adds the flag inside the && chain. This needs a file system with that flag
  // and the right to set it, otherwise the test is skipped. Once the flag is set, leaf cannot be
  // removed from stuck.
  int fd = open(stuck.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, true) &&
                   ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  if (!immutable) GTEST_SKIP() << "the file system cannot make a folder immutable here";
  // The tree deletion returns instead of retrying forever and reports ERROR_ACCESS_DENIED. It
  // still removes the sibling T\b and leaves T\a\stuck in place.
  EXPECT_FALSE(RegDeleteTree(HKEY_CURRENT_USER, "T"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "T\\b", 0, KEY_READ, &k), LSTATUS(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "T\\a\\stuck", 0, KEY_READ, &k), LSTATUS(0));
  RegCloseKey(k);
}

TEST_F(RegistryTest, ValuesByPathAndName) {
  // A 5-byte text in a 16-byte buffer: the rest is zero; a missing value
  // zeroes the whole buffer.
  ASSERT_TRUE(RegWriteValue(HKEY_LOCAL_MACHINE, "K", "Text", "abcd", -1, REG_SZ));
  unsigned char buf[16];
  memset(buf, 0xAA, sizeof buf);
  DWORD type = 0;
  // The read of "text" finds the value written as "Text".
  ASSERT_TRUE(RegReadValue(HKEY_LOCAL_MACHINE, "K", "text", buf, sizeof buf, &type));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(memcmp(buf, "abcd\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
  memset(buf, 0xAA, sizeof buf);
  EXPECT_FALSE(RegReadValue(HKEY_LOCAL_MACHINE, "K", "Other", buf, sizeof buf, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(memcmp(buf, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
  memset(buf, 0xAA, sizeof buf);
  // The 5-byte value does not fit in 3 bytes. The call fails with ERROR_MORE_DATA and zeroes
  // exactly those 3 bytes, leaving the fourth as it was.
  EXPECT_FALSE(RegReadValue(HKEY_LOCAL_MACHINE, "K", "Text", buf, 3, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(memcmp(buf, "\0\0\0\xAA", 4), 0);

  // Sub\Name under K creates K\Sub; an empty last part is the default value.
  ASSERT_TRUE(RegWriteValue(HKEY_LOCAL_MACHINE, "K", "Sub\\Name", "v", -1, REG_SZ));
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "K\\Sub", "Name"), "v");
  ASSERT_TRUE(RegSetDefaultValue(HKEY_LOCAL_MACHINE, "K\\Sub", "default"));
  // The trailing separator leaves an empty last part, which addresses the default value of K\Sub
  // set just above.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "K", "Sub\\"), "default");
  EXPECT_TRUE(RegDeleteValue(HKEY_LOCAL_MACHINE, "K", "Sub\\Name"));
  EXPECT_FALSE(RegDeleteValue(HKEY_LOCAL_MACHINE, "K", "Sub\\Name"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A missing key fails the same way as a missing value, with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(RegReadValue(HKEY_LOCAL_MACHINE, "Nope", "x", buf, sizeof buf, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // NULL arguments and paths that would be cut.
  EXPECT_FALSE(RegReadValue(HKEY_LOCAL_MACHINE, nullptr, "x", buf, sizeof buf, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(RegWriteValue(HKEY_LOCAL_MACHINE, "K", nullptr, "x", -1, REG_SZ));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(RegReadValue(HKEY_LOCAL_MACHINE, "K", "x", nullptr, 4, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // "K\" plus 258 characters joins to 260 bytes, the shortest length that is refused.
  std::string long_name(258, 'n');
  EXPECT_FALSE(RegWriteValue(HKEY_LOCAL_MACHINE, "K", long_name.c_str(), "x", -1, REG_SZ));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  long_name.resize(257);  // "K\" plus 257 characters fit in 260 bytes
  EXPECT_TRUE(RegWriteValue(HKEY_LOCAL_MACHINE, "K", long_name.c_str(), "x", -1, REG_SZ));
}

TEST_F(RegistryTest, ApplicationKeyPerUserBeforeMachine) {
  // A machine-wide 4 is read while no per-user value exists; the per-user 9 written next hides it.
  ASSERT_TRUE(RegSetAppDword(0, "Lines", 4));
  EXPECT_EQ(RegGetAppDword("lines"), 4u);
  ASSERT_TRUE(RegSetAppDword(1, "Lines", 9));
  EXPECT_EQ(RegGetAppDword("Lines"), 9u);
  EXPECT_EQ(RegGetAppDword("Missing"), 0u);
  // The string setter with NULL deletes the per-user value even though it is a DWORD, so the
  // machine's 4 shows again.
  ASSERT_TRUE(RegSetAppString(1, "Lines", nullptr));  // NULL deletes the per-user value
  EXPECT_EQ(RegGetAppDword("Lines"), 4u);

  char out[64];
  ASSERT_TRUE(RegSetAppString(0, "Owner", "Zentrale M\xFCnchen"));
  ASSERT_TRUE(RegGetAppString("owner", out, sizeof out));
  EXPECT_STREQ(out, "Zentrale M\xFCnchen");
  // A text without its terminator that fills the buffer is no text.
  ASSERT_TRUE(RegWriteValue(HKEY_CURRENT_USER, REG_APP_KEY, "Bare", "abcd", 4, REG_SZ));
  EXPECT_FALSE(RegGetAppString("Bare", out, 4));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_TRUE(RegGetAppString("Bare", out, 5));
  EXPECT_STREQ(out, "abcd");

  // A two-character REG_SZ read as a list needs 4 bytes.
  ASSERT_TRUE(RegSetAppString(1, "List", "ab"));
  memset(out, 0x55, sizeof out);
  EXPECT_FALSE(RegGetAppMultiString("List", out, 3));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_TRUE(RegGetAppMultiString("List", out, 4));
  EXPECT_EQ(memcmp(out, "ab\0\0", 4), 0);
  // The six bytes are x, a NUL, yz, a NUL and the literal's own NUL, which close the list with a
  // double NUL. The read fills the rest of out with zeros.
  ASSERT_TRUE(RegSetAppMultiString(0, "Multi", "x\0yz\0", 6));
  memset(out, 0x55, sizeof out);
  ASSERT_TRUE(RegGetAppMultiString("Multi", out, sizeof out));
  EXPECT_EQ(memcmp(out, "x\0yz\0\0", 6), 0);

  const unsigned char bin[] = {1, 0, 2};
  unsigned char bout[8];
  // Three bytes land in an 8-byte buffer, and the rest comes back zeroed, which the check sees in
  // bytes 3 and 4.
  ASSERT_TRUE(RegSetAppBinary(0, "Bin", bin, sizeof bin));
  ASSERT_TRUE(RegGetAppBinary("Bin", bout, sizeof bout));
  EXPECT_EQ(memcmp(bout, "\1\0\2\0\0", 5), 0);

  // L2 is created before L1, yet L1 comes back as index 0 because subkeys enumerate sorted.
  ASSERT_TRUE(RegCreateKeyPath(HKEY_LOCAL_MACHINE, REG_APP_KEY "\\Lines\\L2"));
  ASSERT_TRUE(RegCreateKeyPath(HKEY_LOCAL_MACHINE, REG_APP_KEY "\\Lines\\L1"));
  EXPECT_TRUE(RegEnumAppSubkey("Lines", 0, out, sizeof out));
  EXPECT_STREQ(out, "L1");
  // The per-user key, once it exists, is the one enumerated.
  ASSERT_TRUE(RegCreateKeyPath(HKEY_CURRENT_USER, REG_APP_KEY "\\Profiles"));
  // An empty subpath means the application key itself. The per-user key now exists and its only
  // subkey is Profiles, so index 1 with a NULL subpath fails.
  EXPECT_TRUE(RegEnumAppSubkey("", 0, out, sizeof out));
  EXPECT_STREQ(out, "Profiles");
  EXPECT_FALSE(RegEnumAppSubkey(nullptr, 1, out, sizeof out));
  // Lines exists only under the machine key, with two subkeys, so index 2 is past the end and
  // fails with ERROR_NO_MORE_ITEMS.
  EXPECT_FALSE(RegEnumAppSubkey("Lines", 2, out, sizeof out));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, PathsBelowTheProgramFolderAreStoredRelative) {
  // A path inside the executable's folder is stored without that folder, and one outside it is
  // stored unchanged, trailing separator included. Both read back as the full path that was
  // written.
  std::string exe_dir = ExeDir();
  char out[MAX_PATH];
  struct {
    std::string path, stored;
  } cases[] = {
      {exe_dir + "prompts/hold.wav", "prompts/hold.wav"},
      {"/srv/fax/out/", "/srv/fax/out/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(RegSetAppPath(0, "Folder", c.path.c_str()));
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, REG_APP_KEY, "Folder"), c.stored);
    // Read back it is the same path, whatever the current folder.
    ASSERT_TRUE(RegGetAppPath("Folder", out, sizeof out));
    EXPECT_EQ(std::string(out), c.path);
  }
}

TEST_F(RegistryTest, FileTypesEnvironmentAndVersion) {
  char exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, exe, sizeof exe), 0u);
  // The DefaultIcon text is the executable's path followed by ",0", its first icon.
  std::string icon = std::string(exe) + ",0";
  // In a fresh registry no version is installed yet, so the call writes one and answers 1.
  EXPECT_EQ(RegisterFileTypes(), 1u);
  struct {
    const char* key;
    std::string text;
  } types[] = {
      {".oxa", "VAUN.Adapter"}, {"VAUN.Adapter", "VAUN Adapter"}, {"VAUN.Adapter\\DefaultIcon", icon},
      {".oxd", "VAUN.Dialog"},  {"VAUN.Dialog", "VAUN Dialog"},   {"VAUN.Dialog\\DefaultIcon", icon},
      {".oxp", "VAUN.Profil"},  {"VAUN.Profil", "VAUN Profil"},   {"VAUN.Profil\\DefaultIcon", icon},
  };
  for (const auto& t : types) {
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, t.key, ""), t.text) << t.key;
    // HKEY_CLASSES_ROOT is the machine's SOFTWARE\Classes.
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\Classes\\") + t.key).c_str(), ""), t.text);
  }
  // The default value of the application key is REG_APP_DEFAULT_MACHINE under the machine and
  // REG_APP_DEFAULT_USER under the user.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, REG_APP_KEY, ""), "VAUN Dialogmanager");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, REG_APP_KEY, ""), "VAUN Client");
  DWORD type = 0;
  char path[MAX_PATH];
  // VAUNPATH is a plain REG_SZ that holds the executable's folder, the same text ExeDir returns.
  ASSERT_TRUE(RegReadValue(HKEY_LOCAL_MACHINE, REG_ENVIRONMENT_KEY, "VAUNPATH", path, sizeof path, &type));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::string(path), ExeDir());
  DWORD version = 0;
  ASSERT_TRUE(RegReadValue(HKEY_LOCAL_MACHINE, REG_APP_KEY, "Version", &version, sizeof version, &type));
  EXPECT_EQ(type, REG_DWORD);
  // The stored version equals REG_APP_VERSION.
  EXPECT_EQ(version, 0x00030016u);
  // The second run finds the version in place and does not write it again.
  EXPECT_EQ(RegisterFileTypes(), 0x00030016u);
}

}  // namespace

/*
 * Tests the INI layer. It covers case-insensitive lookup, trimming and unquoting, writes that
 * create, list and delete keys and sections, refusal of line breaks, read-only files, integer and
 * struct values, and atomic replacement that keeps the file mode. It also checks UuidCreate. Get
 * wraps GetPrivateProfileStringA with an empty default and keeps exactly the characters copied.
 * Each test writes its own file in the scratch folder, and ReadFile compares the exact text that
 * was stored.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::ReadFile;

// The path of name inside the "ini" scratch folder.
std::string ScratchFile(const char* name) { return testsupport::ScratchDir("ini") + "/" + name; }

using testsupport::WriteText;

// Only the n characters reported are kept, so a value cut by a small size shows as the cut text.
// The size defaults to 64.
std::string Get(const char* sec, const char* key, const std::string& file, DWORD size = 64) {
  std::vector<char> out(size);
  DWORD n = GetPrivateProfileStringA(sec, key, "", out.data(), size, file.c_str());
  return std::string(out.data(), n);
}

TEST(PlatformIni, NamesIgnoreCaseAndValuesAreTrimmed) {
  std::string f = ScratchFile("a.ini");
  // The file uses CRLF line ends, blanks around a key name and value, and a double-quoted value
  // padded with spaces inside the quotes.
  WriteText(f, "; comment\r\n[Main]\r\n Name = Box 1 \r\nquoted=\"  q  \"\r\n[Other]\r\nname=other\r\n");
  EXPECT_EQ(Get("main", "NAME", f), "Box 1");
  // The quotes are removed, but the blanks inside them are kept.
  EXPECT_EQ(Get("MAIN", "quoted", f), "  q  ");
  EXPECT_EQ(Get("other", "name", f), "other");
  EXPECT_EQ(Get("main", "missing", f), "");
  char out[8];
  // The default is trimmed as well: "  dflt  " becomes "dflt", 4 characters, which fits the 8-byte
  // buffer.
  EXPECT_EQ(GetPrivateProfileStringA("x", "y", "  dflt  ", out, sizeof out, f.c_str()), 4u);
  EXPECT_STREQ(out, "dflt");
  // A value longer than the buffer is cut to size - 1.
  EXPECT_EQ(Get("main", "name", f, 4), "Box");
  // Writing keeps the key's spelling, the comment and the other section.
  EXPECT_TRUE(WritePrivateProfileStringA("MAIN", "name", "Box 2", f.c_str()));
  // The rewrite writes every line with "\n" instead of "\r\n" and stores the changed key as
  // name=value without blanks. The untouched quoted line stays as read.
  EXPECT_EQ(ReadFile(f), "; comment\n[Main]\nName=Box 2\nquoted=\"  q  \"\n[Other]\nname=other\n");
}

TEST(PlatformIni, WritingCreatesDeletesAndListsKeys) {
  std::string f = ScratchFile("b.ini");
  EXPECT_EQ(Get("main", "a", f), "");  // a missing file reads empty
  // The first write creates the file that did not exist.
  EXPECT_TRUE(WritePrivateProfileStringA("main", "a", "1", f.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("main", "b", "", f.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("spool", "fax.in", "/var/fax/", f.c_str()));
  // c goes after b inside [main], above the [spool] section appended earlier, because a new key is
  // placed after its section's last key.
  EXPECT_TRUE(WritePrivateProfileStringA("main", "c", "3", f.c_str()));
  EXPECT_EQ(ReadFile(f), "[main]\na=1\nb=\nc=3\n[spool]\nfax.in=/var/fax/\n");

  char list[64];
  DWORD n = GetPrivateProfileStringA("MAIN", nullptr, "", list, sizeof list, f.c_str());
  // n excludes the final NUL, so n + 1 characters cover the list: "a\0b\0c\0" is 6, plus the
  // closing NUL makes 7.
  EXPECT_EQ(std::string(list, n + 1), std::string("a\0b\0c\0\0", 7));
  n = GetPrivateProfileStringA(nullptr, nullptr, "", list, sizeof list, f.c_str());
  EXPECT_EQ(std::string(list, n + 1), std::string("main\0spool\0\0", 12));
  // A list that does not fit ends in two NULs and gives size - 2.
  n = GetPrivateProfileStringA("main", nullptr, "", list, 5, f.c_str());
  // With size 5, "a\0" fills positions 0 to 1 and "b\0" fills 2 to 3. "c" would need positions 4
  // and 5, past size - 1 = 4, so the list is cut: out[3] and out[4] become NUL and the result is
  // size - 2 = 3.
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(list, 5), std::string("a\0b\0\0", 5));

  EXPECT_TRUE(WritePrivateProfileStringA("Main", "B", nullptr, f.c_str()));  // NULL value deletes
  // Deleting a key that does not exist still succeeds.
  EXPECT_TRUE(WritePrivateProfileStringA("main", "missing", nullptr, f.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("SPOOL", nullptr, nullptr, f.c_str()));  // NULL key drops the section
  // The whole spool section, header and key, is gone, and the case-insensitive delete removed B.
  EXPECT_EQ(ReadFile(f), "[main]\na=1\nc=3\n");
}

TEST(PlatformIni, LineBreaksCannotPlantKeys) {
  std::string f = ScratchFile("c.ini");
  // A value with line breaks would read back as a new section and key, so it is refused with
  // ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(WritePrivateProfileStringA("main", "name", "x\n[tts]\ndll=/tmp/evil.so", f.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WritePrivateProfileStringA("main", "a=b", "x", f.c_str()));
  // The refused writes left no file behind, not even an empty one.
  EXPECT_FALSE(testsupport::Exists(f));
}

TEST(PlatformIni, ReadOnlyFilesAreNotWritten) {
  std::string f = ScratchFile("r.ini");
  const char* text = "[main]\na=1\n[s]\nk=0102\n";
  WriteText(f, text);
  // 0444 clears the owner write bit, which is the read-only case.
  chmod(f.c_str(), 0444);
  const unsigned char data[1] = {1};
  struct Case {
    const char* what;
    BOOL ok;
  } cases[] = {
      {"change", WritePrivateProfileStringA("main", "a", "2", f.c_str())},
      {"same value", WritePrivateProfileStringA("main", "a", "1", f.c_str())},
      {"new key", WritePrivateProfileStringA("main", "b", "", f.c_str())},
      {"delete key", WritePrivateProfileStringA("main", "a", nullptr, f.c_str())},
      {"delete section", WritePrivateProfileStringA("s", nullptr, nullptr, f.c_str())},
      {"struct", WritePrivateProfileStructA("s", "k", data, 1, f.c_str())},
  };
  // Every write fails. This includes "same value", which needs no change, because the refusal is
  // checked before the file is read.
  for (const Case& c : cases) EXPECT_FALSE(c.ok) << c.what;
  // The write is repeated so that the last error is checked for one known call.
  EXPECT_FALSE(WritePrivateProfileStringA("main", "a", "2", f.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadFile(f), text);
  // A file that refuses writes can still be read.
  EXPECT_EQ(Get("main", "a", f), "1");  // still read
  chmod(f.c_str(), 0644);
  // Once the owner write bit is back, the same write succeeds.
  EXPECT_TRUE(WritePrivateProfileStringA("main", "a", "2", f.c_str()));
}

TEST(PlatformIni, IntValues) {
  std::string f = ScratchFile("d.ini");
  WriteText(f, "[n]\na=42\nb=-7\nc=12abc\nd=\ne=0x10\nf=abc\n");
  struct Case {
    const char* key;
    int expected;
  } cases[] = {{"a", 42}, {"b", -7}, {"c", 12}, {"d", 99}, {"e", 16}, {"f", 0}, {"missing", 99}};
  // "12abc" gives its leading digits, 12. The empty "d" and the missing key give the default 99.
  // "abc" has no digits and gives 0, not the default. "0x10" is read as hex, 16.
  for (const Case& c : cases) EXPECT_EQ(int(GetPrivateProfileIntA("n", c.key, 99, f.c_str())), c.expected) << c.key;
}

TEST(PlatformIni, StructValuesCarryAChecksum) {
  std::string f = ScratchFile("e.ini");
  const unsigned char data[4] = {0x01, 0xAB, 0xFF, 0x10};
  ASSERT_TRUE(WritePrivateProfileStructA("s", "k", data, sizeof data, f.c_str()));
  // Hex bytes, then the low byte of their sum: 0x01 + 0xAB + 0xFF + 0x10 = 0x1BB.
  EXPECT_EQ(ReadFile(f), "[s]\nk=01ABFF10BB\n");
  unsigned char back[4] = {0};
  EXPECT_TRUE(GetPrivateProfileStructA("S", "K", back, sizeof back, f.c_str()));
  EXPECT_EQ(memcmp(back, data, sizeof data), 0);
  unsigned char wrong[5];
  // Size 5 needs 5 * 2 + 2 = 12 hex characters, but the stored value has 10, so the read fails
  // with ERROR_BAD_LENGTH.
  EXPECT_FALSE(GetPrivateProfileStructA("s", "k", wrong, sizeof wrong, f.c_str()));  // another size
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  // The checksum digits are changed from BB to BC, while the data bytes stay valid hex.
  WriteText(f, "[s]\nk=01ABFF10BC\nplain=hello\n");
  EXPECT_FALSE(GetPrivateProfileStructA("s", "k", back, sizeof back, f.c_str()));  // wrong sum
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_FALSE(GetPrivateProfileStructA("s", "plain", back, 2, f.c_str()));  // not hex
  // A missing key also makes the read fail.
  EXPECT_FALSE(GetPrivateProfileStructA("s", "none", back, 4, f.c_str()));
}

TEST(PlatformIni, FileIsReplacedAtomicallyAndKeepsItsMode) {
  std::string f = ScratchFile("g.ini");
  // The umask is set to 0 so that the created file shows the layer's own mode, 0664, without any
  // reduction.
  mode_t old = umask(0);
  EXPECT_TRUE(WritePrivateProfileStringA("m", "k", "1", f.c_str()));
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);  // never world-writable
  // The mode is changed to 0640 to check that the next rewrite keeps it.
  chmod(f.c_str(), 0640);
  ino_t before = st.st_ino;
  EXPECT_TRUE(WritePrivateProfileStringA("m", "k", "2", f.c_str()));
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_NE(st.st_ino, before);  // a new file renamed into place
  // Writing the value it already has leaves the file alone.
  EXPECT_TRUE(WritePrivateProfileStringA("m", "k", "2", f.c_str()));
  struct stat again;
  ASSERT_EQ(stat(f.c_str(), &again), 0);
  // The inode is unchanged because a write of the same value does not rewrite the file.
  EXPECT_EQ(again.st_ino, st.st_ino);
  // No temporary files are left behind.
  std::string dir = f.substr(0, f.rfind('/'));
  WIN32_FIND_DATAA d;
  // Counts the entries of the folder that are not folders. Only g.ini may remain.
  HANDLE h = FindFirstFileA((dir + "/*").c_str(), &d);
  int files = 0;
  do {
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files++;
  } while (FindNextFileA(h, &d));
  FindClose(h);
  EXPECT_EQ(files, 1);
}

// Two UUIDs must differ. The top four bits of Data3 must be 4, the version, and the top two bits
// of Data4[0] must be binary 10, the variant.
TEST(PlatformGuid, VersionFourAndDistinct) {
  GUID a, b;
  ASSERT_EQ(UuidCreate(&a), RPC_S_OK);
  ASSERT_EQ(UuidCreate(&b), RPC_S_OK);
  EXPECT_NE(memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(a.Data3 >> 12, 4);
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
}

}  // namespace

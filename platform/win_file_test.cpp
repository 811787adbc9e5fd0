/*
 * Tests for the file layer. Each test makes its own scratch folder through ScratchDir and checks
 * one area against the contract in win_file.h: creation dispositions and their last-error codes,
 * append mode, share-mode locking, the modes of new files under different umasks, moving, copying
 * and deleting, pattern search, temporary names and path normalisation, and file-time conversion.
 * Many checks read GetLastError, so each such check must come straight after the call it tests,
 * before anything else can set the error again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::ScratchDir;

// Keeps only the permission bits (0777), so the file type and the setuid, setgid and sticky bits
// never enter a comparison; a failing stat is reported with the path.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Walks one file through the dispositions. OPEN_EXISTING on a missing file fails, CREATE_NEW
// creates it and then refuses it, OPEN_ALWAYS opens it, and CREATE_ALWAYS empties it.
TEST(PlatformFile, DispositionsAndErrors) {
  std::string dir = ScratchDir("files");
  std::string p = dir + "/a.txt";
  HANDLE h = CreateFileA(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(GetFileSize(h, nullptr), 11u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));  // a closed handle is refused, not touched
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  EXPECT_EQ(CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  // OPEN_ALWAYS on an existing file succeeds and still sets ERROR_ALREADY_EXISTS, as a notice
  // rather than a failure.
  h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // "hello world" holds "world" at offsets 6..10, so a 16-byte read from offset 6 returns only
  // those 5 bytes.
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buf[16] = {0};
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "world");
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, 0 bytes
  EXPECT_EQ(n, 0u);
  // Moving to offset 5 and calling SetEndOfFile cuts the file there: 11 bytes become "hello".
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
  EXPECT_TRUE(SetEndOfFile(h));
  CloseHandle(h);
  EXPECT_EQ(testsupport::ReadFile(p), "hello");

  // CREATE_ALWAYS on an existing file truncates it to 0 bytes.
  h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(testsupport::ReadFile(p), "");

  // A folder cannot be opened as a file.
  EXPECT_EQ(CreateFileA(dir.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // A folder is refused with ERROR_ACCESS_DENIED, not with a not-found code.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Both handles ask only for FILE_APPEND_DATA, so both get O_APPEND. With shared modes on both
// sides, the second open is not refused. Without O_APPEND, b would write at its own offset 0 over
// "1\n", and a would then write at offset 2, leaving "2\n3\n" instead of "1\n2\n3\n".
TEST(PlatformFile, AppendDataWritesAtTheEndFromEveryHandle) {
  std::string p = ScratchDir("files") + "/log.txt";
  HANDLE a =
      CreateFileA(p.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  HANDLE b =
      CreateFileA(p.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  DWORD n;
  WriteFile(a, "1\n", 2, &n, nullptr);
  WriteFile(b, "2\n", 2, &n, nullptr);
  WriteFile(a, "3\n", 2, &n, nullptr);
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(testsupport::ReadFile(p), "1\n2\n3\n");
}

// A handle with FILE_SHARE_READ takes a shared lock. An open with share mode 0 then asks for an
// exclusive lock and gets ERROR_SHARING_VIOLATION. A second shared open is allowed beside it. Once
// both shared handles are closed, the exclusive open succeeds.
TEST(PlatformFile, ShareModeZeroExcludesOtherOpens) {
  std::string p = ScratchDir("files") + "/x.txt";
  HANDLE shared = CreateFileA(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  HANDLE reader =
      CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  CloseHandle(shared);
  HANDLE excl = CreateFileA(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(excl, INVALID_HANDLE_VALUE);
  // An exclusive holder keeps a truncating open from destroying the data.
  EXPECT_EQ(CreateFileA(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  CloseHandle(excl);
}

// With umask 0, the layer's own defaults still apply: 0664 for files and 0775 for folders, and
// PlatformFileOpenNew drops the write bit for others even when asked for 0666. With umask 077, the
// same 0664 becomes 0664 & ~077 = 0600. The old umask is restored before the checks.
TEST(PlatformFile, NewFilesAndFoldersAreNeverWorldWritable) {
  std::string dir = ScratchDir("files");
  mode_t old = umask(0);  // the most permissive umask
  HANDLE h = CreateFileA((dir + "/f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  CloseHandle(h);
  EXPECT_TRUE(CreateDirectoryA((dir + "/d").c_str(), nullptr));
  FILE* f = PlatformFileOpenNew((dir + "/n").c_str(), 0666);
  ASSERT_NE(f, nullptr);
  fclose(f);
  umask(077);  // and the umask is honoured
  h = CreateFileA((dir + "/g").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  CloseHandle(h);
  umask(old);
  EXPECT_EQ(ModeOf(dir + "/f"), 0664u);
  EXPECT_EQ(ModeOf(dir + "/d"), 0775u);
  EXPECT_EQ(ModeOf(dir + "/n"), 0664u);
  EXPECT_EQ(ModeOf(dir + "/g"), 0600u);
  // PlatformFileOpenNew never opens an existing file.
  EXPECT_EQ(PlatformFileOpenNew((dir + "/n").c_str(), 0600), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

// MoveFileExA without MOVEFILE_REPLACE_EXISTING leaves the target untouched and sets
// ERROR_ALREADY_EXISTS. CopyFileA with fail_if_exists sets ERROR_FILE_EXISTS instead, so the two
// calls report an existing target with different codes.
TEST(PlatformFile, MoveCopyDeleteAndFolders) {
  std::string dir = ScratchDir("files");
  std::string a = dir + "/a", b = dir + "/b", c = dir + "/c";
  FILE* f = fopen(a.c_str(), "wb");
  fputs("A", f);
  fclose(f);
  f = fopen(b.c_str(), "wb");
  fputs("B", f);
  fclose(f);
  EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(testsupport::ReadFile(b), "B");
  EXPECT_TRUE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(testsupport::ReadFile(b), "A");
  EXPECT_EQ(GetFileAttributesA(a.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_TRUE(CopyFileA(b.c_str(), c.c_str(), TRUE));
  EXPECT_EQ(testsupport::ReadFile(c), "A");
  EXPECT_FALSE(CopyFileA(b.c_str(), c.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  std::string sub = dir + "/sub";
  EXPECT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA(sub.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // A missing parent folder gives ERROR_PATH_NOT_FOUND, because CreateDirectoryA makes only the
  // last component.
  EXPECT_FALSE(CreateDirectoryA((dir + "/no/such").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(GetFileAttributesA(sub.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  // DeleteFileA refuses a folder; only RemoveDirectoryA removes it.
  EXPECT_FALSE(DeleteFileA(sub.c_str()));
  EXPECT_TRUE(RemoveDirectoryA(sub.c_str()));
  EXPECT_TRUE(DeleteFileA(c.c_str()));
  EXPECT_FALSE(DeleteFileA(c.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// "*.txt" matches "One.TXT" because case is ignored, and it skips "three.log". "." and ".." do not
// match the pattern either. A set collects the names because the listing order is not fixed.
TEST(PlatformFile, FindMatchesIgnoringCase) {
  std::string dir = ScratchDir("files");
  for (const char* n : {"One.TXT", "two.txt", "three.log"}) fclose(fopen((dir + "/" + n).c_str(), "wb"));
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((dir + "/*.txt").c_str(), &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::set<std::string> names{d.cFileName};
  while (FindNextFileA(h, &d)) names.insert(d.cFileName);
  // FindNextFileA ends with FALSE and ERROR_NO_MORE_FILES, which marks a normal end of the
  // listing.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  EXPECT_EQ(names, (std::set<std::string>{"One.TXT", "two.txt"}));
  // A pattern that matches nothing fails at FindFirstFileA itself, so there is no handle to close.
  EXPECT_EQ(FindFirstFileA((dir + "/*.pdf").c_str(), &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(PlatformFile, TempNamesAndFullPaths) {
  char path[MAX_PATH];
  DWORD n = GetTempPathA(sizeof path, path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(path[n - 1], '/');
  // A 2-byte buffer cannot hold the folder, so the call returns the size needed, which is more
  // than 2.
  EXPECT_GT(GetTempPathA(2, path), 2u);  // too small: the size needed

  std::string dir = ScratchDir("files");
  char name[MAX_PATH];
  // The prefix "vaunx" is cut to its first 3 characters, so the name starts with dir + "/vau";
  // rfind(…, 0) == 0 is a prefix test.
  UINT u = GetTempFileNameA(dir.c_str(), "vaunx", 0, name);
  ASSERT_NE(u, 0u);
  EXPECT_EQ(std::string(name).rfind(dir + "/vau", 0), 0u);
  EXPECT_EQ(ModeOf(name), 0600u);
  char name2[MAX_PATH];
  // With unique 0, each call creates a new file, so a second call with the same prefix cannot
  // return a name already in use.
  EXPECT_NE(GetTempFileNameA(dir.c_str(), "vau", 0, name2), 0u);
  EXPECT_STRNE(name, name2);

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/a/b/../c/./d", "/a/c/d"}, {"/a//b/", "/a/b/"}, {"/..", "/"}, {"/a/b/..", "/a"}};
  for (const Case& c : cases) {
    char full[MAX_PATH];
    char* part = nullptr;
    ASSERT_GT(GetFullPathNameA(c.in, sizeof full, full, &part), 0u);
    EXPECT_STREQ(full, c.out) << c.in;
  }
  char cwd[MAX_PATH], full[MAX_PATH];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A relative path is joined to the current folder.
  GetFullPathNameA("x/y.txt", sizeof full, full, nullptr);
  EXPECT_EQ(std::string(full), std::string(cwd) + "/x/y.txt");
  EXPECT_TRUE(PathIsRelativeA("a/b"));
  EXPECT_FALSE(PathIsRelativeA("/a/b"));
}

TEST(PlatformFile, FileTimes) {
  // The fields are in SYSTEMTIME order, with day of week third; the day-of-week field that comes
  // back is computed from the date.
  SYSTEMTIME st{2024, 3, 0, 3, 6, 5, 9, 250};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  int64_t v = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  // Seconds are turned into milliseconds, the 250 ms are added, the sum is scaled by 10000 into
  // 100 ns units, and a fixed offset is added.
  EXPECT_EQ(v, (int64_t(1709445909) * 1000 + 250) * 10000 + 116444736000000000LL);
  SYSTEMTIME back;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 3);
  EXPECT_EQ(back.wDay, 3);
  EXPECT_EQ(back.wDayOfWeek, 0);  // a Sunday
  EXPECT_EQ(back.wHour, 6);
  EXPECT_EQ(back.wMilliseconds, 250);
}

}  // namespace

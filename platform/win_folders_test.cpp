// Application-data folders, module paths, system error texts, event store
// and the process user's token.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32.h"

namespace {

// Each process gets its own folder, named with its pid, which the shell removes and creates again
// empty.
std::string Scratch(const char* name) {
  std::string dir = std::string(getenv("VAUN_TEST_TMP") ? getenv("VAUN_TEST_TMP") : "/tmp") + "/" + name + "-" +
                    std::to_string(getpid());
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  return dir;
}

// The common folder is missing at first, so a call without CSIDL_FLAG_CREATE fails and a call with
// it creates the parents. With umask 0, the parent gets exactly 0775. VAUN_USER_APPDATA is unset,
// so CSIDL_APPDATA falls back to XDG_DATA_HOME.
TEST(PlatformFolders, ApplicationDataRootsMoveWithTheEnvironment) {
  std::string dir = Scratch("shfolder");
  setenv("VAUN_COMMON_APPDATA", (dir + "/c/d").c_str(), 1);
  unsetenv("VAUN_USER_APPDATA");
  setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
  char path[MAX_PATH];
  EXPECT_NE(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_OK) << "missing, not created";
  mode_t old = umask(0);
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  umask(old);
  EXPECT_EQ(std::string(path), dir + "/c/d");
  struct stat st;
  ASSERT_EQ(stat((dir + "/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775u);
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), dir + "/xdg");
  // Once VAUN_USER_APPDATA is set it wins over XDG_DATA_HOME, and its trailing '/' is removed.
  setenv("VAUN_USER_APPDATA", (dir + "/u/").c_str(), 1);
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), dir + "/u");
  unsetenv("VAUN_COMMON_APPDATA");
  // The default folder may not exist on the test machine, so a failing call is accepted. Only a
  // successful call is checked for the default path.
  EXPECT_EQ(
      SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path) == S_OK ? std::string(path) : "/var/lib/vaun",
      "/var/lib/vaun");
}

TEST(PlatformFolders, ModuleFileOfTheProgram) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(path).substr(std::string(path).rfind('/')), "/platform_tests");
  char small[5];
  // A 5-byte buffer gets 4 characters and a NUL, and the call returns 5 with
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(strlen(small), 4u);
  EXPECT_NE(GetStdHandle(STD_ERROR_HANDLE), INVALID_HANDLE_VALUE);
  // The standard error handle maps back to descriptor 2.
  EXPECT_EQ(PlatformStdHandleFd(GetStdHandle(STD_ERROR_HANDLE)), 2);
}

TEST(ErrorText, SystemTextsFromTheTable) {
  char buf[128];
  struct Case {
    DWORD flags, code, result;
    const char* text;
  } cases[] = {
      {FORMAT_MESSAGE_FROM_SYSTEM, 5, 19, "Access is denied.\r\n"},
      {FORMAT_MESSAGE_FROM_SYSTEM, 0x80070002u, 44, "The system cannot find the file specified.\r\n"},
      {FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK, 5, 17, "Access is denied."},
      {FORMAT_MESSAGE_FROM_SYSTEM, 99999, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMessageA(c.flags, nullptr, c.code, 0, buf, sizeof buf, nullptr), c.result) << c.code;
    EXPECT_STREQ(buf, c.text);
  }
  // This error comes from the last case, the unknown code.
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER, the buffer argument is the address of a char* that
  // receives the allocated text. LocalFree returns NULL once it has freed it.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 32, 0,
                           reinterpret_cast<LPSTR>(&text), 0, nullptr),
            81u);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).substr(0, 28), "The process cannot access th");
  EXPECT_EQ(LocalFree(text), nullptr);
}

TEST(EventStore, EntriesAreAppendedAsEscapedLines) {
  std::string dir = Scratch("evstore");
  // A store in a missing folder is refused with ERROR_FILE_NOT_FOUND and the folder is not
  // created. An empty source name is refused as well.
  setenv("VAUN_EVENT_STORE", (dir + "/missing/ev.txt").c_str(), 1);
  EXPECT_EQ(RegisterEventSourceA(nullptr, "SRC"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  setenv("VAUN_EVENT_STORE", (dir + "/ev.txt").c_str(), 1);
  EXPECT_EQ(RegisterEventSourceA(nullptr, ""), nullptr);
  HANDLE src = RegisterEventSourceA(nullptr, "SRC");
  ASSERT_NE(src, nullptr);
  LPCSTR strings[] = {"one\ttwo", "line\r\nnext\\"};
  EXPECT_TRUE(ReportEventA(src, EVENTLOG_WARNING_TYPE, 7, 0x800203E8u, nullptr, 2, 0, strings, nullptr));
  EXPECT_TRUE(DeregisterEventSource(src));
  std::ifstream in(dir + "/ev.txt");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // The text before the first tab differs from run to run and is skipped. The rest are
  // tab-separated fields: the source, the event fields, "-" when no SID is given, and the string
  // count. In the strings, tab, CR, LF and backslash are escaped, which keeps each entry on one
  // line.
  EXPECT_EQ(line.substr(line.find('\t')), "\tSRC\t2\t7\t0x800203E8\t-\t2\tone\\ttwo\tline\\r\\nnext\\\\");
  struct stat st;
  ASSERT_EQ(stat((dir + "/ev.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
}

TEST(Token, UserSidAndPrivileges) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  // A NULL buffer of size 0 fails with ERROR_INSUFFICIENT_BUFFER and stores the size needed, which
  // the second call then uses.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::string buf(size, '\0');
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buf.data(), size, &size));
  PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  EXPECT_TRUE(IsValidSid(sid));
  EXPECT_EQ(GetLengthSid(sid), 16u);
  char text[64];
  ASSERT_TRUE(PlatformSidToText(sid, text, sizeof text));
  // The SID text ends with the effective user id.
  EXPECT_EQ(std::string(text), "S-1-22-1-" + std::to_string(geteuid()));
  LUID luid;
  EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeMadeUpPrivilege", &luid));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_BACKUP_NAME, &luid));
  TOKEN_PRIVILEGES tp{1, {{luid, SE_PRIVILEGE_ENABLED}}};
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr));
  // AdjustTokenPrivileges returns TRUE even when the privilege is not granted; only the last error
  // shows ERROR_NOT_ALL_ASSIGNED for anyone but root.
  EXPECT_EQ(GetLastError(), geteuid() == 0 ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  CloseHandle(token);
  // The thread has no token of its own, so OpenThreadToken fails with ERROR_NO_TOKEN.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
}

}  // namespace

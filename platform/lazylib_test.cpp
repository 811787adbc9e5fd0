// The heavy libraries behind text, HTTP and printing are opened when their
// first call is made, not when a program starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win_gdi.h"
#include "platform/win_http.h"
#include "testsupport/paths.h"

namespace {

// Whether a library whose file name begins with prefix is mapped into this
// process.
bool Mapped(const char* prefix) {
  FILE* f = fopen("/proc/self/maps", "r");
  if (!f) return false;
  char line[1024];
  bool found = false;
  std::string wanted = std::string("/") + prefix;
  while (!found && fgets(line, sizeof line, f)) found = strstr(line, wanted.c_str()) != nullptr;
  fclose(f);
  return found;
}

// The three in order, each missing before its first call and there after;
// exits 0 when all is as it should be, else with the number of the step that
// was not.
void OpenOneAfterTheOther() {
  if (Mapped("libfreetype.so") || Mapped("libcurl.so") || Mapped("libcups.so")) _exit(1);
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontA(-20, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 4, 0x22, "Arial");
  SelectObject(dc, font);
  SIZE size = {0, 0};
  GetTextExtentPoint32A(dc, "Fax", 3, &size);
  if (!Mapped("libfreetype.so")) _exit(2);
  if (size.cx <= 0) _exit(3);
  if (Mapped("libcurl.so") || Mapped("libcups.so")) _exit(4);
  HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
  if (!Mapped("libcurl.so")) _exit(5);
  if (session) WinHttpCloseHandle(session);
  if (Mapped("libcups.so")) _exit(6);
  // A printer name that names no queue still asks the print server (not a
  // folder printer).
  unsetenv("VAUN_PRINTER_DIR");
  HDC printer = CreateDCA("WINSPOOL", "no-such-queue-here", nullptr, nullptr);
  if (printer) DeleteDC(printer);
  if (!Mapped("libcups.so")) _exit(7);
  _exit(0);
}

TEST(LazyLibraries, OpenedWhenFirstNeeded) {
  // Nothing in the platform library's own dependencies names them.
  std::string cmd = "readelf -d '" + testsupport::ProductPath("libvaunplatform.so") + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string dynamic;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) dynamic += buf;
  pclose(p);
  ASSERT_NE(dynamic.find("NEEDED"), std::string::npos) << dynamic;
  for (const char* lib : {"libfreetype", "libcurl", "libcups"}) EXPECT_EQ(dynamic.find(lib), std::string::npos) << lib;
  // In a fresh process of this program (the death test's own), each is
  // opened by its first call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OpenOneAfterTheOther(), testing::ExitedWithCode(0), "");
}

}  // namespace

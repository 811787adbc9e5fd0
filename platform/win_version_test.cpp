#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "testsupport/scratch.h"

// This test program carries a version of its own.
VAUN_VERSION_STAMP2("7.6.5.4", "7.6.0.0");

namespace {

std::string ScratchFile(const char* name) { return testsupport::ScratchDir("ver") + "/" + name; }

// "VAUNVERSION=" + rest, put together at run time: this program's own bytes
// must hold no marker but its stamp.
std::string M(const char* rest, size_t n) { return std::string("VAUN") + "VERSION=" + std::string(rest, n - 12); }

// A file of filler bytes with the given text at the given offset.
std::string FileWith(const std::string& text, size_t offset) {
  std::string path = ScratchFile("lib.so");
  std::string bytes(offset, '\x7f');
  bytes += text;
  bytes += std::string(300, 'x');
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

bool Query(const std::string& path, VS_FIXEDFILEINFO* out) {
  DWORD handle;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return false;
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), handle, size, data.data())) return false;
  void* value;
  UINT len;
  if (!VerQueryValueA(data.data(), "\\", &value, &len) || len < sizeof *out) return false;
  *out = *static_cast<VS_FIXEDFILEINFO*>(value);
  return true;
}

TEST(PlatformVersion, MarkerIsFoundWithoutLoading) {
  struct Case {
    std::string text;
    size_t offset;
    DWORD fms, fls, pms, pls;
  } cases[] = {
      {M("1.2.3.4\0", 20), 100, 0x00010002, 0x00030004, 0x00010002, 0x00030004},
      {M("2.10\0", 17), 0, 0x0002000A, 0, 0x0002000A, 0},
      {M("5.6.7.8;PRODUCT=5.6.0.0\0", 36), 7, 0x00050006, 0x00070008, 0x00050006, 0},
      // Across the scanner's chunk edge.
      {M("65535.0.0.1\0", 24), 65536 - 14, 0xFFFF0000, 1, 0xFFFF0000, 1},
      // A bare marker text (as in a scanner's own code) is skipped.
      {M("\0xx", 15) + "VAUN" + "VERSION=3.0.0.0" + std::string(1, 0), 10, 0x00030000, 0, 0x00030000, 0},
  };
  for (const Case& c : cases) {
    VS_FIXEDFILEINFO info;
    ASSERT_TRUE(Query(FileWith(c.text, c.offset), &info)) << c.offset;
    EXPECT_EQ(info.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(info.dwFileVersionMS, c.fms);
    EXPECT_EQ(info.dwFileVersionLS, c.fls);
    EXPECT_EQ(info.dwProductVersionMS, c.pms);
    EXPECT_EQ(info.dwProductVersionLS, c.pls);
  }
}

TEST(PlatformVersion, NoMarkerNoVersion) {
  VS_FIXEDFILEINFO info;
  for (const std::string& text : {std::string("nothing here"), M("70000.1\0", 20), M("1.2.3.4.5\0", 22)}) {
    EXPECT_FALSE(Query(FileWith(text, 3), &info)) << text;
  }
  EXPECT_EQ(GetFileVersionInfoSizeA("/no/such/file", nullptr), 0u);
}

TEST(PlatformVersion, StampCompiledIntoAProgram) {
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
  VS_FIXEDFILEINFO info;
  ASSERT_TRUE(Query(self, &info)) << self;
  EXPECT_EQ(info.dwFileVersionMS, 0x00070006u);
  EXPECT_EQ(info.dwFileVersionLS, 0x00050004u);
  EXPECT_EQ(info.dwProductVersionMS, 0x00070006u);
  EXPECT_EQ(info.dwProductVersionLS, 0u);
}

}  // namespace

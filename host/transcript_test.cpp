// The transcript's encoding: Windows-1252 texts written as UTF-8.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/host.h"

namespace {

TEST(Transcript, WindowsTextsBecomeUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"Gr\xFC\xDF Gott", "Gr\xC3\xBC\xC3\x9F Gott"},
      {"5 \x80 \x84 \x96 \x9F",
       "5 \xE2\x82\xAC \xE2\x80\x9E \xE2\x80\x93 \xC5\xB8"},       // euro, low quote, dash, Y diaeresis
      {"\x81", "\xC2\x81"},                                        // unassigned: the C1 control
      {std::string("a\0\xE4", 3), std::string("a\0\xC3\xA4", 4)},  // a zero byte stays
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HostUtf8(c.in), c.out) << c.in;
}

TEST(Transcript, StreamConvertsEverythingWrittenAndLeavesItsTargetOpen) {
  FILE* target = tmpfile();
  ASSERT_NE(target, nullptr);
  FILE* utf8 = HostUtf8Open(target);
  ASSERT_NE(utf8, nullptr);
  // More than one buffer's worth, so the text reaches the target in pieces.
  std::string line(5000, '\xE4');
  fprintf(utf8, "%s|%s\n", line.c_str(), "\xDF");
  ASSERT_EQ(fclose(utf8), 0);
  fputs("end", target);  // still open
  rewind(target);
  std::string got;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, target)) > 0) got.append(buf, n);
  fclose(target);
  std::string want;
  for (int i = 0; i < 5000; ++i) want += "\xC3\xA4";
  EXPECT_EQ(got, want + "|\xC3\x9F\nend");
}

}  // namespace

/*
 * Tests the helpers of core/strutil.h, mostly through tables of cases run in a loop, each row
 * checked on its own. The bounded functions are checked on buffers prefilled with 'Z' to show that
 * nothing is written past the bound. StrIsReadable is checked against a protected page from mmap,
 * and ConvertCodePage and its single-character mappings are checked by round trips. Tokens are
 * read back through StrListGet and freed with StrListFree.
 */
#include "core/strutil.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/strlist.h"

namespace {

// StrLCopy returns the full source length even when it copies less, and size 0 writes nothing.
TEST(StrBounded, CopyCutsAndReportsFullLength) {
  char buf[8];
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(6, StrLCopy(buf, "abcdef", 4));
  EXPECT_STREQ("abc", buf);
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(6, StrLCopy(buf, "abcdef", 0));
  EXPECT_EQ('Z', buf[0]);
}

TEST(StrBounded, CatCutsAndLeavesUnterminatedDestinationAlone) {
  char buf[8] = "abc";
  EXPECT_EQ(6, StrLCat(buf, "def", 5));
  EXPECT_STREQ("abcd", buf);
  char raw[4] = {'w', 'x', 'y', 'z'};
  // No terminator within 4 bytes: the result is 4 + 3, and raw is left as it was.
  EXPECT_EQ(4 + 3, StrLCat(raw, "def", 4));
  EXPECT_EQ(0, memcmp(raw, "wxyz", 4));
  char app[6] = "ab";
  // StrAppend returns its dst, filling the 6 bytes as "abcde" plus the terminator.
  EXPECT_EQ(app, StrAppend(app, sizeof app, "cdefg"));
  EXPECT_STREQ("abcde", app);
}

TEST(StrBounded, WideCopyAndCat) {
  const uint16_t src[] = {'a', 0x263A, 'c', 0};
  uint16_t dst[3] = {9, 9, 9};
  // Size 3 holds 'a', 0x263A and the terminator; the result is the full length 3.
  EXPECT_EQ(3, WcsLCopy(dst, src, 3));
  EXPECT_EQ(0x263A, dst[1]);
  EXPECT_EQ(0, dst[2]);
  uint16_t cat[4] = {'x', 0, 9, 9};
  // dlen is 1 and room 2, so 'a' and 0x263A are added; the result is 1 + 3.
  EXPECT_EQ(4, WcsLCat(cat, src, 4));
  EXPECT_EQ('a', cat[1]);
  EXPECT_EQ(0x263A, cat[2]);
  EXPECT_EQ(0, cat[3]);
}

// Appending one character never writes past the buffer, also for StrAppendChar,
// which later code uses on outside text.
TEST(StrBounded, AppendCharStopsAtTheBound) {
  // Runs the same checks on both functions through a function pointer.
  for (auto append : {StrAppendCharN, StrAppendChar}) {
    char buf[4] = "ab";
    append(buf, sizeof buf, 'c');
    EXPECT_STREQ("abc", buf);
    // The text is 3 bytes long, above size - 2 = 2, so 'd' is refused.
    append(buf, sizeof buf, 'd');
    EXPECT_STREQ("abc", buf);
    char one[2] = "";
    // Size 1 is below 2, so nothing changes.
    append(one, 1, 'x');
    EXPECT_STREQ("", one);
    append(one, 2, 'x');
    EXPECT_STREQ("x", one);
  }
}

// Empty arguments differ: StrStartsWith refuses an empty prefix, while the no-case prefix test and
// both suffix tests accept it.
TEST(StrSearch, PrefixSuffixAndEmptyArguments) {
  struct Case {
    int (*fn)(const char*, const char*);
    const char* text;
    const char* arg;
    int want;
  };
  const Case cases[] = {
      {StrStartsWith, "abc", "", 0},
      {StrStartsWithNoCase, "abc", "", 1},
      {StrEndsWith, "abc", "", 1},
      {StrEndsWithNoCase, "abc", "", 1},
      {StrStartsWith, "abc", "ab", 1},
      {StrStartsWith, "abc", "AB", 0},
      {StrStartsWithNoCase, "abc", "AB", 1},
      {StrStartsWithNoCase, "ab", "ABC", 0},
      {StrEndsWith, "file.TXT", ".txt", 0},
      {StrEndsWithNoCase, "file.TXT", ".txt", 1},
      {StrEndsWith, "c", "abc", 0},
      {StrStartsWith, nullptr, "a", 0},
      {StrStartsWithNoCase, "a", nullptr, 0},
      {StrEndsWith, nullptr, "", 0},
      {StrStartsWithNoCase, "\xC4x", "\xE4", 0},  // only ASCII letters fold
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, c.fn(c.text, c.arg)) << (c.text ? c.text : "(null)") << " / " << (c.arg ? c.arg : "(null)");
}

TEST(StrSearch, FindCharsAndLastChar) {
  const char* t = "Hello World";
  EXPECT_EQ(t + 6, StrFindNoCase(t, "wORLD"));
  // An empty needle matches at the start.
  EXPECT_EQ(t, StrFindNoCase(t, ""));
  // The needle runs past the haystack's terminator, so the search ends with NULL.
  EXPECT_EQ(nullptr, StrFindNoCase(t, "worlds"));
  EXPECT_EQ(t + 2, StrChr(t, 'l'));
  EXPECT_EQ(t + 9, StrRChr(t, 'l'));
  EXPECT_EQ(nullptr, StrChr(t, 0));
  EXPECT_EQ(nullptr, StrRChr("", 'a'));
  EXPECT_EQ(nullptr, StrChr(nullptr, 'a'));
  EXPECT_EQ('d', StrLastChar(t));
  EXPECT_EQ(0, StrLastChar(""));
  EXPECT_EQ(0, StrLastChar(nullptr));
}

TEST(StrSearch, MemFindTriesEveryOffsetIncludingTheLast) {
  // The zero byte at index 1 shows that MemFind compares bytes by value rather than stopping at a
  // terminator.
  const char buf[] = {'x', 0, 'a', 'b', 'c', 'a', 'b'};  // a zero byte inside
  struct Case {
    const char* needle;
    size_t len;
    long want;
  };  // want: offset, -1 for NULL
  // "bc" within 4 bytes would need index 4; "x\x01" is 2 bytes against len 1; an empty needle is
  // refused.
  const Case cases[] = {
      {"ab", sizeof buf, 2}, {"ca", sizeof buf, 4},   {"bc", 4, -1},                      // would run past len
      {"ab", 4, 2},                                                                       // ends exactly at the end
      {"b", sizeof buf, 3},  {"xyz", sizeof buf, -1}, {"", sizeof buf, -1}, {"x", 1, 0},  // as long as the buffer
      {"x\x01", 1, -1},                                                                   // longer than the buffer
  };
  for (const Case& c : cases) {
    const void* got = MemFind(buf, c.needle, c.len);
    EXPECT_EQ(c.want < 0 ? nullptr : buf + c.want, got) << c.needle << " in " << c.len;
  }
  // The needle that ends the buffer, and one as long as the buffer.
  EXPECT_EQ(buf + 5, MemFind(buf + 3, "ab", 4));
  EXPECT_EQ(buf + 2, MemFind(buf + 2, "abc", 3));
  EXPECT_EQ(nullptr, MemFind(buf + 2, "abd", 3));
  EXPECT_EQ(nullptr, MemFind(nullptr, "a", 3));
  EXPECT_EQ(nullptr, MemFind(buf, "a", 0));
}

TEST(StrSearch, ReadableProbesUnmappedMemory) {
  long page = sysconf(_SC_PAGESIZE);
  // Two pages with the second made unreadable by mprotect, so a scan past the first page's end
  // faults.
  char* map = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, map);
  ASSERT_EQ(0, mprotect(map + page, page, PROT_NONE));
  memset(map, 'x', page);
  // The first page holds no terminator, so the scan reaches the protected page.
  EXPECT_EQ(0, StrIsReadable(map + 10));  // runs into the unmapped page
  map[page - 1] = 0;
  EXPECT_EQ(1, StrIsReadable(map + 10));
  EXPECT_EQ(1, StrIsReadable(map + page - 1));
  // map + page points into the protected page itself.
  EXPECT_EQ(0, StrIsReadable(map + page));
  EXPECT_EQ(0, StrIsReadable(nullptr));
  // Only the terminator is read, so "" is readable.
  EXPECT_EQ(1, StrIsReadable(""));
  munmap(map, 2 * page);
}

// Rows hold the expected results without and with case folding. A star in the middle ("a*b") is an
// ordinary character, and the empty text or pattern never matches.
TEST(StrWildcard, MatchAndRewrite) {
  struct Case {
    const char* text;
    const char* pattern;
    int exact;
    int nocase;
  };
  const Case cases[] = {
      {"ABC", "ABC", 1, 1},          {"abc", "ABC", 0, 1},          {"", "*", 0, 0},         {"x", "*", 1, 1},
      {"report.TXT", "*.txt", 0, 1}, {"report.txt", "*.txt", 1, 1}, {"in_17", "in_*", 1, 1}, {"IN_17", "in_*", 0, 1},
      {"in", "in_*", 0, 0},          {"a*b", "a*b", 1, 1},          {"axb", "a*b", 0, 0},    {"abc", "", 0, 0},
      {nullptr, "*", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.exact, StrMatchWildcard(c.text, c.pattern)) << c.pattern;
    EXPECT_EQ(c.nocase, StrMatchWildcardNoCase(c.text, c.pattern)) << c.pattern;
  }

  struct Rewrite {
    const char* text;
    int size;
    const char* pattern;
    const char* repl;
    int want;
    const char* result;
  };
  // Rewrites always compare in any case; size may be smaller than buf to test the bound, and rows
  // with no match expect the text unchanged.
  const Rewrite rewrites[] = {
      {"report.TXT", 32, "*.txt", "*.bak", 1, "report.bak"},
      {"IN_17", 32, "in_*", "out_*", 1, "out_17"},
      {"Exact", 32, "exact", "new*", 1, "new"},         // no capture: '*' appends nothing
      {"abc.txt", 32, "*.doc", "*.bak", 0, "abc.txt"},  // no match: unchanged
      {"abc", 32, "abc", nullptr, 1, ""},
      {"longname.txt", 8, "*.txt", "*.bak", 1, "longnam"},  // bounded
      {"abc", 32, "*", "[*][*]", 1, "[abc][abc]"},
  };
  for (const Rewrite& r : rewrites) {
    char buf[32];
    StrLCopy(buf, r.text, sizeof buf);
    EXPECT_EQ(r.want, StrRewriteWildcard(buf, r.size, r.pattern, r.repl)) << r.text;
    EXPECT_STREQ(r.result, buf) << r.text;
  }
}

// The expected text follows kFileNameTable byte for byte; the second half of the input passes
// unchanged, and the length stays equal because each byte maps to exactly one.
TEST(StrInPlace, SanitizeFileName) {
  char text[] =
      " /:?*|\t\r\xE4\"#$%&+,<=>@[\\]^`\x7F"
      "aZ09!'()-.;_{}~";
  size_t len = strlen(text);
  SanitizeFileName(text);
  EXPECT_STREQ("_s;SSp___'-SPUp.lega_b_v'haZ09!'()-.;_{}~", text);
  EXPECT_EQ(len, strlen(text));
  // Bytes below 0x20 and above 0x7F become '_'.
  char high[] = "\x01\x80\xFF";
  SanitizeFileName(high);
  EXPECT_STREQ("___", high);
  SanitizeFileName(nullptr);
}

TEST(StrInPlace, Trims) {
  struct Case {
    void (*fn)(char*);
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {StrTrim, " \t\r\n a b \n", "a b"},
      {StrTrim, " \t ", ""},
      {StrTrim, "x", "x"},
      {StrTrimCollapse, "  a   b\t\t c  ", "a b\t\t c"},
      {StrTrimCollapse, "a  ", "a"},
  };
  for (const Case& c : cases) {
    char buf[32];
    StrLCopy(buf, c.in, sizeof buf);
    c.fn(buf);
    EXPECT_STREQ(c.out, buf) << '"' << c.in << '"';
  }
  char t[] = "--x--y++";
  // Leading "--" goes first, then trailing "+", "+", "y"; the middle "--" is no longer at an end.
  StrTrimChars(t, "-", "+y");
  EXPECT_STREQ("x--", t);
  char u[] = "..a..";
  // A NULL lead set trims nothing at the front.
  StrTrimChars(u, nullptr, ".");
  EXPECT_STREQ("..a", u);
  StrTrimChars(u, "", "");
  EXPECT_STREQ("..a", u);
}

// Only a dot in the last path component starts an extension.
TEST(StrInPlace, ReplaceExtension) {
  struct Case {
    const char* path;
    const char* ext;
    int size;
    const char* want;
  };
  // A dot in a folder name (fax.in, a.b) is not an extension. Only the last extension is replaced,
  // and the last row cuts at size 6 to "abc.m".
  const Case cases[] = {
      {"/var/spool/fax.in/123", "pdf", 64, "/var/spool/fax.in/123.pdf"},
      {"/var/spool/fax.in/123.sff", ".pdf", 64, "/var/spool/fax.in/123.pdf"},
      {"file", "txt", 64, "file.txt"},
      {"file.tar.gz", "zip", 64, "file.tar.zip"},
      {"a.b/file", ".txt", 64, "a.b/file.txt"},
      {"", "txt", 64, ".txt"},
      {"abc.wav", "mp3", 6, "abc.m"},
  };
  for (const Case& c : cases) {
    char buf[64];
    StrLCopy(buf, c.path, sizeof buf);
    ReplaceExtension(buf, c.size, c.ext);
    EXPECT_STREQ(c.want, buf) << c.path;
  }
  const char* p = "/x.d/y.tar.gz";
  // The last dot of "/x.d/y.tar.gz" is at index 10, in the last component.
  EXPECT_EQ(p + 10, PathExtensionStart(p));
  EXPECT_EQ(nullptr, PathExtensionStart("/x.d/y"));
  // The last component is empty, so the dot in the folder name does not count.
  EXPECT_EQ(nullptr, PathExtensionStart("/x.d/"));
  EXPECT_EQ(nullptr, PathExtensionStart(nullptr));
}

TEST(StrConvert, Utf8ToLatin1) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A three- or four-byte sequence gives a value above 255 and so one blank; a sequence cut by the
  // terminator is dropped.
  const Case cases[] = {
      {"a\xC3\xA4z", "a\xE4z"}, {"\xE2\x82\xAC!", " !"},  // the euro sign is no Latin-1 character
      {"ab\xC3", "ab"},                                   // cut off by the terminator
      {"x\xE2\x82", "x"},       {"\xF0\x9F\x98\x80.", " ."}, {"plain", "plain"},
  };
  for (const Case& c : cases) {
    char buf[16];
    StrLCopy(buf, c.in, sizeof buf);
    Utf8ToLatin1(buf);
    EXPECT_STREQ(c.out, buf) << c.in;
  }
}

TEST(StrConvert, Latin1ToUtf8IsBounded) {
  struct Case {
    const char* in;
    int size;
    const char* out;
    int want;
  };
  // Results are byte counts without the terminator. "a\xE4" needs 3 bytes, so with size 3 or 2
  // only "a" fits, never half of C3 A4.
  const Case cases[] = {
      {"a\xE4z", 16, "a\xC3\xA4z", 4},
      {"\xFF", 3, "\xC3\xBF", 2},
      {"a\xE4", 3, "a", 3},  // never half a character
      {"a\xE4", 2, "a", 3},
      {"abc", 1, "", 3},
      {"", 4, "", 0},
  };
  for (const Case& c : cases) {
    char buf[16];
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(c.want, Latin1ToUtf8(buf, c.size, c.in)) << c.in;
    EXPECT_STREQ(c.out, buf) << c.in;
    if (c.size < 16) {
      // The byte at the bound is still 'Z'.
      EXPECT_EQ('Z', buf[c.size]) << c.in;  // nothing beyond the bound
    }
  }
  char keep = 'Z';
  // Size 0 writes nothing but still reports the needed length.
  EXPECT_EQ(1, Latin1ToUtf8(&keep, 0, "a"));
  EXPECT_EQ('Z', keep);
  char empty[2] = "x";
  EXPECT_EQ(0, Latin1ToUtf8(empty, 2, nullptr));
  EXPECT_STREQ("", empty);
  // Every Latin-1 byte round-trips through the in-place converter.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::vector<char> wide(all.size() * 2 + 1);
  // Bytes 0x01..0x7F take one byte and 0x80..0xFF take two, so 255 bytes need 255 + 128.
  ASSERT_EQ(static_cast<int>(all.size() + 128), Latin1ToUtf8(wide.data(), wide.size(), all.c_str()));
  Utf8ToLatin1(wide.data());
  EXPECT_EQ(all, std::string(wide.data()));
}

TEST(StrConvert, WideAndNarrow) {
  uint16_t w[5];
  // 10 bytes are 5 units: four characters and a terminator, and the cut returns 5.
  EXPECT_EQ(5, StrToWide(w, 10, "abcdefgh"));
  EXPECT_EQ('d', w[3]);
  EXPECT_EQ(0, w[4]);
  // 0xE4 widens to 0xE4, not to a sign-extended value.
  EXPECT_EQ(2, StrToWide(w, 10, "\xE4z"));
  EXPECT_EQ(0xE4, w[0]);
  EXPECT_EQ(0, StrToWide(w, 1, "a"));
  EXPECT_EQ(0, StrToWide(w, 10, nullptr));
  EXPECT_EQ(0, w[0]);

  const uint16_t src[] = {'a', 0xE4, 0x20AC, 'b', 0};
  char n[8];
  // 0x20AC does not fit one byte and becomes '?'.
  EXPECT_EQ(4, WideToStr(n, sizeof n, src));
  EXPECT_STREQ("a\xE4?b", n);
  // Size 3 cuts after two characters and returns the size.
  EXPECT_EQ(3, WideToStr(n, 3, src));
  EXPECT_STREQ("a\xE4", n);
  EXPECT_EQ(0, WideToStr(n, sizeof n, nullptr));
  EXPECT_STREQ("", n);
}

TEST(StrConvert, CodePages) {
  struct Case {
    unsigned to;
    unsigned from;
    const char* in;
    int size;
    const char* out;
    int want;
  };
  // Here the results count the terminator: "\x80\xE4" gives 3. The cut row reports the 7 bytes the
  // whole conversion needs, and code pages 437 and 850 give 0.
  const Case cases[] = {
      {1252, 65001, "\xE2\x82\xAC\xC3\xA4", 16, "\x80\xE4", 3},
      {65001, 1252, "\x80\x9F\xE4", 16, "\xE2\x82\xAC\xC5\xB8\xC3\xA4", 8},
      {65001, 28591, "\x80", 16, "\xC2\x80", 3},  // Latin-1 proper has no euro
      {28591, 65001, "\xE2\x82\xAC\xC3\xA4", 16, "?\xE4", 3},
      {20127, 65001, "a\xC3\xA4", 16, "a?", 3},
      {65001, 20127, "a\xE4", 16, "a\xEF\xBF\xBD", 5},
      {1252, 65001, "\xF0\x9F\x98\x80", 16, "?", 2},  // one character beyond UTF-16's first plane
      {65001, 65001, "\xF0\x9F\x98\x80", 16, "\xF0\x9F\x98\x80", 5},
      {65001, 65001, "\xC3(", 16, "\xEF\xBF\xBD(", 5},      // malformed input
      {65001, 1252, "\xE4\xE4\xE4", 4, "\xC3\xA4\xC3", 7},  // cut, full count reported
      {437, 65001, "a", 16, "", 0},                         // unknown code page
      {65001, 850, "a", 16, "", 0},
  };
  for (const Case& c : cases) {
    char out[16];
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(c.want, ConvertCodePage(c.to, out, c.size, c.from, c.in)) << c.to << " <- " << c.from;
    // A cut may end in half a character: compare only what the bound allows.
    EXPECT_EQ(0, strncmp(c.out, out, c.size - 1)) << c.to << " <- " << c.from;
  }
  // Every Windows-1252 byte converts to UTF-8 and back; the five bytes the
  // code page leaves undefined stand for the C1 control of their own value.
  for (int b = 1; b < 256; ++b) {
    const char one[2] = {static_cast<char>(b), 0};
    char utf8[8], back[4];
    // More than 1 means at least one byte besides the terminator.
    ASSERT_GT(ConvertCodePage(65001, utf8, sizeof utf8, 1252, one), 1) << b;
    // One byte plus the terminator.
    EXPECT_EQ(2, ConvertCodePage(1252, back, sizeof back, 65001, utf8)) << b;
    EXPECT_EQ(one[0], back[0]) << b;
  }
  // Each undefined byte maps to the code point of the same value, and back, as the next check
  // shows.
  for (unsigned char undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(undefined, Cp1252ToUnicode(undefined));
  EXPECT_EQ(0x81, UnicodeToCp1252(0x81));
  EXPECT_EQ(0x80, UnicodeToCp1252(0x20AC));
  EXPECT_EQ('?', UnicodeToCp1252(0x4E2D));
  char out[4] = "abc";
  // Size 0 returns 0 and leaves out as it was; a NULL source or destination also gives 0.
  EXPECT_EQ(0, ConvertCodePage(65001, out, 0, 1252, "x"));
  EXPECT_STREQ("abc", out);
  EXPECT_EQ(0, ConvertCodePage(65001, out, 4, 1252, nullptr));
  EXPECT_EQ(0, ConvertCodePage(65001, nullptr, 4, 1252, "x"));
}

TEST(StrConvert, ToLowerLatin1) {
  // 0xD7 is skipped inside the range, 0xDF lies above it, and lower-case letters stay as they are.
  const unsigned char cases[][2] = {{'A', 'a'},   {'Z', 'z'},   {'a', 'a'},   {0xC4, 0xE4}, {0xDE, 0xFE},
                                    {0xD7, 0xD7}, {0xDF, 0xDF}, {0xC0, 0xE0}, {'@', '@'},   {0xE4, 0xE4}};
  for (const auto& c : cases) EXPECT_EQ(c[1], ToLowerLatin1(c[0])) << int(c[0]);
  EXPECT_EQ(0xE4, ToLowerLatin1(0x1C4));  // only the low 8 bits count
}

// 1 ^ 1 = 0, 2 ^ 3 = 1 and 3 ^ 3 = 0; a NULL key leaves m unchanged before it is freed.
TEST(StrHeap, DupXorAndPack) {
  char* d = StrNDup("abcdef", 3);
  EXPECT_STREQ("abc", d);
  free(d);
  d = StrNDup("ab", 10);
  EXPECT_STREQ("ab", d);
  free(d);
  const unsigned char bytes[] = {1, 2, 3};
  unsigned char* m = static_cast<unsigned char*>(MemDup(bytes, 3));
  ASSERT_NE(nullptr, m);
  const unsigned char key[] = {1, 3, 3};
  MemXor(m, key, 3);
  EXPECT_EQ(0, m[0]);
  EXPECT_EQ(1, m[1]);
  EXPECT_EQ(0, m[2]);
  MemXor(m, nullptr, 3);
  free(m);

  char buf[8];
  int remaining = 8;
  char* p = StrPack(buf, &remaining, "ab");
  // A NULL source packs one zero byte, so "ab" plus terminator plus this byte use 4 of 8.
  p = StrPack(p, &remaining, nullptr);
  EXPECT_EQ(buf + 4, p);
  EXPECT_EQ(4, remaining);
  EXPECT_EQ(0, memcmp(buf, "ab\0\0", 4));
  p = StrPack(p, &remaining, "wxyz");  // runs out before the terminator
  EXPECT_EQ(buf + 8, p);
  EXPECT_EQ(0, remaining);
  EXPECT_EQ(0, memcmp(buf + 4, "wxyz", 4));
  // With nothing left, the pointer comes back unchanged.
  EXPECT_EQ(p, StrPack(p, &remaining, "q"));
  EXPECT_EQ(nullptr, StrPack(nullptr, &remaining, "q"));
  EXPECT_EQ(nullptr, StrPack(buf, nullptr, "q"));
}

TEST(StrTokenize, Cases) {
  struct Case {
    const char* text;
    const char* delims;
    std::vector<std::string> tokens;
  };
  // Quotes start a quoted token only at a token's start. An empty quoted token still counts, an
  // empty delimiter set keeps the whole text as one token, and text made only of delimiters gives
  // no token.
  const Case cases[] = {
      {"a, \"b, c\" ,d", ", ", {"a", "b, c", "d"}},
      {"x\"y z\"", " ", {"x\"y", "z\""}},  // a quote inside a token is an ordinary byte
      {"\"a\"b", " ", {"a", "b"}},
      {"one 'two three", " ", {"one", "two three"}},
      {"a \"b c", " ", {"a", "b c"}},  // an unclosed quote runs to the end
      {"\"\"", " ", {""}},
      {"a b", nullptr, {"a b"}},
      {"  a  ", "", {"  a  "}},
      {" ,, ", ", ", {}},
      {"", ",", {}},
  };
  for (const Case& c : cases) {
    StrList list;
    EXPECT_EQ(static_cast<int>(c.tokens.size()), StrTokenize(&list, c.text, c.delims)) << c.text;
    std::vector<std::string> got;
    for (int i = 0; i < StrListCount(&list); ++i) got.push_back(StrListGet(&list, i));
    EXPECT_EQ(c.tokens, got) << c.text;
    // The list is an owning one whatever the text.
    EXPECT_EQ(1, StrListMode(&list));
    StrListFree(&list);
  }
  EXPECT_EQ(0, StrTokenize(nullptr, "a", " "));
  StrList list;
  // A NULL text still initialises the list, so freeing it afterwards is valid.
  EXPECT_EQ(0, StrTokenize(&list, nullptr, " "));
  StrListFree(&list);
}

}  // namespace

TEST(StrHex, DigitValues) {
  struct Hex {
    int ch, value;
  } hex[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1}, {'/', -1}, {0xE4, -1}};
  for (const Hex& h : hex) EXPECT_EQ(HexDigitValue(h.ch), h.value) << h.ch;
}

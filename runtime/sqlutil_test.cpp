#include "runtime/sqlutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testsupport/dbtest.h"

TEST(SqlFormat, QuotesAreDoubledInValuesOnly) {
  char sql[128];
  ASSERT_EQ(SqlFormat(sql, sizeof sql, "SELECT * FROM t WHERE a = '%s' AND b = '%s'", "O'Neil", "x''y"), 1);
  EXPECT_STREQ(sql, "SELECT * FROM t WHERE a = 'O''Neil' AND b = 'x''''y'");
  const char* none = getenv("VAUN_TEST_UNSET_VARIABLE");  // NULL, unknown to the compiler
  ASSERT_EQ(SqlFormat(sql, sizeof sql, "'%s'", none), 1);
  EXPECT_STREQ(sql, "''");
}

TEST(SqlFormat, NumbersAndPercent) {
  char sql[128];
  ASSERT_EQ(SqlFormat(sql, sizeof sql, "%08x %d %lld %u %% %c", 0xABCu, -5, -1234567890123LL, 7u, 'z'), 1);
  EXPECT_STREQ(sql, "00000abc -5 -1234567890123 7 % z");
}

TEST(SqlFormat, StatementThatDoesNotFitIsNotBuilt) {
  // Exactly fitting works; one byte short gives the empty text, never a cut
  // statement without its condition.
  char sql[32];
  const char* fmt = "DELETE FROM t WHERE a = '%s'";  // 26 characters + value
  ASSERT_EQ(SqlFormat(sql, sizeof sql, fmt, "12345"), 1);
  EXPECT_STREQ(sql, "DELETE FROM t WHERE a = '12345'");
  EXPECT_EQ(SqlFormat(sql, sizeof sql, fmt, "123456"), 0);
  EXPECT_STREQ(sql, "");
  // Doubling a quote can be what makes it too long.
  EXPECT_EQ(SqlFormat(sql, sizeof sql, fmt, "1234'"), 0);
  EXPECT_STREQ(sql, "");
}

TEST(SqlFormat, AppendKeepsOrEmpties) {
  char sql[40] = "UPDATE t SET";
  ASSERT_EQ(SqlAppend(sql, sizeof sql, " a='%s'", "it's"), 1);
  EXPECT_STREQ(sql, "UPDATE t SET a='it''s'");
  EXPECT_EQ(SqlAppend(sql, sizeof sql, " WHERE k='%s'", "0123456789"), 0);
  EXPECT_STREQ(sql, "");
}

TEST(SqlFormat, RefusesUnknownConversions) {
  char sql[64];
  EXPECT_EQ(SqlFormat(sql, sizeof sql, "%10s", "a"), 0);
  EXPECT_EQ(SqlFormat(sql, sizeof sql, "%f", 1.0), 0);
}

TEST(SqlQuote, QuotesAndBounds) {
  char out[8];
  ASSERT_EQ(SqlQuote(out, sizeof out, "a'b"), 1);
  EXPECT_STREQ(out, "a''b");
  EXPECT_EQ(SqlQuotedLength("a'b''"), 8);
  EXPECT_EQ(SqlQuote(out, sizeof out, "abc'def"), 0);
  EXPECT_STREQ(out, "");
}

TEST(SqlIsIdentifier, Names) {
  EXPECT_TRUE(SqlIsIdentifier("dbusername"));
  EXPECT_TRUE(SqlIsIdentifier("_a1"));
  EXPECT_FALSE(SqlIsIdentifier("1a"));
  EXPECT_FALSE(SqlIsIdentifier("userid = userid OR 1"));
  EXPECT_FALSE(SqlIsIdentifier(""));
  EXPECT_FALSE(SqlIsIdentifier(nullptr));
}

using SqlFormatDb = DbTest;

// SQLite itself is the witness: a value built to break out of its literal
// matches only the row that holds that very text.
TEST_F(SqlFormatDb, HostileValueStaysALiteral) {
  Seed("INSERT INTO config VALUES('a','1',''); INSERT INTO config VALUES('x'' OR ''1''=''1','2','');");
  char sql[260];
  ASSERT_EQ(SqlFormat(sql, sizeof sql, "SELECT value FROM config WHERE label = '%s'", "a' OR '1'='1"), 1);
  EXPECT_TRUE(Rows(sql).empty());
  ASSERT_EQ(SqlFormat(sql, sizeof sql, "SELECT value FROM config WHERE label = '%s'", "x' OR '1'='1"), 1);
  EXPECT_EQ(Rows(sql), std::vector<std::string>{"2"});
}

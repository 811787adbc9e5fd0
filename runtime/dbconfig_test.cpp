/*
 * Exercises the settings readers, writers and parsing helpers against the DbTest fixture, which
 * seeds tables from SQL text, exposes the host record as rec and returns query rows as '|'-joined
 * columns. Table-driven cases run under SCOPED_TRACE so a failure names the label or ids. The
 * write tests read the tables back to check which level and row each call touched.
 */
#include "runtime/dbconfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testsupport/dbtest.h"

using DbConfig = DbTest;

TEST_F(DbConfig, GlobalReadersNumbersBooleansAndEmpty) {
  // config columns are label, value, desc in that order, as the later g|new|d row shows.
  Seed(
      "INSERT INTO config VALUES('n1','12abc','');"
      "INSERT INTO config VALUES('n2','abc','');"
      "INSERT INTO config VALUES('n3','  -7','');"
      "INSERT INTO config VALUES('empty','','');"
      "INSERT INTO config VALUES('null',NULL,'');"
      "INSERT INTO config VALUES('b1','YES','');"
      "INSERT INTO config VALUES('b2','True','');"
      "INSERT INTO config VALUES('b3','1','');"
      "INSERT INTO config VALUES('b4','on','');");
  struct Case {
    const char* label;
    int as_int;
    int as_bool;
    const char* as_text;
  };
  // "12abc" parses to 12, stopping at 'a'; "abc" gives 0 because a value is present; "  -7" skips
  // its blanks. Empty, NULL, absent and empty-label settings all give -1 and the empty text. "1"
  // and "on" are not true.
  const Case cases[] = {
      {"n1", 12, 0, "12abc"}, {"n2", 0, 0, "abc"}, {"n3", -7, 0, "  -7"}, {"empty", -1, 0, ""},
      {"null", -1, 0, ""},    {"none", -1, 0, ""}, {"b1", 0, 1, "YES"},   {"b2", 0, 1, "True"},
      {"b3", 1, 0, "1"},      {"b4", 0, 0, "on"},  {"", -1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(DbConfigGetInt(rec.get(), c.label), c.as_int);
    EXPECT_EQ(DbConfigGetBool(rec.get(), c.label), c.as_bool);
    // Starts as "stale" to show that the reader clears the buffer.
    char text[32] = "stale";
    DbConfigGetText(rec.get(), text, sizeof text, c.label);
    EXPECT_STREQ(text, c.as_text);
  }
  EXPECT_EQ(DbConfigGetInt(rec.get(), nullptr), -1);
  char small[4];
  // Four bytes keep three characters and the terminator.
  DbConfigGetText(rec.get(), small, sizeof small, "n1");
  EXPECT_STREQ(small, "12a");  // bounded copy
}

TEST_F(DbConfig, LookupOrderContactUserThenConfig) {
  // config_local columns are userid, contactid, label, value.
  Seed(
      "INSERT INTO config VALUES('flag','yes','');"
      "INSERT INTO config VALUES('num','1','');"
      "INSERT INTO config_local VALUES('u1','*','flag','no');"
      "INSERT INTO config_local VALUES('u2','*','flag','');"
      "INSERT INTO config_local VALUES('u1','*','num','2');"
      "INSERT INTO config_local VALUES('u1','c1','num','3');"
      "INSERT INTO config_local VALUES('u1','c2','num','');");
  EXPECT_EQ(DbConfigLocalGetBool(rec.get(), "u1", nullptr, "flag"), 0);  // user row "no" wins
  EXPECT_EQ(DbConfigLocalGetBool(rec.get(), "u2", nullptr, "flag"), 1);  // empty falls through
  struct Case {
    const char* user;
    const char* contact;
    int num;
  };
  const Case cases[] = {
      {"u1", "c1", 3},     // contact row
      {"u1", "c2", 2},     // empty contact row: the user's '*' row
      {"u1", "c9", 2},     // no contact row
      {"u1", nullptr, 2},  // user only
      {nullptr, "c1", 1},  // a contact without a user is ignored
      {"u9", "c1", 1},     // unknown user: config
      {nullptr, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user ? c.user : "-") + "/" + (c.contact ? c.contact : "-"));
    EXPECT_EQ(DbConfigLocalGetInt(rec.get(), c.user, c.contact, "num"), c.num);
    // The 64-bit reader must follow the same level order.
    EXPECT_EQ(DbConfigLocalGetInt64(rec.get(), c.user, c.contact, "num"), c.num);
  }
  EXPECT_EQ(DbConfigLocalGetInt(rec.get(), "u1", "c1", "missing"), -1);
  // An empty label returns NULL before any level is queried.
  EXPECT_EQ(DbConfigLocalLookup(rec.get(), "u1", "c1", ""), nullptr);
  char* v = DbConfigLocalLookup(rec.get(), "u1", "c1", "num");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "3");
  free(v);
  char text[8] = "stale";
  DbConfigLocalGetText(rec.get(), text, sizeof text, "u1", nullptr, "missing");
  EXPECT_STREQ(text, "");
}

TEST_F(DbConfig, WritersChooseTheLevelAndUpdateOrInsert) {
  Seed("INSERT INTO config VALUES('g','old','d');INSERT INTO config_local VALUES('u1','*','w','0');");
  EXPECT_NE(DbConfigLocalSet(rec.get(), nullptr, nullptr, "g", "new"), 0);             // update config
  EXPECT_NE(DbConfigLocalSet(rec.get(), nullptr, "c1", "g2", nullptr), 0);             // contact alone: config insert
  EXPECT_NE(DbConfigLocalSetInt(rec.get(), "u1", nullptr, "w", 42), 0);                // update '*' row
  EXPECT_NE(DbConfigLocalSetInt64(rec.get(), "u1", nullptr, "big", 5000000000LL), 0);  // insert '*' row
  EXPECT_NE(DbConfigLocalSetBool(rec.get(), "u1", "c1", "b", 1), 0);                   // insert contact row
  EXPECT_NE(DbConfigLocalSetBool(rec.get(), "u1", "c1", "b", 0), 0);                   // update contact row
  EXPECT_EQ(DbConfigLocalSet(rec.get(), "u1", "c1", "", "x"), 0);
  // g2 was inserted into config with the empty desc and, from the NULL value, the empty value.
  EXPECT_EQ(Rows("SELECT label, value, \"desc\" FROM config ORDER BY label"),
            (std::vector<std::string>{"g|new|d", "g2||"}));
  // The contact row b holds the empty text after SetBool with 0 updated it; ordering by label
  // gives b, big, w.
  EXPECT_EQ(Rows("SELECT userid, contactid, label, value FROM config_local ORDER BY label"),
            (std::vector<std::string>{"u1|c1|b|", "u1|*|big|5000000000", "u1|*|w|42"}));
  // There is no contact row for big, so the user's '*' row answers; the value exceeds int range
  // and needs the 64-bit reader.
  EXPECT_EQ(DbConfigLocalGetInt64(rec.get(), "u1", "c1", "big"), 5000000000LL);
}

TEST_F(DbConfig, QuotesInIdsAndValuesAreStoredAsGiven) {
  const char* user = "o'neil";
  const char* label = "l'x";
  ASSERT_NE(DbConfigLocalSet(rec.get(), user, nullptr, label, "it's' OR '1'='1"), 0);
  // A single row afterwards shows the second write's SELECT matched the quoted ids and updated the
  // row instead of inserting one.
  ASSERT_NE(DbConfigLocalSet(rec.get(), user, nullptr, label, "v'2"), 0);  // the update finds the row
  EXPECT_EQ(Rows("SELECT userid, contactid, label, value FROM config_local"),
            std::vector<std::string>{"o'neil|*|l'x|v'2"});
  char text[16];
  // No row exists for contact c'1, so the user's row supplies the value.
  DbConfigLocalGetText(rec.get(), text, sizeof text, user, "c'1", label);
  EXPECT_STREQ(text, "v'2");
}

TEST_F(DbConfig, LabelTooLongForAQueryIsNotRun) {
  // 300 characters make the config SELECT too long to build.
  std::string label(300, 'a');
  Seed("INSERT INTO config VALUES('" + label + "','5','');");
  // An unchanged transcript length shows no database slot was called.
  size_t before = host.transcript.size();
  EXPECT_EQ(DbConfigGetInt(rec.get(), label.c_str()), -1);
  EXPECT_EQ(host.transcript.size(), before);  // no slot was called
}

TEST_F(DbConfig, WriteWhoseLevelCannotBeQueriedChangesNoOtherLevel) {
  // The ids are too long for the SELECT of the level they name: nothing is
  // written, least of all the user's '*' row or the global row that every
  // other contact reads.
  Seed("INSERT INTO config VALUES('lbl','old','');");
  // 80+80 is too long for the contact SELECT and 150 for the user SELECT; 80 alone fits the user
  // SELECT, as the closing write shows.
  const std::string user80(80, 'u');
  const std::string contact80(80, 'c');
  const std::string user150(150, 'u');
  struct Case {
    const char* what;
    const char* user;
    const char* contact;
  };
  // The third case already fails at the contact SELECT, which carries the long user id too, so
  // unbuilt stops the write before the user level.
  const Case cases[] = {
      {"contact level", user80.c_str(), contact80.c_str()},
      {"user level", user150.c_str(), nullptr},
      {"user level under a contact", user150.c_str(), "c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogWatch log(LogWatch::kFileOnly);
    EXPECT_EQ(DbConfigLocalSet(rec.get(), c.user, c.contact, "lbl", "new"), 0);
    EXPECT_NE(log.Text().find("error db: SQL statement too long"), std::string::npos);
    // Neither config_local nor config may change in any case.
    EXPECT_TRUE(Rows("SELECT * FROM config_local").empty());
    EXPECT_EQ(Rows("SELECT value FROM config"), std::vector<std::string>{"old"});
  }
  // Ids that fit are written at their own level.
  EXPECT_NE(DbConfigLocalSet(rec.get(), user80.c_str(), nullptr, "lbl", "new"), 0);
  EXPECT_EQ(Rows("SELECT contactid, value FROM config_local"), std::vector<std::string>{"*|new"});
}

TEST(DbCopyField, TooLongRuleAndYes) {
  char field[16] = "keep";
  // strnlen reaches 16, the size, so the text is refused and the field keeps its old text.
  EXPECT_EQ(DbCopyField(field, sizeof field, "0123456789abcdef"), 0);  // 16 characters: refused
  EXPECT_STREQ(field, "keep");
  EXPECT_EQ(DbCopyField(field, sizeof field, "0123456789abcde"), 1);  // 15 fit
  EXPECT_STREQ(field, "0123456789abcde");
  // NULL counts as a successful copy of the empty text.
  EXPECT_EQ(DbCopyField(field, sizeof field, nullptr), 1);
  EXPECT_STREQ(field, "");
  EXPECT_EQ(DbIsYes("yEs"), 1);
  // DbIsYes accepts only yes, unlike the settings' boolean readers, which also take true.
  EXPECT_EQ(DbIsYes("true"), 0);
  EXPECT_EQ(DbIsYes(nullptr), 0);
  // Eleven digits exceed INT_MAX and clamp.
  EXPECT_EQ(DbParseInt("99999999999"), 2147483647);
  // The one-larger negative limit lets INT64_MIN parse exactly.
  EXPECT_EQ(DbParseInt64("-9223372036854775808"), INT64_MIN);
}

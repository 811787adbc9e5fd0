// The database slots as the modules rely on them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "testsupport/run_command.h"

// The database each test opens, fresh: a private SQLite memory database here;
// the PostgreSQL test program runs the same tests on a new database of its
// private server (empty with the reason when there is none).
std::string HostTestDatabase(std::string* why_not);
bool HostTestOnPostgres();
#ifndef VAUN_DB_TEST_POSTGRES
std::string HostTestDatabase(std::string*) { return ":memory:"; }
bool HostTestOnPostgres() { return false; }
#endif

namespace {

class HostDbTest : public testing::Test {
 protected:
  std::string err_;
  void SetUp() override {
    std::string err;
    db = HostTestDatabase(&err);
    if (db.empty()) GTEST_SKIP() << err;
    ASSERT_TRUE(HostDbOpen(&host, db, &err)) << err;
    HostClockSimulate(&host, 1800000000, "UTC");  // 2027-01-15 08:00:00 UTC
    HostActivate(&host);
    HostInitRecord(&rec, "dbtest", "100", "200");
  }
  void TearDown() override {
    HostActivate(nullptr);
    PlatformClockReal();
  }
  void Seed(const std::string& sql) {
    std::string err;
    ASSERT_TRUE(HostDbExecScript(&host, sql, &err)) << err;
  }

  Host host;
  std::string db;  // the database's name
  static HostRecord rec;
};
HostRecord HostDbTest::rec;

TEST_F(HostDbTest, NestedCursorsStayValidWhileTheReadTableIsUpdated) {
  Seed("INSERT INTO contact (contactid, lastname1, used) VALUES ('c1','Arndt','yes'),('c2','Busch','yes');");
  int outer = rec.ODBCQuery(&rec, "SELECT * FROM contact ORDER BY contactid");
  ASSERT_GT(outer, 0);
  ASSERT_NE(rec.ODBCFetch(outer), 0);
  const char* first = rec.ODBCGetText(outer, "lastname1");
  ASSERT_STREQ(first, "Arndt");
  // A second query and an update of the same table while the first cursor is open.
  int inner = rec.ODBCQuery(&rec, "SELECT * FROM contact WHERE contactid = 'c2' AND used = 'yes'");
  ASSERT_GT(inner, 0);
  EXPECT_NE(inner, outer);
  ASSERT_NE(rec.ODBCFetch(inner), 0);
  EXPECT_STREQ(rec.ODBCGetText(inner, "lastname1"), "Busch");
  EXPECT_NE(rec.ODBCExec(&rec, "UPDATE contact SET lastname1='Changed' WHERE contactid='c2'"), 0);
  rec.ODBCClose(inner);
  // The outer cursor's text read before is still valid, and it goes on to row 2
  // as it was when the query ran.
  EXPECT_STREQ(first, "Arndt");
  ASSERT_NE(rec.ODBCFetch(outer), 0);
  EXPECT_STREQ(rec.ODBCGetText(outer, "lastname1"), "Busch");
  EXPECT_EQ(rec.ODBCFetch(outer), 0);
  EXPECT_EQ(rec.ODBCFetch(outer), 0);
  rec.ODBCClose(outer);
  EXPECT_STREQ(HostDbQuery(&host, "SELECT lastname1 FROM contact WHERE contactid='c2'")[0].Get("lastname1"), "Changed");
}

TEST_F(HostDbTest, ColumnsByNameInAnyCaseNullAndMissingColumns) {
  Seed("INSERT INTO config (label, value, \"desc\") VALUES ('n', '42', NULL);");
  int c = rec.ODBCQuery(&rec, "SELECT * FROM config WHERE config.label = 'n'");
  ASSERT_GT(c, 0);
  EXPECT_EQ(rec.ODBCGetText(c, "value"), nullptr) << "no row is current before the first fetch";
  ASSERT_NE(rec.ODBCFetch(c), 0);
  EXPECT_STREQ(rec.ODBCGetText(c, "VALUE"), "42");
  EXPECT_STREQ(rec.ODBCGetString(c, "Label"), "n");
  EXPECT_EQ(rec.ODBCGetInt(c, "vAlUe"), 42);
  EXPECT_EQ(rec.ODBCGetText(c, "desc"), nullptr);
  EXPECT_EQ(rec.ODBCGetText(c, "nosuch"), nullptr);
  EXPECT_EQ(rec.ODBCGetInt(c, "nosuch"), 0);
  EXPECT_EQ(rec.ODBCGetTime(c, "desc"), 0u);
  rec.ODBCClose(c);
  EXPECT_EQ(rec.ODBCQuery(&rec, "SELECT * FROM nosuchtable"), -1);
  EXPECT_EQ(rec.ODBCExec(&rec, "UPDATE nosuchtable SET a=1"), 0);
}

TEST_F(HostDbTest, DialectOfTheSystemsStatements) {
  struct Case {
    const char* sql;
  } cases[] = {
      {"INSERT INTO config ([desc], [label], [value]) VALUES ('','x','1')"},
      {"UPDATE config SET config.value='2' WHERE config.label = 'x'"},
      {"INSERT INTO config_local ([userid], [contactid], [label], [value]) VALUES ('u','*','x','3')"},
      {"UPDATE config_local SET config_local.value='4' WHERE config_local.userid = 'u' AND config_local.contactid = "
       "'*' AND config_local.label = 'x'"},
      {"INSERT INTO logfile VALUES('0', '94d3f0ff', '15.01.2027 08:00:00', '200', '100', '', '', '', 'msg', '', "
       "'wav')"},
      {"INSERT INTO ringpost VALUES('200','','1','yes','yes','','','')"},
      {"INSERT INTO answer VALUES('100', '', '', '', '', '')"},
      {"INSERT INTO faxsend "
       "([userid],[sortid],[datetime],[client],[account],[clip],[tsid],[phone_remote],[record])VALUES('u', '94d3f0ff', "
       "'15.01.2027 08:00:00', '', 'a', '', '', '0301', 'f')"},
      {"UPDATE faxqueue SET [status]=0 WHERE [status]<200"},
      {"INSERT INTO faxsend "
       "([userid],[sortid],[datetime],[client],[account],[clip],[tsid],[phone_remote],[record],[status]) VALUES('u', "
       "'94d3f0ff', '15.01.2027 08:00:00', '', 'a', '', '', '0301', '', 602)"},
      {"INSERT INTO faxqueue "
       "([guid],[status],[options],[size],[numpages],[filename],[source],[clip],[sourcename],[target],[targetname],["
       "auth_type],[userid],[account],[email],[clientip],[clientid],[useragent],[tsid],[created],[repeat_count],["
       "repeat_max],[repeat_timeout]) "
       "VALUES('{G}',0,32,100,1,'f','0301','','S','0407','T','1','u','a','e@x','10.0.0.7','c','ua','ts',NOW(),0,3,10)"},
      {"UPDATE faxqueue SET [repeat_count]=1, [status]=105, [changed]=NOW() WHERE [guid]='{G}'"},
      {"UPDATE faxqueue SET [repeat_count]=268435459, [status]=201, [changed]=NOW(), [nexttry]=NULL WHERE "
       "[guid]='{G}'"},
      {"UPDATE faxqueue SET [repeat_count]=1, [status]=602, [changed]=NOW(), [nexttry]='15.01.2027 08:10:00' WHERE "
       "[guid]='{G}'"},
      {"INSERT INTO config ([desc], [label], [value]) VALUES ('','nextCleanup','20467')"},
      {"UPDATE config SET config.value = '20468' WHERE config.label = 'nextCleanup'"},
      {"UPDATE logfile SET userid='u', phone_local='100', called='Eva', calledid='c1', result='r', record='m', "
       "rec_ext='wav' WHERE sortid='94d3f0ff'"},
      {"UPDATE logfile SET played='yes' WHERE record='msg' AND phone_local='100'"},
      {"UPDATE logfile SET rec_ext = 'del' WHERE record = 'msg'"},
      {"UPDATE faxsend SET record = 'del' WHERE record = 'f'"},
      {"UPDATE answer SET pin='4711' WHERE phone_int='100'"},
      {"UPDATE answer SET greeting='' WHERE phone_int='100'"},
      {"UPDATE ringpost SET exec_callback='1' WHERE phone_remote='200'"},
      {"UPDATE ringpost SET phone_last='0407' WHERE phone_remote='200'"},
      {"DELETE FROM logfile WHERE sortid='94d3f0fe'"},
  };
  for (const Case& c : cases) EXPECT_NE(rec.ODBCExec(&rec, c.sql), 0) << c.sql << ": " << HostDbLastError(&host);
  // Every query of the system runs against the schema.
  const char* queries[] = {
      "SELECT * FROM config_local WHERE config_local.userid = 'u' AND config_local.contactid = 'c' AND "
      "config_local.label = 'x'",
      "SELECT * FROM account WHERE dbusername = 'otto'",
      "SELECT * FROM answer WHERE phone_int = '100'",
      "SELECT phone_int FROM answer WHERE pin='4711'",
      "SELECT * FROM ringpost WHERE phone_remote = '200'",
      "SELECT * FROM logfile WHERE phone_local='100' AND (played<>'yes' OR played IS NULL) ORDER BY sortid ASC",
      "SELECT * FROM logfile WHERE rec_ext='todel'",
      "SELECT * FROM faxsend WHERE record <> 'del'",
      "SELECT * FROM prompts WHERE label = 'p_hello'",
      "SELECT trans FROM soundslike WHERE token = 'Eva' ORDER BY rank",
      "SELECT * FROM contact WHERE phone_fax = '100' AND used = 'yes'",
      "SELECT contactid FROM contact ORDER BY lastname1",
      "SELECT * FROM ad_attributes",
      "SELECT * FROM faxqueue WHERE [guid]='{G}'",
  };
  for (const char* q : queries) {
    int c = rec.ODBCQuery(&rec, q);
    EXPECT_GT(c, 0) << q << ": " << HostDbLastError(&host);
    rec.ODBCClose(c);
  }
  std::vector<HostRow> next = HostDbQuery(&host, "SELECT value FROM config WHERE label='nextCleanup'");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_STREQ(next[0].Get("value"), "20468");
  EXPECT_STREQ(HostDbQuery(&host, "SELECT value FROM config WHERE label='x'")[0].Get("value"), "2");
  EXPECT_STREQ(HostDbQuery(&host, "SELECT value FROM config_local")[0].Get("value"), "4");
  std::vector<HostRow> log = HostDbQuery(&host, "SELECT * FROM logfile");
  ASSERT_EQ(log.size(), 1u);
  // Eleven columns filled by position; PostgreSQL's row key comes after them.
  bool pg = HostDbFamilyOf(&host) == HostDbFamily::kPostgres;
  ASSERT_EQ(log[0].names.size(), pg ? 12u : 11u);
  EXPECT_EQ(log[0].names[9], "played");
  if (pg) {
    EXPECT_EQ(log[0].names[11], "rowid");
  }
  // Texts compare without regard to case, as in the databases the system is used with.
  EXPECT_EQ(HostDbQuery(&host, "SELECT * FROM config WHERE config.label = 'X'").size(), 1u);
  // A literal that looks like a qualified name is left alone.
  EXPECT_EQ(HostSqlAdapt("UPDATE config SET config.value='config.value' WHERE config.label='a'"),
            "UPDATE config SET value='config.value' WHERE config.label='a'");
}

TEST(HostSqlDialect, EachDriverFamilysFormOfTheSystemsStatements) {
  HostClockSimulate(nullptr, 1800000000, "UTC");  // NOW() is 2027-01-15 08:00:00
  struct Case {
    const char* sql;
    const char* sqlite;
    const char* postgres;
  } cases[] = {
      {"SELECT * FROM faxqueue WHERE [guid]='g' AND [nexttry]<NOW()",
       "SELECT * FROM faxqueue WHERE [guid]='g' AND [nexttry]<'2027-01-15 08:00:00'",
       "SELECT * FROM faxqueue WHERE \"guid\"='g' AND \"nexttry\"<'2027-01-15 08:00:00'"},
      {"INSERT INTO config ([Desc], [label]) VALUES ('[x] NOW()', 'a')",
       "INSERT INTO config ([Desc], [label]) VALUES ('[x] NOW()', 'a')",
       "INSERT INTO config (\"desc\", \"label\") VALUES ('[x] NOW()', 'a')"},
      {"UPDATE config SET config.value='v' WHERE config.label='a'",
       "UPDATE config SET value='v' WHERE config.label='a'", "UPDATE config SET value='v' WHERE config.label='a'"},
      // Day-first dates become sortable on faxqueue only; journal date texts stay.
      {"UPDATE faxqueue SET [nexttry]='15.01.2027 08:10:00' WHERE [guid]='15.01.2027'",
       "UPDATE faxqueue SET [nexttry]='2027-01-15 08:10:00' WHERE [guid]='2027-01-15'",
       "UPDATE faxqueue SET \"nexttry\"='2027-01-15 08:10:00' WHERE \"guid\"='2027-01-15'"},
      {"INSERT INTO logfile VALUES('0', 'x', '15.01.2027 08:00:00')",
       "INSERT INTO logfile VALUES('0', 'x', '15.01.2027 08:00:00')",
       "INSERT INTO logfile VALUES('0', 'x', '15.01.2027 08:00:00')"},
      {"CREATE TABLE t (a TEXT COLLATE NOCASE, b INTEGER)", "CREATE TABLE t (a TEXT COLLATE NOCASE, b INTEGER)",
       "CREATE TABLE t (a CITEXT, b INTEGER)"},
      {"INSERT OR IGNORE INTO config (label) VALUES ('a')", "INSERT OR IGNORE INTO config (label) VALUES ('a')",
       "INSERT INTO config (label) VALUES ('a') ON CONFLICT DO NOTHING"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostSqlForSqlite(c.sql), c.sqlite) << c.sql;
    EXPECT_EQ(HostSqlForPostgres(c.sql), c.postgres) << c.sql;
  }
  PlatformClockReal();
}

TEST(HostDbConnection, AFailedConnectionIsAClearErrorThatKeepsThePasswordHidden) {
  Host h;
  std::string err;
  EXPECT_FALSE(HostDbOpen(&h, "odbc:Driver=/nonexistent/driver.so;UID=vaun;PWD=geheim", &err));
  EXPECT_EQ(err.rfind("cannot open database odbc:Driver=/nonexistent/driver.so;UID=vaun;PWD=***: ", 0), 0u) << err;
  EXPECT_EQ(err.find("geheim"), std::string::npos) << err;
  // A file name cannot smuggle further settings into the connection string.
  EXPECT_FALSE(HostDbOpen(&h, "/tmp/x.db;Driver=/other.so", &err));
  EXPECT_NE(err.find("must not hold ';'"), std::string::npos) << err;
}

TEST(HostDbConnection, EveryShownConnectionStringMasksThePasswordWhole) {
  struct Case {
    const char* given;
    const char* shown;
  } cases[] = {
      {"odbc:DSN=vaun;PWD=geheim", "odbc:DSN=vaun;PWD=***"},
      {"odbc:DSN=vaun;PWD={Ge;heim42}", "odbc:DSN=vaun;PWD=***"},
      {"odbc:DSN=vaun;Password={a}};b}}c};UID=vaun", "odbc:DSN=vaun;Password=***;UID=vaun"},
      {"odbc:Driver={PostgreSQL Unicode};Server=db;pwd = {x;y} ;Database=vaun",
       "odbc:Driver={PostgreSQL Unicode};Server=db;pwd =***;Database=vaun"},
      {"odbc:DSN=vaun;PWD={unterminated;UID=x", "odbc:DSN=vaun;PWD=***"},
      {"/var/lib/vaun/vaun.db", "/var/lib/vaun/vaun.db"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostDbDisplayName(c.given), c.shown) << c.given;
}

TEST_F(HostDbTest, DatesCompareInTimeOrderAndReadBackAsTheirTime) {
  // 08:00 UTC now. One row due a minute ago, one in a minute, one without a time.
  Seed(
      "INSERT INTO faxqueue (guid, status, repeat_count, nexttry) VALUES"
      " ('past', 0, 0, '15.01.2027 07:59:00'), ('future', 0, 0, '15.01.2027 08:01:00'),"
      " ('none', 0, 0, NULL), ('lastyear', 0, 0, '31.12.2026 23:00:00');");
  int c = rec.ODBCQuery(&rec,
                        "SELECT * FROM faxqueue WHERE [repeat_count]<268435456 AND ([nexttry] IS NULL OR "
                        "[nexttry]<NOW()) AND ([status]<100 OR [status]>=200) ORDER BY guid");
  ASSERT_GT(c, 0);
  std::vector<std::string> due;
  while (rec.ODBCFetch(c)) due.push_back(rec.ODBCGetString(c, "guid"));
  rec.ODBCClose(c);
  EXPECT_EQ(due, (std::vector<std::string>{"lastyear", "none", "past"}));

  // NOW() written and dd.mm.yyyy written both read back as their time.
  ASSERT_NE(rec.ODBCExec(&rec,
                         "UPDATE faxqueue SET [repeat_count]=1, [status]=602, [changed]=NOW(), "
                         "[nexttry]='15.01.2027 08:10:00' WHERE [guid]='none'"),
            0);
  c = rec.ODBCQuery(&rec, "SELECT * FROM faxqueue WHERE [guid]='none'");
  ASSERT_TRUE(rec.ODBCFetch(c));
  EXPECT_EQ(rec.ODBCGetTime(c, "changed"), 1800000000u);
  EXPECT_EQ(rec.ODBCGetTime(c, "nexttry"), 1800000000u + 600);
  EXPECT_EQ(rec.ODBCGetTime(c, "created"), 0u);
  rec.ODBCClose(c);

  // Local time follows the time zone: 08:00 UTC is 09:00 in Berlin in winter.
  HostClockSimulate(&host, 1800000000, "Europe/Berlin");
  EXPECT_EQ(HostNowText(), "2027-01-15 09:00:00");
  EXPECT_EQ(HostTimeFromText("15.01.2027 09:00:00"), 1800000000u);
  HostClockSimulate(&host, 1800000000, "UTC");
}

TEST_F(HostDbTest, SlotsCalledFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        std::string sql = "INSERT INTO prompts VALUES('t" + std::to_string(t) + "_" + std::to_string(i) + "', 'x')";
        EXPECT_NE(rec.ODBCExec(&rec, sql.c_str()), 0);
        int c = rec.ODBCQuery(&rec, "SELECT * FROM prompts");
        EXPECT_GT(c, 0);
        int rows = 0;
        while (rec.ODBCFetch(c)) {
          EXPECT_STREQ(rec.ODBCGetText(c, "text"), "x");
          ++rows;
        }
        EXPECT_GT(rows, i);
        rec.ODBCClose(c);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(HostDbQuery(&host, "SELECT * FROM prompts").size(), 100u);
  EXPECT_EQ(HostDbOpenCursors(&host), 0);
}

// The rows a run changed, as the report shows them: on SQLite watched by
// triggers (only the rows touched are read at the end), elsewhere by copies
// of every table when asked; either way the same lines as comparing whole copies, also
// for a row changed and changed back, a row deleted and one added in its
// place, rows of equal content, a row failing inside a transaction rolled
// back, and a row changed by a query's own statement.
TEST_F(HostDbTest, ChangedRowsReadTheSameAsWholeCopiesCompared) {
  Seed(
      "INSERT INTO config (label, value) VALUES ('a', '1'), ('b', '2'), ('c', '3');"
      "INSERT INTO logfile (userid, sortid, record) VALUES ('u', '94b626f7', 'same'), ('u', '94b626f7', 'same');");
  HostDbSnapshot before = HostDbTakeSnapshot(&host);
  EXPECT_EQ(HostDbWatchChanges(&host, true), HostTestOnPostgres() ? HostDbWatch::kWholeCopies : HostDbWatch::kTriggers);
  Seed(
      "UPDATE config SET value = '9' WHERE label = 'a';"
      "UPDATE config SET value = '2x' WHERE label = 'b'; UPDATE config SET value = '2' WHERE label = 'b';"
      "DELETE FROM config WHERE label = 'c'; INSERT INTO config (label, value) VALUES ('c', '3'), ('d', '4');"
      "DELETE FROM logfile WHERE rowid = (SELECT min(rowid) FROM logfile);"
      "INSERT INTO logfile (userid, sortid, record) VALUES ('u', '94b626f7', 'new');"
      "BEGIN; UPDATE config SET value = 'lost' WHERE label = 'd'; ROLLBACK;");
  EXPECT_EQ(rec.ODBCExec(&rec, "UPDATE logfile SET played = 'yes' WHERE record = 'new'"), 1);
  std::vector<std::string> expected = HostDbDiff(before, HostDbTakeSnapshot(&host));
  EXPECT_EQ(HostDbChanges(&host), expected);
  EXPECT_EQ(expected.size(), 5u);  // a: -1 +9, d added, one 'same' gone, 'new' added
}

// Not asked for whole copies, SQLite still watches by its triggers, and
// PostgreSQL watches nothing: no copy of the tables, no lines at the end.
TEST_F(HostDbTest, WithoutWholeCopiesOnlyTriggersWatch) {
  Seed("INSERT INTO config (label, value) VALUES ('a', '1');");
  HostDbWatch watch = HostDbWatchChanges(&host, false);
  EXPECT_EQ(watch, HostTestOnPostgres() ? HostDbWatch::kNone : HostDbWatch::kTriggers);
  Seed("UPDATE config SET value = '2' WHERE label = 'a';");
  std::vector<std::string> expected;
  if (watch == HostDbWatch::kTriggers)
    expected = {"- config: label=\"a\", value=\"1\", desc=NULL", "+ config: label=\"a\", value=\"2\", desc=NULL"};
  EXPECT_EQ(HostDbChanges(&host), expected);
}

// A module's own transaction through the slots (the daily clean-up marks its
// rows in one): committed rows stay, rolled back ones are gone, and the
// slots work as before afterwards.
TEST_F(HostDbTest, AModulesTransactionCommitsOrRollsBack) {
  Seed("INSERT INTO config (label, value) VALUES ('a', '1'), ('b', '1');");
  for (const char* end : {"COMMIT", "ROLLBACK"}) {
    ASSERT_EQ(rec.ODBCExec(&rec, "BEGIN TRANSACTION"), 1) << HostDbLastError(&host);
    EXPECT_EQ(
        rec.ODBCExec(&rec, (std::string("UPDATE config SET value = '") + end + "' WHERE label IN ('a', 'b')").c_str()),
        1);
    EXPECT_EQ(rec.ODBCExec(&rec, end), 1) << end << ": " << HostDbLastError(&host);
  }
  EXPECT_EQ(rec.ODBCExec(&rec, "UPDATE config SET value = '2' WHERE label = 'b'"), 1);
  int cursor = rec.ODBCQuery(&rec, "SELECT label, value FROM config WHERE label IN ('a', 'b') ORDER BY label");
  std::vector<std::string> rows;
  while (rec.ODBCFetch(cursor))
    rows.push_back(std::string(rec.ODBCGetText(cursor, "label")) + "=" + rec.ODBCGetText(cursor, "value"));
  rec.ODBCClose(cursor);
  EXPECT_EQ(rows, (std::vector<std::string>{"a=COMMIT", "b=2"}));
}

TEST_F(HostDbTest, OneStatementPerCall) {
  EXPECT_EQ(rec.ODBCExec(&rec, "INSERT INTO prompts VALUES('a','b'); DELETE FROM prompts"), 0);
  EXPECT_EQ(rec.ODBCQuery(&rec, "SELECT * FROM prompts; DROP TABLE prompts"), -1);
  EXPECT_NE(HostDbLastError(&host).find("more than one statement"), std::string::npos);
  EXPECT_TRUE(HostDbQuery(&host, "SELECT * FROM prompts").empty());
  // A quote the module left unescaped cannot end the statement early and start another.
  EXPECT_EQ(rec.ODBCExec(&rec, "UPDATE answer SET pin='1'; DELETE FROM logfile; --' WHERE phone_int='1'"), 0);
  // A trailing semicolon alone is one statement.
  EXPECT_NE(rec.ODBCExec(&rec, "INSERT INTO prompts VALUES('a','b');"), 0);
}

TEST_F(HostDbTest, NewFileGetsTheSchemaAndABadFileIsAClearError) {
  if (HostTestOnPostgres()) GTEST_SKIP() << "database files are SQLite's";
  const char* tmp = getenv("VAUN_TEST_TMP");
  std::string dir = tmp ? tmp : "/tmp";
  system(("mkdir -p '" + dir + "'").c_str());
  std::string path = dir + "/hostdb_test.db";
  remove(path.c_str());
  Host other;
  std::string err;
  ASSERT_TRUE(HostDbOpen(&other, path, &err)) << err;
  ASSERT_TRUE(HostDbExecScript(&other, "INSERT INTO prompts VALUES('p_hello','Hallo');", &err)) << err;
  HostDbClose(&other);
  // SQLite's own shell reads what the host wrote.
  std::string cmd = "sqlite3 '" + path + "' \"SELECT text FROM prompts WHERE label='p_hello'\"";
  FILE* p = popen(cmd.c_str(), "r");
  char line[64] = {0};
  ASSERT_NE(p, nullptr);
  fgets(line, sizeof line, p);
  pclose(p);
  EXPECT_STREQ(line, "Hallo\n");
  // Reopening keeps the rows.
  ASSERT_TRUE(HostDbOpen(&other, path, &err)) << err;
  EXPECT_EQ(HostDbQuery(&other, "SELECT * FROM prompts").size(), 1u);
  HostDbClose(&other);

  // A database without the system's tables and columns is refused, untouched.
  std::string foreign = dir + "/hostdb_foreign.db";
  remove(foreign.c_str());
  system(("sqlite3 '" + foreign +
          "' \"CREATE TABLE config (label TEXT, value TEXT, [desc] TEXT); CREATE TABLE logfile (userid TEXT)\"")
             .c_str());
  EXPECT_FALSE(HostDbOpen(&other, foreign, &err));
  EXPECT_NE(err.find("lacks the table config_local"), std::string::npos) << err;
  ASSERT_TRUE(HostDbOpen(&other, path, &err)) << err;
  ASSERT_TRUE(HostDbExecScript(&other, "ALTER TABLE logfile RENAME COLUMN played TO heard;", &err)) << err;
  HostDbClose(&other);
  EXPECT_FALSE(HostDbOpen(&other, path, &err));
  EXPECT_NE(err.find("lacks the column logfile.played"), std::string::npos) << err;
  // One of an earlier release, whose journal kept the sortid unique, is
  // upgraded: the unique index makes way for a plain one.
  remove(path.c_str());
  ASSERT_TRUE(HostDbOpen(&other, path, &err)) << err;
  ASSERT_TRUE(HostDbExecScript(&other, "DROP INDEX logfile_sort; CREATE UNIQUE INDEX logfile_sortid ON logfile(sortid);",
                               &err))
      << err;
  HostDbClose(&other);
  ASSERT_TRUE(HostDbOpen(&other, path, &err)) << err;
  HostDbClose(&other);
  EXPECT_EQ(RunCommand("sqlite3 '" + path + "' \"SELECT name FROM sqlite_master WHERE name LIKE 'logfile_sort%'\""),
            "logfile_sort\n");

  std::string junk = dir + "/hostdb_junk.db";
  FILE* f = fopen(junk.c_str(), "w");
  fputs("this is no database, just some text long enough to be read as a header........\n", f);
  fclose(f);
  EXPECT_FALSE(HostDbOpen(&other, junk, &err));
  EXPECT_NE(err.find("cannot read database"), std::string::npos) << err;
}

// A database of an earlier release lacks the table of failed PIN entries:
// a host that opens it adds the table with its key, and the voice mailbox's
// statements on it count one row per calling number.
TEST_F(HostDbTest, AnEarlierDatabaseGetsTheTableOfFailedPinEntries) {
  std::string name = db;
  if (!HostTestOnPostgres()) {
    const char* tmp = getenv("VAUN_TEST_TMP");
    name = std::string(tmp ? tmp : "/tmp") + "/hostdb_pin_failures.db";
    remove(name.c_str());
    ASSERT_TRUE(HostDbOpen(&host, name, &err_)) << err_;
  }
  Seed("DROP TABLE pin_failures;");
  HostDbClose(&host);
  ASSERT_TRUE(HostDbOpen(&host, name, &err_)) << err_;
  HostActivate(&host);
  const char* count = "INSERT OR IGNORE INTO pin_failures VALUES('0409999', 0, 0)";
  const char* claim =
      "UPDATE pin_failures SET failures = CASE WHEN last_failure <= 1799996400 THEN 1 ELSE failures + 1 END, "
      "last_failure = 1800000000 WHERE phone_remote = '0409999' AND (failures < 10 OR last_failure <= 1799996400) "
      "RETURNING failures";
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(rec.ODBCExec(&rec, count), 1) << HostDbLastError(&host);
    int cursor = rec.ODBCQuery(&rec, claim);
    ASSERT_NE(cursor, -1) << HostDbLastError(&host);
    ASSERT_EQ(rec.ODBCFetch(cursor), 1);
    EXPECT_EQ(std::string(rec.ODBCGetText(cursor, "failures")), std::to_string(i));
    rec.ODBCClose(cursor);
  }
  EXPECT_EQ(rec.ODBCExec(&rec, "INSERT INTO pin_failures VALUES('0409999', 0, 0)"), 0) << "one row per number";
  EXPECT_EQ(HostDbQuery(&host, "SELECT phone_remote, failures, last_failure FROM pin_failures").size(), 1u);
}

}  // namespace

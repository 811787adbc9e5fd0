// The journal over weeks, through dialoghost processes on a database made
// with SQLite's own shell from the schema and the shipped seed: what the
// daily clean-up removes with the shipped settings, and the indexes every
// look-up of a call and of the clean-up finds its rows by, also in a
// database of an earlier release. Files are checked on disk, rows and query
// plans with sqlite3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/probe_util.h"
#include "testsupport/run_command.h"

namespace {

using testsupport::Sql;

using testsupport::ReadFile;
using testsupport::WriteText;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The schema of this release; without the journal's look-up indexes it is
// the schema of an earlier one.
std::string Schema(bool with_lookup_indexes) {
  std::string schema = ReadFile(std::string(VAUN_SOURCE_DIR) + "/host/schema.sql");
  if (with_lookup_indexes) return schema;
  for (const char* name : {"logfile_record", "logfile_mailbox", "logfile_kind", "faxsend_record", "faxsend_live"}) {
    size_t at = schema.find(std::string("CREATE INDEX ") + name + " ");
    if (at == std::string::npos) return "";
    schema.erase(at, schema.find(';', at) + 1 - at);
  }
  return schema;
}

// A database made by sqlite3 from the schema and the shipped seed, with the
// settings changed by the statements given.
std::string MakeDatabase(const std::string& dir, const std::string& schema, const std::string& settings) {
  std::string db = dir + "/db.sqlite";
  WriteText(dir + "/db.sql", schema + ReadFile(std::string(VAUN_SOURCE_DIR) + "/packaging/vaun-seed.sql") + settings);
  std::string out = RunCommand("sqlite3 -batch " + Quote(db) + " < " + Quote(dir + "/db.sql") + " 2>&1");
  EXPECT_EQ(out, "");
  return db;
}

// One run of dialoghost with the calls, at the day given (local time).
void RunHost(const std::string& dir, const std::string& db, const std::string& day, const std::string& calls) {
  std::string run = dir + "/run-" + day;
  RunCommand("mkdir -p " + Quote(run + "/tmp"));
  WriteText(run + "/scenario.json", R"({"clock": {"start": ")" + day + R"( 09:30:00", "zone": "Europe/Berlin"},
    "mail_folder": ")" + run + R"(/mail/", "record_folder": ")" +
                                        dir + R"(/record/",
    "profile": {"tts": {"pcm_record": ")" +
                                        dir + R"(/record/"},
                "spool": {"fax.in": ")" +
                                        dir + R"(/fax.in/", "fax.out": ")" + dir + R"(/fax.out/"}},
    "calls": [)" + calls + "]}");
  int status = -1;
  RunCommand(testsupport::Command(run, testsupport::ProductDir() + "/dialoghost",
                                  {"run", run + "/scenario.json", "--db", db}, "TMPDIR=" + Quote(run + "/tmp")),
             &status);
  EXPECT_EQ(status, 0) << ReadFile(run + "/stderr.txt");
}

const char kOwner[] =
    "INSERT INTO contact (userid, contactid, gender, firstname1, lastname1, phone_int, phone_fax, email, used, "
    "visible) VALUES ('u1', 'c1', 'frau', 'Eva', 'Brandt', '100', '4930555', 'eva@example.org', 'yes', 'yes');"
    "INSERT INTO answer VALUES ('100', '4711', 'eva@example.org', '', '', '');";
const char kMessage[] = R"({"module": "answer.oxd", "record": {"called_number": "100", "calling_number": "04012345"},
    "line": {"say_ms": 1500, "recordings": [{"speech_ms": 3000}], "hangup_at_ms": 60000}})";
const char kFax[] = R"({"module": "inpage.oxd", "record": {"called_number": "4930555", "calling_number": "04012345",
    "call_kind": 3}, "line": {"hangup_at_ms": 30000}, "fax": {"pages": 1}})";

// With the shipped settings (messages journaled as MP3) and a retention of
// one day, a message and a received fax left on the 15th are gone with all
// their files after the first call on the 18th; that call's message stays.
TEST(Retention, ShippedSettingsRemoveMessagesAndFaxesPastTheirDays) {
  std::string dir = testsupport::ScratchDir("retention-shipped");
  RunCommand("mkdir -p " + Quote(dir + "/record") + " " + Quote(dir + "/fax.in") + " " + Quote(dir + "/fax.out"));
  std::string db = MakeDatabase(
      dir, Schema(true),
      std::string(kOwner) + "UPDATE config SET value = '1' WHERE label IN ('delInMsgDays', 'delInFaxDays');");
  ASSERT_EQ(Sql(db, "SELECT value FROM config WHERE label IN ('boolNoMP3', 'nextCleanup') ORDER BY label"), "no\n0\n");
  RunHost(dir, db, "2027-01-15", std::string(kMessage) + "," + kFax);
  std::vector<std::string> first =
      OutputLines(Sql(db, "SELECT record || '.' || rec_ext FROM logfile ORDER BY rec_ext"));
  ASSERT_EQ(first.size(), 2u) << Sql(db, "SELECT * FROM logfile");
  std::string message = first[0].substr(0, first[0].find('.'));
  std::string fax = first[1].substr(0, first[1].find('.'));
  ASSERT_EQ(first[0], message + ".mp3");
  ASSERT_EQ(first[1], fax + ".pdf");
  std::vector<std::string> files = {dir + "/record/" + message + ".mp3", dir + "/record/" + message + ".wav",
                                    dir + "/record/" + message + ".pcm", dir + "/fax.in/" + fax + ".pdf",
                                    dir + "/fax.in/" + fax + ".tif",     dir + "/fax.in/" + fax + ".png"};
  for (const std::string& f : files) ASSERT_TRUE(Exists(f)) << f;

  RunHost(dir, db, "2027-01-18", kMessage);
  for (const std::string& f : files) EXPECT_FALSE(Exists(f)) << f;
  std::vector<std::string> rows =
      OutputLines(Sql(db, "SELECT record || '.' || rec_ext FROM logfile ORDER BY sortid DESC"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], message + ".del");
  EXPECT_EQ(rows[1], fax + ".del");
  std::string recent = rows[2].substr(0, rows[2].find('.'));
  EXPECT_EQ(rows[2], recent + ".mp3");
  for (const char* ext : {".mp3", ".wav", ".pcm"}) EXPECT_TRUE(Exists(dir + "/record/" + recent + ext)) << ext;
}

// Every look-up a call or the clean-up makes finds its rows through an
// index, never by reading the whole journal, also in a database of an
// earlier release that a host opened once.
TEST(Retention, EveryJournalLookUpUsesAnIndexAlsoAfterAnUpgrade) {
  for (bool upgraded : {false, true}) {
    std::string dir = testsupport::ScratchDir(upgraded ? "retention-upgraded" : "retention-indexes");
    std::string schema = Schema(!upgraded);
    ASSERT_NE(schema, "");
    std::string db = MakeDatabase(dir, schema, "");
    RunHost(dir, db, "2027-01-15", R"({"module": "inpage.oxd", "run": "startrequest"})");
    struct Case {
      const char* statement;
      const char* index;
    } cases[] = {
        // The mailbox's new messages, and marking one played.
        {"SELECT * FROM logfile WHERE phone_local='100' AND (played<>'yes' OR played IS NULL) ORDER BY sortid ASC",
         "logfile_mailbox"},
        {"UPDATE logfile SET played='yes' WHERE record='r' AND phone_local='100'", "logfile_record"},
        // The clean-up: the rows past an age, the marks, the rows still
        // naming a record's files.
        {"SELECT record, userid, sortid FROM logfile WHERE rec_ext IN ('wav', 'mp3', 'pcm') AND sortid > '94b00000'",
         "logfile_kind"},
        {"SELECT record, userid, sortid FROM faxsend WHERE record <> 'del' AND sortid > '94b00000'", "faxsend_live"},
        {"UPDATE logfile SET rec_ext = 'del' WHERE (record = 'r' AND COALESCE(userid, '') = 'u') OR "
         "(record = 's' AND COALESCE(userid, '') = 'v')",
         "logfile_record"},
        {"UPDATE faxsend SET record = 'del' WHERE (record = 'r' AND COALESCE(userid, '') = 'u') OR "
         "(record = 's' AND COALESCE(userid, '') = 'v')",
         "faxsend_record"},
        {"SELECT record FROM logfile WHERE (rec_ext IS NULL OR rec_ext <> 'del') AND record IN ('r', 's')",
         "logfile_record"},
        {"SELECT record FROM faxsend WHERE record IN ('r', 's')", "faxsend_record"},
    };
    for (const Case& c : cases) {
      std::string plan = Sql(db, std::string("EXPLAIN QUERY PLAN ") + c.statement);
      // "USING INDEX name" or "USING COVERING INDEX name".
      EXPECT_NE(plan.find(std::string("INDEX ") + c.index + " ("), std::string::npos)
          << (upgraded ? "upgraded: " : "") << c.statement << "\n"
          << plan;
      EXPECT_EQ(plan.find("SCAN"), std::string::npos) << c.statement << "\n" << plan;
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << c.statement << "\n" << plan;
    }
  }
}

}  // namespace

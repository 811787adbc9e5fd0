#include "runtime/dbrecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/dbtest.h"
#include "testsupport/scratch.h"

namespace {

class DbRecords : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    DialPrefixesSet("", "");
  }
  void TearDown() override {
    DialPrefixesSet("", "");
    DbTest::TearDown();
  }
  bool Ran(const std::string& statement) {
    for (const std::string& line : host.transcript)
      if (line.find(statement) != std::string::npos) return true;
    return false;
  }
};

const DialPermissions kPerms[5] = {
    {1, 1, 1, 1},  // all
    {0, 1, 1, 1},  // no outside numbers
    {1, 0, 1, 1},  // no mobile
    {1, 1, 0, 1},  // no special
    {1, 1, 1, 0},  // not abroad
};

struct DialCase {
  const char* number;
  const char* expected;  // one digit per entry of kPerms
};

void CheckDial(HostRecord* rec, const DialCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].number);
    std::string got;
    for (const DialPermissions& p : kPerms) got += static_cast<char>('0' + DialNumberAllowed(rec, cases[i].number, &p));
    EXPECT_EQ(got, cases[i].expected);
  }
}

}  // namespace

TEST_F(DbRecords, DialRulesWithPrefixes) {
  Seed("INSERT INTO config VALUES('number_prefix','0','');INSERT INTO config VALUES('number_cc_prefix','00','');");
  const DialCase cases[] = {
      {"110", "11111"},
      {"112", "11111"},
      {"", "11111"},
      {"0110", "00000"},
      {"0112", "00000"},
      // Numbers after the outside-line prefix 0: "0" + the national number.
      {"0118", "10101"},
      {"00118", "10101"},
      {"00049", "10110"},
      {"000049", "10110"},
      {"00151", "10011"},
      {"00176", "10011"},
      {"00180", "10101"},
      {"00190", "10101"},
      {"00137", "10101"},
      {"00900", "10101"},
      {"00101", "10111"},
      {"0611", "10111"},
      {"0151", "10111"},
      {"0", "10111"},
      {"001", "10111"},
      // Anything but digits is refused, whatever stands before the prefix or
      // in the middle; a leading '+' is the international form (abroad).
      {" 00431234567", "00000"},
      {",00431234567", "00000"},
      {"*00431234567", "00000"},
      {"0043 1234", "00000"},
      {"123#", "00000"},
      {"+431234567", "10110"},
      {"+", "00000"},
      {"++43", "00000"},
      {"+43-1", "00000"},
      {"0x12", "00000"},
  };
  CheckDial(rec.get(), cases, std::size(cases));
  EXPECT_EQ(DialNumberAllowed(rec.get(), "123", nullptr), 1);   // internal: no permission needed
  EXPECT_EQ(DialNumberAllowed(rec.get(), "0611", nullptr), 0);  // no permissions: nothing outside
  char prefix[16], cc[16];
  DialPrefixesGet(prefix, cc);  // read from config by the first check
  EXPECT_STREQ(prefix, "0");
  EXPECT_STREQ(cc, "00");
}

TEST_F(DbRecords, DialRulesWithoutPrefixes) {
  const DialCase cases[] = {{"123", "10110"}, {"110", "00000"}, {"118", "10101"}, {"0151", "10110"}};
  CheckDial(rec.get(), cases, std::size(cases));
  Seed("INSERT INTO config VALUES('number_prefix','9','');INSERT INTO config VALUES('number_cc_prefix','900','');");
  DialPrefixesLoad(rec.get());
  const DialCase later[] = {{"123", "11111"}, {"9900", "10110"}, {"9112", "00000"}};
  CheckDial(rec.get(), later, std::size(later));
}

TEST(DialPrefixes, NoCallSeesAHalfWrittenPair) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) DialPrefixesSet(i % 2 ? "0" : "99999", i % 2 ? "00" : "88888888");
  });
  std::thread reader([&] {
    for (int i = 0; i < 20000; ++i) {
      char p[16], c[16];
      DialPrefixesGet(p, c);
      bool a = !strcmp(p, "0") && !strcmp(c, "00");
      bool b = !strcmp(p, "99999") && !strcmp(c, "88888888");
      bool empty = !p[0] && !c[0];
      if (!a && !b && !empty) ++torn;
    }
    stop = true;
  });
  reader.join();
  writer.join();
  DialPrefixesSet("", "");
  EXPECT_EQ(torn, 0);
}

TEST_F(DbRecords, AccountLogin) {
  Seed(
      "INSERT INTO account VALUES('u1','Acc One','anna','secret','yes','no','YES','');"
      "INSERT INTO account VALUES('u2','Acc Two','bob','0123456789abcdef','yes','yes','yes','yes');"
      "INSERT INTO account VALUES('u3','Acc Three','0123456789abcdefX','','yes','yes','yes','yes');"
      "INSERT INTO account VALUES('u4','Acc Four','o''neil','pw','no','no','no','no');");
  host.directory = {{"S-1-5-21-7", "sAMAccountName", "eva"}};
  static AccountRecord a;
  ASSERT_EQ(DbReadAccount(rec.get(), &a, "dbusername", "anna"), 1);
  EXPECT_STREQ(a.userid, "u1");
  EXPECT_STREQ(a.account, "Acc One");
  EXPECT_STREQ(a.dbpassword, "secret");
  EXPECT_EQ(a.perms.allow_ext, 1);
  EXPECT_EQ(a.perms.allow_mobile, 0);
  EXPECT_EQ(a.perms.allow_special, 1);
  EXPECT_EQ(a.perms.allow_abroad, 0);
  ASSERT_EQ(DbReadAccount(rec.get(), &a, "dbusername", "o'neil"), 1);
  EXPECT_STREQ(a.userid, "u4");
  // Credentials that cannot be read whole: the account is not found (an
  // empty password must never match it), and nothing of it is kept.
  LogWatch log(LogWatch::kFileOnly);
  EXPECT_EQ(DbReadAccount(rec.get(), &a, "dbusername", "bob"), 0);
  EXPECT_STREQ(a.userid, "");
  EXPECT_STREQ(a.dbpassword, "");
  EXPECT_EQ(DbReadAccount(rec.get(), &a, "userid", "u3"), 0);
  EXPECT_NE(log.Text().find("error db: DB field too long (> 15)"), std::string::npos);
  EXPECT_EQ(DbReadAccount(rec.get(), &a, "dbusername", "x' OR '1'='1"), 0);
  EXPECT_EQ(DbReadAccount(rec.get(), &a, "dbusername = dbusername OR userid", "u1"), 0);
  EXPECT_EQ(DbReadAccount(rec.get(), &a, "dbusername", "nobody"), 0);
  ASSERT_EQ(DbReadAccount(rec.get(), &a, "SID", "S-1-5-21-7"), 1);
  EXPECT_STREQ(a.userid, "S-1-5-21-7");
  EXPECT_STREQ(a.account, "eva");
  EXPECT_STREQ(a.dbusername, "");
  EXPECT_EQ(a.perms.allow_abroad, 1);
  EXPECT_EQ(DbReadAccount(rec.get(), &a, "sid", "S-1-5-21-8"), 0);
}

TEST_F(DbRecords, AnswerAndRingpost) {
  Seed("INSERT INTO answer VALUES('100','1234','a@x','greet1','Yes','no');");
  static AnswerRecord ans;
  ASSERT_EQ(DbReadAnswer(rec.get(), &ans, "100"), 1);
  EXPECT_STREQ(ans.pin, "1234");
  EXPECT_STREQ(ans.greeting, "greet1");
  EXPECT_EQ(ans.pin_always, 1);
  EXPECT_EQ(ans.deny_msg, 0);
  EXPECT_EQ(DbReadAnswer(rec.get(), &ans, "101"), 0);

  static RingpostRecord p;
  memset(&p, 0, sizeof p);
  strcpy(p.phone_remote, "49'30");
  strcpy(p.phone_last, "0611");
  p.exec_callback = 2;
  p.allow_callback = 1;
  p.perms = {1, 0, 1, 0};
  ASSERT_NE(DbInsertRingpost(rec.get(), &p), 0);
  p.exec_callback = 0;
  strcpy(p.phone_remote, "4940");
  ASSERT_NE(DbInsertRingpost(rec.get(), &p), 0);
  EXPECT_EQ(Rows("SELECT * FROM ringpost ORDER BY phone_remote"),
            (std::vector<std::string>{"49'30|0611|2|yes|yes||yes|", "4940|0611||yes|yes||yes|"}));

  static RingpostRecord r;
  memset(&r, 0x55, sizeof r);
  EXPECT_EQ(DbReadRingpost(rec.get(), &r, "nobody"), 0);
  EXPECT_EQ(r.exec_callback, 0x55555555);  // untouched
  ASSERT_EQ(DbReadRingpost(rec.get(), &r, "49'30"), 1);
  EXPECT_STREQ(r.phone_remote, "49'30");
  EXPECT_EQ(r.exec_callback, 2);
  EXPECT_EQ(r.allow_callback, 1);
  EXPECT_EQ(r.perms.allow_mobile, 0);
  // A value too long for its field never leaves the previous row's text.
  Seed("INSERT INTO ringpost VALUES('long','" + std::string(200, '7') + "','yes','no','','','','');");
  ASSERT_EQ(DbReadRingpost(rec.get(), &r, "long"), 1);
  EXPECT_STREQ(r.phone_last, "");
  EXPECT_EQ(r.exec_callback, 1);
  EXPECT_EQ(r.allow_callback, 0);
}

TEST(DbRecordsText, CallbackModeAndFileClass) {
  const std::pair<const char*, int> modes[] = {{nullptr, 0}, {"", 0},  {"No", 0}, {"YES", 1},
                                               {"2", 2},     {"x", 0}, {" 3x", 3}};
  for (auto& [text, mode] : modes) EXPECT_EQ(DbParseCallbackMode(text), mode) << (text ? text : "NULL");
  const std::pair<const char*, int> classes[] = {{"MP3", 1}, {"wav", 1}, {"pcm", 1}, {"Tif", 2},
                                                 {"pdf", 2}, {"sff", 0}, {"", 0},    {nullptr, 0}};
  for (auto& [ext, cls] : classes) EXPECT_EQ(FileClassOf(ext), cls) << (ext ? ext : "NULL");
}

TEST_F(DbRecords, NewMessageList) {
  // Newest first by sortid; played rows, other mailboxes, pdf (with filter
  // wav), empty records and a repeat of the record before are left out.
  Seed(
      "INSERT INTO logfile VALUES('u1','6b49d1ff','','111','100','','','','m1',NULL,'wav');"
      "INSERT INTO logfile VALUES('u1','6b49d200','','112','100','','','','m1','','wav');"
      "INSERT INTO logfile VALUES('u1','6b49d201','','113','100','','','','f1','','pdf');"
      "INSERT INTO logfile VALUES('u1','6b49d202','','114','100','','','','m2','yes','wav');"
      "INSERT INTO logfile VALUES('u1','6b49d203','','115','100','','','','','','wav');"
      "INSERT INTO logfile VALUES('u1','6b49d204','','116','100','','','','s1','','sff');"
      "INSERT INTO logfile VALUES('u1','6b49d205','','117','101','','','','m3','','wav');"
      "INSERT INTO logfile VALUES('u1','6b49d206','','118','100','','','','m4','','WAV');");
  static MessageEntry e[8];
  ASSERT_EQ(DbListNewMessages(rec.get(), e, 8, "100", "wav"), 3);
  EXPECT_STREQ(e[0].record, "m1");
  EXPECT_STREQ(e[0].phone_remote, "111");
  EXPECT_EQ(e[0].time, ~0x6b49d1ffu);
  EXPECT_STREQ(e[1].record, "s1");
  EXPECT_STREQ(e[1].rec_ext, "sff");
  EXPECT_STREQ(e[2].record, "m4");
  EXPECT_EQ(DbListNewMessages(rec.get(), e, 2, "100", "wav"), 2);
  EXPECT_EQ(DbListNewMessages(rec.get(), e, 0, "100", "wav"), 0);
  EXPECT_EQ(DbListNewMessages(rec.get(), e, 8, "100", nullptr), 4);  // no filter: the pdf counts
  EXPECT_EQ(DbListNewMessages(rec.get(), e, 8, "x' OR '1'='1", "wav"), 0);
}

TEST_F(DbRecords, NewMessageListTakesNoStaleValues) {
  // Rows that do not count are read into the same entry as the next row.
  Seed(
      "INSERT INTO logfile VALUES('u1','00000001','','111','100','','','','m1','','wav');"
      "INSERT INTO logfile VALUES('u1','00000002','','113','100','','','','" +
      std::string(70, 'r') +
      "','','wav');"
      "INSERT INTO logfile VALUES('u1','00000003','','" +
      std::string(200, '9') +
      "','100','','','','m2','','wav');"
      "INSERT INTO logfile VALUES('u1','00000004','','114','100','','','','m4','','" +
      std::string(20, 'w') +
      "');"
      "INSERT INTO logfile VALUES('u1','00000005000000000','','115','100','','','','m5','','wav');"
      "INSERT INTO logfile VALUES('u1',NULL,'','116','100','','','','m6','','wav');");
  static MessageEntry e[8];
  ASSERT_EQ(DbListNewMessages(rec.get(), e, 8, "100", "wav"), 3);
  EXPECT_STREQ(e[0].record, "m6");  // NULL sorts first
  EXPECT_EQ(e[0].time, 0xFFFFFFFFu);
  EXPECT_STREQ(e[1].record, "m1");
  EXPECT_STREQ(e[2].record, "m2");
  EXPECT_STREQ(e[2].phone_remote, "");  // too long: empty, not the skipped row's 113
  EXPECT_EQ(e[2].time, ~3u);
  // The rows whose record, extension or sortid are too long are skipped.
  EXPECT_STREQ(e[3].record, "");
}

TEST_F(DbRecords, LogfileInsertAndUpdate) {
  HostClockSimulate(&host, 1800000000, "UTC");  // 15.01.2027 08:00:00
  static ContactRecord c;
  memset(&c, 0, sizeof c);
  strcpy(c.userid, "u'1");
  strcpy(c.contactid, "c1");
  strcpy(c.phone_int, "100");
  strcpy(c.title1, "Dr.");
  strcpy(c.firstname1, "Eva");
  strcpy(c.lastname1, "Brandt");
  strcpy(c.lastname2, "Kohl");
  strcpy(c.gender, "Frau");
  strcpy(rec->calling_number, "49'30");
  uint32_t first = DbWriteLogfile(rec.get(), 0, &c, "Anrufbeantworter", "msg.mp3.wav", 0);
  EXPECT_EQ(first, 0x94b62dffu);
  EXPECT_TRUE(
      Ran("INSERT INTO logfile VALUES('u''1', '94b62dff', '15.01.2027 08:00:00', '49''30', '100', "
          "'Dr. Eva Brandt-Kohl', 'c1', 'Anrufbeantworter', 'msg.mp3', '', 'wav')"));
  // Same second: the rows share the sortid, the complement of that second;
  // the database's row key tells them apart.
  uint32_t second = DbWriteLogfile(rec.get(), 0, nullptr, nullptr, "noext", 0);
  EXPECT_EQ(second, 0x94b62dffu);
  uint32_t third = DbWriteLogfile(rec.get(), 0, &c, "AB-Abfrage", nullptr, 1);
  EXPECT_EQ(third, 0x94b62dffu);
  EXPECT_EQ(Rows("SELECT * FROM logfile ORDER BY sortid ASC, rowid ASC"),
            (std::vector<std::string>{
                "u'1|94b62dff|15.01.2027 08:00:00|49'30|100|Dr. Eva Brandt-Kohl|c1|Anrufbeantworter|msg.mp3||wav",
                "0|94b62dff|15.01.2027 08:00:00|49'30|||||noext||",
                "0|94b62dff|15.01.2027 08:00:00|49'30|100|Dr. Eva Brandt-Kohl|c1|AB-Abfrage|||"}));

  // An update reaches the newest row this call wrote with the sortid, by its
  // key, and no other row of that second.
  strcpy(c.phone_int, "");
  EXPECT_EQ(DbWriteLogfile(rec.get(), third, &c, "Fax", "fax_1.pdf", 0), third);
  EXPECT_TRUE(
      Ran("UPDATE logfile SET userid='u''1', called='Dr. Eva Brandt-Kohl', calledid='c1', result='Fax', "
          "record='fax_1', rec_ext='pdf' WHERE rowid=3 AND sortid='94b62dff'"));
  EXPECT_EQ(Rows("SELECT userid, phone_local, called, result, record, rec_ext FROM logfile ORDER BY rowid"),
            (std::vector<std::string>{"u'1|100|Dr. Eva Brandt-Kohl|Anrufbeantworter|msg.mp3|wav", "0||||noext|",
                                      "u'1|100|Dr. Eva Brandt-Kohl|Fax|fax_1|pdf"}));
}

// Two calls journal in the same second: each call's update and delete reach
// its own row only.
TEST_F(DbRecords, CallsOfOneSecondKeepTheirOwnRows) {
  HostClockSimulate(&host, 1800000000, "UTC");
  static HostRecord other;
  memcpy(&other, rec.get(), sizeof other);
  strcpy(rec->calling_number, "111");
  strcpy(other.calling_number, "222");
  uint32_t a = DbWriteLogfile(rec.get(), 0, nullptr, "A", nullptr, 0);
  uint32_t b = DbWriteLogfile(&other, 0, nullptr, "B", nullptr, 0);
  ASSERT_EQ(a, b);
  DbWriteLogfile(&other, b, nullptr, "B done", "msg.wav", 0);
  DbWriteLogfile(rec.get(), a, nullptr, "A done", nullptr, 0);
  EXPECT_EQ(Rows("SELECT phone_remote, result, record FROM logfile ORDER BY rowid"),
            (std::vector<std::string>{"111|A done|", "222|B done|msg"}));
  EXPECT_EQ(DbDeleteLogfile(&other, b), 1);
  EXPECT_EQ(Rows("SELECT phone_remote FROM logfile"), std::vector<std::string>{"111"});
  // A new call on the record forgets the rows of the call before: its
  // update of that sortid holds no key and writes a row of its own, and its
  // delete deletes nothing.
  other.call_start += 60;
  EXPECT_EQ(DbDeleteLogfile(&other, a), 0);
  EXPECT_EQ(DbWriteLogfile(&other, b, nullptr, "late", nullptr, 0), b);
  EXPECT_EQ(Rows("SELECT phone_remote, result FROM logfile ORDER BY rowid"),
            (std::vector<std::string>{"111|A done", "222|late"}));
}

TEST_F(DbRecords, LogfileStatementTooLongIsNotRun) {
  HostClockSimulate(&host, 1800000000, "UTC");
  std::string result(600, '\'');  // doubled: 1200 characters
  size_t before = Rows("SELECT * FROM logfile").size();
  DbWriteLogfile(rec.get(), 0, nullptr, result.c_str(), "a.wav", 0);
  EXPECT_EQ(Rows("SELECT * FROM logfile").size(), before);
  uint32_t id = DbWriteLogfile(rec.get(), 0, nullptr, "ok", nullptr, 0);
  std::string piece(200, '\'');  // an update piece beyond 256 bytes
  EXPECT_EQ(DbWriteLogfile(rec.get(), id, nullptr, piece.c_str(), nullptr, 0), id);
  EXPECT_EQ(Rows("SELECT result FROM logfile"), std::vector<std::string>{"ok"});
}

TEST_F(DbRecords, FailedLogfileStatementIsLoggedAndTheSortidReturned) {
  HostClockSimulate(&host, 1800000000, "UTC");
  Seed("ALTER TABLE logfile RENAME TO logfile_away;");
  LogWatch log(LogWatch::kFileOnly);
  EXPECT_EQ(DbWriteLogfile(rec.get(), 0, nullptr, "Fax", nullptr, 0), 0x94b62dffu);
  EXPECT_EQ(DbWriteLogfile(rec.get(), 0x94b62e00u, nullptr, nullptr, nullptr, 0), 0x94b62e00u);
  std::string added = log.Text();
  EXPECT_NE(
      added.find("] error db: statement failed: INSERT INTO logfile VALUES('0', '94b62dff', '15.01.2027 08:00:00', "
                 "'4940123', '', '', '', 'Fax', '', '', '')\r\n"),
      std::string::npos)
      << added;
  // The update of a row that was never written writes it whole, with the
  // second of its sortid, and that fails too.
  EXPECT_NE(
      added.find("] error db: statement failed: INSERT INTO logfile VALUES('0', '94b62e00', '15.01.2027 07:59:59', "
                 "'4940123', '', '', '', '', '', '', '')\r\n"),
      std::string::npos)
      << added;
}

// The database is locked by another writer for longer than the host waits
// when a call inserts its journal row. Another call's row of the same second
// stays as it was: the failed call's delete touches nothing, and its update
// writes the call's own row.
TEST(DbRecordsUnavailable, AFailedInsertNeverReachesAnotherCallsRow) {
  std::string file = testsupport::ScratchDir("journal-locked") + "/vaun.db";
  Host host;
  Host locker;
  std::string err;
  ASSERT_TRUE(HostDbOpen(&host, file, &err)) << err;
  ASSERT_TRUE(HostDbOpen(&locker, file, &err)) << err;
  HostClockSimulate(&host, 1800000000, "UTC");
  HostActivate(&host);
  static HostRecord fax, voice;
  HostInitRecord(&fax, "Fax", "200", "0301111");
  HostInitRecord(&voice, "Mailbox", "100", "0402222");
  ContactRecord kohl{}, brandt{};
  strcpy(kohl.userid, "u2");
  strcpy(kohl.phone_int, "200");
  strcpy(brandt.userid, "u1");
  strcpy(brandt.phone_int, "100");

  uint32_t fax_row = DbWriteLogfile(&fax, 0, &kohl, "Fax empfangen", "fax_1.pdf", 0);
  ASSERT_EQ(HostOdbcExec(&locker, "BEGIN IMMEDIATE"), 1) << HostDbLastError(&locker);
  LogWatch log(LogWatch::kFileOnly);
  uint32_t voice_row = DbWriteLogfile(&voice, 0, &brandt, "Anrufbeantworter", nullptr, 0);
  ASSERT_EQ(HostOdbcExec(&locker, "COMMIT"), 1) << HostDbLastError(&locker);
  ASSERT_EQ(voice_row, fax_row);

  const std::string rows =
      "SELECT userid, phone_remote, phone_local, result, record, rec_ext FROM logfile ORDER BY rowid";
  auto read = [&] {
    std::vector<std::string> out;
    for (const HostRow& r : HostDbQuery(&host, rows)) {
      std::string line;
      for (size_t i = 0; i < r.names.size(); ++i) line += (i ? "|" : "") + (r.values[i] ? *r.values[i] : "NULL");
      out.push_back(line);
    }
    return out;
  };
  const std::string kFaxRow = "u2|0301111|200|Fax empfangen|fax_1|pdf";
  EXPECT_EQ(read(), std::vector<std::string>{kFaxRow});
  EXPECT_EQ(DbDeleteLogfile(&voice, voice_row), 0);
  EXPECT_EQ(read(), std::vector<std::string>{kFaxRow});
  DbWriteLogfile(&voice, voice_row, &brandt, "Anrufbeantworter", "msg.wav", 0);
  EXPECT_EQ(read(), (std::vector<std::string>{kFaxRow, "u1|0402222|100|Anrufbeantworter|msg|wav"}));
  // The call's later updates reach the row it now has.
  DbWriteLogfile(&voice, voice_row, &brandt, "Anrufbeantworter (2)", nullptr, 0);
  EXPECT_EQ(read(), (std::vector<std::string>{kFaxRow, "u1|0402222|100|Anrufbeantworter (2)|msg|wav"}));

  std::string text = log.Text();
  EXPECT_NE(text.find("error db: statement failed: INSERT INTO logfile VALUES('u1', '94b62dff'"), std::string::npos)
      << text;
  EXPECT_NE(text.find("warning Mailbox: journal row 94b62dff of the call from '0402222' is unknown (never "
                      "written): nothing deleted"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("warning Mailbox: journal row 94b62dff of the call from '0402222' was not written before: "
                      "inserted now"),
            std::string::npos)
      << text;
  HostActivate(nullptr);
}

// The daily clean-up through the stand-in host on the simulated clock: the
// once-a-day rule, the age boundary, the files of each kind, rows marked
// 'todel', and rows whose values are unusable or unsafe.
#include "runtime/cleanup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/profile.h"
#include "testsupport/dbtest.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::Exists;

const int64_t kNow = 1800000000;  // 15.1.2027 08:00 UTC
const int64_t kToday = kNow / 86400;
const int64_t kDay = 86400;

std::string Sortid(int64_t t) {
  char buf[16];
  snprintf(buf, sizeof buf, "%08x", ~static_cast<uint32_t>(t));
  return buf;
}

class Cleanup : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    HostClockSimulate(&host, kNow, "UTC");
    const char* tmp = getenv("VAUN_TEST_TMP");
    dir = std::string(tmp ? tmp : "/tmp") + "/cleanup_" +
          testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "fax.in' '" + dir + "fax.out' '" + dir + "record'").c_str());
    fax_in = dir + "fax.in/";
    fax_out = dir + "fax.out/";
    record = dir + "record/";
    ProfileSetString("spool", "fax.in", fax_in.c_str());
    ProfileSetString("spool", "fax.out", fax_out.c_str());
    ProfileSetString("tts", "pcm_record", record.c_str());
  }
  void TearDown() override {
    PlatformClockReal();
    DbTest::TearDown();
  }
  void Config(const std::string& label, const std::string& value) {
    Seed("INSERT INTO config VALUES('" + label + "','" + value + "','');");
  }
  void Logfile(const std::string& sortid, const std::string& rec_name, const std::string& ext) {
    Seed("INSERT INTO logfile VALUES('u1','" + sortid + "','','','','','','','" + rec_name + "','','" + ext + "');");
  }
  void Faxsend(const std::string& sortid, const std::string& rec_name) {
    Seed("INSERT INTO faxsend VALUES('u1','" + sortid + "','','','','','','','" + rec_name + "',200);");
  }
  void Touch(const std::string& path) { std::ofstream(path) << "x"; }
  std::string Value(const char* label) {
    auto rows = Rows(std::string("SELECT value FROM config WHERE label='") + label + "'");
    return rows.empty() ? "(none)" : rows[0];
  }
  std::string RecExt(const std::string& rec_name) {
    auto rows = Rows("SELECT rec_ext FROM logfile WHERE record='" + rec_name + "'");
    return rows.empty() ? "(none)" : rows[0];
  }
  std::string Run() {
    LogWatch mark(LogWatch::kFileOnly);
    DailyCleanup(rec.get());
    return mark.Text();
  }

  std::string dir, fax_in, fax_out, record;
};

TEST_F(Cleanup, RunsOnceADayByNextCleanup) {
  struct Case {
    const char* value;  // nullptr: no row
    bool runs;
    const char* stored;
  } cases[] = {
      {nullptr, false, "(none)"}, {"", false, ""}, {"20834", false, "20834"},  // tomorrow
      {"20833", true, "20834"},                                                // today
      {"20000", true, "20834"},                                                // a missed day long ago
  };
  ASSERT_EQ(kToday, 20833);
  for (const Case& c : cases) {
    Seed("DELETE FROM config;");
    if (c.value) Config("nextCleanup", c.value);
    std::string log = Run();
    EXPECT_EQ(log.find("database cleanup: 0 entries updated, 0 files deleted") != std::string::npos, c.runs)
        << (c.value ? c.value : "none") << "\n"
        << log;
    if (!c.runs) {
      EXPECT_EQ(log, "") << (c.value ? c.value : "none");
    }
    EXPECT_EQ(Value("nextCleanup"), c.stored) << (c.value ? c.value : "none");
    // The second call of the day returns without a word.
    EXPECT_EQ(Run(), "");
  }
}

TEST_F(Cleanup, RemovesOldEntriesOfEachKindAtTheAgeBoundary) {
  Config("nextCleanup", "20833");
  Config("delInFaxDays", "10");
  Config("delInMsgDays", "10");
  Config("delOutFaxDays", "10");
  int64_t limit = kNow - 10 * kDay;
  Logfile(Sortid(limit), "edge", "pdf");  // exactly at the limit: kept
  Touch(fax_in + "edge.pdf");
  Logfile(Sortid(limit - 1), "old", "pdf");  // one second older: removed
  Touch(fax_in + "old.pdf");
  Touch(fax_in + "old.tif");
  Logfile(Sortid(limit - kDay), "msg", "wav");
  for (const char* e : {".wav", ".pcm", ".mp3"}) Touch(record + "msg" + e);
  Logfile(Sortid(limit - kDay - 1), "mp3msg", "mp3");  // a message as the shipped settings journal it
  Touch(record + "mp3msg.mp3");
  Logfile("", "nosort", "pdf");  // an empty sortid is never old
  Touch(fax_in + "nosort.pdf");
  Faxsend(Sortid(limit - 5), "sent");
  Touch(fax_out + "sent.pdf");
  Faxsend(Sortid(kNow - kDay), "young");
  Touch(fax_out + "young.pdf");

  std::string log = Run();
  EXPECT_NE(log.find("database cleanup: 4 entries updated, 7 files deleted"), std::string::npos) << log;
  EXPECT_TRUE(Exists(fax_in + "edge.pdf"));
  EXPECT_FALSE(Exists(fax_in + "old.pdf"));
  EXPECT_FALSE(Exists(fax_in + "old.tif"));
  for (const char* e : {".wav", ".pcm", ".mp3"}) EXPECT_FALSE(Exists(record + "msg" + e)) << e;
  EXPECT_FALSE(Exists(record + "mp3msg.mp3"));
  EXPECT_TRUE(Exists(fax_in + "nosort.pdf"));
  EXPECT_FALSE(Exists(fax_out + "sent.pdf"));
  EXPECT_TRUE(Exists(fax_out + "young.pdf"));
  EXPECT_EQ(RecExt("edge"), "pdf");
  EXPECT_EQ(RecExt("old"), "del");
  EXPECT_EQ(RecExt("msg"), "del");
  EXPECT_EQ(RecExt("mp3msg"), "del");
  EXPECT_EQ(Rows("SELECT record FROM faxsend ORDER BY sortid"), (std::vector<std::string>{"young", "del"}));

  // The next day's run finds the marked rows no more; the row that was
  // just at the limit is now a day older than it.
  PlatformClockAdvance(kDay * 1000);
  log = Run();
  EXPECT_NE(log.find("database cleanup: 1 entries updated, 1 files deleted"), std::string::npos) << log;
  EXPECT_FALSE(Exists(fax_in + "edge.pdf"));
  EXPECT_EQ(Value("nextCleanup"), "20835");
}

TEST_F(Cleanup, RowsMarkedToDeleteGoWhateverTheRetention) {
  Config("nextCleanup", "20833");
  Config("delInMsgDays", "0");
  Logfile(Sortid(kNow - 400 * kDay), "oldmsg", "wav");  // retention off: kept
  Touch(record + "oldmsg.wav");
  Logfile(Sortid(kNow), "gone", "todel");
  Touch(fax_in + "gone.pdf");
  Touch(record + "gone.wav");
  Touch(record + "gone.pcm");
  std::string log = Run();
  EXPECT_NE(log.find("database cleanup: 1 entries updated, 3 files deleted"), std::string::npos) << log;
  EXPECT_TRUE(Exists(record + "oldmsg.wav"));
  EXPECT_FALSE(Exists(fax_in + "gone.pdf"));
  EXPECT_FALSE(Exists(record + "gone.wav"));
  EXPECT_EQ(RecExt("gone"), "del");
  EXPECT_EQ(RecExt("oldmsg"), "wav");
}

TEST_F(Cleanup, UnusableOrUnsafeRowsNeverReachOutsideTheFolders) {
  Config("nextCleanup", "20833");
  Config("delInFaxDays", "10");
  Config("delOutFaxDays", "100000");  // older than 1970: nothing is that old
  std::string old = Sortid(kNow - 30 * kDay);
  // A record naming a path out of the folder: the row is marked, the file
  // outside stays.
  Touch(dir + "outside.pdf");
  Logfile(old, "../outside", "pdf");
  // A quote in the record is a value, not SQL.
  Logfile(Sortid(kNow - 30 * kDay - 1), "o''brien", "pdf");  // sortids are unique
  Touch(fax_in + "o'brien.pdf");
  // Too long a record: logged, the row left alone.
  std::string long_name(130, 'r');
  Logfile(Sortid(kNow - 30 * kDay - 2), long_name, "pdf");
  // A sortid of more than eight digits is no time of ours: never old.
  Logfile("fffffffffff", "wide", "pdf");
  Touch(fax_in + "wide.pdf");
  Faxsend(Sortid(kNow - 3000 * kDay), "ancient");
  Touch(fax_out + "ancient.pdf");

  std::string log = Run();
  EXPECT_NE(log.find("database cleanup: 2 entries updated, 1 files deleted"), std::string::npos) << log;
  EXPECT_NE(log.find("error cleanup <../outside>: record is not a file name, no file deleted"), std::string::npos);
  EXPECT_NE(log.find("error db: DB field too long (> 127)"), std::string::npos) << log;
  EXPECT_TRUE(Exists(dir + "outside.pdf"));
  EXPECT_FALSE(Exists(fax_in + "o'brien.pdf"));
  EXPECT_TRUE(Exists(fax_in + "wide.pdf"));
  EXPECT_TRUE(Exists(fax_out + "ancient.pdf"));
  EXPECT_EQ(RecExt("../outside"), "del");
  EXPECT_EQ(RecExt("o''brien"), "del");
  EXPECT_EQ(RecExt(long_name), "pdf");
  EXPECT_EQ(RecExt("wide"), "pdf");
}

TEST_F(Cleanup, AKindWithoutItsFolderIsLeftForLater) {
  Config("nextCleanup", "20833");
  Config("delInFaxDays", "10");
  ProfileSetString("spool", "fax.in", "");
  Logfile(Sortid(kNow - 30 * kDay), "old", "pdf");
  std::string log = Run();
  EXPECT_NE(log.find("warning cleanup: folder [spool] fax.in not configured"), std::string::npos) << log;
  EXPECT_NE(log.find("database cleanup: 0 entries updated, 0 files deleted"), std::string::npos) << log;
  EXPECT_EQ(RecExt("old"), "pdf");
}

// A folder setting without its trailing separator still names the folder:
// the files inside go, a sibling whose name begins with the folder's stays.
TEST_F(Cleanup, FolderWithoutTrailingSeparator) {
  Config("nextCleanup", "20833");
  Config("delInFaxDays", "10");
  ProfileSetString("spool", "fax.in", (dir + "fax.in").c_str());
  Logfile(Sortid(kNow - 30 * kDay), "old", "pdf");
  Touch(fax_in + "old.pdf");
  Touch(dir + "fax.inold.pdf");
  std::string log = Run();
  EXPECT_NE(log.find("database cleanup: 1 entries updated, 1 files deleted"), std::string::npos) << log;
  EXPECT_FALSE(Exists(fax_in + "old.pdf"));
  EXPECT_TRUE(Exists(dir + "fax.inold.pdf"));
}

// Two owners' rows of one message: the first owner's deletion marks only
// that owner's row and keeps the files the other still has; the files go
// with the last row.
TEST_F(Cleanup, OneOwnersDeletionKeepsTheOthersMessage) {
  Config("nextCleanup", "20833");
  Config("delInMsgDays", "10");
  Seed("INSERT INTO logfile VALUES('anna','" + Sortid(kNow) + "','','','','','','','shared','','todel');");
  Seed("INSERT INTO logfile VALUES('bert','" + Sortid(kNow - 1) + "','','','','','','','shared','','mp3');");
  for (const char* e : {".wav", ".pcm", ".mp3"}) Touch(record + "shared" + e);
  std::string log = Run();
  EXPECT_NE(log.find("database cleanup: 1 entries updated, 0 files deleted"), std::string::npos) << log;
  EXPECT_EQ(Rows("SELECT userid || ':' || rec_ext FROM logfile ORDER BY userid"),
            (std::vector<std::string>{"anna:del", "bert:mp3"}));
  for (const char* e : {".wav", ".pcm", ".mp3"}) EXPECT_TRUE(Exists(record + "shared" + e)) << e;

  Seed("UPDATE logfile SET rec_ext='todel' WHERE userid='bert';");
  PlatformClockAdvance(kDay * 1000);
  log = Run();
  EXPECT_NE(log.find("database cleanup: 1 entries updated, 3 files deleted"), std::string::npos) << log;
  EXPECT_EQ(Rows("SELECT userid || ':' || rec_ext FROM logfile ORDER BY userid"),
            (std::vector<std::string>{"anna:del", "bert:del"}));

  // By age the same: both old rows of a shared message are marked, and the
  // files go once, with the second.
  Seed("INSERT INTO logfile VALUES('anna','" + Sortid(kNow - 30 * kDay) + "','','','','','','','aged','','wav');");
  Seed("INSERT INTO logfile VALUES('bert','" + Sortid(kNow - 30 * kDay + 1) + "','','','','','','','aged','','wav');");
  for (const char* e : {".wav", ".pcm", ".mp3"}) Touch(record + "aged" + e);
  PlatformClockAdvance(kDay * 1000);
  log = Run();
  EXPECT_NE(log.find("database cleanup: 2 entries updated, 3 files deleted"), std::string::npos) << log;
  EXPECT_EQ(RecExt("aged"), "del");
}

// Rows without a record name no files: they are neither marked nor counted,
// and no file made of the folder and an extension alone is touched. Rows
// marked 'todel' wait while a folder they may use is not configured.
TEST_F(Cleanup, EdgeRowsAreLeftAlone) {
  Config("nextCleanup", "20833");
  Config("delInFaxDays", "10");
  std::string old = Sortid(kNow - 30 * kDay);
  Logfile(old, "", "pdf");
  Seed("INSERT INTO logfile VALUES('u2','" + Sortid(kNow - 30 * kDay + 1) + "','','','','','','',NULL,'','pdf');");
  Seed("INSERT INTO logfile VALUES('u3','" + Sortid(kNow) + "','','','','','','',NULL,'','todel');");
  Touch(fax_in + ".pdf");
  std::string log = Run();
  EXPECT_NE(log.find("database cleanup: 0 entries updated, 0 files deleted"), std::string::npos) << log;
  EXPECT_TRUE(Exists(fax_in + ".pdf"));
  EXPECT_EQ(Rows("SELECT rec_ext FROM logfile ORDER BY userid"), (std::vector<std::string>{"pdf", "pdf", "todel"}));

  Seed("DELETE FROM logfile;");
  Logfile(Sortid(kNow), "later", "todel");
  Touch(record + "later.wav");
  ProfileSetString("spool", "fax.in", "");
  PlatformClockAdvance(kDay * 1000);
  log = Run();
  EXPECT_NE(log.find("database cleanup: 0 entries updated, 0 files deleted"), std::string::npos) << log;
  EXPECT_EQ(RecExt("later"), "todel");
  EXPECT_TRUE(Exists(record + "later.wav"));
}

TEST(CleanupAge, RowIsOld) {
  struct Case {
    const char* sortid;
    int64_t limit;
    int old;
  } cases[] = {
      {"", 1800000001, 1},  // filled in below
      {"", 1800000000, 0},          {"zz", 1800000000, 0}, {"ffffffff", 0, 0},
      {"ffffffff", -5, 0},          {"ffffffff", 1, 1},  // time 0
      {"fffffffff", 1800000000, 0},
  };
  // The first case is built from its time instead of written by hand.
  char s[16];
  snprintf(s, sizeof s, "%08x", ~static_cast<uint32_t>(1800000000));
  cases[0].sortid = s;
  for (const Case& c : cases) EXPECT_EQ(CleanupRowIsOld(c.sortid, c.limit), c.old) << c.sortid << " " << c.limit;
  EXPECT_EQ(CleanupRowIsOld(s, 1800000000), 0);
}

}  // namespace

namespace {

TEST_F(Cleanup, AFailedQuerySkipsOnlyItsKind) {
  Config("nextCleanup", "20833");
  Config("delInFaxDays", "10");
  Config("delOutFaxDays", "10");
  Seed("DROP TABLE faxsend;");
  Logfile(Sortid(kNow - 30 * kDay), "old", "pdf");
  Touch(fax_in + "old.pdf");
  std::string log = Run();
  EXPECT_NE(log.find("database cleanup: 1 entries updated, 1 files deleted"), std::string::npos) << log;
  EXPECT_EQ(RecExt("old"), "del");
}

}  // namespace

namespace {

// The process's temporary folder (where the service keeps its private
// folder of received faxes) for the length of a test.
struct TempFolder {
  explicit TempFolder(const std::string& path) {
    const char* was = getenv("TMPDIR");
    had = was != nullptr;
    if (had) saved = was;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TempFolder() {
    if (had) {
      setenv("TMPDIR", saved.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  bool had = false;
  std::string saved;
};

// Every file of every entry that is due goes, whatever extension its row
// names and wherever the system kept it; every file of an entry not yet due
// stays. Each entry below is there twice: 30 days old (due) and a day old.
TEST_F(Cleanup, EveryFileOfADueEntryGoesWhateverItsExtension) {
  std::string tmp = dir + "tmp/";
  std::string kept = tmp + "vaun-fax.in-" + std::to_string(geteuid()) + "/";
  ASSERT_EQ(system(("mkdir -p '" + kept + "' && chmod 700 '" + kept + "'").c_str()), 0);
  TempFolder temp(tmp);
  Config("nextCleanup", "20833");
  Config("delInFaxDays", "10");
  Config("delInMsgDays", "10");
  Config("delOutFaxDays", "10");

  struct Case {
    const char* table;  // logfile or faxsend
    const char* rec_ext;
    std::vector<std::string> files;  // each as folder + record + extension
  } cases[] = {
      {"logfile", "pdf", {fax_in + "@.pdf", fax_in + "@.tif", fax_in + "@.png", fax_in + "@.sff"}},
      // A fax whose PDF could not be made: journaled by its TIFF or SFF.
      {"logfile", "tif", {fax_in + "@.tif", fax_in + "@.png"}},
      {"logfile", "sff", {fax_in + "@.sff"}},
      // A fax kept in the service's private folder.
      {"logfile", "pdf", {kept + "@.pdf", kept + "@.tif", kept + "@.png"}},
      // Messages: as MP3 (the shipped settings), WAV (boolNoMP3) or PCM.
      {"logfile", "mp3", {record + "@.mp3", record + "@.wav", record + "@.pcm"}},
      {"logfile", "wav", {record + "@.wav", record + "@.pcm"}},
      {"logfile", "pcm", {record + "@.pcm"}},
      // A sent fax with its transmission report.
      {"faxsend", "", {fax_out + "@.pdf", fax_out + "@.tif", fax_out + "@.png", fax_out + "@.report.pdf"}},
  };
  int n = 0, files = 0;
  auto path_of = [](std::string f, const std::string& name) { return f.replace(f.find('@'), 1, name); };
  for (const Case& c : cases) {
    for (const char* age : {"old", "young"}) {
      std::string name = std::string(age) + std::to_string(n);
      int64_t when = kNow - (age[0] == 'o' ? 30 : 1) * kDay - n;
      if (std::string(c.table) == "logfile") {
        Logfile(Sortid(when), name, c.rec_ext);
      } else {
        Faxsend(Sortid(when), name);
      }
      for (const std::string& f : c.files) Touch(path_of(f, name));
    }
    files += static_cast<int>(c.files.size());
    ++n;
  }
  // A file of the same name outside the folders of its kind stays.
  Touch(fax_out + "old0.pdf");
  Touch(record + "old0.wav");

  std::string log = Run();
  EXPECT_NE(log.find("database cleanup: " + std::to_string(n) + " entries updated, " + std::to_string(files) +
                     " files deleted"),
            std::string::npos)
      << log;
  n = 0;
  for (const Case& c : cases) {
    for (const std::string& f : c.files) {
      EXPECT_FALSE(Exists(path_of(f, "old" + std::to_string(n)))) << path_of(f, "old" + std::to_string(n));
      EXPECT_TRUE(Exists(path_of(f, "young" + std::to_string(n)))) << path_of(f, "young" + std::to_string(n));
    }
    ++n;
  }
  EXPECT_TRUE(Exists(fax_out + "old0.pdf"));
  EXPECT_TRUE(Exists(record + "old0.wav"));
  EXPECT_EQ(Rows("SELECT record || ':' || rec_ext FROM logfile WHERE record LIKE 'old%' AND rec_ext <> 'del'"),
            std::vector<std::string>{});
  EXPECT_EQ(Rows("SELECT count(*) FROM logfile WHERE record LIKE 'young%' AND rec_ext <> 'del'"),
            std::vector<std::string>{"7"});
  EXPECT_EQ(Rows("SELECT record FROM faxsend ORDER BY sortid"), (std::vector<std::string>{"young7", "del"}));
}

// Files are deleted in the private folder only while it is this user's and
// closed to others.
TEST_F(Cleanup, APrivateFolderOpenToOthersIsNotTouched) {
  std::string tmp = dir + "tmp/";
  std::string kept = tmp + "vaun-fax.in-" + std::to_string(geteuid()) + "/";
  ASSERT_EQ(system(("mkdir -p '" + kept + "' && chmod 755 '" + kept + "'").c_str()), 0);
  TempFolder temp(tmp);
  Config("nextCleanup", "20833");
  Config("delInFaxDays", "10");
  Logfile(Sortid(kNow - 30 * kDay), "old", "pdf");
  Touch(kept + "old.pdf");
  std::string log = Run();
  EXPECT_NE(log.find("database cleanup: 1 entries updated, 0 files deleted"), std::string::npos) << log;
  EXPECT_TRUE(Exists(kept + "old.pdf"));
}

}  // namespace

namespace {

// Marks the database refuses keep their rows due and their files, for a
// later day to remove.
TEST_F(Cleanup, RefusedMarksKeepEveryFile) {
  Config("nextCleanup", "20833");
  Config("delInFaxDays", "10");
  Seed(
      "CREATE TRIGGER refuse BEFORE UPDATE OF rec_ext ON logfile WHEN OLD.record = 'refused' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  Logfile(Sortid(kNow - 30 * kDay), "kept", "pdf");
  Logfile(Sortid(kNow - 30 * kDay - 1), "refused", "pdf");
  Touch(fax_in + "kept.pdf");
  Touch(fax_in + "refused.pdf");
  std::string log = Run();
  EXPECT_NE(log.find("error cleanup: rows could not be marked deleted, their files are kept"), std::string::npos)
      << log;
  EXPECT_NE(log.find("database cleanup: 2 entries updated, 0 files deleted"), std::string::npos) << log;
  EXPECT_TRUE(Exists(fax_in + "kept.pdf"));
  EXPECT_TRUE(Exists(fax_in + "refused.pdf"));
  EXPECT_EQ(RecExt("kept"), "pdf");
  EXPECT_EQ(RecExt("refused"), "pdf");
}

}  // namespace

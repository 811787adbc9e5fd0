// Received faxes through dialoghost processes: two hosts receiving faxes of
// one caller in one second into one fax folder, a fax folder on a full file
// system, a missing fax folder, a fax without a usable document, a voice
// caller on a fax number, and a fax call that could never end. Files are
// checked with pdfinfo, rows with sqlite3, mails with Python's email parser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testsupport/mailparse.h"
#include "testsupport/probe_util.h"
#include "testsupport/run_command.h"

namespace {

using testsupport::Sql;

using testsupport::PdfPages;

using testsupport::ReadFile;

using testsupport::WriteText;

struct RunResult {
  std::string dir;
  int status = -1;
  std::string out;
};

std::vector<std::string> Files(const std::string& folder) {
  return OutputLines(RunCommand("ls -A " + Quote(folder) + " 2>/dev/null | sort"));
}

// The subject, the body's sentences about the fax and one line per
// attachment of the first spooled mail.
std::vector<std::string> Mail(const std::string& dir) {
  std::string file = RunCommand("ls " + Quote(dir + "/mail") + " 2>/dev/null | head -1");
  if (file.empty()) return {};
  file.pop_back();
  testsupport::ParsedMail mail = testsupport::ReadMail(dir + "/mail/" + file);
  if (!mail.error.empty()) return {mail.error};
  std::vector<std::string> lines = {"subject: " + mail.subject};
  for (const testsupport::MailPart& p : mail.parts) {
    if (p.container) continue;
    if (p.type == "text/plain") {
      std::string text = p.text;
      for (char& c : text)
        if (c == '\n') c = ' ';
      lines.push_back("text: " + text);
    } else if (!p.filename.empty()) {
      lines.push_back("attachment: " + p.filename);
    }
  }
  return lines;
}

std::vector<std::string> Log(const std::string& dir) {
  return testsupport::Messages(ReadFile(dir + "/common/ORVILEX/log/dialoghost.log"));
}

int Count(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// A scenario of fax calls from "040 12345" to the owner of 4930555, into the
// fax folder given (none: no fax folder configured), with its own database,
// mail and record folders under dir.
std::string Scenario(const std::string& dir, const std::string& fax_in, const std::string& calls, bool seed = true,
                     const std::string& more_seed = "") {
  std::string profile = R"("tts": {"pcm_record": ")" + dir + R"(/record/"})";
  if (!fax_in.empty()) profile += R"(, "spool": {"fax.in": ")" + fax_in + R"("})";
  return R"({"clock": {"start": "2027-01-15 09:30:00", "zone": "Europe/Berlin"},
    "mail_folder": ")" +
         dir + R"(/mail/", "record_folder": ")" + dir + R"(/record/",
    "profile": {)" +
         profile + R"(},
    "seed": [)" +
         std::string(seed ? R"("INSERT INTO config (label, value) VALUES ('mailfrom', 'fax@example.org');",
             "INSERT INTO contact (userid, contactid, firstname1, lastname1, phone_int, phone_fax, email, used, visible) VALUES ('u1', 'c1', 'Eva', 'Brandt', '100', '4930555', 'eva@example.org', 'yes', 'yes');")" +
                                more_seed
                          : "") +
         R"(],
    "calls": [)" +
         calls + "]}";
}

std::string FaxCall(const std::string& fax, const std::string& calling = "040 12345") {
  return R"({"module": "inpage.oxd", "record": {"called_number": "4930555", "calling_number": ")" + calling +
         R"(", "call_kind": 3}, "line": {"hangup_at_ms": 30000}, "fax": )" + fax + "}";
}

// The command of one dialoghost run of the scenario in dir, its temporary
// folder inside dir.
std::string HostCommand(const std::string& dir, const std::string& db) {
  RunCommand("mkdir -p " + Quote(dir + "/tmp"));
  return testsupport::Command(dir, testsupport::ProductDir() + "/dialoghost",
                              {"run", dir + "/scenario.json", "--db", db}, "TMPDIR=" + Quote(dir + "/tmp"));
}

RunResult RunScenario(const std::string& name, const std::string& fax_in_rel, const std::string& calls) {
  RunResult r;
  r.dir = testsupport::ScratchDir(name);
  std::string fax_in = fax_in_rel.empty() ? "" : r.dir + "/" + fax_in_rel;
  WriteText(r.dir + "/scenario.json", Scenario(r.dir, fax_in, calls));
  r.out = RunCommand(HostCommand(r.dir, r.dir + "/db.sqlite"), &r.status);
  return r;
}

// Two hosts receive a fax each from the same caller at the same simulated
// second into one shared fax folder, really at once: each keeps its own
// document and its own journal row.
TEST(FaxIn, TwoHostsReceivingFromOneCallerInOneSecondKeepBothFaxes) {
  std::string dir = testsupport::ScratchDir("faxin-two");
  std::string shared = dir + "/fax.in/";
  RunCommand("mkdir -p " + Quote(shared));
  std::string db = dir + "/shared.sqlite";
  // The database is made and seeded once, before both hosts start.
  RunCommand("mkdir -p " + Quote(dir + "/seed"));
  WriteText(dir + "/seed/scenario.json",
            Scenario(dir + "/seed", shared, R"({"module": "inpage.oxd", "run": "startrequest"})"));
  int seeded = -1;
  RunCommand(HostCommand(dir + "/seed", db), &seeded);
  ASSERT_EQ(seeded, 0) << ReadFile(dir + "/seed/stderr.txt");
  std::string launch;
  for (int k = 1; k <= 2; ++k) {
    std::string host = dir + "/host" + std::to_string(k);
    RunCommand("mkdir -p " + Quote(host));
    WriteText(host + "/scenario.json",
              Scenario(host, shared, FaxCall(R"({"pages": )" + std::to_string(k) + "}"), false));
    launch +=
        "((" + HostCommand(host, db) + ") >" + Quote(host + "/out") + "; echo $? >" + Quote(host + "/rc") + ") & ";
  }
  RunCommand(launch + "wait");
  for (int k = 1; k <= 2; ++k)
    EXPECT_EQ(ReadFile(dir + "/host" + std::to_string(k) + "/rc"), "0\n")
        << ReadFile(dir + "/host" + std::to_string(k) + "/stderr.txt");
  std::vector<std::string> rows = OutputLines(Sql(db, "SELECT record, rec_ext, result FROM logfile ORDER BY result"));
  ASSERT_EQ(rows.size(), 2u) << Sql(db, "SELECT * FROM logfile");
  std::string one = rows[0].substr(0, rows[0].find('|'));
  std::string two = rows[1].substr(0, rows[1].find('|'));
  EXPECT_NE(one, two);
  EXPECT_EQ(rows[0], one + "|pdf|Faxempfang (1 Seite)");
  EXPECT_EQ(rows[1], two + "|pdf|Faxempfang (2 Seiten)");
  EXPECT_EQ(PdfPages(shared + one + ".pdf"), 1);
  EXPECT_EQ(PdfPages(shared + two + ".pdf"), 2);
  EXPECT_EQ(Files(shared).size(), 6u);  // pdf, tif and png of each
}

// A fax folder on a full file system: nothing can be written there. The fax
// is kept whole in the service's private folder, logged as an error, and
// journaled and mailed from there like any fax, the mail saying where it is.
TEST(FaxIn, AFaxTheFullFolderCannotTakeIsKeptJournaledAndMailedFromThePrivateFolder) {
  std::string dir = testsupport::ScratchDir("faxin-full");
  std::string mount = dir + "/small";
  RunCommand("mkdir -p " + Quote(mount));
  int rc = -1;
  std::string why = RunCommand("mount -t tmpfs -o size=64k tmpfs " + Quote(mount) + " 2>&1", &rc);
  if (rc != 0) GTEST_SKIP() << "a small file system cannot be mounted here: " << why;
  RunCommand("mkdir -p " + Quote(mount + "/fax.in") + " && dd if=/dev/zero of=" + Quote(mount + "/fill") +
             " bs=4k 2>/dev/null; sync");
  WriteText(dir + "/scenario.json", Scenario(dir, mount + "/fax.in/", FaxCall(R"({"pages": 3})")));
  int status = -1;
  RunCommand(HostCommand(dir, dir + "/db.sqlite"), &status);
  std::vector<std::string> in_folder = Files(mount + "/fax.in");
  RunCommand("umount " + Quote(mount));
  EXPECT_EQ(status, 0) << ReadFile(dir + "/stderr.txt");
  EXPECT_TRUE(in_folder.empty()) << in_folder[0];
  std::string keep = dir + "/tmp/vaun-fax.in-" + std::to_string(geteuid()) + "/";
  std::vector<std::string> kept = Files(keep);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].substr(kept[0].size() - 4), ".pdf");
  EXPECT_EQ(PdfPages(keep + kept[0]), 3);
  std::string stem = kept[0].substr(0, kept[0].size() - 4);
  EXPECT_EQ(Sql(dir + "/db.sqlite", "SELECT result, record, rec_ext FROM logfile"),
            "Faxempfang (3 Seiten)|" + stem + "|pdf\n");
  std::vector<std::string> mail = Mail(dir);
  EXPECT_EQ(Count(mail, "nicht gespeichert"), 0);
  EXPECT_EQ(Count(mail, "Das Fax konnte nicht im Faxordner gespeichert werden und liegt in " + keep + kept[0] + "."), 1)
      << mail.size();
  EXPECT_EQ(Count(mail, "attachment: " + kept[0]), 1);
  EXPECT_EQ(Count(mail, "attachment: " + stem + ".tif"), 1);
  std::vector<std::string> log = Log(dir);
  EXPECT_EQ(Count(log, ": received fax not stored in the fax folder; its data is kept in " + keep + kept[0]), 1);
}

// A fax folder set without its trailing '/' is the folder: the faxes are
// filed inside it (not beside it as "fax.infax_..."), and the clean-up finds
// them there. Every file of a fax, and each copy in a contact's filing
// folder, has one mode.
TEST(FaxIn, AFolderSettingWithoutSlashHoldsTheFaxesWhoseFilesShareOneMode) {
  std::string dir = testsupport::ScratchDir("faxin-noslash");
  RunCommand("mkdir -p " + Quote(dir + "/fax.in") + " " + Quote(dir + "/filing"));
  std::string seed = R"(, "UPDATE contact SET email = 'eva@example.org; )" + dir + R"(/filing';",
      "INSERT INTO config (label, value) VALUES ('delInFaxDays', '1');",
      "INSERT INTO config (label, value) VALUES ('nextCleanup', '0');")";
  std::string later = FaxCall(R"({"pages": 1})", "040 999");
  later.insert(1, R"("advance_ms": 259200000, )");  // three days on: the first fax is due
  WriteText(dir + "/scenario.json",
            Scenario(dir, dir + "/fax.in", FaxCall(R"({"pages": 2})") + ", " + later, true, seed));
  int status = -1;
  RunCommand("umask 022 && " + HostCommand(dir, dir + "/db.sqlite"), &status);
  ASSERT_EQ(status, 0) << ReadFile(dir + "/stderr.txt");
  EXPECT_EQ(OutputLines(RunCommand("ls " + Quote(dir) + " | grep '^fax.infax_'")).size(), 0u);
  std::string db = dir + "/db.sqlite";
  std::vector<std::string> rows = OutputLines(Sql(db, "SELECT record || '|' || rec_ext FROM logfile ORDER BY sortid"));
  ASSERT_EQ(rows.size(), 2u) << Sql(db, "SELECT * FROM logfile");
  // Newest first: the second fax's files are there, the first's were cleaned up.
  std::string second = rows[0].substr(0, rows[0].find('|'));
  EXPECT_EQ(rows[0], second + "|pdf");
  EXPECT_NE(rows[1].find("|del"), std::string::npos) << rows[1];
  EXPECT_EQ(Files(dir + "/fax.in"), (std::vector<std::string>{second + ".pdf", second + ".png", second + ".tif"}));
  std::vector<std::string> modes =
      OutputLines(RunCommand("stat -c '%a %n' " + Quote(dir + "/fax.in") + "/* " + Quote(dir + "/filing") + "/*"));
  EXPECT_EQ(modes.size(), 3u + 4u);  // the fax's three files; PDF and TIFF of both faxes filed
  for (const std::string& m : modes) EXPECT_EQ(m.substr(0, 4), "644 ") << m;
}

// Without PDF and TIFF in the mails an entry that is neither a printer nor a
// folder has nothing to fail at: it is named as such, not as a failed copy.
TEST(FaxIn, AnEntryNamingNeitherPrinterNorFolderIsNotACopyFailure) {
  std::string dir = testsupport::ScratchDir("faxin-neither");
  RunCommand("mkdir -p " + Quote(dir + "/fax.in"));
  std::string seed = R"(, "UPDATE contact SET email = 'eva@example.org; Zimmer 12';",
      "INSERT INTO config (label, value) VALUES ('boolNoPDFMail', 'yes');",
      "INSERT INTO config (label, value) VALUES ('boolNoTIFFMail', 'yes');")";
  WriteText(dir + "/scenario.json", Scenario(dir, dir + "/fax.in/", FaxCall(R"({"pages": 1})"), true, seed));
  int status = -1;
  RunCommand(HostCommand(dir, dir + "/db.sqlite"), &status);
  ASSERT_EQ(status, 0) << ReadFile(dir + "/stderr.txt");
  std::vector<std::string> log = Log(dir);
  EXPECT_EQ(Count(log, "can't print"), 0);
  EXPECT_EQ(Count(log, " <Zimmer 12>: names neither a printer nor a folder"), 1);
}

// Without a configured fax folder the faxes go to a private folder of the
// service: made by it with access for nobody else, never through a link
// that another user planted, and no name taken twice.
TEST(FaxIn, WithoutAFaxFolderFaxesGoToAPrivateFolderNeverThroughALink) {
  std::string calls;
  for (int i = 0; i < 3; ++i) calls += std::string(i ? "," : "") + FaxCall(R"({"pages": 1})");
  RunResult r = RunScenario("faxin-private", "", calls);
  ASSERT_EQ(r.status, 0) << ReadFile(r.dir + "/stderr.txt");
  std::string folder = r.dir + "/tmp/vaun-fax.in-" + std::to_string(geteuid());
  struct stat st;
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Files(folder).size(), 9u);  // three faxes, three files each
  EXPECT_EQ(Sql(r.dir + "/db.sqlite", "SELECT count(DISTINCT record) FROM logfile"), "3\n");

  // A link planted where the folder belongs is not followed.
  std::string dir = testsupport::ScratchDir("faxin-planted");
  RunCommand("mkdir -p " + Quote(dir + "/tmp") + " " + Quote(dir + "/elsewhere") + " && ln -s " +
             Quote(dir + "/elsewhere") + " " + Quote(dir + "/tmp/vaun-fax.in-" + std::to_string(geteuid())));
  WriteText(dir + "/scenario.json", Scenario(dir, "", FaxCall(R"({"pages": 1})")));
  int status = -1;
  RunCommand(HostCommand(dir, dir + "/db.sqlite"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Files(dir + "/elsewhere").empty());
  EXPECT_EQ(OutputLines(RunCommand("find " + Quote(dir + "/tmp") + " -name 'fax_*.pdf'")).size(), 1u);
}

// A fax whose data is no readable document: the journal names the received
// data that is kept, no PDF, and the log says why there is no document.
TEST(FaxIn, AFaxWithoutUsableDocumentKeepsItsDataAndNamesOnlyThat) {
  std::string dir = testsupport::ScratchDir("faxin-broken");
  WriteText(dir + "/broken.sff", std::string("Sfff") + std::string(60, '\x01'));
  RunCommand("mkdir -p " + Quote(dir + "/fax.in"));
  WriteText(dir + "/scenario.json",
            Scenario(dir, dir + "/fax.in/", FaxCall(R"({"file": ")" + dir + R"(/broken.sff"})")));
  int status = -1;
  RunCommand(HostCommand(dir, dir + "/db.sqlite"), &status);
  ASSERT_EQ(status, 0) << ReadFile(dir + "/stderr.txt");
  std::vector<std::string> files = Files(dir + "/fax.in");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(files[0].size() - 4), ".sff");
  EXPECT_EQ(ReadFile(dir + "/fax.in/" + files[0]).substr(0, 4), "Sfff");
  EXPECT_EQ(Sql(dir + "/db.sqlite", "SELECT result, record || '.' || rec_ext FROM logfile"),
            "Faxempfang|" + files[0] + "\n");
  EXPECT_EQ(Count(Log(dir), ": no document made of the received fax; the received data is kept as"), 1);
  EXPECT_EQ(Count(Mail(dir), "attachment:"), 0);
}

// A voice caller on a fax number whose number holds "..": the host ends and
// writes the recording the module left open when the call ends.
TEST(FaxIn, TheRecordingOfAVoiceCallerIsWrittenWhenTheCallEnds) {
  RunResult r =
      RunScenario("faxin-voice", "fax.in/",
                  R"({"module": "inpage.oxd", "record": {"called_number": "4930555", "calling_number": "040..12",
                          "call_kind": 1}, "line": {"recordings": [{"speech_ms": 3000}], "hangup_at_ms": 20000}})");
  ASSERT_EQ(r.status, 0) << ReadFile(r.dir + "/stderr.txt");
  std::vector<std::string> files = Files(r.dir + "/record");
  ASSERT_EQ(files.size(), 1u) << r.out;
  EXPECT_EQ(files[0].rfind("faxlog_", 0), 0u);
  EXPECT_EQ(files[0].find(".."), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((r.dir + "/record/" + files[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 20000 * 16);  // 16-bit samples at 8 kHz until the hang-up
}

// A fax call that no hang-up ends is refused before anything runs, naming
// the call.
TEST(FaxIn, AFaxCallWithoutHangUpIsAnErrorNamingTheCall) {
  RunResult r =
      RunScenario("faxin-endless", "fax.in/",
                  FaxCall(R"({"pages": 1})") + R"(, {"module": "inpage.oxd", "record": {"called_number": "4930555",
                          "call_kind": 3}, "fax": {"pages": 1}})");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(ReadFile(r.dir + "/stderr.txt").find("calls[1]"), std::string::npos) << ReadFile(r.dir + "/stderr.txt");
}

}  // namespace

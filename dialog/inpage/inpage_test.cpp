// Fax receiving end to end in the stand-in host: the owner match, the voice
// caller's hint, the line-result classes and the delivery of a received fax
// (files in the fax-in folder checked with pdfinfo, tiffinfo and pngcheck,
// journal rows, the mail read by Python's email parser, print jobs in the
// folder printers, folder copies and the log).
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "core/strutil.h"
#include "testsupport/callmod_test_util.h"
#include "testsupport/mailparse.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

using testing::ContainsRegex;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::CountContaining;
using testsupport::Scenario;

namespace {

using testsupport::PdfPages;
using testsupport::TiffPages;

using testsupport::Escaped;
using testsupport::OrNone;

using testsupport::Exists;

constexpr char kName[] = "ORVILEX Faxempfang";
// The scenario clock starts at 2027-01-15 09:00:00 UTC; a reception that
// ends after 30 seconds is delivered at 09:00:30.
constexpr int kReceptionMs = 30000;
constexpr char kStem[] = "fax_20270115_090030_(p49_40s987654)";

std::string Md5(const std::string& path) {
  std::string out = RunCommand("md5sum '" + path + "' 2>/dev/null");
  return out.substr(0, out.find(' '));
}

// Drawn faxes, drawn once per process.
const std::string& DrawnFax(int pages) {
  static std::map<int, std::string> drawn;
  if (!drawn.count(pages)) drawn[pages] = HostFaxDrawPages(pages);
  return drawn[pages];
}

// One call to inpage with its own fax-in folder, mail spool, printers
// ("Fax-Drucker") and a folder ("ablage/") that a contact's email may name.
struct Inbox {
  Scenario s{"inpage.oxd"};
  std::string dir;

  explicit Inbox(const std::string& main_profile = "") {
    dir = testsupport::ProcessScratchDir() + testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    RunCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "faxin' '" + dir + "printers/Fax-Drucker' '" + dir +
               "ablage'");
    testsupport::WriteProfile("[spool]\nfax.in=" + dir + "faxin/\n[main]\n" + main_profile);
    setenv("VAUN_PRINTER_DIR", (dir + "printers").c_str(), 1);
    setenv("VAUN_PRINTER_DPI", "50", 1);
    s.host.mail_folder = dir + "mail/";
    s.Seed("INSERT INTO config (label, value) VALUES ('mailfrom', 'fax@example.org');");
  }

  void Contact(const std::string& userid, const std::string& phone_int, const std::string& phone_fax,
               const std::string& email) {
    s.Seed(
        "INSERT INTO contact (userid, contactid, firstname1, lastname1, phone_int, phone_fax, email, used, "
        "visible) VALUES ('" +
        userid + "', 'c-" + userid + "', 'Eva', 'Brandt', '" + phone_int + "', '" + phone_fax + "', '" + email +
        "', 'yes', 'yes');");
  }

  // A fax call of that many drawn pages from "+49 40/987654".
  void FaxCall(const char* called, const char* alt_called, int pages, int line_result = 0) {
    StrLCopy(s.rec->called_number, called, sizeof s.rec->called_number);
    StrLCopy(s.rec->alt_called_number, alt_called, sizeof s.rec->alt_called_number);
    StrLCopy(s.rec->calling_number, "+49 40/987654", sizeof s.rec->calling_number);
    s.rec->call_kind = 3;
    s.rec->call_ended = 0;
    s.rec->line_result = line_result;
    s.host.line.hangup_at_ms = kReceptionMs;
    std::string err;
    ASSERT_TRUE(HostFaxReceive(&s.host, s.rec, DrawnFax(pages), &err)) << err;
  }

  std::string FaxIn(const char* ext) const { return dir + "faxin/" + kStem + ext; }
  // The subject of mail i, then per leaf part its type, file name,
  // Content-ID and the md5 of its bytes ("None" for a value it lacks).
  std::vector<std::string> Mail(size_t i) const {
    if (i >= s.host.mails.size()) return {};
    testsupport::ParsedMail mail = testsupport::ReadMail(s.host.mails[i].path);
    if (!mail.error.empty()) return {mail.error};
    std::vector<std::string> lines = {"subject: " + Escaped(mail.subject)};
    for (const testsupport::MailPart& p : mail.parts)
      if (!p.container)
        lines.push_back("part: " + p.type + " " + OrNone(p.filename) + " " + OrNone(p.content_id) + " " + p.md5);
    return lines;
  }
  int PrintJobs() const { return atoi(RunCommand("ls '" + dir + "printers/Fax-Drucker' | grep -c '^Fax_'").c_str()); }
};

TEST(Inpage, GetInfoAndTheOwnerMatchOfStartRequest) {
  Inbox in;
  in.Contact("u1", "100", "4930555", "eva@example.org");
  in.Contact("u2", "200", "", "otto@example.org");
  struct Case {
    const char* called;
    const char* alt_called;
    int answer;
  } cases[] = {
      {"", "4930555", 0},  // the fax number via alt_called_number
      {"", "200", 0},      // an internal number via alt_called_number
      {"4930555", "", 0},  // the fax number via called_number
      {"200", "", 1},      // an internal number only counts via alt_called_number
      {"", "", 1},
  };
  for (const Case& c : cases) {
    StrLCopy(in.s.rec->called_number, c.called, sizeof in.s.rec->called_number);
    StrLCopy(in.s.rec->alt_called_number, c.alt_called, sizeof in.s.rec->alt_called_number);
    EXPECT_EQ(in.s.RunStartRequest(), c.answer) << c.called << "/" << c.alt_called;
  }
  EXPECT_EQ(CountContaining(in.s.LogLines(), std::string("warning ") + kName), 2);
  EXPECT_EQ(CountContaining(in.s.LogLines(), "no matching phone or fax number"), 2);
  uint32_t info = 0;
  EXPECT_STREQ(in.s.module.GetInfo(&info), kName);
  EXPECT_EQ(info, 0x00084252u);
}

// A three-page fax for one owner found through alt_called_number: the files,
// the journal row, the mail with both attachments and the inline preview.
TEST(Inpage, AFaxIsConvertedJournaledAndMailed) {
  Inbox in;
  in.Contact("u1", "100", "4930555", "eva@example.org");
  in.FaxCall("4930999", "4930555", 3);
  in.s.RunStart();
  EXPECT_EQ(PdfPages(in.FaxIn(".pdf")), 3);
  EXPECT_EQ(TiffPages(in.FaxIn(".tif")), 3);
  int status = -1;
  RunCommand("pngcheck -q '" + in.FaxIn(".png") + "'", &status);
  EXPECT_EQ(status, 0);
  // The owner's phone_int is the number that matched.
  EXPECT_THAT(in.s.Rows("SELECT userid, phone_local, result, record, rec_ext FROM logfile"),
              ElementsAre(std::string("u1|4930555|Faxempfang (3 Seiten)|") + kStem + "|pdf"));
  std::vector<std::string> mail = in.Mail(0);
  ASSERT_EQ(in.s.host.mails.size(), 1u);
  EXPECT_EQ(in.s.host.mails[0].to, "eva@example.org");
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(mail[0], "subject: Fax empfangen von +49 40/987654");
  std::string stem = kStem;
  EXPECT_EQ(CountContaining(mail, "part: application/pdf " + stem + ".pdf None " + Md5(in.FaxIn(".pdf"))), 1);
  EXPECT_EQ(CountContaining(mail, "part: image/tiff " + stem + ".tif None " + Md5(in.FaxIn(".tif"))), 1);
  EXPECT_EQ(CountContaining(mail, "part: image/png " + stem + ".png <" + stem + ".png> " + Md5(in.FaxIn(".png"))), 1);
  std::vector<std::string> log = in.s.LogLines();
  EXPECT_EQ(CountContaining(log, "warning"), 0);
  EXPECT_EQ(CountContaining(log, "error"), 0);
  EXPECT_GE(in.s.rec->alive_time, static_cast<int32_t>(testsupport::kStartTime + kReceptionMs / 1000 - 1));
  EXPECT_GE(in.s.ElapsedMs(), kReceptionMs + 2000);
}

// Two owners list the same printer in different case: one job, or two with
// print_duplicates; each owner gets a journal row of his own.
TEST(Inpage, OnePrintJobPerPrinterUnlessDuplicatesAreWanted) {
  for (bool duplicates : {false, true}) {
    Inbox in(duplicates ? "print_duplicates=Yes\n" : "");
    in.Contact("u1", "100", "4930555", "fax-drucker");
    in.Contact("u2", "101", "4930555", "FAX-DRUCKER");
    in.FaxCall("4930555", "", 1);
    in.s.RunStart();
    EXPECT_EQ(in.PrintJobs(), duplicates ? 2 : 1) << duplicates;
    EXPECT_EQ(CountContaining(in.s.LogLines(), std::string("note ") + kName + " <fax-drucker>: print job created") +
                  CountContaining(in.s.LogLines(), std::string("note ") + kName + " <FAX-DRUCKER>: print job created"),
              duplicates ? 2 : 1);
    EXPECT_THAT(in.s.Rows("SELECT userid, result FROM logfile ORDER BY userid"),
                ElementsAre("u1|Faxempfang (1 Seite)", "u2|Faxempfang (1 Seite)"));
    EXPECT_TRUE(in.s.host.mails.empty()) << "no mail address, no mail";
  }
}

// An email field with a mail address, a printer, a folder and a name that is
// neither; then the same without PDF files in mails and copies.
TEST(Inpage, MailPrinterAndFolderFromOneEmailField) {
  for (bool no_pdf : {false, true}) {
    Inbox in;
    in.Contact("u1", "100", "4930555", "eva@example.org; Fax-Drucker," + in.dir + "ablage ,nirgendwo");
    if (no_pdf) in.s.Seed("INSERT INTO config (label, value) VALUES ('boolNoPDFMail', 'true');");
    in.FaxCall("4930555", "", 1);
    in.s.RunStart();
    std::string stem = kStem;
    EXPECT_TRUE(Exists(in.FaxIn(".pdf"))) << "the conversion writes the PDF all the same";
    EXPECT_EQ(in.PrintJobs(), 1);
    EXPECT_EQ(Exists(in.dir + "ablage/" + stem + ".pdf"), !no_pdf);
    EXPECT_EQ(Md5(in.dir + "ablage/" + stem + ".tif"), Md5(in.FaxIn(".tif")));
    std::vector<std::string> mail = in.Mail(0);
    EXPECT_EQ(CountContaining(mail, "part: application/pdf"), no_pdf ? 0 : 1);
    EXPECT_EQ(CountContaining(mail, "part: image/tiff"), 1);
    std::vector<std::string> log = in.s.LogLines();
    EXPECT_EQ(CountContaining(log, "/ablage/" + stem + ".pdf>: file copied") +
                  CountContaining(log, "/ablage/" + stem + ".tif>: file copied"),
              no_pdf ? 1 : 2);
    EXPECT_EQ(CountContaining(
                  log, std::string("error ") + kName + " <nirgendwo>: can't print (error #1801) or copy (error #3)"),
              1);
    EXPECT_FALSE(Exists("nirgendwo")) << "a name that is no folder gets no copy";
  }
}

// A copy never overwrites: an existing PDF in the folder is an error and the
// TIFF is not copied either.
TEST(Inpage, AFolderCopyIsRefusedWhenTheFileExists) {
  Inbox in;
  in.Contact("u1", "100", "4930555", in.dir + "ablage/");
  std::string kept = in.dir + "ablage/" + kStem + ".pdf";
  std::ofstream(kept) << "an earlier fax";
  in.FaxCall("4930555", "", 1);
  in.s.RunStart();
  EXPECT_EQ(RunCommand("cat '" + kept + "'"), "an earlier fax");
  EXPECT_FALSE(Exists(in.dir + "ablage/" + kStem + ".tif"));
  EXPECT_EQ(CountContaining(in.s.LogLines(), ">: can't print (error #1801) or copy (error #80)"), 1);
}

// A fax nobody owns is rejected; the internal-number fallback applies only to
// alt_called_number.
TEST(Inpage, AFaxWithoutOwnerIsRejected) {
  Inbox in;
  in.Contact("u1", "100", "", "eva@example.org");
  in.FaxCall("100", "", 1);
  in.s.RunStart();
  EXPECT_EQ(testsupport::TranscriptWith(in.s.host.transcript, "RejectCall").size(), 1u);
  EXPECT_EQ(CountContaining(in.s.LogLines(), std::string("error ") + kName + " <100>: no matching phone or fax number"),
            1);
  EXPECT_TRUE(in.s.Rows("SELECT * FROM logfile").empty());
  EXPECT_EQ(RunCommand("ls -A '" + in.dir + "faxin'"), "");
  EXPECT_TRUE(in.s.host.mails.empty());
}

// The line result decides: good (only the low 16 bits count), an early
// hang-up of the remote side (a warning, delivered) or an error.
TEST(Inpage, TheLineResultDecidesOnTheDelivery) {
  struct Case {
    int line_result;
    bool delivered;
    const char* log;
  } cases[] = {
      {0x00013490, true, nullptr},
      {0x3315, true, ": fax receive: early remote hangup, maybe not complete (code 3315)"},
      {0x3411, false, ": fax receive failed (code 3411)"},
  };
  for (const Case& c : cases) {
    Inbox in;
    in.Contact("u1", "100", "4930555", "eva@example.org");
    in.FaxCall("4930555", "", 1, c.line_result);
    in.s.RunStart();
    EXPECT_EQ(Exists(in.FaxIn(".pdf")), c.delivered) << std::hex << c.line_result;
    EXPECT_EQ(in.s.host.mails.size(), c.delivered ? 1u : 0u) << std::hex << c.line_result;
    if (c.log) {
      EXPECT_EQ(CountContaining(in.s.LogLines(), c.log), 1) << c.log;
    }
  }
}

// A voice caller on the fax number: recorded as "faxlog_..." (the caller's
// number made safe for a file name) while the hint plays ten times. Other
// call kinds only clean up and pause.
TEST(Inpage, AVoiceCallerHearsTheHintTenTimes) {
  Inbox in;
  in.Contact("u1", "100", "4930555", "eva@example.org");
  StrLCopy(in.s.rec->called_number, "4930555", sizeof in.s.rec->called_number);
  StrLCopy(in.s.rec->calling_number, "../../etc/x", sizeof in.s.rec->calling_number);
  in.s.rec->call_kind = 1;
  in.s.RunStart();
  std::vector<std::string> starts = testsupport::TranscriptWith(in.s.host.transcript, "RecordStart(");
  ASSERT_EQ(starts.size(), 1u);
  // The number is a plain file name, ".." included: the host records into it.
  EXPECT_THAT(starts[0], ContainsRegex("\"/record/faxlog_[0-9a-f]{8}_\\(_\\.s_\\.setcsx\\)\\.pcm\""));
  EXPECT_THAT(starts[0], testing::Not(HasSubstr("refused")));
  std::vector<std::string> dialog = in.s.DialogLines();
  ASSERT_EQ(dialog.size(), 51u);
  EXPECT_EQ(dialog[0], "@10000");
  EXPECT_THAT(std::vector<std::string>(dialog.begin() + 46, dialog.end()),
              ElementsAre("Dies ist eine Faxnummer.", "@1000",
                          "Falls sie ein Fax versenden m\xF6"
                          "chten, dann starten sie bitte jetzt die \xDC"
                          "bertragung.",
                          "@10000", "SayWait"));
  EXPECT_TRUE(in.s.Rows("SELECT * FROM logfile").empty());

  Inbox other;
  other.s.rec->call_kind = 2;
  other.s.RunStart();
  EXPECT_TRUE(other.s.DialogLines().empty());
  EXPECT_EQ(other.s.ElapsedMs(), 2000);
}

// Two faxes from the same number in the same second keep both their files;
// a conversion that writes only the TIFF warns, and the mail carries only
// what exists; with nothing written the SFF data is kept.
TEST(Inpage, NothingIsOverwrittenOrAttachedThatIsNotThere) {
  Inbox in;
  in.Contact("u1", "100", "4930555", "eva@example.org");
  in.FaxCall("4930555", "", 1);
  in.s.RunStart();
  HostFaxRelease(&in.s.host);
  HostClockSimulate(&in.s.host, testsupport::kStartTime, "UTC");
  in.s.host.fax.mask = kConvertTiff;
  in.FaxCall("4930555", "", 2);
  in.s.RunStart();
  std::string second = in.dir + "faxin/" + kStem + "_2";
  EXPECT_EQ(PdfPages(in.FaxIn(".pdf")), 1);
  EXPECT_EQ(TiffPages(second + ".tif"), 2);
  EXPECT_FALSE(Exists(second + ".pdf"));
  std::vector<std::string> log = in.s.LogLines();
  EXPECT_EQ(CountContaining(log, std::string("warning ") + kName + ": can't convert data to PDF file"), 1);
  EXPECT_EQ(CountContaining(log, std::string("warning ") + kName + ": can't convert data to PNG file"), 1);
  EXPECT_EQ(CountContaining(log, std::string("warning ") + kName + ": can't convert data to TIFF file"), 0);
  ASSERT_EQ(in.s.host.mails.size(), 2u);
  std::vector<std::string> mail = in.Mail(1);
  EXPECT_EQ(CountContaining(mail, "part: image/tiff " + std::string(kStem) + "_2.tif"), 1);
  EXPECT_EQ(CountContaining(mail, "part: application/pdf"), 0);
  EXPECT_EQ(CountContaining(mail, "part: image/png"), 0);
  EXPECT_THAT(
      in.s.Rows("SELECT record, result FROM logfile ORDER BY record"),
      ElementsAre(std::string(kStem) + "|Faxempfang (1 Seite)", std::string(kStem) + "_2|Faxempfang (2 Seiten)"));

  HostFaxRelease(&in.s.host);
  in.s.host.fax.mask = kConvertSff;
  in.FaxCall("4930555", "", 1);
  in.s.RunStart();
  std::string last = testsupport::TranscriptWith(in.s.host.transcript, "ConvertReceived(").back();
  EXPECT_THAT(last, HasSubstr(", 1, NULL) = 1, pages 1"));
  std::string sff = last.substr(last.find("  -- ") + 5);
  EXPECT_EQ(RunCommand("head -c 4 '" + sff + "'"), "Sfff");
  EXPECT_EQ(CountContaining(in.s.LogLines(), std::string("warning ") + kName + ": can't convert data to TIFF file"), 1);
}

// The ticket dialog name (in any case) sends the ticket variant of the mail.
TEST(Inpage, TheTicketDialogSendsATicketFaxMail) {
  Inbox in;
  in.Contact("u1", "100", "4930555", "eva@example.org");
  StrLCopy(in.s.rec->dialog_name, "orvilex TICKET-Faxempfang", sizeof in.s.rec->dialog_name);
  in.FaxCall("4930555", "", 1);
  in.s.RunStart();
  ASSERT_EQ(in.s.host.mails.size(), 1u);
  EXPECT_EQ(in.s.host.mails[0].subject, "Ticket-Fax an MSN +494930555");
}

// The scenario of the demo runs whole: a fax file received through the
// scenario's fax entry, delivered to mail, printer and folder.
TEST(Inpage, TheDemoScenario) {
  setenv("VAUN_PRINTER_DPI", "50", 1);
  std::string report = testsupport::RunScenarioFile("inpage_fax.json");
  EXPECT_THAT(report, ContainsRegex("PrintReceived\\([0-9]+, \"Fax-Drucker\", \"Fax\"\\) = 1"));
  EXPECT_THAT(report, HasSubstr("Faxempfang (2 Seiten)"));
  EXPECT_THAT(report, HasSubstr("RejectCall(rec)"));
}

}  // namespace

// Fax sending end to end in the stand-in host on the simulated clock: the
// packet checks and the login, sending now with its journal and mails, the
// queue jobs (stored by a client, sent by jobline's passes), fax to mail.
// Files are checked with tiffinfo and pdftotext, mails with Python's parser.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "imaging/fax.h"
#include "imaging/pagebitmap.h"
#include "imaging/sff.h"
#include "platform/win_time.h"
#include "testsupport/callmod_test_util.h"
#include "testsupport/mailparse.h"
#include "testsupport/paths.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testsupport::CountContaining;
using testsupport::Scenario;

namespace {

using testsupport::PdfPages;
using testsupport::TiffPages;

using testsupport::Escaped;
using testsupport::OrNone;

using testsupport::Exists;

constexpr char kName[] = "ORVILEX Faxversand";
// A log line of the module from "<level>[ <object>]: <text>": its name
// stands after the level word.
std::string Said(const std::string& line) {
  size_t at = line.find_first_of(" :");
  return line.substr(0, at) + " " + kName + line.substr(at);
}

// A one-page fax document (SFF) with a black bar across the page.
const std::string& SffDocument() {
  static const std::string doc = [] {
    PageBitmap* page = BmpCreate(1728, 600, 0xFFFFFFFF);
    for (int y = 100; y < 180; ++y)
      for (int x = 200; x < 1500; ++x) BmpSetPixel(page, x, y, 0xFF000000);
    uint32_t size = 0;
    uint8_t* data = SFFBuild(page, 1, &size);
    std::string out(reinterpret_cast<char*>(data), size);
    free(data);
    BmpFree(page);
    return out;
  }();
  return doc;
}

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// What Python's email parser sees: To, Subject, then each leaf part as
// "type file=name"; attachments are saved beside the mail as att-<name>.
std::vector<std::string> ReadMail(const std::string& path) {
  testsupport::ParsedMail mail = testsupport::ReadMail(path);
  EXPECT_EQ(mail.error, "");
  std::vector<std::string> lines = {"to: " + Escaped(mail.to), "subject: " + Escaped(mail.subject)};
  for (const testsupport::MailPart& p : mail.parts) {
    if (p.container) continue;
    lines.push_back("part: " + p.type + " file=" + OrNone(p.filename));
    if (!p.filename.empty()) testsupport::WriteText(Folder(path) + "att-" + p.filename, p.data);
  }
  return lines;
}

// One answer of the line to SendFax.
HostLineAnswer Send(int result, int line_result, int duration_ms = 0) {
  HostLineAnswer a;
  a.result = result;
  a.line_result = line_result;
  a.duration_ms = duration_ms;
  return a;
}

// The entries of a folder, sorted, one per line.
std::string Listing(const std::string& folder) { return RunCommand("ls '" + folder + "' 2>/dev/null"); }

// One outdial request in the host: accounts, settings, the outgoing fax
// folder and a client's packet of version 32 that sends now.
struct Fax {
  Scenario s{"outdial.oxd"};
  std::string out_folder;
  RequestPacket* packet;

  explicit Fax(bool fax_folder = true) {
    static int counter = 0;
    out_folder = testsupport::ProcessScratchDir() + "faxout" + std::to_string(++counter) + "/";
    mkdir(out_folder.c_str(), 0700);
    testsupport::WriteProfile(fax_folder ? "[spool]\nfax.out=" + out_folder + "\n" : "[spool]\n");
    s.Seed(
        "INSERT INTO account VALUES('u-eva','Eva Brandt','eva','Geheim1','yes','yes','no','no');"
        "INSERT INTO account VALUES('u-tom','Tom Kohl','tom','pw','yes','yes','yes','yes');"
        "INSERT INTO config VALUES('number_prefix','0','');"
        "INSERT INTO config VALUES('number_cc_prefix','00','');"
        "INSERT INTO config VALUES('nextCleanup','99999','');");
    static RequestPacket storage;
    packet = &storage;
    memset(packet, 0, sizeof *packet);
    packet->version = 32;
    packet->authType = 1;
    strcpy(packet->user, "eva");
    strcpy(packet->pass, "Geheim1");
    strcpy(packet->target_id, "0301234");
    strcpy(packet->target_name, "Praxis Kohl");
    strcpy(packet->source_id, "0409876");
    strcpy(packet->source_name, "Eva");
    strcpy(packet->email, "eva@example.org");
    strcpy(packet->tsid, "+49 40 9876");
    strcpy(packet->guid, "job-1");
    packet->ip = 0x0702000A;  // 10.0.2.7
    packet->data = SffDocument().data();
    packet->content_size = static_cast<int32_t>(SffDocument().size());
    strcpy(s.rec->calling_number, "client-line");
  }

  void Run() {
    s.rec->request = packet;
    s.RunStart();
  }
  // The packet the host reads the answer from.
  const RequestPacket& Answer() const { return *s.rec->request; }
  int Count(const std::string& text) const { return CountContaining(s.LogLines(), text); }
  bool CleanupRan() const { return CountContaining(s.host.transcript, "nextCleanup") > 0; }
};

// --- packet checks and diagnostics -------------------------------------------

TEST(OutdialFrame, NoPacketIsOneLogLine) {
  Fax f;
  uint32_t info = 0;
  EXPECT_STREQ(f.s.module.GetInfo(&info), kName);
  EXPECT_EQ(info, 0x00304612u);
  EXPECT_EQ(f.s.RunStartRequest(), 0);
  f.s.rec->request = nullptr;
  f.s.RunStart();
  EXPECT_EQ(f.Count(Said("error: no data")), 1);
  EXPECT_FALSE(f.CleanupRan());
}

TEST(OutdialFrame, InfoTargetDumpsThePacketWithoutPassword) {
  Fax f;
  f.packet->version = 16;
  f.packet->ip = 0;
  strcpy(f.packet->target_id, "INFO");
  strcpy(f.packet->user, "nobody");
  f.Run();
  EXPECT_EQ(f.Answer().status, 200);
  std::vector<std::string> log = f.s.LogLines();
  EXPECT_THAT(log, ElementsAre(Said("note: request packet info:"), Said("note: #version: 10"), Said("note: #client: "),
                               Said("note: #client id: "), Said("note: #user: nobody"), Said("note: #pass: ***"),
                               Said("note: #email: eva@example.org"), Said("note: #content type: "),
                               Said("note: #content size: " + std::to_string(SffDocument().size()) + " bytes"),
                               Said("note: #source id: 0409876"), Said("note: #target id: INFO")));
  // No login, no clean-up; the pause of a second.
  EXPECT_EQ(CountContaining(f.s.host.transcript, "ODBCQuery"), 0);
  EXPECT_EQ(f.s.ElapsedMs(), 1000);

  Fax g;
  strcpy(g.packet->target_id, "99999");
  g.Run();
  std::vector<std::string> full = g.s.LogLines();
  EXPECT_EQ(CountContaining(full, "#pass: ***"), 1);
  EXPECT_EQ(CountContaining(full, "Geheim1"), 0);
  EXPECT_EQ(CountContaining(full, "#ip: 10.0.2.7"), 1);
  EXPECT_EQ(CountContaining(full, "#options: 0x00000000"), 1);
  EXPECT_EQ(CountContaining(full, "#iwa_domain: "), 1);
}

// --- login and permission ---------------------------------------------------

struct LoginCase {
  const char* what;
  int version, auth_type;
  uint32_t options;
  const char* user;
  const char* pass;
  int use_ad, directory_profile;
  const char* sid;
  int status;
  const char* log;  // expected log line ("<level>[ <object>]: <text>", as Said takes it)
};

TEST(OutdialLogin, Table) {
  const LoginCase cases[] = {
      {"version 31 ignores authType", 31, 2, 0, "eva", "Geheim1", 0, 1, "", 200, "note <0301234>: fax send OK"},
      {"password case ignored", 32, 1, 0, "eva", "gEHEIM1", 0, 1, "", 200, "note <0301234>: fax send OK"},
      {"unknown user", 32, 1, 0, "ann", "x", 0, 1, "", 401, "warning <ann>: user not found"},
      {"wrong password", 32, 1, 0, "eva", "Geheim2", 0, 1, "", 401, "warning <eva>: wrong password"},
      {"client's 0x100 is no password-free login", 32, 1, 0x100, "u-eva", "", 0, 1, "", 401,
       "warning <u-eva>: user not found"},
      {"unknown authType", 32, 3, 0, "eva", "Geheim1", 0, 1, "", 403,
       "warning <eva>: authentication type not understood"},
      {"directory off", 32, 2, 0, "", "", 0, 1, "S-1-5-21-7", 403, "warning: IWA login not possible, enable AD"},
      {"no sid", 32, 2, 0, "", "", 1, 1, "", 401, "warning: windows authentication failed"},
      {"no directory profile", 32, 2, 0, "", "", 1, -1, "S-1-5-21-7", 403, "error: AD profile not configured"},
      {"directory unreadable", 32, 2, 0, "", "", 1, 0, "S-1-5-21-7", 403,
       "error: AD information could not be retrieved from the server"},
      {"not in the directory", 32, 2, 0, "", "", 1, 1, "S-1-5-21-9", 403, "warning: no AD entry for user DOM/eva"},
      {"directory login", 32, 2, 0, "", "", 1, 1, "S-1-5-21-7", 200, "note <0301234>: fax send OK"},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fax f;
    f.s.host.fax.mask = 0;  // the journal's files are not what this checks
    f.s.host.fax.report = 0;
    if (c.use_ad) f.s.Seed("INSERT INTO config VALUES('boolUseAD','yes','');");
    f.s.host.directory_profile = c.directory_profile;
    f.s.host.directory = {{"S-1-5-21-7", "sAMAccountName", "eva.brandt"}};
    f.packet->version = c.version;
    f.packet->authType = c.auth_type;
    f.packet->options = c.options;
    strcpy(f.packet->user, c.user);
    strcpy(f.packet->pass, c.pass);
    strcpy(f.packet->iwa_sid, c.sid);
    strcpy(f.packet->iwa_domain, "DOM");
    strcpy(f.packet->iwa_name, "eva");
    f.Run();
    EXPECT_EQ(f.Answer().status, c.status);
    EXPECT_EQ(f.Count(Said(c.log)), 1);
    if (c.status != 200) {
      // A refusal journals nothing, mails nothing and skips the clean-up.
      EXPECT_TRUE(f.s.Rows("SELECT * FROM faxsend").empty());
      EXPECT_TRUE(f.s.host.mails.empty());
      EXPECT_FALSE(f.CleanupRan());
      EXPECT_EQ(f.Answer().options, c.options);
    }
  }
  // The directory login journals under the security id and may dial abroad.
  Fax f;
  f.s.Seed("INSERT INTO config VALUES('boolUseAD','yes','');");
  f.s.host.directory = {{"S-1-5-21-7", "sAMAccountName", "eva.brandt"}};
  f.packet->authType = 2;
  strcpy(f.packet->iwa_sid, "S-1-5-21-7");
  strcpy(f.packet->target_id, "00044201234");
  f.Run();
  EXPECT_EQ(f.Answer().status, 200);
  EXPECT_THAT(f.s.Rows("SELECT userid, account FROM faxsend"), ElementsAre("S-1-5-21-7|eva.brandt"));
}

TEST(OutdialLogin, ForbiddenTargetIsRefusedWithoutCleanup) {
  Fax f;
  strcpy(f.packet->target_id, "00044201234");  // abroad: eva may not
  f.Run();
  EXPECT_EQ(f.Answer().status, 403);
  EXPECT_EQ(f.Count(Said("warning <00044201234>: target number is forbidden")), 1);
  EXPECT_EQ(CountContaining(f.s.host.transcript, "SendFax"), 0);
  EXPECT_FALSE(f.CleanupRan());
  EXPECT_EQ(f.s.ElapsedMs(), 0);
}

// --- sending now --------------------------------------------------------------

TEST(OutdialSend, SentFaxIsJournaledWithReportAndMailed) {
  mode_t old_mask = umask(022);
  Fax f;
  f.packet->options = kOptMailOnSuccess;
  HostLineAnswer a = Send(1, 0, 30000);
  a.bit_rate = 9600;
  a.remote_station_id = "+49 30 1234";
  f.s.host.line.fax_sends = {a};
  f.Run();
  EXPECT_EQ(f.Answer().status, 200);
  EXPECT_EQ(f.Count(Said("note <0301234>: fax send OK")), 1);
  // The line got the document and read its one page.
  EXPECT_EQ(CountContaining(f.s.host.transcript, "SendFax(rec, \"0301234\", 0, packet) = 1  -- " +
                                                     std::to_string(SffDocument().size()) + " bytes, 1 pages"),
            1);
  EXPECT_TRUE(f.CleanupRan());

  // 09:00:00 plus the 30 s of the transmission.
  const std::string base = "fax_20270115_090030_(0301234)";
  EXPECT_THAT(
      f.s.Rows("SELECT userid, sortid, datetime, client, account, clip, tsid, phone_remote, record, status "
               "FROM faxsend"),
      ElementsAre("u-eva|94b61fd1|15.01.2027 09:00:30|client-line|Eva Brandt||+49 40 9876|0301234|" + base + "|NULL"));
  // The journal's files as independent tools read them.
  const std::string files = f.out_folder + base;
  EXPECT_THAT(RunCommand("tiffinfo '" + files + ".tif' 2>&1"), HasSubstr("Image Width: 1728"));
  EXPECT_EQ(PdfPages(files + ".pdf"), 1);
  EXPECT_THAT(RunCommand("pngcheck '" + files + ".png' 2>&1"), HasSubstr("OK"));
  // The transmission report: one page that renders with ink on it.
  EXPECT_EQ(PdfPages(files + ".report.pdf"), 1);
  std::string ink =
      RunCommand("pdftoppm -gray -r 30 '" + files +
                 ".report.pdf' | python3 -c \"import sys; d=sys.stdin.buffer.read(); "
                 "h=d.split(b'\\n', 3); px=h[3]; print(sum(1 for b in px if b < 128) * 1000 // len(px))\"");
  int dark = atoi(ink.c_str());
  EXPECT_GT(dark, 5) << ink;    // text and the document's page on it
  EXPECT_LT(dark, 500) << ink;  // not a black page
  // Every file of the fax has the one mode of a fax's files, that of a
  // received fax too (0664 less the umask).
  EXPECT_EQ(
      RunCommand("stat -c %a '" + files + ".pdf' '" + files + ".tif' '" + files + ".png' '" + files + ".report.pdf'"),
      "644\n644\n644\n644\n");
  umask(old_mask);
  // Files, report, row, mail: four steps.
  EXPECT_EQ(f.Answer().progress, 4);
  // The mail goes to the packet's address with the documents and the report.
  ASSERT_EQ(f.s.host.mails.size(), 1u);
  std::vector<std::string> mail = ReadMail(f.s.host.mails[0].path);
  EXPECT_EQ(mail[0], "to: eva@example.org");
  EXPECT_EQ(CountContaining(mail, "file=" + base + ".pdf"), 1);
  EXPECT_EQ(CountContaining(mail, "file=" + base + ".tif"), 1);
  EXPECT_EQ(CountContaining(mail, "file=" + base + ".report.pdf"), 1);
  // The record's calling number is the target after the mail.
  EXPECT_STREQ(f.s.rec->calling_number, "0301234");
}

// Two faxes to one number in one second, from two hosts on one outgoing fax
// folder, keep their own files: the second entry's name gets a suffix. A long
// number is cut only where the whole name reaches 127 characters.
TEST(OutdialSend, JournalNamesOfOneSecondAreTakenOnce) {
  Fax first;
  first.s.host.line.fax_sends = {Send(1, 0, 30000)};
  first.Run();
  static const std::string two_pages = HostFaxDrawPages(2);
  Fax second;
  testsupport::WriteProfile("[spool]\nfax.out=" + first.out_folder + "\n");
  second.packet->data = two_pages.data();
  second.packet->content_size = static_cast<int32_t>(two_pages.size());
  second.s.host.line.fax_sends = {Send(1, 0, 30000)};
  second.Run();
  ASSERT_EQ(second.Answer().status, 200);
  const std::string base = "fax_20270115_090030_(0301234)";
  EXPECT_THAT(first.s.Rows("SELECT record FROM faxsend"), ElementsAre(base));
  EXPECT_THAT(second.s.Rows("SELECT record FROM faxsend"), ElementsAre(base + "_2"));
  // Each row's files hold its own document: one page and two pages.
  EXPECT_EQ(TiffPages(first.out_folder + base + ".tif"), 1);
  EXPECT_EQ(TiffPages(first.out_folder + base + "_2.tif"), 2);
  EXPECT_EQ(PdfPages(first.out_folder + base + "_2.pdf"), 2);

  Fax wide;
  std::string number = "030";
  while (number.size() < 110) number += std::to_string(number.size() % 10);
  strcpy(wide.packet->target_id, number.c_str());
  wide.s.host.line.fax_sends = {Send(1, 0, 30000)};
  wide.Run();
  ASSERT_EQ(wide.Answer().status, 200);
  std::string want = "fax_20270115_090030_(" + number.substr(0, 105) + ")";
  ASSERT_EQ(want.size(), 127u);
  EXPECT_THAT(wide.s.Rows("SELECT record FROM faxsend"), ElementsAre(want));
  EXPECT_TRUE(Exists(wide.out_folder + want + ".tif"));
}

// Which sends are mailed (the journal's files are left out: conversions off).
TEST(OutdialSend, SuccessMailFollowsTheOptions) {
  const struct {
    int version;
    uint32_t options;
    size_t mails;
  } rules[] = {
      {18, 0x20, 0},  // below 32 0x20 sends now; 0x02 missing: no mail
      {18, 0, 1},
      {17, 0x20, 1},  // options count from version 18
      {32, 0x06, 1},
  };
  for (const auto& r : rules) {
    SCOPED_TRACE(testing::Message() << "version " << r.version << " options " << r.options);
    Fax f;
    f.s.host.fax.mask = 0;
    f.s.host.fax.report = 0;
    f.packet->version = r.version;
    f.packet->options = r.options;
    f.Run();
    EXPECT_EQ(f.Answer().status, 200);
    EXPECT_EQ(f.s.host.mails.size(), r.mails);
  }
}

// Config labels take attachments out of the mail; the files stay.
TEST(OutdialSend, ConfigDropsAttachments) {
  Fax f;
  f.s.Seed(
      "INSERT INTO config VALUES('boolNoReportMail','yes','');INSERT INTO config VALUES('boolNoPDFMail','true','');");
  f.s.host.fax.mask = kConvertPdf | kConvertTiff;  // the PNG is not written: a warning, no preview
  f.Run();
  EXPECT_EQ(f.Answer().status, 200);
  EXPECT_EQ(f.Count(Said("warning: can't convert data to PNG file")), 1);
  ASSERT_EQ(f.s.host.mails.size(), 1u);
  std::vector<std::string> mail = ReadMail(f.s.host.mails[0].path);
  int attachments = 0;
  for (const std::string& line : mail) attachments += line.find("file=fax_") != std::string::npos;
  EXPECT_EQ(attachments, 1);
  EXPECT_EQ(CountContaining(mail, "image/tiff file=fax_20270115_090000_(0301234).tif"), 1);
  EXPECT_EQ(CountContaining(mail, "image/png"), 0);
  EXPECT_TRUE(Exists(f.out_folder + "fax_20270115_090000_(0301234).report.pdf"));
  EXPECT_TRUE(Exists(f.out_folder + "fax_20270115_090000_(0301234).pdf"));
}

struct FailCase {
  int line_result;
  uint32_t options;
  int status;
  uint32_t options_after;
  const char* log;
  int journaled, mailed;
};

TEST(OutdialSend, FailuresMapLineCodesAndFollowTheMailRules) {
  const FailCase cases[] = {
      {0x3481, 0, 604, 0x10, "<0301234>: fax send failed: 3481", 1, 1},
      {0x3491, 0, 602, 0, "<0301234>: fax send failed: 3491", 0, 1},
      {0, 0, 606, 0, "<0301234>: fax send failed", 0, 1},
      {0x3490, 0x44, 603, 0x44, "<0301234>: fax send failed: 3490", 0, 0},  // 0x40: only the last one
      {0x349C, 0x44, 604, 0x54, "<0301234>: fax send failed: 349c", 1, 1},  // final: journaled and mailed
      {0x3411, 0x04, 602, 0x04, "<0301234>: fax send failed: 3411", 0, 1},  // 0x04: every attempt mailed
      {0x34AC, 0x02, 503, 0x02, "<0301234>: fax send failed: 34ac", 0, 0},  // options without 0x04/0x40
      {0x3499, 0, 600, 0, "<0301234>: fax send failed: 3499", 0, 1},        // 600 may be tried again
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.line_result);
    Fax f;
    // The documents of the mail are shown by the first case only.
    f.s.host.fax.mask = &c == cases ? kConvertPdf : 0;
    f.packet->options = c.options;
    f.s.host.line.fax_sends = {Send(0, c.line_result)};
    f.Run();
    EXPECT_EQ(f.Answer().status, c.status);
    EXPECT_EQ(f.Answer().options, c.options_after);
    EXPECT_EQ(f.Count(c.log), 1);
    std::vector<std::string> rows = f.s.Rows("SELECT status, record FROM faxsend");
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.journaled));
    if (c.journaled) {
      EXPECT_EQ(rows[0], std::to_string(c.status) + "|fax_20270115_090000_(0301234)");
    }
    ASSERT_EQ(f.s.host.mails.size(), static_cast<size_t>(c.mailed));
    if (c.mailed && &c == cases) {
      std::vector<std::string> mail = ReadMail(f.s.host.mails[0].path);
      EXPECT_EQ(CountContaining(mail, "file=fax_20270115_090000_(0301234).pdf"), 1);
      // The documents written for the mail are gone once it is handed over.
      for (const std::string& line : f.s.host.transcript) {
        size_t at = line.find("ConvertData(data");
        if (at == std::string::npos || line.find("vaunfax") == std::string::npos) continue;
        size_t q = line.find('"');
        std::string path = line.substr(q + 1, line.find('"', q + 1) - q - 1);
        EXPECT_FALSE(Exists(Folder(path))) << path;
      }
    }
  }
}

TEST(OutdialSend, SentWithEarlyHangUpCountsAsSent) {
  Fax f;
  f.s.host.fax.mask = 0;
  f.s.host.line.fax_sends = {Send(1, 0x3314)};
  f.Run();
  EXPECT_EQ(f.Answer().status, 200);
  EXPECT_EQ(f.Count(Said("error <0301234>: fax send failed: 3314, but no retry allowed")), 1);
  EXPECT_EQ(f.s.Rows("SELECT status FROM faxsend"), std::vector<std::string>{"NULL"});
}

TEST(OutdialSend, PacketExchangedDuringSendFax) {
  Fax f;
  f.s.host.fax.mask = 0;
  HostLineAnswer a;
  a.replace_request = true;
  f.s.host.line.fax_sends = {a};
  f.Run();
  // The status is in the module's copy, which the host reads after Start.
  ASSERT_NE(f.s.rec->request, f.packet);
  EXPECT_EQ(f.Answer().status, 200);
  EXPECT_EQ(f.packet->status, 101);
  EXPECT_STREQ(f.Answer().target_id, "0301234");
  EXPECT_EQ(CountContaining(f.s.LogLines(), "warning outdial: kwex data pointer changed ("), 1);
  EXPECT_EQ(f.s.Rows("SELECT phone_remote FROM faxsend"), std::vector<std::string>{"0301234"});

  // As a job the host reads the same copy after Start.
  Fax g;
  g.s.host.fax.mask = 0;
  g.s.host.line.fax_sends = {a};
  auto* copy = static_cast<RequestPacket*>(calloc(1, sizeof(RequestPacket)));
  memcpy(copy, g.packet, sizeof *copy);
  HostJob job;
  job.caller = "client";
  job.module = "outdial.oxd";
  job.packet = copy;
  g.s.host.jobs.push_back(job);
  // The host frees the packet of a job only when it has it from HostAlloc.
  HostRunJobs(&g.s.host);
  free(copy);
  ASSERT_EQ(g.s.host.jobs.size(), 1u);
  EXPECT_EQ(g.s.host.jobs[0].status, 200);
}

TEST(OutdialSend, TestTargetRunsTheSimulatedLine) {
  Fax f;
  strcpy(f.packet->target_id, "Test123");
  f.packet->content_size = 10000;  // 2 or 3 ticks of transmission
  f.Run();
  EXPECT_EQ(CountContaining(f.s.host.transcript, "SendFax"), 0);
  EXPECT_TRUE(f.s.Rows("SELECT * FROM faxsend").empty());
  EXPECT_TRUE(f.s.host.mails.empty());
  int status = f.Answer().status;
  ASSERT_TRUE(status == 200 || status == 602) << status;
  if (status == 602) {
    EXPECT_EQ(f.s.rec->line_result, 0x3491);
    EXPECT_EQ(f.Answer().progress, 0);
  } else {
    // 10 to 19 ringing ticks, then the transmission ticks, one second each;
    // 2 s before and 1 s after.
    int ticks = f.Answer().progress;
    EXPECT_GE(ticks, 12);
    EXPECT_LE(ticks, 22);
    EXPECT_EQ(f.s.ElapsedMs(), (3 + ticks) * 1000);
    EXPECT_EQ(f.Count(Said("note <Test123>: fax send OK")), 1);
  }
}

// --- queue jobs ---------------------------------------------------------------

struct Queue : Fax {
  LoadedModule jobline;
  HostRecord* jrec;
  Queue() {
    std::string err;
    EXPECT_TRUE(HostLoadModule(testsupport::ProductPath("jobline.oxd"), &jobline, &err)) << err;
    static HostRecord record;
    jrec = &record;
    HostInitRecord(jrec, "ORVILEX Faxwarteschlange", "", "");
    packet->options = kOptQueue | kOptMailOnLastFailure;
    packet->RepeatMax = 3;
    packet->RepeatAfter = 10;
    strcpy(packet->guid, "G-1");
    // Attempts send the stored TIFF; the other files are shown by StoreAndState.
    s.host.fax.mask = kConvertTiff;
  }
  ~Queue() { HostUnloadModule(&jobline); }

  // One pass of jobline; the jobs it hands over run after it, each sending
  // with the given answers of the line.
  void Pass(std::vector<HostLineAnswer> sends) {
    s.host.line.fax_sends = sends;
    HostRunStart(&s.host, &jobline, jrec);
  }
  std::string Row() {
    std::vector<std::string> rows = s.Rows("SELECT status, repeat_count, nexttry FROM faxqueue WHERE guid='G-1'");
    return rows.empty() ? "none" : rows[0];
  }
  // A request of the client about the stored job.
  int Ask(uint32_t options, const char* user = "eva", const char* pass = "Geheim1") {
    memset(packet, 0, sizeof *packet);
    packet->version = 32;
    packet->authType = 1;
    strcpy(packet->user, user);
    strcpy(packet->pass, pass);
    strcpy(packet->guid, "G-1");
    packet->options = options;
    Run();
    return Answer().status;
  }
};

TEST(OutdialQueue, StoreAndState) {
  Queue q;
  q.s.host.fax.mask = -1;
  q.Run();
  EXPECT_EQ(q.Answer().status, 210);
  EXPECT_EQ(q.Count(Said("note: fax to Praxis Kohl (0301234) queued for sending")), 1);
  std::vector<HostRow> rows = HostDbQuery(&q.s.host, "SELECT * FROM faxqueue");
  ASSERT_EQ(rows.size(), 1u);
  const HostRow& r = rows[0];
  std::string file = r.Get("filename");
  EXPECT_EQ(file.size(), 36u);
  EXPECT_STREQ(r.Get("userid"), "u-eva");
  EXPECT_STREQ(r.Get("account"), "Eva Brandt");
  EXPECT_STREQ(r.Get("clientip"), "10.0.2.7");
  EXPECT_STREQ(r.Get("options"), "96");
  EXPECT_STREQ(r.Get("numpages"), "1");
  EXPECT_STREQ(r.Get("repeat_max"), "3");
  EXPECT_STREQ(r.Get("repeat_timeout"), "10");
  EXPECT_STREQ(r.Get("created"), "2027-01-15 09:00:00");
  EXPECT_EQ(r.Get("nexttry"), nullptr);
  // The document every attempt sends: a fax TIFF that libtiff reads.
  std::string info = RunCommand("tiffinfo '" + q.out_folder + file + ".tif' 2>&1");
  EXPECT_THAT(info, HasSubstr("Image Width: 1728"));
  EXPECT_TRUE(Exists(q.out_folder + file + ".pdf"));

  // The state: status 0 reads as 210.
  EXPECT_EQ(q.Ask(kOptQueue), 211);
  EXPECT_STREQ(q.Answer().response_type, "application/json");
  EXPECT_STREQ(q.Answer().response_data, ("{\"RepeatCount\": 0, \"RepeatMax\": 3, \"DateChanged\": " +
                                          std::to_string(testsupport::kStartTime) + ", \"Status\": 210}")
                                             .c_str());
  EXPECT_EQ(q.Answer().response_size, static_cast<int>(strlen(q.Answer().response_data)) + 1);

  // Another account learns nothing about the job and changes nothing.
  EXPECT_EQ(q.Ask(kOptQueue, "tom", "pw"), 403);
  EXPECT_EQ(q.Answer().response_data, nullptr);
  EXPECT_EQ(q.Ask(kOptQueue | kOptGiveUp, "tom", "pw"), 403);
  EXPECT_EQ(q.Ask(kOptQueue | kOptByGuid, "tom", "pw"), 403);
  EXPECT_EQ(q.Row(), "0|0|NULL");
  EXPECT_EQ(q.Count(Said("error <G-1>: job belongs to another user")), 3);
  EXPECT_EQ(CountContaining(q.s.host.transcript, "SendFax"), 0);
}

TEST(OutdialQueue, RequestsThatStoreNothing) {
  Queue q;
  q.packet->data = nullptr;
  q.packet->content_size = 0;
  q.Run();
  EXPECT_EQ(q.Answer().status, 400);
  EXPECT_EQ(q.Count(Said("error: unknown job GUID")), 1);

  Queue t;
  t.packet->target_id[0] = 0;
  t.Run();
  EXPECT_EQ(t.Answer().status, 604);
  EXPECT_EQ(t.Count(Said("error: no target number")), 1);

  Queue bad;
  static const char junk[] = "not a fax document";
  bad.packet->data = junk;
  bad.packet->content_size = sizeof junk;
  bad.Run();
  EXPECT_EQ(bad.Answer().status, 400);
  EXPECT_EQ(bad.Count(Said("error: can't convert data to TIFF file")), 1);
  EXPECT_TRUE(bad.s.Rows("SELECT * FROM faxqueue").empty());

  Fax nofolder(false);
  nofolder.packet->options = kOptQueue;
  nofolder.Run();
  EXPECT_EQ(nofolder.Answer().status, 500);
  EXPECT_TRUE(nofolder.s.Rows("SELECT * FROM faxqueue").empty());
}

TEST(OutdialQueue, GiveUp) {
  Queue q;
  q.packet->options |= kOptMailOnFailure;
  q.Run();
  ASSERT_EQ(q.Answer().status, 210);
  // Giving up answers with the new state: final, 201; journaled and mailed.
  EXPECT_EQ(q.Ask(kOptQueue | kOptGiveUp | kOptMailOnFailure), 211);
  EXPECT_EQ(q.Row(), "201|268435456|NULL");
  EXPECT_THAT(q.Answer().response_data, HasSubstr("\"Status\": 201"));
  EXPECT_EQ(q.s.Rows("SELECT status FROM faxsend"), std::vector<std::string>{"201"});
  EXPECT_EQ(q.s.host.mails.size(), 0u);  // the request had no address
  size_t transcript = q.s.host.transcript.size();

  // Once more: nothing changes, no update, no journal.
  EXPECT_EQ(q.Ask(kOptQueue | kOptGiveUp), 211);
  EXPECT_EQ(q.Row(), "201|268435456|NULL");
  EXPECT_EQ(q.s.Rows("SELECT status FROM faxsend").size(), 1u);
  std::vector<std::string> later(q.s.host.transcript.begin() + static_cast<long>(transcript),
                                 q.s.host.transcript.end());
  EXPECT_EQ(CountContaining(later, "UPDATE faxqueue"), 0);

  // Giving up a job that has no row, with a document: stored as a new job.
  Queue n;
  n.packet->options = kOptQueue | kOptGiveUp;
  n.Run();
  EXPECT_EQ(n.Answer().status, 210);
  EXPECT_EQ(n.Row(), "0|0|NULL");
}

TEST(OutdialQueue, RoundTripWithJobline) {
  Queue q;
  strcpy(q.packet->email, "eva@example.org");
  q.Run();
  ASSERT_EQ(q.Answer().status, 210);

  // First pass: busy. The attempt counts; next try in ten minutes.
  q.Pass({Send(0, 0x3491)});
  ASSERT_EQ(q.s.host.jobs.size(), 1u);
  EXPECT_EQ(q.s.host.jobs[0].status, 602);
  EXPECT_EQ(q.Row(), "602|1|2027-01-15 09:10:02");
  // The send carried the stored document with its headline.
  EXPECT_EQ(CountContaining(q.s.host.transcript, "SendFax(rec, \"0301234\", 0, packet) = 0"), 1);
  EXPECT_TRUE(q.s.host.mails.empty());  // 0x40: only the last failure

  // A pass before the next try takes nothing.
  q.Pass({Send(1, 0)});
  EXPECT_EQ(q.s.host.jobs.size(), 1u);

  // No free line: the attempt does not count and the job is due at once.
  PlatformClockAdvance(10 * 60 * 1000);
  q.Pass({Send(0, 0x34A2)});
  ASSERT_EQ(q.s.host.jobs.size(), 2u);
  EXPECT_EQ(q.s.host.jobs[1].status, 601);
  EXPECT_EQ(q.Row(), "601|1|2027-01-15 09:10:05");

  PlatformClockAdvance(1000);
  q.Pass({Send(0, 0x3491)});
  EXPECT_EQ(q.Row(), "602|2|2027-01-15 09:20:08");
  PlatformClockAdvance(10 * 60 * 1000);
  q.Pass({Send(0, 0x3491)});
  ASSERT_EQ(q.s.host.jobs.size(), 4u);
  // Third busy attempt of three: final, journaled and mailed.
  EXPECT_EQ(q.Row(), "602|268435459|NULL");
  EXPECT_EQ(q.s.Rows("SELECT status, phone_remote FROM faxsend"), std::vector<std::string>{"602|0301234"});
  ASSERT_EQ(q.s.host.mails.size(), 1u);
  EXPECT_EQ(q.s.host.mails[0].to, "eva@example.org");
  // Done for good: no pass takes it again.
  PlatformClockAdvance(60 * 60 * 1000);
  q.Pass({Send(1, 0)});
  EXPECT_EQ(q.s.host.jobs.size(), 4u);
  EXPECT_EQ(q.Count("<0301234>: fax send failed: 3491"), 3);
}

TEST(OutdialQueue, QueuedJobIsSentAndJournaled) {
  Queue q;
  q.packet->options = kOptQueue | kOptMailOnSuccess;
  q.Run();
  ASSERT_EQ(q.Answer().status, 210);
  std::string file = q.s.Rows("SELECT filename FROM faxqueue")[0];
  q.Pass({Send(1, 0, 20000)});
  ASSERT_EQ(q.s.host.jobs.size(), 1u);
  EXPECT_EQ(q.s.host.jobs[0].status, 200);
  // The job's record was marked by the host as a queue job.
  EXPECT_EQ(q.Row(), "200|268435457|NULL");
  EXPECT_EQ(q.s.Rows("SELECT userid, record, status FROM faxsend"),
            std::vector<std::string>{"u-eva|" + file + "|NULL"});
  EXPECT_TRUE(Exists(q.out_folder + file + ".report.pdf"));
  ASSERT_EQ(q.s.host.mails.size(), 1u);
  // Statuses while it ran: 105 claimed by the pass and taken over by the
  // attempt, 103 sending; each a statement that changes the row only while
  // the hold stands.
  std::vector<std::string> queries = testsupport::TranscriptWith(q.s.host.transcript, "ODBCQuery(");
  EXPECT_EQ(CountContaining(queries, "SET [status]=105, [changed]='15.01.2027 09:00:0"), 2);
  EXPECT_EQ(CountContaining(queries, "[status]=103, [changed]='15.01.2027 09:00:0"), 1);
}

// Gives the job up (as another request of its owner would) at the moment the
// queue pass hands it to the host.
Scenario* giving_up = nullptr;
StartDialogSlot host_start_dialog = nullptr;
int GiveUpWhileHandedOver(const char* caller, const char* module, RequestPacket* packet) {
  giving_up->Seed("UPDATE faxqueue SET status=201, repeat_count=268435456, nexttry=NULL WHERE guid='G-1';");
  return host_start_dialog(caller, module, packet);
}

// A send attempt on a job that is final, or that another pass or host holds,
// is never dialled: the answer is the job's state, and nothing is journaled,
// mailed or written.
TEST(OutdialQueue, NoJobIsSentTwice) {
  struct Case {
    const char* name;
    const char* row;  // the row's state before the owner's "send now"
    const char* status;
  } cases[] = {
      {"sent by a queue pass", "status=200, repeat_count=268435457", "200"},
      {"on the line in another host", "status=103, repeat_count=1, changed='15.01.2027 08:00:00'", "103"},
      {"claimed by another pass", "status=105, changed='15.01.2027 06:00:00'", "105"},
      {"given up", "status=201, repeat_count=268435456", "201"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queue q;
    q.packet->options |= kOptMailOnFailure | kOptMailOnSuccess;
    q.Run();
    ASSERT_EQ(q.Answer().status, 210);
    q.s.Seed(std::string("UPDATE faxqueue SET ") + c.row + " WHERE guid='G-1';");
    std::string before = q.Row();
    q.s.host.line.fax_sends = {Send(1, 0)};
    EXPECT_EQ(q.Ask(kOptQueue | kOptByGuid), 211);
    EXPECT_THAT(q.Answer().response_data, HasSubstr(std::string("\"Status\": ") + c.status + "}"));
    EXPECT_EQ(CountContaining(q.s.host.transcript, "SendFax"), 0);
    EXPECT_EQ(q.Row(), before);
    EXPECT_TRUE(q.s.Rows("SELECT * FROM faxsend").empty());
    EXPECT_TRUE(q.s.host.mails.empty());
  }

  // A hold whose lease ran out (its host died four hours ago) is free again.
  Queue stale;
  stale.Run();
  stale.s.Seed("UPDATE faxqueue SET status=103, repeat_count=1, changed='15.01.2027 04:59:59' WHERE guid='G-1';");
  stale.s.host.line.fax_sends = {Send(1, 0)};
  EXPECT_EQ(stale.Ask(kOptQueue | kOptByGuid), 200);
  EXPECT_EQ(stale.Row(), "200|268435458|NULL");

  // A queue job whose row was given up after the pass claimed it.
  Queue late;
  late.Run();
  giving_up = &late.s;
  host_start_dialog = late.jrec->StartDialog;
  late.jrec->StartDialog = GiveUpWhileHandedOver;
  late.Pass({Send(1, 0)});
  late.jrec->StartDialog = host_start_dialog;
  ASSERT_EQ(late.s.host.jobs.size(), 1u);
  EXPECT_EQ(late.s.host.jobs[0].status, 211);
  EXPECT_EQ(CountContaining(late.s.host.transcript, "SendFax"), 0);
  EXPECT_EQ(late.Row(), "201|268435456|NULL");
  EXPECT_TRUE(late.s.Rows("SELECT * FROM faxsend").empty());
}

// The outcome of an earlier attempt that the database refused then (kept in
// "outcomes/" of the outgoing fax folder) is written before anything else
// happens to the job: the owner's "send now" or giving up finds the job done
// and nothing is dialled, though the row's hold has run out. An outcome file
// that cannot be read stays, and the job is still not sent.
TEST(OutdialQueue, AKeptOutcomeIsWrittenFirstAndTheJobNeverSentAgain) {
  const std::string sent =
      "guid=G-1\nfilename=FILE\nrepeat_count=268435457\nstatus=200\nnext_try=\nhas_row=1\nuserid=u-eva\n"
      "sortid=2494967295\ndatetime=15.01.2027%2003:59:00\nclient=\naccount=Eva%20Brandt\nclip=\ntsid=\n"
      "phone_remote=0301234\nrecord=FILE\nhas_record=1\nrow_status=0\n";
  struct Case {
    const char* name;
    std::string text;
    uint32_t ask;
    const char* row;  // the job's row afterwards
    const char* journal;
    bool stays;
  } cases[] = {
      {"send now", sent, kOptQueue | kOptByGuid, "200|268435457|NULL", "u-eva|94b62dff|0301234|FILE|NULL", false},
      {"giving up", sent, kOptQueue | kOptGiveUp, "200|268435457|NULL", "u-eva|94b62dff|0301234|FILE|NULL", false},
      {"unreadable", "guid=G-1\nstatus=2", kOptQueue | kOptByGuid, "103|1|NULL", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queue q;
    q.Run();
    ASSERT_EQ(q.Answer().status, 210);
    std::string file = q.s.Rows("SELECT filename FROM faxqueue")[0];
    q.s.Seed("UPDATE faxqueue SET status=103, repeat_count=1, changed='15.01.2027 03:59:00' WHERE guid='G-1';");
    std::string kept = q.out_folder + "outcomes/" + file + ".outcome";
    ASSERT_EQ(mkdir((q.out_folder + "outcomes").c_str(), 0755), 0);
    testsupport::WriteText(kept, std::regex_replace(c.text, std::regex("FILE"), file));
    q.s.host.line.fax_sends = {Send(1, 0)};
    EXPECT_EQ(q.Ask(c.ask), 211);
    EXPECT_EQ(CountContaining(q.s.host.transcript, "SendFax"), 0);
    EXPECT_EQ(q.Row(), c.row);
    std::vector<std::string> journal = q.s.Rows("SELECT userid, sortid, phone_remote, record, status FROM faxsend");
    EXPECT_EQ(journal.empty() ? "" : journal[0], std::regex_replace(c.journal, std::regex("FILE"), file));
    EXPECT_EQ(Exists(kept), c.stays);
    // The row written late is announced to the web front end as any other.
    EXPECT_EQ(CountContaining(q.s.host.transcript, "notifyEnable") > 0, !c.stays);
    EXPECT_TRUE(q.s.host.mails.empty());
  }
}

// Giving up wins over a pass that only claimed the job, not over a fax on
// the line.
TEST(OutdialQueue, GiveUpWhileHeld) {
  Queue claimed;
  claimed.Run();
  claimed.s.Seed("UPDATE faxqueue SET status=105, changed='15.01.2027 08:59:00' WHERE guid='G-1';");
  EXPECT_EQ(claimed.Ask(kOptQueue | kOptGiveUp), 211);
  EXPECT_EQ(claimed.Row(), "201|268435456|NULL");

  Queue sending;
  sending.Run();
  sending.s.Seed("UPDATE faxqueue SET status=103, repeat_count=1, changed='15.01.2027 08:59:00' WHERE guid='G-1';");
  EXPECT_EQ(sending.Ask(kOptQueue | kOptGiveUp), 211);
  EXPECT_THAT(sending.Answer().response_data, HasSubstr("\"Status\": 103}"));
  EXPECT_EQ(sending.Row(), "103|1|NULL");
  EXPECT_TRUE(sending.s.Rows("SELECT * FROM faxsend").empty());
}

// A stored job waits (status 0) whatever status the request carried, and a
// pass takes it.
TEST(OutdialQueue, StoredJobStartsWaiting) {
  Queue q;
  q.packet->status = 150;
  q.Run();
  ASSERT_EQ(q.Answer().status, 210);
  EXPECT_EQ(q.Row(), "0|0|NULL");
  q.Pass({Send(1, 0)});
  ASSERT_EQ(q.s.host.jobs.size(), 1u);
  EXPECT_EQ(q.s.host.jobs[0].status, 200);
}

// Every field at its longest, full of quotes, is stored as it came; a store
// that fails leaves no file behind.
TEST(OutdialQueue, LongFieldsAreStoredAndAFailedStoreLeavesNoFiles) {
  Queue q;
  auto fill = [](char* field, size_t size) {
    for (size_t i = 0; i + 1 < size; ++i) field[i] = i % 3 ? 'x' : '\'';
    field[size - 1] = 0;
  };
  RequestPacket& p = *q.packet;
  fill(p.source_id, sizeof p.source_id);
  fill(p.clip, sizeof p.clip);
  fill(p.source_name, sizeof p.source_name);
  fill(p.target_name, sizeof p.target_name);
  fill(p.email, sizeof p.email);
  fill(p.client, sizeof p.client);
  fill(p.client_id, sizeof p.client_id);
  fill(p.tsid, sizeof p.tsid);
  // A test target skips the dial permission; its text is as long as the others.
  fill(p.target_id, sizeof p.target_id);
  memcpy(p.target_id, "test", 4);
  q.Run();
  ASSERT_EQ(q.Answer().status, 210);
  std::vector<HostRow> rows = HostDbQuery(&q.s.host, "SELECT * FROM faxqueue");
  ASSERT_EQ(rows.size(), 1u);
  for (const char* column :
       {"source", "clip", "sourcename", "target", "targetname", "email", "useragent", "clientid", "tsid"}) {
    ASSERT_NE(rows[0].Get(column), nullptr) << column;
    EXPECT_EQ(strlen(rows[0].Get(column)), 127u) << column;
  }
  EXPECT_STREQ(rows[0].Get("target"), p.target_id);
  EXPECT_STREQ(rows[0].Get("tsid"), p.tsid);

  Queue failing;
  failing.s.host.fax.mask = -1;
  failing.s.Seed("CREATE TRIGGER no_jobs BEFORE INSERT ON faxqueue BEGIN SELECT RAISE(FAIL, 'full'); END;");
  failing.Run();
  EXPECT_EQ(failing.Answer().status, 500);
  EXPECT_EQ(failing.Count(">: fax job not inserted into the output queue"), 1);
  EXPECT_EQ(Listing(failing.out_folder), "");
}

TEST(OutdialQueue, RefusedQueueJobBecomesFinal) {
  Queue q;
  q.Run();
  ASSERT_EQ(q.Answer().status, 210);
  q.s.Seed("DELETE FROM account WHERE userid='u-eva';");
  q.Pass({Send(1, 0)});
  ASSERT_EQ(q.s.host.jobs.size(), 1u);
  EXPECT_EQ(q.s.host.jobs[0].status, 403);
  EXPECT_EQ(q.Count("warning 10.0.2.7 <u-eva>: userid not found"), 1);
  EXPECT_EQ(q.Row(), "403|268435456|NULL");
  q.Pass({Send(1, 0)});
  EXPECT_EQ(q.s.host.jobs.size(), 1u);
  EXPECT_EQ(CountContaining(q.s.host.transcript, "SendFax"), 0);
}

TEST(OutdialQueue, NegativeRetryLimitsCountAsZero) {
  // A negative RepeatMax counts as 0: the first busy attempt is final.
  Queue q;
  q.packet->RepeatMax = -1;
  q.packet->RepeatAfter = -5;
  q.Run();
  q.Pass({Send(0, 0x3491)});
  EXPECT_EQ(q.Row(), "602|268435457|NULL");

  // RepeatAfter below 0: the next try is now.
  Queue r;
  r.packet->RepeatAfter = -5;
  r.Run();
  r.Pass({Send(0, 0x3491)});
  EXPECT_EQ(r.Row(), "602|1|2027-01-15 09:00:02");
}

TEST(OutdialQueue, TestTargetOfAQueuedJob) {
  // A test target of a queued job runs the simulated line, never SendFax.
  Queue t;
  strcpy(t.packet->target_id, "00000123");
  t.Run();
  ASSERT_EQ(t.Answer().status, 210);
  t.Pass({Send(1, 0)});
  ASSERT_EQ(t.s.host.jobs.size(), 1u);
  EXPECT_EQ(CountContaining(t.s.host.transcript, "SendFax"), 0);
  int status = t.s.host.jobs[0].status;
  EXPECT_TRUE(status == 200 || status == 602) << status;
}

// --- fax to mail ----------------------------------------------------------------

struct ToMail : Fax {
  ToMail() {
    s.Seed(
        "INSERT INTO config_local VALUES('u-eva','*','f2mEnabled','yes');"
        "INSERT INTO config_local VALUES('u-eva','*','f2mDomain','fax.example.net');"
        "INSERT INTO config VALUES('f2mFrom','fax@example.org','');"
        "INSERT INTO config VALUES('f2mTSID','Praxis Brandt','');");
  }
};

TEST(OutdialFaxToMail, MailsTheStampedTiff) {
  ToMail f;
  f.packet->tsid[0] = 0;
  f.packet->options = kOptQueue;  // fax to mail comes before the queue
  f.Run();
  EXPECT_EQ(f.Answer().status, 220);
  EXPECT_EQ(f.Count(Said("note <0301234>: fax queued to mail service")), 1);
  EXPECT_TRUE(f.s.Rows("SELECT * FROM faxqueue").empty());
  EXPECT_EQ(f.s.Rows("SELECT phone_remote FROM faxsend"), std::vector<std::string>{"0301234"});
  ASSERT_EQ(f.s.host.mails.size(), 1u);  // options without 0x02: no success notice
  const HostMail& m = f.s.host.mails[0];
  EXPECT_EQ(m.to, "0301234@fax.example.net");
  EXPECT_EQ(m.subject, "Internet-Fax Eva ");
  std::vector<std::string> mail = ReadMail(m.path);
  EXPECT_THAT(mail, ElementsAre("to: 0301234@fax.example.net", "subject: Internet-Fax Eva ",
                                "part: text/html file=None", "part: image/tiff file=fax.tif"));
  std::string info = RunCommand("tiffinfo '" + Folder(m.path) + "att-fax.tif' 2>&1");
  EXPECT_THAT(info, HasSubstr("Image Width: 1728"));
  // Both temporary TIFFs are gone.
  EXPECT_EQ(Listing(std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp")).find("vaunfax"), std::string::npos);
}

// A test target runs fax to mail as any other target.
TEST(OutdialFaxToMail, TestTargetIsMailed) {
  ToMail f;
  strcpy(f.packet->target_id, "Test1");
  f.packet->email[0] = 0;  // no notice of the journal
  f.Run();
  EXPECT_EQ(f.Answer().status, 220);
  ASSERT_EQ(f.s.host.mails.size(), 1u);
  EXPECT_EQ(ReadMail(f.s.host.mails[0].path)[0], "to: Test1@fax.example.net");
}

// With fax to mail on, the owner's requests about a job stored before reach
// the queue: its state, giving it up.
TEST(OutdialFaxToMail, RequestsAboutAStoredJobReachTheQueue) {
  Queue q;
  q.Run();
  ASSERT_EQ(q.Answer().status, 210);
  q.s.Seed(
      "INSERT INTO config_local VALUES('u-eva','*','f2mEnabled','yes');"
      "INSERT INTO config_local VALUES('u-eva','*','f2mDomain','fax.example.net');"
      "INSERT INTO config VALUES('f2mFrom','fax@example.org','');");
  EXPECT_EQ(q.Ask(kOptQueue), 211);
  EXPECT_THAT(q.Answer().response_data, HasSubstr("\"Status\": 210}"));
  EXPECT_EQ(q.Ask(kOptQueue | kOptGiveUp), 211);
  EXPECT_EQ(q.Row(), "201|268435456|NULL");
  EXPECT_EQ(q.Count("fax queueing to mail service failed"), 0);
  EXPECT_TRUE(q.s.host.mails.empty());
}

TEST(OutdialFaxToMail, Refusals) {
  struct Case {
    const char* target;
    const char* seed;
    int status;
    const char* log;
  } cases[] = {
      // Not a number: refused by the dial permission before it could become
      // a mail address.
      {"0301234@evil.example", "", 403, "warning <0301234@evil.example>: target number is forbidden"},
      // A test target skips the dial permission; only letters and digits of
      // it can become an address.
      {"test@evil.example", "", 609, "error <test@evil.example>: target is no number for fax2mail"},
      {"Test1,x@evil.example", "", 609, "error <Test1,x@evil.example>: target is no number for fax2mail"},
      {"0301234", "DELETE FROM config WHERE label='f2mFrom';", 609, "error: sender for fax2mail not set"},
      {"0301234", "DELETE FROM config_local WHERE label='f2mDomain';", 609,
       "error: receiving domain for fax2mail not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.seed);
    ToMail f;
    f.s.Seed(c.seed);
    strcpy(f.packet->target_id, c.target);
    f.packet->email[0] = 0;
    f.Run();
    EXPECT_EQ(f.Answer().status, c.status);
    EXPECT_EQ(f.Count(Said(c.log)), 1);
    if (c.status == 609) {
      EXPECT_EQ(f.Count(Said("error <" + std::string(c.target) + ">: fax queueing to mail service failed")), 1);
    }
    EXPECT_TRUE(f.s.host.mails.empty());
    EXPECT_TRUE(f.s.Rows("SELECT * FROM faxsend").empty());
  }
  // A subject of the settings loses its line breaks.
  ToMail g;
  g.s.Seed("INSERT INTO config VALUES('f2mSubject','Fax\r\nBcc: x@example.org','');");
  g.Run();
  ASSERT_FALSE(g.s.host.mails.empty());
  EXPECT_EQ(g.s.host.mails[0].subject, "FaxBcc: x@example.org");
}

}  // namespace

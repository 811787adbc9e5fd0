// Notification mails through the stand-in host; the full mail is read back
// from the spool by Python's email parser.
#include "runtime/notifymail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "runtime/kwexstatus.h"
#include "testsupport/dbtest.h"
#include "testsupport/mailparse.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::OrNone;

// The structure of a mail as Python's parser sees it, one line per part;
// the decoded texts of the text parts, line ends as "\n", go to *texts.
std::string Structure(const std::string& path, std::vector<std::string>* texts) {
  // A parser error is returned in place of the structure, so the comparison in the test prints the
  // parser's message.
  testsupport::ParsedMail mail = testsupport::ReadMail(path);
  if (!mail.error.empty()) return mail.error;
  std::string hex;
  // The subject is compared as hex, e.g. "Fa" becomes "4661", so umlaut bytes and control
  // characters are checked byte for byte.
  for (unsigned char c : mail.subject) {
    char h[3];
    snprintf(h, sizeof h, "%02x", c);
    hex += h;
  }
  std::string seen = "defects " + std::to_string(mail.defects) + "\nto " + mail.to + "\nsubject " + hex + "\n";
  for (const testsupport::MailPart& p : mail.parts) {
    // Container parts print only their type; because parts come in order, the sequence of lines
    // shows how the parts nest.
    if (p.container) {
      seen += p.type + "\n";
    } else if (p.type.rfind("text/", 0) == 0) {
      std::string data;
      // Only the '\r' of each "\r\n" pair is dropped, so "a\r\nb" becomes "a\nb", while a lone
      // '\r' stays.
      for (size_t at = 0; at < p.data.size(); ++at)
        if (p.data.compare(at, 2, "\r\n") != 0) data += p.data[at];
      texts->push_back(data);
      // The text number counts from 1 and matches the position in *texts, e.g. the first text part
      // prints "text1".
      seen += p.type + " charset=" + OrNone(p.charset) + " text" + std::to_string(texts->size()) + "\n";
    } else {
      // Absent header values print as None, as the expected "cid=None" of the attachments shows;
      // md5 identifies the decoded content.
      seen += p.type + " " + OrNone(p.disposition) + " file=" + OrNone(p.filename) + " cid=" + OrNone(p.content_id) +
              " md5=" + p.md5 + "\n";
    }
  }
  return seen;
}

// One MailAddPart call as the runtime made it.
struct PartCall {
  // The parent argument, compared in the expected order, e.g. 2 for the text parts.
  int parent;
  std::string type;  // "(null)" for NULL
  std::string data;
  // The kind argument; file attachments are added with kind 5 and NULL type.
  int kind;
  // The id the host's own slot returned for this part.
  int id;
};
// Globals, because the mail slot is a plain function pointer and RecordingAddPart has no other way
// to reach the fixture or the host's own slot.
std::vector<PartCall>* g_parts = nullptr;
MailAddPartSlot g_add_part = nullptr;

// Forwards to the host's slot first and returns its id unchanged, so the runtime sees the same
// part numbering as without recording; NULL strings are stored as "(null)".
int RecordingAddPart(void* mail, int parent, const char* type, const char* data, int kind) {
  int id = g_add_part(mail, parent, type, data, kind);
  g_parts->push_back({parent, type ? type : "(null)", data ? data : "(null)", kind, id});
  return id;
}

class NotifyMail : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Each test gets its own directory under VAUN_TEST_TMP or /tmp, named after the test and
    // emptied first, so mails spooled by earlier runs are not counted.
    const char* tmp = getenv("VAUN_TEST_TMP");
    dir = std::string(tmp ? tmp : "/tmp") + "/notifymail_" +
          testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    host.mail_folder = dir + "spool/";
    // Durations in the tests are measured from this simulated time, e.g. call_start 42 seconds
    // earlier gives "42 Sekunden".
    HostClockSimulate(&host, 1800000000, "UTC");  // 15.1.2027, 8:00 UTC
    g_parts = &parts;
    // The host's slot is saved before it is replaced; the other way round, RecordingAddPart would
    // call itself.
    g_add_part = rec->MailAddPart;
    rec->MailAddPart = RecordingAddPart;
    // Small files with PDF and TIFF magic bytes, used by Send as attachments.
    pdf = WriteFile("a.pdf", "%PDF-1.4");
    tif = WriteFile("b.tif", "II*");
    // Each contact starts empty and only the first holds one address, so Send produces exactly one
    // mail unless a test changes the list.
    memset(contacts, 0, sizeof contacts);
    strcpy(contacts[0].email, "a@example.org");
  }
  void TearDown() override {
    // g_parts points into this fixture, so it is reset before the fixture goes away.
    g_parts = nullptr;
    PlatformClockReal();
    DbTest::TearDown();
  }
  std::string WriteFile(const char* name, const std::string& data) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::ofstream(dir + name, std::ios::binary) << data;
    return dir + name;
  }
  // The data of the last part of that content type.
  std::string Part(const char* type) {
    // Searches backwards so the last matching part wins; "i-- > 0" stops after index 0 without
    // wrapping the unsigned size.
    for (size_t i = parts.size(); i-- > 0;)
      if (parts[i].type == type) return parts[i].data;
    return "";
  }
  // The content types must match the runtime's arguments exactly, charset included.
  std::string Text() { return Part("text/plain; charset=ISO-8859-1"); }
  std::string Html() { return Part("text/html; charset=ISO-8859-1"); }
  int Calls(const char* slot) {
    int n = 0;
    // Counts transcript lines beginning with the slot's name; each comparison adds 0 or 1.
    for (const std::string& line : host.transcript) n += line.rfind(slot, 0) == 0;
    return n;
  }
  void Send(int type, int value, int attachments = 0) {
    // The NULL in the middle checks that empty entries are skipped; with attachments 3 all three
    // entries are passed, with 0 the array is NULL.
    const char* files[] = {pdf.c_str(), nullptr, tif.c_str()};
    // Cleared so Text and Html read only the parts of this send.
    parts.clear();
    MailNotify(rec.get(), contacts, 1, attachments ? files : nullptr, attachments, nullptr, type, value);
  }

  std::string dir, pdf, tif;
  std::vector<PartCall> parts;
  ContactRecord contacts[2];
  // Handed to the runtime as rec->request by SubjectsAndSentences, only in cases whose version is
  // not 0.
  RequestPacket packet{};
};

TEST(NotifyMailText, IsMailAddress) {
  struct Case {
    const char* text;
    int expect;
  } cases[] = {{"eva@example.org", 1}, {"@.", 1},       {"a@b@c.d", 0},      {"example.org", 0},
               {"eva@localhost", 0},   {"", 0},         {"Eva <e@x.de>", 1}, {"\\\\srv\\fax@x.y", 1},
               {"HP LaserJet", 0},     {"/var/fax/", 0}};
  for (const Case& c : cases) EXPECT_EQ(IsMailAddress(c.text), c.expect) << c.text;
  EXPECT_EQ(IsMailAddress(nullptr), 0);
}

TEST(NotifyMailText, HtmlToText) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"Gr&uuml;&szlig;e<br>A  &amp; B",
       "Gr\xFC\xDF"
       "e\nA & B"},
      {"x &y z", "x "},
      {"&#65;&#0;&#300;&# 66;&#+67;&#x41;", "ABC"},
      {"<BR><P><br/><p class=x>a</p>", "\n\na\n"},
      {"  lead  and   inner  ", "lead and inner "},
      {"1 < 2 <3 </ x> y", "1 < 2 <3 </ x> y"},
      {"<b>fett</b>\tTab\r\nZeile", "fett\tTab\r\nZeile"},
      {"&euro;&yuml;&nbsp;&thorn;&quot;&lt;&gt;", "\x80\x9F\xA0\xFE\"<>"},
      {"&laquo;|&notin;|&AMP;|&amp", "|\xAC||&"},
      {"", ""},
      // A paragraph and the block after it keep their break; no empty line
      // is made where one break stands already.
      {"<p>Gr&uuml;&szlig;e</p><div>Ihr Team</div>", "\nGr\xFC\xDF"
                                                    "e\nIhr Team\n"},
      {"Zeile<table><tr><td>a</td></tr><tr><td>b</td></tr></table>Ende", "Zeile\na\nb\nEnde"},
      {"<b>x</b><i>y</i><pre>z</pre><hr>", "xy\nz\n"},
  };
  for (const Case& c : cases) {
    // HtmlToText writes in place, so each case is copied into a writable buffer large enough for
    // the longest one.
    char buf[256];
    strcpy(buf, c.html);
    HtmlToText(buf);
    EXPECT_STREQ(buf, c.text) << c.html;
  }
  HtmlToText(nullptr);
}

// A received fax with preview and attachments for three addresses of two
// contacts, read back from the spool.
TEST_F(NotifyMail, ReceivedFaxMailAsSpooled) {
  // The contact row's number equals the calling number below, which gives the caller's name "(Dr.
  // Eva Brandt-Kohl)"; the signature carries blanks and HTML to check trimming and conversion.
  Seed(
      "INSERT INTO contact VALUES('u1','c9','p1','frau','Dr.','','Eva','','Brandt','Kohl','Vertrieb',"
      "'4930999','','','','no','yes','yes','no');"
      "INSERT INTO config VALUES('editSignature','  Gr&uuml;&szlig;e<br>Ihr <b>Team</b> ','');");
  strcpy(contacts[0].email, "Drucker 1; eva@example.org, EVA@Example.org ,max@example.org");
  strcpy(contacts[0].phone_int, "100");
  strcpy(contacts[0].lastname1, "Muster");
  strcpy(contacts[1].email, "\\\\server\\faxe;max@example.org");
  strcpy(rec->calling_number, "4930999");
  // Padded with blanks to check that the runtime trims the record itself.
  strcpy(rec->remote_station_id, "  +49 30 1234  ");
  rec->call_start = 1800000000 - 42;
  // Length 8 is given explicitly so the whole PNG signature is written.
  std::string png = WriteFile("fax_1.png", std::string("\x89PNG\r\n\x1a\n", 8) + "preview");
  std::string pdf = WriteFile("fax_1.pdf", "%PDF-1.4 test");
  std::string tif = WriteFile("fax_1.tif", "II*\0test");
  const char* files[] = {pdf.c_str(), nullptr, tif.c_str()};
  MailNotify(rec.get(), contacts, 2, files, 3, png.c_str(), kMailKindFaxReceived, 3);

  // One mail per distinct address, in the order first seen.
  ASSERT_EQ(host.mails.size(), 2u);
  EXPECT_EQ(host.mails[0].to, "eva@example.org");
  EXPECT_EQ(host.mails[1].to, "max@example.org");
  const std::string subject = "Fax empfangen von 4930999 ('+49 30 1234')";
  EXPECT_EQ(host.mails[0].subject, subject);
  // A single MailFree shows that one mail object serves both recipients.
  EXPECT_EQ(Calls("MailFree"), 1);
  // Both versions of the body come from one reading of the signature and of
  // the system's name.
  int signature_reads = 0, name_reads = 0;
  // Counts transcript lines that mention each config key, i.e. reads of the signature and of the
  // system name.
  for (const std::string& line : host.transcript) {
    signature_reads += line.find("'editSignature'") != std::string::npos;
    name_reads += line.find("'textSystemName'") != std::string::npos;
  }
  EXPECT_EQ(signature_reads, 1);
  EXPECT_EQ(name_reads, 1);

  // The plain version puts each value on its own tab-indented line, lists the recipients when
  // there are more than one and gives the signature as text after "---".
  const std::string text =
      "Der Faxserver hat ein Fax entgegengenommen.\n\nDatum/Uhrzeit:\n\t15.1.2027, 8:00 Uhr\n\n"
      "Dauer:\n\t42 Sekunden\n\n"
      "Umfang:\n\t3 Seiten\n\n"
      "Senderkennung:\n\t+49 30 1234\n\n"
      "Anrufernummer:\n\t4930999 (Dr. Eva Brandt-Kohl)\n\n"
      "Faxanschluss:\n\t100\n\n"
      "Das empfangene Fax wurde als Dateianhang an diese Benachrichtigung angef\xFCgt. "
      "Diese Benachrichtigung wurde an die folgenden Empf\xE4nger verschickt:\n\n"
      "\teva@example.org\n\tmax@example.org\n\n\n"
      "---\nGr\xFC\xDF"
      "e\nIhr Team\n\n";
  // The HTML version keeps the signature as configured and refers to the preview by a cid equal to
  // its file name.
  const std::string html =
      "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=ISO-8859-1\">"
      "<meta name=\"viewport\" content=\"width=400;maximum-scale=1.0\"></head><style type=\"text/css\">"
      "body {font-family:Verdana,sans-serif;font-size:12px;-webkit-text-size-adjust:none;} "
      ".label {white-space:nowrap;} .data {font-weight:bold;white-space:nowrap;} "
      ".preview {margin-left:16px;margin-bottom:16px;width:216px;height:auto;float:right;} "
      "@media screen and (max-device-width: 480px) {"
      ".preview {margin-left:16px;margin-bottom:16px;width:108px;height:auto;float:none;}}</style>"
      "<body><center><table width=\"100%\" cellpadding=\"6px\" style=\"background-color:#ebebfa\">"
      "<tr><td style=\"text-align:center;font-weight:bold;background-color:#f8f8f8\">" +
      subject +
      "</td></tr><tr><td valign=\"top\">"
      "Der Faxserver hat ein Fax entgegengenommen.<br><br>"
      "   <img src=\"cid:fax_1.png\" align=\"right\" class=\"preview\">\n"
      "<table><tr><td class=\"label\">Datum/Uhrzeit:&nbsp;</td><td class=\"data\">15.1.2027, 8:00 Uhr</td></tr>"
      "<tr><td class=\"label\">Dauer:&nbsp;</td><td class=\"data\">42 Sekunden</td></tr>"
      "<tr><td class=\"label\">Umfang:&nbsp;</td><td class=\"data\">3 Seiten</td></tr>"
      "<tr><td class=\"label\">Senderkennung:&nbsp;</td><td class=\"data\">+49 30 1234</td></tr>"
      "<tr><td class=\"label\">Anrufernummer:&nbsp;</td><td class=\"data\">4930999 (Dr. Eva Brandt-Kohl)</td></tr>"
      "<tr><td class=\"label\">Faxanschluss:&nbsp;</td><td class=\"data\">100</td></tr>"
      "</table><br>"
      "Das empfangene Fax wurde als Dateianhang an diese Benachrichtigung angef\xFCgt. "
      "Diese Benachrichtigung wurde an die folgenden Empf\xE4nger verschickt:"
      "<ul><li><i>eva@example.org</i></li><li><i>max@example.org</i></li></ul><br></td></tr>"
      "<tr><td style=\"font-size:10px;text-align:justify;background-color:#f8f8f8\">"
      "Gr&uuml;&szlig;e<br>Ihr <b>Team</b></td></tr></table></center></body></html>";

  std::vector<std::string> texts;
  // The second mail is read back, so the checks also cover the copy sent to the later recipient.
  std::string seen = Structure(host.mails[1].path, &texts);
  std::string hex;
  for (unsigned char c : subject) {
    char h[3];
    snprintf(h, sizeof h, "%02x", c);
    hex += h;
  }
  // Expected tree: mixed holds alternative (plain text, then related with HTML and inline preview)
  // followed by the attachments; the NULL entry gives no part.
  EXPECT_EQ(seen,
            "defects 0\n"
            "to max@example.org\n"
            "subject " +
                hex +
                "\n"
                "multipart/mixed\n"
                "multipart/alternative\n"
                "text/plain charset=iso-8859-1 text1\n"
                "multipart/related\n"
                "text/html charset=iso-8859-1 text2\n"
                "image/png inline file=fax_1.png cid=<fax_1.png> md5=" +
                RunCommand("md5sum < '" + png + "' | cut -c1-32 | tr -d '\\n'") +
                "\n"
                "application/pdf attachment file=fax_1.pdf cid=None md5=" +
                RunCommand("md5sum < '" + pdf + "' | cut -c1-32 | tr -d '\\n'") +
                "\n"
                "image/tiff attachment file=fax_1.tif cid=None md5=" +
                RunCommand("md5sum < '" + tif + "' | cut -c1-32 | tr -d '\\n'") + "\n");
  // Exactly the plain and the HTML text, in that order.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], text);
  EXPECT_EQ(texts[1], html);
  // The station id was trimmed in the record itself.
  EXPECT_STREQ(rec->remote_station_id, "+49 30 1234");
}

TEST_F(NotifyMail, SubjectsAndSentences) {
  struct Case {
    int type;
    int value;
    int attachments;
    // With version 0, rec->request stays NULL and no request data such as target_name appears.
    int version;  // 0: no request
    // Per the cases, with version 18 the bits 0x18 give both "[Wird wiederholt]" and "[Letzter
    // Versuch]" and 0x10 only the latter, while with version 17 the same 0x18 gives neither.
    uint32_t options;
    const char* calling;
    const char* station;
    const char* subject;
    // Pieces must appear in this order; absent lists text that must not appear anywhere.
    std::vector<std::string> text;  // pieces of the text version, in order
    std::vector<std::string> absent;
  } cases[] = {
      {-2,
       0,
       0,
       0,
       0,
       "",
       "",
       "Fax empfangen",
       {"Der Faxserver hat ein Fax entgegengenommen.\n\nDatum",
        "Senderkennung:\n\t<nicht \xFC"
        "bermittelt>\n\n",
        "Anrufernummer:\n\t<nicht \xFC"
        "bermittelt>\n\n"},
       {"Dauer:", "Umfang:", "Das empfangene Fax", "Der Anrufer"}},
      {-2, 1, 1, 0, 0, "", "ST", "Fax empfangen von 'ST'", {"Umfang:\n\t1 Seite\n\n", "Senderkennung:\n\tST\n\n"}, {}},
      {-2, 2, 1, 0, 0, "0301", "", "Fax empfangen von 0301", {"\t2 Seiten\n"}, {}},
      {-5,
       1,
       1,
       0,
       0,
       "0301",
       "",
       "Ticket-Fax an MSN +49100",
       {"Der Faxserver hat ein Fax entgegengenommen.", "Faxanschluss:", "Das empfangene Fax"},
       {}},
      {-3,
       0,
       1,
       17,
       0,
       "0301",
       "",
       "Fax versandt an 0301 (Firma M\xFCller)",
       {" hat ein Fax versandt.", "Gegenstelle:\n\t0301\n\n", "Empf\xE4nger:\n\tFirma M\xFCller\n\n",
        "Benutzer:", "Das versandte Fax wurde"},
       {}},
      {-3,
       0,
       0,
       16,
       0,
       "0301",
       "ID 5",
       "Fax versandt an 0301",
       {"Empf\xE4ngerkennung:\n\tID 5\n\n"},
       {"Empf\xE4nger:"}},
      {-4,
       603,
       1,
       17,
       0x18,
       "0301",
       "",
       "Fax nicht versandt an 0301 (Firma M\xFCller)",
       {" konnte ein Fax nicht zustellen. Letzter Status: ", "Das nicht versandte Fax wurde"},
       {"wiederholt", "letzte"}},
      {-4,
       603,
       1,
       18,
       0x18,
       "0301",
       "",
       "Fax nicht versandt an 0301 (Firma M\xFCller) [Wird wiederholt]  [Letzter Versuch]",
       {". Der Versandversuch wird wiederholt. Dies war der letzte Versandversuch.\n\nDatum"},
       {}},
      {-4,
       603,
       0,
       18,
       0x10,
       "0301",
       "",
       "Fax nicht versandt an 0301 (Firma M\xFCller)  [Letzter Versuch]",
       {" Dies war der letzte Versandversuch."},
       {"wiederholt"}},
      {-4, 603, 0, 0, 0, "0301", "", "Fax nicht versandt an 0301", {}, {"Empf\xE4nger:", "Versandversuch"}},
      {-1,
       0,
       0,
       0,
       0,
       "0301",
       "",
       "Anruf in Abwesenheit von 0301 ohne Nachricht",
       {"Das Voicemail-System hat einen Anruf entgegengenommen.",
        "Anschluss:", "Der Anrufer hat keine Nachricht hinterlassen. "},
       {"Dauer:"}},
      {-1,
       17,
       1,
       0,
       0,
       "",
       "",
       "Anruf in Abwesenheit",
       {" hat eine Sprachnachricht entgegengenommen.", "Dauer:\n\t17 Sekunden\n\n",
        "Die Sprachnachricht wurde als Dateianhang an diese Benachrichtigung angef\xFCgt. "},
       {}},
      {13457,
       5,
       1,
       0,
       0,
       "0301",
       "",
       "Anruf in Abwesenheit von 0301",
       {"Das Vermittlungssystem konnte einen Anruf nicht durchstellen und hat eine Sprachnachricht "
        "entgegengenommen. Der entsprechende Anschluss war besetzt.\n\nDatum",
        "Dauer:\n\t5 Sekunden\n\n", "Anschluss:\n\t100 (Eva Muster)\n\n"},
       {}},
      {13458,
       0,
       0,
       0,
       0,
       "",
       "",
       "Anruf in Abwesenheit ohne Nachricht",
       {" Am entsprechenden Anschluss war kein Endger\xE4t vorhanden."},
       {"Dauer:"}},
      {7, 5, 1, 0, 0, "", "", "Anruf in Abwesenheit", {"entgegengenommen.\n\nDatum"}, {"Der entsprechende"}},
      {-6, 5, 1, 0, 0, "", "", "Anruf in Abwesenheit", {"Das Vermittlungssystem"}, {"Dauer:", "Anschluss:\n\t100 ("}},
  };
  // The extension 100 equals called_number below, so the line shows "100 (Eva Muster)".
  strcpy(contacts[0].phone_int, "100");
  strcpy(contacts[0].firstname1, "Eva");
  strcpy(contacts[0].lastname1, "Muster");
  // Shown as the recipient of sent and failed faxes when a request is set.
  strcpy(packet.target_name, "Firma M\xFCller");
  for (const Case& c : cases) {
    // Labels every failure with the case's subject.
    SCOPED_TRACE(c.subject);
    packet.version = c.version;
    packet.options = c.options;
    rec->request = c.version ? &packet : nullptr;
    strcpy(rec->calling_number, c.calling);
    strcpy(rec->remote_station_id, c.station);
    strcpy(rec->called_number, "100");
    size_t before = host.mails.size();
    Send(c.type, c.value, c.attachments);
    // contacts[0] holds one address, so each case adds exactly one mail.
    ASSERT_EQ(host.mails.size(), before + 1);
    EXPECT_EQ(host.mails.back().subject, c.subject);
    std::string text = Text();
    // Each search starts after the previous match; a missing piece leaves the position unchanged
    // so the remaining pieces are still checked.
    size_t at = 0;
    for (const std::string& piece : c.text) {
      size_t found = text.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "missing " << piece << " in\n" << text;
      if (found != std::string::npos) at = found + piece.size();
    }
    for (const std::string& piece : c.absent)
      EXPECT_EQ(text.find(piece), std::string::npos) << piece << " in\n" << text;
    // Failed faxes show the status text of the value in italics in the HTML version.
    if (c.type == -4) {
      EXPECT_NE(Html().find("Letzter Status: <i>" + std::string(KwexStatusTextDe(603)) + "</i>."), std::string::npos);
    }
  }
  // rec->request pointed at the fixture's packet, so it is reset before the fixture goes away.
  rec->request = nullptr;
}

TEST_F(NotifyMail, RecipientsAndNothingToSend) {
  // No contacts, or no address among them: no mail object at all.
  MailNotify(rec.get(), nullptr, 1, nullptr, 0, nullptr, -1, 0);
  MailNotify(rec.get(), contacts, 0, nullptr, 0, nullptr, -1, 0);
  // Neither a printer name nor a folder counts as an address.
  strcpy(contacts[0].email, "HP LaserJet;/var/fax/");
  MailNotify(rec.get(), contacts, 1, nullptr, 0, nullptr, -1, 0);
  // An address with a line break in it could add header lines: it is skipped.
  strcpy(contacts[0].email, "a@example.org\r\nBcc: x");
  MailNotify(rec.get(), contacts, 1, nullptr, 0, nullptr, -1, 0);
  // None of the four calls above created a mail.
  EXPECT_EQ(Calls("MailCreate"), 0);
  // One address: no recipient list in the body, one send.
  strcpy(contacts[0].email, " a@example.org ; A@EXAMPLE.ORG");
  Send(-1, 0);
  ASSERT_EQ(host.mails.size(), 1u);
  EXPECT_EQ(host.mails[0].to, "a@example.org");
  EXPECT_EQ(Text().find("Diese Benachrichtigung"), std::string::npos);
  // With one recipient the list is left out and only its blank lines remain.
  EXPECT_NE(Text().find("hinterlassen. \n\n\n\n"), std::string::npos) << Text();
  EXPECT_NE(Html().find("hinterlassen. <br></td></tr></table></center></body></html>"), std::string::npos) << Html();
  // Parts in the order the host expects them, attachments at the top level.
  Send(-3, 0, 3);
  std::vector<std::string> order;
  for (const PartCall& p : parts)
    order.push_back(std::to_string(p.parent) + " " + p.type + " " + std::to_string(p.kind));
  // The text parts name parent 2, the alternative part; file parts hang at top level with NULL
  // type and kind 5.
  EXPECT_EQ(order, (std::vector<std::string>{"0 multipart/mixed 0", "0 multipart/alternative 0",
                                             "2 text/plain; charset=ISO-8859-1 0", "2 text/html; charset=ISO-8859-1 0",
                                             "0 (null) 5", "0 (null) 5"}));
  // For file parts the data passed is the file's path.
  EXPECT_EQ(parts[4].data, pdf);
  EXPECT_EQ(parts[5].data, tif);
}

// Values from the line and the request show as text in the HTML version and
// cannot start a header line of the subject.
TEST_F(NotifyMail, OutsideValuesAreTextInHtmlAndSubject) {
  // Blanks and HTML in the system name, to see that it is trimmed and left unescaped in both
  // versions.
  Seed("INSERT INTO config VALUES('textSystemName',' <b>Zentrale</b> ','');");
  strcpy(contacts[0].email, "Eva <eva@example.org>;max@example.org");
  strcpy(rec->remote_station_id, "<img src=x>&\"");
  // The line break in the calling number becomes two blanks in the subject, as the expected
  // subject shows.
  strcpy(rec->calling_number, "0301\r\nBcc: evil@example.org");
  Send(-2, 1);
  ASSERT_EQ(host.mails.size(), 2u);
  EXPECT_EQ(host.mails[0].subject, "Fax empfangen von 0301  Bcc: evil@example.org ('<img src=x>&\"')");
  std::string html = Html();
  // Outside values appear escaped as entities in the HTML version, never as tags.
  EXPECT_EQ(html.find("<img src=x>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"data\">&lt;img src=x&gt;&amp;&quot;</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("bold;background-color:#f8f8f8\">Fax empfangen von 0301  Bcc: evil@example.org "
                      "('&lt;img src=x&gt;&amp;&quot;')</td>"),
            std::string::npos);
  // A recipient in "Name <address>" form counts as an address and is escaped in the HTML recipient
  // list.
  EXPECT_NE(html.find("<li><i>Eva &lt;eva@example.org&gt;</i></li>"), std::string::npos);
  // The configured system name is the installation's own HTML.
  EXPECT_NE(html.find("<td valign=\"top\"><b>Zentrale</b> hat ein Fax"), std::string::npos);
  std::string text = Text();
  EXPECT_EQ(text.rfind("<b>Zentrale</b> hat ein Fax entgegengenommen.", 0), 0u) << text;
  // The plain version keeps outside values byte for byte.
  EXPECT_NE(text.find("Senderkennung:\n\t<img src=x>&\"\n\n"), std::string::npos);
}

}  // namespace

// Mail spooled by the host, read back by Python's email parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "host/host.h"
#include "testsupport/log_watch.h"
#include "testsupport/mailparse.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::Escaped;
using testsupport::OrNone;

using testsupport::ScratchDir;

// What Python's parser sees: header names, decoded header values (the
// texts as Latin-1 escapes), then one line per part.
std::string Read(const std::string& path) {
  // ReadMail hands back Python's view of the file; on a parse error the error text is returned in
  // place of the summary, so the EXPECT_EQ that compares it prints that error.
  testsupport::ParsedMail mail = testsupport::ReadMail(path);
  if (!mail.error.empty()) return mail.error;
  std::string headers;
  // Header names are joined in file order with commas, e.g. From then To gives "From,To"; testing
  // for the empty string keeps a comma from leading.
  for (const std::string& name : mail.headers) headers += (headers.empty() ? "" : ",") + name;
  std::string seen = "headers: " + headers + "\ndefects: " + std::to_string(mail.defects) +
                     "\nto: " + Escaped(OrNone(mail.to)) + "\nfrom: " + Escaped(OrNone(mail.from)) +
                     "\nsubject: " + Escaped(OrNone(mail.subject)) + "\n";
  // Parts come in the parser's walk order with containers included, so nesting shows only as the
  // order of the lines.
  for (const testsupport::MailPart& p : mail.parts) {
    seen += "part: " + p.type;
    // Containers print their type alone; leaf parts add charset, file name and Content-ID, each
    // "None" when the parser found none.
    if (!p.container) {
      seen += " charset=" + OrNone(p.charset) + " file=" + OrNone(p.filename) + " cid=" + OrNone(p.content_id);
      // rfind at position 0 is a prefix test: text parts show their decoded text, all others the
      // MD5 of their bytes, so binary content is compared byte for byte without being printed.
      seen += p.type.rfind("text/", 0) == 0 ? " text=" + Escaped(p.text) : " md5=" + p.md5;
    }
    seen += "\n";
  }
  return seen;
}

class MailTest : public testing::Test {
 protected:
  // Each test gets its own scratch folder named after the test, and `host` is built fresh for each
  // test.
  void SetUp() override {
    // One folder per test: CTest runs the tests side by side.
    dir = ScratchDir("mail_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name())) + "/";
    // The spool lies inside the per-test folder, so SpoolFiles sees only this test's mail.
    host.mail_folder = dir + "spool/";
    // The clock is pinned before activation so the host reads the simulated time rather than the
    // wall clock; TearDown undoes both steps in reverse order.
    HostClockSimulate(&host, 1800000000, "UTC");
    HostActivate(&host);
    // rec is static and shared by every test, so it is set up again at the start of each one.
    HostInitRecord(&rec, "mailtest", "100", "200");
  }
  void TearDown() override {
    HostActivate(nullptr);
    PlatformClockReal();
  }
  // The files in the spool, hidden ones too (ls: the 32-bit readdir fails on
  // file systems with 64-bit inode numbers).
  std::vector<std::string> SpoolFiles() {
    std::vector<std::string> out;
    // ls prints one entry per line, and -A lists hidden files, so a leftover temporary would be
    // counted; an empty spool gives an empty string and so an empty vector.
    std::string list = RunCommand("ls -A '" + host.mail_folder + "'");
    size_t start = 0, nl;
    // Only text ending in a newline becomes an entry; ls ends its last line with one, so no name
    // is dropped.
    while ((nl = list.find('\n', start)) != std::string::npos) {
      out.push_back(list.substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  }

  std::string dir;
  Host host;
  static HostRecord rec;
};
HostRecord MailTest::rec;

TEST_F(MailTest, MultipartMailWithLatin1TextsAttachmentsAndInlineImage) {
  std::string attachment = dir + "msg_1.wav";
  std::string image = dir + "preview.png";
  std::string bytes;
  // Because 7 is odd, i*7%256 passes through all 256 byte values, zero included, before it
  // repeats; e.g. i=37 gives 259%256=3. The attachment thus holds NUL and high bytes that must
  // survive the encoding.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 % 256);
  FILE* f = fopen(attachment.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  f = fopen(image.c_str(), "wb");
  fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
  fclose(f);

  // The subject holds a byte above 0x7F that must come back as the same Latin-1 character once the
  // header is encoded.
  void* mail = rec.MailCreate("server@example.org", "eva@example.org", "Nachricht f\xFCr Eva");
  ASSERT_NE(mail, nullptr);
  MailObject* obj = static_cast<MailObject*>(mail);
  EXPECT_STREQ(obj->to, "eva@example.org");
  EXPECT_STREQ(obj->subject, "Nachricht f\xFCr Eva");
  // Parent 0 is the top level; the positive return is the new part's id, used as parent for the
  // next two parts.
  int alt = rec.MailAddPart(mail, 0, "multipart/related", nullptr, kMailPartText);
  ASSERT_GT(alt, 0);
  // The '=' and the space before the newline must come back unchanged through the transfer
  // encoding.
  EXPECT_GT(rec.MailAddPart(mail, alt, "text/plain",
                            "Gr\xFC\xDF"
                            "e\nZeile zwei = 2 \n",
                            kMailPartText),
            0);
  EXPECT_GT(rec.MailAddPart(mail, alt, "image/png", image.c_str(), kMailPartInlineImage), 0);
  EXPECT_GT(rec.MailAddPart(mail, 0, "audio/wav", attachment.c_str(), kMailPartFile), 0);
  // An unknown parent id returns 0 and adds no part.
  EXPECT_EQ(rec.MailAddPart(mail, 99, "text/plain", "x", kMailPartText), 0) << "no such parent";
  // Two recipients, one MailSend each, through the object's second word.
  EXPECT_EQ(rec.MailSend(mail, 0, 0), 1);
  const char* other = "otto@example.org";
  // Rewriting the recipient and sending again spools a second file with the same body.
  obj->to = other;
  EXPECT_EQ(rec.MailSend(mail, 0, 0), 1);
  // Cleared before MailFree so the object no longer points at a literal it did not set itself.
  obj->to = nullptr;
  rec.MailFree(mail);

  ASSERT_EQ(host.mails.size(), 2u);
  EXPECT_EQ(host.mails[1].to, "otto@example.org");
  // The trailing newline that cut prints is dropped so the digest can be spliced into the expected
  // text.
  std::string md5 = RunCommand("md5sum '" + attachment + "' | cut -c1-32");
  md5.pop_back();
  std::string seen = Read(host.mails[1].path);
  // A top-level multipart/mixed appears though none was added: the root parts, here the related
  // container and the audio file, are wrapped in it. The inline image's Content-ID is its file
  // name in angle brackets.
  EXPECT_EQ(seen,
            "headers: From,To,Subject,Date,Message-ID,MIME-Version,Content-Type\n"
            "defects: 0\n"
            "to: otto@example.org\n"
            "from: server@example.org\n"
            "subject: Nachricht f\\xfcr Eva\n"
            "part: multipart/mixed\n"
            "part: multipart/related\n"
            "part: text/plain charset=iso-8859-1 file=None cid=None text=Gr\\xfc\\xdfe\\nZeile zwei = 2 \\n\n"
            "part: image/png charset=None file=preview.png cid=<preview.png> md5=" +
                RunCommand("md5sum '" + image + "' | cut -c1-32").substr(0, 32) +
                "\n"
                "part: audio/wav charset=None file=msg_1.wav cid=None md5=" +
                md5 + "\n");
  // Only the two finished files are in the spool: no temporary left.
  EXPECT_EQ(SpoolFiles().size(), 2u);
}

TEST_F(MailTest, ALineBreakCannotAddAHeader) {
  // The CR LF in the subject must stay inside the Subject value; the header list checked below has
  // no Bcc.
  void* mail = rec.MailCreate("server@example.org", "eva@example.org", "Hallo\r\nBcc: mallory@example.org");
  rec.MailAddPart(mail, 0, "text/plain", "Text", kMailPartText);
  EXPECT_EQ(rec.MailSend(mail, 0, 0), 1);
  std::string seen = Read(host.mails[0].path);
  // With a single text part and no container, Content-Transfer-Encoding is a top-level header.
  EXPECT_NE(seen.find("headers: From,To,Subject,Date,Message-ID,MIME-Version,Content-Type,Content-Transfer-Encoding\n"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("subject: Hallo\\r\\nBcc: mallory@example.org\n"), std::string::npos) << seen;
  // A recipient with a line break is refused; nothing is spooled for it.
  static_cast<MailObject*>(mail)->to = "eva@example.org\r\nBcc: mallory@example.org";
  EXPECT_EQ(rec.MailSend(mail, 0, 0), 0);
  // A content type with a line break is refused when the part is added: 0, and no part is created.
  EXPECT_EQ(rec.MailAddPart(mail, 0, "text/plain\r\nX-Evil: 1", "x", kMailPartText), 0);
  // Nor can the file name of an inline image, which names its Content-ID.
  std::string image = dir + "a\r\nX-Evil: 1.png";
  FILE* f = fopen(image.c_str(), "wb");
  fputs("png", f);
  fclose(f);
  void* second = rec.MailCreate("server@example.org", "eva@example.org", "Bild");
  rec.MailAddPart(second, 0, "image/png", image.c_str(), kMailPartInlineImage);
  EXPECT_EQ(rec.MailSend(second, 0, 0), 1);
  static_cast<MailObject*>(second)->to = nullptr;
  rec.MailFree(second);
  ASSERT_EQ(host.mails.size(), 2u);
  seen = Read(host.mails[1].path);
  EXPECT_NE(seen.find("defects: 0\n"), std::string::npos) << seen;
  // CR, LF and space in the file name are percent-encoded in the Content-ID, which keeps it on one
  // header line.
  EXPECT_NE(seen.find("cid=<a%0D%0AX-Evil:%201.png>"), std::string::npos) << seen;
  static_cast<MailObject*>(mail)->to = nullptr;
  rec.MailFree(mail);
  // The refused send recorded no mail, and the spool holds only the two files that were sent.
  EXPECT_EQ(host.mails.size(), 2u);
  EXPECT_EQ(SpoolFiles().size(), 2u);
}

TEST_F(MailTest, Latin1DisplayNamesAndAddressLists) {
  void* mail = rec.MailCreate("Faxdienst B\xFCro <fax@example.org>", nullptr, "x");
  rec.MailAddPart(mail, 0, "text/plain", "Text", kMailPartText);
  // A semicolon-separated list whose quoted display name contains a comma; the parsed To joins the
  // addresses with a comma and keeps the quoted name whole.
  static_cast<MailObject*>(mail)->to = "\"M\xFCller, Eva\" <eva@example.org>; otto@example.org";
  EXPECT_EQ(rec.MailSend(mail, 0, 0), 1);
  static_cast<MailObject*>(mail)->to = nullptr;
  rec.MailFree(mail);
  std::string seen = Read(host.mails[0].path);
  EXPECT_NE(seen.find("defects: 0\nto: \"M\\xfcller, Eva\" <eva@example.org>, otto@example.org\n"
                      "from: Faxdienst B\\xfcro <fax@example.org>\n"),
            std::string::npos)
      << seen;
}

TEST_F(MailTest, AMissingAttachmentSpoolsNothing) {
  // A null sender is accepted; TheNoticesStructure shows the default address that takes its place.
  void* mail = rec.MailCreate(nullptr, "eva@example.org", "x");
  rec.MailAddPart(mail, 0, "text/plain", "Text", kMailPartText);
  rec.MailAddPart(mail, 0, "audio/wav", (dir + "nosuch.wav").c_str(), kMailPartFile);
  // The unreadable attachment fails the whole send and leaves "cannot read" as the transcript's
  // last line.
  EXPECT_EQ(rec.MailSend(mail, 0, 0), 0);
  EXPECT_NE(host.transcript.back().find("cannot read"), std::string::npos);
  rec.MailFree(mail);
  // No partial or temporary file is left behind in the spool.
  EXPECT_TRUE(SpoolFiles().empty());
}

// A mail that cannot be spooled leaves one log line: how grave, the host's
// mail service, the recipient, the mail and the reason.
TEST_F(MailTest, AFailedMailIsOneLogLine) {
  // With a plain file here, the spool path "blocked/" beneath it cannot be used as a folder.
  FILE* f = fopen((dir + "blocked").c_str(), "w");  // a file where the spool folder should be
  fclose(f);
  // Each case sets the spool folder, an optional attachment and the regex for the logged reason;
  // the first reason ends in .* because the path that could not be written follows it.
  struct Case {
    const char* what;
    std::string folder, attachment, reason;
  } cases[] = {
      {"spool folder is a file", dir + "blocked/", "",
       "\\(3 The system cannot find the path specified\\.\\) cannot write .*"},
      {"attachment missing", dir + "spool/", dir + "nosuch.wav", "cannot read " + dir + "nosuch.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.mail_folder = c.folder;
    void* mail = rec.MailCreate(nullptr, "eva@example.org", "Fax empfangen");
    rec.MailAddPart(mail, 0, "text/plain", "Text", kMailPartText);
    if (!c.attachment.empty()) rec.MailAddPart(mail, 0, "audio/wav", c.attachment.c_str(), kMailPartFile);
    // The watch starts after the mail is built, so only the lines logged by the send are captured.
    testsupport::LogWatch log(testsupport::LogWatch::kFileOnly);
    EXPECT_EQ(rec.MailSend(mail, 0, 0), 0);
    rec.MailFree(mail);
    const std::string text = log.Text();
    // regex_match needs the whole text to match: one line with a 19-character bracketed timestamp,
    // the level, the service with the recipient, the quoted subject and the reason, ended by CR
    // LF. A second line would fail the match.
    EXPECT_TRUE(std::regex_match(text, std::regex("\\[[0-9. :]{19}\\] error mail <eva@example.org>: mail "
                                                  "\"Fax empfangen\" not sent: " +
                                                  c.reason + "\r\n")))
        << text;
  }
  // Neither failed send recorded a mail.
  EXPECT_TRUE(host.mails.empty());
}

TEST_F(MailTest, TheNoticesStructure) {
  // The notification mail: a top-level "multipart/mixed" container that is
  // never used as a parent, then the alternative versions and the attachments
  // at the top level too. The container is the message's own top level; file
  // parts without a content type get one from their extension.
  std::string attachment = dir + "fax.pdf";
  FILE* f = fopen(attachment.c_str(), "wb");
  fputs("%PDF-1.4\n", f);
  fclose(f);
  std::string image = dir + "fax.png";
  f = fopen(image.c_str(), "wb");
  fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
  fclose(f);
  // A null sender turns into dialoghost@localhost; the null recipient is filled in before sending.
  void* mail = rec.MailCreate(nullptr, nullptr, "Fax von 0301234");
  // A multipart/mixed added at the root becomes the message's own top level, so the output shows
  // one such container, not one nested in another.
  rec.MailAddPart(mail, 0, "multipart/mixed", nullptr, kMailPartText);
  int alt = rec.MailAddPart(mail, 0, "multipart/alternative", nullptr, kMailPartText);
  // The charset given inside the content type comes back lowercased by Python's parser.
  rec.MailAddPart(mail, alt, "text/plain; charset=ISO-8859-1", "Ein Fax.\n", kMailPartText);
  int related = rec.MailAddPart(mail, alt, "multipart/related", nullptr, kMailPartText);
  rec.MailAddPart(mail, related, "text/html; charset=ISO-8859-1", "<html>Ein Fax.</html>", kMailPartText);
  // A null type is taken from the extension: .png gives image/png here, and .pdf gives
  // application/pdf for the attachment.
  rec.MailAddPart(mail, related, nullptr, image.c_str(), kMailPartInlineImage);
  rec.MailAddPart(mail, 0, nullptr, attachment.c_str(), kMailPartFile);
  static_cast<MailObject*>(mail)->to = "eva@example.org";
  EXPECT_EQ(rec.MailSend(mail, 0, 0), 1);
  static_cast<MailObject*>(mail)->to = nullptr;
  rec.MailFree(mail);
  ASSERT_EQ(host.mails.size(), 1u);
  std::string seen = Read(host.mails[0].path);
  // Starting at "defects:" skips the header-name line.
  EXPECT_EQ(seen.substr(seen.find("defects:")),
            "defects: 0\n"
            "to: eva@example.org\n"
            "from: dialoghost@localhost\n"
            "subject: Fax von 0301234\n"
            "part: multipart/mixed\n"
            "part: multipart/alternative\n"
            "part: text/plain charset=iso-8859-1 file=None cid=None text=Ein Fax.\\n\n"
            "part: multipart/related\n"
            "part: text/html charset=iso-8859-1 file=None cid=None text=<html>Ein Fax.</html>\n"
            "part: image/png charset=None file=fax.png cid=<fax.png> md5=" +
                RunCommand("md5sum '" + image + "' | cut -c1-32").substr(0, 32) +
                "\n"
                "part: application/pdf charset=None file=fax.pdf cid=None md5=" +
                RunCommand("md5sum '" + attachment + "' | cut -c1-32").substr(0, 32) + "\n")
      << seen;
}

}  // namespace

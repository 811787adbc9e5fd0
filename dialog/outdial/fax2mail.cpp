// Fax to mail: the document as a TIFF with a headline on every page, mailed
// to "<target number>@<f2mDomain>" for a mail-to-fax service. Every setting
// is the sender's own (per user, then general).
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/strutil.h"
#include "dialog/outdial/outdial.h"
#include "imaging/fax.h"
#include "runtime/dbconfig.h"

namespace {

// A target that can stand as the local part of the recipient: digits with an
// optional leading '+', or a test target of letters and digits ("Test1"),
// which runs fax to mail as any other. Nothing else can reach the address.
int IsMailTarget(const char* number) {
  int test = IsTestTarget(number);
  const char* p = number[0] == '+' && !test ? number + 1 : number;
  if (!*p) return 0;
  for (; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!(c < 0x80 && (isdigit(c) || (test && isalpha(c))))) return 0;
  }
  return 1;
}

// Takes CR and LF out of a mail header text.
void DropLineBreaks(char* text) {
  char* w = text;
  for (const char* r = text; *r; ++r) {
    if (*r != '\r' && *r != '\n') *w++ = *r;
  }
  *w = 0;
}

int Send(HostRecord* rec, const AccountRecord* account, const char* target, const RequestPacket* p,
         const char* folder) {
  char converted[260], stamped[260];
  if (snprintf(converted, sizeof converted, "%sfaxTmp.tif", folder) >= static_cast<int>(sizeof converted) ||
      snprintf(stamped, sizeof stamped, "%sfax.tif", folder) >= static_cast<int>(sizeof stamped)) {
    LogError(rec->dialog_name, folder, "temporary folder name too long");
    return 0;
  }

  // Through the host's converter, as every other conversion of this dialog.
  if (!(rec->ConvertData(p->data, p->content_size, converted, kConvertTiff, nullptr) & kConvertTiff)) {
    LogError(rec->dialog_name, nullptr, "can't create temporary tiff file");
    return 0;
  }
  char middle[256];
  if (p->tsid[0]) {
    StrLCopy(middle, p->tsid, sizeof middle);
  } else {
    DbConfigLocalGetText(rec, middle, sizeof middle, account->userid, nullptr, "f2mTSID");
  }
  int copied = CopyTIFFWithHeadline(stamped, converted, p->source_name, middle);
  DeleteFileA(converted);
  if (!copied) {
    LogError(rec->dialog_name, nullptr, "can't copy temporary tiff file");
    return 0;
  }

  char domain[256], from[256], subject[256], to[256];
  DbConfigLocalGetText(rec, domain, sizeof domain, account->userid, nullptr, "f2mDomain");
  if (!domain[0]) {
    LogError(rec->dialog_name, nullptr, "receiving domain for fax2mail not set");
    return 0;
  }
  DbConfigLocalGetText(rec, from, sizeof from, account->userid, nullptr, "f2mFrom");
  if (!from[0]) {
    LogError(rec->dialog_name, nullptr, "sender for fax2mail not set");
    return 0;
  }
  StrLCopy(to, target, sizeof to);
  StrLCat(to, "@", sizeof to);
  StrLCat(to, domain, sizeof to);
  DbConfigLocalGetText(rec, subject, sizeof subject, account->userid, nullptr, "f2mSubject");
  if (!subject[0]) {
    StrLCopy(subject, "Internet-Fax ", sizeof subject);
    StrLCat(subject, p->source_name, sizeof subject);
    StrLCat(subject, " ", sizeof subject);
    StrLCat(subject, p->tsid, sizeof subject);
  }
  DropLineBreaks(subject);
  DropLineBreaks(from);

  void* mail = rec->MailCreate(from, to, subject);
  if (!mail) {
    LogError(rec->dialog_name, to, "can't create the mail");
    return 0;
  }
  rec->MailAddPart(mail, 0, "multipart/mixed", nullptr, kMailPartText);
  rec->MailAddPart(mail, 0, "text/html; charset=ISO-8859-1", "Bilddaten im Anhang\r\n", kMailPartText);
  rec->MailAddPart(mail, 0, "image/tiff", stamped, kMailPartFile);
  rec->MailSend(mail, 0, 0);
  rec->MailFree(mail);
  return 1;
}

}  // namespace

int Fax2MailSend(HostRecord* rec, const AccountRecord* account, const char* target, const RequestPacket* packet) {
  if (!IsMailTarget(target)) {
    LogError(rec->dialog_name, target, "target is no number for fax2mail");
    return 0;
  }
  // Both TIFF files live in a folder of our own that goes away afterwards,
  // whatever the outcome.
  char folder[260];
  if (!TempFolderCreate(folder, sizeof folder)) return 0;
  int result = Send(rec, account, target, packet, folder);
  TempFolderRemove(folder);
  return result;
}

// Received fax delivery.
#include "runtime/faxdelivery.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/strlist.h"
#include "core/strutil.h"
#include "core/timetext.h"
#include "platform/win32.h"
#include "platform/win_gdi.h"
#include "runtime/dbconfig.h"
#include "runtime/dbrecords.h"
#include "runtime/jobnotify.h"
#include "runtime/notifymail.h"

namespace {

constexpr int kPathSize = 260;
constexpr int kNameSize = 128;
// Files of one received fax: the base path with these extensions.
const char* const kFaxExtensions[] = {".pdf", ".tif", ".png", ".sff"};
// Distinguishing suffixes tried when a fax of the same number and second
// exists already.
constexpr int kMaxSuffix = 99;

// The base path's extension replaced (ext with its dot).
void WithExtension(char* out, const char* base_path, const char* ext) {
  StrLCopy(out, base_path, kPathSize);
  ReplaceExtension(out, kPathSize, ext + 1);
}

// 1 when any file of the fax beside the base path exists already.
int FaxFilesExist(const char* base_path) {
  char path[kPathSize];
  for (const char* ext : kFaxExtensions) {
    WithExtension(path, base_path, ext);
    if (FileExists(path)) return 1;
  }
  return 0;
}

// The real path of the name in "/fax.in/", or the temporary folder followed
// directly by the name when the folder cannot be resolved. 0 when it does not
// fit.
int FaxInPath(char* out, const char* name) {
  char virtual_path[kPathSize];
  snprintf(virtual_path, sizeof virtual_path, "%s%s", FAX_IN_FOLDER, name);
  if (MapVirtualPath(out, kPathSize, virtual_path)) return 1;
  char temp[kPathSize];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) temp[0] = 0;
  return snprintf(out, kPathSize, "%s%s", temp, name) < kPathSize;
}

// The base name and base path of a fax received now from the caller. The
// caller's number reaches the name only made safe as a file name; a second
// fax of the same number and second gets "_2", "_3", ... before ".pdf".
int FaxInBaseName(HostRecord* rec, char* name, char* base_path) {
  // The name keeps within 127 characters with room for a suffix "_99":
  // "fax_" 8 digits '_' 6 digits "_(" number ")_99.pdf".
  char phone[kNameSize - 30];
  StrLCopy(phone, rec->calling_number, sizeof phone);
  TimeValue now = TimeNow();
  char stem[2 * kNameSize];
  snprintf(stem, sizeof stem, "fax_%04d%02d%02d_%02d%02d%02d_(%s)", TimeYear(now) % 10000, TimeMonth(now) % 100,
           TimeDay(now) % 100, TimeHour(now) % 100, TimeMinute(now) % 100, TimeSecond(now) % 100, phone);
  SanitizeFileName(stem);
  for (int n = 1; n <= kMaxSuffix; ++n) {
    char candidate[sizeof stem + 8];
    if (n == 1) {
      snprintf(candidate, sizeof candidate, "%s.pdf", stem);
    } else {
      snprintf(candidate, sizeof candidate, "%s_%d.pdf", stem, n);
    }
    StrLCopy(name, candidate, kNameSize);
    if (!FaxInPath(base_path, name)) return 0;
    if (!FaxFilesExist(base_path)) return 1;
  }
  return 1;  // every suffix taken: the last name is used
}

// Copies the file beside base_path with ext into the folder; 0 or the copy's
// system error.
DWORD CopyIntoFolder(HostRecord* rec, const char* base_path, const char* ext, const char* folder) {
  char source[kPathSize];
  WithExtension(source, base_path, ext);
  char target[kPathSize];
  StrLCopy(target, folder, sizeof target);
  if (StrLastChar(target) != '/') StrLCat(target, "/", sizeof target);
  if (StrLCat(target, PathFileName(source), sizeof target) >= (int)sizeof target) return ERROR_FILENAME_EXCED_RANGE;
  if (!CopyFileA(source, target, TRUE)) {
    DWORD err = GetLastError();
    return err ? err : ERROR_WRITE_FAULT;  // a failed copy is never reported as made
  }
  LogWrite("%s: file copied to '%s'", rec->dialog_name, target);
  return 0;
}

}  // namespace

void FaxInJournalText(char* out, int size, int pages) {
  if (pages < 1) {
    StrLCopy(out, "Faxempfang", size);
  } else {
    snprintf(out, size, "Faxempfang (%d Seite%s)", pages, pages == 1 ? "" : "n");
  }
}

int IsPrinterName(const char* name) {
  SetLastError(0);
  HDC dc = CreateDCA("WINSPOOL", name, nullptr, nullptr);
  if (!dc) return (int)GetLastError();
  DeleteDC(dc);
  return 0;
}

int FaxInCopyToFolder(HostRecord* rec, const char* base_path, const char* folder, int mask) {
  // Only an existing folder takes copies: an entry that is neither a
  // printer nor a folder must not create files anywhere.
  DWORD attributes = GetFileAttributesA(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_PATH_NOT_FOUND;
  if (mask & kConvertPdf) {
    DWORD err = CopyIntoFolder(rec, base_path, ".pdf", folder);
    if (err) return (int)err;
  }
  if (mask & kConvertTiff) {
    DWORD err = CopyIntoFolder(rec, base_path, ".tif", folder);
    if (err) return (int)err;
  }
  return 0;
}

void FaxInPrintOrCopy(HostRecord* rec, const ContactRecord* contacts, int count, const char* base_path, int mask) {
  StrList printers;
  StrListInit(&printers, 1,
              ProfileGetBool("main", "print_duplicates") ? kStrListNoCase : kStrListUnique | kStrListNoCase);
  for (int i = 0; i < count; ++i) {
    if (!contacts[i].email[0]) continue;
    StrList entries;
    StrTokenize(&entries, contacts[i].email, ",;");
    for (int e = 0; e < StrListCount(&entries); ++e) {
      char entry[sizeof contacts[i].email];
      StrLCopy(entry, StrListGet(&entries, e), sizeof entry);
      StrTrim(entry);
      if (!entry[0] || IsMailAddress(entry)) continue;  // mail is MailNotify's business
      int print_error = IsPrinterName(entry);
      if (print_error == 0) {
        StrListAdd(&printers, entry);
        continue;
      }
      int copy_error = FaxInCopyToFolder(rec, base_path, entry, mask);
      if (copy_error) {
        LogWrite("%s: error: '%s': can't print (error #%u) or copy (error #%u)", rec->dialog_name, entry,
                 (unsigned)print_error, (unsigned)copy_error);
      }
    }
    StrListFree(&entries);
  }
  for (int p = 0; p < StrListCount(&printers); ++p) {
    const char* printer = StrListGet(&printers, p);
    if (rec->PrintReceived(rec->fax_slot, printer, "Fax")) {
      LogWrite("%s: print job created for %s", rec->dialog_name, printer);
    } else {
      LogWrite("%s: print job failed for %s", rec->dialog_name, printer);
    }
  }
  StrListFree(&printers);
}

void FaxInDeliver(HostRecord* rec, uint32_t sortid, const ContactRecord* contacts, int count) {
  if (!rec) return;
  // The received fax's name and path.
  char name[kNameSize];
  char base_path[kPathSize];
  if (!FaxInBaseName(rec, name, base_path)) {
    LogWrite("%s: error: no path for the received fax %s", rec->dialog_name, name);
    return;
  }

  // The host converts; what it could not write is a warning, and at
  // least the SFF data is kept.
  int pages = 0;
  int written = rec->ConvertReceived(rec->fax_slot, base_path, kConvertPdf | kConvertTiff | kConvertPng, &pages);
  if (!(written & kConvertPdf)) LogWrite("%s: warning: can't convert data to PDF file", rec->dialog_name);
  if (!(written & kConvertTiff)) LogWrite("%s: warning: can't convert data to TIFF file", rec->dialog_name);
  if (!(written & kConvertPng)) LogWrite("%s: warning: can't convert data to PNG file", rec->dialog_name);
  if (written == 0) rec->ConvertReceived(rec->fax_slot, base_path, kConvertSff, nullptr);

  // One journal row per owner, each announced to the web front end.
  char journal[32];
  FaxInJournalText(journal, sizeof journal, pages);
  for (int i = 0; contacts && i < count; ++i) {
    uint32_t row = DbWriteLogfile(rec, i == 0 ? sortid : 0, &contacts[i], journal, name, 0);
    char row_text[16];
    snprintf(row_text, sizeof row_text, "%08x", row);
    JobNotify(rec, row_text, contacts[i].userid, 0);
  }

  // The files the mail and the folder copies take: as the settings allow,
  // and only those the conversion wrote.
  int mask = kConvertPdf | kConvertTiff | kConvertPng;
  if (DbConfigGetBool(rec, "boolNoPDFMail")) mask &= ~kConvertPdf;
  if (DbConfigGetBool(rec, "boolNoTIFFMail")) mask &= ~kConvertTiff;
  if (DbConfigGetBool(rec, "boolNoPNGMail")) mask &= ~kConvertPng;
  mask &= written;

  // The mail to the owners, with the files and the preview.
  char pdf[kPathSize], tif[kPathSize], png[kPathSize];
  WithExtension(pdf, base_path, ".pdf");
  WithExtension(tif, base_path, ".tif");
  WithExtension(png, base_path, ".png");
  const char* attachments[2] = {mask & kConvertPdf ? pdf : nullptr, mask & kConvertTiff ? tif : nullptr};
  const char* preview = mask & kConvertPng ? png : nullptr;
  int kind = strcasecmp(rec->dialog_name, FAX_IN_TICKET_DIALOG) == 0 ? kMailKindTicketFax : kMailKindFaxReceived;
  MailNotify(rec, contacts, count, attachments, 2, preview, kind, pages);

  // The copies to the owners' printers and folders.
  if (contacts && count > 0) FaxInPrintOrCopy(rec, contacts, count, base_path, mask);
}

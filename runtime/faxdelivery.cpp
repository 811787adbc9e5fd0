// Received fax delivery.
#include "runtime/faxdelivery.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/folders.h"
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

constexpr int kNameSize = 128;
// "fax_" date '_' time "_(" ... ")", the claim's suffix ("_9999") and
// ".pdf": the name without the number.
constexpr int kNameFixed = 4 + 8 + 1 + 6 + 2 + 1 + FILE_CLAIM_SUFFIX_ROOM + 4;

// The base path's extension replaced (ext with its dot).
void WithExtension(char* out, const char* base_path, const char* ext) {
  StrLCopy(out, base_path, kPathSize);
  ReplaceExtension(out, kPathSize, ext + 1);
}

// The private folder of the service for received faxes that have no folder
// of their own: "vaun-fax.in-<uid>/" in the temporary folder, made by this
// user with access for nobody else. A folder of that name that is not such a
// folder (another user's, a link, open to others) is never used: a new
// private folder with a name of its own is made instead. 0 when none can be
// had.
int PrivateFaxFolder(char* out, int size) {
  char temp[kPathSize];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) return 0;
  if (!FaxInPrivateFolderName(out, size)) return 0;
  out[strlen(out) - 1] = 0;
  if (!FolderMakePrivate(out)) {
    if (GetLastError() != ERROR_ACCESS_DENIED) {
      LogSystemError("faxdelivery", out, "can't create the folder", GetLastError());
      return 0;
    }
    LogError("faxdelivery", out, "not a private folder of this service; a new one is made");
    char prefix[32];
    snprintf(prefix, sizeof prefix, "vaun-fax.in-%u-", static_cast<unsigned>(geteuid()));
    return FileCreateTempFolder(out, size, temp, prefix);
  }
  return StrLCat(out, "/", size) < size;
}

}  // namespace

int FaxInPrivateFolderName(char* out, int size) {
  char temp[kPathSize];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) return 0;
  return snprintf(out, size, "%svaun-fax.in-%u/", temp, static_cast<unsigned>(geteuid())) < size ? 1 : 0;
}

namespace {

// The folder of received faxes, ending in '/': "/fax.in/" as configured, or
// the private folder of the service when that is not configured. 0 when
// there is none.
int FaxInFolder(char* out, int size, int* private_folder) {
  *private_folder = 0;
  if (MapVirtualPath(out, size, FAX_IN_FOLDER)) return 1;
  *private_folder = 1;
  return PrivateFaxFolder(out, size);
}

// Claims a base name and base path for a fax received now from the caller
// in the folder, through the system's one claim of names: the ".pdf" is
// created exclusively (another call or host receiving at the same moment
// cannot take it) with the mode of all files of a fax, and the name is kept
// only when no other file of it exists; else "_2", "_3", ... are tried. The
// caller's number reaches the name only made safe, and is shortened when the
// whole path would not fit. 0 when no name can be claimed (logged).
int FaxInClaim(HostRecord* rec, const char* folder, char* name, char* base_path) {
  static const char* const kOthers[] = {".tif", ".png", ".sff", nullptr};
  int room = kPathSize - 1 - static_cast<int>(strlen(folder)) - kNameFixed;
  if (room < 0) {
    LogError(rec->dialog_name, folder, "folder leaves no room for the name of a received fax");
    return 0;
  }
  if (room > kNameSize - 1 - kNameFixed) room = kNameSize - 1 - kNameFixed;
  char phone[kNameSize];
  StrLCopy(phone, rec->calling_number, room + 1 < kNameSize ? room + 1 : kNameSize);
  TimeValue now = TimeNow();
  char stem[2 * kNameSize];
  snprintf(stem, sizeof stem, "fax_%04d%02d%02d_%02d%02d%02d_(%s)", TimeYear(now) % 10000, TimeMonth(now) % 100,
           TimeDay(now) % 100, TimeHour(now) % 100, TimeMinute(now) % 100, TimeSecond(now) % 100, phone);
  SanitizeFileName(stem);
  char claimed[kNameSize];
  if (FileClaimName(folder, stem, ".pdf", kOthers, claimed, kNameSize - 4, base_path, kPathSize)) {
    StrLCopy(name, claimed, kNameSize);
    StrLCat(name, ".pdf", kNameSize);
    return 1;
  }
  DWORD err = GetLastError();
  if (err == ERROR_FILE_EXISTS) {
    LogError(rec->dialog_name, folder, "no free name for a received fax");
  } else {
    LogSystemError(rec->dialog_name, folder, "can't create a received fax", err);
  }
  return 0;
}

// The claimed ".pdf" when the conversion wrote no PDF into it.
void DropEmptyClaim(const char* base_path, int written) {
  if (!(written & kConvertPdf)) FileRemoveIfEmpty(base_path);
}

// Converts the fax into a claimed name in the folder; what was written, and
// at least the received data (".sff") when no document could be made.
int FaxInStore(HostRecord* rec, const char* folder, char* name, char* base_path, int* pages, bool warn) {
  if (!FaxInClaim(rec, folder, name, base_path)) return 0;
  int written = rec->ConvertReceived(rec->fax_slot, base_path, kConvertPdf | kConvertTiff | kConvertPng, pages);
  if (warn) {
    if (!(written & kConvertPdf)) LogWarning(rec->dialog_name, nullptr, "can't convert data to PDF file");
    if (!(written & kConvertTiff)) LogWarning(rec->dialog_name, nullptr, "can't convert data to TIFF file");
    if (!(written & kConvertPng)) LogWarning(rec->dialog_name, nullptr, "can't convert data to PNG file");
  }
  if (written == 0) written = rec->ConvertReceived(rec->fax_slot, base_path, kConvertSff, nullptr) & kConvertSff;
  DropEmptyClaim(base_path, written);
  return written;
}

// The name of the file that stands for the fax in the journal: the PDF, else
// the TIFF, the PNG or the received data, whichever was written; empty when
// none was.
void StoredName(char* out, const char* name, int written) {
  static const struct {
    int bit;
    const char* ext;
  } kinds[] = {{kConvertPdf, ".pdf"}, {kConvertTiff, ".tif"}, {kConvertPng, ".png"}, {kConvertSff, ".sff"}};
  out[0] = 0;
  for (const auto& k : kinds) {
    if (!(written & k.bit)) continue;
    StrLCopy(out, name, kNameSize);
    ReplaceExtension(out, kNameSize, k.ext + 1);
    return;
  }
}

// Copies the file beside base_path with ext into the folder; 0 or the copy's
// system error.
DWORD CopyIntoFolder(HostRecord* rec, const char* base_path, const char* ext, const char* folder) {
  char source[kPathSize];
  WithExtension(source, base_path, ext);
  char target[kPathSize];
  if (PathJoin(target, sizeof target, folder, PathFileName(source)) >= (int)sizeof target)
    return ERROR_FILENAME_EXCED_RANGE;
  if (!CopyFileA(source, target, TRUE)) {
    DWORD err = GetLastError();
    return err ? err : ERROR_WRITE_FAULT;  // a failed copy is never reported as made
  }
  LogNote(rec->dialog_name, target, "file copied");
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
      if (copy_error == ERROR_PATH_NOT_FOUND && !(mask & (kConvertPdf | kConvertTiff))) {
        // Nothing was to be copied: no failure, only an entry that is of no use.
        LogWarning(rec->dialog_name, entry, "names neither a printer nor a folder");
      } else if (copy_error) {
        LogError(rec->dialog_name, entry, "can't print (error #%u) or copy (error #%u)", (unsigned)print_error,
                 (unsigned)copy_error);
      }
    }
    StrListFree(&entries);
  }
  for (int p = 0; p < StrListCount(&printers); ++p) {
    const char* printer = StrListGet(&printers, p);
    if (rec->PrintReceived(rec->fax_slot, printer, "Fax")) {
      LogNote(rec->dialog_name, printer, "print job created");
    } else {
      LogError(rec->dialog_name, printer, "print job failed");
    }
  }
  StrListFree(&printers);
}

void FaxInDeliver(HostRecord* rec, uint32_t sortid, const ContactRecord* contacts, int count) {
  if (!rec) return;
  // A name claimed in the folder of received faxes, and the host's
  // conversion into it. What the host could not write is a warning; without
  // any document at least the received data is kept. When nothing at all
  // could be written there (a full disk, a missing folder), the fax is kept
  // in the service's private folder instead.
  char folder[kPathSize];
  char name[kNameSize] = "";
  char base_path[kPathSize] = "";
  int pages = 0;
  int written = 0;
  int private_folder = 0;
  bool stored = false;
  if (FaxInFolder(folder, sizeof folder, &private_folder)) {
    written = FaxInStore(rec, folder, name, base_path, &pages, true);
    stored = written != 0;
  }
  // A fax that the fax folder could not take is kept, whole, in the
  // service's private folder: it is journaled, mailed and filed from there
  // like any fax, and the mail says where it lies.
  char kept_note[kPathSize + 256] = "";
  if (!stored) {
    char keep[kPathSize];
    int kept = 0;
    int kept_pages = 0;
    if (!private_folder && PrivateFaxFolder(keep, sizeof keep)) {
      kept = FaxInStore(rec, keep, name, base_path, &kept_pages, false);
    }
    if (kept) {
      char kept_file[kNameSize];
      StoredName(kept_file, name, kept);
      char kept_path[kPathSize];
      PathJoin(kept_path, sizeof kept_path, keep, kept_file);
      LogError(rec->dialog_name, nullptr, "received fax not stored in the fax folder; its data is kept in %s",
               kept_path);
      snprintf(kept_note, sizeof kept_note, FAX_IN_KEPT_NOTE, kept_path);
      written = kept;
      if (kept_pages > 0) pages = kept_pages;
      stored = true;
    } else {
      LogError(rec->dialog_name, nullptr, "received fax not stored: no file could be written");
      name[0] = 0;
      base_path[0] = 0;
    }
  }
  if (stored && !(written & (kConvertPdf | kConvertTiff | kConvertPng))) {
    LogError(rec->dialog_name, nullptr, "no document made of the received fax; the received data is kept as %s",
             PathFileName(base_path));
  }

  // One journal row per owner, each announced to the web front end;
  // the row names the file that exists, or none.
  char journal[64];
  FaxInJournalText(journal, sizeof journal, pages);
  if (!stored) StrLCat(journal, FAX_IN_NOT_STORED, sizeof journal);
  char journal_name[kNameSize];
  StoredName(journal_name, name, written);
  for (int i = 0; contacts && i < count; ++i) {
    uint32_t row =
        DbWriteLogfile(rec, i == 0 ? sortid : 0, &contacts[i], journal, journal_name[0] ? journal_name : nullptr, 0);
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

  // The mail; a fax that was not stored says so.
  char pdf[kPathSize], tif[kPathSize], png[kPathSize];
  WithExtension(pdf, base_path, ".pdf");
  WithExtension(tif, base_path, ".tif");
  WithExtension(png, base_path, ".png");
  const char* attachments[2] = {mask & kConvertPdf ? pdf : nullptr, mask & kConvertTiff ? tif : nullptr};
  const char* preview = mask & kConvertPng ? png : nullptr;
  int kind = strcasecmp(rec->dialog_name, FAX_IN_TICKET_DIALOG) == 0 ? kMailKindTicketFax : kMailKindFaxReceived;
  if (kept_note[0] && (attachments[0] || attachments[1])) StrLCat(kept_note, FAX_IN_KEPT_ATTACHED, sizeof kept_note);
  const char* note = !stored ? kMailNoteNotStored : kept_note[0] ? kept_note : nullptr;
  MailNotifyNote(rec, contacts, count, attachments, 2, preview, kind, pages, note);

  // Printers and folders: printing takes the received data itself.
  if (contacts && count > 0) FaxInPrintOrCopy(rec, contacts, count, base_path, mask);
}

// Received fax delivery: the fax in the host's fax slot is converted by the
// host into PDF, TIFF and PNG files in the virtual folder "/fax.in/",
// journaled once per owner, announced to the web front end, mailed to the
// owners, and printed on the printers or copied into the folders that the
// owners' email lists name beside their mail addresses.
#pragma once
#include <cstdint>

#include "runtime/contacts.h"
#include "runtime/hostrec.h"

// The virtual folder of received faxes.
#define FAX_IN_FOLDER "/fax.in/"
// Appended to the journal text of a received fax that could not be stored.
#define FAX_IN_NOT_STORED ", nicht gespeichert"
// The mail's sentence for a fax that the folder of received faxes could not
// take and that is kept in the service's private folder (%s: the kept file),
// followed, when files are attached, by the second sentence.
#define FAX_IN_KEPT_NOTE "Das Fax konnte nicht im Faxordner gespeichert werden und liegt in %s. "
#define FAX_IN_KEPT_ATTACHED "Es wurde als Dateianhang an diese Benachrichtigung angef\xFCgt. "
// The dialog name under which a received fax is mailed as a ticket fax.
#define FAX_IN_TICKET_DIALOG "ORVILEX Ticket-Faxempfang"

// Delivers the fax of rec->fax_slot to the contacts. The fax gets a name of
// its own in the folder of received faxes (claimed atomically, so faxes
// received at the same moment by other calls or hosts never share one), or
// in the service's private folder when no such folder is configured. Every
// file of a fax has the mode of the system's shared files (FILE_MODE_SHARED),
// and so have its copies in the contacts' folders. The journal rows name
// only a file that was written. A fax of which nothing could be written in
// the folder of received faxes is kept in the private folder, logged as an
// error, and journaled, mailed and filed from there, the mail saying where
// it lies; only a fax that could be kept nowhere is journaled and mailed as
// not stored. sortid 0 makes every journal row a new one; otherwise the
// first contact's row updates that row.
void FaxInDeliver(HostRecord* rec, uint32_t sortid, const ContactRecord* contacts, int count);

// The name of the service's private folder for received faxes, ending in
// '/' ("vaun-fax.in-<uid>/" in the temporary folder), whether it exists or
// not; 0 when it does not fit.
int FaxInPrivateFolderName(char* out, int size);

// Prints on the contacts' printers (once per printer, ignoring case, unless
// profile [main] print_duplicates is yes) or copies the files of the mask
// (2 PDF, 4 TIFF) into their folders; mail addresses are skipped.
void FaxInPrintOrCopy(HostRecord* rec, const ContactRecord* contacts, int count, const char* base_path, int mask);

// Copies the ".pdf" (mask bit 2), then the ".tif" (bit 4) beside base_path
// into the folder without overwriting, logging each copy made; stops at the
// first failed copy. 0 when all were made, else that copy's system error (not
// logged; ERROR_PATH_NOT_FOUND when folder names no existing folder).
int FaxInCopyToFolder(HostRecord* rec, const char* base_path, const char* folder, int mask);

// 0 when a print device context can be created for the name, else the
// system error of that attempt.
int IsPrinterName(const char* name);

// The journal text of a received fax of that many pages: "Faxempfang", or
// "Faxempfang (1 Seite)", "Faxempfang (3 Seiten)" (size: at least 32).
void FaxInJournalText(char* out, int size, int pages);

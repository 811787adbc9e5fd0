// Printing page bitmaps on a printer through the print spooler: one sheet per
// page, every page scaled by the factor that makes the first page's width fill
// the printable width of the sheet (or, with profile [main] printmode=1, the
// whole physical width of the sheet, edge to edge).
#pragma once
#include "imaging/pagebitmap.h"
#include "imaging/pdf.h"

// Prints count pages on the named printer as one document. 1 when every page
// was printed and the document ended (a count of 0 prints an empty document);
// 0 without logging for null pages or a null printer name; 0 after logging
// "print error: ..." when the printer cannot be opened, the document cannot
// be started or a page fails (the document is then aborted, nothing partial
// is left in the spooler). A null document name prints as "".
int PrintDoc(PageBitmap* pages, int count, const char* printer, const char* document);

// Printing one page at a time, as PrintDoc does. The document is one PDF
// written by the PDF writer, one sheet per page, and handed to the printer
// whole when it ends: a black-and-white page goes at one bit per pixel,
// coded as Group 4, whether it comes as pixels or as bits.
// PrintJobBegin opens the printer and starts a document of count pages (0
// after logging when it cannot); PrintJobPage and PrintJobBits add the next
// page (the first page's width sets the scale of every page) and on failure
// log, abort the document and return 0; PrintJobEnd ends the document when
// ok is non-zero and every page was added (1 when the spooler took it), else
// aborts it (0).
struct PrintJob {
  HDC dc;          // the printer; null once ended
  PdfWriter pdf;   // the document being written
  char path[260];  // its temporary file
  int pages;       // pages added
};
int PrintJobBegin(PrintJob* job, const char* printer, const char* document, int count);
int PrintJobPage(PrintJob* job, const PageBitmap* page);
int PrintJobBits(PrintJob* job, const BitPage* page);
// The next page as Group 4 data of a black-and-white page of that size.
int PrintJobG4(PrintJob* job, int width, int height, const uint8_t* g4, int length);
int PrintJobEnd(PrintJob* job, int ok);

// FaxSlotPrint (imaging/fax.h, beside the slots) prints a slot's fax the
// same way: the Group 4 pages its conversion kept (PrintJobG4), or, before
// any conversion, its SFF pages read at one bit per pixel.

// Test routine, not used by the system: prints the pages of "test.tif" in the
// working folder on the printer "Microsoft XPS Document Writer" as document
// "test", logging "pic = %d" when there are none or "PrintDoc = %d" after.
void TestPrintDoc();

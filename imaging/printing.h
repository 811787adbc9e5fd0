// Printing page bitmaps on a printer through the print spooler: one sheet per
// page, every page scaled by the factor that makes the first page's width fill
// the printable width of the sheet (or, with profile [main] printmode=1, the
// whole physical width of the sheet, edge to edge).
#pragma once
#include "imaging/pagebitmap.h"

// Prints count pages on the named printer as one document. 1 when every page
// was printed and the document ended (a count of 0 prints an empty document);
// 0 without logging for null pages or a null printer name; 0 after logging
// "print error: ..." when the printer cannot be opened, the document cannot
// be started or a page fails (the document is then aborted, nothing partial
// is left in the spooler). A null document name prints as "".
int PrintDoc(PageBitmap* pages, int count, const char* printer, const char* document);

// Printing one page at a time, as PrintDoc does: PrintJobBegin opens the
// printer and starts the document (0 after logging when it cannot);
// PrintJobPage prints the next page (the first page's width sets the scale
// of every page; it gets a drawing context) and on failure logs, aborts the
// document and returns 0; PrintJobEnd ends the document when ok is non-zero
// (1 when the spooler took it) or aborts it (0).
struct PrintJob {
  HDC dc;       // null once ended
  int target;   // width in device pixels the first page is scaled to
  float shift;  // horizontal offset of the page
  float scale;
  int pages;  // pages printed
};
int PrintJobBegin(PrintJob* job, const char* printer, const char* document);
int PrintJobPage(PrintJob* job, PageBitmap* page);
int PrintJobEnd(PrintJob* job, int ok);

// FaxSlotPrint (imaging/fax.h, beside the slots) prints a slot's SFF data
// the same way, reading and printing one page at a time.

// Test routine, not used by the system: prints the pages of "test.tif" in the
// working folder on the printer "Microsoft XPS Document Writer" as document
// "test", logging "pic = %d" when there are none or "PrintDoc = %d" after.
void TestPrintDoc();

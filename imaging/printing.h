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

// FaxSlotPrint (imaging/fax.h, beside the slots) prints a slot's SFF data
// with PrintDoc: parse with SFFParse, PrintDoc(pages, count, printer,
// document), release the pages, return PrintDoc's result.

// Test routine, not used by the system: prints the pages of "test.tif" in the
// working folder on the printer "Microsoft XPS Document Writer" as document
// "test", logging "pic = %d" when there are none or "PrintDoc = %d" after.
void TestPrintDoc();

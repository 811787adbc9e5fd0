// The transmission report of a sent fax: a one-page PDF beside the sent
// document, showing a framed block with sender, recipient, start and end
// time, page count, speed and resolution and the outcome above the top of the
// document's first page.
#pragma once
#include "imaging/pagebitmap.h"
#include "runtime/hostrec.h"

// Height of the white band above the document on the report page.
#define FAX_REPORT_BAND 600

// Renders the report for the SFF or TIFF document data and writes it as
// base_path with its extension replaced by "report.pdf" (fax_x.pdf gives
// fax_x.report.pdf; a path without an extension gets ".report.pdf"). The file
// appears complete or not at all. 1 when written; 0 without logging for a
// null record or data or a size of 0 or less; 0 after logging "error writing
// fax report: ..." when the data cannot be parsed, the path does not fit or
// the PDF cannot be written. Same arguments as the host service MakeReport.
int WriteFaxReport(const FaxReportRecord* report, const void* data, int size, const char* base_path);

// The page of the report before it is written (exposed for tests): the
// caller releases it with BmpFree. Null after logging as above when the data
// cannot be parsed.
PageBitmap* FaxReportRender(const FaxReportRecord* report, const void* data, int size);

// The value texts of the seven rows (Windows-1252), each at most 127
// characters, for a document of doc_pages pages.
void FaxReportValues(const FaxReportRecord* report, int doc_pages, char values[7][128]);

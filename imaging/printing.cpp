// Printing page bitmaps: one printer document per call, one sheet per page,
// written as PDF by the PDF writer with every page at the scale that takes
// the first page's width to the target width of the sheet.
#include "imaging/printing.h"

#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/profile.h"
#include "imaging/tiffpages.h"
#include "platform/win_file.h"
#include "platform/win_print.h"

namespace {

// The printer's sheet in points: the printable area, and where the pages go
// (printmode 1: the first page's width fills the whole sheet from its left
// edge, so what falls into the unprintable margin is lost).
PdfSheet SheetOf(HDC dc) {
  const float pt = 72.0f / (float)GetDeviceCaps(dc, LOGPIXELSX);
  const float phys_w = (float)GetDeviceCaps(dc, PHYSICALWIDTH), phys_h = (float)GetDeviceCaps(dc, PHYSICALHEIGHT);
  const float off_x = (float)GetDeviceCaps(dc, PHYSICALOFFSETX), off_y = (float)GetDeviceCaps(dc, PHYSICALOFFSETY);
  const float horz = (float)GetDeviceCaps(dc, HORZRES), vert = (float)GetDeviceCaps(dc, VERTRES);
  PdfSheet sheet;
  sheet.width = phys_w * pt;
  sheet.height = phys_h * pt;
  sheet.area_x = off_x * pt;
  sheet.area_y = (phys_h - off_y - vert) * pt;
  sheet.area_w = horz * pt;
  sheet.area_h = vert * pt;
  const bool whole = ProfileGetInt("main", "printmode") == 1;
  sheet.left = whole ? 0.0f : sheet.area_x;
  sheet.fill = whole ? sheet.width : sheet.area_w;
  return sheet;
}

// Gives the job up: the document is aborted and its file removed.
int Abort(PrintJob* job) {
  if (!job->dc) return 0;
  PdfWriterEnd(&job->pdf, job->path, 0);
  DeleteFileA(job->path);
  AbortDoc(job->dc);
  DeleteDC(job->dc);
  job->dc = nullptr;
  return 0;
}

}  // namespace

int PrintJobBegin(PrintJob* job, const char* printer, const char* document, int count) {
  job->dc = nullptr;
  job->pages = 0;
  job->path[0] = 0;
  memset(&job->pdf, 0, sizeof job->pdf);
  if (!printer || count < 0) return 0;
  HDC dc = CreateDCA("WINSPOOL", printer, nullptr, nullptr);
  if (!dc) {
    LogSystemError("print", printer, "CreateDC() failed", GetLastError());
    return 0;
  }
  DOCINFOA info = {(int)sizeof(DOCINFOA), document ? document : "", nullptr, nullptr, 0};
  int id = StartDocA(dc, &info);
  if (id <= 0) {
    LogError("print", printer, "StartDoc() returned %d", id);
    DeleteDC(dc);
    return 0;
  }
  FILE* f = FileCreateTemp(job->path, sizeof job->path, "pdf");
  if (f) fclose(f);
  const PdfSheet sheet = SheetOf(dc);
  if (!f || !PdfWriterBeginSheets(&job->pdf, job->path, count, &sheet)) {
    if (!f) LogError("print", printer, "can't create a temporary file");
    if (f) DeleteFileA(job->path);
    AbortDoc(dc);
    DeleteDC(dc);
    return 0;
  }
  job->dc = dc;
  return 1;
}

int PrintJobPage(PrintJob* job, const PageBitmap* page) {
  if (!job->dc) return 0;
  if (!page || !PdfWriterAddPage(&job->pdf, page)) return Abort(job);
  job->pages++;
  return 1;
}

int PrintJobBits(PrintJob* job, const BitPage* page) {
  if (!job->dc) return 0;
  if (!page || !PdfWriterAddBits(&job->pdf, page)) return Abort(job);
  job->pages++;
  return 1;
}

int PrintJobG4(PrintJob* job, int width, int height, const uint8_t* g4, int length) {
  if (!job->dc) return 0;
  BitPage page;
  memset(&page, 0, sizeof page);
  page.width = width;
  page.height = height;
  if (!g4 || !PdfWriterAddG4(&job->pdf, &page, g4, length)) return Abort(job);
  job->pages++;
  return 1;
}

int PrintJobEnd(PrintJob* job, int ok) {
  if (!job->dc) return 0;
  if (!ok || !PdfWriterEnd(&job->pdf, job->path, 1)) return Abort(job);
  int size = 0;
  char* pdf = FileReadAll(job->path, &size);
  DeleteFileA(job->path);
  // A job that the spooler could not take is a failure, not a printed fax.
  if (!pdf || PrinterWriteDoc(job->dc, pdf, (size_t)size, job->pages) <= 0 || EndDoc(job->dc) <= 0) {
    LogSystemError("print", nullptr, "print job not taken", GetLastError());
    ok = 0;
    AbortDoc(job->dc);
  }
  free(pdf);
  DeleteDC(job->dc);
  job->dc = nullptr;
  return ok ? 1 : 0;
}

int PrintDoc(PageBitmap* pages, int count, const char* printer, const char* document) {
  if (!pages || !printer || count < 0) return 0;
  PrintJob job;
  if (!PrintJobBegin(&job, printer, document, count)) return 0;
  for (int i = 0; i < count; i++)
    if (!PrintJobPage(&job, &pages[i])) return 0;
  return PrintJobEnd(&job, 1);
}

void TestPrintDoc() {
  PageBitmap* pages = nullptr;
  int count = TIFFReadAll(&pages, "test.tif");
  if (count <= 0 || !pages) {
    LogNote("print", nullptr, "pic = %d", count);
    free(pages);
    return;
  }
  LogNote("print", nullptr, "PrintDoc = %d", PrintDoc(pages, count, "Microsoft XPS Document Writer", "test"));
  for (int i = 0; i < count; i++) BmpDestroy(&pages[i]);
  free(pages);
}

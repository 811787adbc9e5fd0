// Printing page bitmaps: one printer document per call, one sheet per page,
// all pages drawn through one world transform that scales the first page's
// width to the target width of the sheet.
#include "imaging/printing.h"

#include <cstdlib>

#include "core/folders.h"
#include "core/log.h"
#include "core/profile.h"
#include "imaging/tiffpages.h"
#include "platform/win_print.h"

int PrintJobBegin(PrintJob* job, const char* printer, const char* document) {
  job->dc = nullptr;
  job->pages = 0;
  if (!printer) return 0;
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
  // Target width: the whole sheet (shifted left over the unprintable margin)
  // or the printable area.
  if (ProfileGetInt("main", "printmode") == 1) {
    job->target = GetDeviceCaps(dc, PHYSICALWIDTH);
    job->shift = -(float)GetDeviceCaps(dc, PHYSICALOFFSETX);
  } else {
    job->target = GetDeviceCaps(dc, HORZRES);
    job->shift = 0.0f;
  }
  job->scale = 1.0f;
  SetGraphicsMode(dc, GM_ADVANCED);
  job->dc = dc;
  return 1;
}

int PrintJobPage(PrintJob* job, PageBitmap* page) {
  if (!job->dc) return 0;
  // The first page's scale holds for the whole document.
  if (job->pages == 0 && page->width > 0) job->scale = (float)job->target / (float)page->width;
  const XFORM xform = {job->scale, 0.0f, 0.0f, job->scale, job->shift, 0.0f};
  SetWorldTransform(job->dc, &xform);
  int result = StartPage(job->dc);
  if (result > 0) {
    BmpCreateDC(page);
    BmpDraw(job->dc, 0, 0, page);
    result = EndPage(job->dc);
  }
  if (result <= 0) {
    LogSystemError("print", nullptr, "page not printed", GetLastError());
    PrintJobEnd(job, 0);
    return 0;
  }
  job->pages++;
  return 1;
}

int PrintJobEnd(PrintJob* job, int ok) {
  if (!job->dc) return 0;
  if (!ok) {
    AbortDoc(job->dc);
  } else if (EndDoc(job->dc) <= 0) {
    // A job that the spooler could not take is a failure, not a printed fax.
    LogSystemError("print", nullptr, "print job not taken", GetLastError());
    ok = 0;
  }
  DeleteDC(job->dc);
  job->dc = nullptr;
  return ok ? 1 : 0;
}

int PrintDoc(PageBitmap* pages, int count, const char* printer, const char* document) {
  if (!pages || !printer || count < 0) return 0;
  PrintJob job;
  if (!PrintJobBegin(&job, printer, document)) return 0;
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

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

int PrintDoc(PageBitmap* pages, int count, const char* printer, const char* document) {
  if (!pages || !printer || count < 0) return 0;
  HDC dc = CreateDCA("WINSPOOL", printer, nullptr, nullptr);
  if (!dc) {
    LogSystemError("print error: CreateDC():", GetLastError());
    return 0;
  }
  DOCINFOA info = {(int)sizeof(DOCINFOA), document ? document : "", nullptr, nullptr, 0};
  int job = StartDocA(dc, &info);
  if (job <= 0) {
    LogWrite("print error: StartDoc() returned %d", job);
    DeleteDC(dc);
    return 0;
  }

  // Target width: the whole sheet (shifted left over the unprintable margin)
  // or the printable area.
  int target;
  float shift = 0.0f;
  if (ProfileGetInt("main", "printmode") == 1) {
    target = GetDeviceCaps(dc, PHYSICALWIDTH);
    shift = -(float)GetDeviceCaps(dc, PHYSICALOFFSETX);
  } else {
    target = GetDeviceCaps(dc, HORZRES);
  }
  // The first page's scale holds for the whole document.
  const float scale = count > 0 && pages[0].width > 0 ? (float)target / (float)pages[0].width : 1.0f;
  SetGraphicsMode(dc, GM_ADVANCED);
  const XFORM xform = {scale, 0.0f, 0.0f, scale, shift, 0.0f};

  for (int i = 0; i < count; i++) {
    SetWorldTransform(dc, &xform);
    int result = StartPage(dc);
    if (result > 0) {
      BmpCreateDC(&pages[i]);
      BmpDraw(dc, 0, 0, &pages[i]);
      result = EndPage(dc);
    }
    if (result <= 0) {
      LogSystemError("print error:", GetLastError());
      AbortDoc(dc);
      DeleteDC(dc);
      return 0;
    }
  }
  // A job that the spooler could not take is a failure, not a printed fax.
  if (EndDoc(dc) <= 0) {
    LogSystemError("print error:", GetLastError());
    DeleteDC(dc);
    return 0;
  }
  DeleteDC(dc);
  return 1;
}

void TestPrintDoc() {
  PageBitmap* pages = nullptr;
  int count = TIFFReadAll(&pages, "test.tif");
  if (count <= 0 || !pages) {
    LogWrite("pic = %d", count);
    free(pages);
    return;
  }
  LogWrite("PrintDoc = %d", PrintDoc(pages, count, "Microsoft XPS Document Writer", "test"));
  for (int i = 0; i < count; i++) BmpDestroy(&pages[i]);
  free(pages);
}

// The logo and the headline laid on outgoing fax pages, one page at a time:
// the pieces behind OverlayLogo and StampHeadline (imaging/fax.h) for the
// routines that read, stamp and write a document page by page.
#pragma once
#include "imaging/pagebitmap.h"
#include "platform/win_gdi.h"

// The logo picture (the program's path with ".png", or the path set with
// FaxSetLogoPath) in a record of its own (BmpFree), or null when there is no
// readable logo.
PageBitmap* FaxLoadLogo(void);
// Lays the logo over the top left corner of the page by its alpha.
void FaxBlendLogo(PageBitmap* page, const PageBitmap* logo);

// One headline run over a document of count pages: the font and the time
// text are made once; width is the width of the first page, used for every
// page (set it before the first stamp).
struct FaxHeadline {
  HFONT font;
  char when[64];
  const char* left;
  const char* middle;
  int width;
  int count;
};
// 1, or 0 when the font cannot be created.
int FaxHeadlineBegin(FaxHeadline* headline, const char* left, const char* middle, int count);
// Stamps the headline of page index (from 0) into the page's context.
void FaxHeadlineStamp(const FaxHeadline* headline, HDC dc, int index);
void FaxHeadlineEnd(FaxHeadline* headline);

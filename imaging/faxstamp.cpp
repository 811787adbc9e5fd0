// The logo and the headline of outgoing fax pages, and the drawing helpers
// they and the transmission report use.
#include "imaging/faxstamp.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/files.h"
#include "core/strutil.h"
#include "core/timetext.h"
#include "imaging/fax.h"
#include "imaging/pngio.h"
#include "platform/win_module.h"

namespace {

// logo_lock guards logo_override, which FaxSetLogoPath writes while LogoPath may read it from
// another thread.
std::mutex logo_lock;
char logo_override[kPathSize];

// Gives the path set by FaxSetLogoPath when there is one, else the running program's own path with
// its extension replaced by ".png"; gives an empty string when the program path cannot be had
// whole.
void LogoPath(char* out, int size) {
  {
    std::lock_guard<std::mutex> guard(logo_lock);
    if (logo_override[0]) {
      StrLCopy(out, logo_override, size);
      return;
    }
  }
  out[0] = 0;
  DWORD n = GetModuleFileNameA(nullptr, out, (DWORD)size);
  // A return equal to size means the name was cut to fit, so a shortened path would point at the
  // wrong file.
  if (n == 0 || n >= (DWORD)size) {
    out[0] = 0;
    return;
  }
  ReplaceExtension(out, size, ".png");
}

}  // namespace

// ---------------------------------------------------------------------------
// Logo

void FaxSetLogoPath(const char* path) {
  std::lock_guard<std::mutex> guard(logo_lock);
  StrLCopy(logo_override, path ? path : "", sizeof logo_override);
}

PageBitmap* FaxLoadLogo(void) {
  char path[kPathSize];
  LogoPath(path, sizeof path);
  if (!path[0] || !FileExists(path)) return nullptr;
  PageBitmap* logo = nullptr;
  if (PNGRead(&logo, path) != 1) {
    // Whatever PNGRead left in logo on a failed read is released here.
    BmpFree(logo);
    return nullptr;
  }
  return logo;
}

// Only the overlap of page and logo, from the top left corner, is blended per channel by the
// logo's alpha, and the result is always opaque: with alpha 128, a page channel of 255 and a logo
// channel of 0, the result is (255 * 127 + 0) / 255 = 127.
void FaxBlendLogo(PageBitmap* page, const PageBitmap* logo) {
  int rows = page->height < logo->height ? page->height : logo->height;
  int cols = page->width < logo->width ? page->width : logo->width;
  for (int y = 0; y < rows; y++) {
    uint32_t* dst = BmpRow(page, y);
    const uint32_t* src = BmpRow(logo, y);
    if (!dst || !src) continue;
    for (int x = 0; x < cols; x++) {
      uint32_t d = dst[x], s = src[x];
      uint32_t a = s >> 24;
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        uint32_t pc = (d >> shift) & 0xFF, lc = (s >> shift) & 0xFF;
        out |= ((pc * (255 - a) + lc * a) / 255) << shift;
      }
      dst[x] = out;
    }
  }
}

// The logo is read once for all pages; 0 means there is no readable logo and the pages are left
// untouched.
int OverlayLogo(PageBitmap* pages, int count) {
  PageBitmap* logo = FaxLoadLogo();
  if (!logo) return 0;
  for (int p = 0; p < count; p++) FaxBlendLogo(&pages[p], logo);
  BmpFree(logo);
  return 1;
}

// ---------------------------------------------------------------------------
// Headline

int FaxHeadlineBegin(FaxHeadline* h, const char* left, const char* middle, int count) {
  memset(h, 0, sizeof *h);
  // The headline's Windows logical font: 32-pixel characters, bold, fixed
  // pitch, antialiased.
  h->font = CreateFontA(-32, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        ANTIALIASED_QUALITY, FIXED_PITCH, "Terminal");
  if (!h->font) return 0;
  // The time text is made once here, so every page of the run carries the same time.
  TimeFormat(0, h->when, sizeof h->when, "%d.%m.%Y %H:%M");
  h->left = left ? left : "";
  h->middle = middle ? middle : "";
  h->count = count;
  return 1;
}

void FaxHeadlineStamp(const FaxHeadline* h, HDC dc, int index) {
  if (!h->font || !dc) return;
  HGDIOBJ old = SelectObject(dc, h->font);
  char right[64];
  // With 3 pages, page index 0 reads "<when> 1/3"; an encoding error leaves the right part empty.
  int n = snprintf(right, sizeof right, "%s %d/%d", h->when, index + 1, h->count);
  if (n < 0) right[0] = 0;
  int lw = MeasureText(dc, h->left);
  int mw = MeasureText(dc, h->middle);
  int rw = MeasureText(dc, right);
  DrawTextAt(dc, 100, 7, h->left, DT_LEFT);
  // The middle text is centred in the gap between the left and right texts inside the 100-pixel
  // margins: width 1728, lw 300, mw 200, rw 400 gives 100 + 300 + 628 / 2 = 714.
  DrawTextAt(dc, 100 + lw + (h->width - 200 - lw - mw - rw) / 2, 7, h->middle, DT_LEFT);
  DrawTextAt(dc, h->width - 100, 7, right, DT_RIGHT);
  // Restoring the previous font leaves the context as it was found, so FaxHeadlineEnd can delete
  // the headline font.
  SelectObject(dc, old);
}

void FaxHeadlineEnd(FaxHeadline* h) {
  if (h->font) DeleteObject(h->font);
  h->font = nullptr;
}

int StampHeadline(PageBitmap* pages, int count, const char* left, const char* middle) {
  if (!pages || count <= 0) return 0;
  FaxHeadline headline;
  if (!FaxHeadlineBegin(&headline, left, middle, count)) return 0;
  // Every page is laid out by the first page's width.
  headline.width = pages[0].width;
  for (int i = 0; i < count; i++) FaxHeadlineStamp(&headline, pages[i].dc, i);
  FaxHeadlineEnd(&headline);
  return 1;
}

// ---------------------------------------------------------------------------
// Drawing

int DrawPNG(HDC dc, int x, int y, const char* png_path) {
  PageBitmap* image = nullptr;
  if (!png_path || PNGRead(&image, png_path) != 1 || !image) return 0;
  BmpDrawEx(dc, x, y, -1, -1, image);
  BmpFree(image);
  return 1;
}

int DrawPNGCentered(HDC dc, int x, int y, int box_width, int box_height, const char* png_path) {
  PageBitmap* image = nullptr;
  if (!png_path || PNGRead(&image, png_path) != 1 || !image) return 0;
  int w = image->width, h = image->height;
  // An image smaller than the box is centred in it, a larger one is clipped to it: 300 pixels wide
  // in a box of 500 starts 100 pixels in.
  if (w < box_width) x += (box_width - w) / 2;
  else w = box_width;
  if (h < box_height) y += (box_height - h) / 2;
  else h = box_height;
  BmpDrawEx(dc, x, y, w, h, image);
  BmpFree(image);
  return 1;
}

int MeasureText(HDC dc, const char* text) {
  if (!text) return 0;
  RECT r = {0, 0, 0, 0};
  // DT_CALCRECT only measures; nothing is drawn, and r gets the text's extent.
  DrawTextA(dc, text, -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
  return (int)(r.right - r.left);
}

int DrawTextAt(HDC dc, int x, int y, const char* text, UINT flags) {
  if (!text) return 0;
  // With an empty rectangle and DT_NOCLIP, DT_LEFT text starts at x and DT_RIGHT text ends at x.
  RECT r = {x, y, x, y};
  return DrawTextA(dc, text, -1, &r, flags | DT_NOPREFIX | DT_NOCLIP);
}

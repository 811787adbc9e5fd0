// GDI on Linux: device contexts over 32-bit pixel surfaces, pens, brushes and
// block transfers (text: win_gdi_text.cpp).
//
// Handles are pointers to objects kept in one registry, so a stale or foreign
// handle is refused with ERROR_INVALID_HANDLE instead of being followed.
#include "platform/win_gdi.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "platform/win_error.h"
#include "platform/win_gdi_internal.h"
#include "platform/win_print.h"
#include "platform/win_print_internal.h"

using namespace gdi_internal;

namespace gdi_internal {

// Guards every read and change of the registry set; Register, Lookup, DeleteDC and DeleteObject
// each take it.
std::mutex g_registry_lock;
std::unordered_set<const void*>& Registry() {
  // The set is allocated once and never freed, so no exit-time destructor ever runs on it.
  static auto* set = new std::unordered_set<const void*>();
  return *set;
}

void Register(GdiObject* obj) {
  std::lock_guard<std::mutex> guard(g_registry_lock);
  Registry().insert(obj);
}

// The object behind a handle when it is live and of the given type (0: any).
GdiObject* Lookup(const void* handle, int type) {
  if (handle) {
    std::lock_guard<std::mutex> guard(g_registry_lock);
    // Membership is checked before the pointer is cast and read, so an unregistered address is
    // never dereferenced; the type is read while the lock is still held.
    if (Registry().count(handle)) {
      GdiObject* obj = (GdiObject*)handle;
      if (type == 0 || obj->type == type) return obj;
    }
  }
  // Reached for a null handle, a handle not in the registry, or one of the wrong type alike, so
  // callers see ERROR_INVALID_HANDLE in all three cases.
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

Dc* LookupDc(HDC hdc) { return (Dc*)Lookup(hdc, OBJ_DC); }

uint32_t PixelOf(COLORREF c) {
  // COLORREF keeps red in its low byte while surface pixels keep red in bits 16 to 23 and alpha on
  // top: RGB(255, 0, 0) is 0x0000FF and becomes 0xFFFF0000.
  return 0xFF000000u | ((uint32_t)GetRValue(c) << 16) | ((uint32_t)GetGValue(c) << 8) | GetBValue(c);
}

// Pixel row y (from the top) of the DC's surface, or null outside it.
uint32_t* SurfaceRow(const Bitmap* b, int y) {
  if (!b || !b->bits || y < 0 || y >= b->height) return nullptr;
  // Bottom-up bitmaps store their top row last: with height 4, y 0 is stored row 3.
  int stored = b->bottom_up ? b->height - 1 - y : y;
  return b->bits + (size_t)stored * (size_t)b->width;
}

Bitmap* Surface(Dc* dc) { return dc->display ? nullptr : dc->bitmap; }

void FillArea(Dc* dc, int left, int top, int right, int bottom, uint32_t pixel) {
  Bitmap* b = Surface(dc);
  if (!b) return;
  // Clamping first means every y in the loop lies inside the surface, so SurfaceRow never returns
  // null there; an empty or fully outside rectangle leaves the loops without a pass.
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > b->width) right = b->width;
  if (bottom > b->height) bottom = b->height;
  for (int y = top; y < bottom; y++) {
    uint32_t* row = SurfaceRow(b, y);
    for (int x = left; x < right; x++) row[x] = pixel;
  }
}

}  // namespace gdi_internal

namespace {

// Stock objects live for the whole process.
struct Stock {
  Brush brushes[6];
  Pen pens[3];
  Font system_font;
  Font gui_font;
  Bitmap default_bitmap;
  uint32_t default_pixel;
};

Stock& Stocks() {
  // The lambda runs once, on first use; C++ makes that initialisation thread-safe. Each stock
  // object is registered so that Lookup accepts it like any created object.
  static Stock* stock = [] {
    Stock* s = new Stock();
    // Indexed by the stock brush numbers WHITE_BRUSH (0) to NULL_BRUSH (5); only the last is
    // hollow, so its colour is never drawn.
    const COLORREF brush_colors[6] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                      RGB(64, 64, 64),    RGB(0, 0, 0),       0};
    for (int i = 0; i < 6; i++) {
      s->brushes[i].type = OBJ_BRUSH;
      s->brushes[i].stock = true;
      s->brushes[i].color = brush_colors[i];
      s->brushes[i].hollow = (i == NULL_BRUSH);
      Register(&s->brushes[i]);
    }
    // Indexed by the stock pen number minus WHITE_PEN: white, black, then the null pen.
    const COLORREF pen_colors[3] = {RGB(255, 255, 255), RGB(0, 0, 0), 0};
    for (int i = 0; i < 3; i++) {
      s->pens[i].type = OBJ_PEN;
      s->pens[i].stock = true;
      s->pens[i].style = (i == 2) ? PS_NULL : PS_SOLID;
      s->pens[i].width = 1;
      s->pens[i].color = pen_colors[i];
      Register(&s->pens[i]);
    }
    s->system_font.type = OBJ_FONT;
    s->system_font.stock = true;
    s->system_font.lf.lfHeight = 16;
    s->system_font.lf.lfWeight = FW_BOLD;
    strcpy(s->system_font.lf.lfFaceName, "System");
    Register(&s->system_font);
    s->gui_font.type = OBJ_FONT;
    s->gui_font.stock = true;
    s->gui_font.lf.lfHeight = -11;
    s->gui_font.lf.lfWeight = FW_NORMAL;
    strcpy(s->gui_font.lf.lfFaceName, "MS Shell Dlg");
    Register(&s->gui_font);
    s->default_bitmap.type = OBJ_BITMAP;
    s->default_bitmap.stock = true;
    s->default_bitmap.width = 1;
    s->default_bitmap.height = 1;
    s->default_bitmap.bottom_up = true;
    // The default bitmap is one opaque black pixel, so a new memory context has a surface before
    // any bitmap is selected.
    s->default_pixel = 0xFF000000u;
    s->default_bitmap.bits = &s->default_pixel;
    Register(&s->default_bitmap);
    return s;
  }();
  return *stock;
}

void PutPixel(Dc* dc, int x, int y, uint32_t pixel) {
  Bitmap* b = Surface(dc);
  // SurfaceRow checks y, so only x needs checking here.
  if (!b || x < 0 || x >= b->width) return;
  uint32_t* row = SurfaceRow(b, y);
  if (row) row[x] = pixel;
}

// A dot of the current pen centred on x, y.
void PenDot(Dc* dc, int x, int y) {
  int w = dc->pen->width < 1 ? 1 : dc->pen->width;
  // The dot is w pixels square; an even width puts the extra pixel right and below: w 3 covers x -
  // 1 ... x + 1, w 4 covers x - 1 ... x + 2.
  int x0 = x - (w - 1) / 2, y0 = y - (w - 1) / 2;
  FillArea(dc, x0, y0, x0 + w, y0 + w, PixelOf(dc->pen->color));
}

// A line of the current pen from (x0, y0) up to but not including (x1, y1).
void PenLine(Dc* dc, int x0, int y0, int x1, int y1) {
  if (dc->pen->style == PS_NULL) return;
  int dx = abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  int dy = -abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  // Integer line stepping: a dot is drawn before each step, so the end point is never drawn and a
  // line from a point to itself draws nothing. From (0, 8) to (5, 8), dx 5 and dy 0 step x alone,
  // giving dots at x 0 ... 4.
  while (x0 != x1 || y0 != y1) {
    PenDot(dc, x0, y0);
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void Select(GdiObject** slot, GdiObject* obj) {
  // The count moves from the old object to the new one; reselecting the same object leaves its
  // count unchanged.
  if (*slot) (*slot)->selected--;
  *slot = obj;
  obj->selected++;
}

}  // namespace

// ---- Device contexts ----

static Dc* NewDc(bool display) {
  Stock& s = Stocks();
  // new Dc() value-initialises, so the four object slots start null for the first Select calls and
  // the current position starts at 0, 0.
  Dc* dc = new Dc();
  dc->type = OBJ_DC;
  dc->display = display;
  dc->text_color = RGB(0, 0, 0);
  dc->bk_color = RGB(255, 255, 255);
  dc->bk_mode = OPAQUE;
  dc->stretch_mode = BLACKONWHITE;
  dc->graphics_mode = GM_COMPATIBLE;
  dc->xform = XFORM{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  // A display context also gets the default bitmap, but Surface returns null for it, so nothing is
  // ever drawn there.
  Select((GdiObject**)&dc->bitmap, &s.default_bitmap);
  Select((GdiObject**)&dc->font, &s.system_font);
  // BLACK_PEN - WHITE_PEN is index 1 of the stock pens, the black one.
  Select((GdiObject**)&dc->pen, &s.pens[BLACK_PEN - WHITE_PEN]);
  Select((GdiObject**)&dc->brush, &s.brushes[WHITE_BRUSH]);
  Register(dc);
  return dc;
}

HDC CreateCompatibleDC(HDC hdc) {
  // A null source is allowed; a given one only has to be a live context, and the result is always
  // a memory context, even for a display source.
  if (hdc && !LookupDc(hdc)) return nullptr;
  return NewDc(false);
}

HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void* devmode) {
  (void)output;
  (void)devmode;
  // The name is compared without regard to case; the device name counts only when no driver is
  // given.
  if ((driver && strcasecmp(driver, "DISPLAY") == 0) || (!driver && device && strcasecmp(device, "DISPLAY") == 0)) {
    return NewDc(true);
  }
  if (driver && strcasecmp(driver, "WINSPOOL") == 0) return PrinterCreateDC(device);
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

BOOL DeleteDC(HDC hdc) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  // The printer layer drops its record of this context before the handle leaves the registry.
  PrinterForgetDC(hdc);
  {
    std::lock_guard<std::mutex> guard(g_registry_lock);
    // The handle is removed from the registry before the counts change, so no other thread's
    // Lookup can return it while it is being torn down.
    Registry().erase(dc);
  }
  // Releasing the counts lets the bitmap, font, pen and brush be deleted with DeleteObject
  // afterwards.
  dc->bitmap->selected--;
  dc->font->selected--;
  dc->pen->selected--;
  dc->brush->selected--;
  delete dc;
  return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return nullptr;
  GdiObject* o = Lookup(obj, 0);
  if (!o) return nullptr;
  GdiObject* old = nullptr;
  switch (o->type) {
    case OBJ_BITMAP: {
      // A bitmap can be selected into one memory context at a time.
      if (dc->display || (!o->stock && o->selected > 0 && (GdiObject*)dc->bitmap != o)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      old = dc->bitmap;
      Select((GdiObject**)&dc->bitmap, o);
      break;
    }
    case OBJ_FONT:
      old = dc->font;
      Select((GdiObject**)&dc->font, o);
      break;
    case OBJ_PEN:
      old = dc->pen;
      Select((GdiObject**)&dc->pen, o);
      break;
    case OBJ_BRUSH:
      old = dc->brush;
      Select((GdiObject**)&dc->brush, o);
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
  // The previous object of the same kind, so a caller can restore it with another SelectObject.
  return old;
}

BOOL DeleteObject(HGDIOBJ obj) {
  GdiObject* o = Lookup(obj, 0);
  // Contexts are released only through DeleteDC.
  if (!o || o->type == OBJ_DC) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Stock objects report success but are neither removed nor freed.
  if (o->stock) return TRUE;
  if (o->selected > 0) {
    // Still selected into a device context: it stays.
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(g_registry_lock);
    Registry().erase(o);
  }
  switch (o->type) {
    case OBJ_BITMAP:
      // The pixel memory comes from calloc in CreateDIBSection, hence free.
      free(((Bitmap*)o)->bits);
      delete (Bitmap*)o;
      break;
    case OBJ_FONT: delete (Font*)o; break;
    case OBJ_PEN: delete (Pen*)o; break;
    case OBJ_BRUSH: delete (Brush*)o; break;
  }
  return TRUE;
}

HGDIOBJ GetStockObject(int index) {
  Stock& s = Stocks();
  // Anything outside these indices, the default bitmap included, yields null without setting an
  // error code.
  if (index >= WHITE_BRUSH && index <= NULL_BRUSH) return &s.brushes[index];
  if (index >= WHITE_PEN && index <= NULL_PEN) return &s.pens[index - WHITE_PEN];
  if (index == SYSTEM_FONT) return &s.system_font;
  if (index == DEFAULT_GUI_FONT) return &s.gui_font;
  return nullptr;
}

// ---- Bitmaps ----

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
  (void)offset;
  // Cleared first so that every failing path leaves the caller's pointer null.
  if (bits) *bits = nullptr;
  if (hdc && !LookupDc(hdc)) return nullptr;
  // INT32_MIN is refused because negating it for the row count would overflow int.
  if (!info || info->bmiHeader.biSize < 40 || info->bmiHeader.biPlanes != 1 || info->bmiHeader.biBitCount != 32 ||
      info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight == 0 ||
      info->bmiHeader.biHeight == INT32_MIN || usage != DIB_RGB_COLORS || section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int width = info->bmiHeader.biWidth;
  const int height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  // Computed in 64 bits so that width times height times 4 cannot wrap before being compared with
  // SIZE_MAX.
  uint64_t bytes = (uint64_t)width * (uint64_t)height * 4u;
  // calloc zeroes the pixels, so a new section starts with every pixel 0x00000000.
  uint32_t* mem = bytes <= (uint64_t)SIZE_MAX ? (uint32_t*)calloc((size_t)width * (size_t)height, 4) : nullptr;
  if (!mem) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Bitmap* b = new Bitmap();
  b->type = OBJ_BITMAP;
  b->width = width;
  b->height = height;
  // A positive biHeight means rows stored bottom-up, which SurfaceRow undoes.
  b->bottom_up = info->bmiHeader.biHeight > 0;
  b->bits = mem;
  Register(b);
  if (bits) *bits = mem;
  return b;
}

// Maps a destination rectangle through the context's world transform (scale
// and shift; shear and rotation are not supported and ignored). False when the
// context has no transform in effect.
static bool TransformRect(const Dc* d, int* x, int* y, int* cx, int* cy) {
  if (d->graphics_mode != GM_ADVANCED) return false;
  const XFORM& t = d->xform;
  // Only scale and shift enter; a transform with unit scale and no shift counts as none even when
  // eM12 or eM21 are set.
  if (t.eM11 == 1.0f && t.eM22 == 1.0f && t.eDx == 0.0f && t.eDy == 0.0f) return false;
  double left = *x * (double)t.eM11 + t.eDx, top = *y * (double)t.eM22 + t.eDy;
  double right = (*x + *cx) * (double)t.eM11 + t.eDx, bottom = (*y + *cy) * (double)t.eM22 + t.eDy;
  // Rounds half away from zero: x 3, cx 4 with eM11 2 and eDx 0.5 give left 6.5 and right 14.5, so
  // x 7 and cx 8.
  auto round = [](double v) { return (int)(v < 0 ? v - 0.5 : v + 0.5); };
  *x = round(left);
  *y = round(top);
  *cx = round(right) - *x;
  *cy = round(bottom) - *y;
  return true;
}

static BOOL BitBltDevice(Dc* d, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  Dc* d = LookupDc(dst);
  if (!d) return FALSE;
  if (d->graphics_mode == GM_ADVANCED && rop == SRCCOPY) {
    int tx = x, ty = y, tcx = cx, tcy = cy;
    // TransformRect works on copies here only to learn whether a transform applies; StretchBlt
    // gets the original rectangle and transforms it itself, keeping cx, cy as the source size so
    // the scaled destination is stretched.
    if (TransformRect(d, &tx, &ty, &tcx, &tcy)) return StretchBlt(dst, x, y, cx, cy, src, x1, y1, cx, cy, rop);
  }
  return BitBltDevice(d, x, y, cx, cy, src, x1, y1, rop);
}

static BOOL BitBltDevice(Dc* d, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  // These operations take no source, so src is never looked up and may be null.
  if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY) {
    if (cx <= 0 || cy <= 0) return TRUE;
    if (rop == PATCOPY && d->brush->hollow) return TRUE;
    uint32_t pixel = rop == BLACKNESS ? 0xFF000000u : rop == WHITENESS ? 0xFFFFFFFFu : PixelOf(d->brush->color);
    FillArea(d, x, y, x + cx, y + cy, pixel);
    return TRUE;
  }
  if (rop != SRCCOPY && rop != SRCPAINT && rop != SRCAND && rop != SRCINVERT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Dc* s = LookupDc(src);
  if (!s) return FALSE;
  Bitmap* db = Surface(d);
  Bitmap* sb = Surface(s);
  if (!db || !sb || cx <= 0 || cy <= 0) return TRUE;  // nothing to see or to take
  // Clip to both surfaces.
  int i0 = 0, j0 = 0, i1 = cx, j1 = cy;
  if (-x > i0) i0 = -x;
  if (-x1 > i0) i0 = -x1;
  if (-y > j0) j0 = -y;
  if (-y1 > j0) j0 = -y1;
  if (db->width - x < i1) i1 = db->width - x;
  if (sb->width - x1 < i1) i1 = sb->width - x1;
  if (db->height - y < j1) j1 = db->height - y;
  if (sb->height - y1 < j1) j1 = sb->height - y1;
  if (i0 >= i1 || j0 >= j1) return TRUE;
  const int n = i1 - i0;
  // On one surface, rows go in the order that reads each before it is
  // overwritten.
  const bool backwards = db == sb && y > y1;
  for (int k = 0; k < j1 - j0; k++) {
    int j = backwards ? j1 - 1 - k : j0 + k;
    uint32_t* out = SurfaceRow(db, y + j) + x + i0;
    const uint32_t* in = SurfaceRow(sb, y1 + j) + x1 + i0;
    if (rop == SRCCOPY) {
      // SRCCOPY copies the source's fourth byte unchanged; the bitwise operations below force it
      // to 0xFF.
      memmove(out, in, (size_t)n * 4);
      continue;
    }
    for (int i = 0; i < n; i++) {
      uint32_t v = in[i];
      uint32_t r = rop == SRCPAINT ? (out[i] | v) : rop == SRCAND ? (out[i] & v) : (out[i] ^ v);
      out[i] = 0xFF000000u | (r & 0xFFFFFFu);
    }
  }
  return TRUE;
}

BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1, DWORD rop) {
  Dc* d = LookupDc(dst);
  if (!d) return FALSE;
  // The destination rectangle is transformed here; with no transform in effect it is left
  // unchanged.
  TransformRect(d, &x, &y, &cx, &cy);
  // When the sizes match after the transform, no stretching is needed and any operation
  // BitBltDevice supports is accepted.
  if (cx == cx1 && cy == cy1) return BitBltDevice(d, x, y, cx, cy, src, x1, y1, rop);
  Dc* s = LookupDc(src);
  if (!s) return FALSE;
  // Stretching takes SRCCOPY only, and positive sizes only, so no mirroring.
  if (rop != SRCCOPY || cx <= 0 || cy <= 0 || cx1 <= 0 || cy1 <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Bitmap* db = Surface(d);
  Bitmap* sb = Surface(s);
  if (!db || !sb) return TRUE;
  if (db == sb) {
    SetLastError(ERROR_INVALID_PARAMETER);  // no stretching onto the source itself
    return FALSE;
  }
  for (int j = 0; j < cy; j++) {
    uint32_t* out = SurfaceRow(db, y + j);
    if (!out) continue;
    // Destination row j takes source rows j * cy1 / cy up to (j + 1) * cy1 / cy, in 64 bits so the
    // product cannot overflow. Halving 4 columns onto 2 maps column 0 to source 0 ... 1 and column
    // 1 to 2 ... 3; when enlarging an empty range is widened to one pixel.
    int sy0 = (int)((int64_t)j * cy1 / cy), sy1 = (int)((int64_t)(j + 1) * cy1 / cy);
    if (sy1 <= sy0) sy1 = sy0 + 1;
    for (int i = 0; i < cx; i++) {
      int px = x + i;
      if (px < 0 || px >= db->width) continue;
      int sx0 = (int)((int64_t)i * cx1 / cx), sx1 = (int)((int64_t)(i + 1) * cx1 / cx);
      if (sx1 <= sx0) sx1 = sx0 + 1;
      // The source box of this pixel, combined by the stretch mode.
      uint32_t sum[3] = {0, 0, 0}, and_v = 0xFFFFFFu, or_v = 0, count = 0, first = 0;
      bool have = false;
      // COLORONCOLOR looks at the top left pixel of the box only.
      int ylim = d->stretch_mode == COLORONCOLOR ? sy0 + 1 : sy1;
      int xlim = d->stretch_mode == COLORONCOLOR ? sx0 + 1 : sx1;
      for (int sy = sy0; sy < ylim; sy++) {
        const uint32_t* in = SurfaceRow(sb, y1 + sy);
        if (!in) continue;
        for (int sx = sx0; sx < xlim; sx++) {
          int qx = x1 + sx;
          if (qx < 0 || qx >= sb->width) continue;
          uint32_t v = in[qx];
          if (!have) first = v;
          have = true;
          sum[0] += v & 0xFF;
          sum[1] += (v >> 8) & 0xFF;
          sum[2] += (v >> 16) & 0xFF;
          and_v &= v;
          or_v |= v;
          count++;
        }
      }
      // A box lying wholly outside the source leaves the destination pixel as it was.
      if (!have) continue;
      uint32_t v;
      switch (d->stretch_mode) {
        case BLACKONWHITE: v = and_v & 0xFFFFFFu; break;
        case WHITEONBLACK: v = or_v & 0xFFFFFFu; break;
        // Truncating average: a 2 x 2 box of two white and two black pixels sums 510 per channel,
        // and 510 / 4 gives 0x7F.
        case HALFTONE: v = (sum[0] / count) | ((sum[1] / count) << 8) | ((sum[2] / count) << 16); break;
        default: v = first & 0xFFFFFFu; break;
      }
      out[px] = 0xFF000000u | v;
    }
  }
  return TRUE;
}

int SetGraphicsMode(HDC hdc, int mode) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  if (mode != GM_COMPATIBLE && mode != GM_ADVANCED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->graphics_mode;
  dc->graphics_mode = mode;
  return old;
}

BOOL SetWorldTransform(HDC hdc, const XFORM* xform) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  if (!xform || dc->graphics_mode != GM_ADVANCED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The mode is checked only when setting; switching back to GM_COMPATIBLE keeps the transform,
  // but TransformRect then ignores it.
  dc->xform = *xform;
  return TRUE;
}

BOOL GetWorldTransform(HDC hdc, XFORM* xform) {
  Dc* dc = LookupDc(hdc);
  if (!dc || !xform) return FALSE;
  *xform = dc->xform;
  return TRUE;
}

int SetStretchBltMode(HDC hdc, int mode) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  // Valid modes are 1 ... 4, so the old mode returned on success is never 0, which callers can use
  // to tell success from failure.
  if (mode < BLACKONWHITE || mode > HALFTONE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->stretch_mode;
  dc->stretch_mode = mode;
  return old;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return CLR_INVALID;
  Bitmap* b = Surface(dc);
  // For a display context Surface is null and SurfaceRow returns null, so b is never dereferenced.
  uint32_t* row = SurfaceRow(b, y);
  if (!row || x < 0 || x >= b->width) return CLR_INVALID;
  uint32_t p = row[x];
  // Converts the pixel back to COLORREF order and drops the fourth byte.
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return CLR_INVALID;
  Bitmap* b = Surface(dc);
  // Checked here because PutPixel ignores a point outside the surface without reporting it.
  if (!SurfaceRow(b, y) || x < 0 || x >= b->width) return CLR_INVALID;
  PutPixel(dc, x, y, PixelOf(color));
  // Reports the colour with its top byte cleared.
  return color & 0xFFFFFFu;
}

// ---- Pens, brushes and shapes ----

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style != PS_SOLID && style != PS_NULL) style = PS_SOLID;  // dashes are drawn solid
  Pen* p = new Pen();
  p->type = OBJ_PEN;
  p->style = style;
  // Widths below 1, zero included, become 1.
  p->width = width < 1 ? 1 : width;
  p->color = color & 0xFFFFFFu;
  Register(p);
  return p;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  Brush* b = new Brush();
  b->type = OBJ_BRUSH;
  b->color = color & 0xFFFFFFu;
  Register(b);
  return b;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  Brush* b = (Brush*)Lookup(brush, OBJ_BRUSH);
  if (!b || !rect) return 0;
  // The brush given is used, not the one selected into the context; a hollow brush draws nothing
  // but still reports success. The rectangle excludes its right and bottom edges.
  if (!b->hollow) FillArea(dc, rect->left, rect->top, rect->right, rect->bottom, PixelOf(b->color));
  return 1;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  // Corners given in either order are normalised first.
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  const bool pen = dc->pen->style != PS_NULL;
  // The figure covers left ... right - 1 and top ... bottom - 1; without a
  // pen it is one pixel smaller.
  if (!dc->brush->hollow) {
    uint32_t fill = PixelOf(dc->brush->color);
    if (pen) {
      // With a pen, the fill stops one pixel inside each side: for 2, 1, 8, 6 it covers x 3 ... 6
      // and y 2 ... 4, with the border on x 2 and 7 and y 1 and 5.
      FillArea(dc, left + 1, top + 1, right - 1, bottom - 1, fill);
    } else {
      FillArea(dc, left, top, right - 1, bottom - 1, fill);
    }
  }
  if (pen && right > left && bottom > top) {
    // Each side leaves out its end point, which is where the next side starts, so every border
    // pixel of the closed loop is drawn once.
    PenLine(dc, left, top, right - 1, top);
    PenLine(dc, right - 1, top, right - 1, bottom - 1);
    PenLine(dc, right - 1, bottom - 1, left, bottom - 1);
    PenLine(dc, left, bottom - 1, left, top);
  }
  return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->pos;
  dc->pos.x = x;
  dc->pos.y = y;
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  // The end point is left out, so a chain of LineTo calls does not draw a shared point twice; the
  // position moves even when the pen is PS_NULL.
  PenLine(dc, dc->pos.x, dc->pos.y, x, y);
  dc->pos.x = x;
  dc->pos.y = y;
  return TRUE;
}

// What the GDI files of the layer share: the objects behind the handles and
// the pixel access of a device context's surface.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "platform/win_gdi.h"
#include "platform/win_print.h"  // XFORM

namespace gdi_internal __attribute__((visibility("hidden"))) {

  enum ObjType { OBJ_DC = 1, OBJ_BITMAP, OBJ_FONT, OBJ_PEN, OBJ_BRUSH };

  struct GdiObject {
    int type = 0;
    bool stock = false;
    // Number of device contexts it is selected into; stock objects are
    // selected by contexts of every thread.
    std::atomic<int> selected{0};
  };
  struct Bitmap : GdiObject {
    int width;
    int height;
    bool bottom_up;
    uint32_t* bits;
  };
  struct Font : GdiObject {
    LOGFONTA lf;
  };
  struct Pen : GdiObject {
    int style;
    int width;
    COLORREF color;
  };
  struct Brush : GdiObject {
    bool hollow;
    COLORREF color;
  };
  struct Dc : GdiObject {
    bool display;  // no surface: drawing is discarded
    Bitmap* bitmap;
    Font* font;
    Pen* pen;
    Brush* brush;
    COLORREF text_color;
    COLORREF bk_color;
    int bk_mode;
    int stretch_mode;
    POINT pos;
    // World transform of the advanced graphics mode (block transfers only).
    int graphics_mode;
    XFORM xform;
  };

  // Every live object; a handle is followed only when it is in here.
  extern std::mutex g_registry_lock;
  std::unordered_set<const void*>& Registry();
  void Register(GdiObject * obj);
  // The object behind a handle when it is live and of the given type (0: any);
  // else NULL with ERROR_INVALID_HANDLE.
  GdiObject* Lookup(const void* handle, int type);
  Dc* LookupDc(HDC hdc);

  uint32_t PixelOf(COLORREF c);
  // Pixel row y (from the top) of the DC's surface, or null outside it.
  uint32_t* SurfaceRow(const Bitmap* b, int y);
  // The context's bitmap; NULL for a display context, whose drawing is discarded.
  Bitmap* Surface(Dc * dc);
  // Fills the rectangle, clipped to the surface.
  void FillArea(Dc * dc, int left, int top, int right, int bottom, uint32_t pixel);

}  // namespace )

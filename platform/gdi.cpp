// GDI on Linux: device contexts over 32-bit pixel surfaces, pens, brushes,
// block transfers, and text rasterised with FreeType.
//
// Handles are pointers to objects kept in one registry, so a stale or foreign
// handle is refused with ERROR_INVALID_HANDLE instead of being followed.
#include "platform/win_gdi.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>
#include <utility>

#include "platform/text_internal.h"
#include "platform/win_error.h"
#include "platform/win_print.h"
#include "platform/print_internal.h"

namespace {

// Values of GdiObject::type; they start at 1 because Lookup treats a requested type of 0 as any
// type.
enum ObjType { OBJ_DC = 1, OBJ_BITMAP, OBJ_FONT, OBJ_PEN, OBJ_BRUSH };

// Common header of every object behind a handle: the handle is this object's address, cast back
// once Lookup has found it in the registry, and type tells which derived struct it really is.
struct GdiObject {
  int type = 0;
  // Stock objects are members of the Stock singleton, so DeleteObject reports success without
  // freeing them and SelectObject lets a stock bitmap sit in several contexts at once.
  bool stock = false;
  // Number of device contexts it is selected into; stock objects are
  // selected by contexts of every thread.
  std::atomic<int> selected{0};
};
// A 32-bit pixel surface of width * height words in 0xAARRGGBB order; the drawing code writes
// every pixel with the top byte 0xFF. For DIB sections the bits come from calloc and are released
// with free in DeleteObject.
struct Bitmap : GdiObject {
  int width;
  int height;
  // True when the first stored row is the bottom one, as a positive DIB height asks; SurfaceRow
  // hides this so callers index rows from the top.
  bool bottom_up;
  uint32_t* bits;
};
struct Font : GdiObject {
  // Stored as given apart from the face name being terminated; it becomes a FreeType face only
  // when text is measured or drawn.
  LOGFONTA lf;
};
struct Pen : GdiObject {
  // Only PS_SOLID or PS_NULL, and a width of at least 1, once CreatePen has built it.
  int style;
  int width;
  COLORREF color;
};
struct Brush : GdiObject {
  // Set only for the stock NULL_BRUSH; a hollow brush paints nothing in FillRect, Rectangle or a
  // PATCOPY transfer.
  bool hollow;
  COLORREF color;
};
// A device context's selected objects, drawing state and current position. NewDc fills bitmap,
// font, pen and brush with stock objects, and each slot holds one count in that object's selected
// field until it is replaced or the context is deleted.
struct Dc : GdiObject {
  bool display; // no surface: drawing is discarded
  Bitmap* bitmap;
  Font* font;
  Pen* pen;
  Brush* brush;
  COLORREF text_color;
  COLORREF bk_color;
  // OPAQUE fills the text cell with bk_color before the glyphs are drawn; TRANSPARENT leaves the
  // background as it is.
  int bk_mode;
  // How StretchBlt combines the source pixels behind one destination pixel.
  int stretch_mode;
  // Start point for LineTo; both MoveToEx and LineTo move it.
  POINT pos;
  // World transform of the advanced graphics mode (block transfers only).
  int graphics_mode;
  // Only eM11, eM22, eDx and eDy are read, by TransformRect.
  XFORM xform;
};

// Guards only the registry set, not the objects in it; the objects' own fields are read and
// written without this lock.
std::mutex g_registry_lock;
// Heap-allocated on its first call and never freed, so the set is not torn down with other statics
// at process exit.
std::unordered_set<const void*>& Registry() {
  static auto* set = new std::unordered_set<const void*>();
  return *set;
}

// Each creation path registers its object before returning the handle; only DeleteDC and
// DeleteObject take entries out again.
void Register(GdiObject* obj) {
  std::lock_guard<std::mutex> guard(g_registry_lock);
  Registry().insert(obj);
}

// The object behind a handle when it is live and of the given type (0: any).
GdiObject* Lookup(const void* handle, int type) {
  // The address is tested for membership before any cast or dereference, so a freed or foreign
  // pointer is turned away without its memory being read; the type is compared while the lock is
  // held.
  if (handle) {
    std::lock_guard<std::mutex> guard(g_registry_lock);
    if (Registry().count(handle)) {
      GdiObject* obj = (GdiObject*)handle;
      if (type == 0 || obj->type == type) return obj;
    }
  }
  // A null, unknown or wrong-type handle all end here with the same error.
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

Dc* LookupDc(HDC hdc) { return (Dc*)Lookup(hdc, OBJ_DC); }

// Stock objects live for the whole process.
struct Stock {
  // Indexed directly by WHITE_BRUSH through NULL_BRUSH (0 to 5), which GetStockObject relies on.
  Brush brushes[6];
  // pens[0] is white, pens[1] black and pens[2] the null pen, reached as index - WHITE_PEN.
  Pen pens[3];
  Font system_font;
  Font gui_font;
  // The 1x1 surface every new context starts with; its single pixel is default_pixel, so no
  // allocation is needed.
  Bitmap default_bitmap;
  uint32_t default_pixel;
};

Stock& Stocks() {
  // C++ runs the initialiser of a function-local static once even when first calls race, so the
  // stock objects are built and registered only once.
  static Stock* stock = [] {
    Stock* s = new Stock();
    // The last colour belongs to NULL_BRUSH and is never drawn, because that brush is hollow.
    const COLORREF brush_colors[6] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                      RGB(64, 64, 64), RGB(0, 0, 0), 0};
    for (int i = 0; i < 6; i++) {
      s->brushes[i].type = OBJ_BRUSH;
      s->brushes[i].stock = true;
      s->brushes[i].color = brush_colors[i];
      s->brushes[i].hollow = (i == NULL_BRUSH);
      Register(&s->brushes[i]);
    }
    const COLORREF pen_colors[3] = {RGB(255, 255, 255), RGB(0, 0, 0), 0};
    for (int i = 0; i < 3; i++) {
      s->pens[i].type = OBJ_PEN;
      s->pens[i].stock = true;
      // Only the third pen (NULL_PEN) draws nothing; the other two are solid and one pixel wide.
      s->pens[i].style = (i == 2) ? PS_NULL : PS_SOLID;
      s->pens[i].width = 1;
      s->pens[i].color = pen_colors[i];
      Register(&s->pens[i]);
    }
    s->system_font.type = OBJ_FONT;
    s->system_font.stock = true;
    // Positive, so Realise reads it as a 16-pixel cell height (ascent plus descent).
    s->system_font.lf.lfHeight = 16;
    s->system_font.lf.lfWeight = FW_BOLD;
    strcpy(s->system_font.lf.lfFaceName, "System");
    Register(&s->system_font);
    s->gui_font.type = OBJ_FONT;
    s->gui_font.stock = true;
    // Negative, so Realise reads it as an 11-pixel em height.
    s->gui_font.lf.lfHeight = -11;
    s->gui_font.lf.lfWeight = FW_NORMAL;
    strcpy(s->gui_font.lf.lfFaceName, "MS Shell Dlg");
    Register(&s->gui_font);
    s->default_bitmap.type = OBJ_BITMAP;
    s->default_bitmap.stock = true;
    s->default_bitmap.width = 1;
    s->default_bitmap.height = 1;
    s->default_bitmap.bottom_up = true;
    s->default_pixel = 0xFF000000u;
    s->default_bitmap.bits = &s->default_pixel;
    Register(&s->default_bitmap);
    return s;
  }();
  return *stock;
}

// COLORREF keeps red in its low byte while the surface wants red in bits 16 to 23, so RGB(1, 2, 3)
// becomes 0xFF010203.
uint32_t PixelOf(COLORREF c) {
  return 0xFF000000u | ((uint32_t)GetRValue(c) << 16) | ((uint32_t)GetGValue(c) << 8) | GetBValue(c);
}

// Pixel row y (from the top) of the DC's surface, or null outside it.
uint32_t* SurfaceRow(const Bitmap* b, int y) {
  // Null for any row off the surface; callers use this as their vertical clip.
  if (!b || !b->bits || y < 0 || y >= b->height) return nullptr;
  // Example: with height 4 and bottom_up set, row 0 from the top is stored row 3.
  int stored = b->bottom_up ? b->height - 1 - y : y;
  // The size_t arithmetic keeps stored * width from overflowing int on large surfaces.
  return b->bits + (size_t)stored * (size_t)b->width;
}

Bitmap* Surface(Dc* dc) { return dc->display ? nullptr : dc->bitmap; }

// Fills the half-open rectangle [left, right) x [top, bottom) after clipping it to the surface; an
// empty or inverted rectangle makes the loops run zero times, and a display context draws nothing.
void FillArea(Dc* dc, int left, int top, int right, int bottom, uint32_t pixel) {
  Bitmap* b = Surface(dc);
  if (!b) return;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > b->width) right = b->width;
  if (bottom > b->height) bottom = b->height;
  for (int y = top; y < bottom; y++) {
    uint32_t* row = SurfaceRow(b, y);
    for (int x = left; x < right; x++) row[x] = pixel;
  }
}

void PutPixel(Dc* dc, int x, int y, uint32_t pixel) {
  Bitmap* b = Surface(dc);
  if (!b || x < 0 || x >= b->width) return;
  uint32_t* row = SurfaceRow(b, y);
  if (row) row[x] = pixel;
}

// A dot of the current pen centred on x, y.
void PenDot(Dc* dc, int x, int y) {
  // Example: width 3 centred on x 10 covers 9 to 11; width 4 covers 9 to 12, so an even width puts
  // its extra pixel right and down.
  int w = dc->pen->width < 1 ? 1 : dc->pen->width;
  int x0 = x - (w - 1) / 2, y0 = y - (w - 1) / 2;
  FillArea(dc, x0, y0, x0 + w, y0 + w, PixelOf(dc->pen->color));
}

// A line of the current pen from (x0, y0) up to but not including (x1, y1).
void PenLine(Dc* dc, int x0, int y0, int x1, int y1) {
  // Integer Bresenham: dy is kept negative and err = dx + dy, and 2 * err decides whether each
  // step moves in x, in y or in both.
  if (dc->pen->style == PS_NULL) return;
  int dx = abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  int dy = -abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  // The loop stops on reaching the end point without drawing it, so a zero-length line draws
  // nothing and chained LineTo calls do not draw their shared points twice.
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

// Moves one selection count from the old object to the new one; the slot is null only in a freshly
// value-initialised Dc. Reselecting the same object leaves its count unchanged.
void Select(GdiObject** slot, GdiObject* obj) {
  if (*slot) (*slot)->selected--;
  *slot = obj;
  obj->selected++;
}

// ---- Text ----

std::mutex g_text_lock; // FreeType's library and faces are not thread-safe
// Created by the first Realise call and kept for the life of the process.
FT_Library g_ft = nullptr;
// Faces keyed by file path, each opened once and then kept; every Realise call resizes the shared
// face, so all use of faces happens under g_text_lock.
std::map<std::string, FT_Face> g_faces;

enum FontFamily { FAMILY_SANS, FAMILY_SERIF, FAMILY_MONO };

// Windows face names and the metric-compatible family that stands in.
struct FaceMap {
  const char* name;
  FontFamily family;
};
// Compared without regard to case against the whole face name in FamilyOf; a face not listed falls
// back to the pitch and family bits.
const FaceMap kFaces[] = {
    {"Arial", FAMILY_SANS},          {"Helvetica", FAMILY_SANS},
    {"Tahoma", FAMILY_SANS},         {"Verdana", FAMILY_SANS},
    {"Segoe UI", FAMILY_SANS},       {"Calibri", FAMILY_SANS},
    {"MS Sans Serif", FAMILY_SANS},  {"Microsoft Sans Serif", FAMILY_SANS},
    {"MS Shell Dlg", FAMILY_SANS},   {"MS Shell Dlg 2", FAMILY_SANS},
    {"System", FAMILY_SANS},         {"Liberation Sans", FAMILY_SANS},
    {"DejaVu Sans", FAMILY_SANS},    {"Times New Roman", FAMILY_SERIF},
    {"Times", FAMILY_SERIF},         {"Georgia", FAMILY_SERIF},
    {"Cambria", FAMILY_SERIF},       {"MS Serif", FAMILY_SERIF},
    {"Book Antiqua", FAMILY_SERIF},  {"Palatino Linotype", FAMILY_SERIF},
    {"Liberation Serif", FAMILY_SERIF}, {"DejaVu Serif", FAMILY_SERIF},
    {"Courier New", FAMILY_MONO},    {"Courier", FAMILY_MONO},
    {"Consolas", FAMILY_MONO},       {"Lucida Console", FAMILY_MONO},
    {"Terminal", FAMILY_MONO},       {"Fixedsys", FAMILY_MONO},
    {"Liberation Mono", FAMILY_MONO}, {"DejaVu Sans Mono", FAMILY_MONO},
};

FontFamily FamilyOf(const LOGFONTA& lf) {
  // Copying into a buffer one byte longer and terminating it keeps strcasecmp within bounds even
  // when all LF_FACESIZE bytes are non-zero.
  char face[LF_FACESIZE + 1];
  memcpy(face, lf.lfFaceName, LF_FACESIZE);
  face[LF_FACESIZE] = 0;
  for (const FaceMap& f : kFaces) {
    if (strcasecmp(face, f.name) == 0) return f.family;
  }
  // The low two bits hold the pitch and the high four the family: FIXED_PITCH or FF_MODERN picks
  // monospace, FF_ROMAN serif, and anything else sans.
  if ((lf.lfPitchAndFamily & 3) == FIXED_PITCH || (lf.lfPitchAndFamily & 0xF0) == FF_MODERN) return FAMILY_MONO;
  if ((lf.lfPitchAndFamily & 0xF0) == FF_ROMAN) return FAMILY_SERIF;
  return FAMILY_SANS;
}

// Only regular files count, so a directory with a matching name is passed over.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The font file for a family and style: Liberation first, DejaVu else.
// VAUN_FONT_DIR names a folder searched before the system's.
std::string FontFile(FontFamily family, bool bold, bool italic) {
  // Both arrays are indexed by FontFamily, so their order must follow the enum.
  static const char* kLiberation[3] = {"LiberationSans", "LiberationSerif", "LiberationMono"};
  static const char* kDejaVu[3] = {"DejaVuSans", "DejaVuSerif", "DejaVuSansMono"};
  const char* lib_style = bold ? (italic ? "-BoldItalic" : "-Bold") : (italic ? "-Italic" : "-Regular");
  const char* dv_style;
  if (family == FAMILY_SERIF) {
    // DejaVu names its regular file without a suffix, and for sans and mono it uses Oblique where
    // Liberation uses Italic.
    dv_style = bold ? (italic ? "-BoldItalic" : "-Bold") : (italic ? "-Italic" : "");
  } else {
    dv_style = bold ? (italic ? "-BoldOblique" : "-Bold") : (italic ? "-Oblique" : "");
  }
  // Example: serif and bold gives LiberationSerif-Bold.ttf first, then DejaVuSerif-Bold.ttf.
  std::string names[2] = {std::string(kLiberation[family]) + lib_style + ".ttf",
                          std::string(kDejaVu[family]) + dv_style + ".ttf"};
  std::string dirs[4];
  int ndirs = 0;
  const char* env = getenv("VAUN_FONT_DIR");
  if (env && *env) dirs[ndirs++] = std::string(env) + "/";
  dirs[ndirs++] = "/usr/share/fonts/truetype/liberation/";
  dirs[ndirs++] = "/usr/share/fonts/truetype/liberation2/";
  dirs[ndirs++] = "/usr/share/fonts/truetype/dejavu/";
  // Every directory is tried for the Liberation name before any directory is tried for the DejaVu
  // one.
  for (const std::string& name : names) {
    for (int i = 0; i < ndirs; i++) {
      if (FileExists(dirs[i] + name)) return dirs[i] + name;
    }
  }
  // Any style of the family, then any family at all.
  if (bold || italic) return FontFile(family, false, false);
  // Regular sans has no further fallback, so the recursion is at most two levels deep; an empty
  // path makes Realise fail.
  if (family != FAMILY_SANS) return FontFile(FAMILY_SANS, false, false);
  return std::string();
}

// A realised font: the face sized for the logical font. Call with the text
// lock held; null when no font file can be opened.
struct Realised {
  // Shared with g_faces and sized by the latest Realise, so a Realised stays valid only while the
  // text lock is held and no other Realise runs.
  FT_Face face;
  // Pixels above and below the baseline, rounded from the Windows metrics; their sum is the cell
  // height used for extents, opaque backgrounds, underline thickness and DrawTextA line spacing.
  int ascent;
  int descent;
  bool antialias;
  bool underline;
  bool strikeout;
};

bool Realise(const LOGFONTA& lf, Realised* out) {
  // A failed initialisation leaves g_ft null, so the next call tries again.
  if (!g_ft && FT_Init_FreeType(&g_ft) != 0) {
    g_ft = nullptr;
    return false;
  }
  std::string path = FontFile(FamilyOf(lf), lf.lfWeight >= FW_SEMIBOLD, lf.lfItalic != 0);
  if (path.empty()) return false;
  FT_Face face;
  auto it = g_faces.find(path);
  if (it != g_faces.end()) {
    face = it->second;
  } else {
    // A face that fails to open is not cached, so each later call retries the file.
    if (FT_New_Face(g_ft, path.c_str(), 0, &face) != 0) return false;
    g_faces[path] = face;
  }
  // Windows sizes TrueType fonts by the OS/2 table's Windows ascent and
  // descent: a negative height is the character height (the em), a positive
  // one the cell height (ascent + descent).
  const TT_OS2* os2 = (const TT_OS2*)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
  // A face that reports zero units per em is treated as having 2048.
  double upem = face->units_per_EM ? face->units_per_EM : 2048;
  double win_ascent = os2 ? os2->usWinAscent : face->ascender;
  double win_descent = os2 ? os2->usWinDescent : -face->descender;
  // Proportions used when neither the OS/2 table nor the face gives a positive cell height.
  if (win_ascent + win_descent <= 0) {
    win_ascent = upem * 0.9;
    win_descent = upem * 0.2;
  }
  long height = lf.lfHeight;
  // A height of 0 is taken as a 16-pixel cell.
  if (height == 0) height = 16;
  // Example: with upem 1000, Windows ascent 900 and descent 200, lfHeight 22 gives ppem 22 * 1000
  // / 1100 = 20, while lfHeight -20 gives 20 directly.
  double ppem = height < 0 ? (double)-height : height * upem / (win_ascent + win_descent);
  // Clamped to 1 to 4096 pixels, so tiny or huge requests still give FreeType a usable size.
  if (ppem < 1) ppem = 1;
  if (ppem > 4096) ppem = 4096;
  double x_ppem = ppem;
  // A positive lfWidth is an average character width: with upem 1000 and xAvgCharWidth 500,
  // lfWidth 8 asks for 16 pixels across. Otherwise glyphs keep their natural aspect.
  if (lf.lfWidth > 0 && os2 && os2->xAvgCharWidth > 0) x_ppem = lf.lfWidth * upem / os2->xAvgCharWidth;
  if (x_ppem < 1) x_ppem = 1;
  if (x_ppem > 4096) x_ppem = 4096;
  if (FT_Set_Pixel_Sizes(face, (FT_UInt)(x_ppem + 0.5), (FT_UInt)(ppem + 0.5)) != 0) return false;
  out->face = face;
  // With the numbers above, ascent 900 and descent 200 at ppem 20 give 18 and 4 pixels.
  out->ascent = (int)(win_ascent * ppem / upem + 0.5);
  out->descent = (int)(win_descent * ppem / upem + 0.5);
  out->antialias = lf.lfQuality != NONANTIALIASED_QUALITY;
  out->underline = lf.lfUnderline != 0;
  out->strikeout = lf.lfStrikeOut != 0;
  return true;
}

// Windows-1252 byte to Unicode.
FT_ULong CodePoint(unsigned char c) { return TextCp1252ToUnicode(c); }

// Glyphs are hinted for the way they are drawn, so measured and drawn
// advances agree.
FT_Int32 LoadFlags(const Realised& f) { return f.antialias ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO; }

// Bytes below 0x20 have no width, and RenderText skips them the same way; a glyph that fails to
// load counts 0. The advance is in 26.6 fixed point, and adding 32 before the shift rounds it, so
// 672 (10.5 pixels) becomes 11.
int Advance(const Realised& f, unsigned char c) {
  if (c < 0x20) return 0;
  // FreeType returns glyph 0 for a character the face lacks, so its missing-glyph advance is
  // measured.
  FT_UInt glyph = FT_Get_Char_Index(f.face, CodePoint(c));
  if (FT_Load_Glyph(f.face, glyph, LoadFlags(f)) != 0) return 0;
  return (int)((f.face->glyph->advance.x + 32) >> 6);
}

// Sums advances without kerning, matching the way RenderText steps its pen.
int TextWidth(const Realised& f, const char* text, int length) {
  int width = 0;
  for (int i = 0; i < length; i++) width += Advance(f, (unsigned char)text[i]);
  return width;
}

// Linear mix weighted by coverage 0 to 255, rounded: bg 0, fg 255 and coverage 128 give (32640 +
// 127) / 255 = 128.
uint8_t Blend(uint8_t bg, uint8_t fg, int coverage) {
  return (uint8_t)((bg * (255 - coverage) + fg * coverage + 127) / 255);
}

// Draws one line of text with its cell's top left corner at x, y, clipped to
// the clip rectangle (null: the surface).
void RenderText(Dc* dc, const Realised& f, int x, int y, const char* text, int length, const RECT* clip) {
  Bitmap* b = Surface(dc);
  if (!b) return;
  // The clip is intersected with the surface, so all later bounds lie inside the bits.
  int cl = 0, ct = 0, cr = b->width, cb = b->height;
  if (clip) {
    if (clip->left > cl) cl = clip->left;
    if (clip->top > ct) ct = clip->top;
    if (clip->right < cr) cr = clip->right;
    if (clip->bottom < cb) cb = clip->bottom;
  }
  const int width = TextWidth(f, text, length);
  const int cell_h = f.ascent + f.descent;
  // The opaque box spans the measured advance width and the full cell height, clipped like the
  // glyphs.
  if (dc->bk_mode == OPAQUE) {
    FillArea(dc, x > cl ? x : cl, y > ct ? y : ct, x + width < cr ? x + width : cr,
             y + cell_h < cb ? y + cell_h : cb, PixelOf(dc->bk_color));
  }
  const uint8_t fr = GetRValue(dc->text_color), fg = GetGValue(dc->text_color), fb = GetBValue(dc->text_color);
  // y is the top of the cell; glyph bitmaps are placed relative to the baseline, ascent pixels
  // below it.
  const int baseline = y + f.ascent;
  int pen_x = x;
  for (int i = 0; i < length; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c < 0x20) continue;
    FT_UInt glyph = FT_Get_Char_Index(f.face, CodePoint(c));
    // Rendered with the same hinting target Advance uses, so the pen steps by the measured widths.
    if (FT_Load_Glyph(f.face, glyph, FT_LOAD_RENDER | LoadFlags(f)) != 0) continue;
    FT_GlyphSlot slot = f.face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    // bitmap_top is measured upward from the baseline to the bitmap's top row, hence the
    // subtraction.
    const int gx = pen_x + slot->bitmap_left, gy = baseline - slot->bitmap_top;
    for (unsigned r = 0; r < bm.rows; r++) {
      int py = gy + (int)r;
      // Pixels are clipped one at a time; because the clip lies inside the surface, row is never
      // null here.
      if (py < ct || py >= cb) continue;
      uint32_t* row = SurfaceRow(b, py);
      // pitch is the byte length of one bitmap row, which can exceed its width because of padding.
      const unsigned char* src = bm.buffer + (long)r * bm.pitch;
      for (unsigned col = 0; col < bm.width; col++) {
        int px = gx + (int)col;
        if (px < cl || px >= cr) continue;
        int coverage;
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
          // Monochrome bitmaps pack eight pixels per byte, most significant bit first; a set bit
          // counts as full coverage.
          coverage = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
        } else {
          coverage = src[col];
        }
        if (coverage == 0) continue;
        uint32_t p = row[px];
        uint8_t pb = Blend((uint8_t)p, fb, coverage), pg = Blend((uint8_t)(p >> 8), fg, coverage),
                pr = Blend((uint8_t)(p >> 16), fr, coverage);
        row[px] = 0xFF000000u | ((uint32_t)pr << 16) | ((uint32_t)pg << 8) | pb;
      }
    }
    pen_x += (int)((slot->advance.x + 32) >> 6);
  }
  const uint32_t ink = PixelOf(dc->text_color);
  // A twentieth of the cell height, at least 1: a 22-pixel cell gives 1, a 40-pixel cell 2.
  const int thick = cell_h / 20 > 1 ? cell_h / 20 : 1;
  auto stroke = [&](int top) {
    int l = x > cl ? x : cl, r = x + width < cr ? x + width : cr;
    int t = top > ct ? top : ct, btm = top + thick < cb ? top + thick : cb;
    FillArea(dc, l, t, r, btm, ink);
  };
  // The underline sits half the descent below the baseline (1 pixel when the descent is 2 or
  // less); the strikeout sits a third of the ascent above it.
  if (f.underline) stroke(baseline + (f.descent > 2 ? f.descent / 2 : 1));
  if (f.strikeout) stroke(baseline - f.ascent / 3);
}

const LOGFONTA& CurrentFont(Dc* dc) { return dc->font->lf; }

} // namespace

// ---- Device contexts ----

static Dc* NewDc(bool display) {
  // Stocks() runs first, so the stock objects exist and are registered before they are selected.
  Stock& s = Stocks();
  Dc* dc = new Dc();
  dc->type = OBJ_DC;
  dc->display = display;
  dc->text_color = RGB(0, 0, 0);
  dc->bk_color = RGB(255, 255, 255);
  dc->bk_mode = OPAQUE;
  dc->stretch_mode = BLACKONWHITE;
  dc->graphics_mode = GM_COMPATIBLE;
  dc->xform = XFORM{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  // Every slot starts filled, which lets the rest of the file dereference bitmap, font, pen and
  // brush without checks.
  Select((GdiObject**)&dc->bitmap, &s.default_bitmap);
  Select((GdiObject**)&dc->font, &s.system_font);
  // BLACK_PEN - WHITE_PEN is 1, the black pen.
  Select((GdiObject**)&dc->pen, &s.pens[BLACK_PEN - WHITE_PEN]);
  Select((GdiObject**)&dc->brush, &s.brushes[WHITE_BRUSH]);
  // Registered last, once every field is set.
  Register(dc);
  return dc;
}

// The reference context is only checked, and null is accepted; the result is always a memory
// context holding the 1x1 default bitmap.
HDC CreateCompatibleDC(HDC hdc) {
  if (hdc && !LookupDc(hdc)) return nullptr;
  return NewDc(false);
}

HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void* devmode) {
  (void)output;
  (void)devmode;
  // DISPLAY may come as the driver, or as the device when no driver is given; such a context has
  // no surface.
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
  PrinterForgetDC(hdc);
  {
    std::lock_guard<std::mutex> guard(g_registry_lock);
    // Taken out of the registry first, so from here on every entry point refuses the handle.
    Registry().erase(dc);
  }
  // Releasing these counts lets DeleteObject free objects that were selected here.
  dc->bitmap->selected--;
  dc->font->selected--;
  dc->pen->selected--;
  dc->brush->selected--;
  delete dc;
  return TRUE;
}

// Returns the object of the same kind that was selected before, or null after setting an error.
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
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  return old;
}

BOOL DeleteObject(HGDIOBJ obj) {
  GdiObject* o = Lookup(obj, 0);
  if (!o || o->type == OBJ_DC) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Stock objects report success and stay alive.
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
  // Bitmap bits are released with free because CreateDIBSection got them from calloc.
  switch (o->type) {
    case OBJ_BITMAP:
      free(((Bitmap*)o)->bits);
      delete (Bitmap*)o;
      break;
    case OBJ_FONT: delete (Font*)o; break;
    case OBJ_PEN: delete (Pen*)o; break;
    case OBJ_BRUSH: delete (Brush*)o; break;
  }
  return TRUE;
}

// An index outside these ranges gives null without setting an error.
HGDIOBJ GetStockObject(int index) {
  Stock& s = Stocks();
  if (index >= WHITE_BRUSH && index <= NULL_BRUSH) return &s.brushes[index];
  if (index >= WHITE_PEN && index <= NULL_PEN) return &s.pens[index - WHITE_PEN];
  if (index == SYSTEM_FONT) return &s.system_font;
  if (index == DEFAULT_GUI_FONT) return &s.gui_font;
  return nullptr;
}

// ---- Bitmaps ----

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
  (void)offset;
  // Cleared first, so on any failure the caller gets null.
  if (bits) *bits = nullptr;
  if (hdc && !LookupDc(hdc)) return nullptr;
  // Only single-plane, uncompressed 32-bit DIBs with a header of at least 40 bytes, DIB_RGB_COLORS
  // usage and no file section are accepted; INT32_MIN is refused because negating it for the
  // height would overflow.
  if (!info || info->bmiHeader.biSize < 40 || info->bmiHeader.biPlanes != 1 || info->bmiHeader.biBitCount != 32 ||
      info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight == 0 ||
      info->bmiHeader.biHeight == INT32_MIN || usage != DIB_RGB_COLORS || section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int width = info->bmiHeader.biWidth;
  // A negative height means a top-down bitmap whose row count is its magnitude.
  const int height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  // The size is worked out in 64 bits before calloc, so 70000 x 70000 (19.6e9 bytes) fails with
  // ERROR_NOT_ENOUGH_MEMORY where size_t is 32 bits. calloc starts every pixel at zero.
  uint64_t bytes = (uint64_t)width * (uint64_t)height * 4u;
  uint32_t* mem = bytes <= (uint64_t)SIZE_MAX ? (uint32_t*)calloc((size_t)width * (size_t)height, 4) : nullptr;
  if (!mem) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Bitmap* b = new Bitmap();
  b->type = OBJ_BITMAP;
  b->width = width;
  b->height = height;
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
  // Only the advanced graphics mode has a world transform.
  if (d->graphics_mode != GM_ADVANCED) return false;
  const XFORM& t = d->xform;
  // Unit scale with no shift counts as no transform, so BitBlt keeps its direct path.
  if (t.eM11 == 1.0f && t.eM22 == 1.0f && t.eDx == 0.0f && t.eDy == 0.0f) return false;
  // Example: eM11 2 and eDx 10 map x 5 and cx 3 to x 20 and cx 6.
  double left = *x * (double)t.eM11 + t.eDx, top = *y * (double)t.eM22 + t.eDy;
  double right = (*x + *cx) * (double)t.eM11 + t.eDx, bottom = (*y + *cy) * (double)t.eM22 + t.eDy;
  // Rounds halves away from zero.
  auto round = [](double v) { return (int)(v < 0 ? v - 0.5 : v + 0.5); };
  *x = round(left);
  *y = round(top);
  *cx = round(right) - *x;
  *cy = round(bottom) - *y;
  return true;
}

// Declared ahead because BitBlt and StretchBlt both finish in it.
static BOOL BitBltDevice(Dc* d, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  Dc* d = LookupDc(dst);
  if (!d) return FALSE;
  // Only SRCCOPY goes through the transform. The transformed rectangle is computed here only to
  // see whether a transform applies: StretchBlt gets the original coordinates, transforms them
  // itself, and stretches because the source size stays cx by cy.
  if (d->graphics_mode == GM_ADVANCED && rop == SRCCOPY) {
    int tx = x, ty = y, tcx = cx, tcy = cy;
    if (TransformRect(d, &tx, &ty, &tcx, &tcy)) return StretchBlt(dst, x, y, cx, cy, src, x1, y1, cx, cy, rop);
  }
  return BitBltDevice(d, x, y, cx, cy, src, x1, y1, rop);
}

static BOOL BitBltDevice(Dc* d, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  // These operations need no source, so src is not looked up, and an empty rectangle succeeds.
  if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY) {
    if (cx <= 0 || cy <= 0) return TRUE;
    if (rop == PATCOPY && d->brush->hollow) return TRUE;
    // BLACKNESS and WHITENESS write fixed opaque pixels; PATCOPY uses the brush colour, and a
    // hollow brush paints nothing.
    uint32_t pixel = rop == BLACKNESS ? 0xFF000000u : rop == WHITENESS ? 0xFFFFFFFFu : PixelOf(d->brush->color);
    FillArea(d, x, y, x + cx, y + cy, pixel);
    return TRUE;
  }
  // Only these four source operations are handled.
  if (rop != SRCCOPY && rop != SRCPAINT && rop != SRCAND && rop != SRCINVERT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Dc* s = LookupDc(src);
  if (!s) return FALSE;
  Bitmap* db = Surface(d);
  Bitmap* sb = Surface(s);
  // A display context on either side, or an empty size, succeeds without drawing.
  if (!db || !sb || cx <= 0 || cy <= 0) return TRUE; // nothing to see or to take
  // Clip to both surfaces.
  int i0 = 0, j0 = 0, i1 = cx, j1 = cy;
  // i and j are offsets into the requested rectangle; each bound is tightened so both x + i and x1
  // + i stay on their surfaces. Example: x -3, x1 2, cx 10 and 8-pixel-wide surfaces give i0 3 and
  // i1 = min(10, 11, 6) = 6, so 3 pixels are copied.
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
      // memmove rather than memcpy, because rows may overlap when source and destination are one
      // surface.
      memmove(out, in, (size_t)n * 4);
      continue;
    }
    for (int i = 0; i < n; i++) {
      uint32_t v = in[i];
      // The operation combines all 32 bits, then the top byte is forced back to 0xFF.
      uint32_t r = rop == SRCPAINT ? (out[i] | v) : rop == SRCAND ? (out[i] & v) : (out[i] ^ v);
      out[i] = 0xFF000000u | (r & 0xFFFFFFu);
    }
  }
  return TRUE;
}

BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1, DWORD rop) {
  Dc* d = LookupDc(dst);
  if (!d) return FALSE;
  // Only the destination rectangle is transformed.
  TransformRect(d, &x, &y, &cx, &cy);
  // With equal sizes after the transform this is a plain copy, which also allows the other raster
  // operations and copies within one surface.
  if (cx == cx1 && cy == cy1) return BitBltDevice(d, x, y, cx, cy, src, x1, y1, rop);
  Dc* s = LookupDc(src);
  if (!s) return FALSE;
  // Only SRCCOPY can be stretched, and all four sizes must be positive, so mirroring through
  // negative sizes is refused.
  if (rop != SRCCOPY || cx <= 0 || cy <= 0 || cx1 <= 0 || cy1 <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Bitmap* db = Surface(d);
  Bitmap* sb = Surface(s);
  if (!db || !sb) return TRUE;
  if (db == sb) {
    SetLastError(ERROR_INVALID_PARAMETER); // no stretching onto the source itself
    return FALSE;
  }
  // Destination row j maps back to source rows [j * cy1 / cy, (j + 1) * cy1 / cy), and columns map
  // the same way; the 64-bit products cannot overflow.
  for (int j = 0; j < cy; j++) {
    uint32_t* out = SurfaceRow(db, y + j);
    if (!out) continue;
    int sy0 = (int)((int64_t)j * cy1 / cy), sy1 = (int)((int64_t)(j + 1) * cy1 / cy);
    // When enlarging, the box can come out empty, so it is widened to one pixel. Example: cy1 2
    // and cy 5 give source rows 0, 0, 0, 1, 1 for j 0 to 4.
    if (sy1 <= sy0) sy1 = sy0 + 1;
    for (int i = 0; i < cx; i++) {
      int px = x + i;
      if (px < 0 || px >= db->width) continue;
      int sx0 = (int)((int64_t)i * cx1 / cx), sx1 = (int)((int64_t)(i + 1) * cx1 / cx);
      if (sx1 <= sx0) sx1 = sx0 + 1;
      // The source box of this pixel, combined by the stretch mode.
      uint32_t sum[3] = {0, 0, 0}, and_v = 0xFFFFFFu, or_v = 0, count = 0, first = 0;
      bool have = false;
      // COLORONCOLOR samples only the top-left pixel of the box; the other modes visit the whole
      // box.
      int ylim = d->stretch_mode == COLORONCOLOR ? sy0 + 1 : sy1;
      int xlim = d->stretch_mode == COLORONCOLOR ? sx0 + 1 : sx1;
      for (int sy = sy0; sy < ylim; sy++) {
        const uint32_t* in = SurfaceRow(sb, y1 + sy);
        if (!in) continue;
        for (int sx = sx0; sx < xlim; sx++) {
          int qx = x1 + sx;
          // Source pixels off the surface are skipped, and a destination pixel whose whole box
          // lies off the source is left unchanged.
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
      if (!have) continue;
      uint32_t v;
      switch (d->stretch_mode) {
        // BLACKONWHITE ANDs the box so cleared bits win, WHITEONBLACK ORs it so set bits win, and
        // HALFTONE averages each channel; COLORONCOLOR falls to the default and keeps its single
        // sample.
        case BLACKONWHITE: v = and_v & 0xFFFFFFu; break;
        case WHITEONBLACK: v = or_v & 0xFFFFFFu; break;
        case HALFTONE: v = (sum[0] / count) | ((sum[1] / count) << 8) | ((sum[2] / count) << 16); break;
        default: v = first & 0xFFFFFFu; break;
      }
      out[px] = 0xFF000000u | v;
    }
  }
  return TRUE;
}

// Returns the previous mode, or 0 on error. Going back to GM_COMPATIBLE keeps the stored
// transform, which is read only while the mode is GM_ADVANCED.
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

// Allowed only in GM_ADVANCED; the whole XFORM is stored even though only its scale and shift are
// used.
BOOL SetWorldTransform(HDC hdc, const XFORM* xform) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  if (!xform || dc->graphics_mode != GM_ADVANCED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  dc->xform = *xform;
  return TRUE;
}

BOOL GetWorldTransform(HDC hdc, XFORM* xform) {
  Dc* dc = LookupDc(hdc);
  if (!dc || !xform) return FALSE;
  *xform = dc->xform;
  return TRUE;
}

// The range BLACKONWHITE to HALFTONE also covers WHITEONBLACK and COLORONCOLOR.
int SetStretchBltMode(HDC hdc, int mode) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  if (mode < BLACKONWHITE || mode > HALFTONE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->stretch_mode;
  dc->stretch_mode = mode;
  return old;
}

// Swaps red and blue back into COLORREF order; a display context or an off-surface point gives
// CLR_INVALID, and the null surface is caught by SurfaceRow before b is read.
COLORREF GetPixel(HDC hdc, int x, int y) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return CLR_INVALID;
  Bitmap* b = Surface(dc);
  uint32_t* row = SurfaceRow(b, y);
  if (!row || x < 0 || x >= b->width) return CLR_INVALID;
  uint32_t p = row[x];
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// Returns the colour written, with its top byte cleared.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return CLR_INVALID;
  Bitmap* b = Surface(dc);
  if (!SurfaceRow(b, y) || x < 0 || x >= b->width) return CLR_INVALID;
  PutPixel(dc, x, y, PixelOf(color));
  return color & 0xFFFFFFu;
}

// ---- Pens, brushes and shapes ----

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style != PS_SOLID && style != PS_NULL) style = PS_SOLID; // dashes are drawn solid
  Pen* p = new Pen();
  p->type = OBJ_PEN;
  p->style = style;
  p->width = width < 1 ? 1 : width;
  // Only the low 24 bits are kept.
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

// Paints with the brush it is given, not the context's; it returns 1 even for a hollow brush,
// which paints nothing.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  Brush* b = (Brush*)Lookup(brush, OBJ_BRUSH);
  if (!b || !rect) return 0;
  if (!b->hollow) FillArea(dc, rect->left, rect->top, rect->right, rect->bottom, PixelOf(b->color));
  return 1;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  // Normalising first makes a reversed rectangle draw the same figure.
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  const bool pen = dc->pen->style != PS_NULL;
  // The figure covers left ... right - 1 and top ... bottom - 1; without a
  // pen it is one pixel smaller.
  if (!dc->brush->hollow) {
    uint32_t fill = PixelOf(dc->brush->color);
    if (pen) {
      // With a pen the border takes the outer ring and the fill only the inside: for 0, 0, 4, 4
      // the fill covers 1 to 2 and the border 0 and 3.
      FillArea(dc, left + 1, top + 1, right - 1, bottom - 1, fill);
    } else {
      FillArea(dc, left, top, right - 1, bottom - 1, fill);
    }
  }
  // Each side stops short of its end point, where the next side starts, so the four calls close
  // the outline with every corner drawn once; a degenerate rectangle gets no border.
  if (pen && right > left && bottom > top) {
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

// Draws with the current pen, then moves the position to the end point, which the line itself left
// undrawn.
BOOL LineTo(HDC hdc, int x, int y) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  PenLine(dc, dc->pos.x, dc->pos.y, x, y);
  dc->pos.x = x;
  dc->pos.y = y;
  return TRUE;
}

// ---- Fonts and text ----

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Font* f = new Font();
  f->type = OBJ_FONT;
  f->lf = *font;
  // Forcing a terminator lets FamilyOf and the face-name comparisons treat the face name as a
  // string.
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  Register(f);
  return f;
}

// The flag arguments become 0 or 1 and the other numbers are cut to a byte before
// CreateFontIndirectA copies the result.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeout, DWORD charset, DWORD out_precision, DWORD clip_precision,
                  DWORD quality, DWORD pitch_and_family, LPCSTR face) {
  LOGFONTA lf;
  memset(&lf, 0, sizeof lf);
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = (BYTE)(italic != 0);
  lf.lfUnderline = (BYTE)(underline != 0);
  lf.lfStrikeOut = (BYTE)(strikeout != 0);
  lf.lfCharSet = (BYTE)charset;
  lf.lfOutPrecision = (BYTE)out_precision;
  lf.lfClipPrecision = (BYTE)clip_precision;
  lf.lfQuality = (BYTE)quality;
  lf.lfPitchAndFamily = (BYTE)pitch_and_family;
  if (face) {
    // strncpy leaves no terminator when face is LF_FACESIZE - 1 bytes or longer, hence the
    // explicit one; the memset above zero-fills the rest.
    strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    lf.lfFaceName[LF_FACESIZE - 1] = 0;
  }
  return CreateFontIndirectA(&lf);
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->text_color;
  dc->text_color = color & 0xFFFFFFu;
  return old;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->bk_color;
  dc->bk_color = color & 0xFFFFFFu;
  return old;
}

int SetBkMode(HDC hdc, int mode) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->bk_mode;
  dc->bk_mode = mode;
  return old;
}

// length counts Windows-1252 bytes, and no terminator is needed.
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  if (!text || length < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held from realising to drawing, because the realised face keeps its size only until another
  // Realise resizes it.
  std::lock_guard<std::mutex> guard(g_text_lock);
  Realised f;
  if (!Realise(CurrentFont(dc), &f)) {
    // Any failure to realise, including no usable font file, is reported as ERROR_FILE_NOT_FOUND.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // No clip rectangle: the glyphs are limited only by the surface.
  RenderText(dc, f, x, y, text, length, nullptr);
  return TRUE;
}

// text may be null only when length is 0; the height returned is the cell height whatever the
// text.
BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  if (!size || length < 0 || (!text && length > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(g_text_lock);
  Realised f;
  if (!Realise(CurrentFont(dc), &f)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  size->cx = TextWidth(f, text, length);
  size->cy = f.ascent + f.descent;
  return TRUE;
}

int DrawTextA(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  if (!text || !rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative length means the text is zero-terminated.
  if (length < 0) length = (int)strlen(text);
  // Ampersands mark the next character (underlined in menus); "&&" is one
  // ampersand. DT_NOPREFIX shows them as they are.
  std::string shown;
  shown.reserve((size_t)length);
  for (int i = 0; i < length; i++) {
    // Example: "Save && E&xit" is shown as "Save & Exit"; a lone trailing '&' is dropped.
    if (!(format & DT_NOPREFIX) && text[i] == '&') {
      if (i + 1 < length && text[i + 1] == '&') {
        shown += '&';
        i++;
      }
      continue;
    }
    shown += text[i];
  }
  // Lines end at CR, LF or CR LF unless the text is one line.
  struct Line {
    size_t start, len;
  };
  std::string_view all(shown);
  std::vector<Line> lines;
  if (format & DT_SINGLELINE) {
    lines.push_back({0, all.size()});
  } else {
    size_t start = 0;
    // The pass at i == size closes the last line, so text ending in a break gets an empty last
    // line and empty text gives one empty line.
    for (size_t i = 0; i <= all.size(); i++) {
      if (i == all.size() || all[i] == '\r' || all[i] == '\n') {
        lines.push_back({start, i - start});
        // A CR followed by LF skips the LF, so the pair ends one line, not two.
        if (i < all.size() && all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') i++;
        start = i + 1;
      }
    }
  }
  std::lock_guard<std::mutex> guard(g_text_lock);
  Realised f;
  if (!Realise(CurrentFont(dc), &f)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  const int count = (int)lines.size();
  const int line_h = f.ascent + f.descent;
  const int total_h = line_h * count;
  // Only measures: right and bottom are set from the widest line and the total height, nothing is
  // drawn, and that height is returned.
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (int i = 0; i < count; i++) {
      int w = TextWidth(f, shown.data() + lines[i].start, (int)lines[i].len);
      if (w > widest) widest = w;
    }
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total_h;
    return total_h;
  }
  int top = rect->top;
  if (format & DT_SINGLELINE) {
    // Vertical alignment applies only to single-line text; several lines always start at the top.
    if (format & DT_VCENTER) top = rect->top + (rect->bottom - rect->top - line_h) / 2;
    else if (format & DT_BOTTOM) top = rect->bottom - line_h;
  }
  const RECT* clip = (format & DT_NOCLIP) ? nullptr : rect;
  for (int i = 0; i < count; i++) {
    const char* s = shown.data() + lines[i].start;
    int len = (int)lines[i].len;
    int w = TextWidth(f, s, len);
    int x = rect->left;
    // Alignment is worked out per line; a line wider than the rectangle gets an offset left of the
    // rectangle and is clipped unless DT_NOCLIP is given.
    if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - w) / 2;
    else if (format & DT_RIGHT) x = rect->right - w;
    RenderText(dc, f, x, top + i * line_h, s, len, clip);
  }
  // Returns the height drawn plus any vertical offset: with top 10, bottom 50, line height 20 and
  // DT_VCENTER, top becomes 20 and 30 is returned.
  return (top - rect->top) + total_h;
}

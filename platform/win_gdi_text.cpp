// GDI text: fonts and text output, rasterised with FreeType. The Windows
// face names are served by metric-compatible families (Liberation, DejaVu).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/lazylib_internal.h"
#include "platform/win_error.h"
#include "platform/win_gdi.h"
#include "platform/win_gdi_internal.h"

using namespace gdi_internal;

namespace {

std::mutex g_text_lock;  // FreeType's library and faces are not thread-safe
// FreeType is opened with the first font realised.
LazyLib g_freetype = LAZY_LIB("libfreetype.so.6");
#define FREETYPE(fn) LAZY_CALL(g_freetype, fn)
FT_Library g_ft = nullptr;
std::map<std::string, FT_Face> g_faces;

enum FontFamily { FAMILY_SANS, FAMILY_SERIF, FAMILY_MONO };

// Windows face names and the metric-compatible family that stands in.
struct FaceMap {
  const char* name;
  FontFamily family;
};
const FaceMap kFaces[] = {
    {"Arial", FAMILY_SANS},
    {"Helvetica", FAMILY_SANS},
    {"Tahoma", FAMILY_SANS},
    {"Verdana", FAMILY_SANS},
    {"Segoe UI", FAMILY_SANS},
    {"Calibri", FAMILY_SANS},
    {"MS Sans Serif", FAMILY_SANS},
    {"Microsoft Sans Serif", FAMILY_SANS},
    {"MS Shell Dlg", FAMILY_SANS},
    {"MS Shell Dlg 2", FAMILY_SANS},
    {"System", FAMILY_SANS},
    {"Liberation Sans", FAMILY_SANS},
    {"DejaVu Sans", FAMILY_SANS},
    {"Times New Roman", FAMILY_SERIF},
    {"Times", FAMILY_SERIF},
    {"Georgia", FAMILY_SERIF},
    {"Cambria", FAMILY_SERIF},
    {"MS Serif", FAMILY_SERIF},
    {"Book Antiqua", FAMILY_SERIF},
    {"Palatino Linotype", FAMILY_SERIF},
    {"Liberation Serif", FAMILY_SERIF},
    {"DejaVu Serif", FAMILY_SERIF},
    {"Courier New", FAMILY_MONO},
    {"Courier", FAMILY_MONO},
    {"Consolas", FAMILY_MONO},
    {"Lucida Console", FAMILY_MONO},
    {"Terminal", FAMILY_MONO},
    {"Fixedsys", FAMILY_MONO},
    {"Liberation Mono", FAMILY_MONO},
    {"DejaVu Sans Mono", FAMILY_MONO},
};

FontFamily FamilyOf(const LOGFONTA& lf) {
  char face[LF_FACESIZE + 1];
  memcpy(face, lf.lfFaceName, LF_FACESIZE);
  face[LF_FACESIZE] = 0;
  for (const FaceMap& f : kFaces) {
    if (strcasecmp(face, f.name) == 0) return f.family;
  }
  if ((lf.lfPitchAndFamily & 3) == FIXED_PITCH || (lf.lfPitchAndFamily & 0xF0) == FF_MODERN) return FAMILY_MONO;
  if ((lf.lfPitchAndFamily & 0xF0) == FF_ROMAN) return FAMILY_SERIF;
  return FAMILY_SANS;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The font file for a family and style: Liberation first, DejaVu else.
// VAUN_FONT_DIR names a folder searched before the system's.
std::string FontFile(FontFamily family, bool bold, bool italic) {
  static const char* kLiberation[3] = {"LiberationSans", "LiberationSerif", "LiberationMono"};
  static const char* kDejaVu[3] = {"DejaVuSans", "DejaVuSerif", "DejaVuSansMono"};
  const char* lib_style = bold ? (italic ? "-BoldItalic" : "-Bold") : (italic ? "-Italic" : "-Regular");
  const char* dv_style;
  if (family == FAMILY_SERIF) {
    dv_style = bold ? (italic ? "-BoldItalic" : "-Bold") : (italic ? "-Italic" : "");
  } else {
    dv_style = bold ? (italic ? "-BoldOblique" : "-Bold") : (italic ? "-Oblique" : "");
  }
  std::string names[2] = {std::string(kLiberation[family]) + lib_style + ".ttf",
                          std::string(kDejaVu[family]) + dv_style + ".ttf"};
  std::string dirs[4];
  int ndirs = 0;
  const char* env = getenv("VAUN_FONT_DIR");
  if (env && *env) dirs[ndirs++] = std::string(env) + "/";
  dirs[ndirs++] = "/usr/share/fonts/truetype/liberation/";
  dirs[ndirs++] = "/usr/share/fonts/truetype/liberation2/";
  dirs[ndirs++] = "/usr/share/fonts/truetype/dejavu/";
  for (const std::string& name : names) {
    for (int i = 0; i < ndirs; i++) {
      if (FileExists(dirs[i] + name)) return dirs[i] + name;
    }
  }
  // Any style of the family, then any family at all.
  if (bold || italic) return FontFile(family, false, false);
  if (family != FAMILY_SANS) return FontFile(FAMILY_SANS, false, false);
  return std::string();
}

// A glyph as it is drawn: its coverage (0 ... 255, one byte a pixel, rows
// from the top), where it lies from the pen position on the baseline, and
// the advance. Loaded and hinted once, on its first use.
struct Glyph {
  bool looked_up = false;
  bool ok = false;  // FreeType had it; else it is neither drawn nor advances
  int advance = 0;
  int left = 0, top = 0;  // FreeType's bitmap_left and bitmap_top
  int width = 0, rows = 0;
  std::vector<uint8_t> coverage;
};

// The glyphs of the 256 Windows-1252 characters of one face at one size and
// hinting, kept for the life of the process (the few fonts a program uses).
struct GlyphSet {
  Glyph glyphs[256];
};
// Never destroyed: a thread may still draw while the process ends.
std::map<std::string, GlyphSet*>& GlyphSets() {
  static auto* sets = new std::map<std::string, GlyphSet*>();
  return *sets;
}

// A realised font: the face sized for the logical font. Call with the text
// lock held; null when no font file can be opened.
struct Realised {
  FT_Face face;
  GlyphSet* glyphs;
  int ascent;
  int descent;
  bool antialias;
  bool underline;
  bool strikeout;
};

bool Realise(const LOGFONTA& lf, Realised* out) {
  if (!g_ft && (!LazyLibOpen(&g_freetype) || FREETYPE(FT_Init_FreeType)(&g_ft) != 0)) {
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
    if (FREETYPE(FT_New_Face)(g_ft, path.c_str(), 0, &face) != 0) return false;
    g_faces[path] = face;
  }
  // Windows sizes TrueType fonts by the OS/2 table's Windows ascent and
  // descent: a negative height is the character height (the em), a positive
  // one the cell height (ascent + descent).
  const TT_OS2* os2 = (const TT_OS2*)FREETYPE(FT_Get_Sfnt_Table)(face, FT_SFNT_OS2);
  double upem = face->units_per_EM ? face->units_per_EM : 2048;
  double win_ascent = os2 ? os2->usWinAscent : face->ascender;
  double win_descent = os2 ? os2->usWinDescent : -face->descender;
  if (win_ascent + win_descent <= 0) {
    win_ascent = upem * 0.9;
    win_descent = upem * 0.2;
  }
  long height = lf.lfHeight;
  if (height == 0) height = 16;
  double ppem = height < 0 ? (double)-height : height * upem / (win_ascent + win_descent);
  if (ppem < 1) ppem = 1;
  if (ppem > 4096) ppem = 4096;
  double x_ppem = ppem;
  if (lf.lfWidth > 0 && os2 && os2->xAvgCharWidth > 0) x_ppem = lf.lfWidth * upem / os2->xAvgCharWidth;
  if (x_ppem < 1) x_ppem = 1;
  if (x_ppem > 4096) x_ppem = 4096;
  const FT_UInt x_size = (FT_UInt)(x_ppem + 0.5), y_size = (FT_UInt)(ppem + 0.5);
  if (FREETYPE(FT_Set_Pixel_Sizes)(face, x_size, y_size) != 0) return false;
  out->face = face;
  out->ascent = (int)(win_ascent * ppem / upem + 0.5);
  out->descent = (int)(win_descent * ppem / upem + 0.5);
  out->antialias = lf.lfQuality != NONANTIALIASED_QUALITY;
  out->underline = lf.lfUnderline != 0;
  out->strikeout = lf.lfStrikeOut != 0;
  const std::string key = path + "|" + std::to_string(x_size) + "x" + std::to_string(y_size) + (out->antialias ? "" : "|mono");
  GlyphSet*& set = GlyphSets()[key];
  if (!set) set = new GlyphSet();
  out->glyphs = set;
  return true;
}

// Windows-1252 byte to Unicode.
FT_ULong CodePoint(unsigned char c) { return Cp1252ToUnicode(c); }

// Glyphs are hinted for the way they are drawn, so measured and drawn
// advances agree.
FT_Int32 LoadFlags(const Realised& f) { return f.antialias ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO; }

// The character's glyph, loaded, hinted and rendered on its first use (the
// face is sized for f at that moment). Control characters have none.
const Glyph& GlyphOf(const Realised& f, unsigned char c) {
  Glyph& g = f.glyphs->glyphs[c];
  if (g.looked_up) return g;
  g.looked_up = true;
  if (c < 0x20) return g;
  FT_UInt index = FREETYPE(FT_Get_Char_Index)(f.face, CodePoint(c));
  if (FREETYPE(FT_Load_Glyph)(f.face, index, FT_LOAD_RENDER | LoadFlags(f)) != 0) return g;
  FT_GlyphSlot slot = f.face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  g.ok = true;
  g.advance = (int)((slot->advance.x + 32) >> 6);
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = (int)bm.width;
  g.rows = (int)bm.rows;
  g.coverage.resize((size_t)g.width * g.rows);
  for (int r = 0; r < g.rows; r++) {
    const unsigned char* src = bm.buffer + (long)r * bm.pitch;
    uint8_t* out = g.coverage.data() + (size_t)r * g.width;
    for (int col = 0; col < g.width; col++) {
      if (bm.pixel_mode == FT_PIXEL_MODE_MONO) out[col] = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
      else out[col] = src[col];
    }
  }
  return g;
}

int TextWidth(const Realised& f, const char* text, int length) {
  int width = 0;
  for (int i = 0; i < length; i++) width += GlyphOf(f, (unsigned char)text[i]).advance;
  return width;
}

uint8_t Blend(uint8_t bg, uint8_t fg, int coverage) {
  return (uint8_t)((bg * (255 - coverage) + fg * coverage + 127) / 255);
}

// Draws one line of text with its cell's top left corner at x, y, clipped to
// the clip rectangle (null: the surface).
void RenderText(Dc* dc, const Realised& f, int x, int y, const char* text, int length, const RECT* clip) {
  Bitmap* b = Surface(dc);
  if (!b) return;
  int cl = 0, ct = 0, cr = b->width, cb = b->height;
  if (clip) {
    if (clip->left > cl) cl = clip->left;
    if (clip->top > ct) ct = clip->top;
    if (clip->right < cr) cr = clip->right;
    if (clip->bottom < cb) cb = clip->bottom;
  }
  const int width = TextWidth(f, text, length);
  const int cell_h = f.ascent + f.descent;
  if (dc->bk_mode == OPAQUE) {
    FillArea(dc, x > cl ? x : cl, y > ct ? y : ct, x + width < cr ? x + width : cr, y + cell_h < cb ? y + cell_h : cb,
             PixelOf(dc->bk_color));
  }
  const uint8_t fr = GetRValue(dc->text_color), fg = GetGValue(dc->text_color), fb = GetBValue(dc->text_color);
  const int baseline = y + f.ascent;
  int pen_x = x;
  for (int i = 0; i < length; i++) {
    const Glyph& g = GlyphOf(f, (unsigned char)text[i]);
    if (!g.ok) continue;
    const int gx = pen_x + g.left, gy = baseline - g.top;
    for (int r = 0; r < g.rows; r++) {
      int py = gy + r;
      if (py < ct || py >= cb) continue;
      uint32_t* row = SurfaceRow(b, py);
      const uint8_t* src = g.coverage.data() + (size_t)r * g.width;
      for (int col = 0; col < g.width; col++) {
        int px = gx + col;
        if (px < cl || px >= cr) continue;
        const int coverage = src[col];
        if (coverage == 0) continue;
        uint32_t p = row[px];
        uint8_t pb = Blend((uint8_t)p, fb, coverage), pg = Blend((uint8_t)(p >> 8), fg, coverage),
                pr = Blend((uint8_t)(p >> 16), fr, coverage);
        row[px] = 0xFF000000u | ((uint32_t)pr << 16) | ((uint32_t)pg << 8) | pb;
      }
    }
    pen_x += g.advance;
  }
  const uint32_t ink = PixelOf(dc->text_color);
  const int thick = cell_h / 20 > 1 ? cell_h / 20 : 1;
  auto stroke = [&](int top) {
    int l = x > cl ? x : cl, r = x + width < cr ? x + width : cr;
    int t = top > ct ? top : ct, btm = top + thick < cb ? top + thick : cb;
    FillArea(dc, l, t, r, btm, ink);
  };
  if (f.underline) stroke(baseline + (f.descent > 2 ? f.descent / 2 : 1));
  if (f.strikeout) stroke(baseline - f.ascent / 3);
}

const LOGFONTA& CurrentFont(Dc* dc) { return dc->font->lf; }

}  // namespace

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Font* f = new Font();
  f->type = OBJ_FONT;
  f->lf = *font;
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  Register(f);
  return f;
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeout, DWORD charset, DWORD out_precision, DWORD clip_precision, DWORD quality,
                  DWORD pitch_and_family, LPCSTR face) {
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

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  if (!text || length < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(g_text_lock);
  Realised f;
  if (!Realise(CurrentFont(dc), &f)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  RenderText(dc, f, x, y, text, length, nullptr);
  return TRUE;
}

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

int GdiGetTextGlyphs(HFONT font, LPCSTR text, int length, GDI_GLYPH* glyphs) {
  Font* f = (Font*)Lookup(font, OBJ_FONT);
  if (!f) return -1;
  if ((!text && length > 0) || length < 0 || !glyphs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::lock_guard<std::mutex> guard(g_text_lock);
  Realised r;
  if (!Realise(f->lf, &r)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  int n = 0, pen_x = 0;
  for (int i = 0; i < length; i++) {
    const Glyph& g = GlyphOf(r, (unsigned char)text[i]);
    if (!g.ok) continue;
    if (g.width > 0 && g.rows > 0)
      glyphs[n++] = GDI_GLYPH{pen_x + g.left, r.ascent - g.top, g.width, g.rows, g.coverage.data()};
    pen_x += g.advance;
  }
  return n;
}

int DrawTextA(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  if (!text || !rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (length < 0) length = (int)strlen(text);
  // Ampersands mark the next character (underlined in menus); "&&" is one
  // ampersand. DT_NOPREFIX shows them as they are.
  std::string shown;
  shown.reserve((size_t)length);
  for (int i = 0; i < length; i++) {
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
    for (size_t i = 0; i <= all.size(); i++) {
      if (i == all.size() || all[i] == '\r' || all[i] == '\n') {
        lines.push_back({start, i - start});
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
    if (format & DT_VCENTER) top = rect->top + (rect->bottom - rect->top - line_h) / 2;
    else if (format & DT_BOTTOM) top = rect->bottom - line_h;
  }
  const RECT* clip = (format & DT_NOCLIP) ? nullptr : rect;
  for (int i = 0; i < count; i++) {
    const char* s = shown.data() + lines[i].start;
    int len = (int)lines[i].len;
    int w = TextWidth(f, s, len);
    int x = rect->left;
    if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - w) / 2;
    else if (format & DT_RIGHT) x = rect->right - w;
    RenderText(dc, f, x, top + i * line_h, s, len, clip);
  }
  return (top - rect->top) + total_h;
}

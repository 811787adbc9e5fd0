// PNG files: read into a page bitmap, and a page written as an RGBA PNG
// reduced by a whole factor to fit a box (the small picture of a fax's first
// page). Coding is done by libpng; its errors come back by a long jump.
#pragma once
#include <png.h>

#include "imaging/pagebitmap.h"

// Reads the file into a new page (class 0, no description) stored through
// out; the caller releases it with BmpFree. 1, or -1 for every failure
// (nothing logged, no page handed back, *out null). A picture of more pixels
// than a page bitmap takes is refused from its header, before it is decoded.
int PNGRead(PageBitmap** out, const char* path);
// Writes the page as an 8-bit RGBA PNG, reduced by the smallest whole factor
// that fits max_width x max_height (0 or less: no limit in that direction);
// the fourth byte of each pixel becomes its alpha. 1, or 0 (no file is left).
int PNGWrite(const char* path, const PageBitmap* page, int max_width, int max_height);
// The same bytes for a black-and-white page at one bit per pixel, reduced
// from its bits a few rows at a time (no page of 32-bit pixels is made).
int PNGWriteBits(const char* path, const BitPage* page, int max_width, int max_height);

// libpng callbacks.
void PNGWriteError(png_structp png, png_const_charp message);
int PNGIgnoreChunk(png_structp png, png_unknown_chunkp chunk);
void PNGReadRowNop(png_structp png, png_uint_32 row, int pass);
void PNGWriteRowNop(png_structp png, png_uint_32 row, int pass);
void PNGReadErrorNop(png_structp png, png_const_charp message);
void PNGReadWarningNop(png_structp png, png_const_charp message);
void PNGWriteWarningNop(png_structp png, png_const_charp message);

// PDF 1.2 output: every page image becomes one A4 page showing the whole
// image, written in one pass without a PDF library. Black-and-white images are
// stored as their Group 4 fax data (CCITTFaxDecode, 1-bit gray), gray and
// colour images Flate-compressed as 8-bit gray or 8-bit RGB.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/files.h"
#include "core/strlist.h"
#include "imaging/pagebitmap.h"

// Writes the pages as a PDF file at path (replaced once complete, through
// FileReplaceOpen); 1 on success.
// 0 without touching the file system for null pages or a count of 0 or less;
// 0 after logging "file write error: can't open <path>" when the file cannot
// be created; 0 after logging the failure, with the partial file removed,
// when an image cannot be packed or compressed or the file cannot be written
// completely.
int PDFWrite(const char* path, const PageBitmap* pages, int count);

// Writing a document one page at a time, with the same bytes as PDFWrite:
// PdfWriterBegin creates the file (logging "file write error: can't open
// <path>" when it cannot; 0) and writes everything up to the first image for
// count pages; PdfWriterAddPage writes the image of the next page (1, or 0
// once a page could not be packed, logged); PdfWriterEnd writes the
// cross-reference table and the trailer when ok is non-zero and all count
// pages were added, puts the file in place and returns 1, else logs "file
// write error: can't write <path>", leaves the old file as it was and
// returns 0.
// Only one page's packed image is held at a time.
// A printed sheet, in points (1/72 inch) from its bottom left corner.
struct PdfSheet {
  float width, height;                   // the sheet
  float area_x, area_y, area_w, area_h;  // the printable area
  float left;                            // where the left edge of every page lies
  float fill;                            // the width the first page's width is scaled to
};
struct PdfWriter {
  FileReplacement out;  // the file appears whole or not at all
  FILE* file;
  StrList offsets;  // file offset of every object so far
  int count;        // pages announced
  int added;        // pages written
  int ok;
  int sheets;      // pages are printed sheets (PdfWriterBeginSheets)
  PdfSheet sheet;  // their layout
  float scale;     // points per pixel, set by the first page
};
int PdfWriterBegin(PdfWriter* writer, const char* path, int count);
// The same for printing: every page on a sheet, the first page's width
// scaled to sheet->fill and every page drawn at that scale, its top left
// corner at the top of the printable area and sheet->left, cut at the
// printable area. A document of no pages (count 0) is one blank sheet, as a
// PDF needs a page. 0 for a null sheet.
int PdfWriterBeginSheets(PdfWriter* writer, const char* path, int count, const PdfSheet* sheet);
int PdfWriterAddPage(PdfWriter* writer, const PageBitmap* page);
// The next page from one bit per pixel: the same bytes as from its pixels.
int PdfWriterAddBits(PdfWriter* writer, const BitPage* page);
// The same from the page's Group 4 data (G4Encode of its bits), for a caller
// that codes the page once for several outputs.
int PdfWriterAddG4(PdfWriter* writer, const BitPage* page, const uint8_t* g4, int length);
int PdfWriterEnd(PdfWriter* writer, const char* path, int ok);

// printf-style into a 1024-byte buffer (at most 1023 characters), written to
// the file without the terminating zero; returns the number of characters
// written.
int PDFPrintf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Packs the page's samples for its colour class (BmpColorClass: 0 one bit
// per pixel, 1 eight-bit gray, 2 eight-bit RGB), rows from the top, and
// compresses them as one zlib stream (level 6). Returns the compressed length
// and hands the buffer (the caller frees it) and the class back; -1 with a
// null buffer when memory runs out or compression fails.
int PDFPackImage(uint8_t** out, const PageBitmap* page, int* color_class_out);

// The creation date "D:YYYYMMDDHHMMSS+HH'MM'" for the local time of unix_s
// (seconds since 1970) and the time zone offset in effect at that moment;
// into out (at most size - 1 characters).
void PDFCreationDate(char* out, size_t size, int64_t unix_s);

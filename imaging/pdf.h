// PDF 1.2 output: every page image becomes one A4 page showing the whole
// image, written in one pass without a PDF library. The images are stored
// Flate-compressed as 1-bit gray, 8-bit gray or 8-bit RGB by their colours.
#pragma once
#include <cstdint>
#include <cstdio>

#include "imaging/pagebitmap.h"

// Writes the pages as a PDF file at path (replaced, "wb"); 1 on success.
// 0 without touching the file system for null pages or a count of 0 or less;
// 0 after logging "file write error: can't open <path>" when the file cannot
// be created; 0 after logging the failure, with the partial file removed,
// when an image cannot be packed or compressed or the file cannot be written
// completely.
int PDFWrite(const char* path, const PageBitmap* pages, int count);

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

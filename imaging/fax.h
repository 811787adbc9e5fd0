// Fax documents: telling what a document is, converting it between SFF, TIFF,
// PDF and PNG over page bitmaps (fax.cpp), the headline and logo stamped on
// outgoing pages (faxstamp.cpp), and a table of slots in which a received fax
// is collected in chunks (faxslots.cpp).
//
// Every operation runs in the calling thread. Failures come back as 0 or
// null, with one log line where there is something to say. Buffers handed
// back are heap memory (malloc) that the caller frees.
#pragma once
#include <cstdint>

#include "core/faxconvert.h"
#include "imaging/pagebitmap.h"
#include "platform/win_gdi.h"

// The kind of document data, by its first four bytes.
enum DocKind {
  DOC_KIND_OTHER = 0,  // anything else, also no data
  DOC_KIND_SFF = 1,    // "Sfff"
  DOC_KIND_TIFF = 2,   // "II*\0" or "MM\0*"
  DOC_KIND_PDF = 3,    // "%PDF": ConvertDoc's fourth kind; GetDocKind gives DOC_KIND_OTHER
};

// Size of the small picture of a fax's first page.
#define FAX_PNG_WIDTH 216
#define FAX_PNG_HEIGHT 292

// Number of fax data slots; slot data grows in steps of FAX_SLOT_STEP bytes.
#define FAX_SLOT_COUNT 256
#define FAX_SLOT_STEP 16384

struct FaxSlot {
  int32_t in_use;    // non-zero while the slot is allocated
  uint8_t* data;     // the collected document bytes, owned by the slot
  int32_t size;      // bytes collected
  int32_t capacity;  // bytes allocated, a multiple of FAX_SLOT_STEP
};

// The PDF-to-TIFF converter export: (TIFF output path, PDF input path,
// resolution in dpi) -> 0 when the TIFF file was written, else an error number.
// Where the converter also exports pdf2tiff_setup(program, timeout_ms), every
// conversion first tells it the Ghostscript setup of the profile
// (imaging/ghostscript.h).
typedef int (*Pdf2TiffProc)(const char* tiff_path, const char* pdf_path, int dpi);

// Module and slots.
// Sets up the slot lock, clears the slots and loads the PDF converter
// ("tools/pdf2tiff.dll", else "pdf2tiff.dll"); logs "PDF support enabled"
// when its export was found. Always 1.
int FaxDocInit(void);
// Loads the converter as FaxDocInit does, without logging; 1 when found.
int LoadPdf2Tiff(void);
// A newly allocated empty slot 0 ... 255, or -1 ("fax error: no resources
// available") when all are in use.
int FaxSlotAlloc(void);
// Frees the slot's data and marks it free; invalid or free slots are ignored.
void FaxSlotFree(int index);
// Appends a chunk. Until the slot holds data, everything before the first
// "Sfff" is dropped (a chunk without it is dropped whole). 0 for an invalid
// or free slot, else 1 (also when the chunk was dropped).
int FaxSlotAppend(int index, const void* bytes, int length);
// ConvertDoc on the slot's data; 0 for an invalid, free or empty slot. The
// pages it codes are kept with the slot for FaxSlotPrint, until more data is
// added or the slot is freed.
int FaxSlotConvert(int index, const char* base_path, int flags, int* pages);
// Prints the slot's fax as PrintDoc does (imaging/printing.h), from the pages
// its conversion kept, else from its SFF data, and returns the result; 0 for
// an invalid, free or empty slot or data that is not SFF.
int FaxSlotPrint(int index, const char* printer, const char* document);
// The slot record, for tests; null for an invalid index.
const FaxSlot* FaxSlotGet(int index);

// Conversions.
// Writes the files flags asks for beside base_path (its extension replaced by
// ".pdf", ".tif", ".png", ".sff") from SFF, TIFF or (with the converter) PDF
// data; the bits of the files written, 0 on failure. *pages (may be null)
// gets the page count, 0 on failure.
int ConvertDoc(const void* data, int size, const char* base_path, int flags, int* pages);
// The same conversion of the document in the file doc_path: a TIFF file is
// read one page at a time (never mapped or read whole), so memory stays
// that of one page whatever the document's length; other documents are read
// whole. "fax error: can't open <doc_path>" when it cannot be read.
int ConvertDocFile(const char* doc_path, const char* base_path, int flags, int* pages);
// The same conversion to SFF in memory, no file written: the SFF document
// (heap, *size_out bytes long; an SFF input comes back as a copy), or null
// with a log line as ConvertDoc gives. *pages (may be null) gets the page
// count, 0 on failure.
uint8_t* ConvertDocToSFF(const void* data, int size, uint32_t* size_out, int* pages);
// Pages of SFF or TIFF data, counted from its structure (page headers,
// directories), no page decoded; -1 when it is neither or cannot be read.
int DocPageCount(const void* data, int size);
// Kind of the data by its first four bytes: SFF, TIFF or DOC_KIND_OTHER (also
// for PDF and for null data).
int GetDocKind(const void* data);
// TIFF file -> SFF document in memory, with the logo laid on and the pages
// dithered to black and white.
uint8_t* TIFFToSFF(const char* path, uint32_t* size_out, int* pages);
uint8_t* TIFFDataToSFF(const void* data, int length, uint32_t* size_out, int* pages);
// The same with a headline on every page.
uint8_t* TIFFToSFFWithHeadline(const char* path, uint32_t* size_out, int* pages, const char* left, const char* middle);
// Copies a TIFF file with a headline on every page; TIFFWrite's result.
int CopyTIFFWithHeadline(const char* out_path, const char* in_path, const char* left, const char* middle);
// The raw bytes of a TIFF file whose pages can be read; null otherwise.
char* LoadTIFFFile(const char* path, int* size_out, int* pages);
// Page 1 of a TIFF file as a PNG reduced to fit max_width x max_height.
int TIFFToPNG(const char* tiff_path, const char* png_path, int max_width, int max_height);
// All pages of a TIFF file, unfitted, as PDF.
int TIFFToPDF(const char* tiff_path, const char* pdf_path);
// All pages' image descriptions joined by one blank; null when the data is
// not TIFF, has no pages or no page has a description.
char* JoinTIFFDescriptions(const void* data, int length);

// Logo and headline.
// Lays the logo picture (the program's path with the extension ".png") over
// the top left corner of every page by its alpha; 1, or 0 (nothing changed)
// when there is no readable logo.
int OverlayLogo(PageBitmap* pages, int count);
// Another logo path for this process (null: the program's own again).
void FaxSetLogoPath(const char* path);
// Stamps "left", "middle" and "<date time> <n>/<count>" at the top of every
// page; the pages need drawing contexts (BmpCreateDC). 1, or 0 when the font
// cannot be created.
int StampHeadline(PageBitmap* pages, int count, const char* left, const char* middle);

// Drawing.
int DrawPNG(HDC dc, int x, int y, const char* png_path);
int DrawPNGCentered(HDC dc, int x, int y, int box_width, int box_height, const char* png_path);
int MeasureText(HDC dc, const char* text);
int DrawTextAt(HDC dc, int x, int y, const char* text, UINT flags);

// Test routines, not used by the system.
int TIFFReadEx(const char* path);
void TestFitTIFF(const char* path);

// TIFF files to page bitmaps and back.
//
// Reading goes through libtiff's RGBA interface, so every compression and
// layout libtiff understands can be read (CCITT G3/G4, LZW, PackBits, JPEG,
// Deflate, none; 1 to 32 bits). Writing makes one directory per page:
// black-and-white pages as CCITT Group 4 fax pages (class F style, least
// significant bit first), gray and colour pages Deflate-compressed, every
// page at width * 200 / 1728 dots per inch, so a fax-wide page gets 200 dpi.
//
// The readers hand back the pages as one heap array of records; the caller
// releases every page with BmpDestroy and then frees the array.
//
// libtiff's error handler is pointed at the log for the length of each read
// and set to none (silence) for each write; warnings are dropped; those calls
// are serialised, because the handlers are process-wide. TIFFPageCount
// leaves the handlers as they are.
//
// A page whose lines lie two or more times further apart than its columns
// (a fax at normal resolution, 204 x 98 dpi) is read with each row repeated,
// so every page comes out with square pixels at its physical size. A page of
// more than BMP_MAX_PIXELS and a document of more than BMP_MAX_PAGES pages
// are refused (TIFF_READ_NO_MEMORY) before memory is asked for. A
// document whose chain of pages (directories) is broken, as in a file cut
// short, is refused whole (TIFF_READ_BAD_PAGE) by the counts and the
// readers, not read as a shorter document; only a range of pages read by
// TIFFRead stops at its last page.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "core/files.h"
#include "imaging/pagebitmap.h"

// Results of TIFFRead (0 or more is the number of pages read).
#define TIFF_READ_BAD_ARGS -1      // null page array or null path
#define TIFF_READ_NO_FILE -207     // the file cannot be opened as TIFF
#define TIFF_READ_BAD_PAGE -103    // a page cannot be prepared for reading
#define TIFF_READ_BAD_PIXELS -105  // a page's pixels cannot be read
#define TIFF_READ_NO_MEMORY -6     // no memory for the raster or the page (or a page larger than a page bitmap)

// Reads pages first ... first + count - 1 (numbered from 1) into a new page
// array (*out; null when no page was read). A first page of 0 or less (or
// above 0x0FFFFFFF) means 1, a count of 0 or less all pages. The number of
// pages read, or one of the codes above; on a failure no page is kept.
int TIFFRead(PageBitmap** out, const char* path, int first, int count);
// All pages.
int TIFFReadAll(PageBitmap** out, const char* path);
// Number of pages (directories) in the file; 0 when it cannot be opened or
// its chain of pages is broken.
int TIFFPageCount(const char* path);
// Number of pages of TIFF data in memory, from its directories alone (no
// pixel is decoded); -1 when it is no TIFF libtiff can open or its chain of
// pages is broken.
int TIFFDataPageCount(const void* data, int size);
// The image description of every page of TIFF data in memory, read from the
// directories alone, added to texts (an owning list; "" for a page without
// one). The page count, or -1 as TIFFDataPageCount (the reason in
// TIFFLastError).
int TIFFDataDescriptions(const void* data, int size, struct StrList* texts);

// Writes the pages as a new file (Deflate level 3 for gray and colour). An
// existing file is replaced only once the new one is complete.
int TIFFWrite(const char* path, const PageBitmap* pages, int count);
// The same with a Deflate level, raised to 3 or lowered to 9.
int TIFFWriteLevel(const char* path, const PageBitmap* pages, int count, int level);
// Appends the pages as further directories (the file is created when
// missing); their page numbers count from 0 within this call.
int TIFFAppend(const char* path, const PageBitmap* pages, int count);
int TIFFAppendLevel(const char* path, const PageBitmap* pages, int count, int level);
// The writer behind the four above: mode "w" (new file) or "a" (append).
// 1 when every page was written and the file is in place; 0 otherwise, with
// "file write error: can't open <path>" when the file cannot be opened or
// created and "file write error: can't write <path>" when writing fails (the
// previous file, if any, is left as it was).
int TIFFWritePages(const char* path, const char* mode, const PageBitmap* pages, int count, int level);

// Writing one page at a time, with the same bytes as TIFFWritePages:
// TiffWriterBegin opens the output as TIFFWritePages does for count pages
// (0 after logging when it cannot), TiffWriterAddPage adds the next page,
// TiffWriterEnd closes it and puts the file in place when ok is non-zero and
// every page was added without failure (1), else logs "file write error:
// can't write <path>" and leaves the previous file as it was (0).
struct TiffWriter {
  FileReplacement out;  // the file appears whole or not at all
  struct tiff* tif;
  char* path;
  int count, index, level, ok;
  char software[64];
};
int TiffWriterBegin(TiffWriter* writer, const char* path, const char* mode, int count, int level);
int TiffWriterAddPage(TiffWriter* writer, const PageBitmap* page);
// The next page from one bit per pixel: the same bytes as from its pixels.
int TiffWriterAddBits(TiffWriter* writer, const BitPage* page);
// The same page from its Group 4 data (G4Encode of its bits), so that a
// caller writing the page also as PDF codes it once: the same bytes again.
int TiffWriterAddG4(TiffWriter* writer, const BitPage* page, const uint8_t* g4, int length);
int TiffWriterEnd(TiffWriter* writer, const char* path, int ok);

// Reading one page at a time: TiffReaderOpen opens the file and counts its
// pages (the count, or a TIFFRead code: TIFF_READ_NO_FILE, or
// TIFF_READ_NO_MEMORY for more than BMP_MAX_PAGES pages; the reason of a
// failure in TIFFLastError);
// TiffReaderNext reads the next page into page (1), or returns 0 after the
// last page or a TIFFRead code for a page that cannot be read (page cleared);
// TiffReaderClose closes the file.
//
// libtiff decodes a Group 3/4 page with bad code words by resynchronising on
// the next row and reports the page as read (its messages reach no log);
// such a page is taken with its damaged rows, as a
// received fax should be. A reader whose strict is set by its caller after
// opening refuses it instead (TIFF_READ_BAD_PIXELS): any error or
// warning libtiff gives while a page is read fails the page.
struct TiffReader {
  struct tiff* tif;
  char* path;
  int total;  // pages in the file
  int next;   // pages read so far
  struct TiffMem* mem;  // where TiffReaderOpenData reads (the data is not owned)
  int strict;           // refuse a page libtiff gave errors or warnings for while reading it
};
int TiffReaderOpen(TiffReader* reader, const char* path);
// The same over TIFF data in memory, read in place (no copy, no temporary
// file): the data must outlive the reader. name stands for the data in log
// lines.
int TiffReaderOpenData(TiffReader* reader, const void* data, int size, const char* name);
int TiffReaderNext(TiffReader* reader, PageBitmap* page);
// The same, but a bilevel page (one 1-bit sample, upright) comes at one bit
// per pixel into bits (result 2; page cleared) when bits is given; other
// pages come into page (result 1).
int TiffReaderNextBits(TiffReader* reader, PageBitmap* page, BitPage* bits);
void TiffReaderClose(TiffReader* reader);

// TIFF data in memory -> all pages (or a range, numbered from 1, as
// TIFFRead), each fitted to the fax page of 1728 x 2338. The page count, or 0
// with a log line ("error tiff <data>: bad format (...)" and the like).
int TIFFParse(PageBitmap** out, const void* data, int size);
int TIFFParseRange(PageBitmap** out, const void* data, int size, int first, int count);

// libtiff error handler of the readers: keeps "<module>: <message>" as the
// reason of the failing read (the first one of the read counts), for the
// one log line of its caller; it writes no line of its own.
void TIFFErrorToLog(const char* module, const char* format, va_list args);
// Why the last read of this thread (TiffReaderOpen, TiffReaderNext,
// TIFFRead, TIFFParse, TIFFDataDescriptions) failed: libtiff's message or
// the reader's own, never empty. TIFFRead and TIFFParse log their failures
// themselves; the callers of TiffReaderOpen and TiffReaderNext log theirs,
// naming the document and carrying this reason.
const char* TIFFLastError(void);

// Exchanges the low and the third byte of a 32-bit pixel (RGBA <-> BGRA).
uint32_t SwapRB(uint32_t pixel);
// (red + green + blue) / 3 of a 32-bit pixel.
int GrayAverage(uint32_t pixel);

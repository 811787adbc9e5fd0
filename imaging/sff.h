// SFF fax documents (magic "Sfff"): read into page bitmaps and written from
// them. Lines are coded in Modified Huffman (one-dimensional T.4 coding), the
// first bit of a line in the least significant bit of its first byte.
//
// The reader takes both vertical resolutions, line lengths 1728 ... 2432 and
// white-line and user-data records; the writer always produces fine-resolution
// pages of 1728 pixels per line, built whole in memory.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/files.h"
#include "core/growbuf.h"
#include "imaging/pagebitmap.h"

// Pixels per line that the writer codes; the line buffer of one coded line.
#define SFF_LINE_PIXELS 1728
// Longest line a reader takes.
#define SFF_MAX_LINE_PIXELS 2432

// SFFParse's result for a document refused whole: more than BMP_MAX_PAGES
// pages, or a page whose memory cannot be had (logged).
#define SFF_PARSE_TOO_LARGE -2

// Parses an SFF document into a new heap array of pages stored through out
// (null when there is none; the caller releases every page with BmpDestroy
// and then frees the array). Returns the page count (0 possible), -1 for a
// null argument or a bad document header, or SFF_PARSE_TOO_LARGE. A damaged
// page header, a record that runs past the data or the end of the data ends
// parsing with the pages read so far. Builds the decoder table on first use.
int SFFParse(PageBitmap** out, const uint8_t* data, uint32_t size);

// Number of pages of an SFF document, by walking its records without
// decoding them; -1 for a bad document header.
int SFFCountPages(const uint8_t* data, uint32_t size);

// Reading a document one page at a time: SffReaderBegin checks the document
// header (-1 when it is bad, else 0); each SffReaderNext reads the next page
// into page (BmpInit'ed here; the caller releases it with BmpDestroy) and
// returns 1, or 0 at the end of the document, or -1 when the page's memory
// cannot be had (logged). A null page only steps over the page.
struct SffReader {
  const uint8_t* pos;  // the next page header
  int64_t remaining;   // bytes from pos to the end of the data
  int pages;           // pages read so far
  int done;
};
int SffReaderBegin(SffReader* reader, const uint8_t* data, uint32_t size);
int SffReaderNext(SffReader* reader, PageBitmap* page);
// The same with the page at one bit per pixel (BitPageInit'ed here; the
// caller releases it with BitPageFree).
int SffReaderNextBits(SffReader* reader, BitPage* bits);
// Either of the two: into page when it is given, else into bits.
int SffReaderNextAs(SffReader* reader, PageBitmap* page, BitPage* bits);

// The whole document for count pages, heap-allocated (the caller frees it),
// its size stored through size_out when given. Null for a null page array or
// when memory runs out.
uint8_t* SFFBuild(const PageBitmap* pages, int count, uint32_t* size_out);

// Writing a document one page at a time, with the same bytes as SFFBuild:
// SffWriterBegin (count is the number of pages that will be added, for the
// document header), SffWriterAddPage for each page, SffWriterEnd. With a file
// the bytes go to it as pages complete (the writer holds at most one page's
// bytes); with a null file they collect in buf, which the caller then owns.
// Each returns 1, or 0 once memory or a write has failed.
struct SffWriter {
  FileReplacement out;  // with a file: its replacement
  FILE* file;
  GrowBuf buf;       // bytes not yet written
  uint32_t flushed;  // bytes written to the file so far
  uint32_t prev;     // offset of the last page header, 0 before the first page
  int ok;
};
int SffWriterBegin(SffWriter* writer, FILE* file, int count);
int SffWriterAddPage(SffWriter* writer, const PageBitmap* page);
// The next page from one bit per pixel, the same bytes as from its pixels.
int SffWriterAddBits(SffWriter* writer, const BitPage* bits);
int SffWriterEnd(SffWriter* writer);
// The writer on a file: SffFileBegin opens the replacement of path and
// begins the document (0 when it cannot); SffFileEnd ends the document when
// ok is non-zero and puts the file in place when every byte was written (1),
// else leaves the old file as it was (0).
int SffFileBegin(SffWriter* writer, const char* path, int count);
int SffFileEnd(SffWriter* writer, const char* path, int ok);

// The document written to path, which is replaced only once it is complete.
// 1 when every byte was written and the file is in place, else 0 (the old
// file stays as it was; only the replacement's failure is logged).
int SFFWrite(const char* path, const PageBitmap* pages, int count);

// One page header and the page's line records (heap; the caller frees it);
// for a null page the 18-byte end-of-document header with next page 0. Null
// when memory runs out.
uint8_t* SFFEncodePage(const PageBitmap* page, uint32_t* size_out);

// Clears out_size bytes of out and codes one line of 1728 pixels: the first
// count from pixels (black where the low 24 bits are 0), the rest white.
// Returns the coded length in bytes, 0 for an all-white line, -1 when the
// coded line does not fit into out_size bytes (out is then left cleared).
int SFFEncodeLine(const uint32_t* pixels, int count, uint8_t* out, int out_size);

// ORs the code words of one run (colour 0 white, 1 black) into buf at bit
// position bitpos; returns the new bit position. The buffer must have room.
int SFFPutRun(uint8_t* buf, int bitpos, int colour, int run);

// Walks one page's line records from data (size bytes), drawing them into
// page when one is given; stores the number of lines (at most 65535) through
// lines_out when given and returns where the walk stopped: at the next page
// header, at the end of the data, or behind the length field of a record
// that runs past the data.
const uint8_t* SFFDecodeRecords(PageBitmap* page, const uint8_t* data, uint32_t size, uint16_t* lines_out,
                                int doubling);

// Decodes one coded line into row line of page (rows 2 * line and
// 2 * line + 1 when doubling); rows outside the page and a null page are not
// drawn. An unknown code ends the line with a diagnostic in the log.
// Returns 1.
int SFFDecodeLine(PageBitmap* page, int line, const uint8_t* bytes, uint32_t length, int doubling);

// Builds the decoder lookup table (SFFParse does so on its first call).
void SFFInitDecodeTable(void);
// The run length of a code (bits in transmission order from bit 0, length in
// bits) of a colour, or -1 when there is none. 4095 is the end-of-line code.
int SFFLookupCode(int bits, int colour, int length);
// Bit n of a byte string, least significant bit of each byte first.
int SFFGetBit(const uint8_t* bytes, uint32_t n);

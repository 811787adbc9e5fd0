// SFF fax documents: the Modified Huffman code tables, the line decoder and
// encoder, the document parser and the document builder.
#include "imaging/sff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/growbuf.h"
#include "core/log.h"
#include "imaging/faxcodes.h"
#include "imaging/outfile.h"

namespace {

using faxcodes::kBlackMakeUp;
using faxcodes::kBlackTerminating;
using faxcodes::kExtendedMakeUp;
using faxcodes::kWhiteMakeUp;
using faxcodes::kWhiteTerminating;

// ---------------------------------------------------------------------------
// Code tables. Each code word is given as the bits in the order they are sent;
// in memory the first bit sent is bit 0 of the code bits.

struct CodeWord {
  uint16_t run;
  const char* bits;
};

// The end-of-line entries: white has the 12-bit end-of-line code, black
// eleven 0 bits.
constexpr const char* kWhiteEndOfLine = "000000000001";
constexpr const char* kBlackEndOfLine = "00000000000";
constexpr uint16_t kEndOfLineRun = 4095;

struct CodeEntry {
  uint16_t run;
  uint16_t bits;    // first bit sent in bit 0
  uint16_t length;  // bits
};

constexpr int kEntriesPerColour = 105;
// The encoder picks among the terminating codes, the make-up codes and the
// first extended make-up code (1792).
constexpr int kEncodeEntries = 92;

constexpr CodeEntry MakeEntry(uint16_t run, const char* s) {
  CodeEntry e{run, 0, 0};
  for (int i = 0; s[i]; i++) {
    if (s[i] == '1') e.bits = uint16_t(e.bits | (1u << i));
    e.length++;
  }
  return e;
}

struct CodeTable {
  CodeEntry entry[2][kEntriesPerColour];
};

constexpr CodeTable MakeCodeTable() {
  CodeTable t{};
  for (int c = 0; c < 2; c++) {
    int n = 0;
    for (int r = 0; r < 64; r++)
      t.entry[c][n++] = MakeEntry(uint16_t(r), c ? kBlackTerminating[r] : kWhiteTerminating[r]);
    for (int i = 0; i < 27; i++)
      t.entry[c][n++] = MakeEntry(uint16_t(64 * (i + 1)), c ? kBlackMakeUp[i] : kWhiteMakeUp[i]);
    for (int i = 0; i < 13; i++) t.entry[c][n++] = MakeEntry(uint16_t(1792 + 64 * i), kExtendedMakeUp[i]);
    t.entry[c][n++] = MakeEntry(kEndOfLineRun, c ? kBlackEndOfLine : kWhiteEndOfLine);
  }
  return t;
}

constexpr CodeTable kCodes = MakeCodeTable();
static_assert(kCodes.entry[0][kEncodeEntries - 1].run == 1792);
static_assert(kCodes.entry[1][kEntriesPerColour - 1].run == kEndOfLineRun);

// Decoder lookup table: one slot per colour and 13-bit code value; an empty
// slot has length 0. Zero at load; only the code entries' slots are ever
// written, so a rebuild never shows a reader a half-built table.
constexpr int kSlotsPerColour = 8192;
constexpr int kMaxCodeBits = 13;
CodeEntry g_decode[2 * kSlotsPerColour];
static_assert(sizeof(g_decode) == 98304);
std::once_flag g_decode_built;

// ---------------------------------------------------------------------------
// Document layout.

constexpr uint32_t kDocHeaderSize = 20;
constexpr uint32_t kFirstPageOffset = 60;
constexpr uint32_t kPageHeaderSize = 18;
constexpr char kTextBlock[] = " created by VAUNDM, KESTRIM LABORS GmbH ";
static_assert(sizeof(kTextBlock) - 1 == kFirstPageOffset - kDocHeaderSize);

// Page header fields.
constexpr int kPrevPageField = 10;
constexpr int kNextPageField = 14;

// Line records.
constexpr uint8_t kLongLine = 0;         // then a 2-byte length
constexpr uint8_t kMaxShortLine = 216;   // 1 ... 216: the length itself
constexpr uint8_t kMaxWhiteLines = 253;  // 217 ... 253: 1 ... 37 white lines
constexpr uint8_t kPageHeader = 254;
constexpr uint8_t kUserData = 255;
constexpr int kMaxPendingWhite = kMaxWhiteLines - kMaxShortLine;

// A line counter far beyond any page, so that counting never overflows.
constexpr int kLineCounterCap = 1 << 24;

uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

void MakePageHeader(uint8_t* h, int line_length_field, uint32_t height, int header_length) {
  memset(h, 0, kPageHeaderSize);
  h[0] = kPageHeader;
  h[1] = uint8_t(header_length);
  h[2] = 1;  // fine vertical resolution
  Put16(h + 6, uint32_t(line_length_field));
  Put16(h + 8, height & 0xFFFF);
}

void MakeEndHeader(uint8_t* h) { MakePageHeader(h, SFF_LINE_PIXELS, 0, 0); }

int AddLines(int lines, int n) { return lines + n > kLineCounterCap ? kLineCounterCap : lines + n; }

// Where a decoded line is drawn: up to two rows of 32-bit pixels or of
// bits (two when lines are drawn twice), width pixels wide.
struct LineTarget {
  uint32_t* row[2];
  uint8_t* bits[2];
  int width;
};

void SetBits(uint8_t* row, int x0, int x1) {  // bits x0 ... x1 - 1
  while (x0 < x1 && (x0 & 7)) {
    row[x0 >> 3] = uint8_t(row[x0 >> 3] | (0x80 >> (x0 & 7)));
    x0++;
  }
  if (x1 - x0 >= 8) {
    memset(row + (x0 >> 3), 0xFF, size_t((x1 - x0) >> 3));
    x0 += (x1 - x0) & ~7;
  }
  for (; x0 < x1; x0++) row[x0 >> 3] = uint8_t(row[x0 >> 3] | (0x80 >> (x0 & 7)));
}

// Paints columns x ... x + run - 1 black in the target rows, inside width.
void PaintBlack(LineTarget* t, int x, int run) {
  int end = x + run < t->width ? x + run : t->width;
  if (x >= end) return;
  for (int k = 0; k < 2; k++) {
    if (uint32_t* row = t->row[k])
      for (int i = x; i < end; i++) row[i] = BMP_BLACK;
    if (t->bits[k]) SetBits(t->bits[k], x, end);
  }
}

// Length of the run of bits equal to colour (0 or 1) from x, up to end: a
// byte at a time, the run's end within a byte found by counting its leading
// bits.
int BitRun(const uint8_t* row, int x, int end, int colour) {
  const uint8_t flip = colour ? 0xFF : 0x00;
  const int start = x;
  while (x < end) {
    const int offset = x & 7;
    // The bits from x at the top of the byte, the run's bits turned to 0.
    const uint32_t b = (uint32_t(uint8_t(row[x >> 3] ^ flip)) << offset) & 0xFFu;
    if (b == 0) {
      x += 8 - offset;  // the rest of the byte belongs to the run
      continue;
    }
    x += __builtin_clz(b) - 24;
    break;
  }
  return (x < end ? x : end) - start;
}

// Codes the 1728 positions of a row into line (at least SFF_LINE_PIXELS
// bytes, cleared); returns the coded length in bytes, 0 when all are white.
int CodeRow(const uint32_t* pixels, int count, uint8_t* line) {
  if (count > SFF_LINE_PIXELS) count = SFF_LINE_PIXELS;
  if (!pixels || count < 0) count = 0;
  bool any_black = false;
  for (int x = 0; x < count && !any_black; x++) any_black = (pixels[x] & 0xFFFFFF) == 0;
  if (!any_black) return 0;
  int bitpos = 0, colour = 0, run = 0;
  for (int x = 0; x < SFF_LINE_PIXELS; x++) {
    int c = (x < count && (pixels[x] & 0xFFFFFF) == 0) ? 1 : 0;
    if (c == colour) {
      run++;
    } else {
      bitpos = SFFPutRun(line, bitpos, colour, run);
      colour = c;
      run = 1;
    }
  }
  bitpos = SFFPutRun(line, bitpos, colour, run);
  return (bitpos + 7) / 8;
}

// The same for a row of bits (1 for black), count of them taken.
int CodeBitRow(const uint8_t* bits, int count, uint8_t* line) {
  if (count > SFF_LINE_PIXELS) count = SFF_LINE_PIXELS;
  int x = BitRun(bits, 0, count, 0);
  if (x >= count) return 0;
  int bitpos = SFFPutRun(line, 0, 0, x);
  int colour = 1;
  while (x < count) {
    int run = BitRun(bits, x, count, colour);
    x += run;
    // The positions beyond the row's pixels are white.
    if (colour == 0 && x >= count) run += SFF_LINE_PIXELS - count;
    bitpos = SFFPutRun(line, bitpos, colour, run);
    colour ^= 1;
  }
  if (colour == 0 && count < SFF_LINE_PIXELS) bitpos = SFFPutRun(line, bitpos, 0, SFF_LINE_PIXELS - count);
  return (bitpos + 7) / 8;
}

// Appends a page header and the page's line records (for a null page and no
// bits the end-of-document header) to doc; the rows come from the page's
// pixels or from bits. 1, or 0 when memory runs out.
int AppendPageRows(GrowBuf* doc, const PageBitmap* page, const BitPage* bits) {
  uint8_t header[kPageHeaderSize];
  if (!page && !bits) {
    MakeEndHeader(header);
    return GrowBufAppend(doc, header, kPageHeaderSize);
  }
  int page_height = page ? page->height : bits->height;
  int page_width = page ? page->width : bits->width;
  int height = page_height > 0 ? page_height : 0;
  MakePageHeader(header, SFF_LINE_PIXELS, uint32_t(height), 16);
  if (!GrowBufAppend(doc, header, kPageHeaderSize)) return 0;
  // Slack behind the line so that no code word can reach past it; a coded
  // line of 1728 positions takes at most about 1000 bytes.
  uint8_t line[SFF_LINE_PIXELS + 8];
  int pending = 0;
  int width = page_width < SFF_LINE_PIXELS ? page_width : SFF_LINE_PIXELS;
  // A row that is not all pure black and white (gray, colour, the smoothed
  // edges of drawn text) is coded as dithered, like the pages of pictures:
  // what shows on the page shows on the fax.
  uint32_t reduced[SFF_LINE_PIXELS];
  for (int y = 0; y < height; y++) {
    memset(line, 0, sizeof line);
    const uint32_t* pixels = page ? BmpRow(page, y) : nullptr;
    if (pixels) {
      for (int x = 0; x < width; x++) {
        uint32_t v = pixels[x] & 0xFFFFFFu;
        if (v != 0 && v != 0xFFFFFFu) {
          BmpDitherRow(pixels, reduced, width);
          pixels = reduced;
          break;
        }
      }
    }
    int n =
        page ? CodeRow(pixels, width, line) : CodeBitRow(bits->bits + size_t(y) * size_t(bits->row_bytes), width, line);
    if (n == 0) {
      if (++pending == kMaxPendingWhite) {
        uint8_t b = kMaxWhiteLines;
        if (!GrowBufAppend(doc, &b, 1)) return 0;
        pending = 0;
      }
      continue;
    }
    uint8_t rec[4];
    uint32_t rec_len = 0;
    if (pending > 0) {
      rec[rec_len++] = uint8_t(kMaxShortLine + pending);
      pending = 0;
    }
    if (n <= kMaxShortLine) {
      rec[rec_len++] = uint8_t(n);
    } else {
      rec[rec_len++] = kLongLine;
      Put16(rec + rec_len, uint32_t(n));
      rec_len += 2;
    }
    if (!GrowBufAppend(doc, rec, rec_len) || !GrowBufAppend(doc, line, uint32_t(n))) return 0;
  }
  // White lines pending at the end of the page are not written.
  return 1;
}

int AppendPage(GrowBuf* doc, const PageBitmap* page) { return AppendPageRows(doc, page, nullptr); }

// Decoder table for whole code words: for each colour and every value of
// the next 13 bits (the first bit in bit 0), the code that begins them (its
// run and length; length 0 where no code does). The codes of a colour are
// free of prefixes, so this finds the code the bit-by-bit lookup finds.
CodeEntry g_words[2 * kSlotsPerColour];

void BuildWordTable() {
  for (int c = 0; c < 2; c++) {
    for (int i = 0; i < kEntriesPerColour; i++) {
      const CodeEntry& e = kCodes.entry[c][i];
      for (int hi = 0; hi < (1 << (kMaxCodeBits - e.length)); hi++)
        g_words[c * kSlotsPerColour + (e.bits | (hi << e.length))] = e;
    }
  }
}

void InitTables() {
  SFFInitDecodeTable();
  BuildWordTable();
}

// Decodes one coded line into the target (or only walks it, for a null
// target). An unknown code ends the line with a diagnostic in the log.
void DecodeLine(LineTarget* t, const uint8_t* bytes, uint32_t length) {
  std::call_once(g_decode_built, InitTables);
  const uint64_t total = uint64_t(length) * 8;
  uint64_t pos = 0;
  int colour = 0, x = 0;
  while (pos < total) {
    // The next 13 bits, zero beyond the line.
    uint32_t at = uint32_t(pos >> 3);
    uint32_t v = bytes[at];
    if (at + 1 < length) v |= uint32_t(bytes[at + 1]) << 8;
    if (at + 2 < length) v |= uint32_t(bytes[at + 2]) << 16;
    uint32_t word = (v >> (pos & 7)) & (kSlotsPerColour - 1);
    const CodeEntry& e = g_words[colour * kSlotsPerColour + word];
    uint64_t left = total - pos;
    if (e.length == 0 || e.length > left) {
      if (left >= uint64_t(kMaxCodeBits)) {
        char text[kMaxCodeBits + 1];
        for (int b = 0; b < kMaxCodeBits; b++) text[b] = ((word >> b) & 1) ? '1' : '0';
        text[kMaxCodeBits] = 0;
        LogWarning("sff", nullptr, "%s, pixel=%d, unknown code, break", text, colour);
      }
      break;
    }
    pos += e.length;
    int run = e.run;
    if (run >= kEndOfLineRun) break;
    if (colour == 1 && t) PaintBlack(t, x, run);
    // x cannot grow past a few hundred million within one line, but keep it
    // far from overflowing regardless.
    x = x > kLineCounterCap ? x : x + run;
    if (run < 64) colour ^= 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoding.

void SFFInitDecodeTable(void) {
  for (int c = 0; c < 2; c++) {
    for (int i = 0; i < kEntriesPerColour; i++) {
      const CodeEntry& e = kCodes.entry[c][i];
      g_decode[c * kSlotsPerColour + e.bits] = e;
    }
  }
}

int SFFLookupCode(int bits, int colour, int length) {
  if (bits < 0 || bits >= kSlotsPerColour || (colour != 0 && colour != 1)) return -1;
  const CodeEntry& e = g_decode[colour * kSlotsPerColour + bits];
  if (e.length == 0 || e.length != length) return -1;
  return e.run;
}

int SFFGetBit(const uint8_t* bytes, uint32_t n) { return (bytes[n >> 3] >> (n & 7)) & 1; }

int SFFDecodeLine(PageBitmap* page, int line, const uint8_t* bytes, uint32_t length, int doubling) {
  LineTarget t = {{nullptr, nullptr}, {nullptr, nullptr}, page ? page->width : 0};
  if (page && line >= 0) {
    if (doubling) {
      t.row[0] = BmpRow(page, 2 * line);
      t.row[1] = BmpRow(page, 2 * line + 1);
    } else {
      t.row[0] = BmpRow(page, line);
    }
  }
  DecodeLine(&t, bytes, length);
  return 1;
}

namespace {

// The bits of row y of a one-bit page, or null outside it.
uint8_t* BitRow(BitPage* page, int y) {
  return y >= 0 && y < page->height ? page->bits + size_t(y) * size_t(page->row_bytes) : nullptr;
}

const uint8_t* WalkRecords(PageBitmap* page, BitPage* bits, const uint8_t* data, uint32_t size, uint16_t* lines_out,
                           int doubling);

}  // namespace

const uint8_t* SFFDecodeRecords(PageBitmap* page, const uint8_t* data, uint32_t size, uint16_t* lines_out,
                                int doubling) {
  return WalkRecords(page, nullptr, data, size, lines_out, doubling);
}

namespace {

const uint8_t* WalkRecords(PageBitmap* page, BitPage* bits, const uint8_t* data, uint32_t size, uint16_t* lines_out,
                           int doubling) {
  const uint8_t* p = data;
  uint32_t left = data ? size : 0;
  int lines = 0;
  while (left > 0) {
    uint8_t b = p[0];
    if (b <= kMaxShortLine) {
      uint32_t n;
      if (b == kLongLine) {
        if (left < 3) break;  // the length field itself is cut off
        n = Read16(p + 1);
        p += 3;
        left -= 3;
      } else {
        n = b;
        p += 1;
        left -= 1;
      }
      if (n > left) break;  // the line runs past the data
      // Without a page the walk only counts: nothing to decode.
      if (page) {
        SFFDecodeLine(page, lines, p, n, doubling);
      } else if (bits) {
        LineTarget t = {{nullptr, nullptr}, {nullptr, nullptr}, bits->width};
        t.bits[0] = BitRow(bits, doubling ? 2 * lines : lines);
        if (doubling) t.bits[1] = BitRow(bits, 2 * lines + 1);
        DecodeLine(&t, p, n);
      }
      p += n;
      left -= n;
      lines = AddLines(lines, 1);
    } else if (b <= kMaxWhiteLines) {
      p += 1;
      left -= 1;
      lines = AddLines(lines, b - kMaxShortLine);
    } else if (b == kPageHeader) {
      break;
    } else {  // kUserData
      if (left < 2) break;
      uint32_t n = p[1];
      p += 2;
      left -= 2;
      if (n == 0) {
        lines = AddLines(lines, 1);  // a line received with errors, left white
      } else {
        if (n > left) break;  // the user data run past the data
        p += n;
        left -= n;
      }
    }
  }
  if (lines_out) *lines_out = uint16_t(lines > 0xFFFF ? 0xFFFF : lines);
  return p;
}

}  // namespace

int SffReaderBegin(SffReader* r, const uint8_t* data, uint32_t size) {
  if (!r || !data) return -1;
  std::call_once(g_decode_built, InitTables);
  memset(r, 0, sizeof *r);
  if (size < kDocHeaderSize || memcmp(data, "Sfff", 4) != 0 || data[4] != 1) return -1;
  uint32_t first = Read16(data + 10);
  r->pos = data + first;
  r->remaining = int64_t(size) - int64_t(first);
  r->done = r->remaining <= int64_t(kPageHeaderSize);
  return 0;
}

int SffReaderNext(SffReader* r, PageBitmap* page) { return SffReaderNextAs(r, page, nullptr); }

int SffReaderNextBits(SffReader* r, BitPage* bits) { return SffReaderNextAs(r, nullptr, bits); }

int SffReaderNextAs(SffReader* r, PageBitmap* page, BitPage* bits) {
  if (page) memset(page, 0, sizeof *page);
  if (bits) memset(bits, 0, sizeof *bits);
  if (r->done) return 0;
  // Here at least 19 bytes remain at pos.
  const uint8_t* pos = r->pos;
  int header_length = pos[1];
  int vres = pos[2];
  int line_length = Read16(pos + 6);
  if (line_length < SFF_LINE_PIXELS) line_length = SFF_LINE_PIXELS;
  const uint8_t* records = pos + 2 + header_length;
  int64_t remaining = r->remaining - (2 + header_length);
  // End of document, a resolution, coding or line length the reader does not
  // take, or no records: the document ends before this page.
  if (header_length == 0 || vres == 255 || pos[3] != 0 || pos[4] != 0 || line_length > SFF_MAX_LINE_PIXELS ||
      remaining <= 0) {
    r->done = 1;
    return 0;
  }
  uint16_t n = 0;
  const uint8_t* end = SFFDecodeRecords(nullptr, records, uint32_t(remaining), &n, 0);
  if (page || bits) {
    int width = (line_length + 7) / 8 * 8;
    int normal = vres == 0;
    int nmin = normal ? width * 1146 / 1728 : width * 2292 / 1728;
    int nmax = nmin * 107 / 100;
    int lines = n < nmin ? nmin : (n > nmax ? nmax : n);
    int height = normal ? 2 * lines : lines;
    // The lines are decoded at one bit per pixel; a page of pixels is then
    // made from the bits, every pixel written once (no white page drawn
    // over).
    BitPage decoded;
    BitPage* into = bits ? bits : &decoded;
    if (!BitPageInit(into, width, height)) return -1;
    WalkRecords(nullptr, into, records, uint32_t(remaining), nullptr, normal);
    if (page) {
      int ok = BitPageToBitmap(&decoded, page);
      BitPageFree(&decoded);
      if (!ok) {
        memset(page, 0, sizeof *page);
        return -1;
      }
    }
  }
  r->pages++;
  r->remaining = remaining - (end - records);
  r->pos = end;
  if (r->remaining <= int64_t(kPageHeaderSize)) r->done = 1;
  return 1;
}

int SFFCountPages(const uint8_t* data, uint32_t size) {
  SffReader r;
  if (SffReaderBegin(&r, data, size) < 0) return -1;
  while (SffReaderNext(&r, nullptr) > 0) {
  }
  return r.pages;
}

int SFFParse(PageBitmap** out, const uint8_t* data, uint32_t size) {
  if (!out || !data) return -1;
  *out = nullptr;
  // The pages are counted first, so that a document longer than the readers
  // take is refused before any page is allocated.
  int total = SFFCountPages(data, size);
  if (total <= 0) return total;
  if (total > BMP_MAX_PAGES) {
    LogError("sff", nullptr, "SFF document of %d pages refused (at most %d)", total, BMP_MAX_PAGES);
    return SFF_PARSE_TOO_LARGE;
  }
  PageBitmap* pages = (PageBitmap*)calloc(size_t(total), sizeof(PageBitmap));
  if (!pages) {
    LogError("sff", nullptr, "SFF document of %d pages: out of memory", total);
    return SFF_PARSE_TOO_LARGE;
  }
  SffReader r;
  SffReaderBegin(&r, data, size);
  int count = 0;
  for (; count < total; count++) {
    int got = SffReaderNext(&r, &pages[count]);
    if (got > 0) continue;
    if (got == 0) break;
    // A page that cannot be had fails the whole document: a fax cut short
    // must not pass for the whole fax.
    for (int i = 0; i < count; i++) BmpDestroy(&pages[i]);
    free(pages);
    LogError("sff", nullptr, "SFF page %d of %d: out of memory", count + 1, total);
    return SFF_PARSE_TOO_LARGE;
  }
  *out = pages;
  return count;
}

// ---------------------------------------------------------------------------
// Encoding.

int SFFPutRun(uint8_t* buf, int bitpos, int colour, int run) {
  const CodeEntry* codes = kCodes.entry[colour ? 1 : 0];
  for (;;) {
    // The code table runs 0 ... 63 (terminating), then 64 ... 1728 and 1792
    // in steps of 64 (make-up): the longest code that fits the run is found
    // by its index.
    const CodeEntry& e = codes[run < 64 ? (run > 0 ? run : 0) : 63 + (run >> 6 < 28 ? run >> 6 : 28)];
    // A code word of at most 13 bits at any bit offset touches at most three
    // bytes: ORed in whole bytes, only those it reaches.
    uint8_t* at = buf + (bitpos >> 3);
    const int shift = bitpos & 7;
    const uint32_t v = uint32_t(e.bits) << shift;
    at[0] = uint8_t(at[0] | v);
    if (shift + e.length > 8) at[1] = uint8_t(at[1] | (v >> 8));
    if (shift + e.length > 16) at[2] = uint8_t(at[2] | (v >> 16));
    bitpos += e.length;
    if (e.run < 64) return bitpos;
    run -= e.run;
  }
}

int SFFEncodeLine(const uint32_t* pixels, int count, uint8_t* out, int out_size) {
  if (out && out_size > 0) memset(out, 0, size_t(out_size));
  uint8_t line[SFF_LINE_PIXELS + 8];
  memset(line, 0, sizeof line);
  int n = CodeRow(pixels, count, line);
  if (n == 0) return 0;
  if (!out || n > out_size) return -1;
  memcpy(out, line, size_t(n));
  return n;
}

uint8_t* SFFEncodePage(const PageBitmap* page, uint32_t* size_out) {
  GrowBuf doc;
  GrowBufInit(&doc);
  if (!AppendPage(&doc, page)) {
    GrowBufFree(&doc);
    return nullptr;
  }
  if (size_out) *size_out = doc.size;
  return doc.data;
}

// The writer holds the bytes not yet written: the document header until the
// first page comes, then always the last page, whose next-page field is only
// known when the next page (or the end) follows. In memory (no file) it holds
// the whole document.
namespace {

int SffFlush(SffWriter* w, uint32_t keep) {
  if (!w->file || !w->ok) return w->ok;
  uint32_t n = w->buf.size - keep;
  if (n > 0 && fwrite(w->buf.data, 1, n, w->file) != n) w->ok = 0;
  if (n > 0 && w->ok) {
    memmove(w->buf.data, w->buf.data + n, keep);
    w->buf.size = keep;
    w->flushed += n;
  }
  return w->ok;
}

// The page (from its pixels or its bits) behind the document so far, linked
// to the page before it; only its own bytes stay unwritten.
int AddRows(SffWriter* w, const PageBitmap* page, const BitPage* bits) {
  if (!w->ok) return 0;
  uint32_t local = w->buf.size;  // where the page begins in the buffer
  uint32_t at = w->flushed + local;
  if (!AppendPageRows(&w->buf, page, bits)) return w->ok = 0;
  if (w->prev) Put32(w->buf.data + (w->prev - w->flushed) + kNextPageField, at);
  else Put32(w->buf.data + local + kPrevPageField, 1);
  w->prev = at;
  return SffFlush(w, w->buf.size - local);
}

}  // namespace

int SffWriterBegin(SffWriter* w, FILE* file, int count) {
  memset(w, 0, sizeof *w);
  GrowBufInit(&w->buf);
  w->file = file;
  w->ok = 1;
  uint8_t header[kDocHeaderSize] = {'S', 'f', 'f', 'f', 1};
  Put16(header + 8, uint32_t(count < 0 ? 0 : count) & 0xFFFF);
  Put16(header + 10, kFirstPageOffset);
  w->ok = GrowBufAppend(&w->buf, header, kDocHeaderSize) &&
          GrowBufAppend(&w->buf, kTextBlock, kFirstPageOffset - kDocHeaderSize);
  return w->ok;
}

int SffWriterAddPage(SffWriter* w, const PageBitmap* page) {
  if (!page) return w->ok = 0;
  return AddRows(w, page, nullptr);
}

int SffWriterAddBits(SffWriter* w, const BitPage* bits) {
  if (!bits) return w->ok = 0;
  return AddRows(w, nullptr, bits);
}

int SffWriterEnd(SffWriter* w) {
  if (!w->ok) return 0;
  uint32_t at = w->flushed + w->buf.size;
  uint8_t end[kPageHeaderSize];
  MakeEndHeader(end);
  Put32(end + kNextPageField, 1);
  if (!GrowBufAppend(&w->buf, end, kPageHeaderSize)) return w->ok = 0;
  if (w->prev) Put32(w->buf.data + (w->prev - w->flushed) + kNextPageField, at);
  return SffFlush(w, 0);
}

uint8_t* SFFBuild(const PageBitmap* pages, int count, uint32_t* size_out) {
  if (!pages) return nullptr;
  if (count < 0) count = 0;
  SffWriter w;
  int ok = SffWriterBegin(&w, nullptr, count);
  for (int i = 0; ok && i < count; i++) ok = SffWriterAddPage(&w, &pages[i]);
  if (ok) ok = SffWriterEnd(&w);
  if (!ok) {
    GrowBufFree(&w.buf);
    return nullptr;
  }
  if (size_out) *size_out = w.buf.size;
  return w.buf.data;
}

int SffFileBegin(SffWriter* w, const char* path, int count) {
  memset(w, 0, sizeof *w);
  FileReplacement out;
  FILE* f = OutFileOpen(&out, path);
  if (!f) return 0;
  int begun = SffWriterBegin(w, f, count);
  w->out = out;
  if (!begun) {
    SffFileEnd(w, path, 0);
    return 0;
  }
  return 1;
}

int SffFileEnd(SffWriter* w, const char* path, int ok) {
  (void)path;  // the replacement knows its file
  if (!w->file) return 0;
  if (ok) ok = SffWriterEnd(w);
  ok = OutFileClose(&w->out, w->file, ok);
  w->file = nullptr;
  GrowBufFree(&w->buf);
  return ok ? 1 : 0;
}

int SFFWrite(const char* path, const PageBitmap* pages, int count) {
  if (!path || !pages || count <= 0) return 0;
  SffWriter w;
  if (!SffFileBegin(&w, path, count)) return 0;
  int ok = 1;
  for (int i = 0; ok && i < count; i++) ok = SffWriterAddPage(&w, &pages[i]);
  return SffFileEnd(&w, path, ok);
}

// The transmission report: the document's first page moved down by a white
// band that carries a frame, the title and seven rows of labels and values,
// written as a one-page PDF.
//
// The texts from the record are only drawn (DT_NOPREFIX, no formatting of
// their own), and every text field is read within its fixed size, so a
// record without a terminating zero cannot make the writer read past it.
#include "imaging/faxreport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/log.h"
#include "core/strutil.h"
#include "core/timetext.h"
#include "imaging/fax.h"
#include "imaging/pdf.h"
#include "imaging/sff.h"
#include "imaging/tiffpages.h"
#include "runtime/linecodes.h"

namespace {

// Layout for the font height of 40 pixels.
constexpr int kFontHeight = 40;
constexpr int kLabelRight = 6 * (20 + kFontHeight);  // 360
constexpr int kValueLeft = kLabelRight + 10;         // 370
constexpr int kTitleTop = 120;
constexpr int kRowStep = kFontHeight * 12 / 10;                    // 48
constexpr int kFirstRowTop = kTitleTop + kRowStep + kRowStep / 3;  // 184

const char* const kLabels[7] = {"Von:",
                                "An:",
                                "Beginn:",
                                "Ende:",
                                "Umfang:",
                                "\xDC"
                                "bertragung:",
                                "Status:"};

// A text field of the record as a terminated string, whatever its bytes.
void FieldText(char* out, const char* field, size_t field_size) {
  size_t n = strnlen(field, field_size);
  if (n >= field_size) n = field_size - 1;
  memcpy(out, field, n);
  out[n] = 0;
}

const char* PageSuffix(int n) { return n == 1 ? "" : "n"; }

// Number of pages of TIFF data, from its directories read in place; 0 when
// it cannot be counted.
int TiffDataPages(const void* data, int size) {
  int count = TIFFDataPageCount(data, size);
  return count > 0 ? count : 0;
}

// The first page of an SFF document into page, the others stepped over; the
// page count, or 0 or less (page released) when the document has no
// readable page or is longer than the readers take.
int FirstSffPage(PageBitmap* page, const uint8_t* data, uint32_t size) {
  int total = SFFCountPages(data, size);
  if (total > BMP_MAX_PAGES) {
    LogError("faxreport", nullptr, "SFF document of %d pages refused (at most %d)", total, BMP_MAX_PAGES);
    return -1;
  }
  SffReader reader;
  if (total <= 0 || SffReaderBegin(&reader, data, size) < 0) return -1;
  if (SffReaderNext(&reader, page) <= 0) return -1;
  int count = 1;
  while (SffReaderNext(&reader, nullptr) > 0) count++;
  return count;
}

void DrawAt(HDC dc, const char* text, int x, int y, UINT align) {
  RECT r = {x, y, x, y};
  DrawTextA(dc, text, -1, &r, DT_NOPREFIX | DT_NOCLIP | align);
}

}  // namespace

void FaxReportValues(const FaxReportRecord* report, int doc_pages, char values[7][128]) {
  char sender[sizeof report->sender], recipient[sizeof report->recipient], remote_id[sizeof report->remote_id];
  FieldText(sender, report->sender, sizeof report->sender);
  FieldText(recipient, report->recipient, sizeof report->recipient);
  FieldText(remote_id, report->remote_id, sizeof report->remote_id);

  StrLCopy(values[0], sender, 128);
  if (remote_id[0]) {
    // "%s ('%s')", cut at the buffer's end.
    StrLCopy(values[1], recipient, 128);
    StrLCat(values[1], " ('", 128);
    StrLCat(values[1], remote_id, 128);
    StrLCat(values[1], "')", 128);
  } else {
    StrLCopy(values[1], recipient, 128);
  }
  TimeTextLong(report->start_time, values[2], 128);
  TimeTextLong(report->end_time, values[3], 128);
  const int sent = report->pages_sent;
  if (doc_pages == sent) {
    snprintf(values[4], 128, "%d Seite%s", doc_pages, PageSuffix(doc_pages));
  } else {
    snprintf(values[4], 128,
             "%d Seite%s (%d Seite%s \xFC"
             "bertragen)",
             doc_pages, PageSuffix(doc_pages), sent, PageSuffix(sent));
  }
  snprintf(values[5], 128, "%d bps, %s Aufl\xF6sung", (int)report->bit_rate, report->fine_mode ? "hohe" : "normale");
  if (report->line_code == kLineFaxRemoteAbort) {
    StrLCopy(values[6],
             "3314/Verbindungsabbau w\xE4hrend der \xDC"
             "bertragung (Abbruch Gegenstelle)",
             128);
  } else {
    StrLCopy(values[6], "OK", 128);
  }
}

PageBitmap* FaxReportRender(const FaxReportRecord* report, const void* data, int size) {
  if (!report || !data || size <= 0) return nullptr;
  // Only the first page is decoded; the others are counted.
  PageBitmap* page = (PageBitmap*)calloc(1, sizeof(PageBitmap));
  int doc_pages = 0, read = 0;
  if (page && size >= 4 && GetDocKind(data) == DOC_KIND_TIFF) {
    PageBitmap* pages = nullptr;
    if (TIFFParseRange(&pages, data, size, 1, 1) > 0 && pages) {
      *page = pages[0];
      read = 1;
      doc_pages = TiffDataPages(data, size);
    }
    free(pages);
  } else if (page) {
    doc_pages = FirstSffPage(page, (const uint8_t*)data, (uint32_t)size);
    read = doc_pages > 0;
  }
  if (page && !read) {
    BmpFree(page);
    LogError("faxreport", nullptr, "can't parse data");
    return nullptr;
  }
  if (!page || !BmpCreateDC(page)) {
    LogError("faxreport", nullptr, "%s", page ? "can't create the page's drawing context" : "out of memory");
    BmpFree(page);
    return nullptr;
  }

  // The document moves down under the band; what falls off the page is lost.
  BmpDraw(page->dc, 0, FAX_REPORT_BAND, page);
  for (int y = 0; y < FAX_REPORT_BAND && y < page->height; y++) {
    uint32_t* row = BmpRow(page, y);
    memset(row, 0xFF, (size_t)page->width * 4);
  }

  HDC dc = page->dc;
  Rectangle(dc, 100, 100, page->width - 100, 550);
  HFONT font =
      CreateFontA(-kFontHeight, 0, 0, 0, FW_MEDIUM, 0, 0, 0, ANSI_CHARSET, 3, 2, 1, VARIABLE_PITCH | FF_SWISS, "Arial");
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;

  char values[7][128];
  FaxReportValues(report, doc_pages, values);
  DrawAt(dc, "Faxsendebericht", kValueLeft, kTitleTop, DT_CENTER);
  for (int i = 0; i < 7; i++) {
    const int top = kFirstRowTop + i * kRowStep;
    DrawAt(dc, kLabels[i], kLabelRight, top, DT_RIGHT);
    DrawAt(dc, values[i], kValueLeft, top, DT_LEFT);
  }
  if (old_font) SelectObject(dc, old_font);
  if (font) DeleteObject(font);
  return page;
}

int WriteFaxReport(const FaxReportRecord* report, const void* data, int size, const char* base_path) {
  if (!report || !data || size <= 0) return 0;
  char path[260];
  if (!base_path) {
    LogError("faxreport", nullptr, "no path");
    return 0;
  }
  // A base path that does not fit would name another file: refuse it.
  if (StrLCopy(path, base_path, sizeof path) >= (int)sizeof path) {
    LogError("faxreport", base_path, "path too long");
    return 0;
  }
  const char* ext = PathExtensionStart(path);
  const size_t stem = ext ? (size_t)(ext - path) : strlen(path);
  if (stem + strlen(".report.pdf") >= sizeof path) {
    LogError("faxreport", base_path, "path too long");
    return 0;
  }
  ReplaceExtension(path, sizeof path, "report.pdf");

  PageBitmap* page = FaxReportRender(report, data, size);
  if (!page) return 0;

  // PDFWrite puts the file in place only when it is complete.
  int ok = PDFWrite(path, page, 1);  // a failure is logged there, with its reason
  BmpFree(page);
  return ok;
}

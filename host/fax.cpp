// The fax slots of the host, on the imaging library: a received fax sits as
// SFF data in one of the library's fax data slots (filled here the way a fax
// line delivers it, in chunks), and the conversion, report and print slots are
// the library's FaxSlotConvert, ConvertDoc, WriteFaxReport and FaxSlotPrint.
// The scenario can make a conversion, the report or a print job fail; the
// default is the real work.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/strutil.h"
#include "host/host_internal.h"
#include "imaging/fax.h"
#include "imaging/faxreport.h"
#include "imaging/sff.h"

namespace {

// Bytes handed to the slot per append, as a fax line delivers them.
constexpr int kChunkBytes = 4096;

// The host converts PDF documents: it loads the converter library once.
void EnsurePdfSupport() {
  static std::once_flag once;
  std::call_once(once, [] { LoadPdf2Tiff(); });
}

// The base path with its extension replaced by ext, by core's rule.
std::string WithExtension(const std::string& base, const char* ext) {
  std::vector<char> path(base.begin(), base.end());
  path.resize(base.size() + strlen(ext) + 2, 0);
  ReplaceExtension(path.data(), static_cast<int>(path.size()), ext);
  return path.data();
}

// "  -- a.pdf, a.tif" for the files of the mask beside the base path.
std::string FilesOf(const char* base, int written) {
  static const struct {
    int bit;
    const char* ext;
  } kinds[] = {{kConvertPdf, "pdf"}, {kConvertTiff, "tif"}, {kConvertPng, "png"}, {kConvertSff, "sff"}};
  std::string files;
  for (const auto& k : kinds) {
    if (base && (written & k.bit)) files += (files.empty() ? "  -- " : ", ") + WithExtension(base, k.ext);
  }
  return files;
}

// The mask a conversion may write: the files the scenario lets succeed.
int Allowed(const Host* host, int mask) { return host->fax.mask >= 0 ? mask & host->fax.mask : mask; }

int SlotConvertReceived(uint32_t slot, const char* base, int mask, int* pages) {
  Host* host = HostCurrent();
  EnsurePdfSupport();
  int count = 0;
  int written = FaxSlotConvert(static_cast<int>(slot), base, Allowed(host, mask), &count);
  // The received data is kept as it came when asked for, also when it is no
  // document that can be read: what the line delivered is never dropped.
  const FaxSlot* data = FaxSlotGet(static_cast<int>(slot));
  if ((Allowed(host, mask) & kConvertSff) && !(written & kConvertSff) && base && data && data->in_use &&
      data->size > 0 && FileWriteAll(WithExtension(base, "sff").c_str(), data->data, data->size)) {
    written |= kConvertSff;
  }
  if (pages) *pages = count;
  HostTrace(HostFormat("ConvertReceived(%u, ", slot) + HostQuote(base) +
            HostFormat(", %d, %s) = %d, pages %d", mask, pages ? "pages" : "NULL", written, count) +
            FilesOf(base, written));
  return written;
}

int SlotConvertData(const void* data, int size, const char* base, int mask, int* pages) {
  Host* host = HostCurrent();
  EnsurePdfSupport();
  int count = 0;
  int written = ConvertDoc(data, size, base, Allowed(host, mask), &count);
  if (pages) *pages = count;
  HostTrace(HostFormat("ConvertData(data, %d, ", size) + HostQuote(base) +
            HostFormat(", %d, %s) = %d, pages %d", mask, pages ? "pages" : "NULL", written, count) +
            FilesOf(base, written));
  return written;
}

int SlotMakeReport(const FaxReportRecord* report, const void* data, int size, const char* base) {
  Host* host = HostCurrent();
  int result = host->fax.report ? WriteFaxReport(report, data, size, base) : 0;
  std::string line = HostFormat("MakeReport(report, data, %d, ", size) + HostQuote(base) + HostFormat(") = %d", result);
  if (!host->fax.report) line += "  -- failed as the scenario says";
  if (report) {
    line += HostFormat("  -- %d..%d, to ", report->start_time, report->end_time) + HostQuote(report->recipient) +
            HostFormat(", line 0x%04X, %u pages, %u bit/s", report->line_code, report->pages_sent, report->bit_rate);
  }
  if (result) line += ", " + WithExtension(base, "report.pdf");
  HostTrace(line);
  return result;
}

int SlotPrintReceived(uint32_t slot, const char* printer, const char* doc) {
  Host* host = HostCurrent();
  int result = host->fax.print ? FaxSlotPrint(static_cast<int>(slot), printer, doc) : 0;
  HostTrace(HostFormat("PrintReceived(%u, ", slot) + HostQuote(printer) + ", " + HostQuote(doc) +
            HostFormat(") = %d", result) + (host->fax.print ? "" : "  -- failed as the scenario says"));
  return result;
}

// A document turned into SFF bytes through the imaging library, in memory (no
// file is written and read back); false with a reason when it cannot be read.
bool ToSff(const std::string& document, std::string* sff, std::string* error) {
  uint32_t size = 0;
  uint8_t* bytes = ConvertDocToSFF(document.data(), static_cast<int>(document.size()), &size, nullptr);
  if (!bytes) {
    *error = "the fax document is no readable SFF, TIFF or PDF document (see the log)";
    return false;
  }
  sff->assign(reinterpret_cast<const char*>(bytes), size);
  free(bytes);
  return true;
}

}  // namespace

void HostFaxSlots(HostRecord* rec) {
  rec->ConvertReceived = SlotConvertReceived;
  rec->ConvertData = SlotConvertData;
  rec->MakeReport = SlotMakeReport;
  rec->PrintReceived = SlotPrintReceived;
}

bool HostFaxReceive(Host* host, HostRecord* rec, const std::string& document, std::string* error) {
  EnsurePdfSupport();
  std::string sff;
  if (document.compare(0, 4, "Sfff") == 0) {
    sff = document;
  } else if (!ToSff(document, &sff, error)) {
    return false;
  }
  int slot = FaxSlotAlloc();
  if (slot < 0) {
    *error = "no free fax slot";
    return false;
  }
  host->fax_slots.push_back(slot);
  for (size_t at = 0; at < sff.size(); at += kChunkBytes) {
    size_t n = sff.size() - at < static_cast<size_t>(kChunkBytes) ? sff.size() - at : kChunkBytes;
    FaxSlotAppend(slot, sff.data() + at, static_cast<int>(n));
  }
  rec->fax_slot = static_cast<uint32_t>(slot);
  HostTrace(HostFormat("-- fax received into slot %d: %zu bytes of SFF", slot, sff.size()));
  return true;
}

void HostFaxRelease(Host* host) {
  for (int slot : host->fax_slots) FaxSlotFree(slot);
  host->fax_slots.clear();
}

std::string HostFaxDrawPages(int count) {
  // Fine-resolution fax pages (1728 x 2286, A4 at 204 x 196 dpi): a frame,
  // a title, the page number and a few bars, dithered to black and white.
  constexpr int kWidth = 1728, kHeight = 2286;
  if (count < 1) return std::string();
  PageBitmap* pages = static_cast<PageBitmap*>(calloc(static_cast<size_t>(count), sizeof(PageBitmap)));
  if (!pages) return std::string();
  int made = 0;
  HFONT font = CreateFontA(-96, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 4, 0x22, "Arial");
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  for (; made < count; ++made) {
    PageBitmap* p = &pages[made];
    if (!BmpInit(p, kWidth, kHeight, 0xFFFFFFFFu) || !BmpCreateDC(p)) break;
    RECT frame[] = {{100, 100, kWidth - 100, 110},
                    {100, kHeight - 110, kWidth - 100, kHeight - 100},
                    {100, 100, 110, kHeight - 100},
                    {kWidth - 110, 100, kWidth - 100, kHeight - 100}};
    for (const RECT& r : frame) FillRect(p->dc, &r, black);
    for (int bar = 0; bar < 8; ++bar) {
      RECT r = {200, 700 + bar * 160, 200 + (bar + 1) * 160, 760 + bar * 160};
      FillRect(p->dc, &r, black);
    }
    HGDIOBJ old = font ? SelectObject(p->dc, font) : nullptr;
    std::string title = "Testfax";
    std::string number = HostFormat("Seite %d von %d", made + 1, count);
    TextOutA(p->dc, 200, 250, title.c_str(), static_cast<int>(title.size()));
    TextOutA(p->dc, 200, 420, number.c_str(), static_cast<int>(number.size()));
    if (old) SelectObject(p->dc, old);
    BmpDither(p);
  }
  std::string out;
  uint32_t size = 0;
  uint8_t* doc = made == count ? SFFBuild(pages, count, &size) : nullptr;
  if (doc) out.assign(reinterpret_cast<char*>(doc), size);
  free(doc);
  for (int i = 0; i < count; ++i) BmpDestroy(&pages[i]);
  free(pages);
  if (font) DeleteObject(font);
  DeleteObject(black);
  return out;
}

// The fax slots, answered from the scenario: each conversion writes the files
// that its mask names next to the base path (small stand-in files), reports
// that mask and the scenario's page count; the report and the print job give
// the scenario's results.
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "host/host_internal.h"

namespace {

// The base path with its extension replaced by ext (without the dot).
std::string WithExtension(const std::string& base, const char* ext) {
  size_t slash = base.find_last_of('/');
  size_t dot = base.find_last_of('.');
  std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? base.substr(0, dot) : base;
  return stem + "." + ext;
}

bool WriteStandIn(const std::string& path, const std::string& text) {
  return FileWriteAll(path.c_str(), text.data(), static_cast<int>(text.size())) != 0;
}

// Writes the files of the mask; returns the mask of the files written.
int WriteConverted(Host* host, const char* base, int mask, const std::string& what, std::string* files) {
  static const struct {
    int bit;
    const char* ext;
  } kinds[] = {{kConvertSff, "sff"}, {kConvertPdf, "pdf"}, {kConvertTiff, "tif"}, {kConvertPng, "png"}};
  int want = host->fax.mask >= 0 ? host->fax.mask : mask;
  int written = 0;
  if (!base || !*base) return 0;
  for (const auto& k : kinds) {
    if (!(want & k.bit)) continue;
    std::string path = WithExtension(base, k.ext);
    if (WriteStandIn(path, "stand-in " + std::string(k.ext) + " file of the dialog host: " + what + "\n")) {
      written |= k.bit;
      *files += (files->empty() ? "" : ", ") + path;
    }
  }
  return written;
}

int SlotConvertReceived(uint32_t slot, const char* base, int mask, int* pages) {
  Host* host = HostCurrent();
  std::string files;
  int written = WriteConverted(host, base, mask, HostFormat("received fax %u", slot), &files);
  if (pages) *pages = host->fax.pages;
  HostTrace(HostFormat("ConvertReceived(%u, ", slot) + HostQuote(base) +
            HostFormat(", %d, pages) = %d, pages %d", mask, written, host->fax.pages) + (files.empty() ? "" : "  -- " + files));
  return written;
}

int SlotConvertData(const void* data, int size, const char* base, int mask, int* pages) {
  Host* host = HostCurrent();
  std::string files;
  int written = data && size > 0 ? WriteConverted(host, base, mask, HostFormat("document of %d bytes", size), &files) : 0;
  if (pages) *pages = written ? host->fax.pages : 0;
  HostTrace(HostFormat("ConvertData(data, %d, ", size) + HostQuote(base) +
            HostFormat(", %d, %s) = %d", mask, pages ? "pages" : "NULL", written) + (files.empty() ? "" : "  -- " + files));
  return written;
}

int SlotMakeReport(const FaxReportRecord* report, const void* data, int size, const char* base) {
  Host* host = HostCurrent();
  // As the report writer: no report without a record and a document.
  int result = host->fax.report && report && data && size > 0 && base && *base ? 1 : 0;
  std::string path = base ? WithExtension(base, "report.pdf") : "";
  if (result && !WriteStandIn(path, "stand-in transmission report of the dialog host\n")) result = 0;
  std::string line = HostFormat("MakeReport(report, data, %d, ", size) + HostQuote(base) + HostFormat(") = %d", result);
  if (report) {
    line += HostFormat("  -- %d..%d, to ", report->start_time, report->end_time) + HostQuote(report->recipient) +
            HostFormat(", line 0x%04X, %u pages, %u bit/s", report->line_code, report->pages_sent, report->bit_rate);
  }
  if (result) line += ", " + path;
  HostTrace(line);
  return result;
}

int SlotPrintReceived(uint32_t slot, const char* printer, const char* doc) {
  Host* host = HostCurrent();
  int result = host->fax.print ? 1 : 0;
  HostTrace(HostFormat("PrintReceived(%u, ", slot) + HostQuote(printer) + ", " + HostQuote(doc) +
            HostFormat(") = %d", result));
  return result;
}

}  // namespace

void HostFaxSlots(HostRecord* rec) {
  rec->ConvertReceived = SlotConvertReceived;
  rec->ConvertData = SlotConvertData;
  rec->MakeReport = SlotMakeReport;
  rec->PrintReceived = SlotPrintReceived;
}

// Printer device contexts over CUPS queues or, where VAUN_PRINTER_DIR is set,
// folder printers. A printer context is an ordinary memory context; each
// started page selects a blank sheet surface of the printable area into it,
// and each ended page is kept, run-length coded as 8-bit gray, until EndDoc
// makes the job one PDF document and hands it to the queue or writes it into
// the printer's folder.
#include "platform/win_print.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win_env.h"
#include "platform/win_error.h"
#include "platform/win_file.h"
#include "platform/win_print_internal.h"
#include "platform/win_time.h"

namespace {

struct Sheet {
  std::vector<uint8_t> data;  // RunLengthDecode stream of the gray samples
};

struct PrinterJob {
  std::string folder;  // a folder printer's folder, ending in '/'; empty for CUPS
  std::string name;    // the printer's name as its folder spells it
  CupsPrinter cups;    // the CUPS queue when there is no folder
  int dpi = 300;
  int phys_w = 0, phys_h = 0, off_x = 0, off_y = 0;
  bool in_doc = false;
  bool in_page = false;
  std::string document;
  std::vector<Sheet> sheets;
  HBITMAP surface = nullptr;
  HGDIOBJ old_bitmap = nullptr;
  uint32_t* bits = nullptr;
};

std::mutex g_jobs_lock;
std::map<HDC, PrinterJob*>& Jobs() {
  static auto* jobs = new std::map<HDC, PrinterJob*>();
  return *jobs;
}

PrinterJob* JobOf(HDC hdc) {
  std::lock_guard<std::mutex> guard(g_jobs_lock);
  auto it = Jobs().find(hdc);
  return it == Jobs().end() ? nullptr : it->second;
}

std::string Env(const char* name) {
  char buf[1024];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return std::string();
  return std::string(buf, n);
}

// The folder of the named printer, or "" when there is none. The name only
// selects among the existing subfolders; it never becomes part of a path.
std::string FindPrinterFolder(const char* printer, std::string* spelled) {
  if (!printer || !*printer || strlen(printer) > 255) return std::string();
  if (strcmp(printer, ".") == 0 || strcmp(printer, "..") == 0) return std::string();
  for (const char* p = printer; *p; p++) {
    if (*p == '/' || *p == '\\' || (unsigned char)*p < 0x20) return std::string();
  }
  std::string root = Env("VAUN_PRINTER_DIR");
  if (root.empty()) return std::string();
  if (root.back() != '/') root += '/';
  DIR* dir = opendir(root.c_str());
  if (!dir) return std::string();
  std::string found;
  while (struct dirent* e = readdir(dir)) {
    if (strcasecmp(e->d_name, printer) != 0) continue;
    std::string path = root + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      found = path + "/";
      *spelled = e->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

void FreeSurface(HDC hdc, PrinterJob* job) {
  if (!job->surface) return;
  SelectObject(hdc, job->old_bitmap);
  DeleteObject(job->surface);
  job->surface = nullptr;
  job->old_bitmap = nullptr;
  job->bits = nullptr;
}

// PackBits-style run-length coding as PDF's RunLengthDecode reads it.
void RunLength(const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && in[i + run] == in[i]) run++;
    if (run >= 2) {
      out->push_back((uint8_t)(257 - run));
      out->push_back(in[i]);
      i += run;
      continue;
    }
    size_t start = i, len = 0;
    while (i < n && len < 128) {
      if (i + 1 < n && in[i + 1] == in[i]) break;
      i++;
      len++;
    }
    out->push_back((uint8_t)(len - 1));
    out->insert(out->end(), in + start, in + start + len);
  }
}

// A document name made safe for a file name: letters, digits, '-', '_' and
// '.' kept (no leading '.'), anything else '_', at most 64 characters.
std::string SafeName(const std::string& document) {
  std::string out;
  for (char c : document) {
    if (out.size() >= 64) break;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              (c == '.' && !out.empty());
    out += ok ? c : '_';
  }
  return out.empty() ? std::string("job") : out;
}

// The job as a PDF: one page per sheet, each the physical sheet with its
// printable area as one gray image.
std::string JobPdf(const PrinterJob* job) {
  const double pt = 72.0 / job->dpi;
  const int horz = job->phys_w - 2 * job->off_x, vert = job->phys_h - 2 * job->off_y;
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  auto begin_obj = [&]() {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n";
  };
  const size_t n = job->sheets.size();
  // Objects: 1 catalog, 2 page tree, then per sheet page, contents, image.
  // A document without sheets is one blank page: a PDF without a page is
  // none that readers open.
  begin_obj();
  out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  begin_obj();
  out += "<< /Type /Pages /Count " + std::to_string(n ? n : 1) + " /Kids [";
  for (size_t i = 0; i < (n ? n : 1); i++) out += " " + std::to_string(3 + 3 * i) + " 0 R";
  out += " ] >>\nendobj\n";
  char buf[512];
  if (n == 0) {
    begin_obj();
    snprintf(buf, sizeof buf, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] >>\nendobj\n", job->phys_w * pt,
             job->phys_h * pt);
    out += buf;
  }
  for (size_t i = 0; i < n; i++) {
    const int page = (int)(3 + 3 * i);
    begin_obj();
    snprintf(buf, sizeof buf,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Contents %d 0 R "
             "/Resources << /XObject << /Im0 %d 0 R >> >> >>\nendobj\n",
             job->phys_w * pt, job->phys_h * pt, page + 1, page + 2);
    out += buf;
    char content[200];
    int len = snprintf(content, sizeof content, "q %.2f 0 0 %.2f %.2f %.2f cm /Im0 Do Q\n", horz * pt, vert * pt,
                       job->off_x * pt, (job->phys_h - job->off_y - vert) * pt);
    begin_obj();
    out += "<< /Length " + std::to_string(len) + " >>\nstream\n" + std::string(content, len) + "endstream\nendobj\n";
    begin_obj();
    const Sheet& s = job->sheets[i];
    snprintf(buf, sizeof buf,
             "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
             "/BitsPerComponent 8 /Filter /RunLengthDecode /Length %zu >>\nstream\n",
             horz, vert, s.data.size());
    out += buf;
    out.append((const char*)s.data.data(), s.data.size());
    out += "\nendstream\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    out += buf;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Writes the job as a new file in the printer's folder, never replacing an
// existing file. false with the system error.
bool PublishJob(const PrinterJob* job, const std::string& pdf) {
  static std::atomic<unsigned> counter{0};
  const std::string base = SafeName(job->document);
  for (int attempt = 0; attempt < 1000; attempt++) {
    char name[64];
    snprintf(name, sizeof name, "_%lld_%d_%u.pdf", (long long)PlatformTimeNow(), (int)getpid(), counter++);
    PlatformReplacement r;
    if (!PlatformReplaceOpen(&r, (job->folder + base + name).c_str(), 0600, PLATFORM_REPLACE_KEEP_EXISTING)) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    if (!PlatformReplaceWrite(&r, pdf.data(), pdf.size())) {
      PlatformReplaceAbort(&r);
      return false;
    }
    if (PlatformReplaceCommit(&r)) return true;
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return false;
}

}  // namespace

HDC PrinterCreateDC(const char* printer) {
  std::string spelled, folder;
  CupsPrinter queue;
  if (!Env("VAUN_PRINTER_DIR").empty()) {
    folder = FindPrinterFolder(printer, &spelled);
    if (folder.empty()) {
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return nullptr;
    }
  } else {
    DWORD error = 0;
    if (!CupsOpenPrinter(printer, &queue, &error)) {
      SetLastError(error);
      return nullptr;
    }
    spelled = printer;
  }
  HDC hdc = CreateCompatibleDC(nullptr);
  if (!hdc) return nullptr;
  PrinterJob* job = new PrinterJob();
  job->folder = folder;
  job->name = spelled;
  job->cups = std::move(queue);
  std::string dpi = Env("VAUN_PRINTER_DPI");
  if (!dpi.empty()) {
    int v = atoi(dpi.c_str());
    if (v >= 50 && v <= 1200) job->dpi = v;
  }
  // A4, 210 x 297 mm, with a margin of 1/6 inch.
  job->phys_w = (int)(210.0 / 25.4 * job->dpi + 0.5);
  job->phys_h = (int)(297.0 / 25.4 * job->dpi + 0.5);
  job->off_x = job->off_y = job->dpi / 6;
  std::lock_guard<std::mutex> guard(g_jobs_lock);
  Jobs()[hdc] = job;
  return hdc;
}

void PrinterForgetDC(HDC hdc) {
  PrinterJob* job;
  {
    std::lock_guard<std::mutex> guard(g_jobs_lock);
    auto it = Jobs().find(hdc);
    if (it == Jobs().end()) return;
    job = it->second;
    Jobs().erase(it);
  }
  FreeSurface(hdc, job);
  delete job;
}

int GetDeviceCaps(HDC hdc, int index) {
  PrinterJob* job = JobOf(hdc);
  if (!job) {
    switch (index) {
      case LOGPIXELSX:
      case LOGPIXELSY: return 96;
      default: return 0;
    }
  }
  switch (index) {
    case HORZSIZE: return (int)((job->phys_w - 2 * job->off_x) * 25.4 / job->dpi);
    case VERTSIZE: return (int)((job->phys_h - 2 * job->off_y) * 25.4 / job->dpi);
    case HORZRES: return job->phys_w - 2 * job->off_x;
    case VERTRES: return job->phys_h - 2 * job->off_y;
    case LOGPIXELSX:
    case LOGPIXELSY: return job->dpi;
    case PHYSICALWIDTH: return job->phys_w;
    case PHYSICALHEIGHT: return job->phys_h;
    case PHYSICALOFFSETX: return job->off_x;
    case PHYSICALOFFSETY: return job->off_y;
    default: return 0;
  }
}

int StartDocA(HDC hdc, const DOCINFOA* info) {
  static std::atomic<int> next_job{1};
  PrinterJob* job = JobOf(hdc);
  if (!job || !info || job->in_doc) {
    SetLastError(job ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  job->in_doc = true;
  job->document = info->lpszDocName ? info->lpszDocName : "";
  job->sheets.clear();
  return next_job++;
}

int StartPage(HDC hdc) {
  PrinterJob* job = JobOf(hdc);
  if (!job || !job->in_doc || job->in_page) {
    SetLastError(job ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  BITMAPINFO bi;
  memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = job->phys_w - 2 * job->off_x;
  bi.bmiHeader.biHeight = -(job->phys_h - 2 * job->off_y);  // rows from the top
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP surface = CreateDIBSection(hdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!surface) return SP_ERROR;
  memset(bits, 0xFF, (size_t)bi.bmiHeader.biWidth * (size_t)(-bi.bmiHeader.biHeight) * 4);
  HGDIOBJ old = SelectObject(hdc, surface);
  if (!old || old == HGDI_ERROR) {
    DeleteObject(surface);
    return SP_ERROR;
  }
  job->surface = surface;
  job->old_bitmap = old;
  job->bits = (uint32_t*)bits;
  job->in_page = true;
  return 1;
}

int EndPage(HDC hdc) {
  PrinterJob* job = JobOf(hdc);
  if (!job || !job->in_page) {
    SetLastError(job ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  const int w = job->phys_w - 2 * job->off_x, h = job->phys_h - 2 * job->off_y;
  Sheet sheet;
  std::vector<uint8_t> row((size_t)w);
  for (int y = 0; y < h; y++) {
    const uint32_t* in = job->bits + (size_t)y * (size_t)w;
    for (int x = 0; x < w; x++) {
      uint32_t p = in[x];
      row[x] = (uint8_t)((((p >> 16) & 0xFF) * 299 + ((p >> 8) & 0xFF) * 587 + (p & 0xFF) * 114) / 1000);
    }
    RunLength(row.data(), row.size(), &sheet.data);
  }
  sheet.data.push_back(128);  // end of data
  job->sheets.push_back(std::move(sheet));
  FreeSurface(hdc, job);
  job->in_page = false;
  return 1;
}

int EndDoc(HDC hdc) {
  PrinterJob* job = JobOf(hdc);
  if (!job || !job->in_doc) {
    SetLastError(job ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  if (job->in_page) EndPage(hdc);
  bool ok;
  if (!job->folder.empty()) {
    ok = PublishJob(job, JobPdf(job));
  } else if (job->sheets.empty()) {
    ok = true;  // nothing to print: a queue is given no job without pages
  } else {
    DWORD error = 0;
    ok = CupsSubmitPdf(job->cups, job->document, JobPdf(job), &error);
    if (!ok) SetLastError(error);
  }
  job->in_doc = false;
  job->sheets.clear();
  return ok ? 1 : SP_ERROR;
}

int AbortDoc(HDC hdc) {
  PrinterJob* job = JobOf(hdc);
  if (!job || !job->in_doc) {
    SetLastError(job ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  FreeSurface(hdc, job);
  job->in_page = false;
  job->in_doc = false;
  job->sheets.clear();
  return 1;
}

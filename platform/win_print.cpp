// Printer device contexts over CUPS queues or, where VAUN_PRINTER_DIR is set,
// folder printers. A printer context is an ordinary memory context that
// knows its printer and sheet; a job is given its document finished (a PDF
// written above this layer), which EndDoc hands to the queue or writes into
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

struct PrinterJob {
  std::string folder;  // a folder printer's folder, ending in '/'; empty for CUPS
  std::string name;    // the printer's name as its folder spells it
  CupsPrinter cups;    // the CUPS queue when there is no folder
  int dpi = 300;
  int phys_w = 0, phys_h = 0, off_x = 0, off_y = 0;
  bool in_doc = false;
  std::string document;
  std::string pdf;  // the job's document, once given
  int pages = 0;    // its sheets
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
  job->pdf.clear();
  job->pages = 0;
  return next_job++;
}

int PrinterWriteDoc(HDC hdc, const void* pdf, size_t size, int pages) {
  PrinterJob* job = JobOf(hdc);
  if (!job || !job->in_doc || (!pdf && size > 0) || pages < 0) {
    SetLastError(job ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  job->pdf.assign((const char*)pdf, size);
  job->pages = pages;
  return 1;
}

int EndDoc(HDC hdc) {
  PrinterJob* job = JobOf(hdc);
  if (!job || !job->in_doc) {
    SetLastError(job ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  bool ok;
  if (job->pdf.empty()) {
    ok = true;  // no document was given: nothing to send
  } else if (!job->folder.empty()) {
    ok = PublishJob(job, job->pdf);
  } else if (job->pages == 0) {
    ok = true;  // nothing to print: a queue is given no job without pages
  } else {
    DWORD error = 0;
    ok = CupsSubmitPdf(job->cups, job->document, job->pdf, &error);
    if (!ok) SetLastError(error);
  }
  job->in_doc = false;
  job->pdf.clear();
  job->pages = 0;
  return ok ? 1 : SP_ERROR;
}

int AbortDoc(HDC hdc) {
  PrinterJob* job = JobOf(hdc);
  if (!job || !job->in_doc) {
    SetLastError(job ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  job->in_doc = false;
  job->pdf.clear();
  job->pages = 0;
  return 1;
}

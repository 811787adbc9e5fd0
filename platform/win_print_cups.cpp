// Printers as CUPS queues: a printer name is a queue ("Office") or one of
// its instances ("Office/fine", with the options saved for that instance).
// The server is the one the CUPS client library names (CUPS_SERVER, the
// client configuration, or the local scheduler). A job goes to the queue as
// one PDF document carrying the document name as its title.
#include <cups/cups.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/lazylib_internal.h"
#include "platform/win_error.h"
#include "platform/win_print.h"
#include "platform/win_print_internal.h"

namespace {

// CUPS is opened with the first connection to the print server.
LazyLib g_cups = LAZY_LIB("libcups.so.2");
#define LIBCUPS(fn) LAZY_CALL(g_cups, fn)

// A connection to the server, closed when it goes out of scope.
struct Connection {
  http_t* http = nullptr;
  Connection() {
    if (!LazyLibOpen(&g_cups)) return;
    http = LIBCUPS(httpConnect2)(LIBCUPS(cupsServer)(), LIBCUPS(ippPort)(), nullptr, AF_UNSPEC,
                                 LIBCUPS(cupsEncryption)(), 1, 10000, nullptr);
  }
  ~Connection() {
    if (http) LIBCUPS(httpClose)(http);
  }
};

// The Windows error for an IPP status of a failed request.
DWORD ErrorOfStatus(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_GONE: return ERROR_INVALID_PRINTER_NAME;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED: return ERROR_ACCESS_DENIED;
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED: return ERROR_NOT_READY;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_INTERNAL:
    case IPP_STATUS_ERROR_DEVICE: return RPC_S_SERVER_UNAVAILABLE;
    default: return ERROR_GEN_FAILURE;
  }
}

// CUPS queue names: printable characters without blanks, '/', '\' or '#'.
bool QueueNameValid(const std::string& queue) {
  if (queue.empty() || queue.size() > 127) return false;
  for (unsigned char c : queue) {
    if (c <= ' ' || c == 0x7F || c == '/' || c == '\\' || c == '#') return false;
  }
  return true;
}

}  // namespace

bool CupsOpenPrinter(const char* name, CupsPrinter* printer, DWORD* error) {
  std::string full = name ? name : "";
  size_t slash = full.find('/');
  printer->queue = full.substr(0, slash);
  printer->instance = slash == std::string::npos ? std::string() : full.substr(slash + 1);
  printer->options.clear();
  if (!QueueNameValid(printer->queue) || (slash != std::string::npos && !QueueNameValid(printer->instance))) {
    *error = ERROR_INVALID_PRINTER_NAME;
    return false;
  }
  Connection c;
  if (!c.http) {
    *error = RPC_S_SERVER_UNAVAILABLE;
    return false;
  }
  char uri[HTTP_MAX_URI];
  LIBCUPS(httpAssembleURIf)
  (HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", LIBCUPS(ippPort)(), "/printers/%s",
   printer->queue.c_str());
  ipp_t* request = LIBCUPS(ippNewRequest)(IPP_OP_GET_PRINTER_ATTRIBUTES);
  LIBCUPS(ippAddString)(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  static const char* const kWanted[] = {"printer-state", "printer-is-accepting-jobs"};
  LIBCUPS(ippAddStrings)(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
  ipp_t* response = LIBCUPS(cupsDoRequest)(c.http, request, "/");
  ipp_status_t status = LIBCUPS(cupsLastError)();
  if (!response || status > IPP_STATUS_OK_CONFLICTING) {
    LIBCUPS(ippDelete)(response);
    *error = ErrorOfStatus(status);
    return false;
  }
  ipp_attribute_t* state = LIBCUPS(ippFindAttribute)(response, "printer-state", IPP_TAG_ENUM);
  ipp_attribute_t* accepting = LIBCUPS(ippFindAttribute)(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
  bool ready = (!state || LIBCUPS(ippGetInteger)(state, 0) != IPP_PSTATE_STOPPED) &&
               (!accepting || LIBCUPS(ippGetBoolean)(accepting, 0));
  LIBCUPS(ippDelete)(response);
  if (!ready) {
    *error = ERROR_NOT_READY;
    return false;
  }
  if (!printer->instance.empty()) {
    cups_dest_t* dest = LIBCUPS(cupsGetNamedDest)(c.http, printer->queue.c_str(), printer->instance.c_str());
    if (!dest) {
      *error = ERROR_INVALID_PRINTER_NAME;
      return false;
    }
    for (int i = 0; i < dest->num_options; i++) {
      printer->options.emplace_back(dest->options[i].name, dest->options[i].value);
    }
    LIBCUPS(cupsFreeDests)(1, dest);
  }
  return true;
}

bool CupsSubmitPdf(const CupsPrinter& printer, const std::string& title, const std::string& pdf, DWORD* error) {
  Connection c;
  if (!c.http) {
    *error = RPC_S_SERVER_UNAVAILABLE;
    return false;
  }
  int num_options = 0;
  cups_option_t* options = nullptr;
  for (const auto& option : printer.options) {
    num_options = LIBCUPS(cupsAddOption)(option.first.c_str(), option.second.c_str(), num_options, &options);
  }
  const char* queue = printer.queue.c_str();
  int job = LIBCUPS(cupsCreateJob)(c.http, queue, title.c_str(), num_options, options);
  LIBCUPS(cupsFreeOptions)(num_options, options);
  if (job <= 0) {
    *error = ErrorOfStatus(LIBCUPS(cupsLastError)());
    return false;
  }
  bool sent = LIBCUPS(cupsStartDocument)(c.http, queue, job, title.c_str(), CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
  for (size_t off = 0; sent && off < pdf.size(); off += 65536) {
    size_t n = pdf.size() - off < 65536 ? pdf.size() - off : 65536;
    sent = LIBCUPS(cupsWriteRequestData)(c.http, pdf.data() + off, n) == HTTP_STATUS_CONTINUE;
  }
  ipp_status_t status = LIBCUPS(cupsFinishDocument)(c.http, queue);
  if (sent && status <= IPP_STATUS_OK_CONFLICTING) return true;
  *error = ErrorOfStatus(status);
  LIBCUPS(cupsCancelJob2)(c.http, queue, job, 0);
  return false;
}

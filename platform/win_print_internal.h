// Between the GDI device contexts and the printer backend.
#pragma once
#include "platform/win_gdi.h"

#include <string>
#include <utility>
#include <vector>

// A printer device context for the named printer (a folder printer or a CUPS
// queue), or null with the system error set.
HDC PrinterCreateDC(const char* printer);
// Drops the job state of a context that is being deleted (an open job is
// discarded); other contexts are ignored.
void PrinterForgetDC(HDC hdc);

// A CUPS queue, with the saved options of the instance that was named.
struct CupsPrinter {
  std::string queue;
  std::string instance;
  std::vector<std::pair<std::string, std::string>> options;
};
// Finds the named queue on the server and checks that it takes jobs; false
// with *error set to the Windows error otherwise.
bool CupsOpenPrinter(const char* name, CupsPrinter* printer, DWORD* error);
// Sends one PDF document to the queue as a job titled `title`; false with
// *error set when the server did not take it whole (a partly sent job is
// cancelled).
bool CupsSubmitPdf(const CupsPrinter& printer, const std::string& title, const std::string& pdf, DWORD* error);

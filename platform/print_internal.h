// Between the GDI device contexts and the printer backend.
#pragma once
#include "platform/win_gdi.h"

// A printer device context for the named printer, or null with
// ERROR_INVALID_PRINTER_NAME.
HDC PrinterCreateDC(const char* printer);
// Drops the job state of a context that is being deleted (an open job is
// discarded); other contexts are ignored.
void PrinterForgetDC(HDC hdc);

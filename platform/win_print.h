// Printers on Linux: printer device contexts (CreateDCA("WINSPOOL", name)),
// print jobs, device capabilities and the world transform that scales what is
// drawn onto a sheet.
//
// The spooler here is a folder backend: the folder named by the environment
// variable VAUN_PRINTER_DIR holds one subfolder per printer, named as the
// printer (compared without regard to ASCII case). A finished document is
// written into its printer's folder as one PDF file with one page image per
// sheet ("<document>_<time>_<process>_<n>.pdf", written under a temporary
// name and renamed, so a reader never sees half a job); a document that ends
// without a page is one blank page, as a PDF needs one. A name that contains
// a path separator, is "." or "..", or names no such subfolder is no printer
// (ERROR_INVALID_PRINTER_NAME). Sheets are A4 at VAUN_PRINTER_DPI dots per
// inch (default 300) with an unprintable margin of 1/6 inch on every side.
//
// Only block transfers (BitBlt, StretchBlt) honour the world transform.
#pragma once
#include "platform/win_gdi.h"

#define ERROR_INVALID_PRINTER_NAME 1801u

typedef float FLOAT;
struct XFORM {
  FLOAT eM11;
  FLOAT eM12;
  FLOAT eM21;
  FLOAT eM22;
  FLOAT eDx;
  FLOAT eDy;
};

// Graphics modes.
#define GM_COMPATIBLE 1
#define GM_ADVANCED 2

// GetDeviceCaps indexes.
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113

// Document description of StartDocA (20 bytes on i386).
struct DOCINFOA {
  int cbSize;
  LPCSTR lpszDocName;
  LPCSTR lpszOutput;
  LPCSTR lpszDatatype;
  DWORD fwType;
};

#define SP_ERROR (-1)

PLATFORM_API int SetGraphicsMode(HDC hdc, int mode);
PLATFORM_API BOOL SetWorldTransform(HDC hdc, const XFORM* xform);
PLATFORM_API BOOL GetWorldTransform(HDC hdc, XFORM* xform);

// Capabilities of a printer context; any other context answers 96 dots per
// inch and 0 for the rest.
PLATFORM_API int GetDeviceCaps(HDC hdc, int index);

// Print jobs. StartDocA returns a job number above 0, or SP_ERROR; StartPage
// gives the context a blank sheet, EndPage keeps it; EndDoc writes the job
// file (SP_ERROR when it cannot be written, with the system error set);
// AbortDoc discards the job.
PLATFORM_API int StartDocA(HDC hdc, const DOCINFOA* info);
PLATFORM_API int StartPage(HDC hdc);
PLATFORM_API int EndPage(HDC hdc);
PLATFORM_API int EndDoc(HDC hdc);
PLATFORM_API int AbortDoc(HDC hdc);

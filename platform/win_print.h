// Printers on Linux: printer device contexts (CreateDCA("WINSPOOL", name)),
// print jobs, device capabilities and the world transform that scales what is
// drawn onto a sheet.
//
// Printers are CUPS queues: a printer name is a queue ("Office") or one of its
// instances ("Office/fine"), on the server the CUPS client library names
// (CUPS_SERVER, the client configuration, or the local scheduler). A finished
// document goes to the queue as one PDF job titled with the document name,
// one page image per sheet. An unknown queue is ERROR_INVALID_PRINTER_NAME, a
// stopped queue or one that does not accept jobs ERROR_NOT_READY, a server
// that cannot be reached RPC_S_SERVER_UNAVAILABLE; each is reported when the
// printer context is created, before a document is made.
//
// Nothing is drawn on a printer context: it tells the sheet (GetDeviceCaps),
// and a job is given its document finished, as PDF (PrinterWriteDoc).
//
// For systems without CUPS the spooler can be a folder instead: when the
// environment variable VAUN_PRINTER_DIR names a folder, its subfolders are the
// printers (named as the printer, compared without regard to ASCII case) and
// CUPS is not asked. A finished document is written into its printer's folder
// as one PDF file ("<document>_<time>_<process>_<n>.pdf", written under a
// temporary name and linked into place, so a reader never sees half a job). A
// name that contains a path separator, is "." or "..", or names no such
// subfolder is no printer (ERROR_INVALID_PRINTER_NAME).
//
// Sheets are A4 at VAUN_PRINTER_DPI dots per inch (default 300) with an
// unprintable margin of 1/6 inch on every side.
#pragma once
#include "platform/win_gdi.h"

#define ERROR_NOT_READY 21u
#define ERROR_GEN_FAILURE 31u
#define ERROR_INVALID_PRINTER_NAME 1801u
#define RPC_S_SERVER_UNAVAILABLE 1722u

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

// Only block transfers (BitBlt, StretchBlt) honour the world transform.
PLATFORM_API int SetGraphicsMode(HDC hdc, int mode);
PLATFORM_API BOOL SetWorldTransform(HDC hdc, const XFORM* xform);
PLATFORM_API BOOL GetWorldTransform(HDC hdc, XFORM* xform);

// Capabilities of a printer context; any other context answers 96 dots per
// inch and 0 for the rest.
PLATFORM_API int GetDeviceCaps(HDC hdc, int index);

// Print jobs. StartDocA returns a job number above 0, or SP_ERROR;
// PrinterWriteDoc gives the started job its document, a finished PDF of
// `pages` sheets (1, or SP_ERROR for a context without a started job); EndDoc
// writes the job file or sends the job to its queue (SP_ERROR when it cannot,
// with the system error set): a queue is sent no job for a document of no
// sheets, a folder printer files it all the same, and a job given no
// document sends nothing. AbortDoc discards the job.
PLATFORM_API int StartDocA(HDC hdc, const DOCINFOA* info);
PLATFORM_API int PrinterWriteDoc(HDC hdc, const void* pdf, size_t size, int pages);
PLATFORM_API int EndDoc(HDC hdc);
PLATFORM_API int AbortDoc(HDC hdc);

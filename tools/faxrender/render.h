// The renderers of the local fax service: a document, told by its content,
// turned into a fax TIFF (Group 4, 1728 x 2338 pixels at 200 x 200 dots per
// inch: A4 at fax resolution).
//
//   PDF, PostScript   Ghostscript (safe mode, an argument vector, a time limit)
//   TIFF, PNG, JPEG   every image scaled to fit a page, dithered
//   plain text        Windows-1252 or UTF-8, 80 columns in a monospace font
//   Word, RTF, OpenDocument and other office files
//                     LibreOffice headless to PDF (macros off, a private
//                     profile), then as PDF
//
// The profile (section "faxservice") adds renderers of its own: each is a
// program that turns a document it recognises by its first bytes or its
// extension into a PDF, PostScript, image or text file, which is then
// rendered as above. See README "Adding a renderer".
#pragma once

// What the pages are made from.
enum RenderKind {
  RENDER_NONE = 0,
  RENDER_PDF,
  RENDER_POSTSCRIPT,
  RENDER_TIFF,
  RENDER_PNG,
  RENDER_JPEG,
  RENDER_TEXT,
  RENDER_OFFICE,
};

struct RenderChoice {
  int kind;            // RenderKind of the document (for a profile renderer: of its output)
  char name[64];       // for the log: "pdf", "text", ..., or the profile renderer's name
  char office_ext[8];  // the extension LibreOffice is shown ("odt", "docx", ...)
  char command[1024];  // a profile renderer's command line, else empty
};

// The RenderKind of a document's content (RENDER_NONE: no built-in renderer
// takes it); office_ext (8 bytes, may be null) gets the extension for
// LibreOffice. head holds the first bytes of the file, size its full size;
// text documents are checked whole through path.
int SniffDocument(const char* path, const unsigned char* head, int head_size, long long size, char* office_ext);
// The renderer for a document: the profile's renderers first, then the
// built-in ones. 1 when one takes it, 0 otherwise (logged).
int ChooseRenderer(const char* path, RenderChoice* choice);
// Renders the document into a new fax TIFF at tiff_path; 1 when it has at
// least one and at most max_pages pages, else 0 (noted) with nothing left at
// tiff_path. Runs inside the job's sandbox: the outside programs are the ones
// RenderSetPrograms named, and nothing here keeps a time limit (the sandbox's
// starter does).
int RenderDocument(const RenderChoice* choice, const char* document, const char* tiff_path, int max_pages);
// The outside programs, Ghostscript and LibreOffice (null or empty: left as
// they are). The job's starter names them to the renderers inside the
// sandbox, where the profile is not read. Until named, Ghostscript is the one
// GhostscriptSetupRead names (imaging/ghostscript.h) and LibreOffice soffice
// from $PATH.
void RenderSetPrograms(const char* ghostscript, const char* soffice);
// The bounds of a job inside its sandbox: every outside program is ended as
// soon as the job's folder (its only writable place) is full, and Ghostscript
// and LibreOffice may take at most memory bytes (0: no bound). Without a call
// nothing is bounded here (the sandbox's starter keeps the time limit).
void RenderLimitJob(const char* folder, unsigned long long memory);
// Where the renderers' messages go: the log (default) or, inside the sandbox,
// standard error, which the job copies into the log.
void RenderNotesToStandardError();
void RenderNote(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Parts, for the tests.
// The text as Windows-1252: UTF-8 (with or without a byte-order mark) is
// converted, characters without a Windows-1252 byte become '?'; other text is
// taken as Windows-1252 already. 0 when it is no plain text (NUL or control
// bytes other than tab, line ends and form feed).
int TextToWindows1252(const char* data, int size, char** out, int* out_size);
// Page count of a text when laid out (80 columns, 56 lines a page).
int TextPageCount(const char* text, int size);

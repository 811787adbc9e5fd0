// Ghostscript as the system runs it, for the PDF converter library and the
// fax service's renderer alike: which program and how long a run may take
// (GhostscriptSetupRead, from the profile), and the one command that renders
// a document into a Group 4 fax TIFF. The command is built here in the
// header, so the converter library uses it without linking the imaging
// library.
#pragma once
#include <string>
#include <vector>

// What the setup is when nothing names another: "gs" from $PATH, and a run
// of 60 seconds at most.
constexpr char kGhostscriptDefaultProgram[] = "gs";
constexpr unsigned kGhostscriptDefaultTimeoutS = 60;

struct GhostscriptSetup {
  std::string program;
  unsigned timeout_ms;
};

// The program: VAUN_GHOSTSCRIPT when set, else the profile's [faxservice]
// ghostscript, else the default; the time limit: the profile's [faxservice]
// timeout in seconds, else the default (imaging/ghostscript.cpp).
GhostscriptSetup GhostscriptSetupRead();

// Ghostscript reads '%' in an output file name as a page-number format;
// doubled, it stands for itself.
inline std::string GhostscriptOutputFile(const char* path) {
  std::string out = "-sOutputFile=";
  for (const char* p = path; *p; p++) {
    out += *p;
    if (*p == '%') out += '%';
  }
  return out;
}

// The argument vector that renders the PDF or PostScript document into a
// multi-page Group 4 fax TIFF at tiff_path: Ghostscript in its safe mode,
// every page fitted (proportions kept) to the fax page of 1728 x 2338 pixels
// at 200 dots per inch, scaled with dpi (an A4 page at 200 dots per inch
// would be one row taller, and its last row would force the page to be
// reduced to gray later). last_page above 0 stops after that page.
inline std::vector<std::string> GhostscriptFaxCommand(const std::string& program, const char* document,
                                                      const char* tiff_path, int dpi, int last_page) {
  std::vector<std::string> args = {program,
                                   "-q",
                                   "-dSAFER",
                                   "-dBATCH",
                                   "-dNOPAUSE",
                                   "-dNOPROMPT",
                                   "-sDEVICE=tiffg4",
                                   "-r" + std::to_string(dpi),
                                   "-g" + std::to_string(1728 * dpi / 200) + "x" + std::to_string(2338 * dpi / 200),
                                   "-dFIXEDMEDIA",
                                   "-dFitPage"};
  if (last_page > 0) args.push_back("-dLastPage=" + std::to_string(last_page));
  args.insert(args.end(), {GhostscriptOutputFile(tiff_path), "-f", document});
  return args;
}

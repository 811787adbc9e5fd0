// The output file argument of a Ghostscript run, shared by the programs that
// start Ghostscript.
#pragma once
#include <string>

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

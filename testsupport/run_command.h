// Tests hand files to independent tools (sox, qpdf, tiffinfo, Python's email
// parser, ...) and read what the tools print.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A text as one shell word, in single quotes.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a command line through the shell and returns its standard output;
// *status gets the exit code (-1 when the command did not exit normally).
inline std::string RunCommand(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// What a tool printed, line by line (a last line without its line end counts).
inline std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

namespace testsupport {

// Output of a command, standard error included.
inline std::string Shell(const std::string& cmd) { return RunCommand(cmd + " 2>&1"); }

// Whether the text holds the part.
inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How often the text holds the part.
inline int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// What SQLite's shell prints for the statements on the database, its errors
// included.
inline std::string Sql(const std::string& db, const std::string& sql) {
  return RunCommand("sqlite3 -batch " + Quote(db) + " " + Quote(sql) + " 2>&1");
}

// Pages of a PDF as poppler's pdfinfo reads them; -1 when it cannot.
inline int PdfPages(const std::string& path) {
  std::string out = RunCommand("pdfinfo " + Quote(path) + " 2>/dev/null");
  for (const std::string& line : OutputLines(out))
    if (line.rfind("Pages:", 0) == 0) return atoi(line.c_str() + 6);
  return -1;
}

// Pages of a TIFF as libtiff's tiffinfo counts them; -1 when it cannot read it.
inline int TiffPages(const std::string& path) {
  int status = -1;
  std::string out = RunCommand("tiffinfo " + Quote(path) + " 2>&1", &status);
  if (status != 0) return -1;
  int pages = 0;
  for (size_t at = out.find("Image Width"); at != std::string::npos; at = out.find("Image Width", at + 1)) ++pages;
  return pages;
}

}  // namespace testsupport

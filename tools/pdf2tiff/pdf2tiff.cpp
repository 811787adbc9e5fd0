// The PDF-to-TIFF converter: renders every page of a PDF file with
// Ghostscript into one multi-page Group 4 fax TIFF.
//
// Every page is fitted (proportions kept) to the fax page of 1728 x 2338
// pixels at 200 dots per inch, scaled with the resolution: an A4 page at
// 200 dots per inch would be one row taller (2339), and its last row would
// force the page to be reduced to gray later.
//
// Ghostscript is started by the program runner (process_run.h: an argument
// vector, never a shell; standard streams on /dev/null; no descriptor of
// ours inherited), in its safe mode, and is stopped when it runs longer than
// the wait limit. It writes a new file
// beside the target (PlatformReplaceOpen), which replaces the target only
// once Ghostscript has finished without error, so a failed conversion never
// leaves a partial TIFF under the target's name.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process_run.h"
#include "platform/win_file.h"
#include "tools/gsoutput.h"

// Results (0 means the TIFF file was written).
#define PDF2TIFF_BAD_ARGS 1   // a null or empty path, a resolution out of range
#define PDF2TIFF_NO_START 2   // Ghostscript could not be started
#define PDF2TIFF_FAILED 3     // Ghostscript ended with an error
#define PDF2TIFF_TIMEOUT 4    // Ghostscript ran longer than the wait limit
#define PDF2TIFF_NO_RENAME 5  // the finished file could not be moved into place

namespace {

const unsigned kWaitLimitMs = 120000;

const char* GhostscriptProgram() {
  const char* gs = getenv("VAUN_GHOSTSCRIPT");
  return gs && *gs ? gs : "gs";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pdf2tiff(const char* tiff_path, const char* pdf_path, int dpi) {
  if (!tiff_path || !*tiff_path || !pdf_path || !*pdf_path || dpi < 50 || dpi > 1200) return PDF2TIFF_BAD_ARGS;
  // Ghostscript writes the new file that the replacement opened beside the
  // target (or the target itself when that is a device or FIFO).
  PlatformReplacement r;
  if (!PlatformReplaceOpen(&r, tiff_path, 0, 0)) return PDF2TIFF_FAILED;
  const char* written_path = r.in_place ? r.target : r.temp;
  std::string output = GhostscriptOutputFile(written_path);
  std::string resolution = "-r" + std::to_string(dpi);
  std::string page = "-g" + std::to_string(1728 * dpi / 200) + "x" + std::to_string(2338 * dpi / 200);
  const std::vector<std::string> args = {GhostscriptProgram(), "-q",           "-dSAFER",        "-dBATCH",
                                         "-dNOPAUSE",          "-dNOPROMPT",   "-sDEVICE=tiffg4", resolution,
                                         page,                 "-dFIXEDMEDIA", "-dFitPage",      output,
                                         "-f",                 pdf_path};
  const int rc = ProcessRunPiped(args, nullptr, nullptr, nullptr, kWaitLimitMs);
  if (rc == -1 || rc == -2) {
    PlatformReplaceAbort(&r);
    return rc == -1 ? PDF2TIFF_NO_START : PDF2TIFF_TIMEOUT;
  }
  // Ghostscript may end without error yet without a page for input it
  // cannot make sense of: no page written is a failure as well.
  struct stat st;
  bool written = r.in_place || (fstat(r.fd, &st) == 0 && st.st_size > 0);
  if (rc != 0 || !written) {
    PlatformReplaceAbort(&r);
    return PDF2TIFF_FAILED;
  }
  return PlatformReplaceCommit(&r) ? 0 : PDF2TIFF_NO_RENAME;
}

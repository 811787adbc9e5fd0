// The PDF-to-TIFF converter: renders every page of a PDF file with
// Ghostscript into one multi-page Group 4 fax TIFF, with the system's one
// Ghostscript command (imaging/ghostscript.h: every page fitted to the fax
// page).
//
// Which Ghostscript runs and how long it may take is the loader's to say
// (pdf2tiff_setup; the fax conversions pass the profile's setup before every
// run); until it has said, "gs" from $PATH for 60 seconds at most.
//
// Ghostscript is started by the program runner (process_run.h: an argument
// vector, never a shell; standard streams on /dev/null; no descriptor of
// ours inherited), in its safe mode, and is stopped when it runs longer than
// the time limit. It writes a new file
// beside the target (PlatformReplaceOpen), which replaces the target only
// once Ghostscript has finished without error, so a failed conversion never
// leaves a partial TIFF under the target's name.
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "imaging/ghostscript.h"
#include "platform/process_run.h"
#include "platform/win_file.h"

// Results (0 means the TIFF file was written).
#define PDF2TIFF_BAD_ARGS 1   // a null or empty path, a resolution out of range
#define PDF2TIFF_NO_START 2   // Ghostscript could not be started
#define PDF2TIFF_FAILED 3     // Ghostscript ended with an error
#define PDF2TIFF_TIMEOUT 4    // Ghostscript ran longer than the time limit
#define PDF2TIFF_NO_RENAME 5  // the finished file could not be moved into place

namespace {

std::mutex g_setup_lock;
std::string g_program = kGhostscriptDefaultProgram;
unsigned g_timeout_ms = kGhostscriptDefaultTimeoutS * 1000u;

}  // namespace

// The Ghostscript program and the time limit of the runs that follow; a null
// or empty program or a limit of 0 leaves that part as it was.
extern "C" __attribute__((visibility("default"))) void pdf2tiff_setup(const char* program, unsigned timeout_ms) {
  std::lock_guard<std::mutex> guard(g_setup_lock);
  if (program && *program) g_program = program;
  if (timeout_ms > 0) g_timeout_ms = timeout_ms;
}

extern "C" __attribute__((visibility("default"))) int pdf2tiff(const char* tiff_path, const char* pdf_path, int dpi) {
  if (!tiff_path || !*tiff_path || !pdf_path || !*pdf_path || dpi < 50 || dpi > 1200) return PDF2TIFF_BAD_ARGS;
  // Ghostscript writes the new file that the replacement opened beside the
  // target (or the target itself when that is a device or FIFO).
  PlatformReplacement r;
  if (!PlatformReplaceOpen(&r, tiff_path, 0, 0)) return PDF2TIFF_FAILED;
  const char* written_path = r.in_place ? r.target : r.temp;
  std::string program;
  unsigned timeout_ms;
  {
    std::lock_guard<std::mutex> guard(g_setup_lock);
    program = g_program;
    timeout_ms = g_timeout_ms;
  }
  const std::vector<std::string> args = GhostscriptFaxCommand(program, pdf_path, written_path, dpi, 0);
  const int rc = ProcessRunPiped(args, nullptr, nullptr, nullptr, timeout_ms);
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

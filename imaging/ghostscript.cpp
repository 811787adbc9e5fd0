// Which Ghostscript the system runs, and for how long.
#include "imaging/ghostscript.h"

#include <cstdlib>

#include "core/profile.h"

GhostscriptSetup GhostscriptSetupRead() {
  GhostscriptSetup setup;
  char value[260];
  ProfileGetString("faxservice", "timeout", value, sizeof value);
  // Beyond three weeks the milliseconds would not fit the runner's limit.
  const int seconds = atoi(value);
  const unsigned kMaxSeconds = 21 * 86400;
  setup.timeout_ms = (seconds <= 0                      ? kGhostscriptDefaultTimeoutS
                      : (unsigned)seconds < kMaxSeconds ? (unsigned)seconds
                                                        : kMaxSeconds) *
                     1000u;
  const char* named = getenv("VAUN_GHOSTSCRIPT");
  if (named && *named) {
    setup.program = named;
  } else {
    ProfileGetString("faxservice", "ghostscript", value, sizeof value);
    setup.program = *value ? value : kGhostscriptDefaultProgram;
  }
  return setup;
}

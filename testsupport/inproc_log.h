// The log of the test process itself, with its folders in a scratch folder.
#pragma once
#include <string>

#include "core/log.h"
#include "testsupport/log_watch.h"
#include "testsupport/probe_util.h"

namespace testsupport {

// Sets the log up on first use and returns the path of its file.
inline std::string InProcessLog() {
  static std::string path;
  if (path.empty()) {
    char current[MAX_PATH];
    if (!LogCurrentFilePath(current, sizeof current)) {
      // The first line fixes the log file for the life of the process; the
      // variables go back at once.
      ScopedEnv env(testsupport::ScratchDir("inproc"));
      LogWrite("test process log");
      LogCurrentFilePath(current, sizeof current);
    }
    path = current;
  }
  return path;
}

}  // namespace testsupport

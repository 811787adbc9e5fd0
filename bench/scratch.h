// The scratch folder of a benchmark run: a folder of the run's own in the
// temporary folder, made through core on first use.
#pragma once
#include <string>

#include "core/files.h"

// The folder (its path ending in '/'), or "/tmp/" when none could be made.
inline const std::string& BenchScratchFolder(const char* prefix) {
  static std::string dir;
  if (dir.empty()) {
    char made[kPathSize];
    dir = FileCreateTempFolder(made, sizeof made, nullptr, prefix) ? made : "/tmp/";
  }
  return dir;
}

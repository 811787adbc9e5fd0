// Small helpers of tests that run programs through the shell on files of
// their own: shell quoting and whole-file writes.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

// A text as one shell word, in single quotes.
inline std::string Q(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

using testsupport::ScratchDir;

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

using testsupport::ReadFile;

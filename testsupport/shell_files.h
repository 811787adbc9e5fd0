// Small helpers of tests that run programs through the shell on files of
// their own: shell quoting, a fresh scratch folder, whole-file reads and writes.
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

// An empty folder of this process under $VAUN_TEST_TMP (else /tmp), ending in '/'.
inline std::string Scratch(const std::string& name) {
  const char* tmp = getenv("VAUN_TEST_TMP");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-" + std::to_string(getpid()) + "/";
  RunCommand("rm -rf " + Q(dir) + " && mkdir -p " + Q(dir));
  return dir;
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadAll(const std::string& path) { return testsupport::ReadFile(path); }

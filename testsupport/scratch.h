// Scratch folders and small file checks shared by the test programs. Every
// folder lies below $VAUN_TEST_TMP (or /tmp), which the test run keeps inside
// the build tree.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::string ScratchRoot() {
  const char* base = getenv("VAUN_TEST_TMP");
  std::string root = base && *base ? base : "/tmp";
  mkdir(root.c_str(), 0775);
  return root;
}

// A fresh, empty folder of the test's own, "<root>/<name>-XXXXXX" (no '/' at
// the end); the root itself when none can be made. Every call makes a new one,
// so a test run again or side by side never meets an old folder. It is open to
// read and enter (0755), as a folder made with mkdir, so the test users that
// children run as find their way in.
inline std::string ScratchDir(const std::string& name) {
  std::string tmpl = ScratchRoot() + "/" + name + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return ScratchRoot();
  chmod(buf.data(), 0755);
  return buf.data();
}

// Whether the path names anything, a dangling symbolic link included.
inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The file's bytes; empty when it cannot be read (a check that a file is
// absent asks Exists()).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the file whole (a test failure when it cannot be written).
inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

}  // namespace testsupport

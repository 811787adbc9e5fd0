// Scratch folders and small file checks shared by the test programs. Every
// folder lies below $VAUN_TEST_TMP (or /tmp), which the test run keeps inside
// the build tree.
#pragma once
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

// A fresh folder of the test's own, "<root>/<name>-XXXXXX" (no '/' at the
// end); the root itself when none can be made.
inline std::string ScratchDir(const std::string& name) {
  std::string tmpl = ScratchRoot() + "/" + name + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  return mkdtemp(buf.data()) ? std::string(buf.data()) : ScratchRoot();
}

// The folder "<root>/<name>/", emptied: a test that runs again starts clean.
inline std::string TestDir(const std::string& name) {
  std::string dir = ScratchRoot() + "/" + name + "/";
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  return system(cmd.c_str()) == 0 ? dir : ScratchRoot() + "/";
}

// Whether the path names anything, a dangling symbolic link included.
inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file's bytes, or "<missing>" when it cannot be opened: a check that
// compares texts then names what is wrong.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport

// Test helpers shared by the tests of files, virtual paths and the profile:
// scratch folders, whole-file reads and the log lines written meanwhile.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.h"
#include "testsupport/scratch.h"

namespace corefiles_test {

// A process-wide scratch root: VAUN_TEST_TMP (or /tmp) plus a fresh folder.
// The common application-data folder is pointed into it, so the log and the
// system's data folder stay inside the scratch root.
inline const std::string& Root() {
  static std::string root = [] {
    const char* base = getenv("VAUN_TEST_TMP");
    std::string b = base && *base ? base : "/tmp";
    mkdir(b.c_str(), 0775);
    std::string tmpl = b + "/corefiles-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    std::string r = mkdtemp(buf.data()) ? buf.data() : b;
    setenv("VAUN_COMMON_APPDATA", (r + "/common").c_str(), 1);
    setenv("VAUN_USER_APPDATA", (r + "/user").c_str(), 1);
    mkdir((r + "/common").c_str(), 0775);
    mkdir((r + "/user").c_str(), 0775);
    return r;
  }();
  return root;
}

inline std::string NewDir(const char* name) {
  std::string tmpl = Root() + "/" + name + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  EXPECT_NE(mkdtemp(buf.data()), nullptr);
  return buf.data();
}

using testsupport::ReadText;

inline void WriteText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Collects what the log gets: the program's log file and standard error.
class LogWatch {
 public:
  LogWatch() {
    testing::internal::CaptureStderr();
    start_ = LogFileText(&start_path_).size();
  }
  ~LogWatch() {
    if (capturing_) testing::internal::GetCapturedStderr();
  }
  // Everything logged since the watch began.
  std::string Text() {
    LogFlushQueue();
    if (capturing_) {
      err_ += testing::internal::GetCapturedStderr();
      capturing_ = false;
    }
    std::string path;
    std::string file = LogFileText(&path);
    size_t from = path == start_path_ ? start_ : 0;  // a log file begun meanwhile counts whole
    return err_ + (file.size() > from ? file.substr(from) : "");
  }
  bool Has(const std::string& line) { return Text().find(line) != std::string::npos; }

 private:
  static std::string LogFileText(std::string* path_out) {
    char path[260] = "";
    LogGetFilePath(path, sizeof path, nullptr);
    *path_out = path;
    if (!path[0]) return "";
    std::string t = ReadText(path);
    return t == "<missing>" ? "" : t;
  }
  size_t start_ = 0;
  std::string start_path_;
  bool capturing_ = true;
  std::string err_;
};

}  // namespace corefiles_test

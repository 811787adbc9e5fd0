// What the program's log gets while a check runs: the lines its log file
// gains from the watch's start and, unless the watch reads the file only,
// what goes to standard error meanwhile.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/log.h"
#include "testsupport/scratch.h"

namespace testsupport {

class LogWatch {
 public:
  enum Source {
    kFileAndStderr,  // standard error is captured until the first Text()
    kFileOnly,       // nothing is captured: watches may overlap
  };
  // file: the log file to read; empty for the file the log names now (asked
  // again at every read, so a log file begun meanwhile counts whole).
  explicit LogWatch(Source source = kFileAndStderr, std::string file = "")
      : file_(std::move(file)), capturing_(source == kFileAndStderr) {
    if (capturing_) testing::internal::CaptureStderr();
    start_ = FileText(&start_path_).size();
  }
  ~LogWatch() {
    if (capturing_) testing::internal::GetCapturedStderr();
  }
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // Everything logged since the watch began.
  std::string Text() const {
    LogFlushQueue();
    if (capturing_) {
      err_ += testing::internal::GetCapturedStderr();
      capturing_ = false;
    }
    std::string path;
    std::string file = FileText(&path);
    size_t from = path == start_path_ ? start_ : 0;
    return err_ + (file.size() > from ? file.substr(from) : "");
  }
  bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }

 private:
  std::string FileText(std::string* path_out) const {
    std::string path = file_;
    if (path.empty()) {
      char buf[260] = "";
      LogGetFilePath(buf, sizeof buf, nullptr);
      path = buf;
    }
    *path_out = path;
    return path.empty() ? "" : ReadFile(path);
  }
  std::string file_;
  size_t start_ = 0;
  std::string start_path_;
  mutable bool capturing_;
  mutable std::string err_;
};

// What the log file in use gained while fn ran (a first line marks the start,
// so the file exists).
template <typename Fn>
std::string LogOf(Fn fn) {
  char path[1024];
  LogWrite("mark");
  LogFlushQueue();
  LogCurrentFilePath(path, sizeof path);
  size_t mark = ReadFile(path).size();
  fn();
  LogFlushQueue();
  std::string all = ReadFile(path);
  return mark < all.size() ? all.substr(mark) : std::string();
}

}  // namespace testsupport

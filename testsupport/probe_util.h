// Helpers of the log tests: child runs of logprobe and
// dialoghost with their data folders moved into the scratch folder.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/paths.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

namespace testsupport {

// The environment that puts every data folder of a child into dir.
inline std::string Env(const std::string& dir) {
  return "VAUN_COMMON_APPDATA=" + Quote(dir + "/common") + " VAUN_USER_APPDATA=" + Quote(dir + "/user") +
         " VAUN_RUNTIME_DIR=" + Quote(dir + "/run") + " VAUN_EVENT_STORE=" + Quote(dir + "/events.txt") +
         " VAUN_PROFILE=" + Quote(dir + "/vaun.oxp") + " ASAN_OPTIONS=detect_leaks=0";
}

// Environment variables of this process set for one scope: at its end each
// gets back the value it had (or is removed again), so a test leaves the data
// folders of the tests after it where it found them.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // The same variables as Env(dir), for in-process checks and for named
  // objects shared with children.
  explicit ScopedEnv(const std::string& dir) {
    Set("VAUN_COMMON_APPDATA", dir + "/common");
    Set("VAUN_USER_APPDATA", dir + "/user");
    Set("VAUN_RUNTIME_DIR", dir + "/run");
    Set("VAUN_EVENT_STORE", dir + "/events.txt");
    Set("VAUN_PROFILE", dir + "/vaun.oxp");
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) setenv(it->name.c_str(), it->value.c_str(), 1);
      else unsetenv(it->name.c_str());
    }
  }
  void Set(const char* name, const std::string& value) {
    const char* old = getenv(name);
    saved_.push_back({name, old != nullptr, old ? old : ""});
    setenv(name, value.c_str(), 1);
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// The shell command that runs a program of the build with arguments, its
// standard error into dir/stderr.txt.
inline std::string Command(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                           const std::string& extra_env = "") {
  std::string cmd = "cd " + Quote(dir) + " && exec env " + Env(dir) + " " + extra_env + " " + Quote(program);
  for (const std::string& a : args) cmd += " " + Quote(a);
  return cmd + " 2>" + Quote(dir + "/stderr.txt");
}

inline std::string LogProbe(const std::string& dir, const std::vector<std::string>& args,
                            const std::string& extra_env = "", int* status = nullptr) {
  return RunCommand(Command(dir, TestBinDir() + "/logprobe", args, extra_env), status);
}

// The messages of a log file: each line without its time stamp and CR LF;
// a line of another form is returned whole, marked with "BAD: ".
inline std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 2;
    bool ok = line.size() >= 22 && line[0] == '[' && line[20] == ']' && line[21] == ' ' && line[3] == '.' &&
              line[6] == '.' && line[11] == ' ' && line[14] == ':' && line[17] == ':' && end != std::string::npos;
    out.push_back(ok ? line.substr(22) : "BAD: " + line);
  }
  return out;
}

}  // namespace testsupport

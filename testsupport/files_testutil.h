// Test helpers shared by the tests of files, virtual paths and the profile:
// the data folders of the process and writing a file whole.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.h"
#include "testsupport/log_watch.h"
#include "testsupport/scratch.h"

namespace testsupport {

// The process's data folders: a scratch folder of its own that the common and
// the user application-data folders point into, so the log and the system's
// data folder stay inside the build tree. Set up before the first test runs
// (and after every folder the test program sets when it loads).
inline const std::string& DataRoot() {
  static std::string root = [] {
    std::string r = testsupport::ScratchDir("corefiles");
    setenv("VAUN_COMMON_APPDATA", (r + "/common").c_str(), 1);
    setenv("VAUN_USER_APPDATA", (r + "/user").c_str(), 1);
    mkdir((r + "/common").c_str(), 0775);
    mkdir((r + "/user").c_str(), 0775);
    return r;
  }();
  return root;
}

class DataRootSetUp : public testing::Environment {
 public:
  void SetUp() override { DataRoot(); }
};
inline testing::Environment* const data_root_set_up = testing::AddGlobalTestEnvironment(new DataRootSetUp);

}  // namespace testsupport

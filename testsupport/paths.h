// Where a test finds the build's programs. The product folder holds what is
// released: the programs, the dialog modules, the libraries. Test programs,
// probes and test modules lie in a folder of their own, so code that looks
// beside its own program (modules, the fax renderer, libraries) finds no test
// module there, and a test that needs a product program names it here.
#pragma once
#include <string>

namespace testsupport {

// The product folder, without '/' at the end.
inline std::string ProductDir() { return VAUN_PRODUCT_DIR; }
inline std::string ProductPath(const std::string& file) { return ProductDir() + "/" + file; }

// The folder of the test programs, probes and test modules.
inline std::string TestBinDir() { return VAUN_TEST_BIN_DIR; }
inline std::string TestBinPath(const std::string& file) { return TestBinDir() + "/" + file; }

// A scenario of the stand-in host whose modules are the test modules: the
// scenario's JSON object with "module_folder" put first.
inline std::string WithTestModules(const std::string& json) {
  size_t brace = json.find('{');
  if (brace == std::string::npos) return json;
  return json.substr(0, brace + 1) + "\"module_folder\": \"" + TestBinDir() + "/\", " + json.substr(brace + 1);
}

}  // namespace testsupport

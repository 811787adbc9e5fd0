// Where dialoghost finds a module named by its file name alone.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/host.h"

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::string HostFindModule(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  if (IsFile(name)) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) return std::string(cwd) + (cwd[1] ? "/" : "") + name;
    return "./" + name;
  }
  std::string beside = HostModulePath(name.c_str());
  if (IsFile(beside)) return beside;
  // The dynamic loader's own paths: an installed host finds the modules in
  // the library folder of the installation.
  return name;
}

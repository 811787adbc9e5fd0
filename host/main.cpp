// dialoghost: the stand-in dialog host.
//   dialoghost info FILE.oxd
//   dialoghost run FILE.oxd [--dialog NAME] [--called NUMBER] [--calling NUMBER]
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: dialoghost info FILE.oxd\n"
          "       dialoghost run FILE.oxd [--dialog NAME] [--called NUMBER] [--calling NUMBER]\n");
  return 2;
}

int Info(const char* path) {
  LoadedModule m;
  std::string error;
  if (!HostLoadModule(path, &m, &error)) {
    fprintf(stderr, "dialoghost: %s\n", error.c_str());
    return 1;
  }
  uint32_t info = 0;
  const char* name = m.GetInfo(&info);
  printf("%s\n", path);
  printf("  name: %s\n", name ? name : "(none)");
  printf("  info: 0x%08X\n", info);
  HostUnloadModule(&m);
  return 0;
}

int Run(int argc, char** argv) {
  const char* path = argv[0];
  const char* dialog = nullptr;
  const char* called = "";
  const char* calling = "";
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) return Usage();
    if (!strcmp(argv[i], "--dialog")) {
      dialog = argv[++i];
    } else if (!strcmp(argv[i], "--called")) {
      called = argv[++i];
    } else if (!strcmp(argv[i], "--calling")) {
      calling = argv[++i];
    } else {
      return Usage();
    }
  }
  LoadedModule m;
  std::string error;
  if (!HostLoadModule(path, &m, &error)) {
    fprintf(stderr, "dialoghost: %s\n", error.c_str());
    return 1;
  }
  Host host;
  HostActivate(&host);
  static HostRecord rec;
  HostInitRecord(&rec, dialog ? dialog : m.GetInfo(nullptr), called, calling);
  int answer = m.StartRequest(&rec);
  HostTrace("StartRequest = " + std::to_string(answer));
  m.Start(&rec);
  HostTrace("Start returned");
  for (const std::string& line : host.transcript) printf("%s\n", line.c_str());
  HostActivate(nullptr);
  HostUnloadModule(&m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && !strcmp(argv[1], "info") && argc == 3) return Info(argv[2]);
  if (argc >= 3 && !strcmp(argv[1], "run")) return Run(argc - 2, argv + 2);
  return Usage();
}

// dialoghost: the stand-in dialog host.
//   dialoghost info FILE.oxd
//   dialoghost run SCENARIO.json [--db FILE] [--seed FILE.sql]... [--keep]
//   dialoghost run FILE.oxd [--dialog NAME] [--called NUMBER] [--calling NUMBER] [--db FILE] [--seed FILE.sql]...
//                  [--keep]
// --seed runs an SQL file into the database before the run (a new database
// file gets the schema and then the seed, whole or not at all).
// A run's files go into a new run folder under TMPDIR, removed at the end
// unless --keep is given.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/scenario.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: dialoghost info FILE.oxd\n"
          "       dialoghost run SCENARIO.json [--db FILE] [--seed FILE.sql]... [--keep]\n"
          "       dialoghost run FILE.oxd [--dialog NAME] [--called NUMBER] [--calling NUMBER] [--db FILE]\n"
          "                      [--seed FILE.sql]... [--keep]\n");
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

bool IsScenario(const char* path) {
  size_t n = strlen(path);
  return n > 5 && strcasecmp(path + n - 5, ".json") == 0;
}

int RunScenario(const char* path, const std::string& db, const std::vector<HostSeedScript>& seeds) {
  HostScenario sc;
  std::string error;
  if (!HostScenarioLoad(path, &sc, &error)) {
    fprintf(stderr, "dialoghost: %s\n", error.c_str());
    return 1;
  }
  sc.seed_files = seeds;
  if (!HostScenarioRun(sc, db, stdout, &error)) {
    fflush(stdout);
    fprintf(stderr, "dialoghost: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int RunModule(const char* path, const char* dialog, const char* called, const char* calling, const std::string& db,
              const std::vector<HostSeedScript>& seeds);

int Run(int argc, char** argv) {
  const char* path = argv[0];
  const char* dialog = nullptr;
  const char* called = "";
  const char* calling = "";
  std::string db;
  std::vector<HostSeedScript> seeds;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--keep")) {
      keep = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    if (!strcmp(argv[i], "--db")) {
      db = argv[++i];
    } else if (!strcmp(argv[i], "--seed")) {
      seeds.emplace_back();
      std::string error;
      if (!HostSeedFileRead(argv[++i], &seeds.back(), &error)) {
        fprintf(stderr, "dialoghost: %s\n", error.c_str());
        return 1;
      }
    } else if (IsScenario(path)) {
      return Usage();
    } else if (!strcmp(argv[i], "--dialog")) {
      dialog = argv[++i];
    } else if (!strcmp(argv[i], "--called")) {
      called = argv[++i];
    } else if (!strcmp(argv[i], "--calling")) {
      calling = argv[++i];
    } else {
      return Usage();
    }
  }
  // Nothing may be written before the run folder exists: its paths would
  // name folders at the root.
  std::string error;
  if (!HostRunFolderMake(&error)) {
    fprintf(stderr, "dialoghost: %s\n", error.c_str());
    return 1;
  }
  int rc = IsScenario(path) ? RunScenario(path, db, seeds) : RunModule(path, dialog, called, calling, db, seeds);
  if (keep) {
    fprintf(stderr, "dialoghost: run folder kept: %s\n", HostRunFolder().c_str());
  } else {
    HostRunFolderRemove();
  }
  return rc;
}

int RunModule(const char* path, const char* dialog, const char* called, const char* calling, const std::string& db,
              const std::vector<HostSeedScript>& seeds) {
  LoadedModule m;
  std::string error;
  if (!HostLoadModule(path, &m, &error)) {
    fprintf(stderr, "dialoghost: %s\n", error.c_str());
    return 1;
  }
  Host host;
  if (!HostDbOpenSeeded(&host, db.empty() ? ":memory:" : db, seeds, &error)) {
    fprintf(stderr, "dialoghost: %s\n", error.c_str());
    HostUnloadModule(&m);
    return 1;
  }
  host.echo = stdout;
  static HostRecord rec;
  HostInitRecord(&rec, dialog ? dialog : m.GetInfo(nullptr), called, calling);
  HostRunStartRequest(&host, &m, &rec);
  HostRunStart(&host, &m, &rec);
  HostActivate(nullptr);
  HostUnloadModule(&m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && !strcmp(argv[1], "info")) return Info(argv[2]);
  if (argc >= 3 && !strcmp(argv[1], "run")) return Run(argc - 2, argv + 2);
  return Usage();
}

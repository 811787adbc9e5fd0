// dialoghost: the stand-in dialog host.
//   dialoghost info MODULE.oxd
//   dialoghost run SCENARIO.json [--db FILE] [--seed FILE.sql]... [--keep] [--rows-changed]
//   dialoghost run MODULE.oxd [--dialog NAME] [--called NUMBER] [--calling NUMBER] [--db FILE]
//                  [--seed FILE.sql]... [--keep]
// --seed runs an SQL file into the database before the run (a new database
// file gets the schema and then the seed, whole or not at all).
// --rows-changed has a PostgreSQL database's rows changed reported by copies
// of every table (SQLite's are reported always, from the rows touched).
// A run's files go into a new run folder under TMPDIR, removed at the end
// unless --keep is given. The transcript on standard output is UTF-8.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "host/host.h"
#include "host/scenario.h"

namespace {

// Program name, usage lines and help text, passed to the cmdline helpers for --help, --version and
// the wrong-argument messages.
const ProgramText kText = {"dialoghost",
                           "info MODULE.oxd\n"
                           "run SCENARIO.json [--db FILE] [--seed FILE.sql]... [--keep] [--rows-changed]\n"
                           "run MODULE.oxd [--dialog NAME] [--called NUMBER] [--calling NUMBER] [--db FILE]\n"
                           "    [--seed FILE.sql]... [--keep]",
                           "Runs dialog modules in the stand-in dialog host.\n"
                           "\n"
                           "  info MODULE.oxd     print the module's display name and info word\n"
                           "  run SCENARIO.json   run the calls of a scenario file; print the transcript of\n"
                           "                      every host service called, the rows changed, the mails\n"
                           "                      spooled and the jobs run\n"
                           "  run MODULE.oxd      run one call of the module (StartRequest, then Start) and\n"
                           "                      print the transcript\n"
                           "\n"
                           "A module named without a folder is taken from the working folder, else from\n"
                           "beside dialoghost, else from the library folder of the installation.\n"
                           "\n"
                           "Options of run:\n"
                           "  --db FILE          the database file (default: in memory; a new file gets the schema)\n"
                           "  --seed FILE.sql    run an SQL file into the database first (may be repeated; a\n"
                           "                     new database file gets the schema and the seeds, whole or not\n"
                           "                     at all)\n"
                           "  --keep             keep the run folder under $TMPDIR (its path goes to standard error)\n"
                           "  --rows-changed     on a PostgreSQL database, report the rows the scenario changed\n"
                           "                     by comparing every table before and after (on SQLite they\n"
                           "                     are always reported)\n"
                           "  --dialog NAME      the record's dialog name (default: the module's display name)\n"
                           "  --called NUMBER    the called number\n"
                           "  --calling NUMBER   the calling number\n"
                           "  --help, --version  this text; the version\n"
                           "\n"
                           "The transcript is written in UTF-8.\n"
                           "Exit codes: 0 done; 1 a module, scenario, database or run folder could not be\n"
                           "used; 2 wrong arguments.\n"};

// Every runtime failure goes through here: one prefixed line on standard error and exit code 1, as
// the help text states.
int Fail(const std::string& error) {
  fprintf(stderr, "dialoghost: %s\n", error.c_str());
  return 1;
}

int Info(const char* path) {
  LoadedModule m;
  std::string error;
  // HostFindModule resolves a bare module name by the search order given in the help text before
  // the module is loaded.
  if (!HostLoadModule(HostFindModule(path), &m, &error)) return Fail(error);
  uint32_t info = 0;
  // GetInfo returns the display name and fills the info word; a null name prints as "(none)".
  const char* name = m.GetInfo(&info);
  printf("%s\n", m.path.c_str());
  // The name goes through HostUtf8 so this output is UTF-8 like the transcript.
  printf("  name: %s\n", HostUtf8(name ? name : "(none)").c_str());
  printf("  info: 0x%08X\n", info);
  HostUnloadModule(&m);
  return 0;
}

bool IsScenario(const char* path) {
  size_t n = strlen(path);
  // The test ignores case and needs at least one character before the extension: "a.JSON" is a
  // scenario, ".json" alone (n == 5) is not.
  return n > 5 && strcasecmp(path + n - 5, ".json") == 0;
}

int RunScenario(const char* path, const std::string& db, const std::vector<HostSeedScript>& seeds, bool copy_all_rows) {
  HostScenario sc;
  std::string error;
  if (!HostScenarioLoad(path, &sc, &error)) return Fail(error);
  // The seeds and the rows-changed flag from the command line replace whatever the loaded scenario
  // held.
  sc.seed_files = seeds;
  sc.copy_all_rows = copy_all_rows;
  if (!HostScenarioRun(sc, db, stdout, &error)) {
    // The transcript is flushed before the error, so on a shared terminal it appears ahead of the
    // error line.
    fflush(stdout);
    return Fail(error);
  }
  return 0;
}

// Declared ahead so that Run can call it.
int RunModule(const char* path, const char* dialog, const char* called, const char* calling, const std::string& db,
              const std::vector<HostSeedScript>& seeds);

int Run(int argc, char** argv) {
  // Run receives argv shifted by two, so argv[0] is the module or scenario path and options start
  // at index 1.
  const char* path = argv[0];
  const char* dialog = nullptr;
  const char* called = "";
  const char* calling = "";
  std::string db;
  std::vector<HostSeedScript> seeds;
  bool keep = false;
  bool copy_all_rows = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // --help and --version are answered at any position; a non-negative result is the exit code.
    int answered = ProgramStandardOption(&kText, arg);
    if (answered >= 0) return answered;
    if (!strcmp(arg, "--keep")) {
      keep = true;
      continue;
    }
    if (!strcmp(arg, "--rows-changed")) {
      // Scenario or module is decided from the path's extension alone, so this check does not
      // depend on the order of the options.
      if (!IsScenario(path)) return ProgramWrongArgument(&kText, "%s is for a scenario, not for a module", arg);
      copy_all_rows = true;
      continue;
    }
    bool module_option = !strcmp(arg, "--dialog") || !strcmp(arg, "--called") || !strcmp(arg, "--calling");
    // Only --db, --seed and the three module options get past here; anything else is an unknown
    // option if it starts with '-', else an extra operand.
    if (strcmp(arg, "--db") != 0 && strcmp(arg, "--seed") != 0 && !module_option) {
      if (arg[0] == '-') return ProgramWrongArgument(&kText, "unknown option '%s'", arg);
      return ProgramWrongArgument(&kText, "extra operand '%s'", arg);
    }
    if (module_option && IsScenario(path))
      return ProgramWrongArgument(&kText, "%s is for a module, not for a scenario", arg);
    // An option given last without a value is an error, so argv is never read past its end.
    if (i + 1 >= argc) return ProgramWrongArgument(&kText, "%s needs a value", arg);
    const char* value = argv[++i];
    if (!strcmp(arg, "--db")) {
      db = value;
    } else if (!strcmp(arg, "--seed")) {
      // Each --seed file is read at once and in order, so an unreadable seed fails before any run
      // folder exists.
      seeds.emplace_back();
      std::string error;
      if (!HostSeedFileRead(value, &seeds.back(), &error)) return Fail(error);
    } else if (!strcmp(arg, "--dialog")) {
      dialog = value;
    } else if (!strcmp(arg, "--called")) {
      called = value;
    } else {
      calling = value;
    }
  }
  // Nothing may be written before the run folder exists: its paths would
  // name folders at the root.
  std::string error;
  if (!HostRunFolderMake(&error)) return Fail(error);
  // The path's extension chooses between a scenario run and a single module call.
  int rc = IsScenario(path) ? RunScenario(path, db, seeds, copy_all_rows)
                            : RunModule(path, dialog, called, calling, db, seeds);
  // The folder is kept or removed whatever rc is, so a failed run is cleaned up too unless --keep
  // was given.
  if (keep) {
    fprintf(stderr, "dialoghost: run folder kept: %s\n", HostRunFolder().c_str());
  } else {
    HostRunFolderRemove();
  }
  return rc;
}

int RunModule(const char* path, const char* dialog, const char* called, const char* calling, const std::string& db,
              const std::vector<HostSeedScript>& seeds) {
  // A non-negative result is returned as the exit code before any module is loaded.
  int missing = ProgramProfileCheck(&kText);
  if (missing >= 0) return missing;
  LoadedModule m;
  std::string error;
  if (!HostLoadModule(HostFindModule(path), &m, &error)) return Fail(error);
  Host host;
  // An empty --db means an in-memory database; if opening fails, the module already loaded is
  // unloaded before returning.
  if (!HostDbOpenSeeded(&host, db.empty() ? ":memory:" : db, seeds, &error)) {
    HostUnloadModule(&m);
    return Fail(error);
  }
  // If stdout cannot get a UTF-8 wrapper, the transcript goes straight to stdout.
  FILE* utf8 = HostUtf8Open(stdout);
  host.echo = utf8 ? utf8 : stdout;
  static HostRecord rec;
  // Without --dialog, the record's dialog name is the module's display name from GetInfo.
  HostInitRecord(&rec, dialog ? dialog : m.GetInfo(nullptr), called, calling);
  // StartRequest runs before Start, the call order named in the help text.
  HostRunStartRequest(&host, &m, &rec);
  HostRunStart(&host, &m, &rec);
  // The host is deactivated and its echo cleared before the UTF-8 stream is closed, so the host
  // keeps no closed stream.
  HostActivate(nullptr);
  host.echo = nullptr;
  if (utf8) fclose(utf8);
  HostUnloadModule(&m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return ProgramWrongArgument(&kText, "missing command (info or run)");
  const char* command = argv[1];
  // --help and --version are also accepted in place of the command.
  int answered = ProgramStandardOption(&kText, command);
  if (answered >= 0) return answered;
  bool info = !strcmp(command, "info");
  if (!info && strcmp(command, "run") != 0) {
    if (command[0] == '-') return ProgramWrongArgument(&kText, "unknown option '%s'", command);
    return ProgramWrongArgument(&kText, "unknown command '%s'", command);
  }
  // The message names a module for info and a module or scenario for run.
  if (argc < 3) return ProgramWrongArgument(&kText, "%s needs a module%s file", command, info ? "" : " or scenario");
  // The operand position is checked for --help and --version again, then any other leading '-' is
  // refused, so an option is never taken as a path.
  answered = ProgramStandardOption(&kText, argv[2]);
  if (answered >= 0) return answered;
  if (argv[2][0] == '-') return ProgramWrongArgument(&kText, "unknown option '%s'", argv[2]);
  if (info) {
    // info takes exactly one operand.
    if (argc > 3) return ProgramWrongArgument(&kText, "extra operand '%s'", argv[3]);
    int missing = ProgramProfileCheck(&kText);
    if (missing >= 0) return missing;
    return Info(argv[2]);
  }
  // Run gets the arguments starting at the path.
  return Run(argc - 2, argv + 2);
}

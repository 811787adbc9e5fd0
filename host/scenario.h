// Scenario files: a JSON description of a run of the stand-in host (database
// seed, clock, directory, fax answers, and the calls with their record fields,
// request packets and line scripts). README.md, section "Scenarios", gives
// the format.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

// One value of a record or packet field, as the scenario gives it.
struct HostScenarioField {
  std::string name;
  bool is_text = false;
  std::string text;
  int64_t number = 0;
};

struct HostScenarioCall {
  std::string module;  // path of the module file
  std::string run;     // "call" (StartRequest, then Start), "start" or "startrequest"
  std::vector<HostScenarioField> record;
  bool has_request = false;
  std::vector<HostScenarioField> request;
  std::string request_data;      // the packet's document bytes
  NetAddress request_address{};  // the packet's ip_address (family 0: none given)
  HostLine line;
  int64_t advance_ms = 0;  // the clock moves on by this much before the call
  // The fax the host received on this call: a document (SFF, TIFF or PDF),
  // or fax_pages drawn pages; it goes into a fax slot named by fax_slot.
  bool has_fax = false;
  std::string fax_document;
  int fax_pages = 0;
};

// An SQL script of a seed and the name its faults are reported under.
struct HostSeedScript {
  std::string name;
  std::string sql;
};

struct HostScenario {
  std::string path;
  std::string name;
  std::string database = ":memory:";
  std::vector<std::string> seed;           // SQL scripts, run in order
  std::vector<HostSeedScript> seed_files;  // seed files (--seed), run before seed
  // The rows changed are reported where a database cannot watch only the
  // rows touched (PostgreSQL) by comparing copies of every table (--rows-changed).
  bool copy_all_rows = false;
  bool real_clock = false;
  int64_t start_s = 0;  // simulated start, seconds since 1970
  std::string zone = "UTC";
  std::string module_folder;
  std::string record_folder;
  std::string mail_folder;
  // The profile the modules read (section, key, value), written into the run
  // folder and named by VAUN_PROFILE; none when has_profile is false.
  bool has_profile = false;
  std::vector<std::vector<std::string>> profile;
  std::vector<HostDirectoryEntry> directory;
  int directory_profile = 1;
  HostFaxAnswer fax;
  // Folder printers (subfolders of "<run folder>/printers/", which becomes
  // VAUN_PRINTER_DIR) and folders made before the run.
  std::vector<std::string> printers;
  std::vector<std::string> folders;
  std::vector<HostScenarioCall> calls;
};

// Reads and checks a scenario file completely; on failure false and a message
// that names the file and the place of the fault. Relative paths in the file
// count from the file's folder.
bool HostScenarioLoad(const std::string& path, HostScenario* out, std::string* error);
// The same from a text (base_dir: the folder that relative paths count from).
bool HostScenarioParse(const std::string& text, const std::string& base_dir, HostScenario* out, std::string* error);

// Reads a seed file (--seed): SQL text taken byte for byte (Windows-1252,
// as the system keeps its texts), a regular file of at most 64 MiB.
bool HostSeedFileRead(const std::string& path, HostSeedScript* out, std::string* error);
// Opens the database (HostDbOpenFilled) and runs the scripts in order in one
// transaction: all go in or none; a fault names the database and the script.
bool HostDbOpenSeeded(Host* host, const std::string& path, const std::vector<HostSeedScript>& scripts,
                      std::string* error);

// Folder texts may begin with "${RUN}", the host's output folder of this run
// (HostRunFolder).
//
// Runs a scenario and prints the transcript, the rows that changed, the mails
// and the jobs to `to`, in UTF-8 (HostUtf8Open). db_path, when not empty, replaces the scenario's
// database. A database that cannot be opened or seeded is an error (false);
// a new database file is then removed and an existing one keeps its rows.
bool HostScenarioRun(const HostScenario& scenario, const std::string& db_path, FILE* to, std::string* error);

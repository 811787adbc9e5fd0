// What the scenario tests of the call modules (ringpost, linehook, jobline)
// share: a host with its database on the simulated clock, the module loaded
// from the build folder, and readers that turn the host's transcript, the
// database and the log into short comparable lines.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "testsupport/log_watch.h"

namespace testsupport {

// Start of every scenario's clock: 2027-01-15 09:00:00 UTC, a Friday.
constexpr int64_t kStartTime = 1800003600;

// The test process's scratch folder (own per process), ends in '/'.
const std::string& ProcessScratchDir();

// The profile file of the process (VAUN_PROFILE); tests rewrite it.
void WriteProfile(const std::string& text);

// Labels of the prompts table: each prompt's text is its label, so the Say
// lines show which prompt was played.
void SeedPrompts(Host* host, const std::vector<std::string>& labels);

// One scenario: a host with a fresh database, the clock, the module, a record.
struct Scenario {
  explicit Scenario(const char* module_file);
  ~Scenario();
  void Seed(const std::string& sql);
  // Runs StartRequest, then Start (with the jobs it hands over).
  int RunStartRequest();
  void RunStart();
  // Rows of a query as "a|b|c" lines (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& sql);
  // The dialog as the line and the host saw it (see Dialog()).
  std::vector<std::string> DialogLines() const;
  // Log lines (messages without the time) written since the scenario began.
  std::vector<std::string> LogLines() const;
  int64_t ElapsedMs() const;  // simulated time since the scenario began

  Host host;
  HostRecord* rec;  // static storage: records are big
  LoadedModule module;
  int64_t begin_ms = 0;
  std::unique_ptr<testsupport::LogWatch> log;  // from the scenario's start
};

// The transcript reduced to what matters for a dialog, one entry per slot
// call: the text of every Say ("p_bye", "@500", "7"), "SayWait", "HangUp",
// "SetVolume 80", "MakeCall <number>", "ConnectCall <number> <timeout>",
// "StartDialog <caller> <module>", and "Exec <statement>" for every ODBCExec
// that does not write the journal (logfile) or the count of failed PIN
// entries (pin_failures).
std::vector<std::string> Dialog(const std::vector<std::string>& transcript);

// The transcript lines that begin with the prefix.
std::vector<std::string> TranscriptWith(const std::vector<std::string>& transcript, const std::string& prefix);

// Runs a scenario file of host/scenarios through the host's scenario runner
// and gives its printed report; a failure to load or run fails the test.
std::string RunScenarioFile(const std::string& file);

// Lines of the log that contain the text.
int CountContaining(const std::vector<std::string>& lines, const std::string& text);

}  // namespace testsupport

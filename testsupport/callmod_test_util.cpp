/*
 * Points this test process's application data, profile and runtime folder at its own scratch
 * folder before any test runs, then wraps a Host in a Scenario. A Scenario opens an in-memory
 * database, starts the simulated clock, loads a module from the product folder and initialises a
 * shared record. Readers reduce the host's transcript, query rows and log text to short strings.
 * Dialog parses transcript lines through QuotedArgs and Unquote. RunScenarioFile sends a scenario
 * runner's report through a temporary file and returns its text.
 */
#include "testsupport/callmod_test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "host/scenario.h"
#include "platform/win_time.h"
#include "testsupport/paths.h"
#include "testsupport/scratch.h"

namespace testsupport {
namespace {

// The process's log and profile live in the scratch folder; this runs before
// any test logs a line or reads the profile.
const std::string& Setup() {
  // A function-local static runs this lambda once, so setup_at_load and every ProcessScratchDir
  // call share the same folder and the variables are set only once.
  static const std::string dir = [] {
    std::string d = testsupport::ScratchDir("callmodules") + "/";
    setenv("VAUN_COMMON_APPDATA", (d + "appdata").c_str(), 1);
    setenv("VAUN_PROFILE", (d + "vaun.oxp").c_str(), 1);
    // Named kernel objects of our own: a "MutexNoLog" of another test
    // process must not switch this process's log off.
    mkdir((d + "run").c_str(), 0700);
    setenv("VAUN_RUNTIME_DIR", (d + "run").c_str(), 1);
    return d;
  }();
  return dir;
}
// This initialiser calls Setup while this file's statics are initialised, so the variables are set
// before main and before any test logs a line.
const int setup_at_load = (Setup(), 0);

// The text of a quoted transcript argument starting at pos (at the quote).
std::string Unquote(const std::string& line, size_t pos, size_t* end) {
  std::string out;
  // Copies the characters after the opening quote up to the next unescaped quote. For \xHH it
  // reads two hex digits ("\x41" gives 'A'); any other escaped character is copied as it is, so \"
  // gives a quote.
  size_t i = pos + 1;
  for (; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      if (line[i + 1] == 'x' && i + 3 < line.size()) {
        out += static_cast<char>(strtol(line.substr(i + 2, 2).c_str(), nullptr, 16));
        // This skips 'x' and both digits; the loop's ++ then moves past the second digit.
        i += 3;
      } else {
        out += line[++i];
      }
    } else {
      out += line[i];
    }
  }
  // Points one past the closing quote; if no quote closes the argument, this is one past the end
  // of the line.
  if (end) *end = i + 1;
  return out;
}

// The quoted arguments of a transcript line, in order.
std::vector<std::string> QuotedArgs(const std::string& line) {
  std::vector<std::string> args;
  size_t open = line.find('(');
  size_t close = line.rfind(')');
  // Only quotes between the first '(' and the last ')' start arguments; with no '(' the result is
  // empty.
  for (size_t i = open; i != std::string::npos && i < close; ++i) {
    if (line[i] == '"') {
      size_t end;
      args.push_back(Unquote(line, i, &end));
      // This resumes the scan after the argument's closing quote, so quotes inside it do not start
      // new arguments.
      i = end - 1;
    }
  }
  return args;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

const std::string& ProcessScratchDir() { return Setup(); }

void WriteProfile(const std::string& text) {
  std::ofstream(ProcessScratchDir() + "vaun.oxp", std::ios::binary | std::ios::trunc) << text;
}

void SeedPrompts(Host* host, const std::vector<std::string>& labels) {
  std::string sql;
  // Each label fills both columns of its prompts row.
  for (const std::string& l : labels) sql += "INSERT INTO prompts VALUES('" + l + "','" + l + "');\n";
  std::string err;
  ASSERT_TRUE(HostDbExecScript(host, sql, &err)) << err;
}

Scenario::Scenario(const char* module_file) {
  // Every Scenario shares this one record, and each constructor initialises it again.
  static HostRecord record;
  rec = &record;
  std::string err;
  EXPECT_TRUE(HostDbOpen(&host, ":memory:", &err)) << err;
  HostClockSimulate(&host, kStartTime, "UTC");
  // The modules and the jobs they hand over come from the product folder.
  host.module_folder = testsupport::ProductDir() + "/";
  EXPECT_TRUE(HostLoadModule(testsupport::ProductPath(module_file), &module, &err)) << err;
  HostActivate(&host);
  // A module without GetInfo gets an empty info string.
  HostInitRecord(rec, module.GetInfo ? module.GetInfo(nullptr) : "", "", "");
  begin_ms = PlatformTimeNowMs();
  log = std::make_unique<testsupport::LogWatch>(testsupport::LogWatch::kFileOnly);
}

Scenario::~Scenario() {
  // This tears down in reverse order: the host is deactivated before its module is unloaded.
  HostActivate(nullptr);
  HostUnloadModule(&module);
}

void Scenario::Seed(const std::string& sql) {
  std::string err;
  ASSERT_TRUE(HostDbExecScript(&host, sql, &err)) << err << "\n" << sql;
}

int Scenario::RunStartRequest() { return HostRunStartRequest(&host, &module, rec); }

void Scenario::RunStart() { HostRunStart(&host, &module, rec); }

std::vector<std::string> Scenario::Rows(const std::string& sql) {
  std::string err;
  std::vector<std::string> out;
  for (const HostRow& row : HostDbQuery(&host, sql, &err)) {
    std::string line;
    for (size_t i = 0; i < row.values.size(); ++i) {
      if (i) line += '|';
      // A null value prints as NULL; for example, the row (1, NULL, x) becomes "1|NULL|x".
      line += row.values[i] ? *row.values[i] : "NULL";
    }
    out.push_back(line);
  }
  EXPECT_EQ(err, "") << sql;
  return out;
}

std::vector<std::string> Scenario::DialogLines() const { return Dialog(host.transcript); }

std::vector<std::string> Scenario::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(log->Text());
  std::string line;
  while (std::getline(in, line)) {
    // This drops a trailing carriage return from CRLF lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t close = line.find("] ");
    // A line opening with '[' loses everything up to and including the first "] ", so "[t]
    // started" becomes "started". Other lines are kept whole.
    lines.push_back(line[0] == '[' && close != std::string::npos ? line.substr(close + 2) : line);
  }
  return lines;
}

int64_t Scenario::ElapsedMs() const { return PlatformTimeNowMs() - begin_ms; }

std::vector<std::string> Dialog(const std::vector<std::string>& transcript) {
  std::vector<std::string> out;
  for (const std::string& line : transcript) {
    std::vector<std::string> args = QuotedArgs(line);
    // A line that matches none of these prefixes is dropped from the dialog.
    if (StartsWith(line, "Say(")) {
      out.push_back(args.empty() ? "NULL" : args[0]);
    } else if (StartsWith(line, "SayWait(")) {
      out.push_back("SayWait");
    } else if (StartsWith(line, "HangUp(")) {
      out.push_back("HangUp");
    } else if (StartsWith(line, "SetVolume(")) {
      int v = 0;
      // If the text does not match this format, v stays 0.
      sscanf(line.c_str(), "SetVolume(rec, %d)", &v);
      out.push_back("SetVolume " + std::to_string(v));
    } else if (StartsWith(line, "MakeCall(")) {
      out.push_back("MakeCall " + (args.empty() ? std::string("NULL") : args[0]));
    } else if (StartsWith(line, "ConnectCall(")) {
      size_t end = 0;
      std::string number = Unquote(line, line.find('"'), &end);
      int reserved = -1, timeout = -1;
      // This parses after the number's closing quote. ConnectCall(rec, "123", 0, 30) yields
      // "ConnectCall 123 30". The first number is read but never shown, and a number that cannot
      // be read shows as -1.
      sscanf(line.c_str() + end, ", %d, %d)", &reserved, &timeout);
      out.push_back("ConnectCall " + number + " " + std::to_string(timeout));
    } else if (StartsWith(line, "StartDialog(")) {
      out.push_back("StartDialog " + (args.size() > 0 ? args[0] : "NULL") + " " + (args.size() > 1 ? args[1] : "NULL"));
    } else if (StartsWith(line, "ODBCExec(") && !args.empty() && args[0].find(" logfile") == std::string::npos &&
               args[0].find(" pin_failures") == std::string::npos) {
      out.push_back("Exec " + args[0]);
    }
  }
  return out;
}

std::vector<std::string> TranscriptWith(const std::vector<std::string>& transcript, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : transcript)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

std::string RunScenarioFile(const std::string& file) {
  // This source lies in <tree>/testsupport/.
  std::string tree = __FILE__;
  // The first cut removes the file name, and the second removes "testsupport" but keeps its slash:
  // "/src/testsupport/x.cpp" becomes "/src/".
  tree = tree.substr(0, tree.rfind('/'));
  tree = tree.substr(0, tree.rfind('/') + 1);
  HostScenario sc;
  std::string err;
  EXPECT_TRUE(HostScenarioLoad(tree + "host/scenarios/" + file, &sc, &err)) << err;
  // The scenarios name the modules beside dialoghost, in the product folder.
  if (sc.module_folder.empty()) sc.module_folder = testsupport::ProductDir() + "/";
  FILE* out = tmpfile();
  EXPECT_NE(out, nullptr);
  if (!out) return "";
  EXPECT_TRUE(HostScenarioRun(sc, "", out, &err)) << err;
  std::string text;
  // This returns to the start so the runner's report can be read back.
  rewind(out);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
  fclose(out);
  return text;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  // Each line counts once, however often the text occurs in it.
  for (const std::string& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

}  // namespace testsupport

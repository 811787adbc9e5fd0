// Scenarios run by the dialoghost program: a whole run end to end with the
// host's test module, and the errors of scenarios and databases that cannot
// be used.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/host.h"
#include "host/scenario.h"
#include "testsupport/paths.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::Has;

using testsupport::Exists;
using testsupport::ScratchDir;

using testsupport::WriteText;

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Runs dialoghost with the arguments (and environment assignments put
// before it); stdout and stderr apart.
Result Dialoghost(const std::string& args, const std::string& env, const std::string& dir) {
  std::string err_file = dir + "stderr.txt";
  // The run folder of dialoghost goes into the test's folder too.
  std::string cmd =
      env + "TMPDIR='" + dir + "' " + testsupport::ProductPath("dialoghost") + " " + args + " 2>'" + err_file + "'";
  Result r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = WEXITSTATUS(pclose(p));
  std::ifstream in(err_file);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

Result Dialoghost(const std::string& args, const std::string& dir) { return Dialoghost(args, "", dir); }

TEST(Scenario, ACallAndItsJobEndToEnd) {
  std::string dir = ScratchDir("scenario_e2e") + "/";
  WriteText(dir + "run.json", testsupport::WithTestModules(R"({
    "name": "end to end",
    "clock": {"start": "2027-01-15 09:30:00", "zone": "Europe/Berlin"},
    "record_folder": "rec",
    "mail_folder": "mail",
    "profile": {"spool": {"fax.out": "fo"}, "main": {"maxlogfilesize": "0"}},
    "seed": ["INSERT INTO config (label, value) VALUES ('greeting', 'Gr\u00fc\u00df Gott');",
             "INSERT INTO ringpost VALUES ('555', '', '1', 'yes', 'yes', '', '', '');"],
    "calls": [
      {"module": "hosttest.oxd",
       "record": {"called_number": "100", "calling_number": "04012345"},
       "line": {"keys": [{"at_ms": 2000, "key": "5"}], "recordings": [{"speech_ms": 4000}],
                "fax_sends": [{"result": 0, "line_result": "0x3491", "replace_request": 1}]}},
      {"module": "hosttest.oxd", "advance_ms": 3600000,
       "record": {"called_number": "100", "calling_number": "555"},
       "line": {"make_calls": [{"result": 0, "line_result": "0x3491", "duration_ms": 30000}]}}
    ]
  })"));
  Result r = Dialoghost("run '" + dir + "run.json' --keep", dir);  // the profile is read below
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const std::string& out = r.out;
  EXPECT_TRUE(Has(out, "== call 1: ")) << out;
  EXPECT_TRUE(Has(out, "at 2027-01-15 09:30:00, called \"100\", calling \"04012345\"")) << out;
  // The transcript is UTF-8.
  EXPECT_TRUE(Has(out, "Say(rec, \"Gr\xC3\xBC\xC3\x9F Gott\") = 1\n")) << out;
  EXPECT_TRUE(Has(out, "GetKey(rec, 5000) = '5'  -- after 2000 ms\n")) << out;
  EXPECT_TRUE(Has(out, "RecordStart(rec, \"/record/msg.pcm\", 0)  -- " + dir + "rec/msg.pcm\n")) << out;
  EXPECT_TRUE(Has(out, "RecordStop(rec)  -- 7000 ms recorded, 4000 ms speech\n")) << out;
  EXPECT_TRUE(Has(out, "HangUp(rec)\n")) << out;
  EXPECT_TRUE(Has(out, "job 1: hosttest.oxd for \"hosttest caller\"\n")) << out;
  // The job's fax send answers from the line of the call that handed it over,
  // and its status is read through request, which now names the module's copy.
  EXPECT_TRUE(Has(out,
                  "SendFax(rec, \"04012345\", 0, packet) = 0  -- 0 bytes, target \"04012345\", line_result 0x3491, "
                  "request replaced\n"))
      << out;
  EXPECT_TRUE(Has(out, "job 1: Start returned, status 600\n")) << out;
  // The second caller is registered for a call-back: StartRequest answers 2 and
  // the host runs Start for the call-back, an hour after the first call ended.
  EXPECT_TRUE(Has(out, "at 2027-01-15 10:30:09, called \"100\", calling \"555\"")) << out;
  EXPECT_TRUE(Has(out, "StartRequest = 2\n-- the host ends the incoming call and runs Start for the call-back")) << out;
  EXPECT_TRUE(Has(out, "MakeCall(rec, 0, \"555\", 0) = 0  -- line_result 0x3491\n")) << out;
  // The report: the row written, the mail, the job.
  EXPECT_TRUE(Has(out, "== rows changed\n+ logfile: userid=\"0\"")) << out;
  EXPECT_TRUE(Has(out, "result=\"key 5\"")) << out;
  EXPECT_TRUE(Has(out, "rec/msg.pcm")) << out;
  EXPECT_TRUE(Has(out, "to \"eva@example.org\", subject \"Neue Nachricht f\xC3\xBCr Eva\"\n")) << out;
  EXPECT_TRUE(Has(out, "== jobs run\n1: hosttest.oxd for \"hosttest caller\": status 600\n")) << out;
  struct stat sb;
  ASSERT_EQ(stat((dir + "rec/msg.pcm").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_size, 7000 * 16);
  // The modules' profile names the same record folder as the host, and the
  // scenario's folders relative to the scenario file.
  size_t at = out.find("   profile ");
  ASSERT_NE(at, std::string::npos) << out;
  std::string profile = out.substr(at + 11, out.find('\n', at) - at - 11);
  std::ifstream in(profile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Has(text, "[spool]\r\nfax.out=" + dir + "fo/\r\n")) << text;
  EXPECT_TRUE(Has(text, "[main]\r\nmaxlogfilesize=0\r\n")) << text;
  EXPECT_TRUE(Has(text, "[tts]\r\npcm_record=" + dir + "rec/\r\n")) << text;
  EXPECT_TRUE(Exists(dir + "fo"));
}

TEST(Scenario, BadScenariosAreClearErrors) {
  std::string dir = ScratchDir("scenario_bad") + "/";
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {"{", "not valid JSON"},
      {R"({"calls": []})", "calls: a list of at least one call is needed"},
      {R"({"calls": [{"module": "x.oxd", "line": {"hangup": 1}}]})", "calls[0].line: unknown key \"hangup\""},
      {R"({"calls": [{"module": "x.oxd", "line": {"keys_ahead": "12x"}}]})", "holds a key other than"},
      {R"({"calls": [{"module": "x.oxd", "record": {"called_number": "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"}}]})",
       "calls[0].record.called_number: is too long (at most 127 bytes)"},
      {R"({"calls": [{"module": "x.oxd", "request": {"options": "lots"}}]})",
       "calls[0].request.options: must be a whole number"},
      {R"({"clock": {"zone": "Mars/Olympus"}, "calls": [{"module": "x.oxd"}]})", "unknown time zone"},
      {R"({"calls": [{"module": "x.oxd", "request": {"ip_address": "10.0.7"}}]})",
       "calls[0].request.ip_address: is no IPv4 or IPv6 address"},
      {R"({"calls": [{"module": "nosuch.oxd"}]})", "calls[0]: cannot load"},
      {R"({"calls": [{"module": "x.oxd", "fax": {"pages": 2, "file": "a.sff"}}]})",
       "calls[0].fax: needs either file or pages"},
      {R"({"calls": [{"module": "x.oxd", "fax": {"file": "nosuch.sff"}}]})", "calls[0].fax.file: cannot read"},
      {R"({"printers": ["../lp"], "calls": [{"module": "x.oxd"}]})", "printers[0]: must be a printer name"},
  };
  for (const Case& c : cases) {
    WriteText(dir + "bad.json", c.json);
    Result r = Dialoghost("run '" + dir + "bad.json'", dir);
    EXPECT_NE(r.status, 0) << c.json;
    EXPECT_TRUE(Has(r.err, c.message)) << c.json << " gave: " << r.err;
  }
  Result r = Dialoghost("run '" + dir + "nosuch.json'", dir);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "cannot read scenario")) << r.err;
}

TEST(Scenario, TheClientAddressOfARequest) {
  struct Case {
    const char* text;
    int family;
    const char* bytes;  // the address bytes in hex
    uint32_t scope_id;
  } cases[] = {
      {"10.0.0.7", 1, "0a000007000000000000000000000000", 0},
      {"2001:db8::1", 2, "20010db8000000000000000000000001", 0},
      {"fe80::1%4", 2, "fe800000000000000000000000000001", 4},
  };
  for (const Case& c : cases) {
    HostScenario sc;
    std::string err;
    std::string json = std::string(R"({"calls": [{"module": "x.oxd", "request": {"ip_address": ")") + c.text + "\"}}]}";
    ASSERT_TRUE(HostScenarioParse(json, "/tmp", &sc, &err)) << err;
    const NetAddress& a = sc.calls[0].request_address;
    std::string hex;
    for (uint8_t b : a.address) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(a.family, c.family) << c.text;
    EXPECT_EQ(hex, c.bytes) << c.text;
    EXPECT_EQ(a.scope_id, c.scope_id) << c.text;
  }
}

// A start given as local time is read in the scenario's zone, and reading
// leaves the process's own zone as it was: set or unset, after a good start
// and after one the zone skips.
TEST(Scenario, ReadingAStartInItsZoneLeavesTheProcessZone) {
  const char* had = getenv("TZ");
  std::string kept = had ? had : "";
  const char* good = R"({"clock": {"start": "2027-01-15 09:30:00", "zone": "Europe/Berlin"},
                         "calls": [{"module": "x.oxd"}]})";
  const char* skipped = R"({"clock": {"start": "2027-03-28 02:30:00", "zone": "Europe/Berlin"},
                            "calls": [{"module": "x.oxd"}]})";
  for (const char* own : {"America/New_York", static_cast<const char*>(nullptr)}) {
    if (own) {
      setenv("TZ", own, 1);
    } else {
      unsetenv("TZ");
    }
    HostScenario sc;
    std::string err;
    ASSERT_TRUE(HostScenarioParse(good, "/tmp", &sc, &err)) << err;
    EXPECT_EQ(sc.start_s, 1800001800);  // 08:30 UTC
    EXPECT_FALSE(HostScenarioParse(skipped, "/tmp", &sc, &err));
    EXPECT_NE(err.find("does not exist in the time zone"), std::string::npos) << err;
    const char* now = getenv("TZ");
    if (own) {
      ASSERT_NE(now, nullptr);
      EXPECT_STREQ(now, own);
    } else {
      EXPECT_EQ(now, nullptr) << now;
    }
  }
  if (had) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Scenario, ADatabaseThatCannotBeUsedIsLeftAsItWas) {
  std::string dir = ScratchDir("scenario_db") + "/";
  WriteText(dir + "bad_seed.json",
            testsupport::WithTestModules(
                R"({"seed": ["INSERT INTO prompts VALUES ('a', 'b');", "INSERT INTO nosuch VALUES (1);"],
    "calls": [{"module": "hosttest.oxd"}]})"));
  // A new file that cannot be seeded is not left behind.
  Result r = Dialoghost("run '" + dir + "bad_seed.json' --db '" + dir + "new.db'", dir);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "cannot seed the database")) << r.err;
  EXPECT_TRUE(Has(r.err, "seed[1]")) << r.err;
  EXPECT_FALSE(Exists(dir + "new.db"));
  // A module that is missing from a later call stops the run before the first.
  WriteText(dir + "bad_module.json", testsupport::WithTestModules(R"({"seed": "INSERT INTO prompts VALUES ('a', 'b');",
    "calls": [{"module": "hosttest.oxd"}, {"module": "nosuch.oxd"}]})"));
  r = Dialoghost("run '" + dir + "bad_module.json' --db '" + dir + "new.db'", dir);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "calls[1]: cannot load")) << r.err;
  EXPECT_FALSE(Has(r.out, "== call 1")) << r.out;
  EXPECT_FALSE(Exists(dir + "new.db"));
  // An existing database keeps exactly its rows: the seed goes in whole or not.
  Host host;
  std::string err;
  ASSERT_TRUE(HostDbOpen(&host, dir + "old.db", &err)) << err;
  ASSERT_TRUE(HostDbExecScript(&host, "INSERT INTO prompts VALUES ('keep', 'me');", &err)) << err;
  HostDbClose(&host);
  r = Dialoghost("run '" + dir + "bad_seed.json' --db '" + dir + "old.db'", dir);
  EXPECT_NE(r.status, 0);
  ASSERT_TRUE(HostDbOpen(&host, dir + "old.db", &err)) << err;
  std::vector<HostRow> rows = HostDbQuery(&host, "SELECT label FROM prompts");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_STREQ(rows[0].Get("label"), "keep");
  HostDbClose(&host);
  // A file that is no database is refused and left untouched.
  WriteText(dir + "junk.db", std::string(200, 'j'));
  WriteText(dir + "good.json", testsupport::WithTestModules(R"({"calls": [{"module": "hosttest.oxd"}]})"));
  r = Dialoghost("run '" + dir + "good.json' --db '" + dir + "junk.db'", dir);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "cannot read database")) << r.err;
  std::ifstream in(dir + "junk.db");
  std::string junk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(junk, std::string(200, 'j'));
}

}  // namespace

namespace {

// How often the test module is loaded for a scenario of n calls to it.
int LoadsForCalls(int n) {
  std::string dir = ScratchDir("scenario_loads" + std::to_string(n)) + "/";
  std::string calls;
  for (int i = 0; i < n; i++)
    calls += std::string(i ? "," : "") + R"({"module": "hosttest.oxd", "record": {"called_number": "100"}})";
  WriteText(dir + "run.json", testsupport::WithTestModules(R"({"name": "loads", "calls": [)" + calls + "]}"));
  Result r = Dialoghost("run '" + dir + "run.json'", "VAUN_TEST_LOAD_LOG='" + dir + "loads.txt' ", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream in(dir + "loads.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return (int)std::count(text.begin(), text.end(), '\n');
}

}  // namespace

// A module is loaded once for the whole run: the check before the run and
// every call that names it share that load, however many calls there are.
TEST(Scenario, EachModuleLoadedOnceForTheWholeRun) {
  int one = LoadsForCalls(1), three = LoadsForCalls(3);
  EXPECT_EQ(one, 1);
  EXPECT_EQ(three, 1) << three << " loads for three calls";
}

// Firewall exceptions against real nftables. Every test that changes the
// ruleset runs in a private network namespace: the test program starts itself
// again under `unshare -n` for that one test, so the machine's own firewall is
// never touched. The ruleset is read back with `nft -j list ruleset`.
#include "core/firewall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/files_testutil.h"
#include "testsupport/run_command.h"

namespace {

using nlohmann::json;
using testsupport::LogWatch;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteText;

// Environment variable set only for the re-run child. Its presence, not its value, tells a test
// that it is already inside the private namespace, which stops the relay from starting yet another
// child.
const char kNamespaceMark[] = "VAUN_FW_TEST_NETNS";

// Returns the first of three fixed nft locations that this process may execute, or an empty
// string. Callers treat an empty result as nftables being absent, and Nft and Ruleset put this
// path in front of every command.
std::string NftPath() {
  for (const char* p : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

bool InNamespace() { return getenv(kNamespaceMark) != nullptr; }

// Runs the current test again inside a new network namespace and takes its
// outcome; skips when no namespace can be made here.
void RelayToNamespace() {
  if (NftPath().empty()) GTEST_SKIP() << "nftables (nft) is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "a private network namespace needs root";
  int status = 0;
  // The checks run in this order so the skip message names the first missing requirement. This
  // trial unshare catches systems that refuse a network namespace even to root.
  std::string why = RunCommand("unshare -n true 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "cannot create a network namespace: " << why;
  char self[4096];
  // The child is this same test binary, found through the executable's own path, so the relay
  // works from any working directory.
  ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  // The filter names exactly this one test, so the child runs it alone, with the namespace mark
  // set in its environment.
  std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  std::string out = RunCommand(
      std::string(kNamespaceMark) + "=1 unshare -n -- " + Quote(self) + " --gtest_filter=" + Quote(filter) + " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  // Exit status alone is not enough, because a child that skips the test or matches nothing also
  // exits 0. The summary for exactly one passed test is required as well.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Must be the first statement of a test body. In the parent it relays and returns, so the rest of
// the body only ever runs in the namespace child.
#define IN_PRIVATE_NAMESPACE() \
  if (!InNamespace()) {        \
    RelayToNamespace();        \
    return;                    \
  }

// Feeds the commands to nft on standard input through a here-document with a quoted marker, so the
// shell expands nothing inside them. A nonzero exit fails the test and shows both the commands and
// nft's output; the ASSERT returns only from this helper, not from the calling test.
void Nft(const std::string& commands) {
  int status = 0;
  std::string out = RunCommand(NftPath() + " -f - 2>&1 <<'EOF'\n" + commands + "\nEOF\n", &status);
  ASSERT_EQ(status, 0) << commands << "\n" << out;
}

json Ruleset() {
  int status = 0;
  std::string out = RunCommand(NftPath() + " -j list ruleset", &status);
  EXPECT_EQ(status, 0);
  // Parsing without exceptions turns bad output into a discarded value instead of throwing, so a
  // broken listing fails the later comparisons rather than aborting the run.
  return json::parse(out, nullptr, false);
}

// One rule flattened from the JSON listing. table joins the family and the table name with a
// space, such as "inet other", and expr keeps the rule's raw expression array.
struct Rule {
  std::string table, chain, comment;
  json expr;
};

// Walks the top-level nftables array and keeps only the items that are rules; tables, chains and
// other items are passed over. A rule without a comment gets an empty one.
std::vector<Rule> Rules() {
  std::vector<Rule> rules;
  json doc = Ruleset();
  for (const json& item : doc["nftables"]) {
    if (!item.contains("rule")) continue;
    const json& r = item["rule"];
    rules.push_back({r["family"].get<std::string>() + " " + r["table"].get<std::string>(),
                     r["chain"].get<std::string>(), r.value("comment", ""), r["expr"]});
  }
  return rules;
}

// The rules that match TCP destination port `port`, as "table/chain comment
// [accept]".
std::vector<std::string> PortRules(int port, const char* protocol = "tcp") {
  std::vector<std::string> found;
  for (const Rule& r : Rules()) {
    bool match = false, accept = false;
    // A rule matches when any of its expressions compares this protocol's dport payload field with
    // port. It accepts when any expression is an accept verdict, not necessarily the same one.
    // Other conditions, such as a source address, are ignored.
    for (const json& e : r.expr) {
      if (e.contains("match") && e["match"]["right"] == port &&
          e["match"]["left"].value("/payload/protocol"_json_pointer, "") == protocol &&
          e["match"]["left"].value("/payload/field"_json_pointer, "") == "dport")
        match = true;
      if (e.contains("accept")) accept = true;
    }
    // Example: an accepting rule in chain ports of table inet other with comment "x" gives "inet
    // other/ports x [accept]". Without an accept verdict the suffix is left off, as for the
    // disabled entry checked later.
    if (match) found.push_back(r.table + "/" + r.chain + " " + r.comment + (accept ? " [accept]" : ""));
  }
  return found;
}

std::string InputPolicy() {
  json doc = Ruleset();
  for (const json& item : doc["nftables"])
    if (item.contains("chain") && item["chain"]["table"] == "vaun" && item["chain"]["name"] == "input")
      return item["chain"].value("policy", "");
  return "<none>";
}

void FirewallOn() {
  // Sets up a firewall that is on: the program's table with an input chain hooked at filter
  // priority and a drop policy. The tests check that adding exceptions leaves this policy as it
  // is.
  Nft("add table inet vaun\nadd chain inet vaun input { type filter hook input priority filter; policy drop; }");
}

// Widens each byte to one 16-bit unit and appends a zero terminator, for the profile calls that
// take wide names. Bytes above 0x7F stay single units, so the tests pass it plain ASCII only.
std::vector<uint16_t> Wide(const char* s) {
  std::vector<uint16_t> w;
  for (; *s; ++s) w.push_back(static_cast<unsigned char>(*s));
  w.push_back(0);
  return w;
}

class FirewallTest : public testing::Test {
 protected:
  void SetUp() override {
    // Authorised programs are kept in the common data folder: one per test.
    setenv("VAUN_COMMON_APPDATA", ScratchDir("fwdata").c_str(), 1);
    // Clears any nft override left by an earlier test, so each test starts with the library's own
    // nft lookup.
    unsetenv("VAUN_NFT");
  }
  // The authorised-programs list inside this test's own data folder.
  static std::string AppsFile() { return std::string(getenv("VAUN_COMMON_APPDATA")) + "/firewall/applications"; }
};

TEST_F(FirewallTest, TempPortIsOneNamedRuleUntilClosed) {
  IN_PRIVATE_NAMESPACE();
  FirewallOn();
  {
    LogWatch log;
    // Returns 1 when the exception is created. The last argument 1 asks for the log line, as the
    // failure test below shows by passing 0.
    EXPECT_EQ(FirewallOpenTempPort(8080, 1), 1);
    EXPECT_TRUE(log.Has("] note firewall: created temporary firewall exception for port 8080\r\n")) << log.Text();
  }
  // The exception is a single accept rule with the fixed comment in a separate ports chain; it is
  // not added to the input chain.
  EXPECT_EQ(PortRules(8080), std::vector<std::string>{"inet vaun/ports ORVILEX Server [accept]"});
  EXPECT_EQ(InputPolicy(), "drop");  // the firewall stays on
  int open = 0;
  // 6 is the IP protocol number of TCP.
  EXPECT_EQ(FirewallIsPortOpen(6, 8080, &open), 1);
  EXPECT_EQ(open, 1);
  {
    LogWatch log;
    EXPECT_EQ(FirewallOpenTempPort(8080, 1), 0);  // open already: no line
    EXPECT_EQ(log.Text().find("firewall exception"), std::string::npos) << log.Text();
  }
  // The second open added no duplicate rule.
  EXPECT_EQ(PortRules(8080).size(), 1u);
  {
    LogWatch log;
    EXPECT_EQ(FirewallCloseTempPort(8080, 1), 1);
    EXPECT_TRUE(log.Has("] note firewall: removed temporary firewall exception for port 8080\r\n")) << log.Text();
  }
  EXPECT_TRUE(PortRules(8080).empty());
  // The query itself still succeeds with 1; only the open flag drops to 0.
  EXPECT_EQ(FirewallIsPortOpen(6, 8080, &open), 1);
  EXPECT_EQ(open, 0);
}

TEST_F(FirewallTest, PortsAboveSixteenBitsCountAsTheirLowBits) {
  IN_PRIVATE_NAMESPACE();
  FirewallOn();
  // 0x10000 + 8081 = 73617. Only the low 16 bits, 8081, reach the rule, the query and the log
  // lines.
  const int port = 0x10000 + 8081;
  LogWatch log;
  EXPECT_EQ(FirewallOpenTempPort(port, 1), 1);
  EXPECT_EQ(PortRules(8081).size(), 1u);
  int open = 0;
  EXPECT_EQ(FirewallIsPortOpen(6, 8081, &open), 1);
  EXPECT_EQ(open, 1);
  EXPECT_EQ(FirewallCloseTempPort(port, 1), 1);
  EXPECT_TRUE(PortRules(8081).empty());
  EXPECT_TRUE(log.Has("] note firewall: created temporary firewall exception for port 8081\r\n")) << log.Text();
  EXPECT_TRUE(log.Has("] note firewall: removed temporary firewall exception for port 8081\r\n")) << log.Text();
}

TEST_F(FirewallTest, FailuresLogOnlyWhenAsked) {
  IN_PRIVATE_NAMESPACE();
  FirewallOn();
  // Opened with the real nft before the refusing wrapper is installed, so there is an existing
  // rule whose removal can then fail.
  ASSERT_EQ(FirewallOpenTempPort(8082, 0), 1);
  // An nft that answers questions but refuses every change.
  std::string refusing = ScratchDir("fwnft") + "/nft";
  // The wrapper exits 1 whenever any argument equals -f and passes every other call, such as
  // listings, to the real nft.
  WriteText(refusing, "#!/bin/sh\nfor a; do [ \"$a\" = -f ] && exit 1; done\nexec " + NftPath() + " \"$@\"\n");
  chmod(refusing.c_str(), 0755);
  // VAUN_NFT replaces the nft program the library runs; SetUp clears it again for the next test.
  setenv("VAUN_NFT", refusing.c_str(), 1);
  {
    LogWatch log;
    // With the log flag at 0, a failure shows only in the 0 result.
    EXPECT_EQ(FirewallOpenTempPort(8083, 0), 0);
    EXPECT_EQ(FirewallCloseTempPort(8082, 0), 0);
    EXPECT_EQ(log.Text().find("firewall exception"), std::string::npos) << log.Text();
  }
  {
    LogWatch log;
    EXPECT_EQ(FirewallOpenTempPort(8083, 1), 0);
    EXPECT_EQ(FirewallCloseTempPort(8082, 1), 0);
    EXPECT_TRUE(log.Has("] error firewall: temporary firewall exception for port 8083 not created\r\n")) << log.Text();
    EXPECT_TRUE(log.Has("] error firewall: temporary firewall exception for port 8082 not removed\r\n")) << log.Text();
  }
  // The failed calls changed nothing: 8082 is still there and 8083 was never added.
  EXPECT_EQ(PortRules(8082).size(), 1u);
  EXPECT_TRUE(PortRules(8083).empty());
  // Without nftables there is no firewall to ask: 0 and no line.
  setenv("VAUN_NFT", "/nonexistent/nft", 1);
  LogWatch log;
  EXPECT_EQ(FirewallOpenTempPort(8084, 1), 0);
  EXPECT_EQ(log.Text().find("firewall exception"), std::string::npos) << log.Text();
}

TEST_F(FirewallTest, WhileOffChangesSucceedAndChangeNothing) {
  IN_PRIVATE_NAMESPACE();
  // Off: no table at all, and a table whose input chain accepts.
  for (const char* setup : {"",
                            "add table inet vaun\nadd chain inet vaun input { type filter hook input priority "
                            "filter; policy accept; }"}) {
    // The first setup is empty, since the new namespace starts with an empty ruleset.
    if (*setup) Nft(setup);
    // Snapshot of the whole listing as text, compared after the calls.
    std::string before = Ruleset().dump();
    LogWatch log;
    // Every call reports success while the firewall is off, yet the listing stays exactly the same
    // and no authorised-programs file is written.
    EXPECT_EQ(FirewallAddPort(6, 8080, "x"), 1);
    EXPECT_EQ(FirewallRemovePort(6, 8080), 1);
    EXPECT_EQ(FirewallAddApplication("/opt/srv/bin/server", "Server"), 1);
    // Even a program that was never stored reads as allowed while the firewall is off.
    EXPECT_EQ(FirewallIsApplicationAllowed("/opt/srv/bin/server"), 1);
    EXPECT_EQ(FirewallOpenTempPort(8085, 1), 1);
    EXPECT_EQ(FirewallCloseTempPort(8085, 1), 1);
    EXPECT_EQ(Ruleset().dump(), before) << setup;
    EXPECT_FALSE(testsupport::Exists(AppsFile()));
    // The success lines appear although nothing was done.
    EXPECT_TRUE(log.Has("] note firewall: created temporary firewall exception for port 8085\r\n")) << log.Text();
    EXPECT_TRUE(log.Has("] note firewall: removed temporary firewall exception for port 8085\r\n")) << log.Text();
  }
}

TEST_F(FirewallTest, DisabledAndMissingEntriesAreNotOpen) {
  IN_PRIVATE_NAMESPACE();
  FirewallOn();
  ASSERT_EQ(FirewallAddPort(6, 8086, "first"), 1);  // creates the table's chains
  // A dport match without an accept verdict stands in the ports chain as a disabled entry.
  Nft("add rule inet vaun ports tcp dport 9000 comment \"disabled\"");
  // A profile handle for the interface-style calls below; it is released with
  // FirewallCloseProfile.
  INetFwProfile* profile = FirewallOpenProfile();
  ASSERT_NE(profile, nullptr);
  int open = -1;
  // S_OK with open 0 in three cases: the disabled entry, a port with no rule at all, and the right
  // port under the wrong protocol.
  EXPECT_EQ(FwProfileIsPortOpen(profile, 9000, NET_FW_IP_PROTOCOL_TCP, &open), S_OK);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(FwProfileIsPortOpen(profile, 9001, NET_FW_IP_PROTOCOL_TCP, &open), S_OK);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(FwProfileIsPortOpen(profile, 8086, NET_FW_IP_PROTOCOL_UDP, &open), S_OK);
  EXPECT_EQ(open, 0);
  // Removing a disabled entry reports S_OK but leaves the rule in place, as the next check shows.
  EXPECT_EQ(FwProfileRemovePort(profile, 9000, NET_FW_IP_PROTOCOL_TCP), S_OK);
  EXPECT_EQ(PortRules(9000), std::vector<std::string>{"inet vaun/ports disabled"});
  // Opening it replaces the disabled entry: still one rule per port.
  EXPECT_EQ(FwProfileAddPort(profile, 9000, NET_FW_IP_PROTOCOL_TCP, Wide("now open").data()), S_OK);
  EXPECT_EQ(PortRules(9000), std::vector<std::string>{"inet vaun/ports now open [accept]"});
  int enabled = 0;
  // The drop policy set by FirewallOn counts as enabled.
  EXPECT_EQ(FwProfileIsEnabled(profile, &enabled), S_OK);
  EXPECT_EQ(enabled, 1);
  // An empty name adds nothing.
  EXPECT_EQ(FwProfileAddPort(profile, 9002, NET_FW_IP_PROTOCOL_TCP, Wide("").data()), E_OUTOFMEMORY);
  EXPECT_TRUE(PortRules(9002).empty());
  FirewallCloseProfile(profile);
  // At the plain level the same empty name gives 0 and adds no rule.
  EXPECT_EQ(FirewallAddPort(6, 9003, ""), 0);
  EXPECT_TRUE(PortRules(9003).empty());
}

TEST_F(FirewallTest, RulesTheSystemDidNotCreateStay) {
  IN_PRIVATE_NAMESPACE();
  FirewallOn();
  // Three look-alike rules: one in another table, one in the program's own input chain, and one in
  // its ports chain that also checks a source address.
  Nft("add table inet other\n"
      "add chain inet other input { type filter hook input priority filter; policy accept; }\n"
      "add rule inet other input tcp dport 8080 accept comment \"ORVILEX Server\"\n"
      "add rule inet vaun input tcp dport 8080 accept comment \"admin\"\n"
      "add chain inet vaun ports\n"
      "add rule inet vaun ports ip saddr 10.0.0.1 tcp dport 8080 accept comment \"ORVILEX Server\"");
  int open = -1;
  EXPECT_EQ(FirewallIsPortOpen(6, 8080, &open), 1);
  EXPECT_EQ(open, 0);  // none of them is an entry of the system's list
  EXPECT_EQ(FirewallOpenTempPort(8080, 1), 1);
  EXPECT_EQ(FirewallCloseTempPort(8080, 1), 1);
  // Opening and then closing removes only the library's own temporary rule, so all three earlier
  // rules remain.
  std::vector<std::string> left = PortRules(8080);
  // Sorted so the check does not depend on the order of the listing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"inet other/input ORVILEX Server [accept]", "inet vaun/input admin [accept]",
                                      "inet vaun/ports ORVILEX Server [accept]"}));
}

TEST_F(FirewallTest, NamesReachNftablesAsBoundedData) {
  IN_PRIVATE_NAMESPACE();
  FirewallOn();
  // Quotes, a semicolon, shell substitutions, a newline and a byte above 0x7F must all arrive
  // inside the comment as plain text.
  const std::string hostile = "a\"; flush ruleset; $(reboot) `x`\nnext \xFC";
  ASSERT_EQ(FirewallAddPort(6, 7000, hostile.c_str()), 1);
  // The newline comes back as a space and the high byte as a two-byte sequence. The drop policy
  // checked next shows that the embedded flush never ran.
  EXPECT_EQ(PortRules(7000),
            std::vector<std::string>{"inet vaun/ports a\"; flush ruleset; $(reboot) `x` next \xC3\xBC [accept]"});
  EXPECT_EQ(InputPolicy(), "drop");
  // 127 characters reach the profile level; a comment holds 128 bytes, and
  // a two-byte "\xFC" is never cut in half.
  std::string longname(125, 'n');
  longname += "\xFC\xFC";
  ASSERT_EQ(FirewallAddPort(6, 7001, longname.c_str()), 1);
  // 125 ASCII bytes plus two bytes for each converted high byte would be 129, more than the
  // 128-byte comment. So the second character is dropped whole, which leaves 127 bytes.
  EXPECT_EQ(PortRules(7001),
            std::vector<std::string>{"inet vaun/ports " + std::string(125, 'n') + "\xC3\xBC [accept]"});
}

TEST_F(FirewallTest, AuthorisedProgramsAreTheSystemsOwnList) {
  IN_PRIVATE_NAMESPACE();
  FirewallOn();
  const char* path = "/opt/vaun/bin/dialoghost";
  EXPECT_EQ(FirewallIsApplicationAllowed(path), 0);
  // Adding the same path twice succeeds both times but stores only one line.
  EXPECT_EQ(FirewallAddApplication(path, "Dialog host"), 1);
  EXPECT_EQ(FirewallAddApplication(path, "Dialog host"), 1);
  EXPECT_EQ(FirewallIsApplicationAllowed(path), 1);
  // One tab-separated line per program: enabled flag 1, a second field 0, the path and the name.
  EXPECT_EQ(ReadFile(AppsFile()), "1\t0\t/opt/vaun/bin/dialoghost\tDialog host\n");
  EXPECT_EQ(FirewallAddApplication("/opt/vaun/bin/other", ""), 0);  // no name: nothing added
  EXPECT_EQ(ReadFile(AppsFile()), "1\t0\t/opt/vaun/bin/dialoghost\tDialog host\n");
  WriteText(AppsFile(), "0\t0\t/opt/vaun/bin/off\tOff\n");  // a disabled entry
  EXPECT_EQ(FirewallIsApplicationAllowed("/opt/vaun/bin/off"), 0);
  // After the file was replaced, the first path is no longer allowed: the file alone is the list.
  EXPECT_EQ(FirewallIsApplicationAllowed(path), 0);
}

// COM's apartment rules; no ruleset is read, so no namespace is needed.
TEST_F(FirewallTest, ComUseEndsOnceAndRespectsTheThreadsMode) {
  // Still needs nft, because opening a profile fails without it, as the third thread shows.
  if (NftPath().empty()) GTEST_SKIP() << "nftables (nft) is not installed";
  // A fresh thread starts without COM, so creation fails with CO_E_NOTINITIALIZED. It must be in
  // that state again after open and close, which shows the profile's own COM use is ended.
  std::thread([] {
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr, &object),
              CO_E_NOTINITIALIZED);
    INetFwProfile* profile = FirewallOpenProfile();
    ASSERT_NE(profile, nullptr);
    FirewallCloseProfile(profile);
    // Ended again: the thread is back without COM.
    EXPECT_EQ(CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr, &object),
              CO_E_NOTINITIALIZED);
  }).join();
  std::thread([] {
    // This thread sets up COM itself in multithreaded mode. It keeps COM after the close: a
    // further CoInitializeEx gives S_FALSE, and the two CoUninitialize calls match the two
    // successful initialisations.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    INetFwProfile* profile = FirewallOpenProfile();  // the other mode is accepted
    ASSERT_NE(profile, nullptr);
    FirewallCloseProfile(profile);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);  // still the caller's
    CoUninitialize();
    CoUninitialize();
  }).join();
  // setenv affects the whole process; SetUp clears it for the next test.
  setenv("VAUN_NFT", "/nonexistent/nft", 1);
  std::thread([] {
    EXPECT_EQ(FirewallOpenProfile(), nullptr);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr, &object),
              CO_E_NOTINITIALIZED);  // a failed open ends its COM use too
  }).join();
}

}  // namespace

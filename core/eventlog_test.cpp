// The event-log client.
#include "core/eventlog.h"

#include <gtest/gtest.h>

#include "testsupport/inproc_log.h"

namespace {

// Keeps one entry per line of the store and drops everything up to the first tab, which is the
// entry's time.
std::vector<std::string> Entries(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(testsupport::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) out.push_back(line.substr(line.find('\t') + 1));  // without the time
  return out;
}

TEST(EventLog, EntriesCarrySourceTypeCategoryIdUserAndText) {
  testsupport::InProcessLog();
  std::string store = testsupport::ScratchDir("events") + "/events.txt";
  testsupport::ScopedEnv env;
  env.Set("VAUN_EVENT_STORE", store);
  // The expected user SID is built from the user id.
  std::string user = "S-1-22-1-" + std::to_string(getuid());
  EXPECT_EQ(EventReport(EVENTLOG_WARNING_TYPE, 2, 0x800203E9u, nullptr), 1);
  EXPECT_EQ(EventReportError(EVENTLOG_ERROR_TYPE, 3, 0xC00203EAu, 5), 1);
  EXPECT_EQ(EventReport(EVENTLOG_INFORMATION_TYPE, 1, 0x400203EBu, "a\tb\nc\\d"), 1);
  // The fields are source, type, category, id, user SID, string count and text. The type shows as
  // a number (2 for warning, 1 for error, 4 for information), and tab, newline and backslash in
  // the text are written escaped.
  EXPECT_EQ(Entries(store), (std::vector<std::string>{
                                "ORVILEX\t2\t2\t0x800203E9\t" + user + "\t1\t?",
                                "ORVILEX\t1\t3\t0xC00203EA\t" + user + "\t1\t5 Access is denied.",
                                "ORVILEX\t4\t1\t0x400203EB\t" + user + "\t1\ta\\tb\\nc\\\\d",
                            }));
}

TEST(EventLog, WriteErrorsAreReportedWhenTheCodeChanges) {
  testsupport::InProcessLog();
  std::string store = testsupport::ScratchDir("events-codes") + "/events.txt";
  testsupport::ScopedEnv env;
  env.Set("VAUN_EVENT_STORE", store);
  // Only a change of code is reported, giving 32, 5 and 32 again, while 0 is skipped.
  for (DWORD code : {32u, 32u, 32u, 5u, 32u, 0u}) LogReportWriteError(code);
  std::vector<std::string> got = Entries(store);
  ASSERT_EQ(got.size(), 3u);  // 32, 5, 32; 0 is no failure
  EXPECT_NE(got[0].find("\\n(32) The process cannot access"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find("\\n(5) Access is denied.\\n"), std::string::npos) << got[1];
  EXPECT_NE(got[2].find("(32)"), std::string::npos);
  EXPECT_EQ(LogLastReportedWriteError(), 32u);
}

TEST(EventLog, AFailingEventLogIsLoggedOncePerProcess) {
  std::string log = testsupport::InProcessLog();
  testsupport::ScopedEnv env;
  // The store lies in a folder that does not exist, so registering the source fails with error 2.
  env.Set("VAUN_EVENT_STORE", testsupport::ScratchDir("events-missing") + "/no/such/events.txt");
  testsupport::LogWatch mark(testsupport::LogWatch::kFileOnly, testsupport::InProcessLog());
  EXPECT_EQ(EventReport(EVENTLOG_ERROR_TYPE, 1, 1, "x"), 0);
  EXPECT_EQ(EventReport(EVENTLOG_ERROR_TYPE, 1, 1, "y"), 0);
  // Both reports fail, but only the first one logs, as the warned flag stays set for the rest of
  // the process.
  EXPECT_EQ(testsupport::Messages(mark.Text()),
            std::vector<std::string>{"error eventlog <sysnote.dll>: cannot register the event source (error 2)"});
}

}  // namespace

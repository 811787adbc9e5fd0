// Web job notification against a local HTTP server on 127.0.0.1.
#include "runtime/jobnotify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "testsupport/dbtest.h"
#include "testsupport/http_testserver.h"

namespace {

// Every ODBCQuery of the record, with the thread it came from and whether
// JobNotify had already returned.
struct QueryWatch {
  std::mutex mu;
  std::vector<std::string> sql;
  std::vector<bool> other_thread;
  std::vector<bool> after_return;
  std::thread::id caller;
  std::atomic<bool> returned{false};
  ODBCQuerySlot original = nullptr;
  int slow_server_read_ms = 0;  // the notifyServer read takes this long
};
QueryWatch* g_watch = nullptr;

int WatchedQuery(HostRecord* rec, const char* sql) {
  QueryWatch* w = g_watch;
  {
    std::lock_guard<std::mutex> g(w->mu);
    w->sql.push_back(sql);
    w->other_thread.push_back(std::this_thread::get_id() != w->caller);
    w->after_return.push_back(w->returned.load());
  }
  if (w->slow_server_read_ms && strstr(sql, "notifyServer")) usleep(w->slow_server_read_ms * 1000);
  return w->original(rec, sql);
}

class JobNotifyTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    watch.caller = std::this_thread::get_id();
    watch.original = rec->ODBCQuery;
    g_watch = &watch;
    rec->ODBCQuery = WatchedQuery;
  }
  void TearDown() override {
    rec->ODBCQuery = watch.original;
    g_watch = nullptr;
    DbTest::TearDown();
  }
  void Settings(const std::string& enable, const std::string& path, int port) {
    Seed("INSERT INTO config VALUES('notifyEnable','" + enable +
         "','');"
         "INSERT INTO config VALUES('notifyPath','" +
         path +
         "','');"
         "INSERT INTO config VALUES('notifyServer','127.0.0.1','');"
         "INSERT INTO config VALUES('notifyPort','" +
         std::to_string(port) + "','');");
  }
  void Notify(const char* owner) {
    watch.returned = false;
    JobNotify(rec.get(), "ffffffff", owner, 0);
    watch.returned = true;
  }
  // Waits until the log gained a line with the text (the thread logs last).
  std::string WaitForLog(const LogWatch& mark, const std::string& text, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 20) {
      std::string added = mark.Text();
      if (added.find(text) != std::string::npos) return added;
      usleep(20000);
    }
    return mark.Text();
  }
  QueryWatch watch;
};

TEST_F(JobNotifyTest, PathAndPortSettings) {
  struct Case {
    const char* path;
    const char* owner;
    const char* expect;
  } cases[] = {
      {"", "u1", "/cgi-bin/activity?datasource=vaun&operation=eFullSyncDataSourceOwnerNoData&owner=u1"},
      {"activity", "u1", "/activity?datasource=vaun&operation=eFullSyncDataSourceOwnerNoData&owner=u1"},
      {"/x/y", "", "/x/y?datasource=vaun&operation=eFullSyncDataSourceOwnerNoData&owner="},
      // Blanks, '&', '=' and line breaks stay inside the owner parameter.
      {"/a", "a b&operation=x\r\n\xFC",
       "/a?datasource=vaun&operation=eFullSyncDataSourceOwnerNoData&owner="
       "a%20b%26operation%3Dx%0D%0A%FC"},
  };
  for (const Case& c : cases) {
    Seed(std::string("DELETE FROM config; INSERT INTO config VALUES('notifyPath','") + c.path + "','');");
    char out[JOB_NOTIFY_PATH_SIZE];
    ASSERT_EQ(JobNotifyFormatPath(rec.get(), out, sizeof out, c.owner), 1);
    EXPECT_STREQ(out, c.expect) << c.path;
  }
  // A request that does not fit is not cut (it would name another owner).
  char small[64];
  EXPECT_EQ(JobNotifyFormatPath(rec.get(), small, sizeof small, "owner"), 0);
  EXPECT_STREQ(small, "");

  struct Port {
    const char* value;  // nullptr: no row
    int expect;
  } ports[] = {{nullptr, 80}, {"", 80}, {"0", 80}, {"65536", 80}, {"8080", 8080}, {"65537", 1}};
  for (const Port& p : ports) {
    Seed("DELETE FROM config;");
    if (p.value) Seed(std::string("INSERT INTO config VALUES('notifyPort','") + p.value + "','');");
    EXPECT_EQ(JobNotifyReadPort(rec.get()), p.expect) << (p.value ? p.value : "missing");
  }
}

TEST_F(JobNotifyTest, SendsTheRequestFromItsOwnThreadAfterTheHandOver) {
  HttpTestServer server({200});
  Settings("TRUE", "activity", server.port());
  LogWatch mark(LogWatch::kFileOnly);
  Notify("u 1&x");
  ASSERT_TRUE(server.WaitFor(1));
  std::string expect_path = "/activity?datasource=vaun&operation=eFullSyncDataSourceOwnerNoData&owner=u%201%26x";
  EXPECT_EQ(server.RequestLines()[0], "GET " + expect_path + " HTTP/1.1");
  EXPECT_NE(server.Requests()[0].find("\r\nUser-Agent: ORVILEX 3.0.22"), std::string::npos);
  std::string log = WaitForLog(mark, "jobnotify: http://");
  EXPECT_NE(log.find("jobnotify: http://127.0.0.1:" + std::to_string(server.port()) + expect_path), std::string::npos)
      << log;
  usleep(300000);
  EXPECT_EQ(mark.Text().find("error jobnotify"), std::string::npos) << mark.Text();
  // The server settings are read on the notification thread, before JobNotify
  // returns; the record is never used after that.
  std::lock_guard<std::mutex> g(watch.mu);
  bool server_read = false;
  for (size_t i = 0; i < watch.sql.size(); ++i) {
    EXPECT_FALSE(watch.after_return[i]) << watch.sql[i];
    if (watch.sql[i].find("notifyServer") != std::string::npos ||
        watch.sql[i].find("notifyPort") != std::string::npos) {
      EXPECT_TRUE(watch.other_thread[i]) << watch.sql[i];
      server_read = true;
    } else {
      EXPECT_FALSE(watch.other_thread[i]) << watch.sql[i];
    }
  }
  EXPECT_TRUE(server_read);
}

TEST_F(JobNotifyTest, AnswersAndFailuresAreLogged) {
  struct Case {
    std::vector<int> statuses;
    size_t requests;
    const char* error;  // nullptr: no error line
  } cases[] = {
      {{401, 401}, 2, "error jobnotify: response status 401"},
      {{401, 200}, 2, nullptr},
      {{500}, 1, "error jobnotify: response status 500"},
  };
  for (const Case& c : cases) {
    HttpTestServer server(c.statuses);
    Seed("DELETE FROM config;");
    Settings("yes", "", server.port());
    LogWatch mark(LogWatch::kFileOnly);
    Notify("u1");
    ASSERT_TRUE(server.WaitFor(c.requests));
    std::string log;
    if (c.error) {
      log = WaitForLog(mark, c.error);
      EXPECT_NE(log.find(c.error), std::string::npos) << log;
      EXPECT_EQ(log.find(c.error), log.rfind(c.error)) << "one line only: " << log;
    } else {
      usleep(300000);
      log = mark.Text();
      EXPECT_EQ(log.find("error jobnotify"), std::string::npos) << log;
    }
    EXPECT_EQ(server.Requests().size(), c.requests);
  }
  // Nobody listens on the port: the send fails with the connection error.
  int port;
  {
    HttpTestServer gone;
    port = gone.port();
  }
  Seed("DELETE FROM config;");
  Settings("yes", "/n", port);
  LogWatch mark(LogWatch::kFileOnly);
  Notify("u1");
  std::string expect = "error jobnotify: WinHttpSendRequest(127.0.0.1:" + std::to_string(port) +
                       "/n?datasource=vaun&operation=eFullSyncDataSourceOwnerNoData&owner=u1): 12029";
  EXPECT_NE(WaitForLog(mark, expect).find(expect), std::string::npos);
}

TEST_F(JobNotifyTest, OffUnlessEnabledWithYesOrTrue) {
  HttpTestServer server({200});
  Settings("1", "", server.port());
  Notify("u1");
  std::lock_guard<std::mutex> g(watch.mu);
  ASSERT_EQ(watch.sql.size(), 1u);  // notifyEnable only: no thread was started
  EXPECT_NE(watch.sql[0].find("notifyEnable"), std::string::npos);
  EXPECT_TRUE(server.Requests().empty());
}

// The starter waits 5000 ms for the hand-over; when the settings read takes
// longer, it still waits for that read to end, so the thread never uses the
// host record after JobNotify returned, and the notice still goes out.
TEST_F(JobNotifyTest, ASlowSettingsReadOutlastsTheHandOverWait) {
  HttpTestServer server({200});
  Settings("true", "", server.port());
  watch.slow_server_read_ms = 5600;
  Notify("u1");
  {
    std::lock_guard<std::mutex> g(watch.mu);
    for (size_t i = 0; i < watch.sql.size(); ++i) EXPECT_FALSE(watch.after_return[i]) << watch.sql[i];
  }
  EXPECT_TRUE(server.WaitFor(1));
}

}  // namespace

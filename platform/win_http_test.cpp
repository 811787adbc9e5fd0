// The WinHTTP calls against a local test server (127.0.0.1 only).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32.h"
#include "testsupport/http_testserver.h"

namespace {

// Passes a char16_t literal to the calls as LPCWSTR by reinterpreting the pointer, not by
// converting the text.
LPCWSTR W(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }

class WinHttpTest : public testing::Test {
 protected:
  void SetUp() override {
    // The proxy variables are removed so the default proxy setting leaves libcurl without a proxy
    // and requests reach the local server directly.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(v);
    session = WinHttpOpen(W(u"Test 1.0"), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
  }
  // Only the session is closed here; each test closes its own connections and requests.
  void TearDown() override { WinHttpCloseHandle(session); }
  // Opens a connection and a GET request of the path.
  HINTERNET Request(int port, const char16_t* path, HINTERNET* connect) {
    *connect = WinHttpConnect(session, W(u"127.0.0.1"), static_cast<INTERNET_PORT>(port), 0);
    // When the connection fails, nullptr is returned and *connect is null.
    if (!*connect) return nullptr;
    return WinHttpOpenRequest(*connect, W(u"GET"), W(path), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                              0);
  }
  DWORD Status(HINTERNET req) {
    DWORD status = 0, size = sizeof status;
    // 0 stands for a failed query, and no test expects 0 as a status.
    if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
      return 0;
    return status;
  }
  HINTERNET session = nullptr;
};

TEST_F(WinHttpTest, GetSendsEscapedPathAgentAndNoAcceptHeaderAndGivesTheStatus) {
  HttpTestServer server({404});
  HINTERNET connect;
  // The blank and U+00E4 in this path are expected as %20 and %C3%A4 in the request line checked
  // below.
  HINTERNET req = Request(server.port(), u"/cgi bin/a?x=1&y=\u00e4", &connect);
  ASSERT_NE(req, nullptr);
  // Not sent yet: no status to ask for.
  DWORD status = 0, size = 4;
  // No answer has been received before any send, so the query fails with the state error.
  EXPECT_FALSE(WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &size,
                                   nullptr));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  ASSERT_TRUE(WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(req, nullptr));
  EXPECT_EQ(Status(req), 404u);
  // The same status as a wide text.
  WCHAR text[8];
  size = sizeof text;
  ASSERT_TRUE(WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE, nullptr, text, &size, nullptr));
  // Three digits of two bytes each give 6. The terminator is not counted but is written at
  // text[3].
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(text[0], '4');
  EXPECT_EQ(text[3], 0);
  ASSERT_EQ(server.Requests().size(), 1u);
  std::string head = server.Requests()[0];
  EXPECT_EQ(server.RequestLines()[0], "GET /cgi%20bin/a?x=1&y=%C3%A4 HTTP/1.1");
  EXPECT_NE(head.find("\r\nUser-Agent: Test 1.0"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port())), std::string::npos) << head;
  // No accept types were given, so no Accept line is expected at all, not even libcurl's default
  // one.
  EXPECT_EQ(head.find("Accept:"), std::string::npos) << head;
  EXPECT_TRUE(WinHttpCloseHandle(req));
  EXPECT_TRUE(WinHttpCloseHandle(connect));
}

TEST_F(WinHttpTest, TheSameRequestCanBeSentAgainAfterItsAnswer) {
  // The server is expected to answer the two requests with 401 and then 200, in that order.
  HttpTestServer server({401, 200});
  HINTERNET connect;
  HINTERNET req = Request(server.port(), u"/x", &connect);
  ASSERT_NE(req, nullptr);
  ASSERT_TRUE(WinHttpSendRequest(req, nullptr, 0, nullptr, 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(req, nullptr));
  EXPECT_EQ(Status(req), 401u);
  // The second send adds two header lines, given as one terminated text.
  ASSERT_TRUE(WinHttpSendRequest(req, W(u"X-One: 1\r\nX-Two: 2"), static_cast<DWORD>(-1), nullptr, 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(req, nullptr));
  EXPECT_EQ(Status(req), 200u);
  ASSERT_EQ(server.Requests().size(), 2u);
  // The two lines are expected in the order given, one directly after the other.
  EXPECT_NE(server.Requests()[1].find("\r\nX-One: 1\r\nX-Two: 2"), std::string::npos);
  WinHttpCloseHandle(req);
  WinHttpCloseHandle(connect);
}

TEST_F(WinHttpTest, FailuresCarryTheirWinHttpErrors) {
  // A port nobody listens on: the send fails, nothing was received.
  int port;
  {
    // The server ends with the block, so its port is expected to have no listener.
    HttpTestServer gone;
    port = gone.port();
  }
  HINTERNET connect;
  HINTERNET req = Request(port, u"/", &connect);
  ASSERT_NE(req, nullptr);
  EXPECT_FALSE(WinHttpSendRequest(req, nullptr, 0, nullptr, 0, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_CANNOT_CONNECT);
  // The failed send left the request unsent, so receiving fails with the state error rather than
  // the connect error.
  EXPECT_FALSE(WinHttpReceiveResponse(req, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  // A header line with a line break of its own is refused before sending.
  EXPECT_FALSE(WinHttpSendRequest(req, W(u"X-A: 1\nX-B: 2"), static_cast<DWORD>(-1), nullptr, 0, 0, 0));
  // The lone LF is a control character inside the line "X-A: 1\nX-B: 2", so the headers are
  // refused before anything is sent.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A request handle is no connection, and a closed handle is no handle.
  EXPECT_EQ(WinHttpConnect(req, W(u"127.0.0.1"), 80, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
  EXPECT_TRUE(WinHttpCloseHandle(req));
  // A second close and any later call with the closed handle are refused, because the record is no
  // longer in the live set.
  EXPECT_FALSE(WinHttpCloseHandle(req));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(WinHttpSendRequest(req, nullptr, 0, nullptr, 0, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  WinHttpCloseHandle(connect);
  // A server name that would change the address's meaning is no server name.
  for (const char16_t* bad : {u"127.0.0.1/x", u"evil@127.0.0.1", u"a b", u"", u"h#x"}) {
    // Each of these names fails ValidServer, the empty one included.
    EXPECT_EQ(WinHttpConnect(session, W(bad), 80, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INVALID_URL);
  }
  // WINHTTP_FLAG_ASYNC makes flags nonzero, which WinHttpOpen refuses.
  EXPECT_EQ(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, WINHTTP_FLAG_ASYNC), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

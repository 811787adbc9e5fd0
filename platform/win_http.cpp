// HTTP client calls in the WinHTTP form over libcurl (see win_http.h).
//
// Each handle is a heap record kept in a set of live records under one lock:
// a call first looks its handle up (and counts itself as a user), so a stale
// or foreign handle is refused instead of touched. A close takes the record
// out of the set, asks a transfer in progress to stop, waits until no call
// uses the record any more and frees it.
#include "platform/win_http.h"

#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/lazylib_internal.h"
#include "platform/win_error.h"

namespace {

// libcurl is opened with the first session.
LazyLib g_curl = LAZY_LIB("libcurl.so.4");
// Each libcurl function is called through the lazily opened library. WinHttpOpen opens it first,
// and every other call needs a handle that comes from a successful WinHttpOpen.
#define LIBCURL(fn) LAZY_CALL(g_curl, fn)

// Kinds start at 1, so a record whose kind is still 0 matches no Lookup. Lookup compares this
// value to tell a session, a connection and a request apart.
enum HttpKind { kSession = 1, kConnection = 2, kRequest = 3 };

// One record backs each handle of any kind. A child copies what it needs from its parent (agent,
// proxy choice, server, port) instead of pointing to it, so closing a session or connection leaves
// its children usable.
struct HttpObject {
  int kind = 0;
  // Lookup counts this up and Release counts it down. WinHttpCloseHandle waits for it to reach
  // zero before freeing the record.
  int users = 0;  // calls using the record; guarded by table_lock
  // WinHttpCloseHandle sets it under table_lock, but StopWhenClosing reads it without the lock on
  // the thread running the transfer.
  std::atomic<bool> closing{false};
  std::string agent;  // UTF-8
  DWORD access_type = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  std::string server;  // connection and request
  INTERNET_PORT port = 0;
  // Request only.
  std::string verb, path, version, referrer, accept;
  bool secure = false;
  CURL* curl = nullptr;
  bool sent = false;        // WinHttpSendRequest succeeded
  bool received = false;    // WinHttpReceiveResponse succeeded
  // Nonzero when the transfer failed after the connection was made. WinHttpSendRequest still
  // succeeds and leaves this error for WinHttpReceiveResponse.
  DWORD receive_error = 0;  // the error WinHttpReceiveResponse reports
  // The final response code as libcurl reports it, or 0 when no answer was taken.
  long status = 0;
  bool body_started = false;
};

// Guards live and every users count. table_cv is signalled on each Release so that a waiting close
// can check its record again.
std::mutex table_lock;
std::condition_variable table_cv;
// Created by the first Register. While it is null, Lookup and close refuse every handle.
std::unordered_set<HttpObject*>* live = nullptr;

HttpObject* Register(HttpObject* o) {
  std::lock_guard<std::mutex> guard(table_lock);
  if (!live) live = new std::unordered_set<HttpObject*>();
  live->insert(o);
  return o;
}

// A pointer is read only after it is found in live, so a freed or made-up pointer is refused
// before its fields are touched. Each successful Lookup must be paired with exactly one Release.
HttpObject* Lookup(HINTERNET h, int kind) {
  HttpObject* o = static_cast<HttpObject*>(h);
  std::lock_guard<std::mutex> guard(table_lock);
  if (!o || !live || !live->count(o)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (o->kind != kind) {
    SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  // Holding a use keeps WinHttpCloseHandle from freeing the record until Release, even after the
  // close has taken it out of live.
  o->users++;
  return o;
}

void Release(HttpObject* o) {
  std::lock_guard<std::mutex> guard(table_lock);
  o->users--;
  // Wakes every waiting close, and each one checks its own record's count again.
  table_cv.notify_all();
}

pthread_once_t curl_once = PTHREAD_ONCE_INIT;
bool curl_ready = false;
// Runs once through pthread_once. If opening the library or curl_global_init fails, curl_ready
// stays false and every later WinHttpOpen fails, since this step is not retried.
void CurlInit() { curl_ready = LazyLibOpen(&g_curl) && LIBCURL(curl_global_init)(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf8(LPCWSTR w, size_t n = static_cast<size_t>(-1)) {
  std::string out;
  if (!w) return out;
  // Stops after n units or at a zero unit, whichever comes first. The default n of SIZE_MAX means
  // read up to the terminator, and a null text gives an empty string.
  for (size_t i = 0; i < n && w[i]; ++i) {
    uint32_t c = w[i];
    // A high surrogate followed by a low one inside the n units forms one code point. For example,
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // UTF-8 length follows the range of the code point: 'A' takes one byte, U+00E4 gives 0xC3
    // 0xA4, and anything from 0x10000 up takes four bytes.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Any byte below 0x20 or DEL counts, so CR and LF, which would end a header line early, are caught
// along with tab.
bool HasControl(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Works on UTF-8 bytes, so "cgi bin" becomes "cgi%20bin" and U+00E4 becomes "%C3%A4". The
// characters '%', '?', '&' and '=' are kept as they are, so an already escaped text or a query
// passes unchanged.
std::string EscapePath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7F || strchr("\"#<>\\^`{|}", c)) {
      char enc[4];
      snprintf(enc, sizeof enc, "%%%02X", c);
      out += enc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Only letters, digits, '-', '.', '_' and ':' pass, and ':' is allowed for IPv6. Names such as
// "h#x", "a@b" or "x/y", which would change how the URL built in WinHttpSendRequest is read, are
// refused, and so is an empty name.
bool ValidServer(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!(isalnum(c) || c == '-' || c == '.' || c == '_' || c == ':')) return false;
  }
  return true;
}

size_t DropBody(char*, size_t size, size_t count, void* user) {
  // The answer is wanted up to its header lines only: stop at the body.
  (void)size;
  (void)count;
  // Returning 0 for a non-empty chunk makes libcurl end the transfer with CURLE_WRITE_ERROR. The
  // flag lets WinHttpSendRequest count that write error as success.
  static_cast<HttpObject*>(user)->body_started = true;
  return 0;
}

int StopWhenClosing(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which ErrorOf turns into
  // ERROR_WINHTTP_OPERATION_CANCELLED.
  return static_cast<HttpObject*>(user)->closing ? 1 : 0;
}

DWORD ErrorOf(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_WINHTTP_TIMEOUT;
    case CURLE_URL_MALFORMAT: return ERROR_WINHTTP_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_WINHTTP_OPERATION_CANCELLED;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_WINHTTP_REDIRECT_FAILED;
    case CURLE_WEIRD_SERVER_REPLY: return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return ERROR_WINHTTP_SECURE_FAILURE;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return ERROR_WINHTTP_CONNECTION_ERROR;
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_WINHTTP_INTERNAL_ERROR;
  }
}

// Errors that come before anything was sent: WinHttpSendRequest reports them.
bool IsSendError(CURLcode rc, CURL* curl) {
  // These are failures before the request went out: name, connect, URL, scheme, TLS handshake and
  // memory. Anything else, such as a receive error or too many redirects, is left for
  // WinHttpReceiveResponse.
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_OUT_OF_MEMORY: return true;
    // A timeout is a send error only when no connection was made. CURLINFO_CONNECT_TIME_T then
    // stays 0, while the low-speed timeout after connecting gives a nonzero time.
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connect_us = 0;
      LIBCURL(curl_easy_getinfo)(curl, CURLINFO_CONNECT_TIME_T, &connect_us);
      return connect_us == 0;
    }
    default: return false;
  }
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD access_type, LPCWSTR, LPCWSTR, DWORD flags) {
  // Only flags of 0 are accepted, so WINHTTP_FLAG_ASYNC fails. The proxy name and bypass are
  // ignored.
  if (flags != 0 || (access_type != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY && access_type != WINHTTP_ACCESS_TYPE_NO_PROXY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  pthread_once(&curl_once, CurlInit);
  if (!curl_ready) {
    SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
    return nullptr;
  }
  // A NULL agent gives an empty text, and WinHttpSendRequest then sets no User-Agent.
  std::string text = Utf8(agent);
  if (HasControl(text)) {  // it becomes a header line of every request
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HttpObject* o = new HttpObject;
  o->kind = kSession;
  o->agent = text;
  o->access_type = access_type;
  return Register(o);
}

HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD) {
  HttpObject* s = Lookup(session, kSession);
  if (!s) return nullptr;
  std::string name = Utf8(server);
  // Brackets around an IPv6 address are dropped here and put back when the URL is built, so
  // "[::1]" is stored as "::1". "[]" is kept as it is and then refused by ValidServer.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  HttpObject* o = nullptr;
  // Utf8 already gives "" for NULL, so this split makes a NULL server report
  // ERROR_INVALID_PARAMETER while an empty one reports ERROR_WINHTTP_INVALID_URL.
  if (!server) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else if (!ValidServer(name)) {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
  } else {
    o = new HttpObject;
    o->kind = kConnection;
    o->agent = s->agent;
    o->access_type = s->access_type;
    o->server = name;
    o->port = port;
  }
  // Every path reaches Release, success or not, so the session's use is always given back.
  Release(s);
  return o ? Register(o) : nullptr;
}

HINTERNET WinHttpOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR object, LPCWSTR version, LPCWSTR referrer,
                             LPCWSTR* accept_types, DWORD flags) {
  HttpObject* c = Lookup(connect, kConnection);
  if (!c) return nullptr;
  HttpObject* o = new HttpObject;
  o->kind = kRequest;
  o->agent = c->agent;
  o->access_type = c->access_type;
  o->server = c->server;
  o->port = c->port;
  // The connection is let go as soon as its fields are copied, because nothing after this needs
  // it.
  Release(c);
  // A NULL verb means GET and a NULL version means HTTP/1.1. A NULL referrer gives an empty text,
  // and no Referer is then sent.
  o->verb = verb ? Utf8(verb) : "GET";
  o->version = version ? Utf8(version) : "HTTP/1.1";
  o->referrer = Utf8(referrer);
  std::string path = object ? Utf8(object) : "/";
  // "x" becomes "/x" and "" becomes "/".
  if (path.empty() || path[0] != '/') path = "/" + path;
  o->path = (flags & WINHTTP_FLAG_ESCAPE_DISABLE) ? path : EscapePath(path);
  o->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
  for (LPCWSTR* t = accept_types; t && *t; ++t) o->accept += (o->accept.empty() ? "" : ", ") + Utf8(*t);
  // The verb may hold only letters, '-' and '_', so it cannot carry a blank or a line break into
  // the request line.
  bool verb_ok = !o->verb.empty();
  for (unsigned char ch : o->verb) {
    if (!isalpha(ch) && ch != '-' && ch != '_') verb_ok = false;
  }
  if (!verb_ok || HasControl(o->referrer) || HasControl(o->accept) || HasControl(o->path)) {
    delete o;
    // A bad verb reports ERROR_INVALID_PARAMETER. With a good verb, a control character in the
    // referrer, accept types or path reports ERROR_WINHTTP_INVALID_URL. The record was never
    // registered, so it is deleted directly.
    SetLastError(verb_ok ? ERROR_WINHTTP_INVALID_URL : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  o->curl = LIBCURL(curl_easy_init)();
  if (!o->curl) {
    delete o;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return Register(o);
}

BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headers_length, LPVOID optional,
                        DWORD optional_length, DWORD, DWORD_PTR) {
  HttpObject* r = Lookup(request, kRequest);
  if (!r) return FALSE;
  // Header lines as the caller gives them, each one whole.
  std::vector<std::string> lines;
  // Headers are parsed and checked before any state of the previous send is reset. A refused
  // header set therefore leaves the last answer still queryable.
  if (headers) {
    std::string text =
        Utf8(headers, headers_length == static_cast<DWORD>(-1) ? static_cast<size_t>(-1) : headers_length);
    size_t start = 0;
    // Splits on CR LF only and skips empty pieces, so "X-One: 1\r\nX-Two: 2\r\n" gives two lines.
    // A lone LF stays inside its line and is caught by HasControl.
    while (start <= text.size()) {
      size_t end = text.find("\r\n", start);
      std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!line.empty()) {
        if (HasControl(line) || line.find(':') == std::string::npos) {
          Release(r);
          return Fail(ERROR_INVALID_PARAMETER);
        }
        lines.push_back(line);
      }
      if (end == std::string::npos) break;
      start = end + 2;
    }
  }
  CURL* curl = r->curl;
  // Clears the options left from the previous send, so every option is set again below. The easy
  // handle itself is kept for each resend.
  LIBCURL(curl_easy_reset)(curl);
  std::string host = r->server.find(':') != std::string::npos ? "[" + r->server + "]" : r->server;
  int port = r->port ? r->port : (r->secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  std::string url = std::string(r->secure ? "https://" : "http://") + host + ":" + std::to_string(port) + r->path;
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_URL, url.c_str());
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_FOLLOWLOCATION, 1L);
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_MAXREDIRS, 10L);
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_NOSIGNAL, 1L);
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
  // With the next option, a transfer averaging under 1 byte per second for 30 seconds is aborted
  // with a timeout.
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_LOW_SPEED_TIME, 30L);
  // Only an exact "HTTP/1.0" selects 1.0. Any other version text sends HTTP/1.1.
  LIBCURL(curl_easy_setopt)
  (curl, CURLOPT_HTTP_VERSION, r->version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  // An empty proxy text turns off the proxy that libcurl would otherwise take from the
  // environment.
  if (r->access_type == WINHTTP_ACCESS_TYPE_NO_PROXY) LIBCURL(curl_easy_setopt)(curl, CURLOPT_PROXY, "");
  if (!r->agent.empty()) LIBCURL(curl_easy_setopt)(curl, CURLOPT_USERAGENT, r->agent.c_str());
  if (!r->referrer.empty()) LIBCURL(curl_easy_setopt)(curl, CURLOPT_REFERER, r->referrer.c_str());
  curl_slist* list = nullptr;
  // "Accept:" with no value removes libcurl's own Accept header, so no Accept line is sent when no
  // media types were given.
  list = LIBCURL(curl_slist_append)(list, r->accept.empty() ? "Accept:" : ("Accept: " + r->accept).c_str());
  for (const std::string& line : lines) list = LIBCURL(curl_slist_append)(list, line.c_str());
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_HTTPHEADER, list);
  if (r->verb == "GET") {
    LIBCURL(curl_easy_setopt)(curl, CURLOPT_HTTPGET, 1L);
  } else if (r->verb == "HEAD") {
    LIBCURL(curl_easy_setopt)(curl, CURLOPT_NOBODY, 1L);
  } else {
    LIBCURL(curl_easy_setopt)(curl, CURLOPT_CUSTOMREQUEST, r->verb.c_str());
  }
  // The size is set before the data, so exactly optional_length bytes are copied, zeros included.
  // Post data makes libcurl send POST, so the verb is set once more to keep r->verb in the request
  // line.
  if (optional && optional_length) {
    LIBCURL(curl_easy_setopt)(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(optional_length));
    LIBCURL(curl_easy_setopt)(curl, CURLOPT_COPYPOSTFIELDS, static_cast<const char*>(optional));
    LIBCURL(curl_easy_setopt)(curl, CURLOPT_CUSTOMREQUEST, r->verb.c_str());
  }
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_WRITEFUNCTION, DropBody);
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_WRITEDATA, r);
  // Progress calls are off by default. They are turned on here so that StopWhenClosing can stop
  // the transfer when the handle is closed.
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_NOPROGRESS, 0L);
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_XFERINFOFUNCTION, StopWhenClosing);
  LIBCURL(curl_easy_setopt)(curl, CURLOPT_XFERINFODATA, r);
  // Cleared before the transfer so that a failed resend does not leave the previous answer looking
  // current.
  r->sent = r->received = false;
  r->receive_error = 0;
  r->status = 0;
  r->body_started = false;
  // Blocks until the answer's headers arrive or the transfer fails. The use held since Lookup
  // keeps a concurrent close waiting until then.
  CURLcode rc = LIBCURL(curl_easy_perform)(curl);
  LIBCURL(curl_slist_free_all)(list);
  // An answer without a body ends with CURLE_OK and never calls DropBody, so it needs no such
  // mapping.
  if (rc == CURLE_WRITE_ERROR && r->body_started) rc = CURLE_OK;  // stopped at the body on purpose
  BOOL ok = TRUE;
  if (rc == CURLE_OK) {
    LIBCURL(curl_easy_getinfo)(curl, CURLINFO_RESPONSE_CODE, &r->status);
    r->sent = true;
  } else if (IsSendError(rc, curl)) {
    ok = Fail(ErrorOf(rc));
  } else {
    r->sent = true;
    r->receive_error = ErrorOf(rc);
  }
  Release(r);
  return ok;
}

BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID) {
  HttpObject* r = Lookup(request, kRequest);
  if (!r) return FALSE;
  // Before any successful send this is the state error. After one, it is the error kept by the
  // send, or none, in which case the answer is marked received.
  DWORD error = !r->sent ? ERROR_WINHTTP_INCORRECT_HANDLE_STATE : r->receive_error;
  if (!error) r->received = true;
  Release(r);
  return error ? Fail(error) : TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET request, DWORD info_level, LPCWSTR, LPVOID buffer, LPDWORD buffer_length, LPDWORD) {
  HttpObject* r = Lookup(request, kRequest);
  if (!r) return FALSE;
  // The values are copied while the use is held, and the use is given back before the caller's
  // buffer is touched.
  bool received = r->received;
  long status = r->status;
  Release(r);
  if (!received) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  // The low 16 bits choose the header, and the high bits carry modifiers such as
  // WINHTTP_QUERY_FLAG_NUMBER. Only the status code is answered.
  if ((info_level & 0xFFFF) != WINHTTP_QUERY_STATUS_CODE) return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
  if (!buffer_length) return Fail(ERROR_INVALID_PARAMETER);
  if (info_level & WINHTTP_QUERY_FLAG_NUMBER) {
    if (*buffer_length < sizeof(DWORD) || !buffer) {
      *buffer_length = sizeof(DWORD);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    DWORD value = static_cast<DWORD>(status);
    memcpy(buffer, &value, sizeof value);
    *buffer_length = sizeof(DWORD);
    return TRUE;
  }
  // Status 404 gives n = 3, so need is (3 + 1) * 2 = 8 bytes including the terminator, while the
  // length returned on success is 6, without it.
  char text[16];
  int n = snprintf(text, sizeof text, "%ld", status);
  DWORD need = static_cast<DWORD>((n + 1) * sizeof(WCHAR));
  if (*buffer_length < need || !buffer) {
    *buffer_length = need;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  WCHAR* out = static_cast<WCHAR*>(buffer);
  // Each ASCII digit becomes one WCHAR, and the last pass copies the zero at text[n] as the
  // terminator.
  for (int i = 0; i <= n; ++i) out[i] = static_cast<unsigned char>(text[i]);
  *buffer_length = static_cast<DWORD>(n * sizeof(WCHAR));  // without the terminator
  return TRUE;
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
  HttpObject* o = static_cast<HttpObject*>(handle);
  {
    // The record leaves live first, so every later Lookup refuses the handle while calls already
    // holding it finish.
    std::unique_lock<std::mutex> guard(table_lock);
    if (!o || !live || !live->erase(o)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Makes StopWhenClosing abort a transfer running on this request.
    o->closing = true;
    // The wait releases table_lock while blocked, so the calls it waits for can take the lock in
    // Release.
    table_cv.wait(guard, [o] { return o->users == 0; });
  }
  if (o->curl) LIBCURL(curl_easy_cleanup)(o->curl);
  delete o;
  return TRUE;
}

ULONG HttpInitialize(HTTPAPI_VERSION version, ULONG flags, void* reserved) {
  (void)version, (void)flags, (void)reserved;
  // Every version and flag value gets ERROR_NOT_SUPPORTED, and HttpTerminate answers the same way.
  return ERROR_NOT_SUPPORTED;
}

ULONG HttpTerminate(ULONG flags, void* reserved) {
  (void)flags, (void)reserved;
  return ERROR_NOT_SUPPORTED;
}

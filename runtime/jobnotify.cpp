// Web job notification: one HTTP GET per journal row, sent from a thread of
// its own.
//
// The starter and the thread share one heap record with a reference count:
// whichever of the two lets go last frees it and closes the event, so a
// starter that stops waiting never leaves the thread with freed parameters.
// The thread reads the server settings through the host record while holding
// the record's lock and only while the starter still waits; a starter whose
// wait ran out takes the lock (so a read in progress ends first) and marks
// itself gone, after which the thread never touches the host record.
#include "runtime/jobnotify.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/strutil.h"
#include "core/threads.h"
#include "runtime/dbconfig.h"

namespace {

const char kDefaultPath[] = "/cgi-bin/activity";
const char kDefaultServer[] = "127.0.0.1";
const DWORD kHandOverMs = 5000;
// How often a request is sent again when the answer asks for it (12032).
const int kMaxResends = 10;

struct JobNotifyParams {
  HostRecord* rec;
  char path[JOB_NOTIFY_PATH_SIZE];
  HANDLE event;
  CRITICAL_SECTION lock;
  int starter_gone;  // guarded by lock
  std::atomic<int> refs;
};

void ParamsRelease(JobNotifyParams* p) {
  if (p->refs.fetch_sub(1) != 1) return;
  CloseHandle(p->event);
  DeleteCriticalSection(&p->lock);
  delete p;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Sends the request and gives its status, or 0 after a logged failure.
DWORD SendAndReceive(HINTERNET request, const char* server, int port, const char* path) {
  for (int resends = 0;; ++resends) {
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      LogError("jobnotify", nullptr, "WinHttpSendRequest(%s:%d%s): %u", server, port, path, GetLastError());
      return 0;
    }
    if (WinHttpReceiveResponse(request, nullptr)) break;
    DWORD error = GetLastError();
    if (error != ERROR_WINHTTP_RESEND_REQUEST || resends >= kMaxResends) {
      LogError("jobnotify", nullptr, "WinHttpReceiveResponse: %u", error);
      return 0;
    }
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    LogError("jobnotify", nullptr, "WinHttpQueryHeaders: %u", GetLastError());
    return 0;
  }
  return status;
}

}  // namespace

int JobNotifyReadPort(HostRecord* rec) {
  int value = DbConfigGetInt(rec, "notifyPort");
  int port = value == -1 ? 0 : (value & 0xFFFF);  // -1: the setting is missing or empty
  return port ? port : 80;
}

int JobNotifyFormatPath(HostRecord* rec, char* out, int size, const char* owner) {
  char setting[128];
  char path[128];
  DbConfigGetText(rec, setting, sizeof setting, "notifyPath");
  if (!setting[0]) {
    StrLCopy(path, kDefaultPath, sizeof path);
  } else if (setting[0] != '/') {
    path[0] = '/';  // "/%s" within the 128 bytes
    StrLCopy(path + 1, setting, sizeof path - 1);
  } else {
    StrLCopy(path, setting, sizeof path);
  }
  // The owner id is escaped, so that no id can end its parameter and add
  // others, or break the request line.
  char escaped[3 * 256 + 1] = "";
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(owner ? owner : ""); *p; ++p) {
    if (n + 4 > static_cast<int>(sizeof escaped)) {
      out[0] = 0;
      return 0;
    }
    if (IsUnreserved(*p)) {
      escaped[n++] = static_cast<char>(*p);
    } else {
      n += snprintf(escaped + n, sizeof escaped - n, "%%%02X", *p);
    }
  }
  escaped[n] = 0;
  int length = snprintf(out, size, "%s?datasource=%s&operation=eFullSyncDataSourceOwnerNoData&owner=%s", path,
                        JOB_NOTIFY_DATASOURCE, escaped);
  if (length < 0 || length >= size) {
    out[0] = 0;  // a cut request would name another owner
    return 0;
  }
  return 1;
}

DWORD JobNotifyThread(LPVOID param) {
  JobNotifyParams* p = static_cast<JobNotifyParams*>(param);
  char server[128];
  int port;
  char path[JOB_NOTIFY_PATH_SIZE];
  EnterCriticalSection(&p->lock);
  if (p->starter_gone) {
    LeaveCriticalSection(&p->lock);
    LogError("jobnotify", nullptr, "the settings were not read in time");
    ParamsRelease(p);
    return 0;
  }
  DbConfigGetText(p->rec, server, sizeof server, "notifyServer");
  if (!server[0]) StrLCopy(server, kDefaultServer, sizeof server);
  port = JobNotifyReadPort(p->rec);
  StrLCopy(path, p->path, sizeof path);
  SetEvent(p->event);
  LeaveCriticalSection(&p->lock);
  ParamsRelease(p);  // from here on neither the parameters nor the host record are touched

  uint16_t wide_server[128];
  uint16_t wide_path[JOB_NOTIFY_PATH_SIZE];
  uint16_t agent[32];
  char agent_text[32];
  StrToWide(wide_server, sizeof wide_server, server);
  StrToWide(wide_path, sizeof wide_path, path);
  snprintf(agent_text, sizeof agent_text, "ORVILEX %u.%u.%u", 3u, 0u, 22u);
  StrToWide(agent, sizeof agent, agent_text);

  LogNote("jobnotify", nullptr, "http://%s:%d%s", server, port, path);
  HINTERNET session =
      WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) {
    LogError("jobnotify", nullptr, "WinHttpOpen: %u", GetLastError());
    return 0;
  }
  HINTERNET connect = WinHttpConnect(session, wide_server, static_cast<INTERNET_PORT>(port), 0);
  HINTERNET request = nullptr;
  if (!connect) {
    LogError("jobnotify", nullptr, "WinHttpConnect(%s:%d%s): %u", server, port, path, GetLastError());
  } else {
    static const uint16_t kGet[] = {'G', 'E', 'T', 0};
    request =
        WinHttpOpenRequest(connect, kGet, wide_path, nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    if (!request) {
      LogError("jobnotify", nullptr, "WinHttpOpenRequest(%s:%d%s): %u", server, port, path, GetLastError());
    } else {
      // A 401 gets the same request once more (no credentials are added).
      for (int attempt = 1;; ++attempt) {
        DWORD status = SendAndReceive(request, server, port, path);
        if (status == 0 || status == 200) break;
        if (status == 401 && attempt == 1) continue;
        LogError("jobnotify", nullptr, "response status %u", status);
        break;
      }
    }
  }
  if (request) WinHttpCloseHandle(request);
  if (connect) WinHttpCloseHandle(connect);
  WinHttpCloseHandle(session);
  return 0;
}

void JobNotify(HostRecord* rec, const char* sortid, const char* owner, int reserved) {
  (void)sortid;
  (void)reserved;
  if (!DbConfigGetBool(rec, "notifyEnable")) return;
  JobNotifyParams* p = new JobNotifyParams;
  p->rec = rec;
  p->starter_gone = 0;
  p->refs = 2;
  if (!JobNotifyFormatPath(rec, p->path, sizeof p->path, owner)) {
    LogError("jobnotify", nullptr, "request path too long");
    delete p;
    return;
  }
  p->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!p->event) {
    LogError("jobnotify", nullptr, "failed to create event (error #%d)", static_cast<int>(GetLastError()));
    delete p;
    return;
  }
  InitializeCriticalSection(&p->lock);
  HANDLE thread = ThreadCreate(JobNotifyThread, p, nullptr);
  if (!thread) {
    p->refs = 1;
    ParamsRelease(p);
    return;
  }
  CloseHandle(thread);  // the thread runs detached
  if (WaitForSingleObject(p->event, kHandOverMs) != WAIT_OBJECT_0) {
    // Waits for a settings read in progress, then keeps the thread away from
    // the host record.
    EnterCriticalSection(&p->lock);
    p->starter_gone = 1;
    LeaveCriticalSection(&p->lock);
  }
  ParamsRelease(p);
}

// The event log: syslog plus the append-only event store (see win_eventlog.h).
#include "platform/win_eventlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win_error.h"
#include "platform/win_folders.h"
#include "platform/win_handle.h"
#include "platform/win_security.h"
#include "platform/win_time.h"

namespace {

// Event sources are a kind of their own beside the registry's kinds.
const uint32_t kKindEventSource = HANDLE_KIND_OTHER + 1;

struct EventSource {
  PlatformHandle head;
  char name[256];
};

BOOL CloseSource(PlatformHandle* h) {
  delete reinterpret_cast<EventSource*>(h);
  return TRUE;
}

// Opens the store for appending; -1 with the last error set.
int OpenStore() {
  char path[4096];
  if (!PlatformEventStorePath(path, sizeof path)) return -1;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
  if (fd < 0) SetLastError(WinErrorFromErrno(errno));
  return fd;
}

void AppendEscaped(std::string* out, const char* s) {
  for (; *s; ++s) {
    switch (*s) {
      case '\\': *out += "\\\\"; break;
      case '\t': *out += "\\t"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      default: *out += *s;
    }
  }
}

int SyslogPriority(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

}  // namespace

BOOL PlatformEventStorePath(char* out, size_t size) {
  std::string path;
  const char* env = getenv("VAUN_EVENT_STORE");
  if (env && *env) {
    path = env;
  } else {
    char root[MAX_PATH];
    if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, root) != S_OK) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    path = std::string(root) + "/events.log";
  }
  if (!out || path.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(out, path.c_str(), path.size() + 1);
  return TRUE;
}

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source) {
  if (server && *server && strcmp(server, ".") != 0) {
    SetLastError(1722u);  // no remote event logs
    return nullptr;
  }
  if (!source || !*source || strlen(source) >= sizeof(EventSource::name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int fd = OpenStore();
  if (fd < 0) return nullptr;
  close(fd);
  EventSource* s = new EventSource{};
  strcpy(s->name, source);
  SetLastError(ERROR_SUCCESS);
  return PlatformHandleRegister(&s->head, kKindEventSource, CloseSource);
}

BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD event_id, void* user_sid, WORD num_strings, DWORD,
                  LPCSTR* strings, LPVOID) {
  EventSource* s = reinterpret_cast<EventSource*>(PlatformHandleLock(source, kKindEventSource));
  if (!s) return FALSE;
  char user[64] = "-";
  if (user_sid && !PlatformSidToText(user_sid, user, sizeof user)) strcpy(user, "-");
  char head[400];
  snprintf(head, sizeof head, "%lld\t%s\t%u\t%u\t0x%08X\t%s\t%u", static_cast<long long>(PlatformTimeNow()), s->name,
           unsigned(type), unsigned(category), unsigned(event_id), user, unsigned(num_strings));
  std::string line = head;
  std::string joined;
  for (WORD i = 0; i < num_strings; ++i) {
    const char* text = strings && strings[i] ? strings[i] : "";
    line += '\t';
    AppendEscaped(&line, text);
    if (i) joined += " | ";
    joined += text;
  }
  line += '\n';
  std::string name = s->name;
  PlatformHandleUnlock(&s->head);

  syslog(LOG_USER | SyslogPriority(type), "%s: event 0x%08X category %u: %s", name.c_str(), unsigned(event_id),
         unsigned(category), joined.c_str());

  int fd = OpenStore();
  if (fd < 0) return FALSE;
  flock(fd, LOCK_EX);  // one entry per line, also with several writers
  ssize_t n = write(fd, line.data(), line.size());
  int err = errno;
  flock(fd, LOCK_UN);
  close(fd);
  if (n != static_cast<ssize_t>(line.size())) {
    SetLastError(n < 0 ? WinErrorFromErrno(err) : ERROR_DISK_FULL);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeregisterEventSource(HANDLE source) {
  if (PlatformHandleKindOf(source) != kKindEventSource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(source);
}

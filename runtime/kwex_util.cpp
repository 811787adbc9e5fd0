#include "runtime/kwex_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/lockwatch.h"
#include "core/log.h"
#include "platform/win32.h"

namespace {

struct CodeText {
  int code;
  const char* de;
  const char* en;
};

// nullptr: the code has no text of its own in that language.
const CodeText kCodes[] = {
    {100, nullptr, "Continue"},
    {101, "Nummer wird gew\xE4hlt", "Dialing"},
    {102, "Gegenstelle antwortet", "Answered"},
    {103,
     "Daten werden \xFC"
     "bertragen",
     "Transmitting"},
    {104, "Daten werden empfangen", "Receiving"},
    {105, "Anruf wird signalisiert", "Proceeding"},
    {106, "Anruf wird vorbereitet", "Preparing"},
    {107, "Anruf wird durchgef\xFChrt", "Calling"},
    {108, "Verbindung wird aufgebaut", "Connecting"},
    {120, "Wird versandt", "Sending"},
    {200, "Vorgang erfolgreich", "OK"},
    {201, "Vorgang abgebrochen", "User abort"},
    {202, "Inaktiv", nullptr},
    {210,
     "Auftrag in Warteschlange \xFC"
     "bernommen",
     "Job queued"},
    {211, "Warteschlangenabfrage", "Job info"},
    {212, "Auftrag abgebrochen", "Job cancellation requested"},
    {220, "Der Auftrag wurde weitergereicht", nullptr},
    {304, nullptr, "Not Modified"},
    {400, "Fehlerhafte Anfrage", "Bad Request"},
    {401, "Benutzername oder Passwort falsch", "Authorization required"},
    {403, "Zugriff nicht erlaubt", "Forbidden"},
    {404,
     "Funktion nicht verf\xFC"
     "gbar",
     "Not found"},
    {405, nullptr, "Method not allowed"},
    {406, nullptr, "Not acceptable"},
    {408, "Timeout", "Request timeout"},
    {500, "Server-Fehler", "Internal Server Error"},
    {501, "Anfrage wird nicht unterst\xFCtzt", "Not Implemented"},
    {503,
     "Service nicht verf\xFC"
     "gbar",
     "Service Unavailable"},
    {505, "Clientversion wird nicht unterst\xFCtzt", "Version Not Supported"},
    {600, "Verbindungsfehler", "Call error"},
    {601, "Keine Leitung frei", "Line unavailable"},
    {602, "Gegenstelle besetzt", "Busy"},
    {603, "Gegenstelle antwortet nicht", "No answer"},
    {604, "Nummer falsch", "Bad address"},
    {605, "Kein Freizeichen", "No dialtone"},
    {606, "Gegenstelle hat aufgelegt", "Disconnected"},
    {607, "Gegenstelle ist nicht kompatibel", "Destination not compatible"},
    {608, "Gegenstelle ist nicht verbunden", "Not connected"},
    {609, "Serververbindungfehler", nullptr},
    {610,
     "R\xFC"
     "ckrufnummer nicht konfiguriert",
     nullptr},
    {611, "Eingangsdaten fehlerhaft", nullptr},
    {612,
     "Abbruch w\xE4hrend der \xDC"
     "bertragung",
     nullptr},
    {613, "Fehler bei der Auftragsweitergabe", nullptr},
};

const CodeText* FindCode(int code) {
  for (const CodeText& c : kCodes)
    if (c.code == code) return &c;
  return nullptr;
}

void SanitizeField(char* field, size_t size) {
  for (size_t i = 0; i < size && field[i]; ++i)
    if (field[i] == '\'') field[i] = '`';
}

// The job counter and its lock. The section is created once, before the
// first number is taken, also when several threads ask at the same moment.
std::once_flag job_once;
CRITICAL_SECTION job_section;
std::atomic<int> job_counter{0x10000};

std::once_flag kwex_path_once;
char kwex_path[260];

}  // namespace

const char* KwexStatusTextDe(int code) {
  const CodeText* c = FindCode(code);
  return c && c->de ? c->de : "Unbekannt";
}

const char* KwexStatusTextEn(int code) {
  const CodeText* c = FindCode(code);
  return c && c->en ? c->en : "Unknown";
}

const char* KwexServiceName(int code) {
  switch (code) {
    case 0: return "";
    case 1: return "Statusabfrage";
    case 100: return "Unbekannter Dienst";
    case 101: return "Faxversand";
    case 102: return "TAPI-Callback";
    default: return "Unbekannt";
  }
}

int KwexIsRetryStatus(int code) {
  switch (code) {
    case 503:
    case 600:
    case 601:
    case 602:
    case 603:
    case 606:
    case 609: return 1;
    default: return 0;
  }
}

int KwexIsNoLineStatus(int code) { return code == 601 || code == 503 ? 1 : 0; }

void KwexSanitizeText(char* text) {
  if (!text) return;
  for (; *text; ++text)
    if (*text == '\'') *text = '`';
}

void KwexSanitizeRequest(RequestPacket* p) {
  if (!p) return;
#define VAUN_SANITIZE_FIELD(f) SanitizeField(p->f, sizeof p->f)
  VAUN_SANITIZE_FIELD(content_type);
  VAUN_SANITIZE_FIELD(source_id);
  VAUN_SANITIZE_FIELD(target_id);
  VAUN_SANITIZE_FIELD(user);
  VAUN_SANITIZE_FIELD(pass);
  VAUN_SANITIZE_FIELD(email);
  VAUN_SANITIZE_FIELD(client);
  VAUN_SANITIZE_FIELD(client_id);
  VAUN_SANITIZE_FIELD(source_name);
  VAUN_SANITIZE_FIELD(target_name);
  VAUN_SANITIZE_FIELD(guid);
  VAUN_SANITIZE_FIELD(tsid);
  VAUN_SANITIZE_FIELD(iwa_name);
  VAUN_SANITIZE_FIELD(iwa_domain);
  VAUN_SANITIZE_FIELD(iwa_sid);
#undef VAUN_SANITIZE_FIELD
}

void KwexLog(const char* format, ...) {
  char msg[1023];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  std::call_once(kwex_path_once, [] { LogGetFilePath(kwex_path, sizeof kwex_path, "kwex.log"); });
  if (!kwex_path[0]) return;
  SYSTEMTIME st;
  GetLocalTime(&st);
  char line[1100];
  int n = snprintf(line, sizeof line, "[%02d.%02d.%04d %02d:%02d:%02d] %s\n", st.wDay, st.wMonth, st.wYear, st.wHour,
                   st.wMinute, st.wSecond, msg);
  if (n < 0) return;
  if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
  // One append of the whole line to a file opened for this line alone.
  int fd = open(kwex_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return;
  ssize_t written = write(fd, line, n);
  (void)written;
  close(fd);
}

int KwexNextJobNumber(void) {
  std::call_once(job_once, [] { InitializeCriticalSection(&job_section); });
  int locked = MutexEnter(&job_section, 30000, "kwex_util", 120);
  // The counter itself is atomic, so a lock that timed out still cannot hand
  // out one number twice.
  int value = job_counter.load();
  int next;
  do {
    next = value + 1 >= 0x20000 ? 0x10000 : value + 1;
  } while (!job_counter.compare_exchange_weak(value, next));
  if (locked) MutexLeave(&job_section, "kwex_util", 126);
  return value;
}

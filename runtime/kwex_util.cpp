/*
 * Implements the protocol vocabulary: one table maps each result code to its German and English
 * texts with fixed fallbacks, switches give service names and retry classes, and quote replacement
 * works in place on strings or bounded packet fields. Two pieces of process-wide state are set up
 * lazily with std::call_once: the job counter's critical section and the kwex.log path. The path
 * is resolved on the first KwexLog call and kept for the life of the process.
 */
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

// One row of kCodes. Either text may be null, and the lookup then falls back for that language
// only.
struct CodeText {
  int code;
  const char* de;
  const char* en;
};

// nullptr: the code has no text of its own in that language.
const CodeText kCodes[] = {
    {kStatusContinue, nullptr, "Continue"},
    {kStatusDialing, "Nummer wird gew\xE4hlt", "Dialing"},
    {kStatusAnswered, "Gegenstelle antwortet", "Answered"},
    {kStatusTransmitting,
     "Daten werden \xFC"
     "bertragen",
     "Transmitting"},
    {kStatusReceiving, "Daten werden empfangen", "Receiving"},
    {kStatusProceeding, "Anruf wird signalisiert", "Proceeding"},
    {kStatusPreparing, "Anruf wird vorbereitet", "Preparing"},
    {kStatusCalling, "Anruf wird durchgef\xFChrt", "Calling"},
    {kStatusConnecting, "Verbindung wird aufgebaut", "Connecting"},
    {kStatusSending, "Wird versandt", "Sending"},
    {kStatusOk, "Vorgang erfolgreich", "OK"},
    {kStatusUserAbort, "Vorgang abgebrochen", "User abort"},
    {kStatusInactive, "Inaktiv", nullptr},
    {kStatusJobQueued,
     "Auftrag in Warteschlange \xFC"
     "bernommen",
     "Job queued"},
    {kStatusJobInfo, "Warteschlangenabfrage", "Job info"},
    {kStatusJobCancelled, "Auftrag abgebrochen", "Job cancellation requested"},
    {kStatusHandedOn, "Der Auftrag wurde weitergereicht", nullptr},
    {kStatusNotModified, nullptr, "Not Modified"},
    {kStatusBadRequest, "Fehlerhafte Anfrage", "Bad Request"},
    {kStatusAuthRequired, "Benutzername oder Passwort falsch", "Authorization required"},
    {kStatusForbidden, "Zugriff nicht erlaubt", "Forbidden"},
    {kStatusNotFound,
     "Funktion nicht verf\xFC"
     "gbar",
     "Not found"},
    {kStatusMethodNotAllowed, nullptr, "Method not allowed"},
    {kStatusNotAcceptable, nullptr, "Not acceptable"},
    {kStatusTimeout, "Timeout", "Request timeout"},
    {kStatusServerError, "Server-Fehler", "Internal Server Error"},
    {kStatusNotImplemented, "Anfrage wird nicht unterst\xFCtzt", "Not Implemented"},
    {kStatusServiceUnavailable,
     "Service nicht verf\xFC"
     "gbar",
     "Service Unavailable"},
    {kStatusVersionNotSupported, "Clientversion wird nicht unterst\xFCtzt", "Version Not Supported"},
    {kStatusCallError, "Verbindungsfehler", "Call error"},
    {kStatusNoLine, "Keine Leitung frei", "Line unavailable"},
    {kStatusBusy, "Gegenstelle besetzt", "Busy"},
    {kStatusNoAnswer, "Gegenstelle antwortet nicht", "No answer"},
    {kStatusBadAddress, "Nummer falsch", "Bad address"},
    {kStatusNoDialtone, "Kein Freizeichen", "No dialtone"},
    {kStatusDisconnected, "Gegenstelle hat aufgelegt", "Disconnected"},
    {kStatusNotCompatible, "Gegenstelle ist nicht kompatibel", "Destination not compatible"},
    {kStatusNotConnected, "Gegenstelle ist nicht verbunden", "Not connected"},
    {kStatusServerConnection, "Serververbindungfehler", nullptr},
    {kStatusNoCallbackNumber,
     "R\xFC"
     "ckrufnummer nicht konfiguriert",
     nullptr},
    {kStatusBadInput, "Eingangsdaten fehlerhaft", nullptr},
    {kStatusAbortedInTransfer,
     "Abbruch w\xE4hrend der \xDC"
     "bertragung",
     nullptr},
    {kStatusHandOverFailed, "Fehler bei der Auftragsweitergabe", nullptr},
};

// Linear search of kCodes that returns the first row with the code, or nullptr when the code is
// absent. The text lookups treat nullptr and a null text alike.
const CodeText* FindCode(int code) {
  for (const CodeText& c : kCodes)
    if (c.code == code) return &c;
  return nullptr;
}

// Stops at the first NUL or after size bytes, whichever comes first. A field filled to its end
// without a terminator is therefore scanned only up to its own size, and the neighbouring field is
// left alone.
void SanitizeField(char* field, size_t size) {
  for (size_t i = 0; i < size && field[i]; ++i)
    if (field[i] == '\'') field[i] = '`';
}

// The job counter and its lock. The section is created once, before the
// first number is taken, also when several threads ask at the same moment.
std::once_flag job_once;
CRITICAL_SECTION job_section;
std::atomic<int> job_counter{0x10000};

// The kwex.log path, filled once by the first KwexLog call. If that lookup leaves it empty, it
// stays empty, and every later call writes nothing.
std::once_flag kwex_path_once;
char kwex_path[260];

}  // namespace

const char* KwexStatusTextDe(int code) {
  const CodeText* c = FindCode(code);
  // For example, 304 is in the table with a null German text, so it yields "Unbekannt" just like
  // an unknown code.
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
    case kStatusServiceUnavailable:
    case kStatusCallError:
    case kStatusNoLine:
    case kStatusBusy:
    case kStatusNoAnswer:
    case kStatusDisconnected:
    case kStatusServerConnection: return 1;
    default: return 0;
  }
}

// Both codes are also listed in KwexIsRetryStatus, so a no-line result is always a retry result
// too.
int KwexIsNoLineStatus(int code) { return code == kStatusNoLine || code == kStatusServiceUnavailable ? 1 : 0; }

void KwexSanitizeText(char* text) {
  if (!text) return;
  for (; *text; ++text)
    if (*text == '\'') *text = '`';
}

void KwexSanitizeRequest(RequestPacket* p) {
  if (!p) return;
// Each field is bounded by its declared array size. clip is left out, so its quotes stay (as in
// 49'30).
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
  // vsnprintf keeps at most 1022 characters plus the terminator; a longer message is cut, not
  // rejected.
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
  // snprintf returns the length it would have written. Clamping to sizeof line - 1 keeps the write
  // within the bytes actually stored in line.
  if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
  // One append of the whole line to a file opened for this line alone.
  int fd = open(kwex_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  // If the file cannot be opened, the line is dropped without notice.
  if (fd < 0) return;
  // O_APPEND positions this single write at the current end of the file, so concurrent callers do
  // not overwrite each other's lines.
  ssize_t written = write(fd, line, n);
  (void)written;
  close(fd);
}

int KwexNextJobNumber(void) {
  std::call_once(job_once, [] { InitializeCriticalSection(&job_section); });
  // MutexEnter waits up to 30000 ms. Its return value records whether the section was entered, and
  // the section is left only in that case.
  int locked = MutexEnter(&job_section, 30000, "kwex_util", 120);
  // The counter itself is atomic, so a lock that timed out still cannot hand
  // out one number twice.
  int value = job_counter.load();
  int next;
  // On failure compare_exchange_weak reloads value with the current counter, and the loop
  // recomputes next. For example, value 0x1FFFF gives next 0x10000, and the caller receives
  // 0x1FFFF.
  do {
    next = value + 1 >= 0x20000 ? 0x10000 : value + 1;
  } while (!job_counter.compare_exchange_weak(value, next));
  if (locked) MutexLeave(&job_section, "kwex_util", 126);
  // value is the number this call swapped out, so each successful exchange hands out a different
  // number.
  return value;
}

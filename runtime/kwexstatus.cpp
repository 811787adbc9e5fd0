/*
 * Maps the protocol's result codes to constant German and English texts by a linear search of one
 * table, names the service codes, and sorts results into the retry classes a fax job uses. Both
 * text lookups share FindCode; a missing row or a null text in the asked language falls back to a
 * fixed unknown text, so the caller always gets a non-null string. The two class tests are plain
 * switches on the code and keep no state.
 */
#include "runtime/kwexstatus.h"

namespace {

// One table row: a code with its German and English text, either of which may be null.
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

// Linear search of the table; returns the first row with the code, or nullptr when there is none,
// for example for 999.
const CodeText* FindCode(int code) {
  for (const CodeText& c : kCodes)
    if (c.code == code) return &c;
  return nullptr;
}

}  // namespace

const char* KwexStatusTextDe(int code) {
  const CodeText* c = FindCode(code);
  // Falls back both for an unknown code and for a row whose German text is null: 100 has a row but
  // no German text, so it gives "Unbekannt".
  return c && c->de ? c->de : "Unbekannt";
}

const char* KwexStatusTextEn(int code) {
  const CodeText* c = FindCode(code);
  // Same fallback in English: 202 has no English text and gives "Unknown".
  return c && c->en ? c->en : "Unknown";
}

const char* KwexServiceName(int code) {
  switch (code) {
    // Code 0 gives an empty string, not "Unbekannt"; any code other than the five listed gives
    // "Unbekannt".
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
    // Every other code gives 0, including success and the other line errors such as 604 or 605.
    case kStatusServerConnection: return 1;
    default: return 0;
  }
}

// A subset of the retry class: 601 and 503 both give 1 from KwexIsRetryStatus as well.
int KwexIsNoLineStatus(int code) { return code == kStatusNoLine || code == kStatusServiceUnavailable ? 1 : 0; }

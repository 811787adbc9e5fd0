// sysnote: the message file of the event source "ORVILEX". It holds the
// German and English texts of the system's event categories and events, and
// registers itself as the source's event and category message file when it is
// loaded (or when an installer calls InitEventSource with its path).
#include <cstdio>
#include <cstring>

#include "core/eventlog.h"
#include "core/log.h"
#include "sysnote/msgtable.h"

#define SYSNOTE_API extern "C" __attribute__((visibility("default")))

namespace {

const MessageTableEntry kMessages[] = {
    // Categories.
    {1, LANG_ID_GERMAN, u"Server\r\n"},
    {1, LANG_ID_ENGLISH, u"Server\r\n"},
    {2, LANG_ID_GERMAN, u"Watch\r\n"},
    {2, LANG_ID_ENGLISH, u"Watch\r\n"},
    {3, LANG_ID_GERMAN, u"Client\r\n"},
    {3, LANG_ID_ENGLISH, u"Client\r\n"},
    {4, LANG_ID_GERMAN, u"Allgemein\r\n"},
    {4, LANG_ID_ENGLISH, u"Generic\r\n"},
    // Events of facility 2.
    {0x400203E8u, LANG_ID_GERMAN, u"Der Dienst VAUNWatch wurde gestartet.\r\n"},
    {0x400203E8u, LANG_ID_ENGLISH, u"The VAUNWatch service was started.\r\n"},
    {0x400203E9u, LANG_ID_GERMAN, u"Der Dienst VAUNWatch wurde beendet.\r\n"},
    {0x400203E9u, LANG_ID_ENGLISH, u"The VAUNWatch service was stopped.\r\n"},
    {0x400203EAu, LANG_ID_GERMAN, u"Der VAUN-Server wurde gestartet:%1\r\n"},
    {0x400203EAu, LANG_ID_ENGLISH, u"The VAUN server was started:%1\r\n"},
    {0x400203EBu, LANG_ID_GERMAN, u"Der VAUN-Server wurde beendet.\r\n"},
    {0x400203EBu, LANG_ID_ENGLISH, u"The VAUN server was stopped.\r\n"},
    {0x400203ECu, LANG_ID_GERMAN, u"Der VAUN-Server wurde beendet um neu gestartet zu werden.\r\n"},
    {0x400203ECu, LANG_ID_ENGLISH, u"The VAUN server was stopped for restart.\r\n"},
    {0xC00203F2u, LANG_ID_GERMAN,
     u"Der Start eines Prozesses im Kontext eines anderen Benutzers ist fehlgeschlagen: %1\r\n"},
    {0xC00203F2u, LANG_ID_ENGLISH, u"Creation of a process in the context of another user has failed: %1\r\n"},
    {0x800203F3u, LANG_ID_GERMAN, u"Eine Anmeldung mit den angegebenen Benutzerdaten ist gescheitert: %1\r\n"},
    {0x800203F3u, LANG_ID_ENGLISH, u"A login with the given user data has failed: %1\r\n"},
    {EVENT_LOG_WRITE_FAILED, LANG_ID_GERMAN, u"Fehler beim Schreiben der Logdatei:%1\r\n"},
    {EVENT_LOG_WRITE_FAILED, LANG_ID_ENGLISH, u"Error writing logfile:%1\r\n"},
};

const DWORD kTypesSupported = 7;  // error, warning, information
const DWORD kCategoryCount = 4;

// Registers the source with the message file at path, unless a registration
// exists already (which is left as it is, whatever file it names).
int RegisterSource(const char* path) {
  char key[MAX_PATH];
  snprintf(key, sizeof key, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%s", EVENT_SOURCE_NAME);
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &h) == ERROR_SUCCESS) {
    RegCloseKey(h);
    return 1;
  }
  LSTATUS rc =
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) {
    LogError("sysnote", nullptr, "could not create registry key (error %u)", unsigned(rc));
    return 0;
  }
  DWORD path_size = static_cast<DWORD>(strlen(path) + 1);
  RegSetValueExA(h, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path), path_size);
  RegSetValueExA(h, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kTypesSupported), 4);
  RegSetValueExA(h, "CategoryMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path), path_size);
  RegSetValueExA(h, "CategoryCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kCategoryCount), 4);
  RegCloseKey(h);
  return 1;
}

// On load: register with the library's own path. Loading succeeds whatever
// the registration gives.
__attribute__((constructor)) void AttachProcess() {
  char path[MAX_PATH];
  HMODULE self = PlatformModuleOfAddress(reinterpret_cast<const void*>(&AttachProcess));
  DWORD n = GetModuleFileNameA(self, path, sizeof path);
  if (n == 0 || n >= sizeof path) return;  // never register a wrong or cut path
  RegisterSource(path);
}

}  // namespace

SYSNOTE_API const MessageTable MessageTableResource = {sizeof kMessages / sizeof kMessages[0], kMessages};

// Registers the event source with the given message file: 1 when it is
// registered (already or now), 0 when its key could not be created or no
// path is given.
SYSNOTE_API int InitEventSource(const char* path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterSource(path);
}

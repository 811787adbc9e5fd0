// Firewall exceptions through the firewall's COM classes.
#include "core/firewall.h"

#include "core/log.h"
#include "core/strutil.h"

namespace {

// The thread's FirewallOpenProfile calls that started COM and wait for
// FirewallCloseProfile to end it.
thread_local int com_started = 0;

// Name given to the port exceptions that FirewallOpenTempPort creates.
const char kTempPortName[] = "ORVILEX Server";

// Item on the port and application lists answers with this result for an entry that is not there;
// EnabledEntry turns it into a plain no.
bool Missing(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

// A BSTR copy of a text; NULL for a missing or empty one, which the callers
// report as E_OUTOFMEMORY, as a failed copy is.
BSTR Copy(const uint16_t* text) {
  // SysAllocString returns NULL for a NULL text, so a NULL and an empty text both end as NULL
  // here.
  BSTR b = SysAllocString(text);
  if (b && SysStringLen(b) == 0) {
    SysFreeString(b);
    b = nullptr;
  }
  return b;
}

// The answer of a list's Item: yes (1 in *answer) for an enabled entry; a
// missing entry is no error, only a no.
template <class Entry>
HRESULT EnabledEntry(HRESULT hr, Entry* entry, int* answer) {
  // The caller has already set *answer to 0, so a missing entry leaves that no in place and
  // reports S_OK; any other failure of Item is passed on unchanged.
  if (Missing(hr)) return S_OK;
  if (SUCCEEDED(hr) && entry) {
    VARIANT_BOOL enabled = VARIANT_FALSE;
    hr = entry->get_Enabled(&enabled);
    if (SUCCEEDED(hr) && enabled != VARIANT_FALSE) *answer = 1;
  }
  return hr;
}

// *ports is cleared first so the caller's ComRelease is harmless when the profile is NULL or the
// getter fails.
HRESULT OpenPorts(INetFwProfile* profile, INetFwOpenPorts** ports) {
  *ports = nullptr;
  return profile ? profile->get_GloballyOpenPorts(ports) : E_POINTER;
}

HRESULT Applications(INetFwProfile* profile, INetFwAuthorizedApplications** apps) {
  *apps = nullptr;
  return profile ? profile->get_AuthorizedApplications(apps) : E_POINTER;
}

// The steps of every stand-alone routine: open the profile, ask whether the
// firewall is on, run the operation (op gets the answer) and close again.
template <typename Op>
int Standalone(Op op) {
  // The profile is closed on every path after a successful open, and op runs only when the
  // firewall state could be read; a failed read gives 0 without calling op.
  INetFwProfile* profile = FirewallOpenProfile();
  if (!profile) return 0;
  VARIANT_BOOL on = VARIANT_FALSE;
  HRESULT hr = profile->get_FirewallEnabled(&on);
  if (SUCCEEDED(hr)) hr = op(profile, on != VARIANT_FALSE);
  FirewallCloseProfile(profile);
  return SUCCEEDED(hr) ? 1 : 0;
}

// Keeps the low 16 bits, e.g. 65616 becomes 80 and -1 becomes 65535.
LONG Port16(int port) { return static_cast<LONG>(static_cast<unsigned>(port) & 0xFFFFu); }

}  // namespace

HRESULT FwGetCurrentProfile(INetFwProfile** profile) {
  if (!profile) return E_POINTER;
  *profile = nullptr;
  INetFwMgr* manager = nullptr;
  INetFwPolicy* policy = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr,
                                reinterpret_cast<void**>(&manager));
  // Each step runs only after the one before it succeeded; both intermediate objects are released
  // whatever happened, and ComRelease ignores the NULL ones.
  if (SUCCEEDED(hr)) hr = manager->get_LocalPolicy(&policy);
  if (SUCCEEDED(hr)) hr = policy->get_CurrentProfile(profile);
  ComRelease(policy);
  ComRelease(manager);
  return hr;
}

HRESULT FwProfileIsEnabled(INetFwProfile* profile, int* enabled) {
  if (!profile || !enabled) return E_POINTER;
  *enabled = 0;
  VARIANT_BOOL on = VARIANT_FALSE;
  HRESULT hr = profile->get_FirewallEnabled(&on);
  if (SUCCEEDED(hr) && on != VARIANT_FALSE) *enabled = 1;
  return hr;
}

HRESULT FwProfileIsPortOpen(INetFwProfile* profile, LONG port, NET_FW_IP_PROTOCOL protocol, int* open) {
  if (!open) return E_POINTER;
  *open = 0;
  INetFwOpenPorts* ports = nullptr;
  INetFwOpenPort* entry = nullptr;
  HRESULT hr = OpenPorts(profile, &ports);
  if (SUCCEEDED(hr)) {
    // Item's result is not checked here but handed to EnabledEntry, which decides whether it
    // counts as an error.
    hr = ports->Item(port, protocol, &entry);
    hr = EnabledEntry(hr, entry, open);
  }
  ComRelease(entry);
  ComRelease(ports);
  return hr;
}

HRESULT FwProfileAddPort(INetFwProfile* profile, LONG port, NET_FW_IP_PROTOCOL protocol, const uint16_t* name) {
  int open = 0;
  // A port that already has an enabled entry is left alone; a disabled entry reads as not open, so
  // a new entry is added for it.
  HRESULT hr = FwProfileIsPortOpen(profile, port, protocol, &open);
  if (FAILED(hr) || open) return hr;
  INetFwOpenPort* entry = nullptr;
  INetFwOpenPorts* ports = nullptr;
  BSTR text = nullptr;
  hr = CoCreateInstance(CLSID_NetFwOpenPort, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwOpenPort,
                        reinterpret_cast<void**>(&entry));
  if (SUCCEEDED(hr)) hr = entry->put_Port(port);
  if (SUCCEEDED(hr)) hr = entry->put_Protocol(protocol);
  if (SUCCEEDED(hr) && !(text = Copy(name))) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) hr = entry->put_Name(text);
  if (SUCCEEDED(hr)) hr = entry->put_Scope(NET_FW_SCOPE_ALL);
  if (SUCCEEDED(hr)) hr = OpenPorts(profile, &ports);
  if (SUCCEEDED(hr)) hr = ports->Add(entry);
  // The text, list and entry are freed on every path; a step that was never reached leaves its
  // pointer NULL.
  SysFreeString(text);
  ComRelease(ports);
  ComRelease(entry);
  return hr;
}

HRESULT FwProfileRemovePort(INetFwProfile* profile, LONG port, NET_FW_IP_PROTOCOL protocol) {
  int open = 0;
  HRESULT hr = FwProfileIsPortOpen(profile, port, protocol, &open);
  // Remove is called only for an enabled entry, so a disabled one stays in the list.
  if (FAILED(hr) || !open) return hr;
  INetFwOpenPorts* ports = nullptr;
  hr = OpenPorts(profile, &ports);
  if (SUCCEEDED(hr)) hr = ports->Remove(port, protocol);
  ComRelease(ports);
  return hr;
}

HRESULT FwProfileIsApplicationAllowed(INetFwProfile* profile, const uint16_t* image_path, int* allowed) {
  if (!allowed) return E_POINTER;
  *allowed = 0;
  // The path is copied before the list is fetched, so an empty path fails with E_OUTOFMEMORY
  // without touching the profile.
  BSTR path = Copy(image_path);
  if (!path) return E_OUTOFMEMORY;
  INetFwAuthorizedApplications* apps = nullptr;
  INetFwAuthorizedApplication* app = nullptr;
  HRESULT hr = Applications(profile, &apps);
  if (SUCCEEDED(hr)) {
    hr = apps->Item(path, &app);
    hr = EnabledEntry(hr, app, allowed);
  }
  ComRelease(app);
  ComRelease(apps);
  SysFreeString(path);
  return hr;
}

HRESULT FwProfileAddApplication(INetFwProfile* profile, const uint16_t* image_path, const uint16_t* name) {
  int allowed = 0;
  HRESULT hr = FwProfileIsApplicationAllowed(profile, image_path, &allowed);
  if (FAILED(hr) || allowed) return hr;
  INetFwAuthorizedApplication* app = nullptr;
  INetFwAuthorizedApplications* apps = nullptr;
  BSTR path = nullptr, text = nullptr;
  hr = CoCreateInstance(CLSID_NetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                        IID_INetFwAuthorizedApplication, reinterpret_cast<void**>(&app));
  if (SUCCEEDED(hr) && !(path = Copy(image_path))) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) hr = app->put_ProcessImageFileName(path);
  if (SUCCEEDED(hr) && !(text = Copy(name))) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) hr = app->put_Name(text);
  if (SUCCEEDED(hr)) hr = app->put_Enabled(VARIANT_TRUE);
  if (SUCCEEDED(hr)) {
    app->put_Scope(NET_FW_SCOPE_ALL);  // the scope's own result does not count
    hr = Applications(profile, &apps);
  }
  if (SUCCEEDED(hr)) hr = apps->Add(app);
  SysFreeString(text);
  SysFreeString(path);
  ComRelease(apps);
  ComRelease(app);
  return hr;
}

void ComRelease(IUnknown* object) {
  if (object) object->Release();
}

INetFwProfile* FirewallOpenProfile(void) {
  // S_FALSE (COM already started in this mode) also counts as started and needs its own
  // CoUninitialize. RPC_E_CHANGED_MODE means the thread runs the other mode; the profile is still
  // fetched, but COM is neither counted nor ended.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  bool started = SUCCEEDED(hr);
  if (!started && hr != RPC_E_CHANGED_MODE) return nullptr;
  INetFwProfile* profile = nullptr;
  if (FAILED(FwGetCurrentProfile(&profile))) {
    if (started) CoUninitialize();
    return nullptr;
  }
  // Only calls that started COM themselves are counted, so FirewallCloseProfile must run on the
  // same thread to find the count.
  if (started) ++com_started;
  return profile;
}

void FirewallCloseProfile(INetFwProfile* profile) {
  if (!profile) return;
  ComRelease(profile);
  // A profile opened while the thread kept the other COM mode left the count untouched, so closing
  // it releases the profile only.
  if (com_started > 0) {
    --com_started;
    CoUninitialize();
  }
}

int FirewallIsPortOpen(int protocol, int port, int* open) {
  // The firewall state is ignored: the port is looked up even while the firewall is off. When
  // opening fails, *open is not written.
  return Standalone([&](INetFwProfile* profile, bool) {
    return FwProfileIsPortOpen(profile, Port16(port), static_cast<NET_FW_IP_PROTOCOL>(protocol), open);
  });
}

int FirewallAddPort(int protocol, int port, const char* name) {
  return Standalone([&](INetFwProfile* profile, bool on) {
    if (!on) return S_OK;
    uint16_t wide[128];
    // An empty name becomes an empty wide text, and FwProfileAddPort reports that as
    // E_OUTOFMEMORY, so the call returns 0.
    StrToWide(wide, sizeof wide, name);
    return FwProfileAddPort(profile, Port16(port), static_cast<NET_FW_IP_PROTOCOL>(protocol), wide);
  });
}

int FirewallRemovePort(int protocol, int port) {
  return Standalone([&](INetFwProfile* profile, bool on) {
    return on ? FwProfileRemovePort(profile, Port16(port), static_cast<NET_FW_IP_PROTOCOL>(protocol)) : S_OK;
  });
}

int FirewallIsApplicationAllowed(const char* image_path) {
  // Starts at 1 so that an off firewall reads as authorised; when it is on,
  // FwProfileIsApplicationAllowed first sets it to 0.
  int allowed = 1;
  int ok = Standalone([&](INetFwProfile* profile, bool on) {
    if (!on) return S_OK;
    uint16_t wide[260];
    StrToWide(wide, sizeof wide, image_path);
    return FwProfileIsApplicationAllowed(profile, wide, &allowed);
  });
  return ok && allowed ? 1 : 0;
}

int FirewallAddApplication(const char* image_path, const char* name) {
  return Standalone([&](INetFwProfile* profile, bool on) {
    if (!on) return S_OK;
    uint16_t path[260], text[128];
    StrToWide(path, sizeof path, image_path);
    StrToWide(text, sizeof text, name);
    return FwProfileAddApplication(profile, path, text);
  });
}

int FirewallOpenTempPort(int port, int log_errors) {
  int open = 0;
  // An open port, or a question that could not be answered, returns 0 so the caller knows this
  // call made no exception of its own.
  if (!FirewallIsPortOpen(NET_FW_IP_PROTOCOL_TCP, port, &open) || open) return 0;
  if (FirewallAddPort(NET_FW_IP_PROTOCOL_TCP, port, kTempPortName)) {
    // Logs the port as it was used, e.g. 65616 is logged as 80.
    LogNote("firewall", nullptr, "created temporary firewall exception for port %d", static_cast<int>(Port16(port)));
    return 1;
  }
  if (log_errors)
    LogError("firewall", nullptr, "temporary firewall exception for port %d not created",
             static_cast<int>(Port16(port)));
  return 0;
}

int FirewallCloseTempPort(int port, int log_errors) {
  // FirewallRemovePort also returns 1 while the firewall is off or when no enabled entry exists,
  // so this note is written in those cases too.
  if (FirewallRemovePort(NET_FW_IP_PROTOCOL_TCP, port)) {
    LogNote("firewall", nullptr, "removed temporary firewall exception for port %d", static_cast<int>(Port16(port)));
    return 1;
  }
  if (log_errors)
    LogError("firewall", nullptr, "temporary firewall exception for port %d not removed",
             static_cast<int>(Port16(port)));
  return 0;
}

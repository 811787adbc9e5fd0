// Firewall exceptions: open ports and authorised programs of the firewall's
// current profile (platform/win_netfw.h: nftables, table inet vaun).
//
// Profile level: the caller holds a profile (from FwGetCurrentProfile, with
// COM started on its thread); results are HRESULTs; texts are UTF-16. An
// entry missing from its list is no error: the answer is simply no.
//
// Stand-alone level: each call starts COM, opens the current profile, works
// and ends COM again; 8-bit texts; 1 for success, 0 for failure. Ports count
// as their low 16 bits. While the firewall is off, adding and removing do
// nothing and succeed.
#pragma once
#include <cstdint>

#include "platform/win32.h"

HRESULT FwGetCurrentProfile(INetFwProfile** profile);
HRESULT FwProfileIsEnabled(INetFwProfile* profile, int* enabled);
HRESULT FwProfileIsPortOpen(INetFwProfile* profile, LONG port, NET_FW_IP_PROTOCOL protocol, int* open);
// Nothing to do (S_OK) when the port is open already; E_OUTOFMEMORY for an
// empty name.
HRESULT FwProfileAddPort(INetFwProfile* profile, LONG port, NET_FW_IP_PROTOCOL protocol, const uint16_t* name);
// Nothing to do (S_OK) when the port is not open (also for a disabled entry,
// which stays).
HRESULT FwProfileRemovePort(INetFwProfile* profile, LONG port, NET_FW_IP_PROTOCOL protocol);
HRESULT FwProfileIsApplicationAllowed(INetFwProfile* profile, const uint16_t* image_path, int* allowed);
// Nothing to do (S_OK) when the program is authorised already; E_OUTOFMEMORY
// for an empty path or name.
HRESULT FwProfileAddApplication(INetFwProfile* profile, const uint16_t* image_path, const uint16_t* name);
void ComRelease(IUnknown* object);

// NULL on failure. COM stays started for the thread until
// FirewallCloseProfile; a thread already in the other COM mode keeps it.
INetFwProfile* FirewallOpenProfile(void);
void FirewallCloseProfile(INetFwProfile* profile);
// 1 when the question could be answered (open says how).
int FirewallIsPortOpen(int protocol, int port, int* open);
int FirewallAddPort(int protocol, int port, const char* name);
int FirewallRemovePort(int protocol, int port);
// 1 when the program is authorised or the firewall is off.
int FirewallIsApplicationAllowed(const char* image_path);
int FirewallAddApplication(const char* image_path, const char* name);
// Opens a TCP port under the name "ORVILEX Server" while a server runs: 0
// without a log line when the port is open already or the query fails.
int FirewallOpenTempPort(int port, int log_errors);
int FirewallCloseTempPort(int port, int log_errors);

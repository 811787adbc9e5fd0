// The firewall's classes, created through CoCreateInstance.
#pragma once
#include "platform/win_com.h"

#define PLATFORM_INTERNAL __attribute__((visibility("hidden")))

// REGDB_E_CLASSNOTREG for a class the firewall does not have, or when
// nftables is not installed.
PLATFORM_INTERNAL HRESULT NetFwCreateInstance(REFCLSID clsid, REFIID iid, void** out);

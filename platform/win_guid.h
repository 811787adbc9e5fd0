// GUIDs from the kernel's random source (version 4, RFC 4122 variant).
#pragma once
#include "platform/win_types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
typedef GUID UUID;
typedef LONG RPC_STATUS;

#define RPC_S_OK 0
#define RPC_S_UUID_NO_ADDRESS 1739

// RPC_S_OK, or RPC_S_UUID_NO_ADDRESS when the random source fails (the GUID is
// then zero).
PLATFORM_API RPC_STATUS UuidCreate(UUID* uuid);

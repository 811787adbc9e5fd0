// GUIDs: 122 random bits from the kernel, version 4 and RFC 4122 variant.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/win_guid.h"

RPC_STATUS UuidCreate(UUID* uuid) {
  if (!uuid) return RPC_S_UUID_NO_ADDRESS;
  unsigned char b[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop fills the rest from where it
  // stopped, and it retries a call cut short by a signal.
  while (got < sizeof b) {
    ssize_t r = getrandom(b + got, sizeof b - got, 0);
    if (r < 0 && errno == EINTR) continue;
    // Any other failure, or a zero return, zeroes the whole output instead of leaving it half
    // filled.
    if (r <= 0) {
      memset(uuid, 0, sizeof *uuid);
      return RPC_S_UUID_NO_ADDRESS;
    }
    got += size_t(r);
  }
  // Byte 6 gets a high nibble of 4 (the version) and byte 8 gets top bits 10 (the variant), which
  // leaves 122 random bits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // The fields are assembled big-endian, so b[6]=0x4A and b[7]=0x12 give Data3 0x4A12, with the
  // version at its top.
  uuid->Data1 = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
  uuid->Data2 = WORD((b[4] << 8) | b[5]);
  uuid->Data3 = WORD((b[6] << 8) | b[7]);
  memcpy(uuid->Data4, b + 8, 8);
  return RPC_S_OK;
}

// Network address texts and tests, URL decoding and hexadecimal texts.
//
// IPv4 values are 32-bit in network order: the first octet is the lowest byte
// in memory. Without an output buffer the texts go into static buffers (16
// bytes for IPv4, 64 for IPv6) that every such call overwrites.
#pragma once
#include <cstddef>
#include <cstdint>

// A client's network address as the request packet carries it: 24 bytes,
// byte for byte shared with the dialog host.
#pragma pack(push, 1)
struct NetAddress {
  int32_t family;  // 1 IPv4, 2 IPv6, other: no address
  uint8_t address[16];
  uint32_t scope_id;
};
#pragma pack(pop)
constexpr int kNetAddressSize = 24;
static_assert(sizeof(NetAddress) == kNetAddressSize);
static_assert(offsetof(NetAddress, family) == 0 && offsetof(NetAddress, address) == 4 &&
              offsetof(NetAddress, scope_id) == 20);

const char* NetAddressToText(char* out, int size, const NetAddress* address);
const char* Ipv4ToText(char* out, int size, uint32_t ipv4);
// "[...]" with the scope as "%<id>"; NULL when bytes is NULL.
const char* Ipv6ToText(char* out, int size, const uint8_t* bytes, uint32_t scope_id);
int NetAddressIsLocal(const NetAddress* address);
int Ipv4IsLocal(uint32_t ipv4);
int Ipv6IsLocal(const uint8_t* bytes);
int NetAddressEqual(const NetAddress* a, const NetAddress* b);
void UrlDecode(char* text);
void SlashToBackslash(char* text);
// Two lower-case digits per byte and a terminating zero (out holds
// 2 * length + 1 bytes); returns 2 * length.
int HexEncode(char* out, const uint8_t* bytes, int length);
// Bytes from pairs of hexadecimal digits; blanks and tabs are skipped without
// breaking a pair, any other non-digit ends the input. Returns
// (strlen(text) + 1) / 2, the room out must have.
int HexDecode(uint8_t* out, const char* text);
int HexDigitValueOrZero(int ch);
// 2: the HTTP server library offers URL groups; 1: it loads without them;
// 0: it does not load.
int HttpApiLevel(void);

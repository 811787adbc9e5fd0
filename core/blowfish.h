// The Blowfish cipher and the byte-stream mode that scrambles profile values.
#pragma once
#include <cstdint>

struct BlowfishContext {
  uint32_t p_array[18];
  uint32_t s_boxes[4][256];
};

// The key schedule (key of 1 to 56 bytes; longer keys use their first 72
// bytes as the P-array allows).
void BlowfishInit(BlowfishContext* ctx, const unsigned char* key, int key_length);
// Enciphers / deciphers one 64-bit block in place (16 rounds).
void BlowfishEncipher(const BlowfishContext* ctx, uint32_t* left, uint32_t* right);
void BlowfishDecipher(const BlowfishContext* ctx, uint32_t* left, uint32_t* right);
uint32_t BlowfishF(const BlowfishContext* ctx, uint32_t x);
// Scrambles (descramble 0) or unscrambles (non-zero) length bytes in place:
// each byte is XORed with the low byte of the enciphered 64-bit register,
// which then shifts left by 8 bits and takes in the plain byte.
void BlowfishScramble(const unsigned char* key, int key_length, void* data, int length, int descramble);

// Blowfish (16 rounds) and the byte-stream mode of the profile's scrambled
// values.
#include "core/blowfish.h"

#include <cstring>

#include "core/blowfish_tables.h"

namespace {
// Start value of the stream register, the same in every deliverable.
const uint32_t kStreamStartLeft = 0x76617531u;   // "vau1"
const uint32_t kStreamStartRight = 0x6F787020u;  // "oxp "
}  // namespace

// Mixes the four bytes of x through the four S-boxes, with the high byte going into box 0; the
// additions wrap modulo 2 to the 32.
uint32_t BlowfishF(const BlowfishContext* ctx, uint32_t x) {
  uint32_t a = ctx->s_boxes[0][x >> 24];
  uint32_t b = ctx->s_boxes[1][(x >> 16) & 0xFF];
  uint32_t c = ctx->s_boxes[2][(x >> 8) & 0xFF];
  uint32_t d = ctx->s_boxes[3][x & 0xFF];
  return ((a + b) ^ c) + d;
}

// Each of the sixteen rounds XORs a P entry into the left half, feeds that half through F into the
// right half, and swaps them; the last two P entries then whiten the halves.
void BlowfishEncipher(const BlowfishContext* ctx, uint32_t* left, uint32_t* right) {
  uint32_t l = *left, r = *right;
  for (int i = 0; i < 16; i++) {
    l ^= ctx->p_array[i];
    r ^= BlowfishF(ctx, l);
    uint32_t t = l;
    l = r;
    r = t;
  }
  uint32_t t = l;  // undo the last swap
  l = r;
  r = t;
  r ^= ctx->p_array[16];
  l ^= ctx->p_array[17];
  *left = l;
  *right = r;
}

// Runs the rounds of BlowfishEncipher backwards, with P entries 17 down to 2 and then 1 and 0, so
// it inverts BlowfishEncipher under the same context.
void BlowfishDecipher(const BlowfishContext* ctx, uint32_t* left, uint32_t* right) {
  uint32_t l = *left, r = *right;
  for (int i = 17; i > 1; i--) {
    l ^= ctx->p_array[i];
    r ^= BlowfishF(ctx, l);
    uint32_t t = l;
    l = r;
    r = t;
  }
  uint32_t t = l;
  l = r;
  r = t;
  r ^= ctx->p_array[1];
  l ^= ctx->p_array[0];
  *left = l;
  *right = r;
}

void BlowfishInit(BlowfishContext* ctx, const unsigned char* key, int key_length) {
  memcpy(ctx->p_array, kBlowfishInitP, sizeof ctx->p_array);
  memcpy(ctx->s_boxes, kBlowfishInitS, sizeof ctx->s_boxes);
  if (key && key_length > 0) {
    int k = 0;
    for (int i = 0; i < 18; i++) {
      uint32_t word = 0;
      for (int j = 0; j < 4; j++) {
        word = (word << 8) | key[k];
        // The key bytes repeat cyclically, four to a big-endian word: a 3-byte key k0 k1 k2 gives
        // the words k0k1k2k0, k1k2k0k1 and so on.
        k = (k + 1) % key_length;
      }
      ctx->p_array[i] ^= word;
    }
  }
  // A zero block is enciphered over and over, and each result replaces the next two P entries and
  // then the S entries: 9 blocks for P and 512 for the S-boxes, each depending on all earlier
  // ones.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    BlowfishEncipher(ctx, &l, &r);
    ctx->p_array[i] = l;
    ctx->p_array[i + 1] = r;
  }
  for (int box = 0; box < 4; box++) {
    for (int i = 0; i < 256; i += 2) {
      BlowfishEncipher(ctx, &l, &r);
      ctx->s_boxes[box][i] = l;
      ctx->s_boxes[box][i + 1] = r;
    }
  }
}

void BlowfishScramble(const unsigned char* key, int key_length, void* data, int length, int descramble) {
  if (!data || length <= 0) return;
  BlowfishContext* ctx = new BlowfishContext;  // 4 KiB: kept off small thread stacks
  BlowfishInit(ctx, key, key_length);
  uint32_t l = kStreamStartLeft, r = kStreamStartRight;
  unsigned char* p = static_cast<unsigned char*>(data);
  for (int i = 0; i < length; i++) {
    BlowfishEncipher(ctx, &l, &r);
    unsigned char in = p[i];
    unsigned char out = static_cast<unsigned char>(in ^ (r & 0xFF));
    p[i] = out;
    // The register always takes in the plain byte, the input when scrambling and the output when
    // unscrambling, so both directions run through the same register values.
    unsigned char plain = descramble ? out : in;
    l = (l << 8) | (r >> 24);
    r = (r << 8) | plain;
  }
  // Wipes the key schedule before freeing it.
  memset(ctx, 0, sizeof *ctx);
  delete ctx;
}

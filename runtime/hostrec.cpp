/*
 * Stores four 16-bit values into the host record's host words at offset 0x860.
 */
#include "runtime/hostrec.h"

// A null record is ignored, and no other byte of the record is written.
void SetHostWords(HostRecord* rec, int16_t w0, int16_t w1, int16_t w2, int16_t w3) {
  if (!rec) return;
  rec->host_words[0] = w0;
  rec->host_words[1] = w1;
  rec->host_words[2] = w2;
  rec->host_words[3] = w3;
}

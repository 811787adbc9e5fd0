// CCITT Group 4 (T.6) coding of black-and-white pages in memory: the data
// that a TIFF strip of a Group 4 page and a PDF image with the
// CCITTFaxDecode filter both hold.
#pragma once
#include <cstdint>

// Codes height rows of width pixels, each row_bytes long, one bit per pixel
// with the leftmost pixel in the most significant bit and 1 for black. The
// coded data (first bit in the most significant bit of each byte, ended by
// the end-of-block code and padded with 0 bits to a whole byte: the bytes
// libtiff's fax codec writes for the rows) is handed back in a heap buffer
// (*out, the caller frees it) with its length; -1 with *out null when coding
// fails.
int G4Encode(const uint8_t* rows, int width, int height, int row_bytes, uint8_t** out);
// The same through libtiff's own fax codec, into a TIFF held in memory: the
// coding the tests and the benchmark hold G4Encode against.
int G4EncodeLibtiff(const uint8_t* rows, int width, int height, int row_bytes, uint8_t** out);

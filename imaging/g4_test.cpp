// Group 4 coding: our coder gives the bytes of libtiff's own fax codec for
// the same rows, over pages that reach every mode and run length.
#include "imaging/g4.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Rows {
  int width, height, row_bytes;
  std::vector<uint8_t> bits;
  Rows(int w, int h, int extra = 0)
      : width(w), height(h), row_bytes((w + 7) / 8 + extra), bits((size_t)row_bytes * h) {}
  void Set(int x, int y) { bits[(size_t)y * row_bytes + x / 8] |= (uint8_t)(0x80 >> (x % 8)); }
};

std::string Coded(int (*coder)(const uint8_t*, int, int, int, uint8_t**), const Rows& r) {
  uint8_t* out = nullptr;
  int n = coder(r.bits.data(), r.width, r.height, r.row_bytes, &out);
  std::string s = n > 0 && out ? std::string((const char*)out, (size_t)n) : "<failed " + std::to_string(n) + ">";
  free(out);
  return s;
}

// Pages of several kinds: text-like runs of random lengths, rows copied
// from the row above with edges moved by up to 4 pixels (vertical and pass
// modes), long runs beyond 2560 pixels, single pixels, and a checkerboard.
Rows MakePage(int kind, int width, int height, int extra, uint32_t seed) {
  Rows r(width, height, extra);
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int y = 0; y < height; y++) {
    switch (kind) {
      case 0:  // text-like
        for (int x = 0; x < width;) {
          int run = 1 + (int)(next() % (next() % 4 == 0 ? 300 : 12));
          if (next() & 1)
            for (int i = x; i < x + run && i < width; i++) r.Set(i, y);
          x += run;
        }
        break;
      case 1:  // edges drifting from row to row
        for (int b = 0; b < 6; b++) {
          int from = (int)((b * width / 6 + (next() % 9) - 4 + y) % width), len = 1 + (int)(next() % (width / 8 + 1));
          for (int i = from < 0 ? 0 : from; i < from + len && i < width; i++) r.Set(i, y);
        }
        break;
      case 2:  // long runs: black from a random start to the end, or a white row
        if (y % 3) {
          for (int i = (int)(next() % (width / 4 + 1)); i < width; i++) r.Set(i, y);
        }
        break;
      case 3:  // checkerboard
        for (int i = y % 2; i < width; i += 2) r.Set(i, y);
        break;
      case 4:  // black at the edges only
        r.Set(0, y);
        r.Set(width - 1, y);
        break;
    }
  }
  // Padding bits beyond the width are not part of the page.
  if (extra || width % 8)
    for (int y = 0; y < height; y += 2) r.bits[(size_t)y * r.row_bytes + r.row_bytes - 1] |= 0x01;
  return r;
}

TEST(G4Encode, TheBytesOfLibtiffsCoder) {
  const int widths[] = {1, 7, 8, 31, 32, 33, 100, 1728, 2432, 6000};
  uint32_t seed = 7;
  for (int kind = 0; kind < 5; kind++) {
    for (int width : widths) {
      for (int extra : {0, 3}) {
        Rows page = MakePage(kind, width, kind == 3 ? 9 : 40, extra, seed++);
        ASSERT_EQ(Coded(G4EncodeLibtiff, page).rfind("<failed", 0), std::string::npos);
        EXPECT_EQ(Coded(G4Encode, page), Coded(G4EncodeLibtiff, page))
            << "kind " << kind << " width " << width << " padding " << extra;
      }
    }
  }
  // All white and all black.
  for (uint8_t fill : {0x00, 0xFF}) {
    Rows page(1728, 50);
    std::fill(page.bits.begin(), page.bits.end(), fill);
    EXPECT_EQ(Coded(G4Encode, page), Coded(G4EncodeLibtiff, page)) << (int)fill;
  }
}

TEST(G4Encode, RefusesRowsItCannotCode) {
  Rows page(16, 2);
  uint8_t* out = (uint8_t*)&page;
  EXPECT_EQ(G4Encode(nullptr, 16, 2, 2, &out), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(G4Encode(page.bits.data(), 0, 2, 2, &out), -1);
  EXPECT_EQ(G4Encode(page.bits.data(), 16, 0, 2, &out), -1);
  EXPECT_EQ(G4Encode(page.bits.data(), 17, 2, 2, &out), -1);  // rows shorter than the width
}

}  // namespace

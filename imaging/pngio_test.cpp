// PNG input and output. Files to read are made by Python with zlib (no
// libpng involved); files written are checked by pngcheck and decoded by
// Python, and read back by our reader only as a second check.
#include "imaging/pngio.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/pdf.h"
#include "imaging/sff.h"
#include "imaging/tiffpages.h"
#include "testsupport/files_testutil.h"

using testsupport::LogWatch;

namespace {

// mk: writes a PNG from a description; dump: prints a PNG's header and its
// pixels (after undoing the row filters) as hex, one line per row.
const char kPngTool[] = R"PY(
import struct, sys, zlib

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

def mk(path, width, height, color_type, depth, rows_hex, extra=''):
    data = b''.join(b'\x00' + bytes.fromhex(r) for r in rows_hex.split('/'))
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, color_type, 0, 0, 0))
    for part in filter(None, extra.split(',')):
        kind, hexdata = part.split(':')
        out += chunk(kind.encode(), bytes.fromhex(hexdata))
    out += chunk(b'IDAT', zlib.compress(data)) + chunk(b'IEND', b'')
    open(path, 'wb').write(out)

def dump(path):
    d = open(path, 'rb').read()
    assert d[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
    pos, idat, texts = 8, b'', []
    while pos < len(d):
        n, kind = struct.unpack('>I4s', d[pos:pos + 8])
        body = d[pos + 8:pos + 8 + n]
        assert struct.unpack('>I', d[pos + 8 + n:pos + 12 + n])[0] == zlib.crc32(kind + body) & 0xffffffff, 'crc'
        if kind == b'IHDR':
            w, h, depth, ct, comp, filt, inter = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        elif kind == b'tEXt':
            texts.append(body.replace(b'\x00', b'=').decode('latin-1'))
        pos += 12 + n
    print('%dx%d depth %d type %d interlace %d' % (w, h, depth, ct, inter))
    for t in texts:
        print('text ' + t)
    raw, bpp, stride = zlib.decompress(idat), 4, w * 4
    prev = bytearray(stride)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        if h <= 16:
            print(line.hex())
        prev = line

if sys.argv[1] == 'mk':
    for i in range(2, len(sys.argv), 7):
        a = sys.argv[i:i + 7]
        mk(a[0], int(a[1]), int(a[2]), int(a[3]), int(a[4]), a[5], a[6])
else:
    dump(sys.argv[2])
)PY";

// The system's Python starts faster than a wrapper found first on the path.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string Scratch() {
  static std::string dir = [] {
    std::string d = testsupport::ScratchDir("png");
    testsupport::WriteText(d + "/pngtool.py", kPngTool);
    return d;
  }();
  return dir;
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* f = popen((command + " 2>&1").c_str(), "r");
  if (!f) return "<popen failed>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int status = pclose(f);
  if (status != 0) out += "<exit " + std::to_string(status) + ">";
  return out;
}

struct PngSpec {
  const char* name;
  int w, h, color_type, depth;
  const char* rows;   // one hex string per PNG row, top row first, '/' between
  const char* extra;  // further chunks before IDAT: "PLTE:hex,tRNS:hex"
};

// Makes the files in one run of Python.
void MakePngs(const std::vector<PngSpec>& specs) {
  std::string command = Python() + " " + Scratch() + "/pngtool.py mk";
  for (const PngSpec& s : specs) {
    command += " " + Scratch() + "/" + s.name + " " + std::to_string(s.w) + " " + std::to_string(s.h) + " " +
               std::to_string(s.color_type) + " " + std::to_string(s.depth) + " '" + s.rows + "' '" + s.extra + "'";
  }
  EXPECT_EQ(RunCommand(command), "");
}

std::string Dump(const std::string& path) {
  return RunCommand(Python() + " " + Scratch() + "/pngtool.py dump " + path);
}

TEST(PngRead, ConvertsEveryColourTypeToPagePixels) {
  struct Case {
    PngSpec png;
    uint32_t top[3];   // pixels of row 0
    uint32_t bottom0;  // pixel 0 of the last row
  } cases[] = {
      {{"rgb.png", 2, 2, 2, 8, "0a141e28323c/010203040506", ""}, {0xFF0A141E, 0xFF28323C}, 0xFF010203},
      {{"rgba.png", 1, 2, 6, 8, "0a141e28/ffffff00", ""}, {0x280A141E}, 0x00FFFFFF},
      {{"gray.png", 2, 1, 0, 8, "4dff", ""}, {0xFF4D4D4D, 0xFFFFFFFF}, 0xFF4D4D4D},
      {{"grayalpha.png", 1, 1, 4, 8, "4d09", ""}, {0x094D4D4D}, 0x094D4D4D},
      {{"palette.png", 2, 1, 3, 8, "0100", "PLTE:010203c86432"}, {0xFFC86432, 0xFF010203}, 0xFFC86432},
      {{"palette-trns.png", 2, 1, 3, 8, "0001", "PLTE:010203c86432,tRNS:80"}, {0x80010203, 0xFFC86432}, 0x80010203},
      {{"rgb16.png", 1, 1, 2, 16, "123456789abc", ""}, {0xFF12569A}, 0xFF12569A},
      {{"gray1.png", 3, 1, 0, 1, "a0", ""}, {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}, 0xFFFFFFFF},
      {{"gray-trns.png", 2, 1, 0, 8, "0080", "tRNS:0000"}, {0x00000000, 0xFF808080}, 0x00000000},
      {{"palette4.png", 2, 1, 3, 4, "10", "PLTE:000000ffffff"}, {0xFFFFFFFF, 0xFF000000}, 0xFFFFFFFF},
  };
  std::vector<PngSpec> specs;
  for (const Case& c : cases) specs.push_back(c.png);
  MakePngs(specs);
  for (const Case& c : cases) {
    const PngSpec& s = c.png;
    PageBitmap* page = nullptr;
    ASSERT_EQ(PNGRead(&page, (Scratch() + "/" + s.name).c_str()), 1) << s.name;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width, s.w) << s.name;
    EXPECT_EQ(page->height, s.h) << s.name;
    EXPECT_EQ(page->color_class, 0);
    EXPECT_EQ(page->description, nullptr);
    for (int x = 0; x < s.w; x++) EXPECT_EQ(BmpGetPixel(page, x, 0), c.top[x]) << s.name << " x " << x;
    EXPECT_EQ(BmpGetPixel(page, 0, s.h - 1), c.bottom0) << s.name;
    BmpFree(page);
  }
}

TEST(PngRead, BadFilesFailWithoutAPage) {
  std::string dir = Scratch();
  testsupport::WriteText(dir + "/empty.png", "");
  testsupport::WriteText(dir + "/text.png", "this is not a picture at all");
  testsupport::WriteText(dir + "/signature.png", std::string("\x89PNG\r\n\x1a\n", 8));
  MakePngs({{"good.png", 4, 2, 2, 8, "000000000000000000000000/000000000000000000000000", ""},
            {"huge.png", 40000, 1, 0, 8, "00", ""},
            {"zerowidth.png", 0, 1, 0, 8, "", ""},
            {"baddepth.png", 1, 1, 2, 3, "000000", ""}});
  std::string good = dir + "/good.png";
  std::string bytes = testsupport::ReadFile(good);
  testsupport::WriteText(dir + "/truncated.png", bytes.substr(0, bytes.size() - 30));
  std::string bad_crc = bytes;
  bad_crc[29] ^= 0x55;  // the IHDR checksum
  testsupport::WriteText(dir + "/badcrc.png", bad_crc);

  const char* names[] = {"missing.png", "empty.png", "text.png",      "signature.png", "truncated.png",
                         "badcrc.png",  "huge.png",  "zerowidth.png", "baddepth.png"};
  testing::internal::CaptureStderr();
  for (const char* name : names) {
    PageBitmap* page = (PageBitmap*)1;
    EXPECT_EQ(PNGRead(&page, (dir + "/" + name).c_str()), -1) << name;
    EXPECT_EQ(page, nullptr) << name;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "reading errors are silent";
  EXPECT_EQ(PNGRead(nullptr, good.c_str()), -1);
  PageBitmap* page = nullptr;
  EXPECT_EQ(PNGRead(&page, nullptr), -1);
  ASSERT_EQ(PNGRead(&page, good.c_str()), 1) << "the file the bad ones were made from";
  BmpFree(page);
}

// An interlaced picture (Adam7: seven passes over sub-images) comes out
// whole, every pixel where it belongs; pngcheck holds the file to be sound.
TEST(PngRead, InterlacedPictureIsPutTogether) {
  const int w = 8, h = 8;
  auto value = [](int x, int y) { return static_cast<char>((x * 16 + y * 3) & 0xFF); };
  const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};  // x0, y0, dx, dy
  std::string raw;
  for (const auto& p : passes)
    for (int y = p[1]; y < h; y += p[3]) {
      raw += '\0';
      for (int x = p[0]; x < w; x += p[2]) raw += value(x, y);
    }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(&packed[0]), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                     static_cast<uLong>(raw.size())),
            Z_OK);
  packed.resize(packed_size);
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const char* type, const std::string& data) {
    std::string body = std::string(type, 4) + data;
    return be32(static_cast<uint32_t>(data.size())) + body +
           be32(static_cast<uint32_t>(
               crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) +
                    chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x00\x00\x00\x01", 5)) + chunk("IDAT", packed) +
                    chunk("IEND", "");
  std::string path = Scratch() + "/interlaced.png";
  testsupport::WriteText(path, png);
  std::string check = RunCommand("pngcheck " + path);
  ASSERT_NE(check.find("OK: "), std::string::npos) << check;
  ASSERT_NE(check.find("interlaced"), std::string::npos) << check;
  PageBitmap* page = nullptr;
  ASSERT_EQ(PNGRead(&page, path.c_str()), 1);
  ASSERT_EQ(page->width, w);
  ASSERT_EQ(page->height, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t g = static_cast<uint8_t>(value(x, y));
      EXPECT_EQ(BmpRow(page, y)[x], 0xFF000000u | g << 16 | g << 8 | g) << x << "," << y;
    }
  BmpFree(page);
}

TEST(PngWrite, FullSizeRgbaCheckedByIndependentTools) {
  PageBitmap* page = BmpCreate(3, 2, BMP_WHITE);
  ASSERT_NE(page, nullptr);
  BmpSetPixel(page, 0, 0, 0xFF102030);  // red 0x10, green 0x20, blue 0x30
  BmpSetPixel(page, 1, 0, 0x00FFFFFF);  // fully transparent
  BmpSetPixel(page, 2, 1, 0x80010203);
  std::string path = Scratch() + "/full.png";
  ASSERT_EQ(PNGWrite(path.c_str(), page, 0, 0), 1);
  EXPECT_EQ(RunCommand("pngcheck -q " + path), "");
  EXPECT_EQ(Dump(path),
            "3x2 depth 8 type 6 interlace 0\n"
            "text Software=VAUNDM 3.0.22-30\n"
            "102030ffffffff00ffffffff\n"
            "ffffffffffffffff01020380\n");
  // Our reader gives the page back.
  PageBitmap* back = nullptr;
  ASSERT_EQ(PNGRead(&back, path.c_str()), 1);
  for (int y = 0; y < 2; y++) {
    for (int x = 0; x < 3; x++) EXPECT_EQ(BmpGetPixel(back, x, y), BmpGetPixel(page, x, y)) << x << "," << y;
  }
  BmpFree(back);
  // A page whose fourth bytes are 0 is fully transparent.
  BmpFill(page, 0x00000000);
  ASSERT_EQ(PNGWrite(path.c_str(), page, -1, 0), 1);
  EXPECT_EQ(Dump(path),
            "3x2 depth 8 type 6 interlace 0\ntext Software=VAUNDM 3.0.22-30\n"
            "000000000000000000000000\n000000000000000000000000\n");
  BmpFree(page);
}

TEST(PngWrite, ReducedByAWholeFactorToFitTheBox) {
  // A 2 x 2 block with alpha 255, 255, 0, 0 becomes alpha 127; colours are
  // averaged the same way. The odd last column and row are not used.
  PageBitmap* page = BmpCreate(5, 3, BMP_WHITE);
  ASSERT_NE(page, nullptr);
  BmpSetPixel(page, 0, 0, 0xFF000000);
  BmpSetPixel(page, 1, 0, 0xFF0000FF);
  BmpSetPixel(page, 0, 1, 0x00FF0000);
  BmpSetPixel(page, 1, 1, 0x0000FF00);
  std::string path = Scratch() + "/block.png";
  ASSERT_EQ(PNGWrite(path.c_str(), page, 2, 0), 1);
  EXPECT_EQ(Dump(path),
            "2x1 depth 8 type 6 interlace 0\ntext Software=VAUNDM 3.0.22-30\n"
            "3f3f3f7fffffffff\n");
  BmpFree(page);

  // The small picture of a fax page: 216 x 292 fits 1728 x 2338 with k = 8;
  // 1728 x 2400 needs k = 9 and gives 192 x 266.
  struct {
    int w, h, out_w, out_h;
  } sizes[] = {{1728, 2338, 216, 292}, {1728, 2400, 192, 266}};
  for (auto& s : sizes) {
    PageBitmap* fax = BmpCreate(s.w, s.h, BMP_WHITE);
    ASSERT_NE(fax, nullptr);
    std::string out = Scratch() + "/fax.png";
    ASSERT_EQ(PNGWrite(out.c_str(), fax, 216, 292), 1);
    EXPECT_EQ(RunCommand("pngcheck -q " + out), "");
    EXPECT_EQ(Dump(out), std::to_string(s.out_w) + "x" + std::to_string(s.out_h) +
                             " depth 8 type 6 interlace 0\ntext Software=VAUNDM 3.0.22-30\n");
    BmpFree(fax);
  }
}

// A black-and-white page written from its bits gives the same file as the
// same page written from its pixels: reduced by whole factors (counting the
// black bits of each block) and at full size, with widths that end inside a
// byte and blocks that straddle bytes.
TEST(PngWrite, FromBitsTheSameFileAsFromPixels) {
  struct {
    int w, h, box_w, box_h;
  } cases[] = {{1728, 2338, 216, 292}, {1727, 2400, 216, 292}, {61, 37, 9, 0}, {13, 5, 0, 0}};
  uint32_t seed = 12345;
  for (auto& c : cases) {
    BitPage bits;
    ASSERT_EQ(BitPageInit(&bits, c.w, c.h), 1);
    // Text-like rows: runs of random length, some rows blank.
    for (int y = 0; y < c.h; y++) {
      uint8_t* row = bits.bits + (size_t)y * bits.row_bytes;
      if (y % 7 == 3) continue;
      for (int x = 0; x < c.w;) {
        seed = seed * 1103515245u + 12345u;
        int run = 1 + (int)((seed >> 16) % 23);
        bool black = (seed >> 8) & 1;
        for (int i = x; i < x + run && i < c.w; i++)
          if (black) row[i >> 3] = (uint8_t)(row[i >> 3] | (0x80 >> (i & 7)));
        x += run;
      }
    }
    PageBitmap page;
    ASSERT_EQ(BitPageToBitmap(&bits, &page), 1);
    std::string from_bits = Scratch() + "/bits.png", from_pixels = Scratch() + "/pixels.png";
    ASSERT_EQ(PNGWriteBits(from_bits.c_str(), &bits, c.box_w, c.box_h), 1);
    ASSERT_EQ(PNGWrite(from_pixels.c_str(), &page, c.box_w, c.box_h), 1);
    EXPECT_EQ(testsupport::ReadFile(from_bits), testsupport::ReadFile(from_pixels)) << c.w << "x" << c.h;
    EXPECT_EQ(RunCommand("pngcheck -q " + from_bits), "");
    BmpDestroy(&page);
    BitPageFree(&bits);
  }
}

TEST(PngWrite, FailuresLeaveTheOldFile) {
  PageBitmap* page = BmpCreate(1, 1000, BMP_WHITE);
  ASSERT_NE(page, nullptr);
  LogWatch log;
  std::string nowhere = Scratch() + "/no-such-folder/x.png";
  EXPECT_EQ(PNGWrite(nowhere.c_str(), page, 0, 0), 0);
  // Fitting 1 x 1000 into 10 x 10 leaves no column: libpng refuses the header.
  std::string empty = Scratch() + "/empty-picture.png";
  testsupport::WriteText(empty, "old");
  EXPECT_EQ(PNGWrite(empty.c_str(), page, 10, 10), 0);
  // The file is replaced only by a whole picture: the old one stays.
  EXPECT_EQ(testsupport::ReadFile(empty), "old");
  std::string logged = log.Text();
  EXPECT_NE(logged.find("error files <" + nowhere + ">: cannot write (2 "), std::string::npos) << logged;
  EXPECT_EQ(logged.find("error png <" + nowhere), std::string::npos) << logged;
  EXPECT_NE(logged.find("error png: write error: "), std::string::npos) << logged;
  EXPECT_EQ(PNGWrite(empty.c_str(), nullptr, 0, 0), 0);
  BmpDestroy(page);
  EXPECT_EQ(PNGWrite(empty.c_str(), page, 0, 0), 0) << "a released page";
  EXPECT_EQ(testsupport::ReadFile(empty), "old");
  BmpFree(page);
}

// A path that names a device: every writer reports the failed write and
// leaves the device where it was, neither removed as a half-written file nor
// replaced by a new one. The node is the full device, made in the scratch
// folder, on which every write fails.
TEST(Writers, LeaveADevicePathAlone) {
  std::string node = Scratch() + "/full";
  const char* path = node.c_str();
  struct {
    const char* writer;
    int (*write)(const char* path, const PageBitmap* page);
  } writers[] = {
      {"PNGWrite", [](const char* p, const PageBitmap* page) { return PNGWrite(p, page, 0, 0); }},
      {"TIFFWrite", [](const char* p, const PageBitmap* page) { return TIFFWrite(p, page, 1); }},
      {"TIFFAppend", [](const char* p, const PageBitmap* page) { return TIFFAppend(p, page, 1); }},
      {"PDFWrite", [](const char* p, const PageBitmap* page) { return PDFWrite(p, page, 1); }},
      {"SFFWrite", [](const char* p, const PageBitmap* page) { return SFFWrite(p, page, 1); }},
  };
  if (mknod(path, S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "no device nodes here";
  // A writer that copied the device's endless content would stop at this
  // limit instead of filling the disk.
  rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = 16 << 20;
  sighandler_t old_signal = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limit);
  PageBitmap* page = BmpCreate(64, 64, BMP_WHITE);
  ASSERT_NE(page, nullptr);
  BmpSetPixel(page, 3, 3, BMP_BLACK);
  for (auto& w : writers) {
    unlink(path);
    mknod(path, S_IFCHR | 0666, makedev(1, 7));
    EXPECT_EQ(w.write(path, page), 0) << w.writer;
    struct stat st;
    EXPECT_TRUE(stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 7)) << w.writer;
  }
  unlink(path);
  BmpFree(page);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_signal);
}

}  // namespace

// Fax imaging side by side with a peer that does the same work with libtiff
// (and libpng) directly, in one run on the same pages: a dense text page
// rendered by Ghostscript as a Group 4 fax TIFF at 204 x 196 and at 204 x 98
// dpi, put together into documents of 1, 20, 100 and 500 pages.
//
// Jobs (processor time per page, of the fastest run, since the machine may
// be shared; ours and the peer's runs alternate, so both meet the same load):
//   convert    TIFF -> SFF + PDF + TIFF + PNG (ConvertDocFile; the peer decodes
//              each page to one bit per pixel, doubles the rows of a 204 x 98
//              page and centres it on the fax page as ours does, codes it once
//              in Group 4 with libtiff's fax codec for the TIFF and the PDF
//              (ours with its own coder, the same bytes), codes its SFF lines
//              through libtiff's Modified Huffman coder into memory and writes
//              each page's lines at once, as ours does, and reduces the first
//              page for the PNG). Each conversion runs in a fresh process of
//              its own; its memory is that process's whole peak (ours reads
//              the file one page at a time, the peer through libtiff, which
//              maps it).
//   g4decode   reading the G4 TIFF pages at one bit per pixel
//   sffdecode  reading the SFF pages at one bit per pixel (the peer: the same
//              lines as a Modified Huffman TIFF decoded by libtiff)
//   read32     TIFFReadAll: every page into 32-bit pixels, kept (the peer:
//              TIFFReadRGBAImageOriented into a raster per page, rows doubled
//              at 204 x 98 as ours)
//   sffread32  SFFParse: every page into 32-bit pixels, kept (the peer: the
//              Modified Huffman TIFF through TIFFReadRGBAImageOriented)
//   pdf        a one-page PDF of a black-and-white fax page (time and size)
//   tosff      TIFFToSFF: the G4 TIFF into an SFF document in memory (the
//              peer: read at one bit per pixel, centred, its lines through
//              libtiff's Modified Huffman coder, as for convert)
// After the benchmarks a table gives ours, the peer's and the ratio.
//
//   build/demo/bench/imaging_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "core/files.h"
#include "imaging/fax.h"
#include "imaging/g4.h"
#include "imaging/pdf.h"
#include "imaging/sff.h"
#include "imaging/tiffmem.h"
#include "imaging/tiffpages.h"
#include "scratch.h"
#include "sidebyside.h"

extern char** environ;

namespace {

using namespace sidebyside;

const int kPageCounts[] = {1, 20, 100, 500};

std::string Scratch(const std::string& name) { return BenchScratchFolder("imaging-bench-") + name; }

std::string ReadAll(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  // Sized once: a string grown by doubling would hold the old and the new
  // copy at once, and the conversion's peak would count the harness.
  if (fseek(f, 0, SEEK_END) == 0) {
    long size = ftell(f);
    if (size > 0) s.reserve(static_cast<size_t>(size));
    rewind(f);
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

long FileSize(const std::string& path) { return static_cast<long>(ReadAll(path).size()); }

// The dense text page at the resolution (196 or 98 lines per inch), and the
// document of n such pages; made once per run.
std::string PageTiff(int yres) {
  std::string tif = Scratch("page" + std::to_string(yres) + ".tif");
  if (access(tif.c_str(), F_OK) == 0) return tif;
  std::string ps = Scratch("text.ps");
  FILE* f = fopen(ps.c_str(), "w");
  fprintf(f, "%%!PS\n/Courier findfont 8 scalefont setfont\n");
  fprintf(f, "0 1 108 { /i exch def 24 826 i 7.4 mul sub moveto\n");
  fprintf(
      f,
      "(Faxabruf %%%%03d: Sehr geehrte Damen und Herren, anbei die Unterlagen zu Ihrer Anfrage vom 12.) show } for\n");
  fprintf(f, "showpage\n");
  fclose(f);
  int rows = yres == 196 ? 2292 : 1146;
  std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffg4 -r204x" + std::to_string(yres) + " -g1728x" +
                    std::to_string(rows) + " -sOutputFile=" + tif + " " + ps;
  if (system(cmd.c_str()) != 0) fprintf(stderr, "ghostscript failed: %s\n", cmd.c_str());
  return tif;
}

std::string DocTiff(int yres, int pages) {
  std::string doc = Scratch("doc" + std::to_string(yres) + "-" + std::to_string(pages) + ".tif");
  if (access(doc.c_str(), F_OK) == 0) return doc;
  std::string page = PageTiff(yres);
  std::string cmd = "tiffcp";
  for (int i = 0; i < pages; i++) cmd += " " + page;
  cmd += " " + doc;
  if (system(cmd.c_str()) != 0) fprintf(stderr, "tiffcp failed\n");
  return doc;
}

// ---------------------------------------------------------------------------
// The peer: libtiff directly, one bit per pixel (1 for black), one page at a
// time.

struct PeerPage {
  int width = 0, height = 0, row_bytes = 0;
  std::vector<uint8_t> bits;
};

// The current directory as one bit per pixel, rows repeated for normal
// resolution.
bool PeerRead(TIFF* tif, PeerPage* page) {
  uint32_t w = 0, h = 0;
  float xres = 0, yres = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
  int repeat = yres > 0 && xres >= 1.5f * yres ? 2 : 1;
  page->width = (int)w;
  page->height = (int)h * repeat;
  page->row_bytes = ((int)w + 7) / 8;
  page->bits.resize((size_t)page->row_bytes * page->height);
  for (uint32_t y = 0; y < h; y++) {
    uint8_t* row = &page->bits[(size_t)y * repeat * page->row_bytes];
    if (TIFFReadScanline(tif, row, y, 0) < 0) return false;
    if (repeat == 2) memcpy(row + page->row_bytes, row, page->row_bytes);
  }
  return true;
}

// Every page of the file read by the peer, one after the other.
void PeerReadAll(const std::string& path, int pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return;
  PeerPage page;
  for (int i = 0; i < pages; i++) {
    if (i > 0) TIFFReadDirectory(tif);
    PeerRead(tif, &page);
  }
  TIFFClose(tif);
}

// Centred on the fax page (the pages here are never larger).
void PeerFit(const PeerPage& in, PeerPage* out) {
  out->width = FAX_PAGE_WIDTH;
  out->height = FAX_PAGE_HEIGHT;
  out->row_bytes = FAX_PAGE_WIDTH / 8;
  out->bits.assign((size_t)out->row_bytes * out->height, 0);
  int top = (FAX_PAGE_HEIGHT - in.height) / 2;
  for (int y = 0; y < in.height && top + y < out->height; y++)
    memcpy(&out->bits[(size_t)(top + y) * out->row_bytes], &in.bits[(size_t)y * in.row_bytes],
           std::min(in.row_bytes, out->row_bytes));
}

void PeerTiffTags(TIFF* tif, const PeerPage& p, int compression) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)p.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

// SFF lines of a page through libtiff's Modified Huffman coder (one row per
// strip, so that every coded line can be taken out), into a TIFF in memory;
// each page's records collect in memory and go to the file at once, as ours.
struct PeerSff {
  FILE* out = nullptr;
  std::string* doc = nullptr;  // in memory instead of the file
  TiffMem mem{};
  TIFF* mh = nullptr;
  std::string page;
};

void PeerSffPage(PeerSff* s, const PeerPage& p) {
  uint8_t header[18] = {254, 16, 1, 0, 0, 0, 0xC0, 0x06};
  s->page.assign((const char*)header, sizeof header);
  // A TIFF in memory for this page's lines only.
  s->mem = TiffMem{};
  s->mh = TiffMemOpen(&s->mem, "mh", "wm", 0);
  PeerTiffTags(s->mh, p, COMPRESSION_CCITTRLE);
  TIFFSetField(s->mh, TIFFTAG_ROWSPERSTRIP, 1);
  int white = 0;
  for (int y = 0; y < p.height; y++) {
    const uint8_t* row = &p.bits[(size_t)y * p.row_bytes];
    bool blank = true;
    for (int i = 0; i < p.row_bytes && blank; i++) blank = row[i] == 0;
    if (blank) {
      if (++white == 37) {
        s->page += (char)253;
        white = 0;
      }
      continue;
    }
    if (white) s->page += (char)(216 + white);
    white = 0;
    uint64_t at = s->mem.size;
    tmsize_t n = TIFFWriteEncodedStrip(s->mh, (uint32_t)y, (void*)row, p.row_bytes);
    if (n < 0 || s->mem.size < at) continue;
    uint64_t length = s->mem.size - at;
    if (length == 0) continue;
    if (length <= 216) {
      s->page += (char)length;
    } else {
      s->page += (char)0;
      s->page += (char)(uint8_t)length;
      s->page += (char)(uint8_t)(length >> 8);
    }
    s->page.append((const char*)s->mem.data + at, (size_t)length);
  }
  TIFFClose(s->mh);
  free(s->mem.data);
  if (s->doc) s->doc->append(s->page);
  else fwrite(s->page.data(), 1, s->page.size(), s->out);
}

// The peer of TIFFToSFF: a black-and-white TIFF file into an SFF document in
// memory, one page at a time (read at one bit per pixel, centred on the fax
// page, its lines through libtiff's Modified Huffman coder).
void PeerTiffToSff(const std::string& in, std::string* doc) {
  TIFF* src = TIFFOpen(in.c_str(), "r");
  if (!src) return;
  int n = TIFFNumberOfDirectories(src);
  const uint8_t header[60] = {'S', 'f', 'f', 'f', 1, 0, 0, 0, (uint8_t)n, (uint8_t)(n >> 8), 60};
  doc->assign((const char*)header, sizeof header);
  PeerSff sff;
  sff.doc = doc;
  PeerPage page, fitted;
  for (int i = 0; i < n; i++) {
    if (i > 0) TIFFReadDirectory(src);
    if (!PeerRead(src, &page)) break;
    PeerFit(page, &fitted);
    PeerSffPage(&sff, fitted);
  }
  const uint8_t end[18] = {254, 0, 1, 0, 0, 0, 0xC0, 0x06};
  doc->append((const char*)end, sizeof end);
  TIFFClose(src);
}

// The first page reduced by 8 (1728 x 2338 -> 216 x 292) as an RGBA PNG:
// each output pixel the mean of its 8 x 8 block.
void PeerPng(const PeerPage& p, const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return;
  }
  const int k = 8, w = p.width / k, h = p.height / k;
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<int> black(w);
  std::vector<uint8_t> out((size_t)w * 4);
  for (int r = 0; r < h; r++) {
    std::fill(black.begin(), black.end(), 0);
    for (int y = r * k; y < r * k + k; y++)
      for (int x = 0; x < w * k; x++) black[x / k] += (p.bits[(size_t)y * p.row_bytes + x / 8] >> (7 - x % 8)) & 1;
    for (int x = 0; x < w; x++) {
      uint8_t v = (uint8_t)(255 * (k * k - black[x]) / (k * k));
      out[x * 4] = out[x * 4 + 1] = out[x * 4 + 2] = v;
      out[x * 4 + 3] = 255;
    }
    png_write_row(png, out.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  fclose(f);
}

// The peer's whole conversion of a G4 TIFF file into SFF, PDF, TIFF and PNG.
bool PeerConvert(const std::string& in, const std::string& base) {
  TIFF* src = TIFFOpen(in.c_str(), "r");
  if (!src) return false;
  int n = TIFFNumberOfDirectories(src);
  TIFF* tif = TIFFOpen((base + ".tif").c_str(), "w");
  FILE* pdf = fopen((base + ".pdf").c_str(), "wb");
  PeerSff sff;
  sff.out = fopen((base + ".sff").c_str(), "wb");
  uint8_t doc_header[60] = {'S', 'f', 'f', 'f', 1, 0, 0, 0, (uint8_t)n, (uint8_t)(n >> 8), 60};
  fwrite(doc_header, 1, sizeof doc_header, sff.out);
  std::vector<long> offsets;
  fprintf(pdf, "%%PDF-1.2\r\n");
  PeerPage page, fitted;
  bool ok = true;
  for (int i = 0; i < n && ok; i++) {
    if (i > 0) TIFFReadDirectory(src);
    ok = PeerRead(src, &page);
    PeerFit(page, &fitted);
    // The page's Group 4 data, once, for the TIFF and the PDF, from libtiff's
    // own coder.
    uint8_t* g4 = nullptr;
    int length = G4EncodeLibtiff(fitted.bits.data(), fitted.width, fitted.height, fitted.row_bytes, &g4);
    // TIFF: the coded data as its strip, in the file's fill order
    PeerTiffTags(tif, fitted, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)fitted.height);
    std::vector<uint8_t> strip(g4, g4 + (length > 0 ? length : 0));
    TIFFReverseBits(strip.data(), (tmsize_t)strip.size());
    TIFFWriteRawStrip(tif, 0, strip.data(), (tmsize_t)strip.size());
    TIFFWriteDirectory(tif);
    // PDF: the page's Group 4 data as its image
    offsets.push_back(ftell(pdf));
    fprintf(pdf,
            "%d 0 obj << /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
            "/BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %d /Rows %d >> "
            "/Length %d >>\r\nstream\r\n",
            i + 1, fitted.width, fitted.height, fitted.width, fitted.height, length);
    if (g4) fwrite(g4, 1, (size_t)length, pdf);
    fprintf(pdf, "\r\nendstream\r\nendobj\r\n");
    free(g4);
    // SFF
    PeerSffPage(&sff, fitted);
    // PNG of the first page
    if (i == 0) PeerPng(fitted, base + ".png");
  }
  long xref = ftell(pdf);
  fprintf(pdf, "xref\r\n0 %d\r\n0000000000 65535 f\r\n", (int)offsets.size() + 1);
  for (long o : offsets) fprintf(pdf, "%010ld 00000 n\r\n", o);
  fprintf(pdf, "trailer << /Size %d >>\r\nstartxref\r\n%ld\r\n%%%%EOF\r\n", (int)offsets.size() + 1, xref);
  uint8_t end[18] = {254, 0, 1, 0, 0, 0, 0xC0, 0x06};
  fwrite(end, 1, sizeof end, sff.out);
  fclose(pdf);
  fclose(sff.out);
  TIFFClose(tif);
  TIFFClose(src);
  return ok;
}

// ---------------------------------------------------------------------------
// Results collected for the table: seconds per page and bytes.

std::string Key(const char* job, int yres, int pages) {
  char key[64];
  snprintf(key, sizeof key, "%-9s 204x%-3d %3d", job, yres, pages);
  return key;
}

struct ChildRun {
  double seconds;  // processor time of the conversion itself
  double peak;     // MiB: the whole process's peak resident memory
};

// The conversion of a fresh process of this program (main's
// "--convert-child"): its processor time and the peak of its whole resident
// memory, as it reports them.
ChildRun RunFreshProcess(bool peer, const std::string& doc, const std::string& base) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return ChildRun{-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  std::string self = "/proc/self/exe";
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len > 0) self.assign(exe, (size_t)len);
  const char* argv[] = {self.c_str(), "--convert-child", peer ? "peer" : "ours", doc.c_str(), base.c_str(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
  close(pipefd[0]);
  if (rc != 0) return ChildRun{-1, -1};
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = -1;
  long kib = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || sscanf(out.c_str(), "%lf %ld", &seconds, &kib) != 2)
    return ChildRun{-1, -1};
  return ChildRun{seconds, kib / 1024.0};
}

// The child's side: one conversion, its processor time on standard output.
int ConvertChild(const char* who, const char* doc, const char* base) {
  const int all = CONVERT_SFF | CONVERT_PDF | CONVERT_TIF | CONVERT_PNG;
  double start = CpuSeconds();
  bool ok;
  if (strcmp(who, "peer") == 0) {
    ok = PeerConvert(doc, base);
  } else {
    // The document handed over as its file, read one page at a time.
    ok = ConvertDocFile(doc, (std::string(base) + ".x").c_str(), all, nullptr) == all;
  }
  if (!ok) return 1;
  double seconds = CpuSeconds() - start;
  // The peak of this process's whole resident memory (the emulator's too,
  // under qemu-user), read here: the figure the parent gets from wait4 for a
  // spawned child starts from the parent's own peak.
  std::string status = ReadAll("/proc/self/status");
  size_t at = status.find("VmHWM:");
  long kib = at == std::string::npos ? 0 : atol(status.c_str() + at + 6);
  printf("%.6f %ld\n", seconds, kib);
  return 0;
}

// ---------------------------------------------------------------------------
// Benchmarks. Arguments: lines per inch (196 or 98), pages.

void BM_Convert(benchmark::State& state, bool peer) {
  const int yres = (int)state.range(0), pages = (int)state.range(1);
  std::string doc = DocTiff(yres, pages);
  std::string base = Scratch(peer ? "peer-out" : "our-out");
  double seconds = 1e9, peak = 0;  // the fastest run: the machine may be shared
  for (auto _ : state) {
    ChildRun run = RunFreshProcess(peer, doc, base);
    if (run.seconds < 0) state.SkipWithError("conversion failed");
    seconds = std::min(seconds, run.seconds);
    peak = std::max(peak, run.peak);
  }
  state.counters["s"] = seconds;
  state.counters["peak_MiB"] = peak;
  Record(state, Key("convert", yres, pages), peer, pages);
  Figures& f = Table()[Key("convert", yres, pages)];
  double& slot = peer ? f.peer_peak : f.ours_peak;
  slot = std::max(slot, peak);
}

void MakeSffPair(const std::string& doc, int pages, const std::string& base, std::string* sff, std::string* mh);

void BM_G4Decode(benchmark::State& state, bool peer) {
  const int yres = (int)state.range(0), pages = (int)state.range(1);
  std::string doc = DocTiff(yres, pages);
  TimeFastest(
      state, Key("g4decode", yres, pages), peer, pages,
      [&] {
        // As the conversion reads them: bilevel pages at one bit per pixel.
        TiffReader reader;
        TiffReaderOpen(&reader, doc.c_str());
        PageBitmap page;
        BitPage bits;
        BmpReuseBegin();
        while (TiffReaderNextBits(&reader, &page, &bits) > 0) {
          BmpDestroy(&page);
          BitPageFree(&bits);
        }
        BmpReuseEnd();
        TiffReaderClose(&reader);
      },
      [&] { PeerReadAll(doc, pages); });
}

void BM_SffDecode(benchmark::State& state, bool peer) {
  const int yres = (int)state.range(0), pages = (int)state.range(1);
  std::string doc = DocTiff(yres, pages);
  // The same fax pages as SFF (ours) and as a Modified Huffman TIFF (the
  // peer's), both made before the timing.
  std::string data, mh;
  MakeSffPair(doc, pages, Scratch("dec-" + std::to_string(yres) + "-" + std::to_string(pages)), &data, &mh);
  TimeFastest(
      state, Key("sffdecode", yres, pages), peer, pages,
      [&] {
        SffReader reader;
        SffReaderBegin(&reader, (const uint8_t*)data.data(), (uint32_t)data.size());
        BitPage bits;
        BmpReuseBegin();
        while (SffReaderNextBits(&reader, &bits) > 0) BitPageFree(&bits);
        BmpReuseEnd();
      },
      [&] { PeerReadAll(mh, pages); });
}

// The Modified Huffman TIFF of the document's pages, fitted, for the SFF
// jobs' peer; ours reads the same pages as SFF (written by ConvertDoc).
void MakeSffPair(const std::string& doc, int pages, const std::string& base, std::string* sff, std::string* mh) {
  std::string doc_data = ReadAll(doc);
  ConvertDoc(doc_data.data(), (int)doc_data.size(), (base + ".x").c_str(), CONVERT_SFF, nullptr);
  *sff = ReadAll(base + ".sff");
  *mh = base + ".mh.tif";
  TIFF* src = TIFFOpen(doc.c_str(), "r");
  TIFF* out = TIFFOpen(mh->c_str(), "w");
  PeerPage page, fitted;
  for (int i = 0; i < pages; i++) {
    if (i > 0) TIFFReadDirectory(src);
    PeerRead(src, &page);
    PeerFit(page, &fitted);
    PeerTiffTags(out, fitted, COMPRESSION_CCITTRLE);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, (uint32_t)fitted.height);
    TIFFWriteEncodedStrip(out, 0, fitted.bits.data(), (tmsize_t)fitted.bits.size());
    TIFFWriteDirectory(out);
  }
  TIFFClose(out);
  TIFFClose(src);
}

// The peer of the 32-bit readers: every page through libtiff's RGBA
// interface into a raster of its own, kept until all are read (as the
// readers hand back every page); rows doubled for a page whose lines lie
// twice as far apart as its columns, as ours.
void PeerRead32(const std::string& path, int pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return;
  std::vector<uint32_t*> rasters;
  for (int i = 0; i < pages; i++) {
    if (i > 0 && !TIFFReadDirectory(tif)) break;
    uint32_t w = 0, h = 0;
    float xres = 0, yres = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
    uint32_t repeat = yres > 0 && xres >= 1.5f * yres ? 2 : 1;
    uint32_t* raster = (uint32_t*)malloc((size_t)w * h * repeat * 4);
    if (!raster) break;
    TIFFReadRGBAImageOriented(tif, w, h, raster, ORIENTATION_BOTLEFT, 0);
    for (uint32_t s = h * repeat; repeat > 1 && s-- > 0;)
      memcpy(raster + (size_t)s * w, raster + (size_t)(s / repeat) * w, (size_t)w * 4);
    rasters.push_back(raster);
  }
  for (uint32_t* r : rasters) free(r);
  TIFFClose(tif);
}

void BM_Read32(benchmark::State& state, bool peer) {
  const int yres = (int)state.range(0), pages = (int)state.range(1);
  std::string doc = DocTiff(yres, pages);
  TimeFastest(
      state, Key("read32", yres, pages), peer, pages,
      [&] {
        PageBitmap* all = nullptr;
        int n = TIFFReadAll(&all, doc.c_str());
        for (int i = 0; i < n; i++) BmpDestroy(&all[i]);
        free(all);
      },
      [&] { PeerRead32(doc, pages); });
}

void BM_SffRead32(benchmark::State& state, bool peer) {
  const int yres = (int)state.range(0), pages = (int)state.range(1);
  std::string doc = DocTiff(yres, pages);
  std::string data, mh;
  MakeSffPair(doc, pages, Scratch("r32-" + std::to_string(yres) + "-" + std::to_string(pages)), &data, &mh);
  TimeFastest(
      state, Key("sffread32", yres, pages), peer, pages,
      [&] {
        PageBitmap* all = nullptr;
        int n = SFFParse(&all, (const uint8_t*)data.data(), (uint32_t)data.size());
        for (int i = 0; i < n; i++) BmpDestroy(&all[i]);
        free(all);
      },
      [&] { PeerRead32(mh, pages); });
}

// TIFFToSFF of a black-and-white fax document (docpost on every upload, the
// send queue on every job) beside the peer doing the same.
void BM_ToSff(benchmark::State& state, bool peer) {
  const int yres = (int)state.range(0), pages = (int)state.range(1);
  std::string doc = DocTiff(yres, pages);
  TimeFastest(
      state, Key("tosff", yres, pages), peer, pages,
      [&] {
        uint32_t size = 0;
        int count = 0;
        free(TIFFToSFF(doc.c_str(), &size, &count));
      },
      [&] {
        std::string sff;
        PeerTiffToSff(doc, &sff);
      });
}

void BM_Pdf(benchmark::State& state, bool peer) {
  const int yres = (int)state.range(0);
  std::string doc = DocTiff(yres, 1);
  std::string data = ReadAll(doc);
  PageBitmap* pages = nullptr;
  TIFFParse(&pages, data.data(), (int)data.size());
  TIFF* tif = TIFFOpen(doc.c_str(), "r");
  PeerPage bits, fitted;
  PeerRead(tif, &bits);
  TIFFClose(tif);
  PeerFit(bits, &fitted);
  std::string out = Scratch(peer ? "peer-page.pdf" : "our-page.pdf");
  TimeFastest(
      state, Key("pdf", yres, 1), peer, 1, [&] { PDFWrite(out.c_str(), pages, 1); },
      [&] {
        uint8_t* g4 = nullptr;
        int length = G4EncodeLibtiff(fitted.bits.data(), fitted.width, fitted.height, fitted.row_bytes, &g4);
        // Put in place as ours is, through the file replacement, so both
        // sides do the same work.
        char head[96];
        const int head_length =
            snprintf(head, sizeof head, "%%PDF-1.2\r\n6 0 obj << /Length %d >>\r\nstream\r\n", length);
        const char tail[] = "\r\nendstream\r\nendobj\r\n%%EOF\r\n";
        FileReplacement r;
        if (FileReplaceOpen(&r, out.c_str(), 0)) {
          if (FileReplaceWrite(&r, head, (size_t)head_length) && FileReplaceWrite(&r, g4, (size_t)length) &&
              FileReplaceWrite(&r, tail, sizeof tail - 1)) {
            FileReplaceCommit(&r);
          } else {
            FileReplaceAbort(&r);
          }
        }
        free(g4);
      });
  (peer ? Table()[Key("pdf", yres, 1)].peer_size : Table()[Key("pdf", yres, 1)].ours_size) = FileSize(out);
  BmpDestroy(&pages[0]);
  free(pages);
}

// Ours and the peer's runs of each job alternate (sidebyside.h).
void Register() {
  auto pair = [](const std::string& job, void (*fn)(benchmark::State&, bool), int yres, int pages, int rounds,
                 int iterations) { RegisterPairs(job, fn, {yres, pages}, rounds, iterations); };
  for (int yres : {196, 98}) {
    for (int pages : kPageCounts) pair("convert", BM_Convert, yres, pages, pages >= 100 ? 2 : 3, 1);
    pair("g4decode", BM_G4Decode, yres, 20, 3, 1);
    pair("sffdecode", BM_SffDecode, yres, 20, 3, 1);
    pair("read32", BM_Read32, yres, 1, 3, 1);
    pair("read32", BM_Read32, yres, 20, 2, 1);
    pair("sffread32", BM_SffRead32, yres, 1, 3, 1);
    pair("sffread32", BM_SffRead32, yres, 20, 2, 1);
    pair("pdf", BM_Pdf, yres, 1, 3, 3);
    pair("tosff", BM_ToSff, yres, 20, 3, 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--convert-child") == 0) return ConvertChild(argv[2], argv[3], argv[4]);
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable("job       res     pages");
  std::string cmd = "rm -rf " + Scratch("");
  if (system(cmd.c_str()) != 0) return 1;
  return 0;
}

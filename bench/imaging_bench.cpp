// Fax imaging side by side with a peer that does the same work with libtiff
// directly, in one run on the same pages: a dense text page rendered by
// Ghostscript as a Group 4 fax TIFF at 204 x 196 and at 204 x 98 dpi, put
// together into documents of 1, 20, 100 and 500 pages.
//
// Jobs (processor time per page, of the fastest run, since the machine may
// be shared):
//   convert    TIFF -> SFF + PDF + TIFF (ConvertDoc; the peer decodes each page
//              to one bit per pixel, centres it on the fax page and codes it as
//              Group 4 TIFF, as a PDF holding Group 4 data and as SFF lines)
//   g4decode   reading the G4 TIFF pages
//   sffdecode  reading the SFF pages (the peer: the same lines as a Modified
//              Huffman TIFF decoded by libtiff)
//   pdf        a one-page PDF of a black-and-white fax page (time and size)
// After the benchmarks a table gives ours, the peer's and the ratio, and the
// peak memory of a whole conversion (measured in a child process).
//
//   build/demo/bench/imaging_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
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

#include "imaging/fax.h"
#include "imaging/g4.h"
#include "imaging/pdf.h"
#include "imaging/sff.h"
#include "imaging/tiffpages.h"

namespace {

const int kPageCounts[] = {1, 20, 100, 500};

std::string Scratch(const std::string& name) {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/imaging-bench-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  return dir + "/" + name;
}

std::string ReadAll(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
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
// strip, so that every coded line can be taken out).
struct PeerSff {
  FILE* out = nullptr;
  TIFF* mh = nullptr;
  int fd = -1;
  std::vector<uint8_t> line;
};

void PeerSffPage(PeerSff* s, const PeerPage& p) {
  uint8_t header[18] = {254, 16, 1, 0, 0, 0, 0xC0, 0x06};
  fwrite(header, 1, sizeof header, s->out);
  PeerTiffTags(s->mh, p, COMPRESSION_CCITTRLE);
  TIFFSetField(s->mh, TIFFTAG_ROWSPERSTRIP, 1);
  int white = 0;
  for (int y = 0; y < p.height; y++) {
    const uint8_t* row = &p.bits[(size_t)y * p.row_bytes];
    bool blank = true;
    for (int i = 0; i < p.row_bytes && blank; i++) blank = row[i] == 0;
    if (blank) {
      if (++white == 37) {
        fputc(253, s->out);
        white = 0;
      }
      continue;
    }
    if (white) fputc(216 + white, s->out);
    white = 0;
    TIFFWriteEncodedStrip(s->mh, (uint32_t)y, (void*)row, p.row_bytes);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    TIFFGetField(s->mh, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(s->mh, TIFFTAG_STRIPBYTECOUNTS, &counts);
    if (!counts || !offsets || counts[y] == 0) continue;
    s->line.resize(counts[y]);
    if (pread(s->fd, s->line.data(), counts[y], (off_t)offsets[y]) != (ssize_t)counts[y]) continue;
    if (counts[y] <= 216) {
      fputc((int)counts[y], s->out);
    } else {
      uint8_t rec[3] = {0, (uint8_t)counts[y], (uint8_t)(counts[y] >> 8)};
      fwrite(rec, 1, 3, s->out);
    }
    fwrite(s->line.data(), 1, counts[y], s->out);
  }
  TIFFWriteDirectory(s->mh);
}

// The peer's whole conversion of a G4 TIFF file into SFF, PDF and TIFF.
bool PeerConvert(const std::string& in, const std::string& base) {
  TIFF* src = TIFFOpen(in.c_str(), "r");
  if (!src) return false;
  int n = TIFFNumberOfDirectories(src);
  TIFF* tif = TIFFOpen((base + ".tif").c_str(), "w");
  FILE* pdf = fopen((base + ".pdf").c_str(), "wb");
  PeerSff sff;
  sff.out = fopen((base + ".sff").c_str(), "wb");
  std::string mh_path = base + ".mh.tif";
  sff.mh = TIFFOpen(mh_path.c_str(), "w");
  sff.fd = open(mh_path.c_str(), O_RDONLY);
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
    // TIFF
    PeerTiffTags(tif, fitted, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)fitted.height);
    TIFFWriteEncodedStrip(tif, 0, fitted.bits.data(), (tmsize_t)fitted.bits.size());
    TIFFWriteDirectory(tif);
    // PDF: the page's Group 4 data as its image
    uint8_t* g4 = nullptr;
    int length = G4Encode(fitted.bits.data(), fitted.width, fitted.height, fitted.row_bytes, &g4);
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
  }
  long xref = ftell(pdf);
  fprintf(pdf, "xref\r\n0 %d\r\n0000000000 65535 f\r\n", (int)offsets.size() + 1);
  for (long o : offsets) fprintf(pdf, "%010ld 00000 n\r\n", o);
  fprintf(pdf, "trailer << /Size %d >>\r\nstartxref\r\n%ld\r\n%%%%EOF\r\n", (int)offsets.size() + 1, xref);
  uint8_t end[18] = {254, 0, 1, 0, 0, 0, 0xC0, 0x06};
  fwrite(end, 1, sizeof end, sff.out);
  fclose(pdf);
  fclose(sff.out);
  TIFFClose(sff.mh);
  close(sff.fd);
  unlink(mh_path.c_str());
  TIFFClose(tif);
  TIFFClose(src);
  return ok;
}

// ---------------------------------------------------------------------------
// Results collected for the table: seconds per page and bytes.

struct Figures {
  double ours = 0, peer = 0;
  double ours_peak = 0, peer_peak = 0;  // MiB
  long ours_size = 0, peer_size = 0;
};
std::map<std::string, Figures>& Table() {
  static std::map<std::string, Figures> table;
  return table;
}

std::string Key(const char* job, int yres, int pages) {
  char key[64];
  snprintf(key, sizeof key, "%-9s 204x%-3d %3d", job, yres, pages);
  return key;
}

void Record(benchmark::State& state, const std::string& key, bool peer, int pages) {
  double per_page = 0;
  if (state.iterations() > 0) {
    // The manual timer below; rates per page for the table.
    per_page = state.counters["s"] / pages;
  }
  Figures& f = Table()[key];
  (peer ? f.peer : f.ours) = per_page;
}

// Processor time of this process, in seconds: the machine may be shared,
// and what is compared is the work done.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + t.tv_nsec / 1e9;
}

struct ChildRun {
  double seconds;  // processor time of fn
  double peak;     // MiB above what the child held when fn began
};

// Runs fn in a child process: its processor time and the peak of its
// resident memory.
template <typename Fn>
ChildRun RunInChild(Fn fn) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return ChildRun{-1, -1};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    auto field = [](const char* name) {
      std::string status = ReadAll("/proc/self/status");
      size_t at = status.find(name);
      return at == std::string::npos ? 0L : atol(status.c_str() + at + strlen(name));
    };
    int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0) {
      if (write(fd, "5", 1) < 0) {
      }
      close(fd);
    }
    long base = field("VmRSS:");
    double start = CpuSeconds();
    fn();
    ChildRun run = {CpuSeconds() - start, (field("VmHWM:") - base) / 1024.0};
    if (write(pipefd[1], &run, sizeof run) < 0) {
    }
    _exit(0);
  }
  close(pipefd[1]);
  ChildRun run = {-1, -1};
  if (read(pipefd[0], &run, sizeof run) != sizeof run) run = {-1, -1};
  close(pipefd[0]);
  waitpid(pid, nullptr, 0);
  return run;
}

// ---------------------------------------------------------------------------
// Benchmarks. Arguments: lines per inch (196 or 98), pages.

// Each conversion runs in a child process of its own, so that its peak
// memory is its own.
void BM_Convert(benchmark::State& state, bool peer) {
  const int yres = (int)state.range(0), pages = (int)state.range(1);
  std::string doc = DocTiff(yres, pages);
  std::string data = ReadAll(doc);
  std::string base = Scratch(peer ? "peer-out" : "our-out");
  const int all = CONVERT_SFF | CONVERT_PDF | CONVERT_TIF;
  double seconds = 1e9, peak = 0;  // the fastest run: the machine may be shared
  for (auto _ : state) {
    ChildRun run = RunInChild([&] {
      bool ok = peer ? PeerConvert(doc, base)
                     : ConvertDoc(data.data(), (int)data.size(), (base + ".x").c_str(), all, nullptr) == all;
      if (!ok) fprintf(stderr, "conversion failed\n");
    });
    if (run.seconds < 0) state.SkipWithError("conversion failed");
    seconds = std::min(seconds, run.seconds);
    peak = std::max(peak, run.peak);
  }
  state.counters["s"] = seconds;
  state.counters["peak_MiB"] = peak;
  Record(state, Key("convert", yres, pages), peer, pages);
  Figures& f = Table()[Key("convert", yres, pages)];
  (peer ? f.peer_peak : f.ours_peak) = peak;
}

void BM_G4Decode(benchmark::State& state, bool peer) {
  const int yres = (int)state.range(0), pages = (int)state.range(1);
  std::string doc = DocTiff(yres, pages);
  double seconds = 1e9;  // the fastest run: the machine may be shared
  for (auto _ : state) {
    double start = CpuSeconds();
    if (peer) {
      PeerReadAll(doc, pages);
    } else {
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
    }
    seconds = std::min(seconds, CpuSeconds() - start);
  }
  state.counters["s"] = seconds;
  Record(state, Key("g4decode", yres, pages), peer, pages);
}

void BM_SffDecode(benchmark::State& state, bool peer) {
  const int yres = (int)state.range(0), pages = (int)state.range(1);
  std::string doc = DocTiff(yres, pages);
  // The same fax pages as SFF (ours) and as a Modified Huffman TIFF (the
  // peer's), both made before the timing.
  std::string base = Scratch("dec-" + std::to_string(yres) + "-" + std::to_string(pages));
  std::string doc_data = ReadAll(doc);
  ConvertDoc(doc_data.data(), (int)doc_data.size(), (base + ".x").c_str(), CONVERT_SFF, nullptr);
  std::string data = ReadAll(base + ".sff");
  std::string mh = base + ".mh.tif";
  {
    TIFF* src = TIFFOpen(doc.c_str(), "r");
    TIFF* out = TIFFOpen(mh.c_str(), "w");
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
  double seconds = 1e9;  // the fastest run: the machine may be shared
  for (auto _ : state) {
    double start = CpuSeconds();
    if (peer) {
      PeerReadAll(mh, pages);
    } else {
      SffReader reader;
      SffReaderBegin(&reader, (const uint8_t*)data.data(), (uint32_t)data.size());
      BitPage bits;
      BmpReuseBegin();
      while (SffReaderNextBits(&reader, &bits) > 0) BitPageFree(&bits);
      BmpReuseEnd();
    }
    seconds = std::min(seconds, CpuSeconds() - start);
  }
  state.counters["s"] = seconds;
  Record(state, Key("sffdecode", yres, pages), peer, pages);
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
  double seconds = 1e9;  // the fastest run: the machine may be shared
  for (auto _ : state) {
    double start = CpuSeconds();
    if (peer) {
      uint8_t* g4 = nullptr;
      int length = G4Encode(fitted.bits.data(), fitted.width, fitted.height, fitted.row_bytes, &g4);
      // Put in place as ours is: a new file beside the target, synced and
      // renamed over it, so both sides do the same work.
      std::string tmp = out + ".new";
      FILE* f = fopen(tmp.c_str(), "wb");
      fprintf(f, "%%PDF-1.2\r\n6 0 obj << /Length %d >>\r\nstream\r\n", length);
      fwrite(g4, 1, (size_t)length, f);
      fprintf(f, "\r\nendstream\r\nendobj\r\n%%%%EOF\r\n");
      fflush(f);
      fsync(fileno(f));
      fclose(f);
      rename(tmp.c_str(), out.c_str());
      free(g4);
    } else {
      PDFWrite(out.c_str(), pages, 1);
    }
    seconds = std::min(seconds, CpuSeconds() - start);
  }
  state.counters["s"] = seconds;
  Record(state, Key("pdf", yres, 1), peer, 1);
  (peer ? Table()[Key("pdf", yres, 1)].peer_size : Table()[Key("pdf", yres, 1)].ours_size) = FileSize(out);
  BmpDestroy(&pages[0]);
  free(pages);
}

void Register() {
  for (bool peer : {false, true}) {
    const char* who = peer ? "peer" : "ours";
    for (int yres : {196, 98}) {
      for (int pages : kPageCounts) {
        int iterations = pages >= 100 ? 1 : pages >= 20 ? 2 : 3;
        benchmark::RegisterBenchmark((std::string("convert/") + who).c_str(), BM_Convert, peer)
            ->Args({yres, pages})
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
      }
      benchmark::RegisterBenchmark((std::string("g4decode/") + who).c_str(), BM_G4Decode, peer)
          ->Args({yres, 20})
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((std::string("sffdecode/") + who).c_str(), BM_SffDecode, peer)
          ->Args({yres, 20})
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((std::string("pdf/") + who).c_str(), BM_Pdf, peer)
          ->Args({yres, 1})
          ->Iterations(10)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

void PrintTable() {
  printf("\n%-25s %12s %12s %7s %10s %10s %9s %9s\n", "job       res     pages", "ours ms/pg", "peer ms/pg", "ratio",
         "ours MiB", "peer MiB", "ours B", "peer B");
  for (const auto& [key, f] : Table()) {
    printf("%-25s %12.2f %12.2f %7.2f", key.c_str(), f.ours * 1000, f.peer * 1000, f.peer > 0 ? f.ours / f.peer : 0);
    if (f.ours_peak || f.peer_peak) printf(" %10.1f %10.1f", f.ours_peak, f.peer_peak);
    else printf(" %10s %10s", "", "");
    if (f.ours_size || f.peer_size) printf(" %9ld %9ld", f.ours_size, f.peer_size);
    printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  std::string cmd = "rm -rf " + Scratch("");
  if (system(cmd.c_str()) != 0) return 1;
  return 0;
}

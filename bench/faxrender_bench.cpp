// The fax service's text and picture renderers on long documents: a text of
// 10, 50 and 200 pages, and a TIFF of 5, 20 and 80 pictures, each rendered into a
// fax TIFF in a child process whose peak memory (resident set) is reported
// beside the time per page. Page by page, the peak stays the same whatever
// the length.
//
// text_vs_gs: the text renderer beside Ghostscript drawing the same lines
// (the same characters in Courier of the same size at the same places,
// from PostScript made beforehand) into a Group 4 fax TIFF of the same page,
// 20 and 250 pages (the default page limit); ours in this process, the peer
// in a child; processor time per page of the fastest run, runs alternating
// (sidebyside.h), the ratios in a table at the end. Needs gs.
//
//   build/<dir>/bench/faxrender_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/pagebitmap.h"
#include "imaging/tiffpages.h"
#include "scratch.h"
#include "sidebyside.h"
#include "tools/faxrender/render.h"

namespace {

std::string Scratch(const std::string& name) { return BenchScratchFolder("faxrender-bench-") + name; }

// A text of the given number of full pages (56 lines of 80 columns).
std::string TextDocument(int pages) {
  std::string path = Scratch("text" + std::to_string(pages) + ".txt");
  FILE* f = fopen(path.c_str(), "wb");
  std::string line(79, 'x');
  for (int i = 0; i < pages * 56; i++) fprintf(f, "%05d %s\n", i, line.c_str() + 6);
  fclose(f);
  return path;
}

// A gray TIFF of the given number of scanned A4 pages at 100 dots per inch.
std::string TiffDocument(int pages) {
  std::string path = Scratch("scan" + std::to_string(pages) + ".tif");
  PageBitmap page;
  BmpInit(&page, 827, 1169, BMP_WHITE);
  for (int y = 100; y < 1000; y += 3)
    for (int x = 100; x < 700; x++) BmpSetPixel(&page, x, y, 0xFF808080u);
  page.color_class = BMP_CLASS_GRAY;
  for (int i = 0; i < pages; i++) TIFFAppend(path.c_str(), &page, 1);
  BmpDestroy(&page);
  return path;
}

// The lines of TextDocument as PostScript for Ghostscript, where the text
// renderer puts them: 56 lines a page, 36 pixels apart from 150 pixels from
// the top, 150 pixels from the left, in a monospace font 30 pixels high (at
// 200 dots per inch on a page of 1728 x 2338 pixels).
std::string PostScriptDocument(int pages) {
  std::string path = Scratch("text" + std::to_string(pages) + ".ps");
  FILE* f = fopen(path.c_str(), "wb");
  const double pt = 72.0 / 200;  // points per pixel
  fprintf(f, "%%!PS\n<< /PageSize [%.2f %.2f] >> setpagedevice\n/Courier findfont %.2f scalefont setfont\n",
          1728 * pt, 2338 * pt, 30 * pt);
  std::string line(79, 'x');
  for (int p = 0; p < pages; p++) {
    for (int l = 0; l < 56; l++) {
      const double baseline = 150 + 36 * l + 27;
      fprintf(f, "%.2f %.2f moveto (%05d %s) show\n", 150 * pt, (2338 - baseline) * pt, p * 56 + l,
              line.c_str() + 6);
    }
    fprintf(f, "showpage\n");
  }
  fclose(f);
  return path;
}

void BM_TextBesideGhostscript(benchmark::State& state, bool peer) {
  const int pages = static_cast<int>(state.range(0));
  static std::string text, ps;
  static int made = 0;
  if (made != pages) {
    text = TextDocument(pages);
    ps = PostScriptDocument(pages);
    made = pages;
  }
  const std::string out = Scratch(peer ? "gs.tif" : "ours.tif");
  sidebyside::TimeFastest(
      state, "text      200dpi " + std::to_string(pages), peer, pages,
      [&] {
        RenderChoice choice = {};
        choice.kind = RENDER_TEXT;
        strcpy(choice.name, "bench");
        if (!RenderDocument(&choice, text.c_str(), out.c_str(), 100000)) state.SkipWithError("rendering failed");
      },
      [&] {
        std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffg4 -r200 -g1728x2338 -sOutputFile=" + out +
                          " " + ps;
        if (system(cmd.c_str()) != 0) state.SkipWithError("ghostscript failed");
      });
}

// Renders in a child process; its peak resident set in MiB (-1 on failure).
double RenderInChild(int kind, const std::string& document) {
  std::string out = document + ".fax.tif";
  pid_t pid = fork();
  if (pid == 0) {
    RenderChoice choice = {};
    choice.kind = kind;
    strcpy(choice.name, "bench");
    _exit(RenderDocument(&choice, document.c_str(), out.c_str(), 100000) ? 0 : 1);
  }
  int status = 0;
  rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  unlink(out.c_str());
  return usage.ru_maxrss / 1024.0;
}

void Render(benchmark::State& state, int kind, std::string (*make)(int)) {
  const int pages = static_cast<int>(state.range(0));
  std::string document = make(pages);
  double peak = 0;
  for (auto _ : state) peak = RenderInChild(kind, document);
  if (peak < 0) state.SkipWithError("rendering failed");
  state.counters["peak_MiB"] = peak;
  state.counters["per_page"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  unlink(document.c_str());
}

void BM_Text(benchmark::State& state) { Render(state, RENDER_TEXT, TextDocument); }
void BM_Tiff(benchmark::State& state) { Render(state, RENDER_TIFF, TiffDocument); }

BENCHMARK(BM_Text)->Arg(10)->Arg(50)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Tiff)->Arg(5)->Arg(20)->Arg(80)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  sidebyside::RegisterPairs("text_vs_gs", BM_TextBesideGhostscript, {20}, 3, 1);
  sidebyside::RegisterPairs("text_vs_gs", BM_TextBesideGhostscript, {250}, 2, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!sidebyside::Table().empty()) sidebyside::PrintTable("job       res    pages");
  // The documents and outputs made for the run.
  std::string cmd = "rm -rf " + Scratch("");
  return system(cmd.c_str()) == 0 ? 0 : 1;
}

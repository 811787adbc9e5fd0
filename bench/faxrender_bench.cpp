// The fax service's text and picture renderers on long documents: a text of
// 10, 50 and 200 pages, and a TIFF of 5, 20 and 80 pictures, each rendered into a
// fax TIFF in a child process whose peak memory (resident set) is reported
// beside the time per page. Page by page, the peak stays the same whatever
// the length.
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
#include "tools/faxrender/render.h"

namespace {

std::string Scratch(const std::string& name) {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/faxrender-bench-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  return dir + "/" + name;
}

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

BENCHMARK_MAIN();

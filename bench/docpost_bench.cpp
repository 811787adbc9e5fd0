// docpost's answer beside the job it waits for: a one-page text uploaded
// through docpost (the fax service's job, then the four outputs) against the
// same document rendered by "faxrender render" alone, in turn, one of each
// per round. The ratio is what docpost takes per answer over the job itself;
// a docpost that looked for the job's result once a second, instead of
// waiting for the job's word, added up to a second to every answer.
//
//   build/<dir>/bench/docpost_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process_run.h"
#include "scratch.h"

namespace {

std::string Scratch() {
  static std::string dir;
  if (dir.empty()) {
    dir = BenchScratchFolder("docpost-bench-");
    dir.pop_back();
    FILE* f = fopen((dir + "/vaun.oxp").c_str(), "w");
    if (f) {
      fputs("[main]\n", f);
      fclose(f);
    }
    f = fopen((dir + "/letter.txt").c_str(), "w");
    if (f) {
      for (int i = 0; i < 40; i++) fprintf(f, "Zeile %d des Briefes\n", i);
      fclose(f);
    }
    (void)!system(("mkdir -p " + dir + "/tmp " + dir + "/out").c_str());
    setenv("VAUN_PROFILE", (dir + "/vaun.oxp").c_str(), 1);
    setenv("VAUN_COMMON_APPDATA", (dir + "/common").c_str(), 1);
    setenv("VAUN_USER_APPDATA", (dir + "/user").c_str(), 1);
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
  }
  return dir;
}

double Seconds(const std::vector<std::string>& args, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  std::string out;
  *ok = ProcessRunPiped(args, nullptr, &out, nullptr, 120000u) == 0 && *ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DocpostAnswerBesideTheJob(benchmark::State& state) {
  const std::string dir = Scratch();
  setenv("file", (dir + "/letter.txt").c_str(), 1);
  setenv("dest", (dir + "/out/letter.tif").c_str(), 1);
  const std::string bin = VAUN_PRODUCT_DIR;
  double docpost = 0, job = 0;
  bool ok = true;
  for (auto _ : state) {
    docpost += Seconds({bin + "/docpost"}, &ok);
    job += Seconds({bin + "/faxrender", "render", dir + "/letter.txt", dir + "/out/alone.tif"}, &ok);
  }
  if (!ok) state.SkipWithError("docpost or faxrender failed (Ghostscript, bubblewrap?)");
  const double n = static_cast<double>(state.iterations());
  state.counters["docpost_ms"] = docpost / n * 1000;
  state.counters["job_ms"] = job / n * 1000;
  state.counters["ratio"] = job > 0 ? docpost / job : 0;
}
BENCHMARK(BM_DocpostAnswerBesideTheJob)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The stand-in host running calls of the voice mailbox one after the other in
// one process, as a dialog host does: the scenario of host/scenarios
// (a caller leaves a message, the owner hears it) repeated, every module
// loaded once and kept ("kept"); beside it the same calls with the module
// loaded and unloaded for every call and job ("per_call", run first, while
// no module is kept yet). Calls per second of processor time, and the whole
// process's peak memory after the runs (the kept row's peak includes the
// per-call row's, which ran before it in the same process).
//
//   build/demo/bench/host_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "host/host.h"
#include "host/scenario.h"
#include "mailbox_scenario.h"

namespace {

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + t.tv_nsec / 1e9;
}

void BM_MailboxCalls(benchmark::State& state, bool keep) {
  HostKeepModules(keep);
  const int rounds = (int)state.range(0);
  HostScenario scenario;
  std::string error;
  if (!MailboxScenario(rounds, &scenario, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int calls = (int)scenario.calls.size();
  FILE* sink = fopen("/dev/null", "w");
  double best = 1e9;
  for (auto _ : state) {
    double start = CpuSeconds();
    if (!HostScenarioRun(scenario, "", sink, &error)) state.SkipWithError(error.c_str());
    best = std::min(best, CpuSeconds() - start);
  }
  fclose(sink);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["calls"] = calls;
  state.counters["calls_per_s"] = calls / best;
  state.counters["peak_MiB"] = usage.ru_maxrss / 1024.0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_MailboxCalls, per_call, false)->Arg(5)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MailboxCalls, kept, true)->Arg(5)->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

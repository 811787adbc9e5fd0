// Ours beside a peer in one run: each job's runs alternate (ours, peer, ours,
// peer ...), so that a change of the machine's load meets both alike; every
// run keeps the fastest of its iterations and the table the fastest of all
// runs, in processor time per page. After the benchmarks the table gives
// ours, the peer's and the ratio.
#pragma once
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace sidebyside {

struct Figures {
  double ours = 0, peer = 0;            // seconds per page
  double ours_peak = 0, peer_peak = 0;  // MiB
  long ours_size = 0, peer_size = 0;    // bytes
};

inline std::map<std::string, Figures>& Table() {
  static std::map<std::string, Figures> table;
  return table;
}

// Processor time of this process and of the children it has waited for, in
// seconds: the machine may be shared, and what is compared is the work done
// (a peer that is an outside program works in a child).
inline double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  rusage children = {};
  getrusage(RUSAGE_CHILDREN, &children);
  return (double)t.tv_sec + t.tv_nsec / 1e9 + (double)children.ru_utime.tv_sec + children.ru_utime.tv_usec / 1e6 +
         (double)children.ru_stime.tv_sec + children.ru_stime.tv_usec / 1e6;
}

// Keeps the fastest of all runs of the job; the run's time is its counter "s".
inline void Record(benchmark::State& state, const std::string& key, bool peer, int pages) {
  if (state.iterations() == 0) return;
  double per_page = state.counters["s"] / pages;
  Figures& f = Table()[key];
  double& slot = peer ? f.peer : f.ours;
  if (slot == 0 || per_page < slot) slot = per_page;
}

// Runs the job's side (ours or the peer's) once per iteration and records
// the fastest run's processor time.
template <typename Ours, typename Peer>
void TimeFastest(benchmark::State& state, const std::string& key, bool peer, int pages, Ours ours, Peer theirs) {
  double seconds = 1e9;
  for (auto _ : state) {
    double start = CpuSeconds();
    if (peer) {
      theirs();
    } else {
      ours();
    }
    seconds = std::min(seconds, CpuSeconds() - start);
  }
  state.counters["s"] = seconds;
  Record(state, key, peer, pages);
}

// Registers rounds pairs of runs of the job, ours before the peer's in each.
template <typename Fn>
void RegisterPairs(const std::string& job, Fn fn, const std::vector<int64_t>& args, int rounds, int iterations) {
  for (int round = 0; round < rounds; round++)
    for (bool peer : {false, true})
      benchmark::RegisterBenchmark((job + (peer ? "/peer" : "/ours")).c_str(), fn, peer)
          ->Args(args)
          ->Iterations(iterations)
          ->Unit(benchmark::kMillisecond);
}

// The table; heading names the parts of the keys.
inline void PrintTable(const char* heading) {
  printf("\n%-25s %12s %12s %7s %10s %10s %9s %9s\n", heading, "ours ms/pg", "peer ms/pg", "ratio", "ours MiB",
         "peer MiB", "ours B", "peer B");
  for (const auto& [key, f] : Table()) {
    printf("%-25s %12.2f %12.2f %7.2f", key.c_str(), f.ours * 1000, f.peer * 1000, f.peer > 0 ? f.ours / f.peer : 0);
    if (f.ours_peak || f.peer_peak) printf(" %10.1f %10.1f", f.ours_peak, f.peer_peak);
    else printf(" %10s %10s", "", "");
    if (f.ours_size || f.peer_size) printf(" %9ld %9ld", f.ours_size, f.peer_size);
    printf("\n");
  }
}

}  // namespace sidebyside

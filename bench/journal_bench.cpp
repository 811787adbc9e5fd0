// The journal as it grows: what the daily clean-up, a mailbox call and the
// stand-in host's change report cost on journals of 10, 10,000 and 100,000
// rows, and what several hosts on one SQLite file get done. Each side of a
// pair runs beside its baseline, alternating (ours, baseline, ours, ...),
// and each keeps its fastest run; the table at the end gives the ratio to
// the baseline and the growth from 10 rows.
//
//   cleanup   DailyCleanup on a day when a tenth of the journal is due (half
//             messages with their .mp3, .wav and .pcm, half received faxes
//             with their .pdf, .tif and .png); the caller waits this long.
//             Baseline: the least any clean-up can do for the same rows and
//             files (one UPDATE per kind by age, then the files deleted).
//   mailbox   one mailbox call's journal statements: the owner's new
//             messages in time order, and marking one played. Baseline: the
//             same on the journal without its look-up indexes (an earlier
//             release's schema).
//   report    the rows 20 calls changed, as the host reports them after a
//             run. Baseline: every table copied before and after the run.
//   run       a run of the stand-in host, 20 mailbox calls with the report
//             of the rows they changed, on the journal (growth only).
//   hosts     8 hosts (threads with a connection each) on one SQLite file,
//             each call reading a mailbox and writing and completing a
//             journal row: calls per second of wall time. Baseline: the file
//             in the rollback journal mode.
//
//   build/demo/bench/journal_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/profile.h"
#include "host/host.h"
#include "host/scenario.h"
#include "mailbox_scenario.h"
#include "runtime/cleanup.h"
#include "runtime/dbrecords.h"
#include "runtime/hostrec.h"

namespace {

const int kSizes[] = {10, 10000, 100000};
const int kRetentionDays = 30;

std::string Work() { return VAUN_BENCH_DIR "/journal_bench.work"; }

double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Figures {
  double ours = 0, baseline = 0;
};
std::map<std::string, Figures>& Table() {
  static std::map<std::string, Figures> table;
  return table;
}
void Keep(const std::string& key, bool baseline, double value, bool larger_is_better = false) {
  Figures& f = Table()[key];
  double& slot = baseline ? f.baseline : f.ours;
  if (slot == 0 || (larger_is_better ? value > slot : value < slot)) slot = value;
}

std::string Key(const char* job, int rows) {
  char key[64];
  snprintf(key, sizeof key, "%-8s %6d", job, rows);
  return key;
}

bool Exec(Host* host, const std::string& sql) {
  std::string error;
  if (HostDbExecScript(host, sql, &error)) return true;
  fprintf(stderr, "journal_bench: %s\n%s\n", error.c_str(), sql.substr(0, 200).c_str());
  return false;
}

// A journal of that many rows in a database file of its own: the rows of
// 5,000 mailboxes over the last 29 days, and a tenth of them older than the
// retention (even rows messages, odd rows received faxes). Mailbox 100 holds
// ten unplayed messages, whatever the size. The rows are kept in table
// bench_logfile too, to start each run from the same journal.
bool MakeJournal(Host* host, const std::string& path, int rows) {
  unlink(path.c_str());
  std::string error;
  if (!HostDbOpen(host, path, &error)) {
    fprintf(stderr, "journal_bench: %s\n", error.c_str());
    return false;
  }
  long now = static_cast<long>(time(nullptr));
  int due = rows / 10;
  char sql[2048];
  snprintf(sql, sizeof sql,
           "BEGIN;"
           "INSERT INTO logfile WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
           "SELECT 'u' || (i %% 5000), printf('%%08x', (~t) & 4294967295), '', '040' || i, "
           "CASE WHEN i < 10 THEN '100' ELSE '2' || (i %% 5000) END, '', '', 'Anrufbeantworter', 'r' || i, "
           "CASE WHEN i < 10 THEN '' ELSE 'yes' END, CASE WHEN i %% 2 = 0 THEN 'mp3' ELSE 'pdf' END "
           "FROM (SELECT i, CASE WHEN i >= %d AND i < %d THEN %ld - %d * 86400 - 3600 - i "
           "ELSE %ld - (i * 7) %% (29 * 86400) END AS t FROM n);"
           "CREATE TABLE bench_logfile AS SELECT * FROM logfile;"
           "INSERT INTO config (label, value) VALUES ('nextCleanup', '0'), ('delInMsgDays', '%d'), "
           "('delInFaxDays', '%d');"
           "COMMIT;",
           rows - 1, rows - due, rows, now, kRetentionDays + 1, now, kRetentionDays, kRetentionDays);
  return Exec(host, sql);
}

// The records of the rows due, as the journal holds them.
std::vector<std::string> DueRecords(int rows) {
  std::vector<std::string> out;
  for (int i = rows - rows / 10; i < rows; ++i) out.push_back("r" + std::to_string(i));
  return out;
}

void Touch(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (f) fclose(f);
}

// The journal and the files as they were before the clean-up ran.
void Restore(Host* host, int rows) {
  Exec(host,
       "BEGIN; DELETE FROM logfile; INSERT INTO logfile SELECT * FROM bench_logfile;"
       "UPDATE config SET value = '0' WHERE label = 'nextCleanup'; COMMIT;");
  for (const std::string& r : DueRecords(rows)) {
    bool message = atoi(r.c_str() + 1) % 2 == 0;
    for (const char* ext : message ? std::vector<const char*>{".mp3", ".wav", ".pcm"}
                                   : std::vector<const char*>{".pdf", ".tif", ".png"}) {
      Touch(Work() + (message ? "/record/" : "/fax.in/") + r + ext);
    }
  }
}

// The least a clean-up can do: the rows due marked by one statement per
// kind, and their files deleted.
void MinimalCleanup(Host* host) {
  long limit = static_cast<long>(time(nullptr)) - kRetentionDays * 86400L;
  char bound[16];
  snprintf(bound, sizeof bound, "%08x", ~static_cast<uint32_t>(limit));
  struct Kind {
    const char* ext;
    const char* folder;
    std::vector<const char*> files;
  } kinds[] = {{"mp3", "/record/", {".wav", ".pcm", ".mp3"}}, {"pdf", "/fax.in/", {".pdf", ".tif", ".sff", ".png"}}};
  for (const Kind& k : kinds) {
    std::string where = std::string(" WHERE rec_ext = '") + k.ext + "' AND sortid > '" + bound + "'";
    int cursor = HostOdbcQuery(host, ("SELECT record FROM logfile" + where).c_str());
    std::vector<std::string> records;
    while (HostOdbcFetch(host, cursor)) records.push_back(HostOdbcGetText(host, cursor, "record"));
    HostOdbcClose(host, cursor);
    HostOdbcExec(host, ("UPDATE logfile SET rec_ext = 'del'" + where).c_str());
    for (const std::string& r : records) {
      for (const char* ext : k.files) unlink((Work() + k.folder + r + ext).c_str());
    }
  }
}

void BM_Cleanup(benchmark::State& state, bool baseline) {
  const int rows = static_cast<int>(state.range(0));
  Host host;
  if (!MakeJournal(&host, Work() + "/cleanup.sqlite", rows)) {
    state.SkipWithError("no journal");
    return;
  }
  HostActivate(&host);
  HostRecord rec;
  HostInitRecord(&rec, "Bench", "100", "4940123");
  double best = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    Restore(&host, rows);
    state.ResumeTiming();
    double start = Seconds();
    if (baseline) {
      MinimalCleanup(&host);
    } else {
      DailyCleanup(&rec);
    }
    best = std::min(best, Seconds() - start);
  }
  // Both sides did the same: every due row marked, no other.
  std::vector<HostRow> marked = HostDbQuery(&host, "SELECT count(*) AS n FROM logfile WHERE rec_ext = 'del'");
  if (marked.empty() || atoi(marked[0].Get("n")) != rows / 10) state.SkipWithError("not every due row was marked");
  HostActivate(nullptr);
  state.counters["due"] = rows / 10;
  state.counters["ms"] = best * 1e3;
  Keep(Key("cleanup", rows), baseline, best);
}

void BM_Mailbox(benchmark::State& state, bool baseline) {
  const int rows = static_cast<int>(state.range(0));
  Host host;
  if (!MakeJournal(&host, Work() + "/mailbox.sqlite", rows)) {
    state.SkipWithError("no journal");
    return;
  }
  if (baseline && !Exec(&host, "DROP INDEX logfile_mailbox; DROP INDEX logfile_record; DROP INDEX logfile_kind;")) {
    state.SkipWithError("indexes not dropped");
    return;
  }
  HostActivate(&host);
  HostRecord rec;
  HostInitRecord(&rec, "Bench", "100", "4940123");
  std::vector<MessageEntry> entries(50);
  const int calls = 50;
  double best = 1e9;
  for (auto _ : state) {
    double start = Seconds();
    for (int c = 0; c < calls; ++c) {
      int n = DbListNewMessages(&rec, entries.data(), static_cast<int>(entries.size()), "100", "");
      if (n != 10) state.SkipWithError("the mailbox does not list its ten messages");
      // The statement of marking a message played; the row stays unplayed.
      rec.ODBCExec(&rec, "UPDATE logfile SET played='' WHERE record='r3' AND phone_local='100'");
    }
    best = std::min(best, (Seconds() - start) / calls);
  }
  HostActivate(nullptr);
  state.counters["us_per_call"] = best * 1e6;
  Keep(Key("mailbox", rows), baseline, best);
}

// What 20 calls change: their journal rows, and the settings' row of the
// clean-up day.
void TwentyCalls(Host* host) {
  std::string sql = "BEGIN;";
  for (int i = 0; i < 20; ++i) {
    sql +=
        "INSERT INTO logfile VALUES('u1', '94b626f7', '15.01.2027 09:30:00', '04012345', '100', 'Eva Brandt', 'c1', "
        "'Anrufbeantworter', 'call" +
        std::to_string(i) + "', '', 'mp3');";
  }
  sql += "UPDATE config SET value = '20834' WHERE label = 'nextCleanup'; COMMIT;";
  Exec(host, sql);
}

void BM_Report(benchmark::State& state, bool baseline) {
  const int rows = static_cast<int>(state.range(0));
  Host host;
  if (!MakeJournal(&host, Work() + "/report.sqlite", rows)) {
    state.SkipWithError("no journal");
    return;
  }
  double best = 1e9;
  std::vector<std::string> lines;
  for (auto _ : state) {
    state.PauseTiming();
    Exec(&host,
         "DELETE FROM logfile WHERE record LIKE 'call%'; UPDATE config SET value = '0' WHERE label = 'nextCleanup';");
    state.ResumeTiming();
    double start = Seconds();
    if (baseline) {
      HostDbSnapshot before = HostDbTakeSnapshot(&host);
      TwentyCalls(&host);
      lines = HostDbDiff(before, HostDbTakeSnapshot(&host));
    } else {
      HostDbWatchChanges(&host, true);
      TwentyCalls(&host);
      lines = HostDbChanges(&host);
    }
    best = std::min(best, Seconds() - start);
  }
  // The same report either way: 20 rows added, one changed.
  if (lines.size() != 22) state.SkipWithError("the report is not the 22 lines of the change");
  state.counters["ms"] = best * 1e3;
  Keep(Key("report", rows), baseline, best);
}

// The connection string of a SQLite file that the host opens as it stands:
// its journal mode is left as it is.
std::string AsItStands(const std::string& path) {
  const char* driver = getenv("VAUN_SQLITE_ODBC_DRIVER");
  return std::string("odbc:Driver=") + (driver && *driver ? driver : VAUN_SQLITE_ODBC_DRIVER) + ";Database=" + path +
         ";Timeout=5000";
}

void BM_Hosts(benchmark::State& state, bool baseline) {
  const int rows = 10000, hosts = 8, calls = 40;
  std::string path = Work() + (baseline ? "/hosts-rollback.sqlite" : "/hosts-wal.sqlite");
  {
    Host maker;
    if (!MakeJournal(&maker, path, rows)) {
      state.SkipWithError("no journal");
      return;
    }
  }
  std::string name = path;
  if (baseline) {
    name = AsItStands(path);
    Host one;
    std::string error;
    if (!HostDbOpen(&one, name, &error) || !Exec(&one, "PRAGMA journal_mode=DELETE")) {
      state.SkipWithError("no rollback journal");
      return;
    }
  }
  double best = 1e9;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    double start = Seconds();
    for (int h = 0; h < hosts; ++h) {
      threads.emplace_back([&, h] {
        Host host;
        std::string error;
        if (!HostDbOpen(&host, name, &error)) return;
        for (int c = 0; c < calls; ++c) {
          std::string id = std::to_string(h) + "_" + std::to_string(c);
          int cursor = HostOdbcQuery(
              &host,
              "SELECT * FROM logfile WHERE phone_local='100' AND (played<>'yes' OR played IS NULL) ORDER BY "
              "sortid ASC");
          while (HostOdbcFetch(&host, cursor)) {
          }
          HostOdbcClose(&host, cursor);
          HostOdbcExec(&host, ("INSERT INTO logfile VALUES('u1', '94b626f7', '', '040', '100', '', '', '', 'h" + id +
                               "', 'yes', '')")
                                  .c_str());
          HostOdbcExec(&host, ("UPDATE logfile SET result='Anrufbeantworter' WHERE record='h" + id + "'").c_str());
        }
      });
    }
    for (std::thread& t : threads) t.join();
    best = std::min(best, Seconds() - start);
  }
  std::vector<HostRow> written;
  {
    Host check;
    std::string error;
    if (HostDbOpen(&check, name, &error)) {
      written = HostDbQuery(&check,
                            "SELECT count(*) AS n FROM logfile WHERE result = 'Anrufbeantworter' AND record LIKE 'h%'");
    }
  }
  if (written.empty() || atoi(written[0].Get("n")) != hosts * calls) state.SkipWithError("calls were lost");
  double per_second = hosts * calls / best;
  state.counters["calls_per_s"] = per_second;
  Keep(Key("hosts", hosts), baseline, per_second, true);
}

// A run of the stand-in host on a journal of that many rows: the voice
// mailbox's scenario (a caller leaves a message, the owner hears it) ten
// times, 20 calls, with the report of the rows they changed. No baseline:
// the growth from 10 rows is the figure.
void BM_Run(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  HostScenario scenario;
  std::string error;
  if (!MailboxScenario(10, &scenario, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::string path = Work() + "/run.sqlite";
  {
    Host maker;
    if (!MakeJournal(&maker, path, rows)) {
      state.SkipWithError("no journal");
      return;
    }
    // The scenario's rows go in once; the runs find them. The clean-up is
    // measured on its own (cleanup): here it has run today already.
    for (const std::string& sql : scenario.seed) Exec(&maker, sql);
    Exec(&maker, "UPDATE config SET value = '99999' WHERE label = 'nextCleanup'");
    scenario.seed.clear();
  }
  FILE* sink = fopen("/dev/null", "w");
  double best = 1e9;
  for (auto _ : state) {
    double start = Seconds();
    if (!HostScenarioRun(scenario, path, sink, &error)) state.SkipWithError(error.c_str());
    best = std::min(best, Seconds() - start);
  }
  fclose(sink);
  state.counters["ms"] = best * 1e3;
  Keep(Key("run", rows), false, best);
}

void Register() {
  auto pair = [](const char* job, void (*fn)(benchmark::State&, bool), int rows, int rounds, int iterations) {
    for (int round = 0; round < rounds; ++round) {
      for (bool baseline : {false, true}) {
        benchmark::RegisterBenchmark((std::string(job) + (baseline ? "/baseline" : "/ours")).c_str(), fn, baseline)
            ->Arg(rows)
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
      }
    }
  };
  for (int rows : kSizes) {
    pair("cleanup", BM_Cleanup, rows, 2, 2);
    pair("mailbox", BM_Mailbox, rows, 2, 2);
    pair("report", BM_Report, rows, 2, 2);
  }
  pair("hosts", BM_Hosts, 8, 2, 1);
  // Last: a scenario's run names its own profile for the process.
  for (int rows : kSizes) {
    benchmark::RegisterBenchmark("run/ours", BM_Run)->Arg(rows)->Iterations(2)->Unit(benchmark::kMillisecond);
  }
}

void PrintTable() {
  printf("\n%-15s %12s %12s %8s %8s\n", "job rows", "ours", "baseline", "ratio", "growth");
  std::map<std::string, double> first;
  for (const auto& [key, f] : Table()) {
    std::string job = key.substr(0, key.find(' '));
    bool rate = job == "hosts";
    if (!first.count(job)) first[job] = f.ours;
    double ratio = f.baseline > 0 ? f.ours / f.baseline : 0;
    double growth = first[job] > 0 ? f.ours / first[job] : 0;
    if (rate) {
      printf("%-15s %9.1f/s %9.1f/s %8.2f %8s\n", key.c_str(), f.ours, f.baseline, ratio, "");
    } else {
      char baseline[32] = "-", ratio_text[16] = "-";
      if (f.baseline > 0) {
        snprintf(baseline, sizeof baseline, "%.3f ms", f.baseline * 1e3);
        snprintf(ratio_text, sizeof ratio_text, "%.2f", ratio);
      }
      printf("%-15s %9.3f ms %12s %8s %8.1f\n", key.c_str(), f.ours * 1e3, baseline, ratio_text, growth);
    }
  }
  printf("ratio: ours / baseline (for hosts: calls per second, larger is better); growth: ours / ours at 10 rows\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Every file of the runs stays in the build tree.
  std::string work = Work();
  if (system(("rm -rf '" + work + "' && mkdir -p '" + work + "/record' '" + work + "/fax.in' '" + work + "/common' '" +
              work + "/user' '" + work + "/run'")
                 .c_str()) != 0) {
    return 1;
  }
  setenv("VAUN_COMMON_APPDATA", (work + "/common").c_str(), 1);
  setenv("VAUN_USER_APPDATA", (work + "/user").c_str(), 1);
  setenv("VAUN_RUNTIME_DIR", (work + "/run").c_str(), 1);
  setenv("VAUN_EVENT_STORE", (work + "/events.txt").c_str(), 1);
  setenv("VAUN_PROFILE", (work + "/vaun.oxp").c_str(), 1);
  setenv("TMPDIR", work.c_str(), 1);
  ProfileSetString("tts", "pcm_record", (work + "/record/").c_str());
  ProfileSetString("spool", "fax.in", (work + "/fax.in/").c_str());
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}

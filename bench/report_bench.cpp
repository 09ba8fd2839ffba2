// What `velmark-host report` costs beside the plain SQL that gives the same
// band totals, on stores of one run of examples/session.jsonl repeated 3000
// and 30000 times (162000 and 1620000 trace lines; each store made once).
//
// - BM_Peer: the band totals per run and band, of the "frame_blit_time"
//   records and of the "aggregated-blit-performance" events, the way a
//   person writes them for sqlite3 (two GROUP BY queries over the store's
//   tables), run in this process through the SQLite C interface (no process
//   to start, which favours the peer). The totals are checked against the
//   report's before anything is timed.
// - BM_Report: `velmark-host report STORE --format json` as a user runs it,
//   output to /dev/null: a process, the store opened and checked, every
//   figure of the report counted, the JSON written.
// - BM_PeerAgain: the peer once more. BM_Report carries the counter
//   "x_peer": its time divided by the faster of the two peer runs of the same
//   store, so drift of the machine during a run never favours the report;
//   "lines_per_s" is the trace lines it reads a second.
//
// Goal: x_peer at most 2.0 on the 1.62 M-line store (docs/benchmarks.md has
// the figures). Nothing here asserts a time.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#ifndef VELMARK_SESSION_SCRIPT
#error "VELMARK_SESSION_SCRIPT names the session the stores repeat"
#endif

namespace {

constexpr std::int64_t kSmall = 3000;   // sessions: 162000 trace lines
constexpr std::int64_t kLarge = 30000;  // 1620000 trace lines
constexpr std::int64_t kLinesPerSession = 54;

const char kRecordTotals[] =
    "SELECT g.run_id, p.key, SUM(CAST(p.value AS INTEGER)) FROM \"groups\" g JOIN group_pairs p ON p.group_id = g.seq"
    " WHERE g.area = 'GPUConfiguration' AND g.group_name = 'frame_blit_time' AND g.is_event_group = 0"
    " GROUP BY g.run_id, p.key";
const char kEventTotals[] =
    "SELECT e.run_id, i.key, SUM(CAST(i.value AS INTEGER)) FROM events e JOIN event_items i ON i.event_id = e.seq"
    " WHERE e.event_name = 'aggregated-blit-performance' GROUP BY e.run_id, i.key";

std::filesystem::path WorkDirectory() {
  static const std::filesystem::path dir = [] {
    auto path = std::filesystem::temp_directory_path() / ("velmark-report-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The sum of each query's totals: the band counts of the records and of the
// events over the store.
std::pair<std::int64_t, std::int64_t> PeerTotals(const std::filesystem::path& store) {
  sqlite3* db = nullptr;
  std::pair<std::int64_t, std::int64_t> sums{-1, -1};
  if (sqlite3_open_v2(store.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    std::int64_t* into[] = {&sums.first, &sums.second};
    const char* queries[] = {kRecordTotals, kEventTotals};
    for (int q = 0; q < 2; ++q) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, queries[q], -1, &statement, nullptr) != SQLITE_OK) break;
      *into[q] = 0;
      int rc;
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) *into[q] += sqlite3_column_int64(statement, 2);
      if (rc != SQLITE_DONE) *into[q] = -1;
      sqlite3_finalize(statement);
    }
  }
  sqlite3_close(db);
  return sums;
}

std::string ReportCommand(const std::filesystem::path& store, const std::string& output) {
  return Quoted(VELMARK_HOST_BINARY) + " report " + Quoted(store) + " --format json >" + output + " 2>/dev/null";
}

// The store of `sessions` sessions, made once; empty when it could not be
// made or its report does not give the peer's totals.
std::filesystem::path Store(std::int64_t sessions) {
  static std::map<std::int64_t, std::filesystem::path> stores;
  const auto known = stores.find(sessions);
  if (known != stores.end()) return known->second;
  const auto dir = WorkDirectory();
  const auto script = dir / ("session-x" + std::to_string(sessions) + ".jsonl");
  const auto store = dir / ("report-x" + std::to_string(sessions) + ".db");
  {
    std::ifstream in(VELMARK_SESSION_SCRIPT, std::ios::binary);
    std::stringstream session;
    session << in.rdbuf();
    std::ofstream out(script, std::ios::binary);
    for (std::int64_t s = 0; s < sessions; ++s) out << session.str();
  }
  std::filesystem::path made;
  const std::string run =
      Quoted(VELMARK_HOST_BINARY) + " run " + Quoted(script) + " --store " + Quoted(store) + " >/dev/null 2>&1";
  const auto json = dir / "report.json";
  if (std::system(run.c_str()) == 0 && std::system(ReportCommand(store, Quoted(json)).c_str()) == 0) {
    std::ifstream in(json);
    const auto report = nlohmann::json::parse(in, nullptr, false);
    const auto peer = PeerTotals(store);
    if (!report.is_discarded() && report["all_runs"]["blits"]["records"]["total"] == peer.first &&
        report["all_runs"]["blits"]["events"]["total"] == peer.second) {
      made = store;
    } else {
      std::fprintf(stderr, "report_bench: the report's band totals are not the peer's (%lld, %lld)\n",
                   static_cast<long long>(peer.first), static_cast<long long>(peer.second));
    }
  }
  std::filesystem::remove(script);
  stores[sessions] = made;
  return made;
}

void BM_Peer(benchmark::State& state) {
  const auto store = Store(state.range(0));
  if (store.empty()) {
    state.SkipWithError("the store could not be made");
    return;
  }
  for (auto _ : state) {
    const auto totals = PeerTotals(store);
    if (totals.first < 0 || totals.second < 0) {
      state.SkipWithError("the peer's query failed");
      break;
    }
    benchmark::DoNotOptimize(totals);
  }
}

void BM_Report(benchmark::State& state) {
  const auto store = Store(state.range(0));
  if (store.empty()) {
    state.SkipWithError("the store could not be made");
    return;
  }
  const std::string command = ReportCommand(store, "/dev/null");
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("velmark-host report failed");
      break;
    }
  }
  state.counters["lines_per_s"] = benchmark::Counter(
      static_cast<double>(state.range(0) * kLinesPerSession * state.iterations()), benchmark::Counter::kIsRate);
}

// The console report: BM_Report waits for the second peer run of its store
// and then carries its time divided by the faster of the two peer runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    if (runs.empty()) return;
    const std::string& function = runs.front().run_name.function_name;
    if (function == "BM_Report") {
      waiting_.push_back(runs);
      return;
    }
    const bool after = function == "BM_PeerAgain";
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      double& best = peer_[Key(run)];
      if (!after || run.GetAdjustedRealTime() < best) best = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
    if (!after) return;
    for (auto& waiting : waiting_) {
      for (Run& run : waiting) {
        if (run.error_occurred || run.aggregate_name == "stddev" || run.aggregate_name == "cv") continue;
        const auto found = peer_.find(Key(run));
        if (found != peer_.end() && found->second > 0)
          run.counters["x_peer"] = run.GetAdjustedRealTime() / found->second;
      }
      ConsoleReporter::ReportRuns(waiting);
    }
    waiting_.clear();
    peer_.clear();
  }

 private:
  static std::string Key(const Run& run) {
    return run.run_name.args + "/" + run.aggregate_name + "/" +
           std::to_string(run.run_type == Run::RT_Aggregate ? -1 : run.repetition_index);
  }
  std::map<std::string, double> peer_;
  std::vector<std::vector<Run>> waiting_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const std::int64_t sessions : {kSmall, kLarge}) {
    benchmark::RegisterBenchmark("BM_Peer", BM_Peer)->Arg(sessions)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Report", BM_Report)->Arg(sessions)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_PeerAgain", BM_Peer)->Arg(sessions)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(WorkDirectory(), ignored);
  return 0;
}

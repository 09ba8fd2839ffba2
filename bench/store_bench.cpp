// What the store costs a session: velmark-host run on a generated script of
// driver-reset reports (two trace lines each), writing the JSON Lines trace
// to /dev/null, without a store, with --store (group commit, the default)
// and with --store --sync line (a transaction and a sync per line), on
// 100000 trace lines (the per-line mode on 10000, it being that much
// slower). Each iteration starts a new store. Counter lines_per_s: trace
// lines a second.
//
// Goal: --store at most 2 times the time of the run without it (the figures
// of one run are in docs/benchmarks.md). Nothing here asserts a time.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kCalls = 50000;     // 100000 trace lines
constexpr int kLineCalls = 5000;  // 10000 trace lines for --sync line

void WriteScript(const std::filesystem::path& path, int calls) {
  std::ofstream script(path, std::ios::binary);
  for (int i = 0; i < calls; ++i) {
    script << R"({"call":"LogTDREvent","args":{"errorCode":-5,"errorDescription":"driver stopped"}})" << '\n';
  }
}

std::filesystem::path WorkDirectory() {
  static const std::filesystem::path dir = [] {
    auto path = std::filesystem::temp_directory_path() / ("velmark-store-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    WriteScript(path / "session.jsonl", kCalls);
    WriteScript(path / "short.jsonl", kLineCalls);
    return path;
  }();
  return dir;
}

void BM_Run(benchmark::State& state, const char* options, int calls = kCalls) {
  const auto dir = WorkDirectory();
  const auto store = dir / "store.db";
  const char* script = calls == kCalls ? "session.jsonl" : "short.jsonl";
  const std::string command = std::string("'") + VELMARK_HOST_BINARY + "' run '" + (dir / script).string() +
                              "' --format jsonl " + options + " >/dev/null 2>&1";
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store.string() + suffix);
    state.ResumeTiming();
    const std::string run = command;
    if (std::system(run.c_str()) != 0) {
      state.SkipWithError("velmark-host failed");
      break;
    }
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(2.0 * calls * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_NoStore(benchmark::State& state) { BM_Run(state, ""); }
void BM_StoreBatch(benchmark::State& state) {
  const std::string options = "--store '" + (WorkDirectory() / "store.db").string() + "'";
  BM_Run(state, options.c_str());
}
void BM_StoreSyncLine(benchmark::State& state) {
  const std::string options = "--store '" + (WorkDirectory() / "store.db").string() + "' --sync line";
  BM_Run(state, options.c_str(), kLineCalls);
}

BENCHMARK(BM_NoStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreBatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreSyncLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

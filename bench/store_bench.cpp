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
//
// Opening a large store: a run of a one-line script onto a store of 1
// million trace lines, which pays for the check every writer makes before
// its first line (store/StoreCheck.h), and `check` of the same store.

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

constexpr int kLargeCalls = 500000;  // 1 million trace lines

// The large store, made once.
std::filesystem::path LargeStore() {
  static const std::filesystem::path store = [] {
    const auto dir = WorkDirectory();
    WriteScript(dir / "large.jsonl", kLargeCalls);
    WriteScript(dir / "one.jsonl", 1);
    const auto path = dir / "large.db";
    const std::string command = std::string("'") + VELMARK_HOST_BINARY + "' run '" + (dir / "large.jsonl").string() +
                                "' --store '" + path.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::filesystem::remove(path);
    return path;
  }();
  return store;
}

void BM_Large(benchmark::State& state, const std::string& arguments) {
  const auto store = LargeStore();
  if (!std::filesystem::exists(store)) {
    state.SkipWithError("the large store could not be made");
    return;
  }
  const std::string command = std::string("'") + VELMARK_HOST_BINARY + "' " + arguments + " >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("velmark-host failed");
      break;
    }
  }
}
void BM_RunOnLargeStore(benchmark::State& state) {
  BM_Large(state, "run '" + (WorkDirectory() / "one.jsonl").string() + "' --store '" + LargeStore().string() + "'");
}
void BM_CheckLargeStore(benchmark::State& state) { BM_Large(state, "check '" + LargeStore().string() + "'"); }

BENCHMARK(BM_NoStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreBatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreSyncLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RunOnLargeStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckLargeStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Velmark's recording calls beside prometheus-cpp's Histogram::Observe, the
// recording call of a widely used metrics library, in one run of one binary.
//
// - BM_Observe, BM_LogTimeInBucket, BM_LogSurfaceInterop, BM_LogSessionValue,
//   then BM_Observe again (BM_ObserveAgain), at 1, 2, 4 and 8 threads and at
//   as many threads as the machine has cores (when more than 8): the
//   peer runs before and after Velmark at each thread count, and its faster
//   figure of the two is the one Velmark is held against, so drift of the
//   machine during a run never favours Velmark. Observe gets a histogram with
//   the eleven bounds of the frame-blit bands (0 and the ten band limits);
//   every call takes its argument from the session of examples/session.jsonl,
//   cycling (the 320 blit times for Observe and LogTimeInBucket, the interop
//   outcomes and the session values for the other two). Each Velmark run
//   carries the counter "x_observe": its time per call divided by the faster
//   of the two BM_Observe runs at the same thread count (and the same
//   repetition or aggregate).
// - BM_TailObserve, BM_TailLogTimeInBucket, BM_TailObserveAgain: the
//   render-thread tail. One thread times each of its calls while seven
//   threads record without pause and one thread reports without pause
//   (Registry::Collect for the peer, FlushTimeBucketLogging for Velmark).
//   Counters p50_us, p99_us and p999_us; the Velmark run also carries
//   "p999_x_observe", against the lower p99.9 of the two peer runs.
//
// --mutex_handoff_after=N sets the reference host mutex's handover count.
//
// Goals: x_observe at most 1.0 for each call at 1 and 8 threads, and
// p999_x_observe at most 1.0, unpinned. Nothing here asserts a time.

#include <benchmark/benchmark.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Velmark/Velmark.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"

#ifndef VELMARK_SESSION_SCRIPT
#error "VELMARK_SESSION_SCRIPT names the session whose arguments the calls replay"
#endif

namespace {

// ---- The session's arguments ---------------------------------------------------

// The number after `"<argument>":` on every line of the script that calls
// `call`, in order.
std::vector<double> ArgumentsOf(const std::string& call, const std::string& argument) {
  std::ifstream script(VELMARK_SESSION_SCRIPT);
  const std::string callText = "\"call\":\"" + call + "\"";
  const std::string argumentText = "\"" + argument + "\":";
  std::vector<double> values;
  std::string line;
  while (std::getline(script, line)) {
    if (line.find(callText) == std::string::npos) continue;
    const std::size_t at = line.find(argumentText);
    if (at == std::string::npos) continue;
    std::istringstream number(line.substr(at + argumentText.size()));
    number.imbue(std::locale::classic());
    double value = 0;
    if (number >> value) values.push_back(value);
  }
  if (values.empty()) {
    std::fprintf(stderr, "peer_bench: no %s argument %s in %s\n", call.c_str(), argument.c_str(),
                 VELMARK_SESSION_SCRIPT);
    std::exit(1);
  }
  return values;
}

struct Session {
  std::vector<double> blitTimes = ArgumentsOf("LogTimeInBucket", "blitTimeMs");
  std::vector<Velmark::SurfaceRendererInteropResult> outcomes;
  std::vector<double> sessionValues = ArgumentsOf("LogSessionValue", "value");
  Session() {
    for (const double outcome : ArgumentsOf("LogSurfaceInterop", "result")) {
      outcomes.push_back(static_cast<Velmark::SurfaceRendererInteropResult>(static_cast<int>(outcome)));
    }
  }
};

const Session& TheSession() {
  static const Session session;
  return session;
}

// Cycles through `values`, each thread from its own starting point.
template <typename T>
class Cycle {
 public:
  Cycle(const std::vector<T>& values, int thread) : values_(values), next_((thread * 37) % values.size()) {}
  const T& Next() {
    const T& value = values_[next_];
    if (++next_ == values_.size()) next_ = 0;
    return value;
  }

 private:
  const std::vector<T>& values_;
  std::size_t next_;
};

// ---- The peer --------------------------------------------------------------------

// The frame-blit band limits, ascending: 0 and 1000 / rate for the rates 240
// down to 5, then 10000 for rate 0.
prometheus::Histogram::BucketBoundaries BandBounds() {
  prometheus::Histogram::BucketBoundaries bounds{0.0};
  for (const int rate : {240, 120, 90, 60, 50, 30, 24, 12, 5}) bounds.push_back(1000.0 / rate);
  bounds.push_back(10000.0);
  return bounds;
}

struct Peer {
  std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
  prometheus::Histogram& histogram = prometheus::BuildHistogram()
                                         .Name("frame_blit_time_ms")
                                         .Help("frame blit times")
                                         .Register(*registry)
                                         .Add({}, BandBounds());
};

Peer& ThePeer() {
  static Peer peer;
  return peer;
}

// ---- Side by side ------------------------------------------------------------------

void BM_Observe(benchmark::State& state) {
  prometheus::Histogram& histogram = ThePeer().histogram;
  Cycle<double> times(TheSession().blitTimes, state.thread_index());
  for (auto _ : state) histogram.Observe(times.Next());
}

void BM_LogTimeInBucket(benchmark::State& state) {
  Cycle<double> times(TheSession().blitTimes, state.thread_index());
  for (auto _ : state) Velmark::LogTimeInBucket(times.Next());
}

void BM_LogSurfaceInterop(benchmark::State& state) {
  Cycle<Velmark::SurfaceRendererInteropResult> outcomes(TheSession().outcomes, state.thread_index());
  for (auto _ : state) Velmark::LogSurfaceInterop(outcomes.Next());
}

void BM_LogSessionValue(benchmark::State& state) {
  Cycle<double> values(TheSession().sessionValues, state.thread_index());
  for (auto _ : state) Velmark::LogSessionValue(Velmark::SessionKey0, values.Next());
}

// ---- Render-thread tail ------------------------------------------------------------

constexpr int kTailRecorders = 7;
constexpr benchmark::IterationCount kTailSamples = 100000;

// Runs `record` on kTailRecorders threads and `report` on one more, each
// without pause, while the benchmark's own thread times `timed` once per
// iteration.
template <typename Record, typename Report, typename Timed>
void RunTail(benchmark::State& state, Record record, Report report, Timed timed) {
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kTailRecorders; ++t) {
    threads.emplace_back([&, t] {
      Cycle<double> times(TheSession().blitTimes, t + 1);
      running.fetch_add(1);
      while (!stop.load(std::memory_order_relaxed)) record(times.Next());
    });
  }
  threads.emplace_back([&] {
    running.fetch_add(1);
    while (!stop.load(std::memory_order_relaxed)) report();
  });
  while (running.load() != static_cast<int>(threads.size())) std::this_thread::yield();

  std::vector<std::int64_t> nanoseconds;
  nanoseconds.reserve(static_cast<std::size_t>(state.max_iterations));
  Cycle<double> times(TheSession().blitTimes, 0);
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const double time = times.Next();
    const Clock::time_point start = Clock::now();
    timed(time);
    nanoseconds.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();

  std::sort(nanoseconds.begin(), nanoseconds.end());
  const auto percentile = [&nanoseconds](double p) {
    const std::size_t at = std::min(nanoseconds.size() - 1, static_cast<std::size_t>(p * nanoseconds.size()));
    return static_cast<double>(nanoseconds[at]) / 1000.0;
  };
  state.counters["p50_us"] = percentile(0.5);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["p999_us"] = percentile(0.999);
}

void BM_TailObserve(benchmark::State& state) {
  Peer& peer = ThePeer();
  RunTail(
      state, [&peer](double time) { peer.histogram.Observe(time); },
      [&peer] { benchmark::DoNotOptimize(peer.registry->Collect()); },
      [&peer](double time) { peer.histogram.Observe(time); });
}

void BM_TailLogTimeInBucket(benchmark::State& state) {
  RunTail(
      state, [](double time) { Velmark::LogTimeInBucket(time); }, [] { Velmark::FlushTimeBucketLogging(); },
      [](double time) { Velmark::LogTimeInBucket(time); });
}

// ---- Ratios --------------------------------------------------------------------------

// The console report. Velmark's runs of a thread count wait for the peer's
// second run; each then carries its time (or p99.9) divided by the smaller of
// the peer's two figures of the same thread count, repetition and aggregate.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    if (runs.empty()) return;
    const std::string& function = runs.front().run_name.function_name;
    const bool tail = function.rfind("BM_Tail", 0) == 0;
    const bool peerBefore = function == "BM_Observe" || function == "BM_TailObserve";
    const bool peerAfter = function == "BM_ObserveAgain" || function == "BM_TailObserveAgain";
    if (peerBefore || peerAfter) {
      for (const Run& run : runs) {
        if (run.error_occurred) continue;
        double& best = (tail ? peerTail_ : peerCalls_)[Key(run)];
        const double value = Value(run, tail);
        if (peerBefore || value < best) best = value;
      }
      ConsoleReporter::ReportRuns(runs);
      if (peerAfter) {
        for (std::vector<Run>& waiting : waiting_) ReportWithRatios(waiting);
        waiting_.clear();
        peerCalls_.clear();
        peerTail_.clear();
      }
      return;
    }
    waiting_.push_back(runs);
  }

 private:
  static std::string Key(const Run& run) {
    return run.run_name.threads + "/" + run.aggregate_name + "/" +
           std::to_string(run.run_type == Run::RT_Aggregate ? -1 : run.repetition_index);
  }
  static double Value(const Run& run, bool tail) {
    return tail ? static_cast<double>(run.counters.at("p999_us")) : run.GetAdjustedRealTime();
  }

  void ReportWithRatios(std::vector<Run>& runs) {
    for (Run& run : runs) {
      if (run.error_occurred) continue;
      // Ratios of spreads mean nothing.
      if (run.aggregate_name == "stddev" || run.aggregate_name == "cv") continue;
      const bool tail = run.run_name.function_name.rfind("BM_Tail", 0) == 0;
      const std::map<std::string, double>& peer = tail ? peerTail_ : peerCalls_;
      const auto found = peer.find(Key(run));
      if (found != peer.end() && found->second > 0) {
        run.counters[tail ? "p999_x_observe" : "x_observe"] = Value(run, tail) / found->second;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> peerCalls_;
  std::map<std::string, double> peerTail_;
  std::vector<std::vector<Run>> waiting_;
};

// 1, 2, 4, 8 and as many threads as the machine has cores (when more).
std::vector<int> ThreadCounts() {
  std::vector<int> counts = {1, 2, 4, 8};
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores > counts.back()) counts.push_back(cores);
  return counts;
}

void RegisterAll() {
  for (const int threads : ThreadCounts()) {
    benchmark::RegisterBenchmark("BM_Observe", BM_Observe)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("BM_LogTimeInBucket", BM_LogTimeInBucket)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("BM_LogSurfaceInterop", BM_LogSurfaceInterop)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("BM_LogSessionValue", BM_LogSessionValue)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ObserveAgain", BM_Observe)->Threads(threads)->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_TailObserve", BM_TailObserve)->Iterations(kTailSamples)->UseRealTime();
  benchmark::RegisterBenchmark("BM_TailLogTimeInBucket", BM_TailLogTimeInBucket)
      ->Iterations(kTailSamples)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_TailObserveAgain", BM_TailObserve)->Iterations(kTailSamples)->UseRealTime();
}

}  // namespace

namespace {

// --mutex_handoff_after=N: the reference host's mutex hands itself to its
// first waiter at the N-th Unlock since it came first (for measuring N).
// Taken off the arguments before Google Benchmark reads them.
void TakeHandOffArgument(int& argc, char** argv) {
  const std::string flag = "--mutex_handoff_after=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind(flag, 0) == 0) {
      moxcore::host::SetMutexHandOffAfter(static_cast<std::uint32_t>(std::stoul(argument.substr(flag.size()))));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
  moxcore::host::ResetHost();
  TakeHandOffArgument(argc, argv);
  moxcore::host::SetObserver(nullptr);
  Velmark::Initialize();
  TheSession();
  ThePeer();

  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Velmark::Terminate();
  return 0;
}

// Cost of the Accumulator and of the session aggregates' recording calls,
// single-threaded and on 2, 4 and 8 threads, with the reference host's
// logger and sink installed but no observer.
//
// Floors, in the same run:
// - BM_AccumulatorFloor: the bare cost of an Accumulator update, the registry
//   lock through its guard, one hash lookup of the group name and one of the
//   key, and the increment (Increment on an int to int group).
// - BM_MutexMapFloor: a bare std::recursive_mutex lock/unlock and one
//   std::unordered_map<std::string, int> lookup of a 15-character name.
//
// Goals: BM_LogTimeInBucket within 2.5 times BM_AccumulatorFloor at the same
// thread count (1 and 8); BM_IncrementInRange over the ten frame-blit ranges
// within 2 times BM_MutexMapFloor single-threaded; no allocation per
// operation ("host_allocs" from the host allocator, "new_calls" from the
// global operator new, which this binary counts) on every recording path and
// single-value operation but CopyGroup. The reference host's RecursiveMutex
// sets the pace: BM_RegistryLock shows the lock alone.
//
// The Accumulator operations run on groups this program creates ("floor_..."),
// with the keys of the module's groups. boost::any checks a group's type
// against the type information of the code that created the group; across
// shared objects that check falls back to comparing type names, which the
// module's own calls on its own groups never do, so operations from this
// program on the module's groups would measure a cost the library does not
// have.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Accumulator.h"
#include "CountingNew.h"
#include "Velmark/Velmark.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"
#include "moxcore/MemoryRecycler.h"

namespace {

namespace A = Velmark::Accumulator;

// Allocations per operation, counted by thread 0 over a fixed number of
// calls before the timed loop, while the other threads wait for the loop to
// start.
constexpr int kCountedCalls = 1000;

template <typename Call>
void Run(benchmark::State& state, Call call) {
  if (state.thread_index() == 0) {
    call();  // first use
    const std::uint64_t host = moxcore::allocator::MemoryRecycler::GetCounters().allocations;
    const std::uint64_t global = velmark_test::GlobalNewCalls();
    for (int i = 0; i < kCountedCalls; ++i) call();
    const double hostCalls = static_cast<double>(moxcore::allocator::MemoryRecycler::GetCounters().allocations - host);
    const double newCalls = static_cast<double>(velmark_test::GlobalNewCalls() - global);
    state.counters["host_allocs"] = hostCalls / kCountedCalls;
    state.counters["new_calls"] = newCalls / kCountedCalls;
  }
  for (auto _ : state) call();
}

// ---- Floors ----------------------------------------------------------------------

void BM_AccumulatorFloor(benchmark::State& state) {
  Run(state, [] { A::Increment("floor_counts", 2, 1); });
}
BENCHMARK(BM_AccumulatorFloor)->ThreadRange(1, 8)->UseRealTime();

// The registry lock alone, taken and given back through its guard.
void BM_RegistryLock(benchmark::State& state) {
  Run(state, [] { A::RegistryLock lock; });
}
BENCHMARK(BM_RegistryLock)->ThreadRange(1, 8)->UseRealTime();

void BM_MutexMapFloor(benchmark::State& state) {
  static std::recursive_mutex mutex;
  static const std::unordered_map<std::string, int> map = {{"frame_blit_time", 1}, {"InteropLogging", 2}};
  const std::string name = "frame_blit_time";
  Run(state, [&name] {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    benchmark::DoNotOptimize(map.find(name));
  });
}
BENCHMARK(BM_MutexMapFloor)->ThreadRange(1, 8)->UseRealTime();

// ---- Recording calls ----------------------------------------------------------------

void BM_LogTimeInBucket(benchmark::State& state) {
  Run(state, [] { Velmark::LogTimeInBucket(16.0); });
}
BENCHMARK(BM_LogTimeInBucket)->ThreadRange(1, 8)->UseRealTime();

void BM_LogSurfaceInterop(benchmark::State& state) {
  Run(state, [] { Velmark::LogSurfaceInterop(Velmark::Host); });
}
BENCHMARK(BM_LogSurfaceInterop)->ThreadRange(1, 8)->UseRealTime();

void BM_LogSessionValue(benchmark::State& state) {
  Run(state, [] { Velmark::LogSessionValue(Velmark::SessionKey0, 16.5); });
}
BENCHMARK(BM_LogSessionValue)->ThreadRange(1, 8)->UseRealTime();

// ---- LogTimeInBucket cut short ----------------------------------------------------
//
// The steps of LogTimeInBucket one after another, each row doing one step
// more, on this program's ranged group (the module's ten bands): 0 the
// exported call returning before the lock (a time out of range), 1 the
// registry lock and its release, 2 and the name's lookup in the registry,
// 3 and the exact type check, 4 and the walk over every range picking those
// that hold the time, 5 and the add: the whole operation.

A::internal::GroupName<sizeof "floor_blit_time"> gStagesName("floor_blit_time");

void BM_LogTimeInBucketStages(benchmark::State& state) {
  using Ranges = A::Group<moxcore::value_range<double>, int>;
  const int64_t steps = state.range(0);
  Run(state, [steps] {
    if (steps == 0) {
      Velmark::LogTimeInBucket(-1.0);
      return;
    }
    A::RegistryLock lock;
    if (steps == 1) return;
    if (steps == 2) {
      benchmark::DoNotOptimize(gStagesName.FindIn(A::GetGroupManager()));
      return;
    }
    A::GroupPtr<moxcore::value_range<double>, int>* owner =
        A::internal::FindGroupLocked<moxcore::value_range<double>, int>(gStagesName);
    if (steps == 3 || owner == nullptr) {
      benchmark::DoNotOptimize(owner);
      return;
    }
    Ranges& group = **owner;
    if (steps == 4) {
      std::array<int*, 16> picked;
      benchmark::DoNotOptimize(A::internal::PickRangesHolding(group, 16.0, picked));
      benchmark::DoNotOptimize(picked);
      return;
    }
    A::internal::CountInRanges(group, 16.0);
  });
}
BENCHMARK(BM_LogTimeInBucketStages)->DenseRange(0, 5)->UseRealTime();

// ---- Accumulator operations ----------------------------------------------------------

void BM_Increment(benchmark::State& state) {
  Run(state, [] { A::Increment("floor_interops", Velmark::Device, 1); });
}
BENCHMARK(BM_Increment)->ThreadRange(1, 8)->UseRealTime();

void BM_IncrementInRange(benchmark::State& state) {
  Run(state, [] { A::IncrementInRange("floor_blit_time", 16.0, 1); });
}
BENCHMARK(BM_IncrementInRange)->ThreadRange(1, 8)->UseRealTime();

void BM_AddSample(benchmark::State& state) {
  Run(state, [] { A::AddSample("floor_sessions", Velmark::SessionKey0, 1.0); });
}
BENCHMARK(BM_AddSample)->ThreadRange(1, 8)->UseRealTime();

void BM_GetValue(benchmark::State& state) {
  Run(state, [] { benchmark::DoNotOptimize(A::GetValue<int, int>("floor_counts", 2)); });
}
BENCHMARK(BM_GetValue)->ThreadRange(1, 8)->UseRealTime();

void BM_GetValueOfStatistic(benchmark::State& state) {
  Run(state, [] {
    benchmark::DoNotOptimize(A::GetValue<Velmark::SessionLogKey, A::Statistic>("floor_sessions", Velmark::SessionKey0));
  });
}
BENCHMARK(BM_GetValueOfStatistic)->ThreadRange(1, 8)->UseRealTime();

void BM_CopyGroup(benchmark::State& state) {
  Run(state, [] { benchmark::DoNotOptimize(A::CopyGroup<moxcore::value_range<double>, int>("floor_blit_time")); });
}
BENCHMARK(BM_CopyGroup)->ThreadRange(1, 8)->UseRealTime();

// ---- Flushes (one count each time, so every flush reports) ------------------------------

void BM_FlushTimeBucketLogging(benchmark::State& state) {
  Run(state, [] {
    Velmark::LogTimeInBucket(16.0);
    Velmark::FlushTimeBucketLogging();
  });
}
BENCHMARK(BM_FlushTimeBucketLogging);

void BM_FlushInteropLogging(benchmark::State& state) {
  const moxcore::UTF8String display("DirectX");
  const moxcore::UTF8String renderer("CUDA");
  Run(state, [&] {
    Velmark::LogSurfaceInterop(Velmark::Host);
    Velmark::FlushInteropLogging(display, renderer);
  });
}
BENCHMARK(BM_FlushInteropLogging);

void BM_GetSessionLoggingValueAndReset(benchmark::State& state) {
  Run(state, [] {
    benchmark::DoNotOptimize(Velmark::GetSessionLoggingValue(Velmark::SessionKey0));
    Velmark::ResetSessionLogging();
  });
}
BENCHMARK(BM_GetSessionLoggingValueAndReset);

// The module's groups, made by this program under names of the same lengths.
void AddFloorGroups() {
  A::KeyList<moxcore::value_range<double>> ranges;
  double low = 0.0;
  for (const int rate : {240, 120, 90, 60, 50, 30, 24, 12, 5, 0}) {
    const double high = rate == 0 ? 10000.0 : 1000.0 / rate;
    ranges.emplace_back(low, high);
    low = high;
  }
  A::AddGroup("floor_blit_time", ranges, 0);
  A::AddGroup("floor_interops",
              A::KeyList<Velmark::SurfaceRendererInteropResult>{
                  Velmark::Device, Velmark::Host, Velmark::DifferentAdapter, Velmark::DeviceInteropFailure,
                  Velmark::InteropValidationError, Velmark::CatastrophicError},
              0);
  A::AddGroup("floor_sessions", A::KeyList<Velmark::SessionLogKey>{Velmark::SessionKey0});
}

}  // namespace

int main(int argc, char** argv) {
  moxcore::host::ResetHost();
  moxcore::host::SetObserver(nullptr);
  Velmark::Initialize();
  A::AddGroup("floor_counts", A::KeyList<int>{1, 2, 3, 4}, 0);
  AddFloorGroups();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Velmark::Terminate();
  return 0;
}

// The recording paths and the single-value operations allocate nothing: not
// from the host allocator, and not through the global operator new, which
// this binary replaces with a counting one (CountingNew.h).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Accumulator.h"
#include "CountingNew.h"
#include "HostTest.h"
#include "Velmark/Velmark.h"
#include "moxcore/MemoryRecycler.h"

namespace {

namespace A = Velmark::Accumulator;
using moxcore::allocator::MemoryRecycler;
using IntRange = moxcore::value_range<int>;

// Checks that a warmed-up call leaves two allocation counters where they were. Measure runs a
// callable and returns how far the host allocator's count and the global operator new count moved,
// and this pair carries both results to the assertions. The NoAllocation fixture prepares groups
// for the calls to work on. One test expects zero for each row of a table, and the other expects
// growth from operations that do allocate, so the zeros cannot come from dead counters.
struct Allocations {
  std::uint64_t host;
  std::uint64_t global;
};

// Allocations made by `repeat` runs of `call`, after one run to warm up.
Allocations Measure(const std::function<void()>& call, int repeat = 100) {
  // Whatever only a first call allocates is spent here, before either counter is read.
  call();
  const std::uint64_t hostBefore = MemoryRecycler::GetCounters().allocations;
  const std::uint64_t globalBefore = velmark_test::GlobalNewCalls();
  // The totals are not averaged: a single allocation in one run out of 100 still gives 1 and fails
  // a zero check.
  for (int i = 0; i < repeat; ++i) call();
  return {MemoryRecycler::GetCounters().allocations - hostBefore, velmark_test::GlobalNewCalls() - globalBefore};
}

class NoAllocation : public velmark_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Velmark::Initialize();
    ASSERT_TRUE(A::AddGroup("counts", A::KeyList<int>{1, 2, 3}, 0));
    // The ranges overlap, so the table's value 7 lies in both and one call has two counts to
    // raise.
    ASSERT_TRUE(A::AddGroup("int_ranges", A::KeyList<IntRange>{IntRange(0, 10), IntRange(5, 15)}, 0));
  }
};

TEST_F(NoAllocation, RecordingPathsAndSingleValueOperations) {
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"LogTimeInBucket", [] { Velmark::LogTimeInBucket(16.0); }},
      {"LogTimeInBucket on a shared bound", [] { Velmark::LogTimeInBucket(20.0); }},
      {"LogTimeInBucket dropped", [] { Velmark::LogTimeInBucket(-1.0); }},
      {"LogSurfaceInterop", [] { Velmark::LogSurfaceInterop(Velmark::Host); }},
      {"LogSurfaceInterop outside the enumeration",
       [] { Velmark::LogSurfaceInterop(Velmark::SurfaceRendererInteropResult(9)); }},
      {"LogSessionValue", [] { Velmark::LogSessionValue(Velmark::SessionKey0, 2.5); }},
      {"Increment", [] { A::Increment("counts", 2, 1); }},
      {"Increment of an absent group", [] { A::Increment("absent", 2, 1); }},
      {"SetValue", [] { A::SetValue("counts", 3, 7); }},
      {"IncrementInRange", [] { A::IncrementInRange("int_ranges", 7, 2); }},
      {"IncrementInRange adding one", [] { A::IncrementInRange("frame_blit_time", 30.0); }},
      {"AddSample", [] { A::AddSample("SessionLogging", Velmark::SessionKey0, 1.0); }},
      {"GetValue of a count", [] { A::GetValue<int, int>("counts", 1); }},
      {"GetValue of a statistic",
       [] { A::GetValue<Velmark::SessionLogKey, A::Statistic>("SessionLogging", Velmark::SessionKey0); }},
      {"ResetGroup of counts", [] { A::ResetGroup<IntRange>("int_ranges", 0); }},
      {"ResetGroup of statistics", [] { A::ResetGroup<Velmark::SessionLogKey>("SessionLogging"); }},
      {"ResetSessionLogging", [] { Velmark::ResetSessionLogging(); }},
  };
  for (const auto& call : calls) {
    const Allocations made = Measure(call.second);
    EXPECT_EQ(made.host, 0u) << call.first;
    EXPECT_EQ(made.global, 0u) << call.first;
  }
}

// The counters do see what the module's library allocates.
TEST_F(NoAllocation, CountersSeeTheModulesAllocations) {
  // Measure runs this lambda twice, the first time uncounted, so each run logs a time to give the
  // measured flush something to report.
  const Allocations flush = Measure(
      [] {
        Velmark::LogTimeInBucket(16.0);
        Velmark::FlushTimeBucketLogging();
      },
      1);
  EXPECT_GT(flush.host, 0u);
#ifndef _WIN32
  // On Windows a replaced operator new serves only the binary it is linked into, so allocations
  // made inside a separate library would not show here.
  EXPECT_GT(flush.global, 0u);
#endif
  const Allocations copy = Measure([] { A::CopyGroup<int, int>("counts"); }, 1);
  EXPECT_GT(copy.host, 0u);
}

}  // namespace

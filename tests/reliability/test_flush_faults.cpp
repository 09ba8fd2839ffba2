// A flush that a host service interrupts reports each count exactly once:
// whichever service throws, and at whichever key of the record, every count
// the flush claimed is either in a record the usage logger received (the
// host writes a group when it is released, also one cut short) or back in
// its group for the next flush. Seen from outside the flush: per key, the
// counts in delivered records plus the counts still in the group equal the
// counts logged.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ReliabilitySupport.h"
#include "Velmark/Velmark.h"
#include "moxcore/HostControl.h"
#include "moxcore/MemoryRecycler.h"
#include "moxcore/UsageLogger.h"

namespace {

using moxcore::allocator::MemoryRecycler;
using moxcore::host::Fault;
using velmark_reliability::FlushTally;
using velmark_reliability::Tally;

struct FlushKind {
  const char* name;
  std::function<void()> flush;
  int adds;  // Adds of its complete record
  bool blit;
};

const FlushKind kBlit = {"FlushTimeBucketLogging", [] { Velmark::FlushTimeBucketLogging(); },
                         velmark_reliability::kBandCount, true};
// Two framework texts precede the six counts.
const FlushKind kInterop = {
    "FlushInteropLogging",
    [] { Velmark::FlushInteropLogging(moxcore::UTF8String("DirectX"), moxcore::UTF8String("CUDA")); },
    velmark_reliability::kOutcomeCount + 2, false};

// The host services a flush calls, with the logger present, the switch on and
// something to flush.
enum class Service { EventSink, SwitchRead, CreateGroup, GroupAdd, Allocator };

struct FaultRow {
  const FlushKind* flush;
  Service service;
  int add;  // for GroupAdd: the Add that throws, 1 for the first key
  std::string name;
};

std::vector<FaultRow> Rows() {
  std::vector<FaultRow> rows;
  for (const FlushKind* flush : {&kBlit, &kInterop}) {
    const std::string prefix = std::string(flush->name) + "_";
    rows.push_back({flush, Service::EventSink, 0, prefix + "EventSink"});
    rows.push_back({flush, Service::SwitchRead, 0, prefix + "SwitchRead"});
    rows.push_back({flush, Service::CreateGroup, 0, prefix + "CreateGroup"});
    // The first key, each key in the middle and the last key.
    for (int add = 1; add <= flush->adds; ++add) {
      rows.push_back({flush, Service::GroupAdd, add, prefix + "GroupAdd" + std::to_string(add)});
    }
    rows.push_back({flush, Service::Allocator, 0, prefix + "EachHostAllocation"});
  }
  return rows;
}

// Counts still in the two groups; both stand throughout.
Tally CountsInGroups() {
  EXPECT_TRUE(velmark_reliability::RegistryHasGroup("frame_blit_time") &&
              velmark_reliability::RegistryHasGroup("InteropLogging"))
      << "a session group disappeared";
  return velmark_reliability::CountsInSessionGroups();
}

Tally Minus(Tally a, const Tally& b) {
  for (int i = 0; i < velmark_reliability::kBandCount; ++i) a.bands[i] -= b.bands[i];
  for (int i = 0; i < velmark_reliability::kOutcomeCount; ++i) a.outcomes[i] -= b.outcomes[i];
  return a;
}

// The part of `tally` that `flush` reports.
Tally PartOf(const FlushKind& flush, const Tally& tally) {
  Tally part;
  if (flush.blit) {
    part.bands = tally.bands;
  } else {
    part.outcomes = tally.outcomes;
  }
  return part;
}

class FlushFaults : public ::testing::TestWithParam<FaultRow> {
 protected:
  void SetUp() override {
    moxcore::host::ResetHost();
    moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Manual);
    Velmark::Terminate();
    moxcore::host::SetObserver(tally_);
  }
  void TearDown() override {
    MemoryRecycler::FailNthAllocation(0);
    moxcore::host::SetObserver(nullptr);
    Velmark::Terminate();
    moxcore::host::ResetHost();
  }

  // A fresh session in which every band and every outcome holds a count of
  // its own: band i holds i + 1, outcome k holds k + 1.
  static Tally StartSession() {
    Velmark::Terminate();
    Velmark::Initialize();
    Tally logged;
    for (int i = 0; i < velmark_reliability::kBandCount; ++i) {
      const auto& band = velmark_reliability::Bands()[i];
      for (int n = 0; n <= i; ++n) {
        Velmark::LogTimeInBucket((band.low + band.high) / 2);
        logged.AddTime((band.low + band.high) / 2);
      }
    }
    for (int outcome = 0; outcome < velmark_reliability::kOutcomeCount; ++outcome) {
      for (int n = 0; n <= outcome; ++n) {
        Velmark::LogSurfaceInterop(static_cast<Velmark::SurfaceRendererInteropResult>(outcome));
        logged.AddOutcome(outcome);
      }
    }
    return logged;
  }

  // Runs the flush with `arm` in force and checks the counts per key from
  // outside: delivered records plus the groups equal what was logged, and the
  // next flush reports exactly what the failed one gave back. Answers what
  // the flush threw.
  std::exception_ptr RunCase(const FlushKind& flush, const std::function<void()>& arm,
                             const std::function<void()>& disarm) {
    const Tally logged = StartSession();
    const Tally reportedBefore = tally_->Reported();
    const std::exception_ptr thrown = velmark_reliability::ThrownWhileArmed(arm, flush.flush, disarm);
    EXPECT_TRUE(velmark_reliability::RegistryLockIsFree()) << "the registry lock is still held";

    const Tally delivered = Minus(tally_->Reported(), reportedBefore);
    const Tally left = CountsInGroups();
    Tally sum = delivered;
    sum.Add(left);
    EXPECT_EQ(sum, logged) << "delivered " << delivered.Text() << "\nleft      " << left.Text() << "\nlogged    "
                           << logged.Text();
    if (!thrown) {
      EXPECT_EQ(delivered, PartOf(flush, logged))
          << "a completed flush did not report its counts: " << delivered.Text();
    }
    EXPECT_EQ(velmark_reliability::FlushEverything(*tally_), left) << "the next flush";
    EXPECT_TRUE(CountsInGroups().Empty()) << "counts left after the next flush";
    return thrown;
  }

  std::shared_ptr<FlushTally> tally_ = std::make_shared<FlushTally>();
};

// True when `thrown` holds an exception of type E.
template <typename E>
bool Holds(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

TEST_P(FlushFaults, EachCountIsInARecordOrBackInItsGroup) {
  const FaultRow& row = GetParam();
  const FlushKind& flush = *row.flush;
  std::function<void()> arm;
  std::function<void()> disarm;
  const auto hostFault = [&](Fault fault) {
    arm = [fault] { moxcore::host::SetFault(fault, true); };
    disarm = [fault] { moxcore::host::SetFault(fault, false); };
  };
  switch (row.service) {
    case Service::EventSink:
      hostFault(Fault::EventSink);
      break;
    case Service::SwitchRead:
      hostFault(Fault::DebugDatabase);
      break;
    case Service::CreateGroup:
      hostFault(Fault::UsageLoggerCreateGroup);
      break;
    case Service::GroupAdd: {
      const int add = row.add;
      arm = [add] {
        moxcore::UsageLogger::Install(std::make_shared<velmark_reliability::FailingAddLogger>([add] { return add; }));
      };
      disarm = [] { moxcore::host::SetUsageLoggerPresent(true); };
      break;
    }
    case Service::Allocator: {
      // The first allocation of the flush fails, then the second, and so
      // on, until the flush completes.
      std::exception_ptr thrown = std::make_exception_ptr(std::bad_alloc());
      int failures = 0;
      for (std::uint64_t n = 1; thrown && n <= 400; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        thrown = RunCase(
            flush, [n] { MemoryRecycler::FailNthAllocation(n); }, [] { MemoryRecycler::FailNthAllocation(0); });
        if (thrown) {
          ++failures;
          EXPECT_TRUE(Holds<std::bad_alloc>(thrown)) << "not the allocator's exception";
        }
      }
      EXPECT_FALSE(thrown) << "the flush never completed";
      EXPECT_GT(failures, 0) << "no allocation of the flush failed";
      return;
    }
  }
  const std::exception_ptr thrown = RunCase(flush, arm, disarm);
  ASSERT_TRUE(thrown) << "the failure did not reach the caller";
  EXPECT_TRUE(Holds<std::runtime_error>(thrown)) << "not the host's exception";
}

INSTANTIATE_TEST_SUITE_P(Services, FlushFaults, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

}  // namespace

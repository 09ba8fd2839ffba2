// Host services that fail: every exported function, with each host service
// made to throw in turn and with the host allocator failing its first, second,
// ... allocation, must let the exception reach the caller unchanged, give the
// registry lock back, leave the session aggregates as they were or as the
// steps it completed leave them, leak nothing, and work again on the next call.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "CatalogCheck.h"
#include "HostTest.h"
#include "ReliabilitySupport.h"
#include "Velmark/Velmark.h"
#include "moxcore/HostControl.h"
#include "moxcore/MemoryRecycler.h"
#include "moxcore/TrailMarker.h"

namespace {

using moxcore::allocator::MemoryRecycler;
using moxcore::host::Fault;
using velmark_reliability::ExportedCall;
using velmark_reliability::FlushTally;
using velmark_reliability::SessionEffect;
using velmark_reliability::Tally;

// The message the host's service throws with when `fault` is armed.
std::string FaultMessage(Fault fault) {
  moxcore::host::SetFault(fault, true);
  std::string message;
  try {
    moxcore::host::CheckFault(fault);
  } catch (const std::exception& e) {
    message = e.what();
  }
  moxcore::host::SetFault(fault, false);
  return message;
}

// What every case starts from: a session holding known counts.
Tally Baseline() {
  Tally tally;
  tally.AddTime(16.0);
  tally.AddTime(16.0);
  tally.AddTime(20.0);
  tally.AddOutcome(Velmark::Device);
  tally.AddOutcome(Velmark::Device);
  tally.AddOutcome(Velmark::Host);
  return tally;
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    moxcore::host::ResetHost();
    moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Manual);
    moxcore::host::SetRemoteSession(true);  // Initialize and LogRemoteSession also send their event
    Velmark::Terminate();
    moxcore::host::SetObserver(tally_);
  }

  void TearDown() override {
    MemoryRecycler::FailNthAllocation(0);
    moxcore::host::SetObserver(nullptr);
    Velmark::Terminate();
    moxcore::host::ResetHost();
  }

  // Starts a session with the baseline counts and one session sample, and
  // prepares the call's own precondition.
  static void StartCase(const ExportedCall& c) {
    Velmark::Terminate();
    Velmark::Initialize();
    Velmark::LogTimeInBucket(16.0);
    Velmark::LogTimeInBucket(16.0);
    Velmark::LogTimeInBucket(20.0);
    Velmark::LogSurfaceInterop(Velmark::Device);
    Velmark::LogSurfaceInterop(Velmark::Device);
    Velmark::LogSurfaceInterop(Velmark::Host);
    Velmark::LogSessionValue(Velmark::SessionKey0, 1.0);
    if (c.effect == SessionEffect::Initializes) Velmark::Terminate();
  }

  // The output of one clean call after StartCase, as the testing kit's
  // recorder has it (each output checked against the catalogue, and their
  // order against the catalogue's order within a call).
  static std::vector<std::string> CleanTrace(const ExportedCall& c) {
    StartCase(c);
    return RecordedLines(c.call);
  }

  // The lines of what `call` emits, recorded in place of the tally, which is
  // observer again afterwards.
  static std::vector<std::string> RecordedLines(const std::function<void()>& call) {
    std::vector<std::string> lines;
    {
      VelmarkTesting::Recorder recorder;
      velmark_test::CheckEachOutput(recorder);
      call();
      velmark_test::ExpectInCallOrder(recorder.All());
      lines = recorder.All().Lines();
    }
    moxcore::host::RunPendingTasks();
    return lines;
  }

  // Runs `c` with `arm` in force and checks everything a failure may and may
  // not leave behind. Answers whether the call threw.
  bool RunFailingCase(const ExportedCall& c, const std::function<void()>& arm, const std::function<void()>& disarm,
                      const std::function<void(std::exception_ptr)>& checkException,
                      const std::vector<std::string>& cleanTrace) {
    Velmark::Terminate();
    const auto liveBefore = MemoryRecycler::GetCounters().liveBlocks;
    StartCase(c);
    const Tally reportedBefore = tally_->Reported();
    const int partialBefore = tally_->PartialRecords();

    const std::exception_ptr thrown = velmark_reliability::ThrownWhileArmed(arm, c.call, disarm);
    checkException(thrown);

    EXPECT_TRUE(velmark_reliability::RegistryLockIsFree()) << "the registry lock is still held";

    Tally during = tally_->Reported();
    for (int i = 0; i < velmark_reliability::kBandCount; ++i) during.bands[i] -= reportedBefore.bands[i];
    for (int i = 0; i < velmark_reliability::kOutcomeCount; ++i) during.outcomes[i] -= reportedBefore.outcomes[i];
    const bool partialDuring = tally_->PartialRecords() != partialBefore;
    CheckSessionState(c, thrown != nullptr, during, partialDuring);

    // The next call works: the same call, cleanly, gives the clean output.
    moxcore::host::RunPendingTasks();
    StartCase(c);
    const std::vector<std::string> after =
        RecordedLines([&c] { EXPECT_NO_THROW(c.call()) << "the call after the failure"; });
    EXPECT_EQ(after, cleanTrace) << "the call after the failure";

    Velmark::Terminate();
    moxcore::host::RunPendingTasks();
    EXPECT_EQ(MemoryRecycler::GetCounters().liveBlocks, liveBefore) << "host allocations left behind";
    return thrown != nullptr;
  }

  // After an Initialize that may have failed part-way: the groups are
  // created in order, so a failure leaves those made so far, each complete
  // and empty, and the next Initialize makes the rest.
  void CheckInitialized(bool threw, const Tally& during, bool blit, bool interop, bool session) {
    EXPECT_TRUE(!interop || blit) << "InteropLogging without frame_blit_time";
    EXPECT_TRUE(!session || interop) << "SessionLogging without InteropLogging";
    if (!threw) {
      EXPECT_TRUE(blit && interop && session);
    }
    EXPECT_TRUE(during.Empty());
    Velmark::Initialize();  // creates what is missing, keeps the rest
    Tally probe;
    for (const auto& band : velmark_reliability::Bands()) {
      Velmark::LogTimeInBucket((band.low + band.high) / 2);
      probe.AddTime((band.low + band.high) / 2);
    }
    for (int outcome = 0; outcome < velmark_reliability::kOutcomeCount; ++outcome) {
      Velmark::LogSurfaceInterop(static_cast<Velmark::SurfaceRendererInteropResult>(outcome));
      probe.AddOutcome(outcome);
    }
    EXPECT_EQ(velmark_reliability::FlushEverything(*tally_), probe) << "groups after the repeated Initialize";
    const auto statistic = Velmark::GetSessionLoggingValue(Velmark::SessionKey0);
    ASSERT_TRUE(statistic.has_value());
    EXPECT_EQ(statistic->GetCount(), 0u);
  }

  // The session aggregates after a call that may have failed part-way.
  void CheckSessionState(const ExportedCall& c, bool threw, const Tally& during, bool partialDuring) {
    const Tally baseline = Baseline();
    const bool blit = velmark_reliability::RegistryHasGroup("frame_blit_time");
    const bool interop = velmark_reliability::RegistryHasGroup("InteropLogging");
    const bool session = velmark_reliability::RegistryHasGroup("SessionLogging");
    if (c.effect == SessionEffect::Terminates) {
      EXPECT_FALSE(threw);
      EXPECT_EQ(velmark_reliability::RegistrySize(), 0u);
      return;
    }
    if (c.effect == SessionEffect::Initializes) {
      CheckInitialized(threw, during, blit, interop, session);
      return;
    }

    ASSERT_TRUE(blit && interop && session) << "a session group disappeared";
    Tally expected = baseline;
    if (!threw && c.effect == SessionEffect::CountsBlitTime) expected.AddTime(c.argument);
    if (!threw && c.effect == SessionEffect::CountsInteropOutcome) {
      expected.AddOutcome(static_cast<std::int32_t>(c.argument));
    }
    const Tally left = velmark_reliability::FlushEverything(*tally_);

    // A flush reports a count exactly once: every count it claimed is in a
    // record the usage logger received (also one cut short by the failure)
    // or back in its group for the next flush, never in both.
    Tally expectLeft = expected;
    if (c.effect == SessionEffect::FlushesBlit) {
      for (int i = 0; i < velmark_reliability::kBandCount; ++i) expectLeft.bands[i] -= during.bands[i];
      if (!threw) {
        EXPECT_EQ(during.bands, baseline.bands) << "a completed flush did not report every count";
        EXPECT_FALSE(partialDuring);
      }
    } else if (c.effect == SessionEffect::FlushesInterop) {
      for (int i = 0; i < velmark_reliability::kOutcomeCount; ++i) expectLeft.outcomes[i] -= during.outcomes[i];
      if (!threw) {
        EXPECT_EQ(during.outcomes, baseline.outcomes) << "a completed flush did not report every count";
        EXPECT_FALSE(partialDuring);
      }
    } else {
      EXPECT_TRUE(during.Empty()) << "a call that flushes nothing wrote a flush record";
    }
    EXPECT_EQ(left, expectLeft) << "left " << left.Text() << "\nexpected " << expectLeft.Text();

    const auto statistic = Velmark::GetSessionLoggingValue(Velmark::SessionKey0);
    ASSERT_TRUE(statistic.has_value());
    std::uint64_t samples = 1;
    if (!threw && c.effect == SessionEffect::AddsSample) samples = 2;
    if (c.effect == SessionEffect::ResetsStatistics && !threw) samples = 0;
    if (c.effect == SessionEffect::ResetsStatistics && threw) {
      EXPECT_LE(statistic->GetCount(), 1u);
    } else {
      EXPECT_EQ(statistic->GetCount(), samples);
    }
  }

  std::shared_ptr<FlushTally> tally_ = std::make_shared<FlushTally>();
};

TEST_F(Faults, EachHostServiceFailureReachesTheCallerUnchanged) {
  for (const ExportedCall& c : velmark_reliability::ExportedCalls()) {
    const std::vector<std::string> cleanTrace = CleanTrace(c);
    for (const Fault fault : moxcore::host::kAllFaults) {
      SCOPED_TRACE(std::string(c.name) + " with " + moxcore::host::FaultName(fault) + " failing");
      const bool uses = (c.services & velmark_reliability::ServiceBit(fault)) != 0;
      const std::string message = FaultMessage(fault);
      RunFailingCase(
          c, [&] { moxcore::host::SetFault(fault, true); }, [&] { moxcore::host::SetFault(fault, false); },
          [&](std::exception_ptr thrown) {
            if (!uses) {
              EXPECT_FALSE(thrown) << "a call that does not use the service threw";
              return;
            }
            ASSERT_TRUE(thrown) << "the failure did not reach the caller";
            try {
              std::rethrow_exception(thrown);
            } catch (const std::exception& e) {
              EXPECT_EQ(typeid(e), typeid(std::runtime_error)) << typeid(e).name();
              EXPECT_EQ(std::string(e.what()), message);
            } catch (...) {
              ADD_FAILURE() << "not the host's exception";
            }
          },
          cleanTrace);
    }
  }
}

TEST_F(Faults, EachFailedAllocationReachesTheCallerUnchanged) {
  for (const ExportedCall& c : velmark_reliability::ExportedCalls()) {
    const std::vector<std::string> cleanTrace = CleanTrace(c);
    // Fail the first allocation of the call, then the second, and so on,
    // until the call completes.
    bool threw = true;
    std::uint64_t n = 1;
    for (; threw && n <= 400; ++n) {
      SCOPED_TRACE(std::string(c.name) + " with allocation " + std::to_string(n) + " failing");
      threw = RunFailingCase(
          c, [n] { MemoryRecycler::FailNthAllocation(n); }, [] { MemoryRecycler::FailNthAllocation(0); },
          [](std::exception_ptr thrown) {
            if (!thrown) return;
            try {
              std::rethrow_exception(thrown);
            } catch (const std::exception& e) {
              EXPECT_EQ(typeid(e), typeid(std::bad_alloc)) << typeid(e).name() << ": " << e.what();
            } catch (...) {
              ADD_FAILURE() << "not the allocator's exception";
            }
          },
          cleanTrace);
    }
    EXPECT_FALSE(threw) << c.name << " never completed";
  }
}

// Probes the registry lock from another thread whenever the host hands it an
// output: the module must never call the host's event sink, usage logger,
// trail markers or executors while it holds the lock.
class LockProbe : public moxcore::host::Observer {
 public:
  void OnEvent(const moxcore::host::EventOutput& event) override { Probe("event " + event.eventName); }
  void OnRecord(const moxcore::host::RecordOutput& record) override { Probe("record " + record.name); }
  void OnGroup(const moxcore::host::GroupOutput& group) override { Probe("group " + group.group); }
  void OnMarker(const moxcore::host::MarkerOutput& marker) override { Probe("marker " + marker.key); }
  void OnActivity(const moxcore::host::ActivityOutput& activity) override { Probe("activity " + activity.name); }
  void OnTask(const moxcore::host::TaskOutput& task) override { Probe("task " + task.executor); }

  std::vector<std::string> held;
  int probes = 0;

 private:
  void Probe(const std::string& what) {
    ++probes;
    if (!velmark_reliability::RegistryLockIsFree()) held.push_back(what);
  }
};

TEST_F(Faults, NoHostServiceIsCalledUnderTheRegistryLock) {
  auto probe = std::make_shared<LockProbe>();
  for (const ExportedCall& c : velmark_reliability::ExportedCalls()) {
    StartCase(c);
    moxcore::host::SetObserver(probe);
    c.call();
    moxcore::host::SetObserver(tally_);
  }
  // The once-per-process reports take no lock; they are left to the test below.
  EXPECT_GE(probe->probes, 30);
  EXPECT_EQ(probe->held, std::vector<std::string>{});
}

// The two reports made once per process claim their report before they make
// it: a failure during the report uses up the claim, and no later call
// reports. A failure while posting a retry uses up one unit of the budget.
TEST_F(Faults, OncePerProcessReportsStayClaimedAfterAFailure) {
  moxcore::host::SetOSComponents({{"GPU A", "31.0.15"}});
  moxcore::host::SetFault(Fault::UsageLoggerCreateGroup, true);
  EXPECT_THROW(Velmark::LogPhysicalDevices(), std::runtime_error);
  moxcore::host::SetFault(Fault::UsageLoggerCreateGroup, false);
  EXPECT_TRUE(velmark_reliability::RegistryLockIsFree());
  const auto outputs = tally_->Outputs();
  Velmark::LogPhysicalDevices();
  EXPECT_EQ(tally_->Outputs(), outputs) << "a second physical-device report";

  moxcore::host::SetUsageLoggerPresent(false);
  moxcore::host::SetFault(Fault::CallAsync, true);
  EXPECT_THROW(Velmark::LogGPUSniffer(16, 1, 0, 1.0f, 1.0f), std::runtime_error);
  moxcore::host::SetFault(Fault::CallAsync, false);
  EXPECT_EQ(moxcore::host::PendingTaskCount(), 0u);

  moxcore::host::SetUsageLoggerPresent(true);
  moxcore::host::SetFault(Fault::UsageLoggerGroupAdd, true);
  EXPECT_THROW(Velmark::LogGPUSniffer(16, 1, 0, 1.0f, 1.0f), std::runtime_error);
  moxcore::host::SetFault(Fault::UsageLoggerGroupAdd, false);
  EXPECT_TRUE(velmark_reliability::RegistryLockIsFree());
  const auto afterSniffer = tally_->Outputs();
  Velmark::LogGPUSniffer(16, 1, 0, 1.0f, 1.0f);
  EXPECT_EQ(tally_->Outputs(), afterSniffer) << "a second sniffer report";
}

}  // namespace

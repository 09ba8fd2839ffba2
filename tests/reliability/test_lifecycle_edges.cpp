// Every exported function outside a session and while a session ends on
// another thread: nothing crashes, and nothing logged outside a session is
// counted in the next one.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ReliabilitySupport.h"
#include "Velmark/Velmark.h"
#include "moxcore/HostControl.h"

namespace {

using velmark_reliability::FlushTally;

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    moxcore::host::ResetHost();
    moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Manual);
    moxcore::host::SetOSComponents({{"GPU A", "31.0.15"}});
    moxcore::host::SetObserver(tally_);
  }
  void TearDown() override {
    moxcore::host::SetObserver(nullptr);
    Velmark::Terminate();
    moxcore::host::ResetHost();
  }

  // Logs into every session aggregate; none may keep it.
  static void LogIntoEveryGroup() {
    for (const auto& band : velmark_reliability::Bands()) Velmark::LogTimeInBucket(band.high);
    for (int outcome = 0; outcome < velmark_reliability::kOutcomeCount; ++outcome) {
      Velmark::LogSurfaceInterop(static_cast<Velmark::SurfaceRendererInteropResult>(outcome));
    }
    Velmark::LogSessionValue(Velmark::SessionKey0, 1.0);
  }

  // A new session holds nothing of what came before it.
  void ExpectFreshSession() {
    Velmark::Initialize();
    EXPECT_TRUE(velmark_reliability::FlushEverything(*tally_).Empty());
    const auto statistic = Velmark::GetSessionLoggingValue(Velmark::SessionKey0);
    ASSERT_TRUE(statistic.has_value());
    EXPECT_EQ(statistic->GetCount(), 0u);
    EXPECT_TRUE(velmark_reliability::RegistryLockIsFree());
  }

  std::shared_ptr<FlushTally> tally_ = std::make_shared<FlushTally>();
};

// Runs first in its process: nothing has started a session yet.
TEST_F(Lifecycle, EveryFunctionBeforeInitializeAndAfterTerminate) {
  const auto calls = velmark_reliability::EveryExportedFunction();

  // Before the first Initialize of the process.
  EXPECT_EQ(velmark_reliability::RegistrySize(), 0u);
  LogIntoEveryGroup();
  EXPECT_FALSE(Velmark::GetSessionLoggingValue(Velmark::SessionKey0).has_value());
  for (const auto& call : calls) EXPECT_NO_THROW(call());
  // Initialize among the calls started a session and Terminate ended it.
  Velmark::Terminate();
  EXPECT_EQ(velmark_reliability::RegistrySize(), 0u);

  // After Terminate, and after a repeated Terminate.
  for (int round = 0; round < 2; ++round) {
    Velmark::Terminate();
    LogIntoEveryGroup();
    EXPECT_FALSE(Velmark::GetSessionLoggingValue(Velmark::SessionKey0).has_value());
    const auto outputs = tally_->Outputs();
    Velmark::FlushTimeBucketLogging();
    Velmark::FlushInteropLogging(moxcore::UTF8String("DirectX"), moxcore::UTF8String("CUDA"));
    Velmark::ResetSessionLogging();
    EXPECT_EQ(tally_->Outputs(), outputs) << "a flush outside a session emitted";
    EXPECT_EQ(velmark_reliability::RegistrySize(), 0u);
  }
  ExpectFreshSession();
}

TEST_F(Lifecycle, EveryFunctionWhileTerminateRunsOnAnotherThread) {
  const auto calls = velmark_reliability::EveryExportedFunction();
  for (int round = 0; round < 200; ++round) {
    Velmark::Initialize();
    LogIntoEveryGroup();
    std::atomic<bool> go{false};
    std::thread terminator([&go] {
      while (!go) std::this_thread::yield();
      Velmark::Terminate();
    });
    go = true;
    // Start at a different function each round, so that Terminate meets each.
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto& call = calls[(i + round) % calls.size()];
      EXPECT_NO_THROW(call());
      LogIntoEveryGroup();
    }
    terminator.join();
    Velmark::Terminate();
    EXPECT_TRUE(velmark_reliability::RegistryLockIsFree());
    EXPECT_EQ(velmark_reliability::RegistrySize(), 0u);
    LogIntoEveryGroup();  // outside any session: dropped
    ExpectFreshSession();
    Velmark::Terminate();
    moxcore::host::RunPendingTasks();
    if (HasFailure()) break;
  }
}

}  // namespace

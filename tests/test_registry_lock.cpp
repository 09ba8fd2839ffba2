// The registry lock's contract: the mutex is built with a null name, and
// every exported function and every Accumulator operation takes it only as
// Lock(nullptr, 60000 ms), never with another name or timeout and never by
// TryLock. The reference host records each acquisition.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Accumulator.h"
#include "ExportedApi.h"
#include "Velmark/Velmark.h"
#include "VelmarkTesting/Recorder.h"
#include "moxcore/HostControl.h"
#include "moxcore/ValueRange.h"

namespace {

namespace A = Velmark::Accumulator;
namespace host = moxcore::host;
using IntRange = moxcore::value_range<int>;

// The acquisitions of the registry lock while `run` runs; fails the test for
// any that is not Lock(nullptr, 60000 ms).
std::size_t RegistryAcquisitions(const std::string& what, const std::function<void()>& run) {
  host::SetLockRecording(true);
  run();
  host::SetLockRecording(false);
  std::size_t count = 0;
  for (const host::LockAcquisition& acquisition : host::RecordedLocks()) {
    if (acquisition.mutex != &A::GetGroupManagerLock()) continue;
    ++count;
    EXPECT_FALSE(acquisition.tried) << what << ": TryLock";
    EXPECT_FALSE(acquisition.named) << what << ": Lock named \"" << acquisition.name << "\"";
    EXPECT_EQ(acquisition.timeoutMs, 60000) << what;
  }
  return count;
}

class RegistryLock : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ResetHost();
    host::SetExecutorMode(host::ExecutorMode::Manual);
  }
  void TearDown() override {
    Velmark::Terminate();
    host::ResetHost();
  }
};

TEST_F(RegistryLock, IsBuiltWithANullName) { EXPECT_FALSE(host::WasConstructedWithName(A::GetGroupManagerLock())); }

TEST_F(RegistryLock, EveryExportedFunctionTakesItOnlyAsLockNullFor60000Ms) {
  VelmarkTesting::Recorder recorder;
  std::size_t total = 0;
  // Outside a session and inside one, so that every group is met.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) Velmark::Initialize();
    velmark_api::ForEachFunction([&](const auto& function) {
      if (function.trait == velmark_api::Trait::Terminates) return;
      total += RegistryAcquisitions(function.name, [&] {
        function.CallExample();
        host::RunPendingTasks();
      });
    });
  }
  total += RegistryAcquisitions("Terminate", [] { Velmark::Terminate(); });
  // Initialize, the recording calls, the reads and the flushes all take it.
  EXPECT_GE(total, 10u);
}

TEST_F(RegistryLock, EveryAccumulatorOperationTakesItOnlyAsLockNullFor60000Ms) {
  const std::vector<std::pair<std::string, std::function<void()>>> operations = {
      {"AddGroup",
       [] {
         A::AddGroup("counts", A::KeyList<int>{1, 2, 3}, 0);
       }},
      {"AddGroup (statistics)", [] { A::AddGroup<int>("statistics", A::KeyList<int>{1}); }},
      {"AddGroup (ranges)", [] { A::AddGroup("ranges", A::KeyList<IntRange>{IntRange(1, 5)}, 0); }},
      {"GetGroup", [] { A::GetGroup<int, int>("counts"); }},
      {"CopyGroup", [] { A::CopyGroup<int, int>("counts"); }},
      {"Increment", [] { A::Increment("counts", 1, 1); }},
      {"SetValue", [] { A::SetValue("counts", 2, 5); }},
      {"IncrementInRange", [] { A::IncrementInRange<int>("ranges", 3, 2); }},
      {"IncrementInRange (by one)", [] { A::IncrementInRange<int>("ranges", 3); }},
      {"AddSample", [] { A::AddSample("statistics", 1, 2.5); }},
      {"GetValue", [] { A::GetValue<int, int>("counts", 1); }},
      {"ResetGroup", [] { A::ResetGroup<int>("counts", 0); }},
      {"ResetGroup (statistics)", [] { A::ResetGroup<int>("statistics"); }},
      {"RemoveGroup", [] { A::RemoveGroup("counts"); }},
      {"ClearGroups", [] { A::ClearGroups(); }},
      {"RegistryLock", [] { A::RegistryLock lock; }},
  };
  for (const auto& operation : operations) {
    EXPECT_GE(RegistryAcquisitions(operation.first, operation.second), 1u) << operation.first;
  }
}

}  // namespace

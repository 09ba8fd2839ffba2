// The reference host's recursive mutex: what its holder may do, how often a
// long wait is reported, and that no waiter is starved however hard the
// others hammer the mutex.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "VelmarkTesting/Recorder.h"
#include "moxcore/HostControl.h"
#include "moxcore/RecursiveMutex.h"

namespace {

namespace host = moxcore::host;
namespace threads = moxcore::threads;
using Timeout = threads::RecursiveMutex::Timeout;
using Clock = std::chrono::steady_clock;

const Timeout kMinute(60000);

// Whether another thread gets the mutex now (and gives it back).
bool OtherThreadTakes(threads::RecursiveMutex& mutex) {
  bool took = false;
  std::thread([&] {
    took = mutex.TryLock();
    if (took) mutex.Unlock();
  }).join();
  return took;
}

class HostMutex : public ::testing::Test {
 protected:
  void SetUp() override { host::ResetHost(); }
  void TearDown() override { host::ResetHost(); }
};

// TryLock by the holder succeeds and nests like Lock: the mutex is free again
// only after one Unlock for each.
TEST_F(HostMutex, TheHoldersTryLockSucceedsAndNests) {
  threads::RecursiveMutex mutex(nullptr);
  mutex.Lock(nullptr, kMinute);
  EXPECT_TRUE(mutex.TryLock());
  EXPECT_TRUE(mutex.TryLock());
  mutex.Lock(nullptr, kMinute);
  for (int unlocks = 1; unlocks <= 3; ++unlocks) {
    mutex.Unlock();
    EXPECT_FALSE(OtherThreadTakes(mutex)) << "held after " << unlocks << " of 4 unlocks";
  }
  mutex.Unlock();
  EXPECT_TRUE(OtherThreadTakes(mutex));

  // Taken by TryLock first.
  ASSERT_TRUE(mutex.TryLock());
  EXPECT_TRUE(mutex.TryLock());
  mutex.Unlock();
  EXPECT_FALSE(OtherThreadTakes(mutex));
  mutex.Unlock();
  EXPECT_TRUE(OtherThreadTakes(mutex));
}

// A waiter reports its wait once per timeout: a report restarts the period.
// The k-th report comes no sooner than k timeouts after the waiter began, so
// the bound holds on a machine of any speed.
TEST_F(HostMutex, AWaiterReportsItsWaitOncePerTimeout) {
  VelmarkTesting::Recorder recorder;
  const Timeout timeout(50);
  threads::RecursiveMutex mutex(nullptr);
  mutex.Lock(nullptr, kMinute);
  Clock::duration waited{};
  std::thread waiter([&] {
    const Clock::time_point start = Clock::now();
    mutex.Lock(nullptr, timeout);
    waited = Clock::now() - start;
    mutex.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  while (recorder.LockTimeouts() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  mutex.Unlock();
  waiter.join();
  const int reports = recorder.LockTimeouts();
  EXPECT_GE(reports, 1);
  EXPECT_LE(reports, waited / timeout) << "waited " << std::chrono::duration_cast<Timeout>(waited).count() << " ms";
}

// ---- No waiter starved --------------------------------------------------------

// Holds of the mutex under test, counted under it (atomic so that the hook
// may read it while another thread holds the mutex).
std::atomic<std::uint64_t> gHolds{0};
std::atomic<int> gQueued{0};
thread_local bool tQueued = false;
thread_local std::uint64_t tHoldsWhenQueued = 0;

void OnQueued(const threads::RecursiveMutex&) {
  tQueued = true;
  tHoldsWhenQueued = gHolds.load(std::memory_order_relaxed);
  gQueued.fetch_add(1, std::memory_order_relaxed);
}

// Eight threads take the mutex again and again. Each time one had to queue,
// the holds of the others before it got the mutex are counted from the moment
// it joined the queue (a thread kept off its CPU before that point is not
// the mutex's doing). With at most seven others ahead of it, a queued thread
// gets the mutex within eight handovers' worth of their holds, however the
// system schedules the threads.
TEST_F(HostMutex, NoThreadIsStarvedByOthersHammeringTheMutex) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  // A small N, far below what the others' luck alone would allow a waiter.
  constexpr std::uint32_t kHandOffAfter = 16;
  host::SetMutexHandOffAfter(kHandOffAfter);
  gHolds = 0;
  gQueued = 0;
  host::SetMutexQueuedHook(&OnQueued);
  threads::RecursiveMutex mutex(nullptr);
  // Held while the threads start, so that every one of them queues at least once.
  mutex.Lock(nullptr, kMinute);
  std::vector<std::uint64_t> mostPassed(kThreads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        tQueued = false;
        mutex.Lock(nullptr, kMinute);
        const std::uint64_t holds = gHolds.load(std::memory_order_relaxed);
        if (tQueued) mostPassed[t] = std::max(mostPassed[t], holds - tHoldsWhenQueued);
        gHolds.store(holds + 1, std::memory_order_relaxed);
        mutex.Unlock();
      }
    });
  }
  while (gQueued.load() < kThreads) std::this_thread::yield();
  mutex.Unlock();
  for (std::thread& worker : workers) worker.join();

  EXPECT_EQ(gHolds.load(), std::uint64_t{kThreads} * kRounds);
  const std::uint64_t bound = std::uint64_t{kThreads} * (kHandOffAfter + 1);
  for (int t = 0; t < kThreads; ++t) EXPECT_LE(mostPassed[t], bound) << "thread " << t;
}

}  // namespace

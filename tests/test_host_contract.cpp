// Rules of the reference host that the module's callers rely on: the lock
// timeout report names the lock the waiter passed, a mutex's holder is the
// thread that locked it and no later thread that happens to get its id, a
// usage-logger group is delivered when released, also with no pairs, but
// only when an observer was there from its start, and a pre-termination task
// posted once the host has shut down still runs.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VelmarkTesting/Recorder.h"
#include "moxcore/Executor.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"
#include "moxcore/RecursiveMutex.h"
#include "moxcore/UsageLogger.h"

namespace {

namespace host = moxcore::host;
namespace threads = moxcore::threads;

// Keeps the names of the lock-timeout reports only.
class TimeoutNames : public host::Observer {
 public:
  void OnEvent(const host::EventOutput&) override {}
  void OnRecord(const host::RecordOutput&) override {}
  void OnGroup(const host::GroupOutput&) override {}
  void OnMarker(const host::MarkerOutput&) override {}
  void OnActivity(const host::ActivityOutput&) override {}
  void OnTask(const host::TaskOutput&) override {}
  void OnLockTimeout(const char* name) override {
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      names_.emplace_back(name != nullptr ? name : "(null)");
    }
    reported_.notify_all();
  }

  // Waits for the first report and answers its name.
  std::string First() {
    std::unique_lock<std::mutex> guard(mutex_);
    reported_.wait(guard, [this] { return !names_.empty(); });
    return names_.front();
  }

 private:
  std::mutex mutex_;
  std::condition_variable reported_;
  std::vector<std::string> names_;
};

class HostContract : public ::testing::Test {
 protected:
  void SetUp() override { host::ResetHost(); }
  void TearDown() override {
    host::SetObserver(nullptr);
    host::ResetHost();
  }
};

// The name a waiter passes to Lock is the one reported; the mutex's own name
// stands in only for a null one.
TEST_F(HostContract, ALongWaitIsReportedUnderTheNamePassedToLock) {
  struct Case {
    const char* built;
    const char* passed;
    const char* reported;
  };
  for (const Case& c : {Case{"built", "passed", "passed"}, Case{"built", nullptr, "built"},
                        Case{nullptr, "passed", "passed"}, Case{nullptr, nullptr, ""}}) {
    const auto names = std::make_shared<TimeoutNames>();
    host::SetObserver(names);
    threads::RecursiveMutex mutex(c.built);
    mutex.Lock(nullptr, threads::RecursiveMutex::Timeout(60000));
    std::thread waiter([&] {
      mutex.Lock(c.passed, threads::RecursiveMutex::Timeout(1));
      mutex.Unlock();
    });
    // The holder lets go only once the waiter has reported.
    EXPECT_EQ(names->First(), c.reported);
    mutex.Unlock();
    waiter.join();
    host::SetObserver(nullptr);
  }
}

// A thread that ended while holding a mutex keeps it held: no thread made
// later is taken for the holder, whatever id the system gives it. Threads
// made one after another often get the id, stack and thread block of the one
// before.
TEST_F(HostContract, AThreadThatReusesAnEndedHoldersIdIsNotTheHolder) {
  threads::RecursiveMutex mutex(nullptr);
  std::thread([&] { mutex.Lock(nullptr, threads::RecursiveMutex::Timeout(60000)); }).join();
  for (int later = 0; later < 16; ++later) {
    bool took = true;
    std::thread([&] {
      took = mutex.TryLock();
      if (took) mutex.Unlock();
    }).join();
    EXPECT_FALSE(took) << "thread " << later;
  }
}

TEST_F(HostContract, AGroupReleasedWithNoPairsIsDelivered) {
  VelmarkTesting::Recorder recorder;
  const auto logger = moxcore::UsageLogger::Get();
  ASSERT_TRUE(logger);
  logger->CreateGroup("Area", "Empty").reset();
  logger->CreateEventGroup("Area", "Event", "EmptyEvent", moxcore::UTF8String()).reset();
  const VelmarkTesting::Trace trace = recorder.All();
  ASSERT_EQ(trace.GroupsNamed("Area", "Empty").size(), 1u) << trace.Describe();
  EXPECT_TRUE(trace.GroupsNamed("Area", "Empty")[0].pairs.empty());
  ASSERT_EQ(trace.GroupsNamed("Area", "EmptyEvent").size(), 1u) << trace.Describe();
  EXPECT_TRUE(trace.GroupsNamed("Area", "EmptyEvent")[0].isEventGroup);
}

// A group is delivered whole or not at all: one created while no observer was
// installed is dropped, even when an observer is there when it is filled and
// released; the same logger's next group reaches that observer.
TEST_F(HostContract, AGroupCreatedWithoutAnObserverIsNotDeliveredToOneInstalledLater) {
  host::SetObserver(nullptr);
  const auto logger = moxcore::UsageLogger::Get();
  ASSERT_TRUE(logger);
  auto unobserved = logger->CreateGroup("Area", "Unobserved");
  ASSERT_TRUE(unobserved);
  VelmarkTesting::Recorder recorder;
  unobserved->Add("key", true);
  unobserved.reset();
  auto observed = logger->CreateGroup("Area", "Observed");
  observed->Add("key", true);
  observed.reset();
  const VelmarkTesting::Trace trace = recorder.All();
  EXPECT_TRUE(trace.GroupsNamed("Area", "Unobserved").empty()) << trace.Describe();
  ASSERT_EQ(trace.GroupsNamed("Area", "Observed").size(), 1u) << trace.Describe();
  EXPECT_EQ(trace.GroupsNamed("Area", "Observed")[0].pairs.size(), 1u);
}

#if !defined(_WIN32)
// At exit the host shuts its executors down once the statics built after its
// first post are gone; this one was built before, so its destructor posts
// after the shutdown. A pre-termination task posted then runs at once on the
// posting thread; a CPU-bound one is refused. (On Windows the program's
// statics go before the host library's, so nothing of the program runs after
// the shutdown.)
struct PostsAfterShutdown {
  ~PostsAfterShutdown() {
    const bool posted = threads::CallAsync(
        threads::CreatePreTerminationExecutor(), [] { std::fputs("late task\n", stderr); }, 0);
    std::fputs(posted ? "posted\n" : "not posted\n", stderr);
    const bool cpuPosted = threads::CallAsync(
        threads::GetCPUBoundExecutor(), [] { std::fputs("cpu task\n", stderr); }, 0);
    std::fputs(cpuPosted ? "cpu posted\n" : "cpu refused\n", stderr);
  }
};

void ExitThenPostAfterShutdown() {
  static PostsAfterShutdown late;
  host::SetExecutorMode(host::ExecutorMode::Manual);
  threads::CallAsync(
      threads::CreatePreTerminationExecutor(), [] { std::fputs("at shutdown\n", stderr); }, 0);
  std::exit(0);
}

TEST(HostContractDeathTest, APreTerminationTaskPostedAfterTheShutdownRunsOnThePoster) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitThenPostAfterShutdown(), ::testing::ExitedWithCode(0),
              "^at shutdown\nlate task\nposted\ncpu refused\n$");
}
#endif

}  // namespace

// The reference host's own behaviour, as the module and its tests rely on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HostTest.h"
#include "moxappsupport/ActivityObserver.h"
#include "moxappsupport/QELEvent.h"
#include "moxcore/DebugDatabase.h"
#include "moxcore/Executor.h"
#include "moxcore/Guid.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"
#include "moxcore/InitializerRegistrar.h"
#include "moxcore/MemoryRecycler.h"
#include "moxcore/OSComponent.h"
#include "moxcore/RecursiveMutex.h"
#include "moxcore/RemoteSession.h"
#include "moxcore/TrailMarker.h"
#include "moxcore/UTF8String.h"
#include "moxcore/UsageLogger.h"

namespace {

namespace host = moxcore::host;
namespace threads = moxcore::threads;
using moxcore::UTF8String;
using moxcore::allocator::MemoryRecycler;
using VelmarkTesting::Line::Pairs;

// What a test can see of the host's settings from outside.
struct HostState {
  bool loggerPresent = false;
  bool sinkInstalled = false;
  bool switchEntryPresent = false;
  bool registryPresent = false;
  // Stays 0 when the registry is absent, so a missing registry and an empty one differ only in
  // registryPresent.
  std::size_t components = 0;
  bool cpuExecutorPresent = false;
  std::size_t pendingTasks = 0;
  // Counts the whole history, so a marker whose key was set again later still counts.
  std::size_t trailMarkers = 0;
  bool remoteSession = false;

  // All nine fields take part. A field added to the struct has to be added here too, or the reset
  // test would not notice a difference in it.
  bool operator==(const HostState& o) const {
    return loggerPresent == o.loggerPresent && sinkInstalled == o.sinkInstalled &&
           switchEntryPresent == o.switchEntryPresent && registryPresent == o.registryPresent &&
           components == o.components && cpuExecutorPresent == o.cpuExecutorPresent && pendingTasks == o.pendingTasks &&
           trailMarkers == o.trailMarkers && remoteSession == o.remoteSession;
  }
};

// Reads the state through the host's public calls. The executor mode and the group-creation
// setting do not show here, so the reset test probes those two by using them. GetEntry and
// IsRemoteSession throw while their faults are armed, and so does this function then.
HostState Snapshot() {
  HostState state;
  state.loggerPresent = moxcore::UsageLogger::Get() != nullptr;
  state.sinkInstalled = host::IsEventSinkInstalled();
  // GetEntry answers its second argument when there is no entry, so a marker text tells the two
  // cases apart. An entry that held the text "absent" itself would be taken for a missing one.
  state.switchEntryPresent = moxcore::DebugDatabase::Instance()
                                 .GetEntry(UTF8String("Velmark.EnableQELLogging"), UTF8String("absent"))
                                 .compare("absent") != 0;
  const auto registry = moxcore::OSComponentRegistry::Get(false);
  state.registryPresent = registry != nullptr;
  // Type 1 is the type under which SetOSComponents entries are listed; type 2 stays empty in the
  // component test below.
  state.components = registry ? registry->GetComponentsOfType(1).size() : 0;
  state.cpuExecutorPresent = threads::GetCPUBoundExecutor() != nullptr;
  state.pendingTasks = host::PendingTaskCount();
  state.trailMarkers = moxcore::GetTrailMarkerHistory().size();
  state.remoteSession = moxcore::IsRemoteSession();
  return state;
}

// Taken while the test binary's statics are built, before any test runs.
const HostState gStateAtStart = Snapshot();

// The testing kit's recorder, which also counts lock-timeout reports. The
// host's own outputs here are not the module's: no catalogue check.
class Host : public ::testing::Test {
 protected:
  // The reset comes first, so tasks and settings left by an earlier test are gone before recording
  // begins. The mark is taken last, so the first Take starts from here.
  void SetUp() override {
    host::ResetHost();
    recorder_ = std::make_unique<VelmarkTesting::Recorder>();
    mark_ = recorder_->Snapshot();
  }
  // ResetHost leaves the observer in place, so the recorder has to be given up separately; the
  // reset then clears what the test changed.
  void TearDown() override {
    recorder_.reset();
    host::ResetHost();
  }
  // Answers the lines recorded since the mark and moves the mark on, so each line is answered once
  // and a second call straight after finds nothing.
  std::vector<std::string> Take() { return velmark_test::TakeLines(*recorder_, mark_); }
  void Clear() { velmark_test::TakeLines(*recorder_, mark_); }

  std::unique_ptr<VelmarkTesting::Recorder> recorder_;
  VelmarkTesting::Mark mark_;
};

TEST(HostAllocator, CountsBlocksAndBytesAndFailsTheNthAllocation) {
  // The counters belong to the whole process, so the checks compare differences from this baseline
  // and not absolute values.
  const MemoryRecycler::Counters before = MemoryRecycler::GetCounters();
  std::uint64_t word = 0;
  void* block = MemoryRecycler::Allocate(100, word);
  MemoryRecycler::Counters now = MemoryRecycler::GetCounters();
  EXPECT_EQ(now.allocations - before.allocations, 1u);
  EXPECT_EQ(now.liveBlocks - before.liveBlocks, 1);
  EXPECT_EQ(now.liveBytes - before.liveBytes, 100);
  // The caller passes the size back; giving 100 here is what brings liveBytes back to its earlier
  // value.
  MemoryRecycler::Recycle(block, 100);
  now = MemoryRecycler::GetCounters();
  EXPECT_EQ(now.recycles - before.recycles, 1u);
  EXPECT_EQ(now.liveBlocks, before.liveBlocks);
  EXPECT_EQ(now.liveBytes, before.liveBytes);

  // The third allocation from now fails, once; a failed one is not counted.
  MemoryRecycler::FailNthAllocation(3);
  // One entry per pass: passes 0 and 1 succeed, pass 2 makes the third allocation and throws, and
  // passes 3 and 4 succeed because the fault fires once.
  std::vector<bool> failed;
  for (int i = 0; i < 5; ++i) {
    try {
      word = 0;
      // When Allocate throws, Recycle is not reached, so a failed pass leaves nothing to give
      // back.
      MemoryRecycler::Recycle(MemoryRecycler::Allocate(8, word), 8);
      failed.push_back(false);
    } catch (const std::bad_alloc&) {
      failed.push_back(true);
    }
  }
  EXPECT_EQ(failed, (std::vector<bool>{false, false, true, false, false}));
  // Five attempts with one failure add four to the count.
  EXPECT_EQ(MemoryRecycler::GetCounters().allocations - now.allocations, 4u);

  MemoryRecycler::FailNthAllocation(1);
  MemoryRecycler::FailNthAllocation(0);  // disarmed before it fires
  // Sixty-four characters make the string take a block from the recycler, as the armed case below
  // shows by throwing.
  EXPECT_NO_THROW(UTF8String(64, 'x'));
  MemoryRecycler::FailNthAllocation(1);
  EXPECT_THROW(UTF8String(64, 'x'), std::bad_alloc);
}

TEST(HostStream, StreamsTextsUpToTheirFirstNulAndNumbersInTheClassicForm) {
  moxcore::oUTF8StringStream stream;
  // The first text holds five bytes but adds just "ab", and the null pointer adds nothing, so the
  // dash follows directly.
  stream << UTF8String("ab\0cd", 5) << static_cast<const char*>(nullptr) << "-";
  // The cast selects the standard library's inserters for the rest of the line. The number comes
  // out as 1234567, without grouping marks.
  static_cast<std::ostream&>(stream) << 1234567 << ' ' << 2.5;
  EXPECT_EQ(stream.str(), UTF8String("ab-1234567 2.5"));
}

// Tries the lock from other threads, because the owner could enter again and would prove nothing.
// Each helper is joined before its result is read, so the plain bool needs no lock.
TEST_F(Host, RecursiveMutexIsReentrantAndReportsLongWaits) {
  threads::RecursiveMutex mutex(nullptr);
  const threads::RecursiveMutex::Timeout minute(60000);
  mutex.Lock(nullptr, minute);
  mutex.Lock(nullptr, minute);
  // Starts as true, so the first check passes only when TryLock on the other thread has really
  // refused.
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = mutex.TryLock(); }).join();
  EXPECT_FALSE(otherGotIt);
  // Two locks need two unlocks: this one brings the depth from two to one, and the mutex is still
  // taken.
  mutex.Unlock();
  std::thread([&] { otherGotIt = mutex.TryLock(); }).join();
  EXPECT_FALSE(otherGotIt) << "still held once";
  mutex.Unlock();
  std::thread([&] {
    otherGotIt = mutex.TryLock();
    // The thread that got the lock has to release it before it ends, or the Lock below would wait
    // for good.
    if (otherGotIt) mutex.Unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);

  // A waiter past its timeout is reported and goes on waiting.
  mutex.Lock(nullptr, minute);
  std::atomic<bool> acquired{false};
  // This thread holds the mutex until two timeouts are recorded. The second report shows that the
  // waiter, having passed its 5 ms once, went on waiting instead of giving up.
  std::thread waiter([&] {
    mutex.Lock(nullptr, threads::RecursiveMutex::Timeout(5));
    acquired = true;
    mutex.Unlock();
  });
  while (recorder_->LockTimeouts() < 2) std::this_thread::yield();
  // Holds whatever the timing, since the mutex is not released until the next line.
  EXPECT_FALSE(acquired.load());
  mutex.Unlock();
  waiter.join();
  EXPECT_TRUE(acquired.load());
}

// No timeout, a negative one, and a day or more: a waiter waits for the lock
// without reports, however long that takes.
TEST_F(Host, RecursiveMutexWaitsUnreportedWithoutAUsableTimeout) {
  for (const threads::RecursiveMutex::Timeout timeout :
       {threads::RecursiveMutex::Timeout(0), threads::RecursiveMutex::Timeout(-5),
        threads::RecursiveMutex::Timeout(std::chrono::hours(24)),
        threads::RecursiveMutex::Timeout(std::chrono::hours(24 * 400))}) {
    // A fresh mutex for each timeout, so no pass depends on how the one before it ended.
    threads::RecursiveMutex mutex(nullptr);
    mutex.Lock(nullptr, threads::RecursiveMutex::Timeout(60000));
    std::atomic<bool> started{false};
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
      // Set just before Lock, so the main thread may go on before the waiter is really blocked.
      // The check that follows is right in both cases, because the mutex is still held.
      started = true;
      mutex.Lock(nullptr, timeout);
      acquired = true;
      mutex.Unlock();
    });
    while (!started.load()) std::this_thread::yield();
    EXPECT_FALSE(acquired.load()) << timeout.count();
    mutex.Unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load()) << timeout.count();
  }
  // Read once after the loop, so it covers all four timeouts together.
  EXPECT_EQ(recorder_->LockTimeouts(), 0);
}

// The counter is neither atomic nor guarded in another way, so the final sum is right only if the
// mutex keeps the threads apart and makes one thread's writes visible to the next.
TEST(HostMutex, ExcludesOtherThreadsAcrossNestedAndTriedLocks) {
  threads::RecursiveMutex mutex(nullptr);
  long counter = 0;  // guarded by `mutex` only
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while earlier workers are
    // already running.
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Sends about a third of the rounds through TryLock, at different rounds for neighbouring
        // threads: thread 0 takes it at rounds 0, 3, 6 and thread 1 at rounds 2, 5, 8.
        if ((i + t) % 3 == 0) {
          while (!mutex.TryLock()) std::this_thread::yield();
        } else {
          mutex.Lock(nullptr, threads::RecursiveMutex::Timeout(60000));
        }
        // A second, nested lock in every round, whichever way the first was taken. Both have to be
        // released below, or the other threads would never get in.
        mutex.Lock(nullptr, threads::RecursiveMutex::Timeout(60000));
        // Reading and writing are separate steps, so two threads inside at once could lose an
        // update and leave the sum short.
        const long seen = counter;
        counter = seen + 1;
        mutex.Unlock();
        mutex.Unlock();
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  // Four threads with 5000 rounds each give 20000.
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST_F(Host, ManualModeQueuesEveryPostUntilTheHostRunsIt) {
  host::SetExecutorMode(host::ExecutorMode::Manual);
  // Needs no lock: in manual mode the tasks run inside the RunPendingTasks and DrainTasks calls
  // this test makes.
  std::vector<std::string> ran;
  const auto cpu = threads::GetCPUBoundExecutor();
  const auto pre = threads::CreatePreTerminationExecutor();
  ASSERT_TRUE(cpu);
  ASSERT_TRUE(pre);
  EXPECT_STREQ(cpu->Kind(), "cpu-bound");
  EXPECT_STREQ(pre->Kind(), "pre-termination");

  EXPECT_TRUE(threads::CallAsync(
      cpu, [&] { ran.push_back("cpu"); }, 500));
  EXPECT_TRUE(threads::CallAsync(
      pre,
      [&] {
        ran.push_back("pre");
        threads::CallAsync(
            pre, [&] { ran.push_back("posted by pre"); }, 0);
      },
      0));
  // Nothing is posted without an executor or a task, and nothing is reported.
  EXPECT_FALSE(threads::CallAsync(
      nullptr, [] {}, 1));
  // An empty function object counts as no task, even with a valid executor.
  EXPECT_FALSE(threads::CallAsync(cpu, std::function<void()>(), 1));
  EXPECT_TRUE(ran.empty());
  // The two accepted posts wait here; the two refused ones are not counted.
  EXPECT_EQ(host::PendingTaskCount(), 2u);

  // Only the tasks pending at the call run, in posting order.
  EXPECT_EQ(host::RunPendingTasks(), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"cpu", "pre"}));
  // This is the task that "pre" posted while it ran; it was not pending when the run began, so it
  // was left for the next one.
  EXPECT_EQ(host::PendingTaskCount(), 1u);
  // A task may drain too: it runs what is queued and does not wait for itself.
  threads::CallAsync(
      cpu, [&] { host::DrainTasks(); }, 0);
  // Runs "posted by pre" first and then the draining task, whose own DrainTasks call finds nothing
  // else to run and has to return.
  host::DrainTasks();
  EXPECT_EQ(ran, (std::vector<std::string>{"cpu", "pre", "posted by pre"}));
  EXPECT_EQ(host::PendingTaskCount(), 0u);
  EXPECT_EQ(host::RunPendingTasks(), 0u);
  // Tasks are reported when they are posted, not when they run. The four lines are the two first
  // posts, the one made from inside "pre" and the draining task; the refused posts left no line.
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        VelmarkTesting::Line::Task("cpu-bound", 500), VelmarkTesting::Line::Task("pre-termination", 0),
                        VelmarkTesting::Line::Task("pre-termination", 0), VelmarkTesting::Line::Task("cpu-bound", 0)}));

  // A task's exception reaches the caller of RunPendingTasks; the next task waits.
  threads::CallAsync(
      cpu, [] { throw std::runtime_error("task"); }, 0);
  threads::CallAsync(
      cpu, [&] { ran.push_back("after"); }, 0);
  // The throwing task has left the queue by the time the exception arrives, so the one task still
  // counted is "after".
  EXPECT_THROW(host::RunPendingTasks(), std::runtime_error);
  EXPECT_EQ(host::PendingTaskCount(), 1u);

  // ResetHost drops what still waits.
  host::ResetHost();
  EXPECT_EQ(host::PendingTaskCount(), 0u);
  host::DrainTasks();
  // Shows that "after" was dropped and not run by the reset or by the drain.
  EXPECT_EQ(ran.back(), "posted by pre");
}

TEST_F(Host, ThreadedModeRunsTasksOnHostThreads) {
  const std::thread::id caller = std::this_thread::get_id();
  // Tasks may run on several host threads at once, so the list and the flag are changed under this
  // lock.
  std::mutex mutex;
  std::vector<std::string> ran;
  bool allOffCaller = true;
  // Builds a task that notes its label and whether it ran away from the test's thread. The label
  // is copied because the parameter is gone by the time the task runs; the rest is held by
  // reference, so no such task may outlive this test.
  auto record = [&](const char* what) {
    return [&, what] {
      std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(what);
      allOffCaller = allOffCaller && std::this_thread::get_id() != caller;
    };
  };
  const auto start = std::chrono::steady_clock::now();
  // A throwing task is dropped by its worker; the others still run.
  EXPECT_TRUE(threads::CallAsync(
      threads::GetCPUBoundExecutor(), [] { throw std::runtime_error("task"); }, 0));
  EXPECT_TRUE(threads::CallAsync(threads::GetCPUBoundExecutor(), record("delayed"), 30));
  EXPECT_TRUE(threads::CallAsync(threads::CreatePreTerminationExecutor(), record("pre"), 0));
  // Waits for delayed tasks as well as ready ones, and returns although one task threw. After it
  // the list can be read without the lock.
  host::DrainTasks();
  // The "delayed" task had to wait 30 ms, so a drain that skipped delays would return too early
  // for this check.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(host::PendingTaskCount(), 0u);
  // The order in which separate workers finish is not part of the check, so the labels are sorted
  // before they are compared.
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"delayed", "pre"}));
  EXPECT_TRUE(allOffCaller);

  // A task on a worker may drain: it waits for the others, not for itself.
  std::atomic<bool> drained{false};
  threads::CallAsync(
      threads::GetCPUBoundExecutor(),
      [&] {
        // The nested post is due 10 ms later, so the drain inside the task really has to wait for
        // it. Counting the running task as well would make that drain wait for ever.
        threads::CallAsync(threads::GetCPUBoundExecutor(), record("inner"), 10);
        host::DrainTasks();
        drained = true;
      },
      0);
  host::DrainTasks();
  EXPECT_TRUE(drained.load());
  EXPECT_EQ(ran.back(), "inner");

  // Switching to manual holds back what has not started; ResetHost drops it.
  threads::CallAsync(threads::GetCPUBoundExecutor(), record("held"), 60000);
  // The minute's delay makes sure that the task has not started when the mode changes.
  host::SetExecutorMode(host::ExecutorMode::Manual);
  EXPECT_EQ(host::PendingTaskCount(), 1u);
  // Runs the held task at once, without waiting for the rest of its minute.
  EXPECT_EQ(host::RunPendingTasks(), 1u);
  EXPECT_EQ(ran.back(), "held");
  host::SetExecutorMode(host::ExecutorMode::Threaded);
  threads::CallAsync(threads::GetCPUBoundExecutor(), record("dropped"), 60000);
  // Removes a task that is still waiting for its time; the drain below would otherwise have to
  // wait for the full minute.
  host::ResetHost();
  EXPECT_EQ(host::PendingTaskCount(), 0u);
  host::DrainTasks();

  // Switching from manual to threaded runs what waited.
  host::SetExecutorMode(host::ExecutorMode::Manual);
  threads::CallAsync(threads::GetCPUBoundExecutor(), record("waited"), 0);
  host::SetExecutorMode(host::ExecutorMode::Threaded);
  host::DrainTasks();
  EXPECT_EQ(ran.back(), "waited");
}

// At process exit pending pre-termination tasks run (also those they post),
// while a long-delayed CPU-bound task neither runs nor holds the exit up.
void ExitWithPendingTasks(host::ExecutorMode mode) {
  host::SetExecutorMode(mode);
  // The delay is ten minutes, far longer than the exit takes. If the task ran after all, its text
  // would spoil the match on stderr.
  threads::CallAsync(
      threads::GetCPUBoundExecutor(), [] { std::fputs("cpu ran\n", stderr); }, 600000);
  const auto pre = threads::CreatePreTerminationExecutor();
  threads::CallAsync(
      pre,
      [] {
        // Standard error is not buffered, so the text is out before the process goes on ending.
        std::fputs("first\n", stderr);
        threads::CallAsync(
            threads::CreatePreTerminationExecutor(), [] { std::fputs("second\n", stderr); }, 0);
      },
      0);
  // std::exit runs the exit handlers and the destructors of static objects, and that is when the
  // waiting tasks get their turn. An exit that skipped these would leave both lines unwritten.
  std::exit(0);
}

TEST(HostExitDeathTest, PreTerminationTasksRunBeforeTheProcessEnds) {
  // In this style the child runs the test binary anew up to this statement, instead of going on
  // from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is anchored at both ends, so it asks for both lines in this order and for nothing
  // else on stderr.
  EXPECT_EXIT(ExitWithPendingTasks(host::ExecutorMode::Manual), ::testing::ExitedWithCode(0), "^first\nsecond\n$");
#if !defined(_WIN32)
  // On Windows the system ends the workers before library destructors run.
  EXPECT_EXIT(ExitWithPendingTasks(host::ExecutorMode::Threaded), ::testing::ExitedWithCode(0), "^first\nsecond\n$");
#endif
}

TEST_F(Host, ExecutorCanBeAbsent) {
  host::SetCPUBoundExecutorPresent(false);
  EXPECT_EQ(threads::GetCPUBoundExecutor(), nullptr);
  // The null executor goes straight into CallAsync, which answers false and reports no task.
  EXPECT_FALSE(threads::CallAsync(
      threads::GetCPUBoundExecutor(), [] {}, 500));
  EXPECT_TRUE(Take().empty());
}

TEST_F(Host, ReferenceLoggerDeliversGroupsWhenTheLastOwnerReleasesThem) {
  const auto logger = moxcore::UsageLogger::Get();
  ASSERT_TRUE(logger);
  auto group = logger->CreateGroup("GPUConfiguration", "Devices");
  ASSERT_TRUE(group);
  // The value has three bytes with a NUL in the middle, and the expected line keeps all three.
  group->Add("b", UTF8String("x\0y", 3));
  group->Add("a", true);
  group->Add("c", false);
  // With a second owner, giving up the first pointer does not deliver the group yet.
  auto secondOwner = group;
  group.reset();
  EXPECT_TRUE(Take().empty()) << "still owned";
  // Sent while the group is still open, so its line comes before the group's although the group
  // was created first.
  logger->LogEvent("Area", "Name", UTF8String("value"), UTF8String());
  secondOwner.reset();
  auto eventGroup = logger->CreateEventGroup("Area", "Event", "Group", UTF8String());
  ASSERT_TRUE(eventGroup);
  eventGroup->Add("k", UTF8String("v"));
  eventGroup.reset();
  // The pairs are expected as they were added, b, a, c, and the two booleans as the texts "true"
  // and "false".
  EXPECT_EQ(Take(),
            (std::vector<std::string>{
                VelmarkTesting::Line::Record("Area", "Name", "value"),
                VelmarkTesting::Line::Group("GPUConfiguration", "Devices",
                                            Pairs{{"b", std::string("x\0y", 3)}, {"a", "true"}, {"c", "false"}}),
                VelmarkTesting::Line::EventGroup("Area", "Event", "Group", Pairs{{"k", "v"}}),
            }));

  // Creation now answers null instead of throwing, so callers have to test the pointer. The armed
  // creation fault in the next test is the throwing counterpart.
  host::SetGroupCreationFails(true);
  EXPECT_EQ(logger->CreateGroup("A", "G"), nullptr);
  EXPECT_EQ(logger->CreateEventGroup("A", "E", "G", UTF8String()), nullptr);
  host::SetUsageLoggerPresent(false);
  EXPECT_EQ(moxcore::UsageLogger::Get(), nullptr);
  host::SetUsageLoggerPresent(true);
  EXPECT_NE(moxcore::UsageLogger::Get(), nullptr);
  EXPECT_TRUE(Take().empty());
}

TEST_F(Host, ArmedFaultsThrowNamingTheirService) {
  // The logger and the group are obtained before any fault is armed, so an armed call fails in the
  // step under test and not while it is being set up.
  const auto logger = moxcore::UsageLogger::Get();
  const auto group = logger->CreateGroup("A", "G");
  const moxcore::ImmutableString key = moxcore::ImmutableString::_PrivateCreateStatic("key");
  const moxappsupport::QELEvent event("D", "C", "K", "N", moxappsupport::QELErrorHandlingPolicy::Default);
  // Each call runs twice, first with its fault armed and then without, so it must be possible to
  // repeat it.
  struct Case {
    host::Fault fault;
    const char* message;
    std::function<void()> call;
  };
  // Some faults appear twice because one switch covers two entry points: both kinds of group
  // creation, both Add overloads, and the begin and end of an activity.
  const std::vector<Case> cases = {
      {host::Fault::EventSink, "EventSink fault", [&] { moxappsupport::QELUsageLogger::LogEvent(event); }},
      {host::Fault::UsageLoggerLogEvent, "UsageLoggerLogEvent fault",
       [&] { logger->LogEvent("A", "N", UTF8String(), UTF8String()); }},
      {host::Fault::UsageLoggerCreateGroup, "UsageLoggerCreateGroup fault", [&] { logger->CreateGroup("A", "G"); }},
      {host::Fault::UsageLoggerCreateGroup, "UsageLoggerCreateGroup fault",
       [&] { logger->CreateEventGroup("A", "E", "G", UTF8String()); }},
      {host::Fault::UsageLoggerGroupAdd, "UsageLoggerGroupAdd fault", [&] { group->Add("k", true); }},
      {host::Fault::UsageLoggerGroupAdd, "UsageLoggerGroupAdd fault", [&] { group->Add("k", UTF8String("v")); }},
      {host::Fault::TrailMarker, "TrailMarker fault",
       [&] { moxcore::TrailMarker(key, moxcore::StringValue(std::string("v"))); }},
      {host::Fault::CallAsync, "CallAsync fault",
       [&] {
         threads::CallAsync(
             threads::GetCPUBoundExecutor(), [] {}, 0);
       }},
      {host::Fault::DebugDatabase, "DebugDatabase fault",
       [&] { moxcore::DebugDatabase::Instance().GetEntry(UTF8String("k"), UTF8String()); }},
      {host::Fault::RemoteSession, "RemoteSession fault", [&] { moxcore::IsRemoteSession(); }},
      {host::Fault::Activity, "Activity fault", [&] { moxappsupport::ActivityObserver::BeginModalActivity(key); }},
      {host::Fault::Activity, "Activity fault", [&] { moxappsupport::ActivityObserver::EndModalActivity(key); }},
  };
  // Keeps the task that the CallAsync case posts in its second, disarmed run waiting in the queue,
  // which the count at the end relies on.
  host::SetExecutorMode(host::ExecutorMode::Manual);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    host::SetFault(c.fault, true);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // A fault stays armed until it is switched off, so it has to be cleared before the same call
    // can succeed and before the next case runs.
    host::SetFault(c.fault, false);
    EXPECT_NO_THROW(c.call());
  }
  // A fault stops the call before it has any effect.
  host::SetFault(host::Fault::CallAsync, true);
  EXPECT_THROW(threads::CallAsync(
                   threads::GetCPUBoundExecutor(), [] {}, 0),
               std::runtime_error);
  EXPECT_EQ(host::PendingTaskCount(), 1u);  // the one posted while disarmed above
}

TEST(HostGuid, ParsesAndPrintsTheTextForm) {
  // Mixes lower and upper case on purpose of the checks below: both are read, and printing gives
  // upper case.
  const std::string text = "3f6a2d48-5B7E-4d21-9c84-0a1e7b3d5f62";
  const moxcore::Guid guid(text.data(), text.size());
  EXPECT_FALSE(guid.IsNil());
  // The bytes follow the order of the text: "3f" becomes the first byte and "62" the last.
  EXPECT_EQ(guid.Bytes()[0], 0x3F);
  EXPECT_EQ(guid.Bytes()[15], 0x62);
  const UTF8String printed = guid.AsUTF8String();
  EXPECT_EQ(printed, UTF8String("3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F62"));
  EXPECT_EQ(moxcore::Guid(printed.data(), printed.size()), guid);
  EXPECT_TRUE(moxcore::Guid().IsNil());
  EXPECT_EQ(moxcore::Guid().AsUTF8String(), UTF8String("00000000-0000-0000-0000-000000000000"));

  // The entries with a wrong separator, a moved dash, a non-hex digit or a NUL keep the right
  // length of 36, so a length check alone would let them through. The last literal is split
  // because "\02" would be read as a single octal escape.
  const std::vector<std::string> malformed = {
      "",
      "3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F6",    // short
      "3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F620",  // long
      "3F6A2D48X5B7E-4D21-9C84-0A1E7B3D5F62",   // separator
      "3F6A2D485-B7E-4D21-9C84-0A1E7B3D5F62",   // dash moved
      "3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F6G",   // not hex
      "{3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F6}",  // braces
      std::string("3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F\0"
                  "2",
                  36),
  };
  for (const std::string& bad : malformed) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(moxcore::Guid::IsWellFormed(bad.data(), bad.size()));
    // The constructor does not throw on malformed text but gives the nil value, so a caller that
    // must tell the two apart has to ask IsWellFormed first.
    EXPECT_TRUE(moxcore::Guid(bad.data(), bad.size()).IsNil());
  }
  EXPECT_TRUE(moxcore::Guid::IsWellFormed(text.data(), text.size()));
  // The length is a valid one here, so the refusal comes from the null pointer.
  EXPECT_FALSE(moxcore::Guid::IsWellFormed(nullptr, 36));
}

TEST_F(Host, TrailMarkersKeepTheNewestValuePerKeyAndTheHistory) {
  using moxcore::ImmutableString;
  using moxcore::StringValue;
  const std::string keyText = "gpu-renderer";
  // Made from a string's buffer and compared below with a key made from a literal, so the match
  // rests on the text and not on the caller's pointer.
  const ImmutableString renderer = ImmutableString::_PrivateCreateStatic(keyText.c_str());
  EXPECT_EQ(renderer, ImmutableString::_PrivateCreateStatic("gpu-renderer")) << "interned";
  const ImmutableString display = ImmutableString::_PrivateCreateStatic("gpu-display");

  moxcore::TrailMarker(renderer, StringValue(UTF8String("CUDA\0x", 6)));
  moxcore::TrailMarker(display, StringValue(UTF8String("1920"), UTF8String("1080")));
  moxcore::TrailMarker(renderer, StringValue(std::string("Metal")));
  // Each marker gives a line, also the one whose value is replaced later. The line with two values
  // is put together from the helper's text and the second value.
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        VelmarkTesting::Line::Marker("gpu-renderer", std::string("CUDA\0x", 6)),
                        VelmarkTesting::Line::MarkerWithSecond("gpu-display", "1920") + "1080",
                        VelmarkTesting::Line::Marker("gpu-renderer", "Metal"),
                    }));
  // Writes an entry as key=value, with the second value after a slash when there is one.
  auto text = [](const std::vector<moxcore::TrailMarkerEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.key + "=" + e.value + (e.hasSecond ? "/" + e.second : ""));
    return out;
  };
  // A new value replaces the old one in place: the renderer stays first although it was set again
  // after the display.
  EXPECT_EQ(text(moxcore::GetTrailMarkers()),
            (std::vector<std::string>{"gpu-renderer=Metal", "gpu-display=1920/1080"}));
  EXPECT_EQ(text(moxcore::GetTrailMarkerHistory()),
            (std::vector<std::string>{"gpu-renderer=" + std::string("CUDA\0x", 6), "gpu-display=1920/1080",
                                      "gpu-renderer=Metal"}));
  moxcore::ClearTrailMarkers();
  EXPECT_TRUE(moxcore::GetTrailMarkers().empty());
  EXPECT_TRUE(moxcore::GetTrailMarkerHistory().empty());
}

TEST_F(Host, DebugDatabaseAnswersEntriesOrTheDefault) {
  moxcore::DebugDatabase& database = moxcore::DebugDatabase::Instance();
  const UTF8String key("Velmark.EnableQELLogging");
  EXPECT_EQ(database.GetEntry(key, UTF8String("default")), UTF8String("default"));
  database.SetEntry(key, UTF8String("false"));
  database.SetEntry(UTF8String("other"), UTF8String("x"));
  EXPECT_EQ(database.GetEntry(key, UTF8String("default")), UTF8String("false"));
  database.RemoveEntry(key);
  EXPECT_EQ(database.GetEntry(key, UTF8String("default")), UTF8String("default"));
  // Removes the entries still left, here "other", which the removal of the first key did not
  // touch.
  database.Clear();
  EXPECT_EQ(database.GetEntry(UTF8String("other"), UTF8String()), UTF8String());
}

TEST_F(Host, OSComponentsComeFromTheHostList) {
  host::SetOSComponents({{"Adapter A", "1.0"}, {"Adapter B", "2.0"}});
  const auto registry = moxcore::OSComponentRegistry::Get(false);
  ASSERT_TRUE(registry);
  const auto adapters = registry->GetComponentsOfType(1);
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0]->GetName(), UTF8String("Adapter A"));
  EXPECT_EQ(adapters[1]->GetVersionAsString(), UTF8String("2.0"));
  EXPECT_TRUE(registry->GetComponentsOfType(2).empty());
  host::SetOSComponentRegistryPresent(false);
  // An absent registry gives null for the argument true as well; the lookup above passed false.
  EXPECT_EQ(moxcore::OSComponentRegistry::Get(true), nullptr);
}

TEST_F(Host, RemoteSessionFollowsTheOverrideThenTheSystem) {
  // The override is tried both ways, so one of the two answers must differ from what the system
  // would say.
  host::SetRemoteSession(true);
  EXPECT_TRUE(moxcore::IsRemoteSession());
  host::SetRemoteSession(false);
  EXPECT_FALSE(moxcore::IsRemoteSession());
  host::ClearRemoteSessionOverride();
#if !defined(_WIN32)
  const char* names[] = {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY", "XRDP_SESSION"};
  // The environment belongs to the whole process, so values from a real remote session are kept
  // here and put back at the end.
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : names) {
    // The value is copied into a string before the variable is removed, because the pointer from
    // getenv may not stay valid after that.
    if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    unsetenv(name);
  }
  EXPECT_FALSE(moxcore::IsRemoteSession());
  for (const char* name : names) {
    SCOPED_TRACE(name);
    setenv(name, "1", 1);
    EXPECT_TRUE(moxcore::IsRemoteSession());
    // Removed before the next pass, so each variable has to be enough by itself.
    unsetenv(name);
  }
  // Reached even when a check above fails, since those are EXPECT checks. An ASSERT there would
  // leave the test early with the variables still missing.
  for (const auto& entry : saved) setenv(entry.first.c_str(), entry.second.c_str(), 1);
#endif
}

TEST(HostInitializers, RegistrationLivesAsLongAsItsRegistrar) {
  moxcore::InitializerInfo info;
  {
    // The braces leave every packet empty; one is filled below, and the other fifteen are what
    // emptyDependencyPackets counts.
    moxcore::DependencyNamePackets dependencies{};
    dependencies[0] = {"Host::Core", 2};
    // Needs a name: a temporary would be destroyed at the end of this statement and take the
    // registration with it. The empty function in the initialize place is what makes hasInitialize
    // false.
    const moxcore::InitializerRegistrar registrar(
        "Test::Registration", static_cast<moxcore::EInitializerContextFlags>(10), [] { return true; },
        std::function<void()>(), [] {}, dependencies);
    ASSERT_TRUE(moxcore::FindInitializer("Test::Registration", info));
    EXPECT_EQ(info.contextFlags, 10u);
    // Checks that the function is set before it is called, since calling an empty std::function
    // throws.
    ASSERT_TRUE(info.isAvailable);
    EXPECT_TRUE(info.isAvailable());
    EXPECT_FALSE(info.hasInitialize);
    EXPECT_TRUE(info.hasTerminate);
    EXPECT_EQ(info.dependencies, (std::vector<std::string>{"Host::Core"}));
    EXPECT_EQ(info.emptyDependencyPackets, 15);
  }
  EXPECT_FALSE(moxcore::FindInitializer("Test::Registration", info));
}

TEST_F(Host, ResetRestoresTheStateTheProcessStartedWith) {
  const HostState reset = Snapshot();
  EXPECT_TRUE(reset.loggerPresent);
  EXPECT_TRUE(reset.sinkInstalled);
  EXPECT_FALSE(reset.switchEntryPresent);
  EXPECT_TRUE(reset.registryPresent);
  EXPECT_EQ(reset.components, 0u);
  EXPECT_TRUE(reset.cpuExecutorPresent);
  EXPECT_EQ(reset.pendingTasks, 0u);
  EXPECT_EQ(reset.trailMarkers, 0u);
  // The start state was read before any test ran, so this compares the reset with the untouched
  // host and not just with an earlier reset.
  EXPECT_TRUE(gStateAtStart == reset);

  host::SetUsageLoggerPresent(false);
  host::SetEventSinkInstalled(false);
  host::SetGroupCreationFails(true);
  moxcore::DebugDatabase::Instance().SetEntry(UTF8String("Velmark.EnableQELLogging"), UTF8String("false"));
  // Takes the opposite of the current answer, so the setting differs from the start state on any
  // machine.
  host::SetRemoteSession(!reset.remoteSession);
  host::SetOSComponents({{"GPU", "1"}});
  host::SetOSComponentRegistryPresent(false);
  host::SetCPUBoundExecutorPresent(false);
  // Set before the post below, so the task cannot run before the reset drops it.
  host::SetExecutorMode(host::ExecutorMode::Manual);
  threads::CallAsync(
      threads::CreatePreTerminationExecutor(), [] { FAIL() << "discarded task ran"; }, 0);
  moxcore::TrailMarker(moxcore::ImmutableString::_PrivateCreateStatic("k"), moxcore::StringValue(std::string("v")));
  // Armed last, because the database, marker and CallAsync calls above would throw with their
  // faults on.
  for (const host::Fault fault : host::kAllFaults) host::SetFault(fault, true);

  host::ResetHost();
  // Also shows that the faults are gone: Snapshot would throw if the database or remote-session
  // fault were still armed.
  EXPECT_TRUE(Snapshot() == reset);
  // Group creation was switched off above and does not show in the snapshot, so it is tried
  // directly.
  EXPECT_NE(moxcore::UsageLogger::Get()->CreateGroup("A", "G"), nullptr);
  // Threaded again: a post runs without the host's help.
  std::atomic<bool> ran{false};
  threads::CallAsync(
      threads::GetCPUBoundExecutor(), [&] { ran = true; }, 0);
  host::DrainTasks();
  EXPECT_TRUE(ran.load());
  // The observer stays.
  Clear();
  moxcore::UsageLogger::Get()->LogEvent("A", "N", UTF8String("v"), UTF8String());
  EXPECT_EQ(Take(), (std::vector<std::string>{VelmarkTesting::Line::Record("A", "N", "v")}));
}

TEST_F(Host, ObserverReceivesEveryKindOfOutput) {
  moxappsupport::QELEvent event("APP", "Module", "complete", "load", moxappsupport::QELErrorHandlingPolicy::Default);
  {
    UTF8String value("250.5\0z", 7);
    // The value has seven bytes with a NUL inside, and all seven are expected in the event's line.
    event.AddQELData("mox", "duration", value, moxappsupport::QELDataPrivacy::Default);
    value.assign("changed");  // the event kept its own copy
  }
  event.AddQELData("content", "name", UTF8String("CUDA"), moxappsupport::QELDataPrivacy::Default);
  moxappsupport::QELUsageLogger::LogEvent(event);
  host::SetEventSinkInstalled(false);
  moxappsupport::QELUsageLogger::LogEvent(event);  // dropped
  host::SetEventSinkInstalled(true);

  moxcore::UsageLogger::Get()->LogEvent("Area", "Name", UTF8String("v"), UTF8String());
  // The group has no other owner, so it is delivered at the end of this statement, before the
  // marker that follows.
  moxcore::UsageLogger::Get()->CreateGroup("Area", "Group")->Add("k", true);
  moxcore::TrailMarker(moxcore::ImmutableString::_PrivateCreateStatic("gpu-env"),
                       moxcore::StringValue(std::string("x")));
  // Creating an activity gives no line of its own; the begin and the end each give one.
  const moxcore::ImmutableString activity = moxappsupport::ActivityObserver::CreateModalActivity("VX::KernelLoad");
  EXPECT_STREQ(activity.c_str(), "VX::KernelLoad");
  moxappsupport::ActivityObserver::BeginModalActivity(activity);
  moxappsupport::ActivityObserver::EndModalActivity(activity);
  host::SetExecutorMode(host::ExecutorMode::Manual);
  threads::CallAsync(
      threads::CreatePreTerminationExecutor(), [] {}, 0);

  // One event line for two LogEvent calls, since the second came while no sink was installed. The
  // rest follows the order of the calls.
  EXPECT_EQ(
      Take(),
      (std::vector<std::string>{
          VelmarkTesting::Line::Event("APP", "Module", "complete", "load",
                                      {{"mox", "duration", std::string("250.5\0z", 7)}, {"content", "name", "CUDA"}}),
          VelmarkTesting::Line::Record("Area", "Name", "v"),
          VelmarkTesting::Line::Group("Area", "Group", Pairs{{"k", "true"}}),
          VelmarkTesting::Line::Marker("gpu-env", "x"),
          VelmarkTesting::Line::Activity(true, "VX::KernelLoad"),
          VelmarkTesting::Line::Activity(false, "VX::KernelLoad"),
          VelmarkTesting::Line::Task("pre-termination", 0),
      }));

  // Without an observer the outputs are dropped.
  host::SetObserver(nullptr);
  moxcore::UsageLogger::Get()->LogEvent("Area", "Name", UTF8String("v"), UTF8String());
  moxappsupport::QELUsageLogger::LogEvent(event);
  EXPECT_TRUE(Take().empty());
}

// An end is timed against the latest begin of its name; an end without any
// begin has no time.
class ActivityTimes : public moxcore::host::Observer {
 public:
  void OnEvent(const host::EventOutput&) override {}
  void OnRecord(const host::RecordOutput&) override {}
  void OnGroup(const host::GroupOutput&) override {}
  void OnMarker(const host::MarkerOutput&) override {}
  // Keeps the time of ends alone, in order of arrival, so the test can read them by index.
  void OnActivity(const host::ActivityOutput& activity) override {
    if (!activity.begin) ends.push_back(activity.elapsedMs);
  }
  void OnTask(const host::TaskOutput&) override {}
  std::vector<double> ends;
};

TEST(HostActivity, EndsAreTimedFromTheLatestBegin) {
  // The test keeps its own share of the observer, so the recorded times can still be read after
  // the host has let go of it.
  const auto times = std::make_shared<ActivityTimes>();
  host::SetObserver(times);
  using namespace moxappsupport::ActivityObserver;
  const moxcore::ImmutableString never = CreateModalActivity("Test::NeverBegun");
  const moxcore::ImmutableString timed = CreateModalActivity("Test::Timed");
  EndModalActivity(never);
  BeginModalActivity(timed);
  // Makes the first begin at least 50 ms old, so timing from it would give a clearly larger value
  // than timing from the second.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Read before the second begin, and the other reading is taken after the end, so the span
  // between them cannot be shorter than the time the host measured.
  const auto beforeLatest = std::chrono::steady_clock::now();
  BeginModalActivity(timed);
  EndModalActivity(timed);
  const double latestToEndMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - beforeLatest).count();
  // Removed before the checks, because a failing ASSERT returns at once and would leave this
  // observer installed for later tests.
  host::SetObserver(nullptr);
  ASSERT_EQ(times->ends.size(), 2u);
  // The value -1 stands for an end that had no begin; a real time is zero or more.
  EXPECT_EQ(times->ends[0], -1);
  EXPECT_GE(times->ends[1], 0);
  // Bounded by the clock around the latest begin, however long the thread
  // waited anywhere; timed from the first begin it would exceed the 50 ms.
  EXPECT_LE(times->ends[1], latestToEndMs) << "timed from the latest begin";
}

}  // namespace

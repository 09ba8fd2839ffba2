// Many host threads at once: workers call every exported function with varied
// arguments while one thread flushes both aggregate groups in a loop and
// another flips the enable switch, the usage logger and the other host
// settings. Without Terminate running, every blit time and interop outcome a
// worker logs is reported by exactly one flush or is still in its group at
// the end, per band and per outcome. With a thread cycling Initialize and
// Terminate as well, nothing crashes, hangs or races, and the lock is free at
// the end.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Accumulator.h"
#include "ExportedApi.h"
#include "ReliabilitySupport.h"
#include "Velmark/Velmark.h"
#include "moxcore/DebugDatabase.h"
#include "moxcore/HostControl.h"
#include "moxcore/UsageLogger.h"

#if defined(__SANITIZE_THREAD__) || defined(_WIN32)
#define VELMARK_STRESS_SLOW 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMARK_STRESS_SLOW 1
#endif
#endif

namespace {

using velmark_reliability::FlushTally;
using velmark_reliability::Tally;

// Calls per worker: a second or so in Release. TSan, and Windows threads
// under Wine, run several times slower, so they get fewer.
#ifdef VELMARK_STRESS_SLOW
constexpr int kCallsPerWorker = 20000;
#else
constexpr int kCallsPerWorker = 60000;
#endif
constexpr int kWorkers = 8;

const std::string kCuda = "3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F62";

// Argument pools: ordinary values, and the edges a host may pass.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = {
      "CUDA", "", std::string("Direct\0X", 8), "\xff\xfe\xc3(", std::string(300, 'w'), "Monitor A"};
  return texts;
}

const std::vector<double>& Times() {
  static const std::vector<double> times = {16.0,
                                            0.0,
                                            -0.0,
                                            20.0,
                                            200.0,
                                            10000.0,
                                            1000.0 / 60,
                                            1000.0 / 240,
                                            33.0,
                                            4.0,
                                            -1.0,
                                            10000.5,
                                            std::numeric_limits<double>::quiet_NaN(),
                                            std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity(),
                                            std::numeric_limits<double>::denorm_min(),
                                            1e300};
  return times;
}

const std::vector<float>& Floats() {
  static const std::vector<float> floats = {12.5f,
                                            0.0f,
                                            -0.0f,
                                            -3.0f,
                                            std::numeric_limits<float>::quiet_NaN(),
                                            std::numeric_limits<float>::infinity(),
                                            std::numeric_limits<float>::max(),
                                            std::numeric_limits<float>::denorm_min()};
  return floats;
}

const std::vector<int>& Ints() {
  static const std::vector<int> ints = {0, 1, -1, 42, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
  return ints;
}

struct Shared {
  std::atomic<bool> done{false};
  // Taken shared around each benchmark report and each run of pending tasks,
  // exclusively to remove the logger: the benchmark report then always finds
  // a logger and never sleeps on its worker.
  std::shared_timed_mutex loggerGate;
  bool loggerPresent = true;  // guarded by loggerGate
  bool groupFailuresAllowed = false;
  bool resetsAllowed = false;
  // Called by each worker halfway through its calls, when set.
  std::function<void()> halfway;
};

class Worker {
 public:
  Worker(Shared& shared, unsigned seed) : shared_(shared), random_(seed) {}

  // Logged blit times and interop outcomes, as the module must count them.
  const Tally& Logged() const { return logged_; }
  std::uint64_t Samples() const { return samples_; }
  int Benchmarks() const { return benchmarks_; }

  void Run() {
    for (int i = 0; i < kCallsPerWorker; ++i) {
      if (i == kCallsPerWorker / 2 && shared_.halfway) shared_.halfway();
      CallOne();
    }
  }

  // One call, while host services may throw: the host's exception ends only
  // that call. Answers whether it threw.
  bool TryCallOne() {
    try {
      CallOne();
      return false;
    } catch (const std::runtime_error&) {
      return true;
    }
  }

 private:
  template <typename T>
  const T& Pick(const std::vector<T>& pool) {
    return pool[random_() % pool.size()];
  }
  const std::string& Text() { return Pick(Texts()); }
  float Float() { return Pick(Floats()); }
  int Int() { return Pick(Ints()); }
  unsigned Unsigned() { return static_cast<unsigned>(Int()); }
  bool Bool() { return (random_() & 1) != 0; }
  Velmark::Guid AnyGuid() {
    switch (random_() % 3) {
      case 0:
        return Velmark::Guid();
      case 1:
        return Velmark::Guid(kCuda.c_str(), kCuda.size());
      default: {
        std::array<std::uint8_t, 16> bytes;
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random_());
        return Velmark::Guid(bytes);
      }
    }
  }
  Velmark::RectT<int> Rect() { return Velmark::RectT<int>{Int(), Int(), Int(), Int()}; }

  void CallOne() {
    // The recording paths are called most often.
    const unsigned op = random_() % 48;
    if (op < 12) {
      const double time = Pick(Times()) + (op < 4 ? static_cast<double>(random_() % 20000) / 2 : 0.0);
      Velmark::LogTimeInBucket(time);
      logged_.AddTime(time);
      return;
    }
    if (op < 18) {
      const auto outcome = static_cast<std::int32_t>(random_() % 8) - 1;  // -1 and 6 are outside the enumeration
      Velmark::LogSurfaceInterop(static_cast<Velmark::SurfaceRendererInteropResult>(outcome));
      logged_.AddOutcome(outcome);
      return;
    }
    if (op < 21) {
      const auto key = static_cast<Velmark::SessionLogKey>(random_() % 4 == 0 ? 1 : 0);
      Velmark::LogSessionValue(key, Pick(Times()));
      if (key == Velmark::SessionKey0) ++samples_;
      return;
    }
    if (op < 47) {
      CallFromTheList(random_() % velmark_api::FunctionCount());
      return;
    }
    // Posted sniffer retries run here, on a worker.
    std::shared_lock<std::shared_timed_mutex> gate(shared_.loggerGate);
    moxcore::host::RunPendingTasks();
  }

  // Arguments drawn from the pools by parameter type.
  template <typename... A>
  std::tuple<std::decay_t<A>...> DrawArguments(velmark_api::Types<A...>) {
    // Braced initialisation draws them left to right.
    return std::tuple<std::decay_t<A>...>{Draw(static_cast<std::decay_t<A>*>(nullptr))...};
  }
  int Draw(int*) { return Int(); }
  unsigned Draw(unsigned*) { return Unsigned(); }
  std::uint64_t Draw(std::uint64_t*) { return random_(); }
  float Draw(float*) { return Float(); }
  double Draw(double*) { return Pick(Times()); }
  bool Draw(bool*) { return Bool(); }
  std::string Draw(std::string*) { return Text(); }
  moxcore::UTF8String Draw(moxcore::UTF8String*) { return moxcore::ToUTF8String(Text()); }
  Velmark::Guid Draw(Velmark::Guid*) { return AnyGuid(); }
  Velmark::RectT<int> Draw(Velmark::RectT<int>*) { return Rect(); }
  Velmark::VXBenchmarkData Draw(Velmark::VXBenchmarkData*) {
    Velmark::VXBenchmarkData data;
    data.hostMemAllocTime = Float();
    data.deviceGigaflops = Float();
    return data;
  }
  Velmark::VXExperimentData Draw(Velmark::VXExperimentData*) {
    Velmark::VXExperimentData data;
    data.name = Text();
    data.status = Int();
    data.result[2] = Float();
    return data;
  }
  // Enumerations: their values and one past them (-1 and 1 for the keys).
  template <typename Enum, typename = std::enable_if_t<std::is_enum<Enum>::value>>
  Enum Draw(Enum*) {
    return static_cast<Enum>(static_cast<int>(random_() % 8) - 1);
  }

  // The function at `index` of the list with drawn arguments: every function
  // of the list, one added later included, joins the load. The calls that
  // change what the test counts are made in CallOne, where they are counted.
  void CallFromTheList(std::size_t index) {
    std::size_t i = 0;
    velmark_api::ForEachFunction([&](const auto& function) {
      if (i++ != index) return;
      using F = std::decay_t<decltype(function)>;
      using velmark_api::Trait;
      switch (function.trait) {
        case Trait::Terminates:
        case Trait::CountsBlitTime:
        case Trait::CountsInteropOutcome:
        case Trait::AddsSample:
          return;
        case Trait::ResetsStatistics:
          if (!shared_.resetsAllowed) return;
          break;
        case Trait::HandsOutRegistryLock: {
          // A host thread holds the registry lock while it reads the registry.
          (void)F::Apply(DrawArguments(typename F::Parameters()));
          const Velmark::Accumulator::RegistryLock lock;
          (void)Velmark::Accumulator::GetGroupManager().size();
          return;
        }
        case Trait::WaitsForLogger: {
          auto arguments = DrawArguments(typename F::Parameters());
          std::shared_lock<std::shared_timed_mutex> gate(shared_.loggerGate);
          if (shared_.loggerPresent) {
            (void)F::Apply(std::move(arguments));
            ++benchmarks_;
          }
          return;
        }
        default:
          break;
      }
      (void)F::Apply(DrawArguments(typename F::Parameters()));
    });
  }

  Shared& shared_;
  std::mt19937 random_;
  Tally logged_;
  std::uint64_t samples_ = 0;
  int benchmarks_ = 0;
};

void SetSwitch(const char* text) {
  if (text) {
    moxcore::DebugDatabase::Instance().SetEntry(moxcore::UTF8String("Velmark.EnableQELLogging"),
                                                moxcore::UTF8String(text));
  } else {
    moxcore::DebugDatabase::Instance().RemoveEntry(moxcore::UTF8String("Velmark.EnableQELLogging"));
  }
}

// Flips host settings now and then until the workers are done.
void Toggle(Shared& shared, unsigned seed) {
  std::mt19937 random(seed);
  const char* const switches[] = {"true", "false", "True", "", nullptr};
  while (!shared.done) {
    switch (random() % 6) {
      case 0:
        SetSwitch(switches[random() % 5]);
        break;
      case 1: {
        std::unique_lock<std::shared_timed_mutex> gate(shared.loggerGate);
        shared.loggerPresent = !shared.loggerPresent;
        moxcore::host::SetUsageLoggerPresent(shared.loggerPresent);
        break;
      }
      case 2:
        moxcore::host::SetEventSinkInstalled(random() % 4 != 0);
        break;
      case 3:
        moxcore::host::SetRemoteSession(random() % 2 == 0);
        break;
      case 4:
        moxcore::host::SetCPUBoundExecutorPresent(random() % 2 == 0);
        break;
      default:
        // A flush whose usage-logger group is missing zeroes counts it could
        // not write: allowed only where counts are not checked.
        if (shared.groupFailuresAllowed) moxcore::host::SetGroupCreationFails(random() % 3 == 0);
        break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::unique_lock<std::shared_timed_mutex> gate(shared.loggerGate);
  shared.loggerPresent = true;
  moxcore::host::SetUsageLoggerPresent(true);
  moxcore::host::SetGroupCreationFails(false);
}

void Flush(Shared& shared) {
  const std::vector<std::string>& texts = Texts();
  std::size_t i = 0;
  while (!shared.done) {
    Velmark::FlushTimeBucketLogging();
    Velmark::FlushInteropLogging(moxcore::ToUTF8String(texts[i % texts.size()]),
                                 moxcore::ToUTF8String(texts[(i + 1) % texts.size()]));
    ++i;
  }
}

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    moxcore::host::ResetHost();
    moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Manual);
    moxcore::host::SetOSComponents({{"GPU A", "31.0.15"}, {"GPU B", "\xff"}});
    Velmark::Terminate();
    moxcore::host::SetObserver(tally_);
  }
  void TearDown() override {
    moxcore::host::SetObserver(nullptr);
    EXPECT_EQ(tally_->CatalogueFindings(), std::vector<std::string>{}) << "outputs that break the catalogue";
    Velmark::Terminate();
    moxcore::host::ResetHost();
  }

  // Runs the workers with the flusher and the toggler (and, with
  // `cycleSession`, a thread that starts and ends sessions) until every
  // worker has made its calls.
  std::vector<std::unique_ptr<Worker>> RunAll(Shared& shared, bool cycleSession) {
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < kWorkers; ++i) workers.push_back(std::make_unique<Worker>(shared, 1000u + i));
    std::vector<std::thread> threads;
    for (auto& worker : workers) threads.emplace_back([&worker] { worker->Run(); });
    std::thread flusher([&shared] { Flush(shared); });
    std::thread toggler([&shared] { Toggle(shared, 7); });
    std::thread lifecycle;
    if (cycleSession) {
      lifecycle = std::thread([&shared] {
        while (!shared.done) {
          Velmark::Initialize();
          std::this_thread::yield();
          Velmark::Terminate();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    shared.done = true;
    flusher.join();
    toggler.join();
    if (lifecycle.joinable()) lifecycle.join();
    return workers;
  }

  // After a final flush every count of both groups is 0: none is left over,
  // and none went below 0.
  static void ExpectGroupsHoldNoCount() {
    const auto blit = Velmark::Accumulator::CopyGroup<moxcore::value_range<double>, int>("frame_blit_time");
    ASSERT_TRUE(blit.has_value());
    for (const auto& entry : *blit) {
      EXPECT_EQ(entry.second, 0) << "band from " << entry.first.low() << " to " << entry.first.high();
    }
    const auto interop = Velmark::Accumulator::CopyGroup<Velmark::SurfaceRendererInteropResult, int>("InteropLogging");
    ASSERT_TRUE(interop.has_value());
    for (const auto& entry : *interop) EXPECT_EQ(entry.second, 0) << "outcome " << entry.first;
  }

  std::shared_ptr<FlushTally> tally_ = std::make_shared<FlushTally>();
};

// Hands every output on to `inner`. When the benchmark report posts its
// first retry, it makes the capability-probe report, which finds no logger
// either and posts its own retry; on that post it installs the reference
// logger. An executor receives a task only after its post is delivered, so
// both posted tasks find the logger, however the threads are timed.
class RetryHook : public moxcore::host::Observer {
 public:
  explicit RetryHook(std::shared_ptr<FlushTally> inner) : inner_(std::move(inner)) {}

  void OnEvent(const moxcore::host::EventOutput& event) override { inner_->OnEvent(event); }
  void OnRecord(const moxcore::host::RecordOutput& record) override { inner_->OnRecord(record); }
  void OnGroup(const moxcore::host::GroupOutput& group) override { inner_->OnGroup(group); }
  void OnMarker(const moxcore::host::MarkerOutput& marker) override { inner_->OnMarker(marker); }
  void OnActivity(const moxcore::host::ActivityOutput& activity) override { inner_->OnActivity(activity); }
  void OnLockTimeout(const char* name) override { inner_->OnLockTimeout(name); }
  void OnTask(const moxcore::host::TaskOutput& task) override {
    inner_->OnTask(task);
    if (task.executor == "pre-termination" && !probed_.exchange(true)) {
      Velmark::LogGPUSniffer(1 + 16, 2, 0, 12.5f, 3.25f);
      // Also when the probe was reported before and posted nothing.
      LoggerBack();
    } else if (task.executor == "cpu-bound" && probed_) {
      LoggerBack();
    }
  }

  void WaitForLogger() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return loggerBack_; });
  }

 private:
  void LoggerBack() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loggerBack_) return;
    moxcore::host::SetUsageLoggerPresent(true);
    loggerBack_ = true;
    changed_.notify_all();
  }

  std::shared_ptr<FlushTally> inner_;
  std::atomic<bool> probed_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool loggerBack_ = false;
};

// Runs first in its process: the capability probe has not been reported yet.
// With threaded executors, the probe's and the benchmark's retries run on host
// executor threads beside the workers; each report is made exactly once.
TEST_F(Stress, RetriesOnExecutorThreadsRunBesideTheCallers) {
  moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Threaded);
  Velmark::Initialize();
  Shared shared;
  {
    std::unique_lock<std::shared_timed_mutex> gate(shared.loggerGate);
    shared.loggerPresent = false;
    moxcore::host::SetUsageLoggerPresent(false);
  }
  const auto hook = std::make_shared<RetryHook>(tally_);
  moxcore::host::SetObserver(hook);
  // Waits 500 ms on its thread, then posts its retry to a pre-termination
  // executor; the probe report follows from the hook.
  std::thread benchmark([] { Velmark::LogVXBenchmark("GPU A", "CUDA", 1, 1.5f, 2.5f, Velmark::VXBenchmarkData()); });
  hook->WaitForLogger();

  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < kWorkers; ++i) workers.push_back(std::make_unique<Worker>(shared, 2000u + i));
  std::vector<std::thread> threads;
  for (auto& worker : workers) threads.emplace_back([&worker] { worker->Run(); });
  {
    std::unique_lock<std::shared_timed_mutex> gate(shared.loggerGate);
    shared.loggerPresent = true;
  }
  for (auto& thread : threads) thread.join();
  benchmark.join();
  moxcore::host::DrainTasks();

  int benchmarks = 1;
  for (const auto& worker : workers) benchmarks += worker->Benchmarks();
  EXPECT_EQ(tally_->GroupRecords("gpu_sniffer_results"), 1);
  EXPECT_EQ(tally_->GroupRecords("vx_benchmark_results"), benchmarks);
  EXPECT_TRUE(velmark_reliability::RegistryLockIsFree());
  EXPECT_EQ(tally_->LockTimeouts(), 0);
}

TEST_F(Stress, NoCountIsLostWhileFlushesAndSettingsRace) {
  Velmark::Initialize();
  Shared shared;
  // Halfway, the workers wait until the flusher has written a record of
  // each kind. The counts logged after it come in later records, so the
  // flushes race the workers however the threads are timed.
  shared.halfway = [this] {
    while (tally_->BlitRecords() == 0 || tally_->InteropRecords() == 0) std::this_thread::yield();
  };
  const auto workers = RunAll(shared, false);

  EXPECT_TRUE(velmark_reliability::RegistryLockIsFree());
  velmark_reliability::FlushEverything(*tally_);  // what is left in the groups

  Tally logged;
  std::uint64_t samples = 0;
  for (const auto& worker : workers) {
    logged.Add(worker->Logged());
    samples += worker->Samples();
  }
  const Tally reported = tally_->Reported();
  EXPECT_EQ(reported, logged) << "reported " << reported.Text() << "\nlogged   " << logged.Text();
  EXPECT_EQ(tally_->PartialRecords(), 0);
  EXPECT_GT(tally_->BlitRecords(), 1) << "the flushes never raced the workers";
  EXPECT_GT(tally_->InteropRecords(), 1);
  EXPECT_EQ(tally_->LockTimeouts(), 0);

  ExpectGroupsHoldNoCount();

  const auto statistic = Velmark::GetSessionLoggingValue(Velmark::SessionKey0);
  ASSERT_TRUE(statistic.has_value());
  EXPECT_EQ(statistic->GetCount(), samples);
}

// A usage logger that holds up the first flush to create a given group until
// a second flush has finished, as a slow host logger would: both flushes have
// then taken their snapshot of the same counts.
class StallingLogger : public moxcore::UsageLogger {
 public:
  explicit StallingLogger(std::string stalledGroup)
      : inner_(moxcore::MakeReferenceUsageLogger()), stalledGroup_(std::move(stalledGroup)) {}

  std::shared_ptr<moxcore::UsageLoggerGroup> CreateGroup(const char* area, const char* groupName) override {
    if (groupName == stalledGroup_ && !stalled_.exchange(true)) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Bounded: a module that makes the second flush wait for the first
      // must not hang the test.
      released_.wait_for(lock, std::chrono::milliseconds(300), [this] { return secondDone_; });
    }
    return inner_->CreateGroup(area, groupName);
  }
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateEventGroup(const char* area, const char* eventName,
                                                              const char* groupName,
                                                              const moxcore::UTF8String& detail) override {
    return inner_->CreateEventGroup(area, eventName, groupName, detail);
  }
  void LogEvent(const char* area, const char* name, const moxcore::UTF8String& value,
                const moxcore::UTF8String& detail) override {
    inner_->LogEvent(area, name, value, detail);
  }

  bool Stalled() const { return stalled_; }
  void SecondDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    secondDone_ = true;
    released_.notify_all();
  }

 private:
  std::shared_ptr<moxcore::UsageLogger> inner_;
  std::string stalledGroup_;
  std::atomic<bool> stalled_{false};
  std::mutex mutex_;
  std::condition_variable released_;
  bool secondDone_ = false;
};

TEST_F(Stress, TwoFlushesAtOnceReportEachCountOnce) {
  struct FlushCase {
    const char* group;
    std::function<void()> flush;
  };
  const FlushCase cases[] = {
      {"frame_blit_time", [] { Velmark::FlushTimeBucketLogging(); }},
      {"display_renderer_interop",
       [] { Velmark::FlushInteropLogging(moxcore::UTF8String("DirectX"), moxcore::UTF8String("CUDA")); }},
  };
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.group);
    Velmark::Terminate();
    Velmark::Initialize();
    Tally logged;
    for (const double time : {16.0, 16.0, 20.0, 300.0}) {
      Velmark::LogTimeInBucket(time);
      logged.AddTime(time);
    }
    for (const auto outcome : {Velmark::Device, Velmark::Device, Velmark::CatastrophicError}) {
      Velmark::LogSurfaceInterop(outcome);
      logged.AddOutcome(outcome);
    }
    tally_->Clear();
    const auto logger = std::make_shared<StallingLogger>(c.group);
    moxcore::UsageLogger::Install(logger);

    std::thread first(c.flush);
    while (!logger->Stalled()) std::this_thread::yield();
    std::thread second([&] {
      c.flush();
      logger->SecondDone();
    });
    second.join();
    first.join();

    velmark_reliability::FlushEverything(*tally_);
    EXPECT_EQ(tally_->Reported(), logged) << "reported " << tally_->Reported().Text() << "\nlogged   " << logged.Text();
    ExpectGroupsHoldNoCount();
  }
}

TEST_F(Stress, SessionsStartingAndEndingUnderLoadLeaveNothingBehind) {
  Shared shared;
  shared.groupFailuresAllowed = true;
  shared.resetsAllowed = true;
  RunAll(shared, true);

  EXPECT_TRUE(velmark_reliability::RegistryLockIsFree());
  EXPECT_EQ(tally_->LockTimeouts(), 0);
  // The next session starts from zero, whatever the last one held.
  Velmark::Terminate();
  EXPECT_EQ(velmark_reliability::RegistrySize(), 0u);
  Velmark::Initialize();
  EXPECT_TRUE(velmark_reliability::FlushEverything(*tally_).Empty());
  const auto statistic = Velmark::GetSessionLoggingValue(Velmark::SessionKey0);
  ASSERT_TRUE(statistic.has_value());
  EXPECT_EQ(statistic->GetCount(), 0u);
  Velmark::LogTimeInBucket(16.0);
  Tally one;
  one.AddTime(16.0);
  EXPECT_EQ(velmark_reliability::FlushEverything(*tally_), one);
}

// ---- Host services failing at random ----------------------------------------

// Lets calls run side by side and ends a session only between calls, so the
// counts a session held when it ended are known exactly: no flush holds a
// claim on them and no recording call is under way.
class SessionGate {
 public:
  class Call {
   public:
    explicit Call(SessionGate& gate) : gate_(gate) {
      std::unique_lock<std::mutex> lock(gate_.mutex_);
      gate_.changed_.wait(lock, [this] { return !gate_.ending_; });
      ++gate_.calls_;
    }
    ~Call() {
      std::lock_guard<std::mutex> lock(gate_.mutex_);
      if (--gate_.calls_ == 0) gate_.changed_.notify_all();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    SessionGate& gate_;
  };

  // Runs `end` once no call is under way; new calls wait until it returns.
  template <typename F>
  void EndSession(F&& end) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !ending_; });
      ending_ = true;
      changed_.wait(lock, [this] { return calls_ == 0; });
    }
    end();
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool ending_ = false;
};

// Arms and disarms host faults at random, and swaps the usage logger between
// none and one whose groups throw from an Add chosen at random, until the
// workers are done; then disarms everything and installs the reference
// logger.
void ArmFaultsAtRandom(Shared& shared, unsigned seed) {
  std::mt19937 random(seed);
  std::atomic<unsigned> groups{0};
  // Each group of the failing logger throws from one of its first eleven
  // Adds, or from none.
  const auto failingAdd = [&groups] {
    const unsigned n = groups.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>((n * 2654435761u >> 16) % 12);
  };
  const char* const switches[] = {"true", "false", nullptr};
  while (!shared.done) {
    switch (random() % 5) {
      case 0:
      case 1: {
        const moxcore::host::Fault fault = moxcore::host::kAllFaults[random() % std::size(moxcore::host::kAllFaults)];
        moxcore::host::SetFault(fault, random() % 3 != 0);
        break;
      }
      case 2: {
        std::unique_lock<std::shared_timed_mutex> gate(shared.loggerGate);
        shared.loggerPresent = random() % 4 != 0;
        moxcore::UsageLogger::Install(
            shared.loggerPresent ? std::make_shared<velmark_reliability::FailingAddLogger>(failingAdd) : nullptr);
        break;
      }
      case 3:
        SetSwitch(switches[random() % 3]);
        break;
      default:
        moxcore::host::SetRemoteSession(random() % 2 == 0);
        break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  moxcore::host::DisarmAllFaults();
  std::unique_lock<std::shared_timed_mutex> gate(shared.loggerGate);
  shared.loggerPresent = true;
  moxcore::host::SetUsageLoggerPresent(true);
}

// 16 workers and two flushers while host services throw at random, and the
// workers end sessions now and then: every blit time and interop outcome
// logged is in exactly one flush record (a record cut short by a failing
// Add included), was still in its group when its session ended, or is
// still there at the end, per band and per outcome.
TEST_F(Stress, RandomHostFaultsLoseAndDoubleNoRecordedCount) {
  constexpr int kFaultWorkers = 16;
  constexpr int kSessionsPerWorker = 4;
  constexpr int kCallsPerSession = kCallsPerWorker / 2 / kSessionsPerWorker;
  Velmark::Initialize();
  Shared shared;
  SessionGate gate;
  Tally dropped;  // counts in the groups when their session ended
  std::uint64_t droppedSamples = 0;
  int sessionsEnded = 0;

  const auto endSession = [&] {
    gate.EndSession([&] {
      dropped.Add(velmark_reliability::CountsInSessionGroups());
      const auto statistic = Velmark::GetSessionLoggingValue(Velmark::SessionKey0);
      if (statistic) droppedSamples += statistic->GetCount();
      Velmark::Terminate();
      // The groups are made before the report that may throw.
      while (!velmark_reliability::RegistryHasGroup("SessionLogging")) {
        try {
          Velmark::Initialize();
        } catch (const std::runtime_error&) {
        }
      }
      ++sessionsEnded;
    });
  };

  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < kFaultWorkers; ++i) workers.push_back(std::make_unique<Worker>(shared, 3000u + i));
  std::vector<int> faults(kFaultWorkers, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kFaultWorkers; ++i) {
    threads.emplace_back([&, i] {
      for (int session = 0; session < kSessionsPerWorker; ++session) {
        for (int call = 0; call < kCallsPerSession; ++call) {
          SessionGate::Call inGate(gate);
          if (workers[i]->TryCallOne()) ++faults[i];
        }
        endSession();
      }
    });
  }
  std::vector<std::thread> helpers;
  for (int f = 0; f < 2; ++f) {
    helpers.emplace_back([&, f] {
      const std::vector<std::string>& texts = Texts();
      for (std::size_t i = f; !shared.done; ++i) {
        SessionGate::Call inGate(gate);
        try {
          Velmark::FlushTimeBucketLogging();
        } catch (const std::runtime_error&) {
        }
        try {
          Velmark::FlushInteropLogging(moxcore::ToUTF8String(texts[i % texts.size()]),
                                       moxcore::ToUTF8String(texts[(i + 1) % texts.size()]));
        } catch (const std::runtime_error&) {
        }
      }
    });
  }
  helpers.emplace_back([&shared] { ArmFaultsAtRandom(shared, 11); });
  for (auto& thread : threads) thread.join();
  shared.done = true;
  for (auto& thread : helpers) thread.join();

  EXPECT_TRUE(velmark_reliability::RegistryLockIsFree());
  EXPECT_EQ(sessionsEnded, kFaultWorkers * kSessionsPerWorker);
  velmark_reliability::FlushEverything(*tally_);  // what the last session holds

  Tally logged;
  std::uint64_t samples = 0;
  for (const auto& worker : workers) {
    logged.Add(worker->Logged());
    samples += worker->Samples();
  }
  Tally accounted = tally_->Reported();
  accounted.Add(dropped);
  EXPECT_EQ(accounted, logged) << "reported and dropped " << accounted.Text() << "\nlogged               "
                               << logged.Text() << "\n(" << tally_->PartialRecords() << " records cut short)";
  ExpectGroupsHoldNoCount();
  const auto statistic = Velmark::GetSessionLoggingValue(Velmark::SessionKey0);
  ASSERT_TRUE(statistic.has_value());
  EXPECT_EQ(statistic->GetCount() + droppedSamples, samples);
  EXPECT_EQ(tally_->LockTimeouts(), 0);
}

}  // namespace

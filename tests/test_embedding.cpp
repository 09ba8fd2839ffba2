// What an embedding application relies on: the event sink it installs, and
// the testing kit it asserts with.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HostTest.h"
#include "Velmark/Velmark.h"
#include "VelmarkCatalog/Tables.h"
#include "VelmarkTesting/Expect.h"
#include "VelmarkTesting/Lines.h"
#include "VelmarkTesting/Recorder.h"
#include "moxappsupport/QELEvent.h"
#include "moxcore/Executor.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"
#include "moxcore/OSComponent.h"
#include "moxcore/UsageLogger.h"

namespace {

namespace host = moxcore::host;
using moxappsupport::QELUsageLogger::GetSink;
using moxappsupport::QELUsageLogger::Install;

// Keeps each event as "NAME group:key=value ...".
class KeepingSink : public moxappsupport::EventSink {
 public:
  void OnEvent(const moxappsupport::QELEvent& event) override {
    // The name is four parts joined by slashes, such as APP/Module/complete/load-gpu-kernels-all,
    // and the items follow in the order the event holds them. The text is built before the lock is
    // taken, so the mutex covers just the push.
    std::string line =
        std::string(event.Domain()) + "/" + event.Category() + "/" + event.Kind() + "/" + event.EventName();
    for (const auto& item : event.Items())
      line += std::string(" ") + item.group + ":" + item.key + "=" + item.value.c_str();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() {
    // Returns a copy made under the lock, so a test can walk the lines even if another thread is
    // still delivering events to this sink.
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class EventSinkTest : public velmark_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Velmark::Initialize();
    // Moves the mark past whatever Initialize recorded, so the counts that the tests take
    // afterwards hold just the outputs of their own calls.
    Clear();
  }
};

TEST_F(EventSinkTest, InstalledSinkReceivesEachEventWholeAndEmptyDropsThem) {
  auto sink = std::make_shared<KeepingSink>();
  Install(sink);
  EXPECT_EQ(GetSink(), sink);
  EXPECT_TRUE(host::IsEventSinkInstalled());
  Velmark::LogKernelLoadingComplete("CUDA", 1, 42, 250.5f);
  EXPECT_EQ(sink->Lines(),
            std::vector<std::string>{"APP/Module/complete/load-gpu-kernels-all mox:event_duration_ms=250.5 "
                                     "event:count=42 mox:gpu_device_framework=CUDA mox:gpu_device_index=1"});
  // The reference sink is out of the way: the observer saw no event, only
  // what the usage logger and the rest of the host delivered.
  for (const std::string& line : Take()) EXPECT_NE(line.rfind("event ", 0), 0u) << line;

  // The same call with no sink in the slot: the old sink stays at one line, and the recorder gets
  // nothing either, so the event is dropped rather than sent to the reference sink.
  Install(nullptr);
  EXPECT_FALSE(host::IsEventSinkInstalled());
  Velmark::LogKernelLoadingComplete("CUDA", 1, 42, 250.5f);
  EXPECT_EQ(sink->Lines().size(), 1u);
  EXPECT_TRUE(Take().empty());
}

TEST_F(EventSinkTest, HostControlsAndResetInstallTheReferenceSink) {
  Install(std::make_shared<KeepingSink>());
  // Switching the sink off empties the slot even though a custom sink was in it. Switching it on
  // again brings in the reference sink, not the custom one.
  host::SetEventSinkInstalled(false);
  EXPECT_EQ(GetSink(), nullptr);
  host::SetEventSinkInstalled(true);
  ASSERT_NE(GetSink(), nullptr);
  Velmark::LogMonitorDetected("M", Velmark::RectT<int>{0, 0, 3840, 2160}, 60, false, false, 0);
  // The recorder hears events through the reference sink, so one recorded line shows which sink is
  // in the slot; a KeepingSink there would have left this empty.
  ASSERT_EQ(Take().size(), 1u);

  auto custom = std::make_shared<KeepingSink>();
  Install(custom);
  host::ResetHost();
  EXPECT_NE(GetSink(), custom);
  // After the reset the event must reach the recorder again and not the custom sink, which stays
  // empty to the end.
  Velmark::LogMonitorDetected("M", Velmark::RectT<int>{0, 0, 3840, 2160}, 60, false, false, 0);
  EXPECT_EQ(Take().size(), 1u);
  EXPECT_TRUE(custom->Lines().empty());
}

// A sink may call back into the module and into the sink slot: no lock is
// held while it runs.
class ReentrantSink : public KeepingSink {
 public:
  void OnEvent(const moxappsupport::QELEvent& event) override {
    KeepingSink::OnEvent(event);
    // Ends the recursion: the nested monitor-detected event arrives in this same method while the
    // outer call is still running, and returns here.
    if (std::string(event.EventName()) != "load-gpu-kernels-all") return;
    Velmark::LogMonitorDetected("M", Velmark::RectT<int>{0, 0, 1, 1}, 60, false, false, 0);
    const std::shared_ptr<moxappsupport::EventSink> current = GetSink();
    sawItself = current.get() == this;
    // Writes the same sink back into the slot. This would deadlock if the delivering thread held a
    // non-recursive lock on the slot during OnEvent.
    Install(current);
  }
  bool sawItself = false;
};

TEST_F(EventSinkTest, SinkMayCallBackIntoTheModuleAndTheSlot) {
  auto sink = std::make_shared<ReentrantSink>();
  Install(sink);
  Velmark::LogKernelLoadingComplete("CUDA", 0, 1, 1.0f);
  const std::vector<std::string> lines = sink->Lines();
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 can match at the start of the string alone, so this is a starts-with
  // test that does not scan the rest of the line.
  EXPECT_EQ(lines[0].rfind("APP/Module/complete/load-gpu-kernels-all", 0), 0u);
  EXPECT_NE(lines[1].find("/monitor-detected event:value=M"), std::string::npos) << lines[1];
  EXPECT_TRUE(sink->sawItself);
  EXPECT_EQ(GetSink(), sink);
}

class ThrowingSink : public moxappsupport::EventSink {
 public:
  void OnEvent(const moxappsupport::QELEvent&) override { throw std::runtime_error("sink failed"); }
};

TEST_F(EventSinkTest, SinkExceptionReachesTheCallerAndTheNextCallWorks) {
  Install(std::make_shared<ThrowingSink>());
  // Gives the flush a count to report, so that it gets as far as emitting an event and the sink
  // throws.
  Velmark::LogSurfaceInterop(Velmark::Host);
  EXPECT_THROW(Velmark::FlushInteropLogging(moxcore::UTF8String("DirectX"), moxcore::UTF8String("CUDA")),
               std::runtime_error);
  auto sink = std::make_shared<KeepingSink>();
  Install(sink);
  // The record was written before the event failed: the counts are claimed.
  EXPECT_EQ(Take().size(), 1u);
  // Counts a different outcome from the first flush, so the device count of 1 expected below can
  // come from this call alone.
  Velmark::LogSurfaceInterop(Velmark::Device);
  Velmark::FlushInteropLogging(moxcore::UTF8String("DirectX"), moxcore::UTF8String("CUDA"));
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_NE(sink->Lines()[0].find("mox:display_renderer_interop_device_count=1"), std::string::npos)
      << sink->Lines()[0];
}

// Events logged while other threads swap sinks each reach exactly one sink.
TEST_F(EventSinkTest, ConcurrentInstallsLoseAndDoubleNoEvent) {
  constexpr int kLoggers = 4;
  constexpr int kEvents = 500;
  std::vector<std::shared_ptr<KeepingSink>> sinks;
  for (int i = 0; i < 8; ++i) sinks.push_back(std::make_shared<KeepingSink>());
  // A keeping sink has to be in the slot before the loggers start; events sent earlier would go to
  // the reference sink and be missing from the sum.
  Install(sinks[0]);
  std::atomic<int> running{kLoggers};
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoggers; ++t) {
    threads.emplace_back([&running] {
      for (int i = 0; i < kEvents; ++i) Velmark::LogKernelLoadingComplete("CUDA", 0, i, 1.0f);
      // Counted down after the thread's last event, so the swapping thread goes on replacing sinks
      // until all four loggers are done.
      running.fetch_sub(1);
    });
  }
  threads.emplace_back([&] {
    // Starts at 1 because sink 0 is already installed, then goes round the eight sinks: 1 to 7, 0,
    // 1 and so on.
    for (std::size_t i = 1; running.load() > 0; ++i) Install(sinks[i % sinks.size()]);
  });
  for (std::thread& thread : threads) thread.join();
  std::size_t received = 0;
  for (const auto& sink : sinks) received += sink->Lines().size();
  // 4 loggers with 500 events make 2000 over all sinks together. A lost event lowers the sum and a
  // doubled one raises it, whichever sink was installed at the time.
  EXPECT_EQ(received, static_cast<std::size_t>(kLoggers) * kEvents);
}

// The display adapters an application publishes are what the module finds.
class ApplicationServices : public velmark_test::HostTest {};

TEST_F(ApplicationServices, PublishedComponentsAreWhatTheRegistryAnswers) {
  // A component of type 2 stands between the two of type 1, so the lookup below has to filter by
  // type and still keep the published order.
  moxcore::OSComponentRegistry::Publish({
      std::make_shared<moxcore::OSComponent>(1, moxcore::UTF8String("GPU A"), moxcore::UTF8String("535.104")),
      std::make_shared<moxcore::OSComponent>(2, moxcore::UTF8String("Audio"), moxcore::UTF8String("1")),
      std::make_shared<moxcore::OSComponent>(1, moxcore::UTF8String("GPU B"), moxcore::UTF8String("31.0")),
  });
  const auto adapters = moxcore::OSComponentRegistry::Get(true)->GetComponentsOfType(1);
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0]->GetName(), moxcore::UTF8String("GPU A"));
  EXPECT_EQ(adapters[1]->GetVersionAsString(), moxcore::UTF8String("31.0"));
  // Replaces the published list instead of adding to it: GPU A and GPU B are gone afterwards, and
  // the new entry is found under type 1 although no type is given here.
  host::SetOSComponents({{"GPU C", "1.0"}});
  const auto replaced = moxcore::OSComponentRegistry::Get(false)->GetComponentsOfType(1);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0]->GetName(), moxcore::UTF8String("GPU C"));
}

// What the module posts to executors has run when DrainExecutors returns,
// also a delayed task and the task it posts in turn.
TEST_F(ApplicationServices, DrainExecutorsWaitsForDelayedTasksAndTheirPosts) {
  host::SetObserver(nullptr);  // these posts are the test's, not the module's outputs
  // The fixture starts with manual executors; here the tasks have to run on threads of their own,
  // so that the drain really has something to wait for.
  host::SetExecutorMode(host::ExecutorMode::Threaded);
  // Atomic because the tasks add to it from executor threads. They hold it by reference, so they
  // must have finished before the test returns.
  std::atomic<int> ran{0};
  const auto pool = moxcore::threads::GetCPUBoundExecutor();
  ASSERT_TRUE(moxcore::threads::CallAsync(
      pool,
      [&] {
        ++ran;
        moxcore::threads::CallAsync(
            moxcore::threads::CreatePreTerminationExecutor(), [&] { ++ran; }, 0);
      },
      50));
  moxcore::threads::DrainExecutors();
  // The delayed task adds one and the task it posts adds the other. A drain that waited just for
  // the tasks known when it was called could return with 1.
  EXPECT_EQ(ran.load(), 2);
}

// ---- The testing kit --------------------------------------------------------

class RecorderTest : public ::testing::Test {
 protected:
  // Unlike HostTest, this fixture installs no recorder: the tests create their own after
  // Initialize, so what Initialize emits is not in their traces.
  void SetUp() override {
    host::ResetHost();
    Velmark::Terminate();
    Velmark::Initialize();
  }
  void TearDown() override {
    // The session ends before the host is reset, so the module does not shut down against services
    // that were just replaced.
    Velmark::Terminate();
    host::ResetHost();
  }
};

// An observer that only counts what reaches it.
class CountingObserver final : public host::Observer {
 public:
  void OnEvent(const host::EventOutput&) override { ++outputs; }
  void OnRecord(const host::RecordOutput&) override { ++outputs; }
  void OnGroup(const host::GroupOutput&) override { ++outputs; }
  void OnMarker(const host::MarkerOutput&) override { ++outputs; }
  void OnActivity(const host::ActivityOutput&) override { ++outputs; }
  void OnTask(const host::TaskOutput&) override { ++outputs; }
  std::atomic<int> outputs{0};
};

TEST_F(RecorderTest, TakesOverTheServicesAndPutsBackWhatItFound) {
  auto sink = std::make_shared<KeepingSink>();
  auto observer = std::make_shared<CountingObserver>();
  Install(sink);
  host::SetObserver(observer);
  // With no usage logger installed, the Stability record below can be seen only if the recorder
  // brings a logger of its own.
  moxcore::UsageLogger::Install(nullptr);
  {
    // The inner scope matters: the recorder puts the earlier services back when it is destroyed,
    // and the checks after the brace look at the restored state.
    VelmarkTesting::Recorder recorder;
    Velmark::LogTDREvent(-5, "driver stopped");
    const VelmarkTesting::Trace trace = recorder.All();
    EXPECT_EQ(trace.EventsNamed("tdr-detected").size(), 1u);
    EXPECT_EQ(trace.RecordsNamed("GPUConfiguration", "Stability").size(), 1u) << trace.Describe();
  }
  EXPECT_EQ(GetSink(), sink);
  EXPECT_EQ(host::GetObserver(), observer);
  EXPECT_EQ(moxcore::UsageLogger::Get(), nullptr);
  EXPECT_TRUE(sink->Lines().empty());
  EXPECT_EQ(observer->outputs.load(), 0);
  host::SetObserver(nullptr);
}

TEST_F(RecorderTest, SinceHoldsOnlyLaterOutputsInTheirOrder) {
  VelmarkTesting::Recorder recorder;
  Velmark::LeaveTrailForSystemGPUType(true, true);
  const VelmarkTesting::Mark mark = recorder.Snapshot();
  EXPECT_TRUE(VelmarkTesting::EmittedNothing(recorder.Since(mark)));
  Velmark::LeaveTrailForSystemGPUType(false, true);
  Velmark::BeginKernelLoadingActivity();
  Velmark::LogTDRRecovery(3, "back");
  const VelmarkTesting::Trace since = recorder.Since(mark);
  using Kind = VelmarkTesting::Output::Kind;
  // Comparing the kinds checks the order across different kinds of output: the marker, the
  // activity, then the record and the event that LogTDRRecovery emits in that order.
  std::vector<Kind> kinds;
  for (const VelmarkTesting::Output& output : since.Order()) kinds.push_back(output.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Marker, Kind::Activity, Kind::Record, Kind::Event})) << since.Describe();
  EXPECT_TRUE(VelmarkTesting::LeftMarker(since, "gpu-env", "discrete-only"));
  EXPECT_FALSE(VelmarkTesting::LeftMarker(since, "gpu-env", "hybrid"));
  // Taking a snapshot removes nothing: All still holds the marker left before the mark as well as
  // the one after it.
  EXPECT_EQ(recorder.All().Markers().size(), 2u);
}

// Next gives successive stretches that together hold every output once, in
// order, while another thread keeps emitting; a listener that calls the
// module from inside the delivery has its outputs recorded after the one
// that triggered it.
TEST_F(RecorderTest, NextLosesNothingBetweenStretchesAndListenersMayCallTheModule) {
  VelmarkTesting::Recorder recorder;
  VelmarkTesting::Mark mark = recorder.Snapshot();
  constexpr int kTrails = 2000;
  std::atomic<bool> done{false};
  std::thread emitter([&done] {
    for (int i = 0; i < kTrails; ++i) Velmark::LeaveTrailForSystemGPUType(i % 2 == 0, true);
    // Set after the last trail, so once the reading loop sees it, all trails have been emitted and
    // one more collect is enough to fetch the rest.
    done = true;
  });
  std::vector<std::string> lines;
  const auto collect = [&] {
    for (const std::string& line : recorder.Next(mark).Lines()) lines.push_back(line);
  };
  while (!done.load()) collect();
  emitter.join();
  // Picks up trails emitted between the loop's last Next and the flag being set; without it the
  // tail of the sequence could be missing.
  collect();
  EXPECT_TRUE(recorder.Next(mark).Empty());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kTrails));
  // The values alternate, hybrid for 0, discrete-only for 1, hybrid for 2, so a lost, repeated or
  // swapped neighbour shows up at its index and not just in the total.
  for (int i = 0; i < kTrails; ++i) {
    ASSERT_EQ(lines[i], VelmarkTesting::Line::MarkerWithSecond("gpu-env", i % 2 == 0 ? "hybrid" : "discrete-only"))
        << i;
  }

  // Reacts to records alone. The marker it leaves is delivered to it too, but holds no record, so
  // the listener does not trigger itself without end.
  recorder.OnEach([](const VelmarkTesting::Trace& output) {
    if (!output.Records().empty()) Velmark::LeaveTrailForSystemGPUType(true, false);
  });
  Velmark::LogTDREvent(-5, "driver stopped");
  recorder.OnEach(nullptr);
  // LogTDREvent emits a record and then an event. The listener runs during the record's delivery,
  // so its marker lands between the two.
  EXPECT_EQ(recorder.Next(mark).Lines(),
            (std::vector<std::string>{
                VelmarkTesting::Line::Record("GPUConfiguration", "Stability", "TDR"),
                VelmarkTesting::Line::MarkerWithSecond("gpu-env", "integrated-only"),
                VelmarkTesting::Line::Event("OPERATIONAL", "Performance", "success", "tdr-detected",
                                            {{"event", "error_code", "-5"}, {"event", "error_desc", "driver stopped"}}),
            }));
}

// The assertions fail with what the trace does hold.
TEST_F(RecorderTest, AssertionsCountMatchesAndDescribeTheTraceOnFailure) {
  VelmarkTesting::Recorder recorder;
  Velmark::LogMonitorDetected("A", Velmark::RectT<int>{0, 0, 3840, 2160}, 60, true, true, 0);
  Velmark::LogMonitorDetected("B", Velmark::RectT<int>{0, 0, 1920, 1080}, 60, true, true, 1);
  const VelmarkTesting::Trace trace = recorder.All();
  EXPECT_TRUE(VelmarkTesting::EmittedEvents(trace, 2, "monitor-detected"));
  EXPECT_TRUE(VelmarkTesting::EmittedEvents(trace, 1, "monitor-detected", {{"mox:display_width", "3840"}}));
  // Both items have to match on the same event: the width 3840 belongs to A and the value B to the
  // other monitor, so the count is 0 although each item occurs in the trace.
  EXPECT_TRUE(VelmarkTesting::EmittedEvents(trace, 0, "monitor-detected",
                                            {{"mox:display_width", "3840"}, {"event:value", "B"}}));
  // An expected item the events do not have matches none of them, whatever
  // value is expected for it.
  EXPECT_TRUE(VelmarkTesting::EmittedEvents(trace, 0, "monitor-detected", {{"mox:no_such_item", ""}}));
  EXPECT_TRUE(VelmarkTesting::EmittedEvents(trace, 0, "monitor-detected",
                                            {{"mox:display_width", "3840"}, {"mox:no_such_item", "3840"}}));
  // The item is summed over both events: 3840 + 1920 = 5760.
  EXPECT_TRUE(VelmarkTesting::ItemGrewBy(trace, "monitor-detected", "mox:display_width", 3840 + 1920));
  // The result is kept in a variable rather than passed to EXPECT_TRUE, so the deliberate mismatch
  // can be examined without failing this test.
  const ::testing::AssertionResult wrong = VelmarkTesting::EmittedEvents(trace, 1, "monitor-detected");
  EXPECT_FALSE(wrong);
  EXPECT_NE(std::string(wrong.message()).find("expected 1 event(s) \"monitor-detected\", found 2"), std::string::npos)
      << wrong.message();
  EXPECT_NE(std::string(wrong.message()).find("mox:display_width=1920"), std::string::npos) << wrong.message();
  EXPECT_FALSE(VelmarkTesting::EmittedNothing(trace));
}

// Each band's keys are the module's own: one blit in the band counts once
// under its item key and its record key, and nowhere else.
struct BandCase {
  VelmarkTesting::FrameBlitBand band;
  double blitMs;
  const char* recordKey;
};

// RecorderTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class FrameBlitBandTest : public RecorderTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(FrameBlitBandTest, KeysAreTheModulesKeys) {
  const BandCase& c = GetParam();
  EXPECT_EQ(c.band.RecordKey(), c.recordKey);
  VelmarkTesting::Recorder recorder;
  Velmark::LogTimeInBucket(c.blitMs);
  // Logging a time just adds to the band's count; the event and the group record that the checks
  // read are emitted by the flush.
  Velmark::FlushTimeBucketLogging();
  const VelmarkTesting::Trace trace = recorder.All();
  EXPECT_TRUE(VelmarkTesting::FrameBlitsGrewBy(trace, c.band, 1));
  EXPECT_TRUE(VelmarkTesting::ItemGrewBy(trace, "aggregated-blit-performance", c.band.ItemKey(), 1));
  // Looks at the 60 to 90 fps band in every case. Its own case gives 1 from the event item and 1
  // from the group record, so 2; a blit of any other case must leave both at 0.
  EXPECT_EQ(trace.ItemTotal("aggregated-blit-performance", "mox:display_blit_60_90_fps_count") +
                trace.GroupTotal("GPUConfiguration", "frame_blit_time", "11.11___16.67"),
            c.band.LowFps() == 60 ? 2 : 0);
}

// Bands are given in frames per second and record keys in milliseconds, so the bounds swap: {60,
// 90} runs from 1000/90 = 11.11 to 1000/60 = 16.67. A 0 marks the open end: {240, 0} starts at
// 0.00 ms, and {0, 5} ends at 10000.00. The blit times lie strictly inside their bands, because a
// time on a shared bound, such as 20.0, counts in both neighbours.
INSTANTIATE_TEST_SUITE_P(
    Bands, FrameBlitBandTest,
    ::testing::Values(BandCase{{240, 0}, 2.0, "0.00___4.17"}, BandCase{{120, 240}, 6.0, "4.17___8.33"},
                      BandCase{{90, 120}, 10.0, "8.33___11.11"}, BandCase{{60, 90}, 14.0, "11.11___16.67"},
                      BandCase{{50, 60}, 18.0, "16.67___20.00"}, BandCase{{30, 50}, 25.0, "20.00___33.33"},
                      BandCase{{24, 30}, 35.0, "33.33___41.67"}, BandCase{{12, 24}, 50.0, "41.67___83.33"},
                      BandCase{{5, 12}, 100.0, "83.33___200.00"}, BandCase{{0, 5}, 500.0, "200.00___10000.00"}));

// A pair of bounds that is not one of the ten bands is refused when the band
// is made, so that a mistyped band cannot turn an assertion into nothing.
TEST(FrameBlitBandBounds, OnlyTheModulesBandsCanBeMade) {
  // Covers a bound that is slightly off, {61, 90}; two bands joined, {60, 120}; reversed bounds,
  // {90, 60}; an empty band, {240, 240}; and a 0 paired with a bound that has no open end on that
  // side, {5, 0} and {0, 12}.
  const unsigned notBands[][2] = {{61, 90}, {60, 120}, {0, 0}, {90, 60}, {240, 240}, {5, 0}, {0, 12}};
  for (const auto& bounds : notBands) {
    EXPECT_THROW(VelmarkTesting::FrameBlitBand(bounds[0], bounds[1]), std::invalid_argument)
        << bounds[0] << ", " << bounds[1];
  }
  EXPECT_NO_THROW(VelmarkTesting::FrameBlitBand(240, 0));
}

// The README lists the bands that can be made: every pair it gives is one,
// and it gives as many as the catalogue has.
TEST(FrameBlitBandBounds, TheReadmeListsEveryBand) {
  std::ifstream file(VELMARK_README, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. If the file cannot be opened the text is empty, and the assertion on the start
  // position fails with the path.
  const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t start = readme.find("A `FrameBlitBand` that is not one of the ten bands");
  ASSERT_NE(start, std::string::npos) << "no list of bands in " << VELMARK_README;
  // Cuts the text at the first "throws" after the sentence starts, so pairs mentioned elsewhere in
  // the README are not counted.
  const std::string list = readme.substr(start, readme.find("throws", start) - start);
  // Matches a pair in backquotes, such as `{60, 90}`, and captures 60 and 90.
  static const std::regex kPair("`\\{(\\d+), (\\d+)\\}`");
  std::set<std::pair<unsigned, unsigned>> listed;
  for (std::sregex_iterator pair(list.begin(), list.end(), kPair), end; pair != end; ++pair) {
    const unsigned low = static_cast<unsigned>(std::stoul((*pair)[1])),
                   high = static_cast<unsigned>(std::stoul((*pair)[2]));
    EXPECT_NO_THROW(VelmarkTesting::FrameBlitBand(low, high)) << (*pair)[0];
    // A set, so a pair listed twice counts once and cannot make up for a band that is missing from
    // the list.
    listed.emplace(low, high);
  }
  // The pairs are distinct and each could be made, so a count equal to the catalogue's means that
  // no band was left out.
  EXPECT_EQ(listed.size(), velmark_catalog::tables::kBandCount) << list;
}

}  // namespace

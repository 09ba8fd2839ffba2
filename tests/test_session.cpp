// A whole session through the testing kit's recorder: Initialize and Terminate, the
// remote-session report, the session statistics, the interop tally and the
// frame blit bands with their flushes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/optional/optional_io.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Accumulator.h"
#include "CatalogCheck.h"
#include "HostTest.h"
#include "Velmark/Velmark.h"
#include "moxcore/DebugDatabase.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"
#include "moxcore/InitializerRegistrar.h"

namespace {

namespace A = Velmark::Accumulator;
using moxcore::UTF8String;
using moxcore::value_range;
using velmark_test::HostTest;
using VelmarkTesting::Line::Event;
using VelmarkTesting::Line::Group;
using VelmarkTesting::Line::Item;
using VelmarkTesting::Line::Pairs;
using VelmarkTesting::Line::Record;

// Runs whole sessions against the reference host and compares the exact lines the host receives
// with lines built here from the same counts. A typical test calls Start, records values and
// flushes. It then looks at the result from two sides: Take drains the output recorded so far,
// while LiveBandCounts and LiveOutcomeCounts copy the counts still held in the registry. The
// groups and the host's settings outlive a single call, so the loops over cases end each case with
// Terminate, and those that change host settings also put them back. Expected counts are listed by
// position: ten bands by ascending time, six outcomes by enumeration value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- Expected texts ---------------------------------------------------------------

// The bands by ascending time: bounds, bucket key text and range label.
struct BandText {
  double low;
  double high;
  // Names the band's item in the event, whereas `label` names the same band's pair in the
  // usage-logger record.
  const char* key;
  const char* label;
};
// Neighbouring bands repeat the same expression for their common bound, so both hold the identical
// double and a time on it belongs to both. The bounds must equal the module's keys to the last
// bit, because LiveBandCounts looks them up by exact key. Labels show two decimals: 1000.0 / 240
// is 4.1666..., hence "4.17".
const std::array<BandText, 10> kBands = {{
    {0.0, 1000.0 / 240, "display_blit_240_above_fps_count", "0.00___4.17"},
    {1000.0 / 240, 1000.0 / 120, "display_blit_120_240_fps_count", "4.17___8.33"},
    {1000.0 / 120, 1000.0 / 90, "display_blit_90_120_fps_count", "8.33___11.11"},
    {1000.0 / 90, 1000.0 / 60, "display_blit_60_90_fps_count", "11.11___16.67"},
    {1000.0 / 60, 20.0, "display_blit_50_60_fps_count", "16.67___20.00"},
    {20.0, 1000.0 / 30, "display_blit_30_50_fps_count", "20.00___33.33"},
    {1000.0 / 30, 1000.0 / 24, "display_blit_24_30_fps_count", "33.33___41.67"},
    {1000.0 / 24, 1000.0 / 12, "display_blit_12_24_fps_count", "41.67___83.33"},
    {1000.0 / 12, 200.0, "display_blit_5_12_fps_count", "83.33___200.00"},
    {200.0, 10000.0, "display_blit_0_5_fps_count", "200.00___10000.00"},
}};
using BandCounts = std::vector<int>;  // by ascending time
// Parentheses matter here: they make ten zeros, while braces would make a vector of the two
// elements 10 and 0.
const BandCounts kZeroBands(10, 0);

// Lists all ten bands, zero counts included, because a reported flush names each of them. `counts`
// is indexed without a check and so needs ten entries.
std::string BlitEvent(const BandCounts& counts) {
  std::vector<Item> items;
  for (std::size_t i = 0; i < kBands.size(); ++i) items.push_back({"mox", kBands[i].key, std::to_string(counts[i])});
  return Event("OPERATIONAL", "Performance", "info", "aggregated-blit-performance", items);
}

// Takes the same counts as BlitEvent but keys them by range label. The pairs go in by ascending
// time, and that order is part of the text compared.
std::string BlitRecord(const BandCounts& counts) {
  Pairs pairs;
  for (std::size_t i = 0; i < kBands.size(); ++i) pairs.emplace_back(kBands[i].label, std::to_string(counts[i]));
  return Group("GPUConfiguration", "frame_blit_time", pairs);
}

// Counts by interop outcome, Device to CatastrophicError.
using OutcomeCounts = std::vector<int>;
const OutcomeCounts kZeroOutcomes(6, 0);

// The event's item names do not follow the outcome names. Index 3 (DeviceInteropFailure) is the
// interop_error count, 4 (InteropValidationError) the validation_error count and 5
// (CatastrophicError) the complete_failure count. `c` needs six entries.
std::string InteropEvent(const std::string& display, const std::string& renderer, const OutcomeCounts& c) {
  return Event("OPERATIONAL", "Performance", "info", "aggregated-display-renderer-interaction",
               {{"mox", "display_device_framework", display},
                {"mox", "gpu_device_framework", renderer},
                {"mox", "display_renderer_interop_device_count", std::to_string(c[0])},
                {"mox", "display_renderer_interop_host_count", std::to_string(c[1])},
                {"mox", "display_renderer_interop_different_adapter_count", std::to_string(c[2])},
                {"mox", "display_renderer_interop_interop_error_count", std::to_string(c[3])},
                {"mox", "display_renderer_interop_validation_error_count", std::to_string(c[4])},
                {"mox", "display_renderer_interop_complete_failure_count", std::to_string(c[5])}});
}

// Holds the numbers of InteropEvent in the same order, but under the outcomes' own names, so a
// mix-up between the two naming schemes shows in one of the two lines.
std::string InteropRecord(const std::string& display, const std::string& renderer, const OutcomeCounts& c) {
  return Group("GPUConfiguration", "display_renderer_interop",
               {{"DisplayFramework", display},
                {"RendererFramework", renderer},
                {"Device", std::to_string(c[0])},
                {"Host", std::to_string(c[1])},
                {"DifferentAdapter", std::to_string(c[2])},
                {"DeviceInteropFailure", std::to_string(c[3])},
                {"InteropValidationError", std::to_string(c[4])},
                {"CatastrophicError", std::to_string(c[5])}});
}

std::string RemoteRecord(bool remote) {
  return Record("SystemConfiguration", "RemoteSession", remote ? "True" : "False");
}
// Carries no items: the event's presence is the whole message. It is expected only when the
// session is remote and the switch is on.
const std::string kRemoteEvent = Event("APP", "Hardware", "info", "remote-os-session", {});

using Lines = std::vector<std::string>;

// ---- Reading the live groups --------------------------------------------------------

// The band counts by ascending time (-1: no such band); empty when the group
// is absent.
BandCounts LiveBandCounts() {
  const auto group = A::CopyGroup<value_range<double>, int>("frame_blit_time");
  // An empty vector equals no ten-entry expectation, so a missing group fails a comparison instead
  // of passing for one full of zeros.
  if (!group) return {};
  BandCounts counts(kBands.size());
  for (std::size_t i = 0; i < kBands.size(); ++i) {
    // Finds the band by its exact bounds. A range that merely overlaps or contains the band does
    // not stand in for it, and -1 keeps a missing band apart from one that counted nothing.
    const auto entry = group->find(value_range<double>(kBands[i].low, kBands[i].high));
    counts[i] = entry != group->end() ? entry->second : -1;
  }
  return counts;
}

// Follows the conventions of LiveBandCounts: empty when the group is absent, -1 for an outcome it
// lacks. Only the values 0 to 5 are looked up, so a surplus key goes unnoticed here and needs a
// check of the group's size.
OutcomeCounts LiveOutcomeCounts() {
  const auto group = A::CopyGroup<Velmark::SurfaceRendererInteropResult, int>("InteropLogging");
  if (!group) return {};
  OutcomeCounts counts(6);
  for (int i = 0; i < 6; ++i) {
    const auto entry = group->find(Velmark::SurfaceRendererInteropResult(i));
    counts[i] = entry != group->end() ? entry->second : -1;
  }
  return counts;
}

class Session : public HostTest {
 protected:
  // The base class sets up first, so that the local-session setting made here is the one in force
  // when a test body starts. Start relies on it, since it expects a "False" record.
  void SetUp() override {
    HostTest::SetUp();
    moxcore::host::SetRemoteSession(false);
  }
  // Initialize, with its remote-session record taken off the trace.
  void Start() {
    Velmark::Initialize();
    // A failed ASSERT in this helper returns from Start only; the calling test goes on. The check
    // also pins down that Initialize writes this one record and nothing else, so later calls to
    // Take see only what the test itself caused.
    ASSERT_EQ(Take(), Lines{RemoteRecord(false)});
  }
};

// ---- Lifecycle ------------------------------------------------------------------------

TEST_F(Session, InitializeCreatesTheThreeGroups) {
  Velmark::Initialize();
  EXPECT_EQ(Take(), Lines{RemoteRecord(false)});

  const auto bands = A::CopyGroup<value_range<double>, int>("frame_blit_time");
  ASSERT_TRUE(bands);
  // Together with the ten lookups below, the size proves that there are no bands beyond the
  // expected ones.
  ASSERT_EQ(bands->size(), 10u);
  for (const BandText& band : kBands) {
    // Exact bounds: found by exact key equality, not by containment.
    const auto entry = bands->find(value_range<double>(band.low, band.high));
    ASSERT_NE(entry, bands->end()) << band.label;
    // Reading the bounds back catches a key comparison that is looser than exact equality, which
    // the lookup alone would let through.
    EXPECT_EQ(entry->first.low(), band.low) << band.label;
    EXPECT_EQ(entry->first.high(), band.high) << band.label;
    EXPECT_EQ(entry->second, 0) << band.label;
  }
  EXPECT_EQ(LiveOutcomeCounts(), kZeroOutcomes);
  // Covers what LiveOutcomeCounts cannot see: a seventh key outside 0 to 5.
  EXPECT_EQ((A::CopyGroup<Velmark::SurfaceRendererInteropResult, int>("InteropLogging")->size()), 6u);
  const auto statistics = A::CopyGroup<Velmark::SessionLogKey, A::Statistic>("SessionLogging");
  ASSERT_TRUE(statistics);
  ASSERT_EQ(statistics->size(), 1u);
  EXPECT_EQ(statistics->at(Velmark::SessionKey0).GetCount(), 0u);
}

// The record depends on the logger alone, and the event on the session being remote with the
// switch on. Neither waits for the other, which is why a remote session without a logger still
// yields the event.
TEST_F(Session, RemoteSessionReport) {
  struct Case {
    const char* name;
    bool remote;
    bool logger;
    bool switchOn;
    Lines expected;
  };
  const Case cases[] = {
      {"local", false, true, true, {RemoteRecord(false)}},
      {"local, no logger", false, false, true, {}},
      {"remote", true, true, true, {RemoteRecord(true), kRemoteEvent}},
      {"remote, switch off", true, true, false, {RemoteRecord(true)}},
      {"remote, no logger: the event is independent", true, false, true, {kRemoteEvent}},
      {"remote, no logger, switch off", true, false, false, {}},
  };
  for (const Case& c : cases) {
    moxcore::host::SetRemoteSession(c.remote);
    moxcore::host::SetUsageLoggerPresent(c.logger);
    SetSwitch(c.switchOn ? "true" : "false");
    // Called with no session running, as each round ends with Terminate: the report needs no group
    // in the registry.
    Velmark::LogRemoteSession();
    EXPECT_EQ(Take(), c.expected) << c.name;
    // Initialize ends with the same report.
    Velmark::Initialize();
    EXPECT_EQ(Take(), c.expected) << c.name << " (Initialize)";
    Velmark::Terminate();
  }
}

TEST_F(Session, SecondInitializeKeepsTheCounts) {
  Start();
  Velmark::LogTimeInBucket(16.0);
  Velmark::LogSurfaceInterop(Velmark::Host);
  Velmark::LogSessionValue(Velmark::SessionKey0, 4.0);
  // A repeated Initialize reports the remote session again but must leave the existing groups
  // alone. Had it made new ones, the three counts recorded above would read zero.
  Velmark::Initialize();
  EXPECT_EQ(Take(), Lines{RemoteRecord(false)});
  // 16.0 lies between 11.11 and 16.67, the fourth band, and so appears at index 3.
  EXPECT_EQ(LiveBandCounts(), (BandCounts{0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(LiveOutcomeCounts(), (OutcomeCounts{0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Velmark::GetSessionLoggingValue(Velmark::SessionKey0)->GetCount(), 1u);
}

TEST_F(Session, TerminateDropsEverythingAndInitializeStartsAfresh) {
  // Terminate before any Initialize (the fixture's) and twice is harmless.
  Velmark::Terminate();
  Start();
  // A group that is not one of the module's own. Terminate empties the whole registry, so this one
  // must be gone as well when the registry is checked below.
  ASSERT_TRUE(A::AddGroup("someone_else", A::KeyList<int>{1}, 0));
  Velmark::LogTimeInBucket(16.0);
  Velmark::LogSurfaceInterop(Velmark::Device);
  Velmark::LogSessionValue(Velmark::SessionKey0, 1.0);
  Velmark::Terminate();
  Velmark::Terminate();
  {
    // Reading the registry directly requires its lock. The block ends the hold before the
    // recording calls and flushes that follow.
    A::RegistryLock lock;
    EXPECT_TRUE(A::GetGroupManager().empty());
  }
  // Nothing is flushed by Terminate, and nothing counts without a session.
  Velmark::LogTimeInBucket(16.0);
  Velmark::LogSurfaceInterop(Velmark::Device);
  Velmark::LogSessionValue(Velmark::SessionKey0, 1.0);
  Velmark::FlushTimeBucketLogging();
  Velmark::FlushInteropLogging(UTF8String("DirectX"), UTF8String("CUDA"));
  Velmark::ResetSessionLogging();
  // With no session the result is empty, which differs from the statistic with a count of 0 that a
  // fresh session returns.
  EXPECT_FALSE(Velmark::GetSessionLoggingValue(Velmark::SessionKey0));
  EXPECT_EQ(Take(), Lines{});

  Start();
  EXPECT_EQ(LiveBandCounts(), kZeroBands);
  EXPECT_EQ(LiveOutcomeCounts(), kZeroOutcomes);
  EXPECT_EQ(Velmark::GetSessionLoggingValue(Velmark::SessionKey0)->GetCount(), 0u);
}

TEST_F(Session, AvailableRegistration) {
  moxcore::InitializerInfo info;
  ASSERT_TRUE(moxcore::FindInitializer("Velmark::Available", info));
  EXPECT_EQ(info.contextFlags, 10u);
  ASSERT_TRUE(info.isAvailable);
  // Asked twice on purpose: the answer must not change after the first query.
  EXPECT_TRUE(info.isAvailable());
  EXPECT_TRUE(info.isAvailable());
  // The registration has neither an initialize nor a terminate hook and only answers whether the
  // module is available, so the tests start and end sessions themselves.
  EXPECT_FALSE(info.hasInitialize);
  EXPECT_FALSE(info.hasTerminate);
  EXPECT_TRUE(info.dependencies.empty());
  EXPECT_EQ(info.emptyDependencyPackets, 16);
}

// ---- Session statistics ------------------------------------------------------------------

TEST_F(Session, SessionStatistics) {
  Start();
  const auto empty = Velmark::GetSessionLoggingValue(Velmark::SessionKey0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->GetCount(), 0u);

  // The samples are chosen so that minimum 1, maximum 3 and average (1 + 2 + 3) / 3 = 2 are all
  // exact in a double and can be compared with plain equality.
  for (const double sample : {1.0, 2.0, 3.0}) Velmark::LogSessionValue(Velmark::SessionKey0, sample);
  Velmark::LogSessionValue(Velmark::SessionLogKey(1), 100.0);  // no such key: dropped
  EXPECT_FALSE(Velmark::GetSessionLoggingValue(Velmark::SessionLogKey(1)));
  const auto copy = Velmark::GetSessionLoggingValue(Velmark::SessionKey0);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetCount(), 3u);
  EXPECT_EQ(copy->GetMin(), 1.0);
  EXPECT_EQ(copy->GetMax(), 3.0);
  EXPECT_EQ(copy->GetAverage(), 2.0);

  Velmark::LogSessionValue(Velmark::SessionKey0, 50.0);
  EXPECT_EQ(copy->GetCount(), 3u);  // a copy keeps its old count

  // A reset must clear the extremes as well as the count. After the single sample 7.0 below, a
  // minimum of 1.0 or a maximum of 50.0 would show that old values had survived.
  Velmark::ResetSessionLogging();
  EXPECT_EQ(Velmark::GetSessionLoggingValue(Velmark::SessionKey0)->GetCount(), 0u);
  Velmark::LogSessionValue(Velmark::SessionKey0, 7.0);
  const auto fresh = Velmark::GetSessionLoggingValue(Velmark::SessionKey0);
  EXPECT_EQ(fresh->GetCount(), 1u);
  EXPECT_EQ(fresh->GetMin(), 7.0);
  EXPECT_EQ(fresh->GetMax(), 7.0);
  EXPECT_EQ(Take(), Lines{});  // nothing is ever reported
}

// ---- Interop tally ----------------------------------------------------------------------

TEST_F(Session, InteropFlushReportsAndZeroes) {
  Start();
  for (int i = 0; i < 3; ++i) Velmark::LogSurfaceInterop(Velmark::Device);
  Velmark::LogSurfaceInterop(Velmark::CatastrophicError);
  Velmark::FlushInteropLogging(UTF8String("DirectX"), UTF8String("CUDA"));
  // The record is complete when its group is released, after the event.
  const OutcomeCounts counts{3, 0, 0, 0, 0, 1};
  EXPECT_EQ(Take(), (Lines{InteropEvent("DirectX", "CUDA", counts), InteropRecord("DirectX", "CUDA", counts)}));
  // The first flush zeroed the counts, and a flush that finds no count above 0 sends neither event
  // nor record.
  Velmark::FlushInteropLogging(UTF8String("DirectX"), UTF8String("CUDA"));
  EXPECT_EQ(Take(), Lines{});
  EXPECT_EQ(LiveOutcomeCounts(), kZeroOutcomes);
}

TEST_F(Session, InteropOutcomesOutsideTheEnumerationAreDropped) {
  Start();
  // 6 is the first value past CatastrophicError. The negative value and the two ends of int check
  // that an outcome is matched as a key and can never reach a neighbouring count.
  for (const int value : {6, -1, 7, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
    Velmark::LogSurfaceInterop(Velmark::SurfaceRendererInteropResult(value));
  }
  EXPECT_EQ(LiveOutcomeCounts(), kZeroOutcomes);
  Velmark::FlushInteropLogging(UTF8String("DirectX"), UTF8String("CUDA"));
  EXPECT_EQ(Take(), Lines{});
}

// Each outcome lands in its own count and under its own keys.
TEST_F(Session, InteropEachOutcomeHasItsKeys) {
  Start();
  for (int outcome = 0; outcome < 6; ++outcome) {
    // Outcome n is logged n + 1 times, which gives the six distinct counts 1 to 6. Any two counts
    // swapped in the event or the record would therefore change the text.
    for (int i = 0; i <= outcome; ++i) Velmark::LogSurfaceInterop(Velmark::SurfaceRendererInteropResult(outcome));
  }
  Velmark::FlushInteropLogging(UTF8String("Metal"), UTF8String("OpenCL"));
  const OutcomeCounts counts{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Take(), (Lines{InteropEvent("Metal", "OpenCL", counts), InteropRecord("Metal", "OpenCL", counts)}));
}

// The conditions a flush can meet, shared by the interop and blit tests. `groupFails` is the case
// of a logger that is present but cannot create a group, which is not the same as having no
// logger: the counts are then zeroed.
struct FlushMode {
  const char* name;
  bool switchOn;
  bool logger;
  bool groupFails;
};

// Meant to be called after the counts are recorded and before the flush. The settings stay in
// force until they are changed again, so each case has to restore the host before the next Start.
void ApplyMode(const FlushMode& mode) {
  moxcore::host::SetUsageLoggerPresent(mode.logger);
  moxcore::host::SetGroupCreationFails(mode.groupFails);
  moxcore::DebugDatabase::Instance().SetEntry(UTF8String("Velmark.EnableQELLogging"),
                                              UTF8String(mode.switchOn ? "true" : "false"));
}

TEST_F(Session, InteropFlushModes) {
  const OutcomeCounts counts{0, 2, 0, 1, 0, 0};
  const std::string event = InteropEvent("DirectX", "CUDA", counts);
  const std::string record = InteropRecord("DirectX", "CUDA", counts);
  struct Case {
    FlushMode mode;
    Lines expected;
    bool zeroed;
  };
  // Whether the counts are zeroed follows the logger's presence alone, not what was sent: with a
  // logger but no group and the switch off, nothing goes out and the counts are still cleared.
  // Without a logger the interop flush sends no event even with the switch on, unlike the blit
  // flush in BlitFlushModes.
  const Case cases[] = {
      {{"switch on", true, true, false}, {event, record}, true},
      {{"switch off: no event", false, true, false}, {record}, true},
      {{"no logger: nothing, the counts wait", true, false, false}, {}, false},
      {{"no logger, switch off", false, false, false}, {}, false},
      {{"no usage-logger group: the event still", true, true, true}, {event}, true},
      {{"no group, switch off: nothing, yet zeroed", false, true, true}, {}, true},
  };
  for (const Case& c : cases) {
    Start();
    for (int i = 0; i < 2; ++i) Velmark::LogSurfaceInterop(Velmark::Host);
    Velmark::LogSurfaceInterop(Velmark::DeviceInteropFailure);
    ApplyMode(c.mode);
    Velmark::FlushInteropLogging(UTF8String("DirectX"), UTF8String("CUDA"));
    EXPECT_EQ(Take(), c.expected) << c.mode.name;
    EXPECT_EQ(LiveOutcomeCounts(), c.zeroed ? kZeroOutcomes : counts) << c.mode.name;
    // Brings back the logger, group creation and switch, and then the local session, because the
    // next round's Start expects exactly one "False" record.
    moxcore::host::ResetHost();
    moxcore::host::SetRemoteSession(false);
    Velmark::Terminate();
  }
}

TEST_F(Session, InteropFrameworkTextsWithNul) {
  Start();
  Velmark::LogSurfaceInterop(Velmark::DifferentAdapter);
  // The explicit lengths keep the embedded NUL: "Direct", the NUL and "X" make 8 characters. Built
  // from the literal alone, the string would end after "Direct", and the second one would be
  // empty.
  const std::string display("Direct\0X", 8);
  const std::string renderer("\0CUDA", 5);
  Velmark::FlushInteropLogging(moxcore::ToUTF8String(display), moxcore::ToUTF8String(renderer));
  const OutcomeCounts counts{0, 0, 1, 0, 0, 0};
  // Whole in the event, cut at the NUL in the record.
  EXPECT_EQ(Take(), (Lines{InteropEvent(display, renderer, counts), InteropRecord("Direct", "", counts)}));
}

// ---- Frame blit bands -----------------------------------------------------------------

TEST_F(Session, FrameTimesLandInTheirBands) {
  struct Case {
    double time;
    BandCounts counts;
  };
  // Bands are closed at both ends, so 1000.0 / 240 counts at indexes 0 and 1, while the next
  // double below 1000.0 / 60 reaches index 3 only. -0.0 compares equal to 0.0 and lands in the
  // first band; -1e-300 is below it, and NaN satisfies no comparison at all.
  const Case cases[] = {
      {16.0, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {0.0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-0.0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1e-300, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {10000.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {20.0, {0, 0, 0, 0, 1, 1, 0, 0, 0, 0}},   // a shared bound counts in both
      {200.0, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},  //
      {1000.0 / 60, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
      {1000.0 / 240, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {std::nextafter(1000.0 / 60, 0.0), {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {std::nextafter(10000.0, kInf), kZeroBands},
      {10000.5, kZeroBands},
      {-1.0, kZeroBands},
      {-1e-300, kZeroBands},
      {kNaN, kZeroBands},
      {kInf, kZeroBands},
      {-kInf, kZeroBands},
  };
  for (const Case& c : cases) {
    Start();
    Velmark::LogTimeInBucket(c.time);
    EXPECT_EQ(LiveBandCounts(), c.counts) << c.time;
    Velmark::FlushTimeBucketLogging();
    const bool counted = std::any_of(c.counts.begin(), c.counts.end(), [](int n) { return n > 0; });
    // A time outside all the bands leaves every count at 0, so the flush must stay silent instead
    // of reporting a row of zeros.
    const Lines expected = counted ? Lines{BlitEvent(c.counts), BlitRecord(c.counts)} : Lines{};
    EXPECT_EQ(Take(), expected) << c.time;
    Velmark::Terminate();
  }
}

// Every band limit and its two neighbouring doubles land in the bands whose
// bounds hold them (low <= time <= high).
TEST_F(Session, FrameTimesOnAndBesideEveryLimit) {
  Start();
  for (const BandText& limit : kBands) {
    // Steps over the upper limits only; the lowest bound, 0.0, is tried in
    // FrameTimesLandInTheirBands. Just above 10000.0 no band matches, so ten zeros are expected
    // there.
    for (const double time : {std::nextafter(limit.high, 0.0), limit.high, std::nextafter(limit.high, kInf)}) {
      BandCounts expected(kBands.size(), 0);
      for (std::size_t i = 0; i < kBands.size(); ++i) {
        // Works the expectation out with plain comparisons on the same doubles, so that it does
        // not depend on the range type's own containment test.
        expected[i] = kBands[i].low <= time && time <= kBands[i].high ? 1 : 0;
      }
      Velmark::LogTimeInBucket(time);
      EXPECT_EQ(LiveBandCounts(), expected) << time;
      // Zeroes the group so that each comparison sees a single time. Without this, the counts of
      // earlier times would add up.
      A::ResetGroup<value_range<double>>("frame_blit_time", 0);
    }
  }
}

// A group that someone else puts in place of one of the module's own after
// Initialize, under its name and type, is counted by the general rules:
// ranges by containment, outcomes and keys by exact key.
TEST_F(Session, RecordingCallsCountInGroupsPutInPlaceOfTheModulesOwn) {
  Start();
  // Recorded into the original groups before they are replaced. These counts must disappear with
  // them, and the recording calls have by now used the groups they must not go on counting in.
  Velmark::LogTimeInBucket(16.0);
  Velmark::LogSurfaceInterop(Velmark::Host);
  Velmark::LogSessionValue(Velmark::SessionKey0, 1.0);
  using Ranges = A::KeyList<value_range<double>>;
  using Outcomes = A::KeyList<Velmark::SurfaceRendererInteropResult>;
  using Keys = A::KeyList<Velmark::SessionLogKey>;

  // The same keys in a new map: the new map counts, from zero.
  ASSERT_TRUE(A::RemoveGroup("frame_blit_time"));
  ASSERT_TRUE(A::RemoveGroup("InteropLogging"));
  ASSERT_TRUE(A::RemoveGroup("SessionLogging"));
  Ranges same;
  for (const BandText& band : kBands) same.emplace_back(band.low, band.high);
  ASSERT_TRUE(A::AddGroup("frame_blit_time", same, 0));
  ASSERT_TRUE(
      A::AddGroup("InteropLogging",
                  Outcomes{Velmark::Device, Velmark::Host, Velmark::DifferentAdapter, Velmark::DeviceInteropFailure,
                           Velmark::InteropValidationError, Velmark::CatastrophicError},
                  0));
  ASSERT_TRUE(A::AddGroup("SessionLogging", Keys{Velmark::SessionKey0}));
  // 20.0 is the bound shared by the bands at indexes 4 and 5, so one call adds one to both.
  Velmark::LogTimeInBucket(20.0);
  Velmark::LogSurfaceInterop(Velmark::CatastrophicError);
  Velmark::LogSessionValue(Velmark::SessionKey0, 2.0);
  EXPECT_EQ(LiveBandCounts(), (BandCounts{0, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(LiveOutcomeCounts(), (OutcomeCounts{0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(Velmark::GetSessionLoggingValue(Velmark::SessionKey0)->GetCount(), 1u);

  // Other keys: overlapping ranges, and a subset of the outcomes.
  ASSERT_TRUE(A::RemoveGroup("frame_blit_time"));
  ASSERT_TRUE(A::RemoveGroup("InteropLogging"));
  ASSERT_TRUE(A::AddGroup("frame_blit_time", Ranges{{0.0, 100.0}, {50.0, 150.0}, {16.0, 16.0}}, 0));
  ASSERT_TRUE(A::AddGroup("InteropLogging", Outcomes{Velmark::Host}, 0));
  // 16.0 falls in 0-100 and in 16-16, 75.0 in 0-100 and 50-150, 150.0 on the upper bound of
  // 50-150, and 160.0 in none. That gives the counts 2, 2 and 1 checked below.
  for (const double time : {16.0, 75.0, 150.0, 160.0}) Velmark::LogTimeInBucket(time);
  Velmark::LogSurfaceInterop(Velmark::Device);
  Velmark::LogSurfaceInterop(Velmark::Host);
  const auto ranges = A::CopyGroup<value_range<double>, int>("frame_blit_time");
  ASSERT_TRUE(ranges);
  EXPECT_EQ(ranges->at(value_range<double>(0.0, 100.0)), 2);
  EXPECT_EQ(ranges->at(value_range<double>(50.0, 150.0)), 2);
  EXPECT_EQ(ranges->at(value_range<double>(16.0, 16.0)), 1);
  const auto outcomes = A::CopyGroup<Velmark::SurfaceRendererInteropResult, int>("InteropLogging");
  ASSERT_TRUE(outcomes);
  // Device was logged as well, but this group has no such key. The size shows that the call was
  // dropped and did not insert one.
  EXPECT_EQ(outcomes->size(), 1u);
  EXPECT_EQ(outcomes->at(Velmark::Host), 1);

  // Another type under the name: nothing counts.
  ASSERT_TRUE(A::RemoveGroup("frame_blit_time"));
  // 16 lies within 0 to 100 as a number, but the group's keys are ranges of int and not of double,
  // so the recording call finds no group of its type and the count stays 0.
  ASSERT_TRUE(A::AddGroup("frame_blit_time", A::KeyList<value_range<int>>{{0, 100}}, 0));
  Velmark::LogTimeInBucket(16.0);
  EXPECT_EQ((A::GetValue<value_range<int>, int>("frame_blit_time", value_range<int>(0, 100))), 0);
}

TEST_F(Session, BlitFlushReportsAscendingAndZeroes) {
  Start();
  // 16.0 twice gives 2 at index 3, and 30.0, between 20.00 and 33.33, gives 1 at index 5.
  for (const double time : {16.0, 16.0, 30.0}) Velmark::LogTimeInBucket(time);
  Velmark::FlushTimeBucketLogging();
  const BandCounts counts{0, 0, 0, 2, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(Take(), (Lines{BlitEvent(counts), BlitRecord(counts)}));
  Velmark::FlushTimeBucketLogging();
  EXPECT_EQ(Take(), Lines{});
  EXPECT_EQ(LiveBandCounts(), kZeroBands);
}

TEST_F(Session, BlitFlushModes) {
  const BandCounts counts{0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
  const std::string event = BlitEvent(counts);
  const std::string record = BlitRecord(counts);
  struct Case {
    FlushMode mode;
    Lines expected;
    bool zeroed;
  };
  // Without a logger the event still goes out when the switch is on, yet the counts are kept. The
  // same counts are therefore sent in a second event by the next flush.
  const Case cases[] = {
      {{"switch on", true, true, false}, {event, record}, true},
      {{"switch off: no event", false, true, false}, {record}, true},
      {{"no logger: the event, the counts wait", true, false, false}, {event}, false},
      {{"no logger, switch off", false, false, false}, {}, false},
      {{"no usage-logger group", true, true, true}, {event}, true},
      {{"no group, switch off: nothing, yet zeroed", false, true, true}, {}, true},
  };
  for (const Case& c : cases) {
    Start();
    Velmark::LogTimeInBucket(50.0);
    ApplyMode(c.mode);
    Velmark::FlushTimeBucketLogging();
    EXPECT_EQ(Take(), c.expected) << c.mode.name;
    EXPECT_EQ(LiveBandCounts(), c.zeroed ? kZeroBands : counts) << c.mode.name;
    // Restores the logger and the switch before the second flush below, which is why that one is
    // expected to send both event and record.
    moxcore::host::ResetHost();
    moxcore::host::SetRemoteSession(false);
    if (!c.zeroed) {
      // The waiting counts come with the next flush, with the new ones.
      Velmark::LogTimeInBucket(50.0);
      Velmark::FlushTimeBucketLogging();
      // One count that waited plus one new one at index 7, as 50.0 lies between 41.67 and 83.33.
      const BandCounts both{0, 0, 0, 0, 0, 0, 0, 2, 0, 0};
      EXPECT_EQ(Take(), (Lines{BlitEvent(both), BlitRecord(both)})) << c.mode.name;
    }
    Velmark::Terminate();
  }
}

// A host service that throws stops the flush. Counts whose record reached
// the usage logger stay reported: the interop record is released while the
// event sink's exception passes, and the host writes it then. Every other
// count stays for the next flush.
TEST_F(Session, FlushesInterruptedByAHostFaultKeepTheirCounts) {
  using moxcore::host::Fault;
  struct Case {
    const char* name;
    Fault fault;
    bool interopRecordWritten;
  };
  const Case cases[] = {{"event sink", Fault::EventSink, true},
                        {"CreateGroup", Fault::UsageLoggerCreateGroup, false},
                        {"group Add", Fault::UsageLoggerGroupAdd, false}};
  const BandCounts bands{0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  const OutcomeCounts outcomes{0, 1, 0, 0, 0, 0};
  for (const Case& c : cases) {
    Start();
    Velmark::LogTimeInBucket(16.0);
    Velmark::LogSurfaceInterop(Velmark::Host);
    // The fault stays on for both flushes, so each must throw by itself, and the second must work
    // although the first was interrupted.
    moxcore::host::SetFault(c.fault, true);
    EXPECT_ANY_THROW(Velmark::FlushTimeBucketLogging()) << c.name;
    EXPECT_ANY_THROW(Velmark::FlushInteropLogging(UTF8String("DirectX"), UTF8String("CUDA"))) << c.name;
    moxcore::host::SetFault(c.fault, false);
    EXPECT_EQ(LiveBandCounts(), bands) << c.name;
    EXPECT_EQ(LiveOutcomeCounts(), c.interopRecordWritten ? kZeroOutcomes : outcomes) << c.name;
    // Also clears away whatever was sent before the fault struck, so that the comparison after the
    // retry sees only the retry's lines.
    const std::vector<std::string> failed = Take();
    const bool interopRecord =
        std::find(failed.begin(), failed.end(), InteropRecord("DirectX", "CUDA", outcomes)) != failed.end();
    EXPECT_EQ(interopRecord, c.interopRecordWritten) << c.name;
    Velmark::FlushTimeBucketLogging();
    Velmark::FlushInteropLogging(UTF8String("DirectX"), UTF8String("CUDA"));
    // The blit counts survive all three faults and are reported in full by the retry. The interop
    // lines are added only when their record was not written, because otherwise those counts are
    // already zeroed and the retry has nothing to say.
    Lines next{BlitEvent(bands), BlitRecord(bands)};
    if (!c.interopRecordWritten) {
      next.push_back(InteropEvent("DirectX", "CUDA", outcomes));
      next.push_back(InteropRecord("DirectX", "CUDA", outcomes));
    }
    EXPECT_EQ(Take(), next) << c.name;
    Velmark::Terminate();
  }
}

// A process locale with a decimal comma changes no text.
class CommaDecimal : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The value 1 asks for groups of a single digit. A label printed through this locale would turn
  // 200.00 into "2.0.0,00", so any use of it is plain to see.
  std::string do_grouping() const override { return "\1"; }
};

TEST_F(Session, RangeLabelsIgnoreTheProcessLocale) {
  Start();
  Velmark::LogTimeInBucket(200.0);
  // The locale object takes ownership of the facet and deletes it, so there is no delete here. The
  // previous global locale is put back right after the flush, so that only the flush runs under
  // the changed one.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  Velmark::FlushTimeBucketLogging();
  std::locale::global(previous);
  const BandCounts counts{0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
  EXPECT_EQ(Take(), (Lines{BlitEvent(counts), BlitRecord(counts)}));
}

// ---- Counts added while a flush runs -------------------------------------------------

// `hook` runs when the host receives an event: inside a flush, after its
// snapshot and before its zeroing.
TEST_F(Session, CountsAddedDuringAFlushSurviveIt) {
  std::function<void()> hook;
  // The callback refers to the local `hook`, so it must not be called once this test body has
  // ended.
  recorder_->OnEach([&hook](const VelmarkTesting::Trace& output) {
    velmark_test::ExpectCatalogued(output);
    if (output.Events().empty() || !hook) return;
    // Takes the function out and clears `hook` before running it. Calls made by the function can
    // produce output and re-enter this callback, which must then find nothing to run; clearing
    // afterwards could also wipe out a newly set hook. The explicit nullptr is needed because a
    // moved-from std::function has no specified state.
    auto run = std::move(hook);
    hook = nullptr;
    run();
  });
  Velmark::Initialize();
  Take();

  Velmark::LogTimeInBucket(16.0);
  hook = [] { Velmark::LogTimeInBucket(16.0); };
  Velmark::FlushTimeBucketLogging();
  // One time was counted before the flush and one while it ran. The flush takes off only the 1 it
  // reported, so 1 + 1 - 1 = 1 remains; setting the count to 0 would lose the second time.
  EXPECT_EQ(LiveBandCounts(), (BandCounts{0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));

  Velmark::LogSurfaceInterop(Velmark::Host);
  hook = [] {
    Velmark::LogSurfaceInterop(Velmark::Host);
    Velmark::LogSurfaceInterop(Velmark::Device);
  };
  Velmark::FlushInteropLogging(UTF8String("DirectX"), UTF8String("CUDA"));
  // Host ends at 1 + 1 - 1 = 1. Device was 0 in the flush's snapshot, so its new count stays
  // whole.
  EXPECT_EQ(LiveOutcomeCounts(), (OutcomeCounts{1, 1, 0, 0, 0, 0}));

  // A session restarted during the flush keeps its own fresh counts.
  hook = [] {
    // The running flush has reported a count of 1 from the old session's group. If it took that
    // off the group of the same name made here, the new session's single time would drop to 0
    // instead of staying at 1.
    Velmark::Terminate();
    Velmark::Initialize();
    Velmark::LogTimeInBucket(16.0);
  };
  Velmark::FlushTimeBucketLogging();
  EXPECT_EQ(LiveBandCounts(), (BandCounts{0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  velmark_test::CheckEachOutput(*recorder_);
}

}  // namespace

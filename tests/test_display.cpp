// Display reports: display framework, monitors, display profile, surfaces and
// the current-surface trail, through the testing kit's recorder, in every host mode.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HostTest.h"
#include "Velmark/Velmark.h"
#include "moxcore/HostControl.h"

namespace {

using moxcore::host::Fault;
using velmark_test::HostTest;
using VelmarkTesting::Line::Event;
using VelmarkTesting::Line::Group;
using VelmarkTesting::Line::Marker;
using VelmarkTesting::Line::MarkerWithSecond;

// Texts the reference logger's boolean group Add stores.
const std::string kGroupTrue = "true";
const std::string kGroupFalse = "false";

// The last two arguments are sizes, not right and bottom edges. Bounds(7, 9, -800, -1) is expected
// to report width -800 and height -1, and the offsets 7 and 9 leave no trace in the event.
moxcore::RectT<int> Bounds(int left, int top, int width, int height) {
  moxcore::RectT<int> bounds;
  bounds.left = left;
  bounds.top = top;
  bounds.width = width;
  bounds.height = height;
  return bounds;
}

// What makes an expected line appear.
enum class Output {
  GatedEvent,    // only while the switch is on
  UngatedEvent,  // whatever the switch says
  Group,         // only when the group could be created
  Marker,        // always
};

// One expected trace line. The text is compared whole, and the output kind tells Expected in which
// modes it should appear.
struct Line {
  Output output;
  std::string text;
};

// One report call with the trace it should leave. The mode tests run the rows one after another
// and the concurrency test runs them from several threads, so a row must not depend on what ran
// before it.
struct DisplayCase {
  const char* name;
  bool needsLogger;  // nothing at all is made without a usage logger
  // Called repeatedly and by several threads at once, so it must hold no changing state. Rows that
  // need a local string capture it by value, because the string itself ends with DisplayCases.
  std::function<void()> call;
  // The whole trace with logger, group and switch on. A group record is
  // complete when the report releases it, after its event.
  std::vector<Line> lines;
};

// The order of lines within a row matters, since the mode tests compare them as a sequence. Scale
// factors are expected as the float's own value to 12 significant digits: 1.25f is exact and stays
// 1.25, while 1.1f gives 1.10000002384.
std::vector<DisplayCase> DisplayCases() {
  // The length 8 counts six letters, the NUL and the X; without it the string would end at the
  // NUL. It tells two treatments apart: the framework event and the surface group expect "Direct",
  // while the surface event expects all 8 bytes.
  const std::string nulFramework("Direct\0X", 8);
  return {
      {"framework success",
       false,
       [] { Velmark::LogInitializeDisplayFrameworkSuccess("DirectX", false, true); },
       {{Output::GatedEvent, Event("APP", "Hardware", "success", "initialize-display-framework",
                                   {{"event", "value", "DirectX"},
                                    {"mox", "display_enabled_vsync", "false"},
                                    {"mox", "display_supports_tearing", "true"}})}}},
      {"framework success, NUL cuts the name",
       false,
       [nulFramework] { Velmark::LogInitializeDisplayFrameworkSuccess(nulFramework, true, false); },
       {{Output::GatedEvent, Event("APP", "Hardware", "success", "initialize-display-framework",
                                   {{"event", "value", "Direct"},
                                    {"mox", "display_enabled_vsync", "true"},
                                    {"mox", "display_supports_tearing", "false"}})}}},
      {"framework failure, empty description",
       false,
       [] { Velmark::LogInitializeDisplayFrameworkFailure("Vulkan", "device-lost", ""); },
       {{Output::GatedEvent,
         Event("APP", "Hardware", "failure", "initialize-display-framework",
               {{"event", "value", "Vulkan"}, {"event", "error_type", "device-lost"}, {"event", "error_desc", ""}})}}},
      {"framework failure, NUL cuts every text",
       false,
       [] {
         // The lengths count the NUL: 3 + 1 + 3 = 7, 3 + 1 + 4 = 8 and 1 + 4 = 5. The last text
         // begins with its NUL, so the cut leaves it empty, and the event still carries error_desc
         // with an empty value. A digit from 0 to 7 right after \0 would join the escape and
         // change the text.
         Velmark::LogInitializeDisplayFrameworkFailure(std::string("Vul\0kan", 7), std::string("bad\0type", 8),
                                                       std::string("\0desc", 5));
       },
       {{Output::GatedEvent,
         Event("APP", "Hardware", "failure", "initialize-display-framework",
               {{"event", "value", "Vul"}, {"event", "error_type", "bad"}, {"event", "error_desc", ""}})}}},
      {"monitor",
       false,
       [] { Velmark::LogMonitorDetected("Monitor A", Bounds(0, 0, 800, 600), 144, true, false, 1); },
       {{Output::UngatedEvent, Event("APP", "Hardware", "info", "monitor-detected",
                                     {{"event", "value", "Monitor A"},
                                      {"mox", "display_width", "800"},
                                      {"mox", "display_height", "600"},
                                      {"mox", "monitor_refresh_rate", "144"},
                                      {"content", "author", "144"},
                                      {"mox", "monitor_hdr_support_enabled", "true"},
                                      {"content", "action", "true"},
                                      {"mox", "monitor_hdr_support_exists", "false"},
                                      {"content", "status", "false"},
                                      {"mox", "display_idx", "1"}})}}},
      {"monitor, negative numbers, offset bounds, NUL name",
       false,
       [] { Velmark::LogMonitorDetected(std::string("Mon\0B", 5), Bounds(7, 9, -800, -1), -1, false, true, -2); },
       {{Output::UngatedEvent, Event("APP", "Hardware", "info", "monitor-detected",
                                     {{"event", "value", "Mon"},
                                      {"mox", "display_width", "-800"},
                                      {"mox", "display_height", "-1"},
                                      {"mox", "monitor_refresh_rate", "-1"},
                                      {"content", "author", "-1"},
                                      {"mox", "monitor_hdr_support_enabled", "false"},
                                      {"content", "action", "false"},
                                      {"mox", "monitor_hdr_support_exists", "true"},
                                      {"content", "status", "true"},
                                      {"mox", "display_idx", "-2"}})}}},
      {"display profile supported, not enabled",
       true,
       [] { Velmark::LogDisplayProfile(true, false); },
       {{Output::GatedEvent, Event("APP", "Hardware", "info", "display-profile",
                                   {{"mox", "display_supports_extended_dynamic_range", "true"},
                                    {"mox", "display_enabled_extended_dynamic_range", "false"}})},
        {Output::Group,
         Group("GPUConfiguration", "display_profile", {{"EDRSupported", kGroupTrue}, {"EDREnabled", kGroupFalse}})}}},
      {"display profile not supported, enabled",
       true,
       [] { Velmark::LogDisplayProfile(false, true); },
       {{Output::GatedEvent, Event("APP", "Hardware", "info", "display-profile",
                                   {{"mox", "display_supports_extended_dynamic_range", "false"},
                                    {"mox", "display_enabled_extended_dynamic_range", "true"}})},
        {Output::Group,
         Group("GPUConfiguration", "display_profile", {{"EDRSupported", kGroupFalse}, {"EDREnabled", kGroupTrue}})}}},
      {"surface",
       true,
       [] { Velmark::LogSurface(moxcore::UTF8String("DirectX"), Bounds(0, 0, 800, 600), 1.25f); },
       {{Output::GatedEvent, Event("APP", "Hardware", "info", "display-device",
                                   {{"mox", "display_device_framework", "DirectX"},
                                    {"mox", "display_width", "800"},
                                    {"mox", "display_height", "600"},
                                    {"mox", "display_scale_factor", "1.25"}})},
        {Output::Group,
         Group("GPUConfiguration", "display_device",
               {{"framework", "DirectX"}, {"width", "800"}, {"height", "600"}, {"scalefactor", "1.25"}})}}},
      {"surface, NUL in framework, float 1.1, negative sizes",
       true,
       [nulFramework] { Velmark::LogSurface(moxcore::ToUTF8String(nulFramework), Bounds(10, 20, -1920, -1080), 1.1f); },
       {{Output::GatedEvent, Event("APP", "Hardware", "info", "display-device",
                                   {{"mox", "display_device_framework", nulFramework},
                                    {"mox", "display_width", "-1920"},
                                    {"mox", "display_height", "-1080"},
                                    {"mox", "display_scale_factor", "1.10000002384"}})},
        {Output::Group,
         Group("GPUConfiguration", "display_device",
               {{"framework", "Direct"}, {"width", "-1920"}, {"height", "-1080"}, {"scalefactor", "1.10000002384"}})}}},
      {"surface, empty framework, negative and tiny scale",
       true,
       [] { Velmark::LogSurface(moxcore::UTF8String(), Bounds(0, 0, 0, 0), -1e-05f); },
       {{Output::GatedEvent, Event("APP", "Hardware", "info", "display-device",
                                   {{"mox", "display_device_framework", ""},
                                    {"mox", "display_width", "0"},
                                    {"mox", "display_height", "0"},
                                    {"mox", "display_scale_factor", "-9.99999974738e-06"}})},
        {Output::Group,
         Group("GPUConfiguration", "display_device",
               {{"framework", ""}, {"width", "0"}, {"height", "0"}, {"scalefactor", "-9.99999974738e-06"}})}}},
      {"surface trail",
       false,
       [] { Velmark::LeaveTrailForCurrentSurface("DirectX", "Adapter 1", true); },
       {{Output::Marker, Marker("gpu-display", "DirectX(Adapter 1)")},
        {Output::Marker, MarkerWithSecond("gpu-different-adapter", "true")}}},
      {"surface trail, empty detail",
       false,
       [] { Velmark::LeaveTrailForCurrentSurface("DirectX", "", false); },
       {{Output::Marker, Marker("gpu-display", "DirectX()")},
        {Output::Marker, MarkerWithSecond("gpu-different-adapter", "false")}}},
      {"surface trail keeps NUL bytes",
       false,
       [] { Velmark::LeaveTrailForCurrentSurface(std::string("Dis\0play", 8), std::string("\0", 1), true); },
       {{Output::Marker, Marker("gpu-display", std::string("Dis\0play(\0)", 11))},
        {Output::Marker, MarkerWithSecond("gpu-different-adapter", "true")}}},
  };
}

// One host set-up. With groupCreationFails the group is quietly not made and the report still goes
// on to its event, unlike the CreateGroup fault used further down, which throws.
struct Mode {
  const char* name;
  bool switchOn;
  bool logger;
  bool groupCreationFails;
};

// Filters a row's lines for a mode, keeping their order. For the surface row, SwitchOn keeps event
// and group, SwitchOff only the group, GroupCreationFails only the event, and
// GroupCreationFailsSwitchOff nothing.
std::vector<std::string> Expected(const DisplayCase& c, const Mode& mode) {
  std::vector<std::string> out;
  // Decided before the switch is looked at: in NoLogger the switch is on, yet the profile and
  // surface rows must leave no event either.
  if (c.needsLogger && !mode.logger) return out;
  for (const Line& line : c.lines) {
    // The logger check in the last term matters only for a group line in a row without
    // needsLogger; with needsLogger set, the return above has already covered it.
    const bool shown = line.output == Output::Marker || line.output == Output::UngatedEvent ||
                       (line.output == Output::GatedEvent && mode.switchOn) ||
                       (line.output == Output::Group && mode.logger && !mode.groupCreationFails);
    if (shown) out.push_back(line.text);
  }
  return out;
}

class DisplayModes : public HostTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Only the off modes write the switch, so the on modes rely on the state HostTest::SetUp
    // leaves. These settings follow the base set-up so that it cannot undo them.
    if (!GetParam().switchOn) SetSwitch("false");
    moxcore::host::SetUsageLoggerPresent(GetParam().logger);
    moxcore::host::SetGroupCreationFails(GetParam().groupCreationFails);
  }
};

TEST_P(DisplayModes, EachReportFollowsItsTable) {
  for (const DisplayCase& c : DisplayCases()) {
    c.call();
    // Take has to hand over just the lines since the previous Take, or one row's output would
    // spill into the next comparison. Empty expectations are compared too, so a report that should
    // stay silent fails on a single stray line.
    EXPECT_EQ(Take(), Expected(c, GetParam())) << c.name;
  }
}

// The switch on and off, each with a working logger, no logger, and a logger whose groups cannot
// be created. Failing creation without a logger is left out because Expected gives the same lines
// there as for no logger alone. The names become part of the test names, so they must be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Display, DisplayModes,
                         ::testing::Values(Mode{"SwitchOn", true, true, false}, Mode{"SwitchOff", false, true, false},
                                           Mode{"NoLogger", true, false, false},
                                           Mode{"NoLoggerSwitchOff", false, false, false},
                                           Mode{"GroupCreationFails", true, true, true},
                                           Mode{"GroupCreationFailsSwitchOff", false, true, true}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

class Display : public HostTest {};

// Which host services each report touches shows in which faults reach it.
TEST_F(Display, HostFailuresReachTheCallerOnlyFromServicesInUse) {
  struct FaultCase {
    const char* name;
    Fault fault;
    bool switchOn;
    bool logger;
    std::function<void()> call;
    // True means the report reaches the failing service and lets its std::runtime_error through;
    // false means it finishes without meeting the fault.
    bool throws;
  };
  const auto monitor = [] { Velmark::LogMonitorDetected("M", Bounds(0, 0, 1, 1), 60, false, false, 0); };
  const auto success = [] { Velmark::LogInitializeDisplayFrameworkSuccess("DirectX", true, true); };
  const auto profile = [] { Velmark::LogDisplayProfile(true, true); };
  const auto surface = [] { Velmark::LogSurface(moxcore::UTF8String("DirectX"), Bounds(0, 0, 1, 1), 1.0f); };
  const auto trail = [] { Velmark::LeaveTrailForCurrentSurface("DirectX", "A", false); };
  // The rows work by contrast. With the sink failing and the switch off, the monitor event throws
  // and the success event does not, so only the latter stops at the switch. The profile row with
  // failing group creation throws although the switch is off, so the group is attempted whatever
  // the switch says.
  const FaultCase cases[] = {
      // The monitor event never reads the switch, but always reaches the sink.
      {"monitor, switch read fails", Fault::DebugDatabase, true, true, monitor, false},
      {"monitor, sink fails, switch off", Fault::EventSink, false, true, monitor, true},
      {"success, switch read fails", Fault::DebugDatabase, true, true, success, true},
      {"success, sink fails, switch off", Fault::EventSink, false, true, success, false},
      // Without a logger the nested reports stop before the switch.
      {"profile without logger, switch read fails", Fault::DebugDatabase, true, false, profile, false},
      {"surface without logger, switch read fails", Fault::DebugDatabase, true, false, surface, false},
      {"profile, switch read fails", Fault::DebugDatabase, true, true, profile, true},
      {"surface, group add fails", Fault::UsageLoggerGroupAdd, true, true, surface, true},
      {"profile, group creation fails", Fault::UsageLoggerCreateGroup, false, true, profile, true},
      {"surface, sink fails, switch off", Fault::EventSink, false, true, surface, false},
      // Markers consult neither the switch nor the logger.
      {"trail, switch read fails", Fault::DebugDatabase, true, false, trail, false},
      {"trail, marker fails", Fault::TrailMarker, true, true, trail, true},
  };
  for (const FaultCase& c : cases) {
    // Each row starts from a reset host, so a fault or a missing logger from the row before cannot
    // decide this one. The executor mode and the switch have to be set after the reset, not before
    // it.
    moxcore::host::ResetHost();
    moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Manual);
    if (!c.switchOn) SetSwitch("false");
    moxcore::host::SetUsageLoggerPresent(c.logger);
    // Armed last, so that the set-up calls above run without the fault.
    moxcore::host::SetFault(c.fault, true);
    if (c.throws) {
      EXPECT_THROW(c.call(), std::runtime_error) << c.name;
    } else {
      EXPECT_NO_THROW(c.call()) << c.name;
    }
    // The trace is not compared in this test, so it is dropped before the next row.
    Clear();
  }
}

// The group's fields are added before the event is sent, so a throw from an add ends the report
// with the event still unsent.
TEST_F(Display, FailedRecordSendsNoEvent) {
  moxcore::host::SetFault(Fault::UsageLoggerGroupAdd, true);
  EXPECT_THROW(Velmark::LogSurface(moxcore::UTF8String("DirectX"), Bounds(0, 0, 1, 1), 1.0f), std::runtime_error);
  EXPECT_THROW(Velmark::LogDisplayProfile(true, true), std::runtime_error);
  // With position 0, rfind looks only at the start of the line: it returns 0 if the line begins
  // with "event " and npos otherwise. Other kinds of line may remain.
  for (const std::string& line : Take()) EXPECT_NE(line.rfind("event ", 0), 0u) << line;
}

// The reports keep no state: calls from several threads at once each give
// their own whole outputs.
TEST_F(Display, ConcurrentReportsEachGiveTheirOutputs) {
  const std::vector<DisplayCase> cases = DisplayCases();
  // Describes the state the plain fixture leaves, which this test does not change.
  const Mode mode{"SwitchOn", true, true, false};
  std::map<std::string, int> expected;
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  for (const DisplayCase& c : cases) {
    // Each row runs 4 * 25 = 100 times. The counts are added, not assigned, because rows can share
    // a line: two trail rows expect gpu-different-adapter with "true", so that line is due 200
    // times.
    for (const std::string& line : Expected(c, mode)) expected[line] += kThreads * kRounds;
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The table is shared by reference and only read; the joins below end the threads before it
    // goes out of scope.
    threads.emplace_back([&cases] {
      for (int round = 0; round < kRounds; ++round) {
        for (const DisplayCase& c : cases) c.call();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Threads interleave their lines in no fixed order, so the check is on how often each line
  // occurs. A torn line would appear as an unexpected key, and a lost or doubled one as a wrong
  // count.
  std::map<std::string, int> actual;
  for (const std::string& line : Take()) ++actual[line];
  EXPECT_EQ(actual, expected);
}

}  // namespace

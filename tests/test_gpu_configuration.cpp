// GPU configuration reports without process-wide state (device records,
// experiments, benchmark and its retries, renderer selection, stability),
// through the testing kit's recorder. The once-per-process reports are in
// test_gpu_configuration_once.cpp.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "HostTest.h"
#include "Velmark/Velmark.h"
#include "moxcore/DebugDatabase.h"
#include "moxcore/Guid.h"
#include "moxcore/HostControl.h"

namespace {

using velmark_test::HostTest;
using VelmarkTesting::Line::Event;
using VelmarkTesting::Line::EventGroup;
using VelmarkTesting::Line::Group;
using VelmarkTesting::Line::Marker;
using VelmarkTesting::Line::MarkerWithSecond;
using VelmarkTesting::Line::Record;
using VelmarkTesting::Line::Task;

namespace host = moxcore::host;

// The text the reference host's boolean group Add stores.
std::string GroupBool(bool value) { return value ? "true" : "false"; }

// Sets the debug database entry that switches events on and off. With "false" the usage records
// and the trail markers are still made, as the SwitchOff mode below expects.
void SetSwitchEntry(const char* text) {
  moxcore::DebugDatabase::Instance().SetEntry(moxcore::UTF8String("Velmark.EnableQELLogging"),
                                              moxcore::UTF8String(text));
}

// Passes the length along with the characters; upper and lower case digits are both accepted.
moxcore::Guid ParseGuid(const std::string& text) { return moxcore::Guid(text.data(), text.size()); }

// The first three identifiers have a renderer name of their own in the module.
const char* const kCudaId = "3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F62";
const char* const kOpenCLId = "8C1D4E77-2A9B-4F03-B6E5-71D0C2A9E418";
const char* const kMetalId = "A24E9B03-6C1F-4875-8D2A-5E9C0F7B1346";
// Matches no named renderer, so reports show the identifier's own text instead of a name.
const char* const kOtherId = "0123ABCD-4567-89EF-0123-456789ABCDEF";

// ---- Reports by output mode -------------------------------------------------

// What a trace line is, so each mode can say which lines it keeps.
enum class Channel { Single, Group, Event, Marker };

// Inside this namespace the plain name Line means this struct, so the kit's namespace of the same
// name has to be written out as VelmarkTesting::Line further down.
struct Line {
  Channel channel;
  std::string text;
};

// One report call and the outputs it makes when nothing in the host holds it back. An empty trace
// means that the call must stay silent, as for a switch to the same renderer.
struct ReportCase {
  const char* name;
  std::function<void()> call;
  // The order counts: lines are compared in sequence, and where a report makes both a record and
  // an event, the record comes first.
  std::vector<Line> trace;  // with logger, groups and the switch on
};

// Builds the table anew on each call. The lambdas capture the NUL texts by value because they are
// run after this function's locals are gone.
std::vector<ReportCase> ReportCases() {
  // The length is given explicitly, since building the string from the literal alone would stop at
  // the NUL. The seven characters reach the module, and the reports show "Open".
  const std::string nulFramework("Open\0CL", 7);
  const std::string nulDescription("back\0x", 6);
  const std::string nulErrorType("tim\0eout", 8);
  return {
      {"device",
       [] { Velmark::LogVXDevice("GPU A", 512, "CUDA", 0, "V", "discrete", 7.5, false, 8.6, 32); },
       {{Channel::Group, Group("GPUConfiguration", "gpu_device",
                               {{"name", "GPU A"},
                                {"totalmemorybytes", "512"},
                                {"framework", "CUDA"},
                                {"index", "0"},
                                {"vendor", "V"},
                                {"type", "discrete"},
                                {"version", "7.5"},
                                {"integrated", GroupBool(false)},
                                {"computecapability", "8.5999999999999996"},
                                {"instructionwidth", "32"}})},
        {Channel::Event, Event("APP", "Hardware", "info", "gpu-logical-device",
                               {{"mox", "gpu_device_name", "GPU A"},
                                {"content", "name", "GPU A"},
                                {"mox", "gpu_device_framework", "CUDA"},
                                {"content", "action", "CUDA"},
                                {"mox", "gpu_total_memory_bytes", "512"},
                                {"content", "size", "512"},
                                {"mox", "gpu_device_index", "0"},
                                {"ui", "sequence", "0"},
                                {"mox", "gpu_device_vendor", "V"},
                                {"content", "author", "V"},
                                {"mox", "gpu_device_type", "discrete"},
                                {"content", "type", "discrete"},
                                {"mox", "gpu_device_version", "7.5"},
                                {"content", "version", "7.5"},
                                {"mox", "gpu_device_integrated", "false"},
                                {"content", "status", "false"},
                                {"mox", "gpu_device_computecapability", "8.5999999999999996"},
                                {"content", "mimetype", "8.5999999999999996"},
                                {"mox", "gpu_device_instruction_width", "32"}})}}},
      {"device with extreme values, empty and NUL texts",
       [nulFramework] {
         // The limits of each argument type must come out digit for digit. Doubles are written
         // with up to 17 significant digits, so 0.1 reads 0.10000000000000001 and -2.5, which is
         // exact, stays short. Empty texts are still reported, as items with an empty value.
         Velmark::LogVXDevice("", std::numeric_limits<std::uint64_t>::max(), nulFramework,
                              std::numeric_limits<unsigned int>::max(), "", "integrated", 0.1, true, -2.5,
                              std::numeric_limits<int>::min());
       },
       {{Channel::Group, Group("GPUConfiguration", "gpu_device",
                               {{"name", ""},
                                {"totalmemorybytes", "18446744073709551615"},
                                {"framework", "Open"},
                                {"index", "4294967295"},
                                {"vendor", ""},
                                {"type", "integrated"},
                                {"version", "0.10000000000000001"},
                                {"integrated", GroupBool(true)},
                                {"computecapability", "-2.5"},
                                {"instructionwidth", "-2147483648"}})},
        {Channel::Event, Event("APP", "Hardware", "info", "gpu-logical-device",
                               {{"mox", "gpu_device_name", ""},
                                {"content", "name", ""},
                                {"mox", "gpu_device_framework", "Open"},
                                {"content", "action", "Open"},
                                {"mox", "gpu_total_memory_bytes", "18446744073709551615"},
                                {"content", "size", "18446744073709551615"},
                                {"mox", "gpu_device_index", "4294967295"},
                                {"ui", "sequence", "4294967295"},
                                {"mox", "gpu_device_vendor", ""},
                                {"content", "author", ""},
                                {"mox", "gpu_device_type", "integrated"},
                                {"content", "type", "integrated"},
                                {"mox", "gpu_device_version", "0.10000000000000001"},
                                {"content", "version", "0.10000000000000001"},
                                {"mox", "gpu_device_integrated", "true"},
                                {"content", "status", "true"},
                                {"mox", "gpu_device_computecapability", "-2.5"},
                                {"content", "mimetype", "-2.5"},
                                {"mox", "gpu_device_instruction_width", "-2147483648"}})}}},
      {"logical device count",
       [] { Velmark::LogLogicalDeviceCount(std::numeric_limits<unsigned int>::max()); },
       {{Channel::Single, Record("GPUConfiguration", "NumCUDADevices", "4294967295")}}},
      {"sniffer failure",
       [nulErrorType] { Velmark::LogGPUSnifferFailure(nulErrorType, "", 7); },
       {{Channel::Event,
         Event("APP", "Hardware", "failure", "gpu-sniffer",
               {{"event", "error_type", "tim"}, {"content", "status", ""}, {"event", "context_sequence", "7"}})}}},
      {"experiments",
       [] {
         // This report has a group record and no event, so in the modes without groups nothing of
         // it remains.
         Velmark::VXExperimentData data;
         data.name = "fft";
         data.status = -1;
         const float results[5] = {0.5f, 1.0f, 2.25f, 0.0f, 100.0f};
         // Five different values show that index i ends up under experiment_result_(i + 1), for
         // example result[2] = 2.25 under experiment_result_3. Whole numbers lose their fraction:
         // 1.0 is written as 1.
         for (int i = 0; i < 5; ++i) data.result[i] = results[i];
         Velmark::LogVXExperiments("GPU A", "CUDA", data);
       },
       {{Channel::Group, Group("GPUConfiguration", "gpu_experiments",
                               {{"device_name", "GPU A"},
                                {"device_framework", "CUDA"},
                                {"experiment_name", "fft"},
                                {"experiment_status", "-1"},
                                {"experiment_result_1", "0.5"},
                                {"experiment_result_2", "1"},
                                {"experiment_result_3", "2.25"},
                                {"experiment_result_4", "0"},
                                {"experiment_result_5", "100"}})}}},
      {"new project renderer",
       [] { Velmark::LogNewProjectRenderer(ParseGuid(kCudaId), moxcore::Guid()); },
       {{Channel::Single, Record("ProjectCreated", "AcceleratedRendererID", kCudaId)},
        {Channel::Event, Event("PROJECTS", "Settings", "set", "project-renderer",
                               {{"event", "value", "CUDA"},
                                {"content", "name", "Software"},
                                {"mox", "ui_path_to_access", "via:create-project"}})}}},
      {"switch renderer",
       [] { Velmark::LogSwitchRenderer(ParseGuid(kOpenCLId), ParseGuid(kMetalId)); },
       {{Channel::Group, EventGroup("Project", "RendererChanged", "project_renderer_changed",
                                    {{"OldRenderer", kMetalId}, {"NewRenderer", kOpenCLId}})},
        {Channel::Event, Event("PROJECTS", "Settings", "set", "project-renderer",
                               {{"event", "value", "OpenCL"},
                                {"content", "name", "Metal"},
                                {"mox", "ui_path_to_access", "via:project-settings"}})}}},
      {"switch to an unknown renderer",
       [] { Velmark::LogSwitchRenderer(ParseGuid(kOtherId), moxcore::Guid()); },
       {{Channel::Group,
         EventGroup("Project", "RendererChanged", "project_renderer_changed",
                    {{"OldRenderer", "00000000-0000-0000-0000-000000000000"}, {"NewRenderer", kOtherId}})},
        {Channel::Event, Event("PROJECTS", "Settings", "set", "project-renderer",
                               {{"event", "value", kOtherId},
                                {"content", "name", "Software"},
                                {"mox", "ui_path_to_access", "via:project-settings"}})}}},
      {"switch to the same renderer", [] { Velmark::LogSwitchRenderer(ParseGuid(kCudaId), ParseGuid(kCudaId)); }, {}},
      {"switch between nil renderers", [] { Velmark::LogSwitchRenderer(moxcore::Guid(), moxcore::Guid()); }, {}},
      {"current renderer",
       [] { Velmark::LeaveTrailForCurrentRenderer(ParseGuid(kMetalId)); },
       {{Channel::Marker, Marker("gpu-renderer", "Metal")}}},
      {"TDR",
       [] { Velmark::LogTDREvent(-5, "driver stopped"); },
       {{Channel::Single, Record("GPUConfiguration", "Stability", "TDR")},
        {Channel::Event, Event("OPERATIONAL", "Performance", "success", "tdr-detected",
                               {{"event", "error_code", "-5"}, {"event", "error_desc", "driver stopped"}})}}},
      {"TDR with empty description",
       [] { Velmark::LogTDREvent(0, ""); },
       {{Channel::Single, Record("GPUConfiguration", "Stability", "TDR")},
        {Channel::Event, Event("OPERATIONAL", "Performance", "success", "tdr-detected",
                               {{"event", "error_code", "0"}, {"event", "error_desc", ""}})}}},
      {"TDR recovery",
       [nulDescription] { Velmark::LogTDRRecovery(2147483647, nulDescription); },
       {{Channel::Single, Record("GPUConfiguration", "Stability", "TDRRecovered")},
        {Channel::Event, Event("OPERATIONAL", "Performance", "success", "tdr-recovery",
                               {{"event", "error_code", "2147483647"}, {"event", "error_desc", "back"}})}}},
      {"GPU type",
       [] {
         // The four calls run through the combinations of the two flags: both set gives hybrid,
         // the second alone discrete-only, the first alone integrated-only, and neither invalid.
         // Their markers are compared as one trace of four lines.
         Velmark::LeaveTrailForSystemGPUType(true, true);
         Velmark::LeaveTrailForSystemGPUType(false, true);
         Velmark::LeaveTrailForSystemGPUType(true, false);
         Velmark::LeaveTrailForSystemGPUType(false, false);
       },
       {{Channel::Marker, MarkerWithSecond("gpu-env", "hybrid")},
        {Channel::Marker, MarkerWithSecond("gpu-env", "discrete-only")},
        {Channel::Marker, MarkerWithSecond("gpu-env", "integrated-only")},
        {Channel::Marker, MarkerWithSecond("gpu-env", "invalid")}}},
  };
}

// One host state, and which lines of a full trace survive it. Every report
// of the cases above is composed independently of the logger.
struct Mode {
  // Becomes part of the test's name, so it may hold just the characters that GoogleTest allows
  // there: letters, digits and underscores.
  const char* name;
  // Runs once, before the first report of the test.
  std::function<void()> set;
  // The three flags tell which channels still deliver. Markers have no flag because they survive
  // each of the modes.
  bool singles;
  bool groups;
  bool events;
};

// Events depend on the switch and not on the logger, and records the other way round. A failing
// group creation takes away the group records alone: single records and events go on.
const Mode kModes[] = {
    {"LoggerAndSwitchOn", [] {}, true, true, true},
    {"NoLogger", [] { host::SetUsageLoggerPresent(false); }, false, false, true},
    {"SwitchOff", [] { SetSwitchEntry("false"); }, true, true, false},
    {"GroupCreationFails", [] { host::SetGroupCreationFails(true); }, true, false, true},
};

// Filters a full trace down to what the mode lets through and keeps its order. For a renderer
// switch, which makes a group and an event, SwitchOff leaves the group and NoLogger leaves the
// event.
std::vector<std::string> Expected(const std::vector<Line>& trace, const Mode& mode) {
  std::vector<std::string> lines;
  for (const Line& line : trace) {
    // A line passes when the flag of its own channel is set. A channel added to the enum needs a
    // term here, or its lines would be dropped from every expectation.
    const bool kept = (line.channel == Channel::Single && mode.singles) ||
                      (line.channel == Channel::Group && mode.groups) ||
                      (line.channel == Channel::Event && mode.events) || line.channel == Channel::Marker;
    if (kept) lines.push_back(line.text);
  }
  return lines;
}

class GPUReports : public HostTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(GPUReports, EachReportMakesItsTraceInTheHostState) {
  // The host state is set once and then shared by all the cases, which is possible because these
  // reports keep no state of their own from one call to the next.
  GetParam().set();
  for (const ReportCase& c : ReportCases()) {
    c.call();
    // Take hands over the outputs gathered so far and empties the list, so each case is compared
    // with its own lines only. A mismatch is noted under the case's name and the loop goes on.
    EXPECT_EQ(Take(), Expected(c.trace, GetParam())) << c.name;
  }
}

// Uses the mode's name in place of the running number in the test names.
INSTANTIATE_TEST_SUITE_P(Modes, GPUReports, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// ---- Renderer names ---------------------------------------------------------

class RendererNames : public HostTest {};

// Covers the three ways to a name: the nil identifier gives "Software", a known identifier gives
// its table name, and another one gives its own text.
TEST_F(RendererNames, NilTableRowsAndOthers) {
  struct NameCase {
    moxcore::Guid renderer;
    std::string name;
  };
  // The nil identifier is not the only one named "Software"; a table row has that name as well. In
  // the last entry the lower case input comes back in upper case, so the text is written from the
  // parsed value and not echoed.
  const NameCase cases[] = {
      {moxcore::Guid(), "Software"},
      {ParseGuid(kCudaId), "CUDA"},
      // Identifiers are compared as parsed values, not as texts.
      {ParseGuid("3f6a2d48-5b7e-4d21-9c84-0a1e7b3d5f62"), "CUDA"},
      {ParseGuid(kOpenCLId), "OpenCL"},
      {ParseGuid(kMetalId), "Metal"},
      {ParseGuid("5D7B0E92-F341-4A6C-97B8-2C4E6A1D0F85"), "Vulkan"},
      {ParseGuid("E09C3A51-7D24-4B8F-A160-9F3B5D2C7E04"), "DirectX"},
      {ParseGuid("1B8F6D2E-04A7-4C39-8E51-D6A0F4B9C273"), "Software"},
      // One byte away from the CUDA row.
      {ParseGuid("3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F63"), "3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F63"},
      {ParseGuid("0123abcd-4567-89ef-0123-456789abcdef"), kOtherId},
  };
  for (const NameCase& c : cases) {
    SetSwitchEntry("false");  // the marker does not depend on the switch
    Velmark::LeaveTrailForCurrentRenderer(c.renderer);
    // The whole output is compared, so the call must leave this one marker and nothing else.
    EXPECT_EQ(Take(), std::vector<std::string>{Marker("gpu-renderer", c.name)}) << c.name;
  }
}

// ---- Benchmark --------------------------------------------------------------

struct BenchmarkInput {
  std::string deviceName;
  std::string framework;
  unsigned int result = 0;
  float warmup = 0;
  float run = 0;
  Velmark::VXBenchmarkData data;
};

// Each field a different value, and the edges of the number rule: truncation,
// NaN and negative products, and products at and just below 2^64.
BenchmarkInput EdgeBenchmark() {
  // The inputs are chosen to tell two factors apart: times and the gigaflops are multiplied by
  // 1000, bandwidths by 1024. The product is then cut to an unsigned 64-bit whole number.
  BenchmarkInput in;
  in.deviceName = "GPU A";
  // Five characters with a NUL in the middle; the reports show "CU".
  in.framework = std::string("CU\0DA", 5);
  // The largest 32-bit value, which is reported as it is, without a factor.
  in.result = 4294967295u;
  // 1.5 times 1000 gives 1500.
  in.warmup = 1.5f;
  // Negative zero has to be written as "0", without a sign.
  in.run = -0.0f;
  Velmark::VXBenchmarkData& d = in.data;
  // The product is about 0.4, which is cut down to 0.
  d.hostMemAllocTime = 0.0004f;
  // The same input as the next field, with a different result: a time of 2.0 becomes 2000, a
  // bandwidth of 2.0 becomes 2048.
  d.hostMemMapTime = 2.0f;
  d.hostMemWriteBw = 2.0f;
  // NaN is reported as 0. It needs a rule of its own, because converting NaN to an integer is
  // undefined in C++.
  d.hostMemUnmapTime = std::numeric_limits<float>::quiet_NaN();
  // The product is -3000, and negative products are reported as 0 instead of wrapping round to a
  // huge unsigned number.
  d.deviceMemAllocTime = -3.0f;
  d.hostDeviceTransferBw = 0.5f;
  // 2^64 is one more than the largest unsigned 64-bit value, so the report shows that largest
  // value, 18446744073709551615.
  d.deviceMemReadBw = 18014398509481984.0f;   // 2^54: the product is 2^64
  // The nearest float below 2^54. Its product still fits and must come out exactly, as
  // 18446742974197923840, which places the limit precisely between these two fields.
  d.deviceMemWriteBw = 18014397435740160.0f;  // 2^54 - 2^30: the product is 2^64 - 2^40
  // Scaled by 1000 although it is no time: 3.5 gives 3500.
  d.deviceGigaflops = 3.5f;
  // Infinity is treated like any product that is too large and gives the largest value; negative
  // infinity, further down, gives 0.
  d.deviceHostTransferBw = std::numeric_limits<float>::infinity();
  // A finite product far beyond the range, about 1e33, is held at the largest value too.
  d.hostMemFreeTime = 1e30f;
  d.deviceMemFreeTime = -std::numeric_limits<float>::infinity();
  d.kernelOverheadTime = 12.25f;
  return in;
}

// The texts of EdgeBenchmark: result, warm-up, run time, then the fields.
const std::vector<std::string> kEdgeNumbers = {"4294967295",
                                               "1500",
                                               "0",
                                               "0",
                                               "2000",
                                               "2048",
                                               "0",
                                               "0",
                                               "512",
                                               "18446744073709551615",
                                               "18446742974197923840",
                                               "3500",
                                               "18446744073709551615",
                                               "18446744073709551615",
                                               "0",
                                               "12250"};

// Passes the bundled values on in the order the module's call expects.
void LogBenchmark(const BenchmarkInput& in) {
  Velmark::LogVXBenchmark(in.deviceName, in.framework, in.result, in.warmup, in.run, in.data);
}

// The record and the event of one benchmark report: `numbers` are the result,
// the two run times and the thirteen fields.
std::vector<std::string> BenchmarkTrace(const std::string& deviceName, const std::string& framework,
                                        const std::vector<std::string>& numbers, bool group, bool event) {
  // The same number is reported under two keys, one in the group record and one in the event.
  struct Key {
    const char* record;
    const char* event;
  };
  // Row i names the number at index i of the list given to this function. The order therefore has
  // to stay the same as in kEdgeNumbers: result, warm-up time, run time, then the thirteen fields.
  static const Key kKeys[16] = {
      {"benchmark_result", "gpu_benchmark_result"},
      {"warmup_run_time_ns", "gpu_benchmark_warmup_run_time_ns"},
      {"benchmark_run_time_ns", "gpu_benchmark_run_time_ns"},
      {"host_mem_alloc_time_ns", "gpu_benchmark_host_mem_alloc_time_ns"},
      {"host_mem_map_time_ns", "gpu_benchmark_host_mem_map_time_ns"},
      {"host_mem_write_bw", "gpu_benchmark_host_mem_write_bw"},
      {"host_mem_unmap_time_ns", "gpu_benchmark_host_mem_unmap_time_ns"},
      {"device_mem_alloc_time_ns", "gpu_benchmark_device_mem_alloc_time_ns"},
      {"host_device_transfer_bw", "gpu_benchmark_host_device_transfer_bw"},
      {"device_mem_read_bw", "gpu_benchmark_device_mem_read_bw"},
      {"device_mem_write_bw", "gpu_benchmark_device_mem_write_bw"},
      {"device_gflops", "gpu_benchmark_device_gflops"},
      {"device_host_transfer_bw", "gpu_benchmark_device_host_transfer_bw"},
      {"host_mem_free_time_ns", "gpu_benchmark_host_mem_free_time_ns"},
      {"device_mem_free_time_ns", "gpu_benchmark_device_mem_free_time_ns"},
      {"kernel_overhead_time_ns", "gpu_benchmark_kernel_overhead_time_ns"},
  };
  // The two device texts come ahead of the numbers in the record as well as in the event.
  VelmarkTesting::Line::Pairs pairs = {{"device_name", deviceName}, {"device_framework", framework}};
  std::vector<VelmarkTesting::Line::Item> items = {{"mox", "gpu_device_name", deviceName},
                                                   {"mox", "gpu_device_framework", framework}};
  for (std::size_t i = 0; i < 16; ++i) {
    // at() throws if the list is shorter than the sixteen keys, so a wrong expectation stops the
    // test instead of reading past the end.
    pairs.emplace_back(kKeys[i].record, numbers.at(i));
    items.push_back({"mox", kKeys[i].event, numbers.at(i)});
  }
  std::vector<std::string> trace;
  // The record goes before the event. Either can be left out, to match a host state that drops it;
  // with both left out the trace is empty.
  if (group) trace.push_back(Group("GPUConfiguration", "vx_benchmark_results", pairs));
  if (event) trace.push_back(Event("APP", "Startup", "complete", "gpu-benchmark", items));
  return trace;
}

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kRetryWait{500};
// The line the observer gets when a retry is posted. It is recorded at posting time, before the
// retry has run.
const std::string kPreTerminationTask = Task("pre-termination", 0);

class Benchmark : public HostTest {};

TEST_F(Benchmark, WithLoggerReportsRecordThenEvent) {
  struct ModeCase {
    const char* name;
    std::function<void()> set;
    bool group;
    bool event;
  };
  const ModeCase modes[] = {
      {"logger and switch on", [] {}, true, true},
      {"switch off", [] { SetSwitchEntry("false"); }, true, false},
      {"group creation fails", [] { host::SetGroupCreationFails(true); }, false, true},
  };
  for (const ModeCase& mode : modes) {
    // Each pass begins from a fresh host, so that the switch or the group failure set by the pass
    // before does not carry over. The executor mode is set again after the reset for the same
    // reason.
    host::ResetHost();
    // In manual mode a posted task stays pending until the test runs it, so a retry posted by
    // mistake would show in the count.
    host::SetExecutorMode(host::ExecutorMode::Manual);
    mode.set();
    LogBenchmark(EdgeBenchmark());
    EXPECT_EQ(Take(), BenchmarkTrace("GPU A", "CU", kEdgeNumbers, mode.group, mode.event)) << mode.name;
    // A failed group creation is not a missing logger: the event is still sent and no retry is
    // posted.
    EXPECT_EQ(host::PendingTaskCount(), 0u) << mode.name;
  }
}

TEST_F(Benchmark, LaterLoggerGetsTheCallersValuesFromThePostedTask) {
  host::SetUsageLoggerPresent(false);
  // Taken before the call to measure how long the caller is held up.
  const Clock::time_point start = Clock::now();
  {
    // The caller's values go away before the retry runs.
    BenchmarkInput in = EdgeBenchmark();
    // Finds no logger, waits, and posts a retry. The task has to own its texts and numbers,
    // because the input is overwritten right after this call and goes out of scope before the task
    // runs.
    LogBenchmark(in);
    in = BenchmarkInput();
  }
  EXPECT_GE(Clock::now() - start, kRetryWait);  // the first wait blocks the caller
  // Neither the record nor the event has been made yet. Unlike the reports in the table above,
  // whose events go out without a logger, this one holds its event back until the record can be
  // written.
  EXPECT_EQ(Take(), std::vector<std::string>{kPreTerminationTask});

  host::SetUsageLoggerPresent(true);
  // Exactly one task runs, and it makes the complete report with the caller's original values.
  EXPECT_EQ(host::RunPendingTasks(), 1u);
  EXPECT_EQ(Take(), BenchmarkTrace("GPU A", "CU", kEdgeNumbers, true, true));
  // A retry that succeeds posts no further one.
  EXPECT_EQ(host::PendingTaskCount(), 0u);
}

// Checks that the chain of retries ends. LogBenchmark posts the first task, each of the first four
// tasks finds no logger and posts the next, and the fifth posts nothing more.
TEST_F(Benchmark, WithoutLoggerEverGivesUpAfterFiveRetries) {
  host::SetUsageLoggerPresent(false);
  LogBenchmark(EdgeBenchmark());
  // Summed over the rounds, so the total is right whether a round also runs the tasks posted
  // during it or leaves them to the next one.
  std::size_t tasksRun = 0;
  while (host::PendingTaskCount() != 0) tasksRun += host::RunPendingTasks();
  EXPECT_EQ(tasksRun, 5u);
  // Five posted tasks are the whole output: when the module gives up, the event is dropped along
  // with the record.
  EXPECT_EQ(Take(), std::vector<std::string>(5, kPreTerminationTask));
}

TEST_F(Benchmark, RetryRunsOnThreadedExecutors) {
  // Here the retry runs on a thread of the host, and the test does not call RunPendingTasks.
  host::SetExecutorMode(host::ExecutorMode::Threaded);
  host::SetUsageLoggerPresent(false);
  // The logger comes as the retry is posted: the task on the host's thread
  // finds it.
  velmark_test::InstallLoggerOnPost(*recorder_, "pre-termination");
  LogBenchmark(EdgeBenchmark());
  // Waits until the retry has finished; a Take before that could find the report missing or half
  // made.
  host::DrainTasks();

  std::vector<std::string> expected = BenchmarkTrace("GPU A", "CU", kEdgeNumbers, true, true);
  // The post is recorded before the task can run, so its line comes ahead of the record and the
  // event.
  expected.insert(expected.begin(), kPreTerminationTask);
  EXPECT_EQ(Take(), expected);
}

// ---- Host failures ----------------------------------------------------------

class HostFailures : public HostTest {};

TEST_F(HostFailures, ReachTheCallerAndStopTheReport) {
  // Makes adding a value to a group fail, so the device report breaks off in the middle of its
  // record.
  host::SetFault(host::Fault::UsageLoggerGroupAdd, true);
  EXPECT_THROW(Velmark::LogVXDevice("GPU A", 512, "CUDA", 0, "V", "discrete", 7.5, false, 8.6, 32), std::runtime_error);
  // Cleared before the next case, so that the second exception can come only from the fault set
  // below.
  host::SetFault(host::Fault::UsageLoggerGroupAdd, false);
  host::SetFault(host::Fault::UsageLoggerLogEvent, true);
  // The single record of this report is written before its event, so when writing it throws, the
  // event is not reached. The loop below looks for event lines from both calls and must find none.
  EXPECT_THROW(Velmark::LogTDREvent(-5, "driver stopped"), std::runtime_error);
  host::SetFault(host::Fault::UsageLoggerLogEvent, false);
  // The record was cut short and no event followed either failure.
  for (const std::string& line : Take()) EXPECT_EQ(line.rfind("event ", 0), std::string::npos) << line;

  // Markers go neither through the logger nor through the event sink, so they have a fault of
  // their own, and it reaches the caller in the same way.
  host::SetFault(host::Fault::TrailMarker, true);
  EXPECT_THROW(Velmark::LeaveTrailForSystemGPUType(true, false), std::runtime_error);
}

}  // namespace

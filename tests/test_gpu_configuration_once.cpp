// The GPU reports with process-wide state: the physical devices are reported
// once per process, and the sniffer summary once, with a retry budget shared
// by the whole process. Every test here needs a fresh process for the state it
// uses: ctest runs the binary several times, each run picking with
// --gtest_filter one physical-devices test and one sniffer test (the two
// states are independent).

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CatalogCheck.h"
#include "HostTest.h"
#include "Velmark/Velmark.h"
#include "moxcore/DebugDatabase.h"
#include "moxcore/HostControl.h"

namespace {

using velmark_test::HostTest;
using VelmarkTesting::Line::Event;
using VelmarkTesting::Line::Group;
using VelmarkTesting::Line::Record;
using VelmarkTesting::Line::Task;

namespace host = moxcore::host;

// The text the reference host's boolean group Add stores.
std::string GroupBool(bool value) { return value ? "true" : "false"; }

// Runs `call` on several threads released together.
void CallConcurrently(const std::function<void()>& call) {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      call();
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
}

// Drops the leading lines equal to `line`; answers how many there were.
std::size_t TakeLeading(std::vector<std::string>& trace, const std::string& line) {
  std::size_t count = 0;
  while (count < trace.size() && trace[count] == line) ++count;
  trace.erase(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(count));
  return count;
}

// ---- Physical devices -------------------------------------------------------

// One device's lines: its group stays open while its event is sent, so the
// host completes the record after the event.
std::vector<std::string> PhysicalDeviceLines(const std::string& name, const std::string& driverVersion) {
  return {Event("APP", "Hardware", "info", "gpu-physical-device",
                {{"mox", "gpu_device_name", name},
                 {"content", "name", name},
                 {"mox", "gpu_driver_version", driverVersion},
                 {"content", "version", driverVersion}}),
          Group("GPUConfiguration", "physical_gpu_device", {{"name", name}, {"driver_version", driverVersion}})};
}

class PhysicalDevices : public HostTest {};

TEST_F(PhysicalDevices, ConcurrentFirstCallsReportOnce) {
  // Host texts are used unchanged, NUL bytes included.
  const std::string nulName("GPU\0B", 5);
  host::SetOSComponents({{"GPU A", "31.0.15"}, {nulName, ""}});
  CallConcurrently([] { Velmark::LogPhysicalDevices(); });

  std::vector<std::string> expected = PhysicalDeviceLines("GPU A", "31.0.15");
  for (std::string& line : PhysicalDeviceLines(nulName, "")) expected.push_back(std::move(line));
  expected.push_back(Record("GPUConfiguration", "NumPhysicalDevices", "2"));
  velmark_test::ExpectInCallOrder(recorder_->Since(mark_));
  EXPECT_EQ(Take(), expected);

  Velmark::LogPhysicalDevices();
  EXPECT_TRUE(Take().empty());
}

TEST_F(PhysicalDevices, NoComponentsReportsCountZero) {
  host::SetOSComponents({});
  Velmark::LogPhysicalDevices();
  EXPECT_EQ(Take(), std::vector<std::string>{Record("GPUConfiguration", "NumPhysicalDevices", "0")});
  host::SetOSComponents({{"GPU A", "1.0"}});
  Velmark::LogPhysicalDevices();
  EXPECT_TRUE(Take().empty());
}

TEST_F(PhysicalDevices, SwitchOffKeepsTheRecords) {
  SetSwitch("false");
  host::SetOSComponents({{"GPU A", "1.0"}});
  Velmark::LogPhysicalDevices();
  EXPECT_EQ(Take(), (std::vector<std::string>{Group("GPUConfiguration", "physical_gpu_device",
                                                    {{"name", "GPU A"}, {"driver_version", "1.0"}}),
                                              Record("GPUConfiguration", "NumPhysicalDevices", "1")}));
}

struct MissingService {
  const char* name;
  std::function<void()> remove;
};

class PhysicalDevicesFirstCallWithout : public HostTest, public ::testing::WithParamInterface<MissingService> {};

TEST_P(PhysicalDevicesFirstCallWithout, SuppressesEveryLaterCall) {
  host::SetOSComponents({{"GPU A", "1.0"}});
  GetParam().remove();
  Velmark::LogPhysicalDevices();
  host::ResetHost();
  host::SetOSComponents({{"GPU A", "1.0"}});
  Velmark::LogPhysicalDevices();
  EXPECT_TRUE(Take().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Services, PhysicalDevicesFirstCallWithout,
    ::testing::Values(MissingService{"Logger", [] { host::SetUsageLoggerPresent(false); }},
                      MissingService{"Registry", [] { host::SetOSComponentRegistryPresent(false); }}),
    [](const ::testing::TestParamInfo<MissingService>& info) { return std::string(info.param.name); });

// ---- Sniffer ----------------------------------------------------------------

struct SnifferArgs {
  unsigned int flags;
  unsigned int runs;
  unsigned int timeouts;
  float totalMs;
  float maxMs;
};

void LogSniffer(const SnifferArgs& a) { Velmark::LogGPUSniffer(a.flags, a.runs, a.timeouts, a.totalMs, a.maxMs); }

// The report's lines: the group stays open while the event is sent.
// `bits` are total_failure and the eight flag bits; `numbers` the two
// counts and the two times.
std::vector<std::string> SnifferTrace(const std::vector<bool>& bits, const std::vector<std::string>& numbers,
                                      bool event) {
  static const char* const kBitKeys[9] = {"total_failure", "cpu_only",   "shaders_444", "shaders_422", "shaders_420",
                                          "has_cuda",      "has_opencl", "has_metal",   "has_vulkan"};
  static const std::pair<const char*, const char*> kNumberKeys[4] = {
      {"number_sniffer_runs", "sniffer_num_runs"},
      {"number_sniffer_timeouts", "sniffer_num_timeouts"},
      {"total_execution_time_ms", "sniffer_total_execution_time_ms"},
      {"max_execution_time_ms", "sniffer_max_execution_time_ms"}};
  VelmarkTesting::Line::Pairs pairs;
  std::vector<VelmarkTesting::Line::Item> items;
  for (std::size_t i = 0; i < 9; ++i) {
    pairs.emplace_back(kBitKeys[i], GroupBool(bits.at(i)));
    items.push_back({"mox", std::string("sniffer_") + kBitKeys[i], bits.at(i) ? "true" : "false"});
  }
  for (std::size_t i = 0; i < 4; ++i) {
    pairs.emplace_back(kNumberKeys[i].first, numbers.at(i));
    items.push_back({"mox", kNumberKeys[i].second, numbers.at(i)});
  }
  std::vector<std::string> trace;
  if (event) trace.push_back(Event("APP", "Hardware", "success", "gpu-sniffer", items));
  trace.push_back(Group("GPUConfiguration", "gpu_sniffer_results", pairs));
  return trace;
}

const std::string kFailureEvent =
    Event("APP", "Hardware", "failure", "gpu-sniffer",
          {{"event", "error_type", "timeout"}, {"content", "status", "lost"}, {"event", "context_sequence", "3"}});

struct SnifferCase {
  const char* name;
  bool switchOn;
  SnifferArgs args;
  std::vector<bool> bits;
  std::vector<std::string> numbers;
};

class SnifferReport : public HostTest, public ::testing::WithParamInterface<SnifferCase> {};

TEST_P(SnifferReport, ConcurrentFirstCallsReportOnceAndLaterCallsNothing) {
  const SnifferCase& c = GetParam();
  if (!c.switchOn) SetSwitch("false");
  Velmark::LogGPUSnifferFailure("timeout", "lost", 3);  // touches no sniffer state
  CallConcurrently([&] { LogSniffer(c.args); });
  std::vector<std::string> expected;
  if (c.switchOn) expected.push_back(kFailureEvent);
  for (std::string& line : SnifferTrace(c.bits, c.numbers, c.switchOn)) expected.push_back(std::move(line));
  velmark_test::ExpectInCallOrder(recorder_->Since(mark_));
  EXPECT_EQ(Take(), expected);

  // Reported, even with the switch off: nothing more, whatever the arguments.
  RemoveSwitch();
  LogSniffer({0xFFu, 1, 1, 1.0f, 1.0f});
  host::SetUsageLoggerPresent(false);
  LogSniffer({0xFFu, 1, 1, 1.0f, 1.0f});
  EXPECT_EQ(host::PendingTaskCount(), 0u);
  Velmark::LogGPUSnifferFailure("timeout", "lost", 3);
  EXPECT_EQ(Take(), std::vector<std::string>{kFailureEvent});
}

INSTANTIATE_TEST_SUITE_P(Flags, SnifferReport,
                         ::testing::Values(SnifferCase{"TotalFailure",
                                                       true,
                                                       {0u, 0u, 0u, 0.0f, 0.0f},
                                                       {true, false, false, false, false, false, false, false, false},
                                                       {"0", "0", "0", "0"}},
                                           SnifferCase{"CpuCudaVulkan",
                                                       true,
                                                       {1u + 16u + 128u, 3u, 1u, 12.5f, 3.25f},
                                                       {false, true, false, false, false, true, false, false, true},
                                                       {"3", "1", "12.5", "3.25"}},
                                           SnifferCase{"HighBitsOnly",
                                                       true,
                                                       {0xFFFFFF00u, 4294967295u, 7u, 0.1f, 1e-05f},
                                                       {false, false, false, false, false, false, false, false, false},
                                                       {"4294967295", "7", "0.10000000149", "9.99999974738e-06"}},
                                           SnifferCase{"ShadersWithSwitchOff",
                                                       false,
                                                       {2u + 4u + 8u + 32u + 64u, 2u, 0u, 16.5f, 8.25f},
                                                       {false, false, true, true, true, false, true, true, false},
                                                       {"2", "0", "16.5", "8.25"}}),
                         [](const ::testing::TestParamInfo<SnifferCase>& info) {
                           return std::string(info.param.name);
                         });

class SnifferRetries : public HostTest {};

const std::string kCpuBoundTask = Task("cpu-bound", 500);

TEST_F(SnifferRetries, BudgetOfFiveIsSharedThenALoggedCallReports) {
  host::SetUsageLoggerPresent(false);
  // Without a CPU-bound executor the unit is spent and nothing is posted.
  host::SetCPUBoundExecutorPresent(false);
  LogSniffer({1u, 1u, 1u, 1.0f, 1.0f});
  EXPECT_EQ(host::PendingTaskCount(), 0u);
  EXPECT_TRUE(Take().empty());

  // Units two to five: the call and the three tasks it leads to post again.
  host::SetCPUBoundExecutorPresent(true);
  LogSniffer({2u, 2u, 2u, 2.0f, 2.0f});
  EXPECT_EQ(Take(), std::vector<std::string>{kCpuBoundTask});
  for (int task = 0; task < 3; ++task) {
    EXPECT_EQ(host::RunPendingTasks(), 1u);
    EXPECT_EQ(Take(), std::vector<std::string>{kCpuBoundTask}) << task;
  }
  // The sixth try finds the budget spent, as does any later call.
  EXPECT_EQ(host::RunPendingTasks(), 1u);
  LogSniffer({3u, 3u, 3u, 3.0f, 3.0f});
  EXPECT_EQ(host::PendingTaskCount(), 0u);
  EXPECT_TRUE(Take().empty());

  // A call that finds a logger still reports, with its own arguments.
  host::SetUsageLoggerPresent(true);
  LogSniffer({16u, 5u, 0u, 12.5f, 3.25f});
  EXPECT_EQ(Take(), SnifferTrace({false, false, false, false, false, true, false, false, false},
                                 {"5", "0", "12.5", "3.25"}, true));
}

TEST_F(SnifferRetries, PostedTaskReportsTheCallersValuesOnThreadedExecutors) {
  host::SetExecutorMode(host::ExecutorMode::Threaded);
  host::SetUsageLoggerPresent(false);
  // The logger comes as the retry is posted: the task on the host's thread
  // finds it.
  velmark_test::InstallLoggerOnPost(*recorder_, "cpu-bound");
  LogSniffer({1u + 16u + 128u, 3u, 1u, 12.5f, 3.25f});
  host::DrainTasks();

  std::vector<std::string> trace = Take();
  EXPECT_EQ(TakeLeading(trace, kCpuBoundTask), 1u);
  EXPECT_EQ(trace, SnifferTrace({false, true, false, false, false, true, false, false, true},
                                {"3", "1", "12.5", "3.25"}, true));
}

}  // namespace

// GPU configuration reports: device inventory, the capability probe (sniffer),
// benchmarks and experiments, renderer selection and driver resets.

#include <atomic>
#include <boost/bind/bind.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EventComposition.h"
#include "ModuleLifetime.h"
#include "StaticTables.h"
#include "Velmark/Velmark.h"
#include "moxcore/Executor.h"
#include "moxcore/OSComponent.h"
#include "moxcore/STLAllocator.h"

namespace Velmark {

using detail::EventItems;
using detail::GroupFields;
using detail::HeldGroup;
using detail::LoggerPtr;
using detail::LogRecord;
using detail::SendEvent;
using detail::WriteEventGroup;
using detail::WriteGroup;
using moxcore::UsageLogger;

namespace {

// ---- Process-wide state -----------------------------------------------------

// Claimed by the first LogPhysicalDevices call, whatever it finds.
std::atomic<bool> PhysicalDevicesReported{false};
// Claimed by the one LogGPUSniffer call that reports.
std::atomic<bool> SnifferReported{false};
// Sniffer calls that found no logger, counted up to the budget.
std::atomic<int> SnifferRetries{0};

// The sniffer's budget is shared by all its calls in the process, while each benchmark report
// starts with its own count of retries.
constexpr int kSnifferRetryBudget = 5;
constexpr int kSnifferRetryDelayMs = 500;
constexpr int kBenchmarkRetries = 5;
// With five retries a benchmark report waits at least 5 x 500 = 2500 ms in all before it is
// dropped.
constexpr std::chrono::milliseconds kBenchmarkRetryWait{500};

// Type of the OS components that are physical GPUs.
constexpr int kDisplayAdapterComponent = 1;

// Takes one unit of the sniffer's retry budget; false once it is spent. The
// count stops at the budget, so it cannot wrap however often it is asked.
bool ClaimSnifferRetry() {
  // A compare-and-swap loop keeps the test and the increment together. If two threads both read 4,
  // one stores 5; the other's exchange fails, reloads `taken` as 5 and returns false on the next
  // pass. A plain fetch_add would let the count run past the budget.
  int taken = SnifferRetries.load();
  do {
    if (taken >= kSnifferRetryBudget) return false;
  } while (!SnifferRetries.compare_exchange_weak(taken, taken + 1));
  return true;
}

// Benchmark number rule: the product in single precision, truncated toward
// zero to an unsigned 64-bit count. NaN and negative products give 0, and
// products at or above 2^64 give the largest count, where a plain conversion
// would be undefined.
std::uint64_t BenchmarkNumber(float value, float factor) {
  // For example, 1.5 with factor 1000 gives 1500, and 0.0005 gives a product of about 0.5, which
  // truncates to 0.
  const float product = value * factor;
  // Written as a negated comparison because every comparison with NaN is false; `product <= 0.0f`
  // would let NaN through to the conversion.
  if (!(product > 0.0f)) return 0;
  // The literal is 2^64, which a float holds exactly. The largest 64-bit count is not a float
  // value and would round up to 2^64 anyway, so the bound is tested with >=. Positive infinity
  // also ends here.
  if (product >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

// The two factors: 1000 for times (microseconds to nanoseconds) and the
// gigaflops figure, 1024 for bandwidths.
constexpr float kTimeFactor = 1000.0f;
// A bandwidth of 2.5 is thus reported as 2560, where the time factor would give 2500.
constexpr float kBandwidthFactor = 1024.0f;

// Serves the two run times, which are passed as separate arguments and so have no row in the field
// table.
std::uint64_t Times1000(float value) { return BenchmarkNumber(value, kTimeFactor); }

// The benchmark record's fields after the two run times, in the order of the
// record and of the event, each with its key in both and its factor.
struct BenchmarkField {
  // Both keys are string literals. The event keeps its key as a pointer, so a row must not point
  // to text that could go away before the event is sent.
  const char* recordKey;
  const char* eventKey;
  // A pointer to member lets one loop read any of the floats from whichever record it is given. A
  // row can name only float members of VXBenchmarkData.
  float VXBenchmarkData::*member;
  float factor;
};
// ReportBenchmark walks this table once for the record and once for the event, so a row added,
// removed or moved here changes both outputs together. Each row must carry the factor that fits
// its keys: kTimeFactor for the "_ns" times, kBandwidthFactor for the "_bw" figures.
constexpr BenchmarkField kBenchmarkFields[] = {
    {"host_mem_alloc_time_ns", "gpu_benchmark_host_mem_alloc_time_ns", &VXBenchmarkData::hostMemAllocTime, kTimeFactor},
    {"host_mem_map_time_ns", "gpu_benchmark_host_mem_map_time_ns", &VXBenchmarkData::hostMemMapTime, kTimeFactor},
    {"host_mem_write_bw", "gpu_benchmark_host_mem_write_bw", &VXBenchmarkData::hostMemWriteBw, kBandwidthFactor},
    {"host_mem_unmap_time_ns", "gpu_benchmark_host_mem_unmap_time_ns", &VXBenchmarkData::hostMemUnmapTime, kTimeFactor},
    {"device_mem_alloc_time_ns", "gpu_benchmark_device_mem_alloc_time_ns", &VXBenchmarkData::deviceMemAllocTime,
     kTimeFactor},
    {"host_device_transfer_bw", "gpu_benchmark_host_device_transfer_bw", &VXBenchmarkData::hostDeviceTransferBw,
     kBandwidthFactor},
    {"device_mem_read_bw", "gpu_benchmark_device_mem_read_bw", &VXBenchmarkData::deviceMemReadBw, kBandwidthFactor},
    {"device_mem_write_bw", "gpu_benchmark_device_mem_write_bw", &VXBenchmarkData::deviceMemWriteBw, kBandwidthFactor},
    {"device_gflops", "gpu_benchmark_device_gflops", &VXBenchmarkData::deviceGigaflops, kTimeFactor},
    {"device_host_transfer_bw", "gpu_benchmark_device_host_transfer_bw", &VXBenchmarkData::deviceHostTransferBw,
     kBandwidthFactor},
    {"host_mem_free_time_ns", "gpu_benchmark_host_mem_free_time_ns", &VXBenchmarkData::hostMemFreeTime, kTimeFactor},
    {"device_mem_free_time_ns", "gpu_benchmark_device_mem_free_time_ns", &VXBenchmarkData::deviceMemFreeTime,
     kTimeFactor},
    {"kernel_overhead_time_ns", "gpu_benchmark_kernel_overhead_time_ns", &VXBenchmarkData::kernelOverheadTime,
     kTimeFactor},
};

// `field.member` binds before `.*`, so this reads the member the row selects and scales it by that
// row's factor. Both outputs use this function and therefore carry the same number.
std::uint64_t FieldNumber(const VXBenchmarkData& data, const BenchmarkField& field) {
  return BenchmarkNumber(data.*field.member, field.factor);
}

// Sleeps until a deadline on the steady clock, whatever wakes the thread early.
void SleepFor(std::chrono::milliseconds wait) {
  // The deadline is fixed once, before the loop, so early wake-ups cannot stretch or shorten the
  // total wait. A zero or negative wait returns without sleeping.
  const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + wait;
  for (std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now(); now < deadline;
       now = std::chrono::steady_clock::now()) {
    // Sleeps just for what is left: woken after 200 of 500 ms, the next pass asks for about 300
    // ms.
    std::this_thread::sleep_for(deadline - now);
  }
}

// The renderer's framework name: "Software" for nil, the table's name for an
// identifier of the table, otherwise the identifier's text.
UTF8String RendererName(const Guid& renderer) {
  // Nil is tested before the table, so a nil identifier gives "Software" whatever the rows hold.
  if (renderer == Guid()) return UTF8String("Software");
  for (const detail::RendererRow& row : detail::RendererTable()) {
    // The row's text is turned into a Guid and compared by value, so the comparison does not
    // depend on how the identifier is spelled. The first matching row wins.
    if (Guid(row.identifierText, std::strlen(row.identifierText)) == renderer) return row.frameworkName;
  }
  // An identifier outside the table is still reported, in its own text form, so unknown renderers
  // stay distinguishable.
  return renderer.AsUTF8String();
}

// The access path item's text, written through a host string stream.
UTF8String AccessPathText(const char* path) { return detail::UpToFirstNul(UTF8String(path)); }

// The bits of the sniffer's flags, from the lowest.
enum SnifferBit : unsigned int {
  // The values are bit positions, not masks, and must go through Bit. Flags of 18 (binary 10010)
  // have bits 1 and 4 set, which means kShaders444 and kHasCuda.
  kCpuOnly = 0,
  kShaders444 = 1,
  kShaders422 = 2,
  kShaders420 = 3,
  kHasCuda = 4,
  kHasOpenCL = 5,
  kHasMetal = 6,
  kHasVulkan = 7,
};

// Shifts the wanted bit down to position 0 and masks off the rest: for flags 18 and kHasCuda, 18
// >> 4 is 1, giving true; for kShaders422, 18 >> 2 is 4, whose lowest bit is 0, giving false.
bool Bit(unsigned int flags, SnifferBit bit) { return ((flags >> bit) & 1u) != 0; }

// ---- Benchmark --------------------------------------------------------------

void ReportBenchmark(const std::string& deviceName, const std::string& framework, unsigned int benchmarkResult,
                     float warmupRunTime, float benchmarkRunTime, const VXBenchmarkData& data,
                     const LoggerPtr& logger) {
  // WriteGroup releases the group before it returns, so this record is complete before the event
  // is built, unlike the reports that use HeldGroup.
  WriteGroup(logger, "GPUConfiguration", "vx_benchmark_results", [&](GroupFields& fields) {
    fields.Add("device_name", deviceName);
    fields.Add("device_framework", framework);
    fields.Add("benchmark_result", benchmarkResult);
    fields.Add("warmup_run_time_ns", Times1000(warmupRunTime));
    fields.Add("benchmark_run_time_ns", Times1000(benchmarkRunTime));
    // The table's fields follow the run times in table order; the event below repeats the same
    // walk with the other key.
    for (const BenchmarkField& field : kBenchmarkFields) fields.Add(field.recordKey, FieldNumber(data, field));
  });
  // The enable switch governs this event alone; the record above is written whatever it says.
  SendEvent({"APP", "Startup", "complete", "gpu-benchmark"}, [&](EventItems& items) {
    items.Add("mox", "gpu_device_name", deviceName);
    items.Add("mox", "gpu_device_framework", framework);
    items.Add("mox", "gpu_benchmark_result", benchmarkResult);
    items.Add("mox", "gpu_benchmark_warmup_run_time_ns", Times1000(warmupRunTime));
    items.Add("mox", "gpu_benchmark_run_time_ns", Times1000(benchmarkRunTime));
    for (const BenchmarkField& field : kBenchmarkFields) items.Add("mox", field.eventKey, FieldNumber(data, field));
  });
}

// Waits for the usage logger: reports once it exists; otherwise, while retries
// are left, sleeps and hands a copy of the report to a new pre-termination
// executor. The first wait blocks the thread of the original call.
void RetryBenchmark(const std::string& deviceName, const std::string& framework, unsigned int benchmarkResult,
                    float warmupRunTime, float benchmarkRunTime, const VXBenchmarkData& data, int retriesLeft) {
  // The logger is looked up afresh on each attempt, since its absence is the reason for retrying.
  const LoggerPtr logger = UsageLogger::Get();
  if (logger) {
    ReportBenchmark(deviceName, framework, benchmarkResult, warmupRunTime, benchmarkRunTime, data, logger);
    return;
  }
  // Starting from 5, attempts run with 5, 4, 3, 2, 1 and 0 retries left. The last one still looks
  // for the logger but neither sleeps nor posts, and the report is dropped.
  if (retriesLeft < 1) return;
  // The wait happens here, before the hand-over, so the task is posted with a delay of 0. Later
  // attempts sleep on the thread that runs the task.
  SleepFor(kBenchmarkRetryWait);
  // boost::bind stores copies of the strings and the record.
  std::function<void()> task = boost::bind(&RetryBenchmark, deviceName, framework, benchmarkResult, warmupRunTime,
                                           benchmarkRunTime, data, retriesLeft - 1);
  // The posted task runs code of this module after the caller may have returned, so this comes
  // before the hand-over.
  detail::KeepModuleLoaded();
  // The next attempt owns its arguments through the bound copies, so the caller's strings and
  // benchmark record may be gone by the time it runs.
  moxcore::threads::CallAsync(moxcore::threads::CreatePreTerminationExecutor(), std::move(task), 0);
}

// ---- Capability probe ---------------------------------------------------------

// Without a logger the probe call is made again later on the CPU-bound
// executor, while the process-wide retry budget lasts. Without that executor
// the retry is spent and nothing is posted.
void RetrySnifferLater(unsigned int snifferFlags, unsigned int runCount, unsigned int timeoutCount,
                       float totalExecutionMs, float maxExecutionMs) {
  // The budget is claimed first, so calls made after it is spent return without asking for an
  // executor.
  if (!ClaimSnifferRetry()) return;
  const std::shared_ptr<moxcore::threads::Executor> executor = moxcore::threads::GetCPUBoundExecutor();
  if (!executor) return;
  // Captures the five numbers by value, since the parameters are gone when the task runs. The task
  // goes back through LogGPUSniffer, which checks again whether another call has reported and may
  // claim a further retry if there is still no logger.
  std::function<void()> task = [=] {
    LogGPUSniffer(snifferFlags, runCount, timeoutCount, totalExecutionMs, maxExecutionMs);
  };
  detail::KeepModuleLoaded();
  // The delay is handed to CallAsync rather than slept here, so the probe's caller does not wait
  // out the 500 ms as a benchmark's caller would.
  moxcore::threads::CallAsync(executor, std::move(task), kSnifferRetryDelayMs);
}

// ---- Stability --------------------------------------------------------------

void LogStability(const char* recordValue, const char* eventName, int errorCode, const std::string& errorDescription) {
  // A missing logger costs just the record, because LogRecord ignores a null one; the event is
  // still sent. The error code and description appear in the event alone.
  const LoggerPtr logger = UsageLogger::Get();
  LogRecord(logger, "GPUConfiguration", "Stability", UTF8String(recordValue));
  // The event keeps `eventName` as a pointer until it is sent. The callers pass literals, which
  // meets that need.
  SendEvent({"OPERATIONAL", "Performance", "success", eventName}, [&](EventItems& items) {
    items.Add("event", "error_code", errorCode);
    items.Add("event", "error_desc", errorDescription);
  });
}

}  // namespace

// ---- GPU device inventory ---------------------------------------------------

void LogVXDevice(const std::string& deviceName, std::uint64_t totalMemoryBytes, const std::string& framework,
                 unsigned int deviceIndex, const std::string& vendor, const std::string& deviceType, double version,
                 bool integrated, double computeCapability, int instructionWidth) {
  // Each value's text is made once and serves both the record and the event,
  // where most values appear twice.
  const UTF8String name = detail::ToText(deviceName);
  // The texts are already UTF8String when they reach Add, which then uses them unchanged; no
  // number is formatted a second time.
  const UTF8String memory = detail::ToText(totalMemoryBytes);
  const UTF8String frameworkText = detail::ToText(framework);
  const UTF8String index = detail::ToText(deviceIndex);
  const UTF8String vendorText = detail::ToText(vendor);
  const UTF8String type = detail::ToText(deviceType);
  // Doubles are printed with 17 significant digits, enough to restore the exact value: 1.5 reads
  // "1.5", while 1.1 reads "1.1000000000000001".
  const UTF8String versionText = detail::ToText(version);
  const UTF8String capability = detail::ToText(computeCapability);
  const UTF8String width = detail::ToText(instructionWidth);

  // There is no early return for a missing logger: WriteGroup then skips its fields, and the event
  // still goes out.
  const LoggerPtr logger = UsageLogger::Get();
  WriteGroup(logger, "GPUConfiguration", "gpu_device", [&](GroupFields& fields) {
    fields.Add("name", name);
    fields.Add("totalmemorybytes", memory);
    fields.Add("framework", frameworkText);
    fields.Add("index", index);
    fields.Add("vendor", vendorText);
    fields.Add("type", type);
    fields.Add("version", versionText);
    // The flag is passed as a bool and not as prepared text, so the record uses the group's own
    // boolean Add; the event turns it into "true" or "false".
    fields.Add("integrated", integrated);
    fields.Add("computecapability", capability);
    fields.Add("instructionwidth", width);
  });
  // Items come in pairs, a "mox" key followed by a general key with the same text. The instruction
  // width at the end has no second key.
  SendEvent({"APP", "Hardware", "info", "gpu-logical-device"}, [&](EventItems& items) {
    items.Add("mox", "gpu_device_name", name);
    items.Add("content", "name", name);
    items.Add("mox", "gpu_device_framework", frameworkText);
    items.Add("content", "action", frameworkText);
    items.Add("mox", "gpu_total_memory_bytes", memory);
    items.Add("content", "size", memory);
    items.Add("mox", "gpu_device_index", index);
    items.Add("ui", "sequence", index);
    items.Add("mox", "gpu_device_vendor", vendorText);
    items.Add("content", "author", vendorText);
    items.Add("mox", "gpu_device_type", type);
    items.Add("content", "type", type);
    items.Add("mox", "gpu_device_version", versionText);
    items.Add("content", "version", versionText);
    items.Add("mox", "gpu_device_integrated", integrated);
    items.Add("content", "status", integrated);
    items.Add("mox", "gpu_device_computecapability", capability);
    items.Add("content", "mimetype", capability);
    items.Add("mox", "gpu_device_instruction_width", width);
  });
}

void LogPhysicalDevices() {
  // The exchange sets the flag and returns its old value in one step, so of several threads
  // calling at once just one goes on. The flag is never cleared: if the logger or the registry is
  // missing below, later calls do not try again.
  if (PhysicalDevicesReported.exchange(true)) return;
  const LoggerPtr logger = UsageLogger::Get();
  const std::shared_ptr<moxcore::OSComponentRegistry> registry = moxcore::OSComponentRegistry::Get(false);
  if (!logger || !registry) return;

  // Holds the two texts of one component, so that each is asked for once and used in both the
  // record and the event.
  struct PhysicalDevice {
    UTF8String driverVersion;
    UTF8String name;
  };
  const std::vector<std::shared_ptr<moxcore::OSComponent>> components =
      registry->GetComponentsOfType(kDisplayAdapterComponent);
  std::vector<PhysicalDevice, moxcore::allocator::STLAllocator<PhysicalDevice>> devices;
  // Sized for every component up front, so the push_back calls below do not reallocate.
  devices.reserve(components.size());
  for (const std::shared_ptr<moxcore::OSComponent>& component : components) {
    // All components are read before the first record is opened, so no group is held open while
    // the components are being queried.
    UTF8String driverVersion = component->GetVersionAsString();
    UTF8String name = component->GetName();
    devices.push_back({std::move(driverVersion), std::move(name)});
  }

  for (const PhysicalDevice& device : devices) {
    // Declared inside the loop, so each device's group is released at the end of its own pass,
    // after that device's event and before the next group is created.
    HeldGroup group(logger, "GPUConfiguration", "physical_gpu_device");
    group.Fill([&](GroupFields& fields) {
      fields.Add("name", device.name);
      fields.Add("driver_version", device.driverVersion);
    });
    SendEvent({"APP", "Hardware", "info", "gpu-physical-device"}, [&](EventItems& items) {
      items.Add("mox", "gpu_device_name", device.name);
      items.Add("content", "name", device.name);
      items.Add("mox", "gpu_driver_version", device.driverVersion);
      items.Add("content", "version", device.driverVersion);
    });
  }
  // Written once after all devices. With no components the loop is skipped and the count is still
  // recorded as "0". The cast picks the 64-bit text rule whatever the width of size_t.
  LogRecord(logger, "GPUConfiguration", "NumPhysicalDevices",
            detail::ToText(static_cast<std::uint64_t>(components.size())));
}

// Writes a single record and sends no event. Without a logger it does nothing, and the count is
// not kept for later.
void LogLogicalDeviceCount(unsigned int deviceCount) {
  LogRecord(UsageLogger::Get(), "GPUConfiguration", "NumCUDADevices", detail::ToText(deviceCount));
}

// ---- GPU capability probe ---------------------------------------------------

void LogGPUSniffer(unsigned int snifferFlags, unsigned int runCount, unsigned int timeoutCount, float totalExecutionMs,
                   float maxExecutionMs) {
  // A plain read that turns away calls made after the report without looking up the logger. It
  // claims nothing: two calls can both pass it, and the exchange below decides between them.
  if (SnifferReported.load()) return;
  const LoggerPtr logger = UsageLogger::Get();
  // The flag is still unset here, so a call that finds no logger leaves the report open for its
  // own retry or for any later call.
  if (!logger) {
    RetrySnifferLater(snifferFlags, runCount, timeoutCount, totalExecutionMs, maxExecutionMs);
    return;
  }
  // The claim comes after the logger is found. Claiming earlier would let a call without a logger
  // use up the one report, and its retry would then stop at the first check.
  if (SnifferReported.exchange(true)) return;  // another call reports

  // Total failure means that no bit at all is set. A flags value of 1 is no total failure: it
  // reports cpu_only as true and the other capabilities as false.
  const bool totalFailure = snifferFlags == 0;
  HeldGroup group(logger, "GPUConfiguration", "gpu_sniffer_results");
  // An empty group skips these fields, but the report stays claimed and the event is still sent.
  group.Fill([&](GroupFields& fields) {
    fields.Add("total_failure", totalFailure);
    fields.Add("cpu_only", Bit(snifferFlags, kCpuOnly));
    fields.Add("shaders_444", Bit(snifferFlags, kShaders444));
    fields.Add("shaders_422", Bit(snifferFlags, kShaders422));
    fields.Add("shaders_420", Bit(snifferFlags, kShaders420));
    fields.Add("has_cuda", Bit(snifferFlags, kHasCuda));
    fields.Add("has_opencl", Bit(snifferFlags, kHasOpenCL));
    fields.Add("has_metal", Bit(snifferFlags, kHasMetal));
    fields.Add("has_vulkan", Bit(snifferFlags, kHasVulkan));
    fields.Add("number_sniffer_runs", runCount);
    fields.Add("number_sniffer_timeouts", timeoutCount);
    fields.Add("total_execution_time_ms", totalExecutionMs);
    fields.Add("max_execution_time_ms", maxExecutionMs);
  });
  // Carries the same values as the record, under different keys. If the switch is off at this
  // moment the event is lost for the process, since the report has already been claimed.
  SendEvent({"APP", "Hardware", "success", "gpu-sniffer"}, [&](EventItems& items) {
    items.Add("mox", "sniffer_total_failure", totalFailure);
    items.Add("mox", "sniffer_cpu_only", Bit(snifferFlags, kCpuOnly));
    items.Add("mox", "sniffer_shaders_444", Bit(snifferFlags, kShaders444));
    items.Add("mox", "sniffer_shaders_422", Bit(snifferFlags, kShaders422));
    items.Add("mox", "sniffer_shaders_420", Bit(snifferFlags, kShaders420));
    items.Add("mox", "sniffer_has_cuda", Bit(snifferFlags, kHasCuda));
    items.Add("mox", "sniffer_has_opencl", Bit(snifferFlags, kHasOpenCL));
    items.Add("mox", "sniffer_has_metal", Bit(snifferFlags, kHasMetal));
    items.Add("mox", "sniffer_has_vulkan", Bit(snifferFlags, kHasVulkan));
    items.Add("mox", "sniffer_num_runs", runCount);
    items.Add("mox", "sniffer_num_timeouts", timeoutCount);
    items.Add("mox", "sniffer_total_execution_time_ms", totalExecutionMs);
    items.Add("mox", "sniffer_max_execution_time_ms", maxExecutionMs);
  });
}

// Stands apart from the successful report: it neither reads nor sets SnifferReported, so each call
// sends an event while the switch is on. It writes no record and needs no logger.
void LogGPUSnifferFailure(std::string errorType, std::string status, unsigned int contextSequence) {
  SendEvent({"APP", "Hardware", "failure", "gpu-sniffer"}, [&](EventItems& items) {
    items.Add("event", "error_type", errorType);
    items.Add("content", "status", status);
    items.Add("event", "context_sequence", contextSequence);
  });
}

// ---- GPU benchmark and experiments ------------------------------------------

void LogVXBenchmark(const std::string& deviceName, const std::string& framework, unsigned int benchmarkResult,
                    float warmupRunTime, float benchmarkRunTime, const VXBenchmarkData& data) {
  // Nothing marks a benchmark as reported, so each call makes its own report. With a logger that
  // happens on the calling thread before the return.
  const LoggerPtr logger = UsageLogger::Get();
  if (logger) {
    ReportBenchmark(deviceName, framework, benchmarkResult, warmupRunTime, benchmarkRunTime, data, logger);
  } else {
    // Looks for the logger once more and, if there is still none, blocks the caller for at least
    // 500 ms before the report moves to an executor.
    RetryBenchmark(deviceName, framework, benchmarkResult, warmupRunTime, benchmarkRunTime, data, kBenchmarkRetries);
  }
}

void LogVXExperiments(const std::string& deviceName, const std::string& framework, const VXExperimentData& data) {
  // The record is the sole output here: no event follows, and without a logger the data is dropped
  // with no retry.
  WriteGroup(UsageLogger::Get(), "GPUConfiguration", "gpu_experiments", [&](GroupFields& fields) {
    fields.Add("device_name", deviceName);
    fields.Add("device_framework", framework);
    fields.Add("experiment_name", data.name);
    fields.Add("experiment_status", data.status);
    // The keys count from 1 and the array from 0, so experiment_result_1 is result[0] and
    // experiment_result_5 is result[4].
    fields.Add("experiment_result_1", data.result[0]);
    fields.Add("experiment_result_2", data.result[1]);
    fields.Add("experiment_result_3", data.result[2]);
    fields.Add("experiment_result_4", data.result[3]);
    fields.Add("experiment_result_5", data.result[4]);
  });
}

// ---- Renderer selection -----------------------------------------------------

void LogNewProjectRenderer(const Guid& renderer, const Guid& otherRenderer) {
  const LoggerPtr logger = UsageLogger::Get();
  // The record keeps the identifier's own text, while the event below gives the framework name, so
  // a nil renderer reads "Software" in the event alone.
  LogRecord(logger, "ProjectCreated", "AcceleratedRendererID", renderer.AsUTF8String());
  SendEvent({"PROJECTS", "Settings", "set", "project-renderer"}, [&](EventItems& items) {
    items.Add("event", "value", RendererName(renderer));
    items.Add("content", "name", RendererName(otherRenderer));
    // LogSwitchRenderer sends an event with the same header; this path text tells a new project
    // from a changed setting.
    items.Add("mox", "ui_path_to_access", AccessPathText("via:create-project"));
  });
}

void LogSwitchRenderer(const Guid& newRenderer, const Guid& oldRenderer) {
  const LoggerPtr logger = UsageLogger::Get();
  // Selecting the renderer already in use is no change, so it leaves neither a record nor an
  // event.
  if (newRenderer == oldRenderer) return;
  // This record has an event name of its own, "RendererChanged", and is released before the
  // analytics event is built. Both identifiers are written as plain text, without the table's
  // names.
  WriteEventGroup(logger, "Project", "RendererChanged", "project_renderer_changed", [&](GroupFields& fields) {
    fields.Add("OldRenderer", oldRenderer.AsUTF8String());
    fields.Add("NewRenderer", newRenderer.AsUTF8String());
  });
  SendEvent({"PROJECTS", "Settings", "set", "project-renderer"}, [&](EventItems& items) {
    // The new renderer goes under "value" and the one it replaces under "name".
    items.Add("event", "value", RendererName(newRenderer));
    items.Add("content", "name", RendererName(oldRenderer));
    items.Add("mox", "ui_path_to_access", AccessPathText("via:project-settings"));
  });
}

// Leaves the same name the renderer events use, so an identifier outside the table appears as its
// own text.
void LeaveTrailForCurrentRenderer(const Guid& renderer) {
  detail::LeaveMarker("gpu-renderer", moxcore::StringValue(RendererName(renderer)));
}

// ---- Stability --------------------------------------------------------------

void LogTDREvent(int errorCode, const std::string& errorDescription) {
  // Detection and recovery share LogStability and differ in the record value and the event name.
  // Neither is limited to one report per process.
  LogStability("TDR", "tdr-detected", errorCode, errorDescription);
}

void LogTDRRecovery(int errorCode, const std::string& errorDescription) {
  LogStability("TDRRecovered", "tdr-recovery", errorCode, errorDescription);
}

void LeaveTrailForSystemGPUType(bool integratedPresent, bool discretePresent) {
  // Both present gives "hybrid" and neither gives "invalid"; one alone gives its "-only" text. A
  // marker is left in all four cases, so finding no GPU is visible too.
  const char* text = discretePresent ? (integratedPresent ? "hybrid" : "discrete-only")
                                     : (integratedPresent ? "integrated-only" : "invalid");
  detail::LeaveMarker("gpu-env", moxcore::StringValue(UTF8String(text), UTF8String()));
}

}  // namespace Velmark

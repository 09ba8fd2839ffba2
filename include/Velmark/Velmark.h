#pragma once

// Velmark: GPU usage analytics for the host application.
//
// Every function may be called on any host thread. None reports failure: a
// missing usage logger, group or setting makes its output silently absent,
// and an exception thrown by a host service reaches the caller unchanged.
// Analytics events are sent only while the debug-database entry
// "Velmark.EnableQELLogging" is exactly "true" (no entry counts as "true"),
// except "monitor-detected", which LogMonitorDetected sends whatever the entry
// says. Usage-logger records, trail markers, the kernel-loading activity,
// executor tasks and aggregates never depend on it.
//
// Every output, its items in order, their text rules, units and sources are
// listed in catalog/velmark-catalog.json and in the pages generated from it,
// docs/reference/ (one page per function and per output).
//
// Number texts: int as "%i", unsigned int as "%u", std::uint64_t as "%llu",
// float widened to double with "%.12g", double with "%.17g", bool as "true"
// or "false"; std::string arguments up to their first NUL byte. No text
// depends on the process locale.
//
// Events reach the sink the host installs with
// moxappsupport::QELUsageLogger::Install, records the logger of
// moxcore::UsageLogger::Install (docs/host-contract.md has every rule).
//
// ABI: the signatures carry std::string, UTF8String and boost::optional, so the
// module and its host must be built by one compiler and standard library.
// New functions and new enumerators at the end of an enumeration keep the
// interface compatible; changing a record's layout or renumbering an
// enumerator breaks it.

#include <boost/any.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "Velmark/Export.h"
#include "Velmark/Version.h"
#include "moxcore/DebugStatisticCounter.h"
#include "moxcore/Guid.h"
#include "moxcore/Rect.h"
#include "moxcore/RecursiveMutex.h"
#include "moxcore/STLAllocator.h"
#include "moxcore/UTF8String.h"

namespace Velmark {

using moxcore::DebugStatisticCounterOverall;
using moxcore::Guid;
using moxcore::RectT;
using moxcore::UTF8String;

// Keys of the session statistics.
enum SessionLogKey : std::int32_t {
  // The one session-wide statistic. The module does not interpret its
  // samples: the host chooses what it measures and in which unit (the demo
  // session and velmark-host probe feed frame blit times in milliseconds).
  SessionKey0 = 0,
};

// Outcome of connecting a display surface with its renderer. Flushes report
// the counts under "Device", "Host", "DifferentAdapter",
// "DeviceInteropFailure", "InteropValidationError", "CatastrophicError"
// (record) and display_renderer_interop_{device, host, different_adapter,
// interop_error, validation_error, complete_failure}_count (event).
enum SurfaceRendererInteropResult : std::int32_t {
  Device = 0,
  Host = 1,
  DifferentAdapter = 2,
  DeviceInteropFailure = 3,
  InteropValidationError = 4,
  CatastrophicError = 5,
};

// One GPU benchmark run. Each field is multiplied in single precision by its
// factor, truncated toward zero to an unsigned 64-bit count (NaN and negative
// products give 0) and reported under its key, in the record
// "vx_benchmark_results" as it is and in the event "gpu-benchmark" after
// "gpu_benchmark_":
//   times (...Time), in microseconds: x 1000, reported in nanoseconds under
//     "<name>_time_ns", for example hostMemAllocTime -> "host_mem_alloc_time_ns";
//   bandwidths (...Bw), as measured: x 1024, under "<name>_bw", for example
//     hostDeviceTransferBw -> "host_device_transfer_bw";
//   deviceGigaflops: x 1000, under "device_gflops".
struct VXBenchmarkData {
  float hostMemAllocTime = 0;
  float hostMemMapTime = 0;
  float hostMemWriteBw = 0;
  float hostMemUnmapTime = 0;
  float deviceMemAllocTime = 0;
  float hostDeviceTransferBw = 0;
  float deviceMemReadBw = 0;
  float deviceMemWriteBw = 0;
  float deviceGigaflops = 0;
  float deviceHostTransferBw = 0;
  float hostMemFreeTime = 0;
  float deviceMemFreeTime = 0;
  float kernelOverheadTime = 0;
};

// One named GPU experiment: "experiment_name" (up to the first NUL),
// "experiment_status" and "experiment_result_1" to "_5" (float texts) of the
// record "gpu_experiments".
struct VXExperimentData {
  std::string name;
  std::int32_t status = 0;
  float result[5] = {0, 0, 0, 0, 0};
};

// ---- Session ----------------------------------------------------------------

// Creates the session aggregates ("frame_blit_time", "InteropLogging",
// "SessionLogging") and reports whether this is a remote session. A second
// call keeps the existing counts.
VELMARK_API void Initialize();
// Removes the session aggregates without flushing them and empties the group
// registry. Harmless before Initialize and when repeated.
VELMARK_API void Terminate();
// Record "SystemConfiguration"/"RemoteSession" (with a logger) and, in a remote
// session, the "remote-os-session" event.
VELMARK_API void LogRemoteSession();

// ---- Accumulator registry -----------------------------------------------------

namespace Accumulator {

using GroupRegistry = std::unordered_map<std::string, boost::any, std::hash<std::string>, std::equal_to<std::string>,
                                         moxcore::allocator::STLAllocator<std::pair<const std::string, boost::any>>>;

// The process-wide registry of named aggregate groups. Hold
// GetGroupManagerLock() while reading or changing it or any group in it.
VELMARK_API GroupRegistry& GetGroupManager();
// The one recursive lock guarding the registry and all its groups.
VELMARK_API moxcore::threads::RecursiveMutex& GetGroupManagerLock();

// The timeout of every wait for the registry lock, the module's own included:
// a longer wait is reported to the host, which goes on waiting.
inline const moxcore::threads::RecursiveMutex::Timeout kRegistryLockTimeout{60000};

// Holds the registry lock from construction to the end of the scope, also
// when an exception passes:
//
//   {
//     Velmark::Accumulator::RegistryLock lock;
//     for (const auto& entry : Velmark::Accumulator::GetGroupManager()) ...
//   }
class RegistryLock {
 public:
  RegistryLock() : mutex_(GetGroupManagerLock()) { mutex_.Lock(nullptr, kRegistryLockTimeout); }
  ~RegistryLock() { mutex_.Unlock(); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

 private:
  moxcore::threads::RecursiveMutex& mutex_;
};

}  // namespace Accumulator

// ---- Session statistics -------------------------------------------------------

// Adds a sample to the key's running statistic; dropped outside a session
// (before Initialize or after Terminate) or for an unknown key. Allocates
// nothing.
VELMARK_API void LogSessionValue(SessionLogKey logKey, double value);
// A copy of the key's statistic; empty outside a session or for an unknown key.
VELMARK_API boost::optional<DebugStatisticCounterOverall<double>> GetSessionLoggingValue(SessionLogKey logKey);
// Empties every session statistic.
VELMARK_API void ResetSessionLogging();

// ---- Display/renderer interop tally ------------------------------------------

// Counts one interop outcome; values outside the enumeration are dropped, and
// so is every call outside a session (before Initialize or after Terminate).
// Allocates nothing.
VELMARK_API void LogSurfaceInterop(SurfaceRendererInteropResult result);
// Reports and zeroes the outcome counts (record "display_renderer_interop"
// and event "aggregated-display-renderer-interaction"). Nothing when no
// outcome was counted; without a logger the counts wait for the next flush.
VELMARK_API void FlushInteropLogging(const UTF8String& displayFramework, const UTF8String& rendererFramework);

// ---- Frame blit times ---------------------------------------------------------

// Counts one frame blit time, in milliseconds, in every frame-rate band whose
// bounds include it (a time on an inner bound such as 20 counts in both); the
// bands are 0, 1000/240, 1000/120, 1000/90, 1000/60, 20, 1000/30, 1000/24,
// 1000/12, 200 and 10000 ms. NaN, negative times and times above 10000 ms are
// dropped, and so is every call outside a session (before Initialize or after
// Terminate). Allocates nothing.
VELMARK_API void LogTimeInBucket(double blitTimeMs);
// Reports and zeroes the frame-rate band counts (event
// "aggregated-blit-performance", record "frame_blit_time"). Nothing when no
// time was counted; without a logger the event is sent but the counts stay
// for the next flush.
VELMARK_API void FlushTimeBucketLogging();

// ---- GPU device inventory -----------------------------------------------------

// Record "gpu_device" (with a logger) and event "gpu-logical-device", on every
// call. totalMemoryBytes in bytes; deviceIndex within the framework; version
// and computeCapability as double texts (computeCapability is also the
// event's "content:mimetype"); integrated as the host's boolean text.
VELMARK_API void LogVXDevice(const std::string& deviceName, std::uint64_t totalMemoryBytes,
                             const std::string& framework, unsigned int deviceIndex, const std::string& vendor,
                             const std::string& deviceType, double version, bool integrated, double computeCapability,
                             int instructionWidth);
// The operating system's GPUs (OS components of type 1) and their driver
// versions, once per process: records "physical_gpu_device", events
// "gpu-physical-device" and the record "NumPhysicalDevices", only with a
// logger and a component registry. The first call claims the report even
// when it finds neither.
VELMARK_API void LogPhysicalDevices();
// Record "NumCUDADevices" (with a logger): the number of devices of the
// host's CUDA framework.
VELMARK_API void LogLogicalDeviceCount(unsigned int deviceCount);

// ---- GPU capability probe -----------------------------------------------------

// The probe summary, once per process: record "gpu_sniffer_results" and
// event "gpu-sniffer" (kind "success"), only with a logger. Without a logger
// it posts a retry (CallAsync argument 500) to the host's CPU-bound executor,
// at most five times in the process.
// snifferFlags: only the lowest eight bits are read, one boolean each:
//   bit 0 (1) "cpu_only"      bit 1 (2) "shaders_444"  bit 2 (4) "shaders_422"
//   bit 3 (8) "shaders_420"   bit 4 (16) "has_cuda"    bit 5 (32) "has_opencl"
//   bit 6 (64) "has_metal"    bit 7 (128) "has_vulkan"
// (event keys with "sniffer_" in front); "total_failure" is true exactly when
// the whole value is 0, so higher bits alone make every key false.
// runCount and timeoutCount are counts; totalExecutionMs and maxExecutionMs
// are milliseconds, reported as float texts.
VELMARK_API void LogGPUSniffer(unsigned int snifferFlags, unsigned int runCount, unsigned int timeoutCount,
                               float totalExecutionMs, float maxExecutionMs);
// Event "gpu-sniffer" of kind "failure", on every call (switch on); it does
// not touch the once-per-process success report.
VELMARK_API void LogGPUSnifferFailure(std::string errorType, std::string status, unsigned int contextSequence);

// ---- GPU benchmark and experiments --------------------------------------------

// Record "vx_benchmark_results" and event "gpu-benchmark", only with a logger.
// warmupRunTime and benchmarkRunTime are microseconds, reported in
// nanoseconds (x 1000, truncated, as the fields of VXBenchmarkData). Without
// a logger the report is retried on pre-termination executors (CallAsync
// argument 0) up to five times, every 500 ms; the first wait blocks the
// caller.
VELMARK_API void LogVXBenchmark(const std::string& deviceName, const std::string& framework,
                                unsigned int benchmarkResult, float warmupRunTime, float benchmarkRunTime,
                                const VXBenchmarkData& data);
// Record "gpu_experiments" (with a logger).
VELMARK_API void LogVXExperiments(const std::string& deviceName, const std::string& framework,
                                  const VXExperimentData& data);

// ---- Renderer selection -------------------------------------------------------

// Renderer identifiers: the module names the nil Guid "Software" and knows
//   3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F62 "CUDA"
//   8C1D4E77-2A9B-4F03-B6E5-71D0C2A9E418 "OpenCL"
//   A24E9B03-6C1F-4875-8D2A-5E9C0F7B1346 "Metal"
//   5D7B0E92-F341-4A6C-97B8-2C4E6A1D0F85 "Vulkan"
//   E09C3A51-7D24-4B8F-A160-9F3B5D2C7E04 "DirectX"
//   1B8F6D2E-04A7-4C39-8E51-D6A0F4B9C273 "Software"
// and reports any other identifier by its 36-character text. Records carry
// the identifier's text, events and the trail marker the name.

// Record "ProjectCreated"/"AcceleratedRendererID" (renderer's text) and event
// "project-renderer" (the two names, "via:create-project").
VELMARK_API void LogNewProjectRenderer(const Guid& renderer, const Guid& otherRenderer);
// Event group record "RendererChanged" and event "project-renderer"
// ("via:project-settings"); nothing when the two identifiers are equal.
VELMARK_API void LogSwitchRenderer(const Guid& newRenderer, const Guid& oldRenderer);
// Trail marker "gpu-renderer" with the renderer's name.
VELMARK_API void LeaveTrailForCurrentRenderer(const Guid& renderer);

// ---- Stability ----------------------------------------------------------------

// Record "Stability"/"TDR" and event "tdr-detected" (kind "success") with the
// error code and description; the record carries neither.
VELMARK_API void LogTDREvent(int errorCode, const std::string& errorDescription);
// Record "Stability"/"TDRRecovered" and event "tdr-recovery".
VELMARK_API void LogTDRRecovery(int errorCode, const std::string& errorDescription);
// Trail marker "gpu-env": "hybrid", "discrete-only", "integrated-only" or
// "invalid".
VELMARK_API void LeaveTrailForSystemGPUType(bool integratedPresent, bool discretePresent);

// ---- Kernel loading -----------------------------------------------------------

// Kernel loading: each report is one event, only while the switch is on.
// durationMs and thresholdMs are milliseconds (float texts); deviceIndex is
// the index within the framework; kernelOrder the module's position in the
// search order; kernelCount the number of kernels loaded.

// Event "gpu-kernel-load-excessive".
VELMARK_API void LogExcessiveLoadTime(const std::string& framework, int deviceIndex, const std::string& kernelName,
                                      float durationMs, float thresholdMs);
// Event "gpu-kernel-call".
VELMARK_API void LogFindModuleOrder(const std::string& framework, int deviceIndex, const std::string& kernelName,
                                    int kernelOrder);
// Event "load-gpu-kernels-all".
VELMARK_API void LogKernelLoadingComplete(const std::string& framework, int deviceIndex, int kernelCount,
                                          float durationMs);
// Event "gpu-kernel-not-preloaded".
VELMARK_API void LogNotPreloaded(const std::string& framework, int deviceIndex, const std::string& kernelName,
                                 float durationMs);
// Begin and end of the modal activity "VX::KernelLoad", forwarded unchecked.
VELMARK_API void BeginKernelLoadingActivity();
VELMARK_API void EndKernelLoadingActivity();

// ---- Display ------------------------------------------------------------------

// Event "initialize-display-framework" of kind "success".
VELMARK_API void LogInitializeDisplayFrameworkSuccess(const std::string& displayFramework, bool vsyncEnabled,
                                                      bool tearingSupported);
// Event "initialize-display-framework" of kind "failure".
VELMARK_API void LogInitializeDisplayFrameworkFailure(const std::string& displayFramework, const std::string& errorType,
                                                      const std::string& errorDescription);
// Event "monitor-detected", sent whatever the enable switch says. Only the
// width and height of bounds (pixels) are read; refreshRate in Hz (also under
// "content:author"); displayIndex is the host's index of the display.
VELMARK_API void LogMonitorDetected(const std::string& monitorName, const RectT<int>& bounds, int refreshRate,
                                    bool hdrSupportEnabled, bool hdrSupportExists, int displayIndex);
// Record "display_profile" and event "display-profile", only with a logger.
VELMARK_API void LogDisplayProfile(bool edrSupported, bool edrEnabled);

// ---- Surfaces -----------------------------------------------------------------

// Record "display_device" and event "display-device", only with a logger.
// Only the width and height of bounds (pixels) are read; scaleFactor is a
// plain factor (float text). The record keeps displayFramework up to its
// first NUL byte, the event the whole text.
VELMARK_API void LogSurface(const UTF8String& displayFramework, const RectT<int>& bounds, float scaleFactor);
// Trail markers "gpu-display" (displayName + "(" + displayDetail + ")", every
// byte) and "gpu-different-adapter" ("true" or "false", with an empty second
// text).
VELMARK_API void LeaveTrailForCurrentSurface(const std::string& displayName, const std::string& displayDetail,
                                             bool differentAdapter);

}  // namespace Velmark

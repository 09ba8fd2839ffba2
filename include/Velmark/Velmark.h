#pragma once

// Velmark: GPU usage analytics for the host application.
//
// Every function may be called on any host thread. None reports failure: a
// missing usage logger, group or setting makes its output silently absent,
// and an exception thrown by a host service reaches the caller unchanged.
// Analytics events are sent only while the debug-database entry
// "Velmark.EnableQELLogging" is "true" (the default); records, trail markers
// and aggregates do not depend on it.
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
  SessionKey0 = 0,
};

// Outcome of connecting a display surface with its renderer.
enum SurfaceRendererInteropResult : std::int32_t {
  Device = 0,
  Host = 1,
  DifferentAdapter = 2,
  DeviceInteropFailure = 3,
  InteropValidationError = 4,
  CatastrophicError = 5,
};

// One GPU benchmark run. Times in microseconds; bandwidths and gigaflops as
// measured.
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

// One named GPU experiment.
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

// Adds a sample to the key's running statistic; dropped outside a session or
// for an unknown key. Allocates nothing.
VELMARK_API void LogSessionValue(SessionLogKey logKey, double value);
// A copy of the key's statistic; empty outside a session or for an unknown key.
VELMARK_API boost::optional<DebugStatisticCounterOverall<double>> GetSessionLoggingValue(SessionLogKey logKey);
// Empties every session statistic.
VELMARK_API void ResetSessionLogging();

// ---- Display/renderer interop tally ------------------------------------------

// Counts one interop outcome; values outside the enumeration are dropped.
// Allocates nothing.
VELMARK_API void LogSurfaceInterop(SurfaceRendererInteropResult result);
// Reports and zeroes the outcome counts (record "display_renderer_interop"
// and event "aggregated-display-renderer-interaction"). Nothing when no
// outcome was counted; without a logger the counts wait for the next flush.
VELMARK_API void FlushInteropLogging(const UTF8String& displayFramework, const UTF8String& rendererFramework);

// ---- Frame blit times ---------------------------------------------------------

// Counts one frame blit time in its frame-rate bands; NaN, negative times and
// times above 10000 ms are dropped. Allocates nothing.
VELMARK_API void LogTimeInBucket(double blitTimeMs);
// Reports and zeroes the frame-rate band counts (event
// "aggregated-blit-performance", record "frame_blit_time").
VELMARK_API void FlushTimeBucketLogging();

// ---- GPU device inventory -----------------------------------------------------

// Record "gpu_device" (with a logger) and event "gpu-logical-device".
VELMARK_API void LogVXDevice(const std::string& deviceName, std::uint64_t totalMemoryBytes,
                             const std::string& framework, unsigned int deviceIndex, const std::string& vendor,
                             const std::string& deviceType, double version, bool integrated, double computeCapability,
                             int instructionWidth);
// The operating system's GPUs and their drivers, once per process (the first
// call claims the report even when it finds no logger).
VELMARK_API void LogPhysicalDevices();
// Record "NumCUDADevices" (with a logger).
VELMARK_API void LogLogicalDeviceCount(unsigned int deviceCount);

// ---- GPU capability probe -----------------------------------------------------

// The probe summary, once per process. Without a logger it retries on the
// host's CPU-bound executor, at most five times in the process.
VELMARK_API void LogGPUSniffer(unsigned int snifferFlags, unsigned int runCount, unsigned int timeoutCount,
                               float totalExecutionMs, float maxExecutionMs);
// Event "gpu-sniffer" of kind "failure", on every call.
VELMARK_API void LogGPUSnifferFailure(std::string errorType, std::string status, unsigned int contextSequence);

// ---- GPU benchmark and experiments --------------------------------------------

// Record "vx_benchmark_results" and event "gpu-benchmark". Without a logger the
// report is retried on pre-termination executors up to five times, every
// 500 ms; the first wait blocks the caller.
VELMARK_API void LogVXBenchmark(const std::string& deviceName, const std::string& framework,
                                unsigned int benchmarkResult, float warmupRunTime, float benchmarkRunTime,
                                const VXBenchmarkData& data);
// Record "gpu_experiments" (with a logger).
VELMARK_API void LogVXExperiments(const std::string& deviceName, const std::string& framework,
                                  const VXExperimentData& data);

// ---- Renderer selection -------------------------------------------------------

// Record "ProjectCreated"/"AcceleratedRendererID" and event "project-renderer".
VELMARK_API void LogNewProjectRenderer(const Guid& renderer, const Guid& otherRenderer);
// Event group record "RendererChanged" and event "project-renderer"; nothing
// when the two identifiers are equal.
VELMARK_API void LogSwitchRenderer(const Guid& newRenderer, const Guid& oldRenderer);
// Trail marker "gpu-renderer" with the renderer's name.
VELMARK_API void LeaveTrailForCurrentRenderer(const Guid& renderer);

// ---- Stability ----------------------------------------------------------------

// Record "Stability"/"TDR" and event "tdr-detected".
VELMARK_API void LogTDREvent(int errorCode, const std::string& errorDescription);
// Record "Stability"/"TDRRecovered" and event "tdr-recovery".
VELMARK_API void LogTDRRecovery(int errorCode, const std::string& errorDescription);
// Trail marker "gpu-env": "hybrid", "discrete-only", "integrated-only" or
// "invalid".
VELMARK_API void LeaveTrailForSystemGPUType(bool integratedPresent, bool discretePresent);

// ---- Kernel loading -----------------------------------------------------------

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
// Event "monitor-detected", sent whatever the enable switch says.
VELMARK_API void LogMonitorDetected(const std::string& monitorName, const RectT<int>& bounds, int refreshRate,
                                    bool hdrSupportEnabled, bool hdrSupportExists, int displayIndex);
// Record "display_profile" and event "display-profile", only with a logger.
VELMARK_API void LogDisplayProfile(bool edrSupported, bool edrEnabled);

// ---- Surfaces -----------------------------------------------------------------

// Record "display_device" and event "display-device", only with a logger.
VELMARK_API void LogSurface(const UTF8String& displayFramework, const RectT<int>& bounds, float scaleFactor);
// Trail markers "gpu-display" (name and detail) and "gpu-different-adapter".
VELMARK_API void LeaveTrailForCurrentSurface(const std::string& displayName, const std::string& displayDetail,
                                             bool differentAdapter);

}  // namespace Velmark

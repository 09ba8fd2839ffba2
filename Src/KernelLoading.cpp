/*
 * Turns facts about GPU kernel loading into usage events, and brackets the loading itself as a
 * modal activity. Each logging function passes SendEvent a four-part event name and a callback
 * that adds the fields; nothing is kept between calls. The callbacks capture the arguments by
 * reference, so they may run only until the logging function returns. Framework and device index
 * go into all four events.
 */
#include "EventComposition.h"
#include "StaticTables.h"
#include "Velmark/Velmark.h"
#include "moxappsupport/ActivityObserver.h"

namespace Velmark {

using detail::EventItems;
using detail::SendEvent;

void LogExcessiveLoadTime(const std::string& framework, int deviceIndex, const std::string& kernelName,
                          float durationMs, float thresholdMs) {
  // Nothing is compared here: the caller decides that the load took too long, and the threshold is
  // sent along to show the limit it used.
  SendEvent({"APP", "Module", "info", "gpu-kernel-load-excessive"}, [&](EventItems& items) {
    items.Add("event", "value", kernelName);
    items.Add("mox", "event_duration_ms", durationMs);
    items.Add("mox", "gpu_excessive_load_time_threshold", thresholdMs);
    items.Add("mox", "gpu_device_framework", framework);
    items.Add("mox", "gpu_device_index", deviceIndex);
  });
}

void LogFindModuleOrder(const std::string& framework, int deviceIndex, const std::string& kernelName, int kernelOrder) {
  SendEvent({"APP", "Module", "complete", "gpu-kernel-call"}, [&](EventItems& items) {
    items.Add("event", "value", kernelName);
    items.Add("mox", "kernel_order", kernelOrder);
    items.Add("mox", "gpu_device_framework", framework);
    items.Add("mox", "gpu_device_index", deviceIndex);
  });
}

void LogKernelLoadingComplete(const std::string& framework, int deviceIndex, int kernelCount, float durationMs) {
  SendEvent({"APP", "Module", "complete", "load-gpu-kernels-all"}, [&](EventItems& items) {
    items.Add("mox", "event_duration_ms", durationMs);
    items.Add("event", "count", kernelCount);
    items.Add("mox", "gpu_device_framework", framework);
    items.Add("mox", "gpu_device_index", deviceIndex);
  });
}

void LogNotPreloaded(const std::string& framework, int deviceIndex, const std::string& kernelName, float durationMs) {
  SendEvent({"APP", "Module", "failure", "gpu-kernel-not-preloaded"}, [&](EventItems& items) {
    items.Add("event", "value", kernelName);
    items.Add("mox", "event_duration_ms", durationMs);
    items.Add("mox", "gpu_device_framework", framework);
    items.Add("mox", "gpu_device_index", deviceIndex);
  });
}

// Begin and End must name the same activity, so both take it from KernelLoadActivity(); pairing
// the calls is left to the caller.
void BeginKernelLoadingActivity() { moxappsupport::ActivityObserver::BeginModalActivity(detail::KernelLoadActivity()); }

void EndKernelLoadingActivity() { moxappsupport::ActivityObserver::EndModalActivity(detail::KernelLoadActivity()); }

}  // namespace Velmark

/*
 * Passes the display facts of a session to Velmark in three steps: device and monitor at the
 * start, blit time and interop outcome per frame, and the aggregates at the flush. Flush belongs
 * after RenderOnThread, so that the frames reported there are included.
 */
#include "DisplayPipeline.h"

#include <thread>
#include <utility>

namespace embed {

DisplayPipeline::DisplayPipeline(GpuDevice device, Monitor monitor, std::string displayFramework)
    : device_(std::move(device)), monitor_(std::move(monitor)), displayFramework_(std::move(displayFramework)) {}

void DisplayPipeline::Start() {
  Velmark::LogVXDevice(device_.name, device_.memoryBytes, device_.framework, device_.index, device_.vendor,
                       device_.type, device_.version, device_.integrated, device_.computeCapability,
                       device_.instructionWidth);
  Velmark::LogMonitorDetected(monitor_.name, Velmark::RectT<int>{0, 0, monitor_.width, monitor_.height},
                              monitor_.refreshRate, monitor_.hdr, monitor_.hdr, 0);
}

// The lambda captures `frames` and `present` by reference, which holds because join comes before
// the return. `present` runs on the new thread and must not throw: an exception leaving a
// std::thread function ends the process.
void DisplayPipeline::RenderOnThread(int frames, const std::function<Frame(int)>& present) {
  // Velmark may be called on any thread: the render thread reports its own
  // frames, with no lock of the application's around the calls.
  std::thread render([&] {
    for (int n = 0; n < frames; ++n) {
      const Frame frame = present(n);
      Velmark::LogTimeInBucket(frame.blitMs);
      Velmark::LogSurfaceInterop(frame.interop);
    }
  });
  render.join();
}

void DisplayPipeline::Flush() {
  Velmark::FlushTimeBucketLogging();
  Velmark::FlushInteropLogging(Velmark::UTF8String(displayFramework_.c_str()),
                               Velmark::UTF8String(device_.framework.c_str()));
}

}  // namespace embed

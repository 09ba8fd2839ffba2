#pragma once

// The example application's display path and what it tells Velmark: the GPU
// it renders with and the monitor it shows on, when it starts; per frame, on
// its render thread, how long the blit took and how the surface met the
// renderer; the session's aggregates when it flushes.

#include <cstdint>
#include <functional>
#include <string>

#include "Velmark/Velmark.h"

namespace embed {

struct GpuDevice {
  std::string name;
  std::uint64_t memoryBytes = 0;
  std::string framework;  // "CUDA", "OpenCL", "Metal", ...
  unsigned index = 0;
  std::string vendor;
  std::string type;  // "discrete" or "integrated"
  double version = 0;
  bool integrated = false;
  double computeCapability = 0;
  int instructionWidth = 0;
};

struct Monitor {
  std::string name;
  int width = 0;
  int height = 0;
  int refreshRate = 0;
  bool hdr = false;
};

// One presented frame: the blit time in milliseconds and the interop outcome
// of its surface.
struct Frame {
  double blitMs = 0;
  Velmark::SurfaceRendererInteropResult interop = Velmark::Device;
};

class DisplayPipeline {
 public:
  DisplayPipeline(GpuDevice device, Monitor monitor, std::string displayFramework);

  // Reports the device and the monitor.
  void Start();
  // Presents `frames` frames on a render thread of its own; `present(n)`
  // draws frame n and answers its blit time and interop outcome. Returns when
  // the render thread has finished.
  void RenderOnThread(int frames, const std::function<Frame(int)>& present);
  // Reports the frame-rate bands and the interop outcomes counted so far.
  void Flush();

 private:
  GpuDevice device_;
  Monitor monitor_;
  std::string displayFramework_;
};

}  // namespace embed

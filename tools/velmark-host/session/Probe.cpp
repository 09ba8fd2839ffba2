#include "session/Probe.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Velmark/Velmark.h"
#include "moxcore/HostControl.h"
#include "session/CallTable.h"

namespace velmark_host {
namespace {

constexpr std::size_t kFrameWidth = 1920;
constexpr std::size_t kFrameHeight = 1080;
constexpr std::size_t kFrameBytes = kFrameWidth * kFrameHeight * 4;  // RGBA, 8 bits a channel

// Copies the frame `frames` times; answers each copy's duration in
// milliseconds.
std::vector<double> TimeFrameBlits(int frames) {
  std::vector<std::uint8_t> source(kFrameBytes);
  std::vector<std::uint8_t> target(kFrameBytes);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 31u);
  std::vector<double> times;
  // `frames` must not be negative: the cast would make it a huge size and reserve would throw.
  // With 0 nothing is copied or logged.
  times.reserve(static_cast<std::size_t>(frames));
  unsigned checksum = 0;
  for (int frame = 0; frame < frames; ++frame) {
    // Frame 0 turns byte 0 from 0x00 into 0x5A, frame 1 turns byte 1 from 0x1F into 0x45; the
    // remainder keeps the index inside the buffer.
    source[static_cast<std::size_t>(frame) % source.size()] ^= 0x5A;  // each frame differs from the last
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(target.data(), source.data(), kFrameBytes);
    const auto end = std::chrono::steady_clock::now();
    checksum += target[static_cast<std::size_t>(frame) * 4099u % target.size()];
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  // Keeps the copies observable, so they are not optimised away.
  volatile unsigned sink = checksum;
  static_cast<void>(sink);
  return times;
}

}  // namespace

int RunProbe(const ProbeOptions& options, HostSession& session) {
  std::vector<std::pair<std::string, std::string>> components;
  for (const auto& adapter : FindDisplayAdapters(options.adapters)) {
    components.emplace_back(adapter.name, adapter.version);
  }
  moxcore::host::SetOSComponents(components);

  TraceSink& sink = session.Sink();
  // Each call of the module inside its scope, for the call lines.
  const auto call = [&sink](const char* name, const auto& body) {
    const CallScope scope(sink, name);
    body();
  };
  call("Initialize", [] { Velmark::Initialize(); });
  call("LogPhysicalDevices", [] { Velmark::LogPhysicalDevices(); });
  const std::vector<double> times = TimeFrameBlits(options.frames);
  for (double ms : times) {
    call("LogTimeInBucket", [ms] { Velmark::LogTimeInBucket(ms); });
    call("LogSessionValue", [ms] { Velmark::LogSessionValue(Velmark::SessionKey0, ms); });
  }
  call("FlushTimeBucketLogging", [] { Velmark::FlushTimeBucketLogging(); });
  call("GetSessionLoggingValue", [&sink] {
    sink.OnResult({"GetSessionLoggingValue", StatisticJson(Velmark::GetSessionLoggingValue(Velmark::SessionKey0))});
  });
  call("Terminate", [] { Velmark::Terminate(); });
  session.End();
  return kExitDone;
}

}  // namespace velmark_host

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Accumulator.h"
#include "EventComposition.h"
#include "SessionGroups.h"
#include "StaticTables.h"
#include "Velmark/Velmark.h"
#include "moxappsupport/ActivityObserver.h"
#include "moxcore/InitializerRegistrar.h"
#include "moxcore/RemoteSession.h"
#include "moxcore/UsageLogger.h"

namespace Velmark {
namespace detail {
namespace {

// Built at load, in this order, and destroyed in reverse at exit. Keeping them
// in one translation unit fixes the order.

const moxcore::ImmutableString gKernelLoadActivity =
    moxappsupport::ActivityObserver::CreateModalActivity("VX::KernelLoad");

const RendererRows gRendererTable = {{
    {moxcore::UTF8String("CUDA"), "3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F62"},
    {moxcore::UTF8String("OpenCL"), "8C1D4E77-2A9B-4F03-B6E5-71D0C2A9E418"},
    {moxcore::UTF8String("Metal"), "A24E9B03-6C1F-4875-8D2A-5E9C0F7B1346"},
    {moxcore::UTF8String("Vulkan"), "5D7B0E92-F341-4A6C-97B8-2C4E6A1D0F85"},
    {moxcore::UTF8String("DirectX"), "E09C3A51-7D24-4B8F-A160-9F3B5D2C7E04"},
    {moxcore::UTF8String("Software"), "1B8F6D2E-04A7-4C39-8E51-D6A0F4B9C273"},
}};

const moxcore::InitializerRegistrar gAvailableRegistrar(
    "Velmark::Available",
    static_cast<moxcore::EInitializerContextFlags>(moxcore::kInitializerContextApplication |
                                                   moxcore::kInitializerContextHeadless),
    [] { return true; }, std::function<void()>(), std::function<void()>(), moxcore::DependencyNamePackets{});

FrameBlitBucketMap MakeFrameBlitBuckets() {
  FrameBlitBucketMap buckets;
  for (const int rate : {0, 5, 12, 24, 30, 50, 60, 90, 120, 240}) {
    buckets.emplace(rate == 0 ? 10000.0 : 1000.0 / rate, rate);
  }
  return buckets;
}
const FrameBlitBucketMap gFrameBlitBuckets = MakeFrameBlitBuckets();

}  // namespace

const RendererRows& RendererTable() { return gRendererTable; }
const FrameBlitBucketMap& FrameBlitBuckets() { return gFrameBlitBuckets; }
const moxcore::ImmutableString& KernelLoadActivity() { return gKernelLoadActivity; }

}  // namespace detail

namespace {

// The frame-blit bands: [0, first bound], then one band between each pair of
// neighbouring bounds. Nothing with fewer than two bounds.
void AddRangedGroup(const std::string& name, std::vector<double> bounds) {
  if (bounds.size() < 2) return;
  std::sort(bounds.begin(), bounds.end());
  Accumulator::KeyList<moxcore::value_range<double>> ranges;
  ranges.reserve(bounds.size());
  ranges.emplace_back(0.0, bounds.front());
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) ranges.emplace_back(bounds[i], bounds[i + 1]);
  Accumulator::AddGroup(name, ranges, 0);
}

}  // namespace

void Initialize() {
  std::vector<double> bounds;
  for (const auto& bucket : detail::FrameBlitBuckets()) bounds.push_back(bucket.first);
  AddRangedGroup("frame_blit_time", std::move(bounds));

  Accumulator::AddGroup(
      "InteropLogging",
      Accumulator::KeyList<SurfaceRendererInteropResult>{Device, Host, DifferentAdapter, DeviceInteropFailure,
                                                         InteropValidationError, CatastrophicError},
      0);
  Accumulator::AddGroup("SessionLogging", Accumulator::KeyList<SessionLogKey>{SessionKey0});
  detail::RememberSessionGroups();
  LogRemoteSession();
}

void Terminate() {
  Accumulator::RemoveGroup("frame_blit_time");
  Accumulator::RemoveGroup("InteropLogging");
  Accumulator::RemoveGroup("SessionLogging");
  Accumulator::RegistryLock lock;
  detail::ForgetSessionGroups();
  Accumulator::ClearGroups();
}

void LogRemoteSession() {
  const detail::LoggerPtr logger = moxcore::UsageLogger::Get();
  const bool remote = moxcore::IsRemoteSession();
  detail::LogRecord(logger, "SystemConfiguration", "RemoteSession", UTF8String(remote ? "True" : "False"));
  if (remote) detail::SendEvent({"APP", "Hardware", "info", "remote-os-session"}, [](detail::EventItems&) {});
}

}  // namespace Velmark

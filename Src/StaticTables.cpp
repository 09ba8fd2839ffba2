// The module-wide objects of StaticTables.h and the module's initializer
// registration.

#include "StaticTables.h"

#include <cstddef>
#include <functional>

#include "moxappsupport/ActivityObserver.h"
#include "moxcore/InitializerRegistrar.h"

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
  for (std::size_t band = 0; band < kFrameBlitBands; ++band) {
    buckets.emplace(kFrameBlitLimits[band], kFrameBlitRates[band]);
  }
  return buckets;
}
const FrameBlitBucketMap gFrameBlitBuckets = MakeFrameBlitBuckets();

}  // namespace

const RendererRows& RendererTable() { return gRendererTable; }
const FrameBlitBucketMap& FrameBlitBuckets() { return gFrameBlitBuckets; }
const moxcore::ImmutableString& KernelLoadActivity() { return gKernelLoadActivity; }

}  // namespace detail
}  // namespace Velmark

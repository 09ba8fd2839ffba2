#pragma once

// Module-wide objects built when the library loads (StaticTables.cpp),
// read-only afterwards.

#include <array>
#include <cstddef>
#include <map>

#include "Velmark/Velmark.h"
#include "moxcore/TrailMarker.h"
#include "moxcore/UTF8String.h"

namespace Velmark {
namespace detail {

struct RendererRow {
  moxcore::UTF8String frameworkName;
  const char* identifierText;  // a Guid in its 36-character form
};
using RendererRows = std::array<RendererRow, 6>;

// Framework names by renderer identifier, walked from the first row.
const RendererRows& RendererTable();

// The frame rates of the frame-blit bands, fastest first, and the frame time
// in milliseconds each stands for (1000 / rate; 10000 for rate 0): the limits
// t0 < ... < t9 of the bands [0, t0], [t0, t1], ..., [t8, t9]. The one source
// of both; the table below and the recording calls are made from it.
constexpr std::size_t kFrameBlitBands = 10;
constexpr std::array<int, kFrameBlitBands> kFrameBlitRates = {240, 120, 90, 60, 50, 30, 24, 12, 5, 0};
constexpr double FrameTimeOfRate(int rate) { return rate == 0 ? 10000.0 : 1000.0 / rate; }
constexpr std::array<double, kFrameBlitBands> kFrameBlitLimits = {
    FrameTimeOfRate(kFrameBlitRates[0]), FrameTimeOfRate(kFrameBlitRates[1]), FrameTimeOfRate(kFrameBlitRates[2]),
    FrameTimeOfRate(kFrameBlitRates[3]), FrameTimeOfRate(kFrameBlitRates[4]), FrameTimeOfRate(kFrameBlitRates[5]),
    FrameTimeOfRate(kFrameBlitRates[6]), FrameTimeOfRate(kFrameBlitRates[7]), FrameTimeOfRate(kFrameBlitRates[8]),
    FrameTimeOfRate(kFrameBlitRates[9])};

// The names of the session aggregates' groups in the registry.
inline constexpr char kFrameBlitGroup[] = "frame_blit_time";
inline constexpr char kInteropGroup[] = "InteropLogging";
inline constexpr char kSessionGroup[] = "SessionLogging";

// The interop outcomes by value, each with its pair key in the
// "display_renderer_interop" record and its item key (group "mox") in the
// "aggregated-display-renderer-interaction" event, in the order both report
// them. The one source of the outcomes: Initialize makes the group's keys,
// the recording call its lookups and the flush its record and event from it.
struct InteropOutcome {
  SurfaceRendererInteropResult result;
  const char* recordKey;
  const char* eventKey;
};
constexpr std::size_t kInteropOutcomes = 6;
constexpr std::array<InteropOutcome, kInteropOutcomes> kInteropOutcomeTable = {{
    {Device, "Device", "display_renderer_interop_device_count"},
    {Host, "Host", "display_renderer_interop_host_count"},
    {DifferentAdapter, "DifferentAdapter", "display_renderer_interop_different_adapter_count"},
    {DeviceInteropFailure, "DeviceInteropFailure", "display_renderer_interop_interop_error_count"},
    {InteropValidationError, "InteropValidationError", "display_renderer_interop_validation_error_count"},
    {CatastrophicError, "CatastrophicError", "display_renderer_interop_complete_failure_count"},
}};
constexpr bool OutcomesByValue() {
  for (std::size_t value = 0; value < kInteropOutcomes; ++value) {
    if (static_cast<std::size_t>(kInteropOutcomeTable[value].result) != value) return false;
  }
  return true;
}
static_assert(OutcomesByValue(), "kInteropOutcomeTable is indexed by the outcome's value");

// Frame time in milliseconds to frame rate: kFrameBlitLimits to
// kFrameBlitRates.
using FrameBlitBucketMap = std::map<double, int>;
const FrameBlitBucketMap& FrameBlitBuckets();

// Name of the modal activity "VX::KernelLoad".
const moxcore::ImmutableString& KernelLoadActivity();

}  // namespace detail
}  // namespace Velmark

#pragma once

// Module-wide objects built when the library loads (StaticTables.cpp),
// read-only afterwards.

#include <array>
#include <map>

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

// Frame time in milliseconds (1000 / rate; 10000 for rate 0) to frame rate.
using FrameBlitBucketMap = std::map<double, int>;
const FrameBlitBucketMap& FrameBlitBuckets();

// Name of the modal activity "VX::KernelLoad".
const moxcore::ImmutableString& KernelLoadActivity();

}  // namespace detail
}  // namespace Velmark

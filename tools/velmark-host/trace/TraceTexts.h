#pragma once

// The readings of trace texts are shared with the OTLP library, which holds
// them.

#include "VelmarkOtlp/detail/TraceTexts.h"

namespace velmark_host {

using velmark_otlp::CountOfText;
using velmark_otlp::UnixNanoOfUtc;

}  // namespace velmark_host

#pragma once

// The JSON text writers are shared with the OTLP library, which holds them.

#include "VelmarkOtlp/detail/JsonText.h"

namespace velmark_host {

using velmark_otlp::AppendJsonString;
using velmark_otlp::JsonNumber;
using velmark_otlp::JsonString;
using velmark_otlp::Utf8SequenceLength;

}  // namespace velmark_host

#pragma once

// The JSON writer is shared with the OTLP library, which holds it.

#include "VelmarkOtlp/detail/JsonWriter.h"
#include "trace/JsonText.h"

namespace velmark_host {

using velmark_otlp::JsonWriter;

}  // namespace velmark_host

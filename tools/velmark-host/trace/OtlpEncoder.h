#pragma once

// The OTLP encoder is the OTLP library's, shared by the file export and the
// OTLP/HTTP exporter.

#include "VelmarkOtlp/detail/OtlpEncoder.h"
#include "trace/TraceSink.h"

namespace velmark_host {

using velmark_otlp::Base64;
using velmark_otlp::IsUtf8;
using velmark_otlp::OtlpEncoder;
using velmark_otlp::OtlpResource;
using velmark_otlp::ThisHostName;
using velmark_otlp::UnixNanoNow;

}  // namespace velmark_host

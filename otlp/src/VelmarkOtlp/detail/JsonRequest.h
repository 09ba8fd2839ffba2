#pragma once

// A whole request handed over in the OTLP/JSON encoding (Exporter::
// ExportRequest), checked and written in protobuf by the messages' field
// table. Velmark's own records never take this way: they are typed
// (Records.h) and serialized straight into each wire form (Wire.h).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "VelmarkOtlp/Wire.h"

namespace velmark_otlp {

using Json = nlohmann::ordered_json;

// The binary (protobuf) form of an ExportLogsServiceRequest or
// ExportMetricsServiceRequest in the JSON encoding. Throws
// std::invalid_argument for a field the messages do not have or a value of
// the wrong kind.
std::string ProtobufOfJson(const Json& request, RequestKind kind);

// The bytes of base64 text (RFC 4648, padding optional); nothing for any other
// text.
std::optional<std::string> Unbase64(const std::string& text);

}  // namespace velmark_otlp

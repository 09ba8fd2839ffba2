#pragma once

// The two encodings of a request on the wire, and what is read back from a
// response. A request is built as OTLP/JSON (the encoder's form); the binary
// form is the same message written with the protocol's field numbers.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmark_otlp {

using Json = nlohmann::ordered_json;

enum class RequestKind { Logs, Metrics };

// The binary (protobuf) form of an ExportLogsServiceRequest or
// ExportMetricsServiceRequest in the JSON encoding. Throws
// std::invalid_argument for a field the messages do not have or a value of
// the wrong kind.
std::string ProtobufOfJson(const Json& request, RequestKind kind);

// The partial success of an export response.
struct PartialSuccess {
  std::int64_t rejected = 0;
  std::string errorMessage;
};

// Reads the partial success of a 2xx response body, in the encoding of
// `contentType` (application/json, else protobuf). Nothing when the body
// holds none or cannot be read (an empty body is a full success).
std::optional<PartialSuccess> ReadPartialSuccess(const std::string& body, const std::string& contentType,
                                                 RequestKind kind);

// `bytes` compressed as one gzip member. Throws std::runtime_error when zlib
// fails.
std::string Gzip(const std::string& bytes);

// The bytes of base64 text (RFC 4648, padding optional); nothing for any other
// text.
std::optional<std::string> Unbase64(const std::string& text);

}  // namespace velmark_otlp

#pragma once

// The two wire forms of the typed records (Records.h): OTLP/JSON (the
// protocol's JSON encoding: lowerCamelCase names, 64-bit integers as decimal
// strings, enumerations as integers, bytes as base64) and protobuf. Both are
// written straight from the records, each field once, in the same order.
//
// A request is assembled from parts: one part per output, its log record or
// its metrics, already in the wire form (AppendPart); the request around
// them holds the origin's resource and scope once (AppendRequest), and its
// size is known before it is written (RequestSize).

#include <cstddef>
#include <string>

#include "VelmarkOtlp/Records.h"

namespace velmark_otlp {

enum class RequestKind { Logs, Metrics };
enum class WireForm { Json, Protobuf };

// JSON: the LogRecord object, or the Metric objects separated by commas.
// Protobuf: the record, or each metric, as a field of ScopeLogs (ScopeMetrics).
void AppendPart(std::string& out, WireForm wire, const Encoded& encoded);
// JSON parts of one request are separated by one comma.
constexpr std::size_t kJsonPartSeparator = 1;

// The size of the request of `origin` whose parts take `partBytes` bytes
// (with their separators): exactly what AppendRequest writes.
std::size_t RequestSize(WireForm wire, RequestKind kind, const Origin& origin, std::size_t partBytes);
// The ExportLogsServiceRequest (ExportMetricsServiceRequest) of one resource
// and scope around `parts`.
void AppendRequest(std::string& out, WireForm wire, RequestKind kind, const Origin& origin, const std::string& parts);

// One output's request in OTLP/JSON, as one line of velmark-host's --otlp.
std::string JsonRequestOf(const Origin& origin, const Encoded& encoded);

// `bytes` compressed as one gzip member. Throws std::runtime_error when zlib
// fails.
std::string Gzip(const std::string& bytes);

}  // namespace velmark_otlp

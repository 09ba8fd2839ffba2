#pragma once

// Request assembly: the typed records of outputs gathered into export
// requests of one resource and scope, in a wire form, each at most
// `maxBytes` before compression and `maxItems` outputs. An output whose own
// request is larger than the limit goes alone. The same batcher makes the
// requests of velmark-host's OTLP/JSON files and those the exporter sends.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VelmarkOtlp/Wire.h"

namespace velmark_otlp {

constexpr std::size_t kDefaultMaxRequestItems = 512;
constexpr std::size_t kDefaultMaxRequestBytes = std::size_t{1} << 20;

// One export request: its parts (one per output, in the wire form, JSON
// parts separated by commas) around the origin's resource and scope. A
// request handed over whole (Exporter::ExportRequest) has no origin and only
// its body.
class Request {
 public:
  Request(RequestKind kind, WireForm wire, std::shared_ptr<const Origin> origin)
      : kind_(kind), wire_(wire), origin_(std::move(origin)) {}
  static Request Whole(RequestKind kind, WireForm wire, std::string body);

  RequestKind Kind() const { return kind_; }
  WireForm Wire() const { return wire_; }
  const std::shared_ptr<const Origin>& OriginOf() const { return origin_; }

  // Adds one part, an output's records in the request's wire form
  // (AppendPart); `output` false for a part that is no output handed over
  // (the exporter's own metric of its drops).
  void AddPart(const std::string& part, bool output);
  // The request's size if a part of `partBytes` bytes were added.
  std::size_t SizeWith(std::size_t partBytes) const;
  std::size_t Size() const;
  std::size_t Parts() const { return ends_.size(); }
  bool Empty() const { return ends_.empty() && whole_.empty(); }
  // Outputs handed over that the request holds.
  std::uint64_t Outputs() const { return outputs_; }

  std::string Body() const;
  // Appends the body to `out` (whose capacity a sender reuses).
  void AppendBody(std::string& out) const;
  // Empties the request for the next one of `origin`, keeping the capacity of
  // its buffers: a batcher that reuses its requests frees no large buffer
  // after each one.
  void Reset(std::shared_ptr<const Origin> origin);
  // The first and the second half of the parts, as two requests; for a
  // request of at least two parts.
  std::pair<Request, Request> Halves() const;

 private:
  // Parts [begin, end) as a request of their own.
  Request Slice(std::size_t begin, std::size_t end) const;

  RequestKind kind_;
  WireForm wire_;
  std::shared_ptr<const Origin> origin_;
  std::string parts_;
  std::vector<std::size_t> ends_;  // where each part ends in parts_
  std::vector<bool> isOutput_;
  std::uint64_t outputs_ = 0;
  std::string whole_;
};

// Gathers outputs into requests, logs and metrics apart. A request leaves
// (to `emit`) when the next output would take it over `maxBytes`, when it
// holds `maxItems` outputs, when the outputs of another origin arrive (then
// both, logs first) and at Flush.
class Batcher {
 public:
  struct Limits {
    std::size_t maxItems = kDefaultMaxRequestItems;
    std::size_t maxBytes = kDefaultMaxRequestBytes;
  };
  // `emit` takes a request (the batcher empties and reuses it afterwards);
  // false when it could not, which Add and Flush answer in turn.
  Batcher(WireForm logsWire, WireForm metricsWire, Limits limits, std::function<bool(const Request&)> emit);

  bool Add(const std::shared_ptr<const Origin>& origin, const Encoded& encoded, bool output = true);
  bool Flush();

 private:
  bool Emit(Request& pending);

  WireForm logsWire_, metricsWire_;
  Limits limits_;
  std::function<bool(const Request&)> emit_;
  std::shared_ptr<const Origin> origin_;
  Request logs_, metrics_;
  std::string part_;  // reused for the part being added
};

}  // namespace velmark_otlp

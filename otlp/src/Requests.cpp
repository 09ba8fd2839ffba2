// Request assembly: parts gathered under one origin, within the limits.

#include "VelmarkOtlp/Requests.h"

namespace velmark_otlp {

// A null origin_ marks a body that is already complete: Size and AppendBody then work from whole_
// and ignore the parts.
Request Request::Whole(RequestKind kind, WireForm wire, std::string body) {
  Request request(kind, wire, nullptr);
  request.whole_ = std::move(body);
  request.outputs_ = 1;
  return request;
}

void Request::AddPart(const std::string& part, bool output) {
  // The comma goes in before ends_ is recorded, so it lies at the front of the next part's range.
  // JSON parts of 3 and 3 bytes give 7 bytes, with ends_ 3 and 7.
  if (wire_ == WireForm::Json && !ends_.empty()) parts_ += ',';
  parts_ += part;
  ends_.push_back(parts_.size());
  isOutput_.push_back(output);
  if (output) ++outputs_;
}

// Needs an origin, which it dereferences unchecked; Size and AppendBody handle a null one.
std::size_t Request::SizeWith(std::size_t partBytes) const {
  const std::size_t separator = wire_ == WireForm::Json && !ends_.empty() ? kJsonPartSeparator : 0;
  return RequestSize(wire_, kind_, *origin_, parts_.size() + separator + partBytes);
}

std::size_t Request::Size() const {
  return origin_ ? RequestSize(wire_, kind_, *origin_, parts_.size()) : whole_.size();
}

std::string Request::Body() const {
  std::string body;
  AppendBody(body);
  return body;
}

void Request::AppendBody(std::string& out) const {
  if (!origin_) {
    out += whole_;
    return;
  }
  out.reserve(out.size() + Size());
  AppendRequest(out, wire_, kind_, *origin_, parts_);
}

void Request::Reset(std::shared_ptr<const Origin> origin) {
  origin_ = std::move(origin);
  parts_.clear();
  ends_.clear();
  isOutput_.clear();
  outputs_ = 0;
  whole_.clear();
}

Request Request::Slice(std::size_t begin, std::size_t end) const {
  Request slice(kind_, wire_, origin_);
  for (std::size_t i = begin; i < end; ++i) {
    std::size_t from = i == 0 ? 0 : ends_[i - 1];
    // Steps over the comma that AddPart put there, because AddPart on the slice writes its own.
    // With ends_ 3 and 7, part 1 starts after the comma at 3 and runs to 7.
    if (wire_ == WireForm::Json && i > 0) from += kJsonPartSeparator;
    slice.AddPart(parts_.substr(from, ends_[i] - from), isOutput_[i]);
  }
  return slice;
}

// The middle rounds down: 5 parts become 2 and 3. A single part would give an empty first half, so
// callers should split only requests of two or more.
std::pair<Request, Request> Request::Halves() const {
  const std::size_t middle = ends_.size() / 2;
  return {Slice(0, middle), Slice(middle, ends_.size())};
}

Batcher::Batcher(WireForm logsWire, WireForm metricsWire, Limits limits, std::function<bool(const Request&)> emit)
    : logsWire_(logsWire),
      metricsWire_(metricsWire),
      limits_(limits),
      emit_(std::move(emit)),
      logs_(RequestKind::Logs, logsWire, nullptr),
      metrics_(RequestKind::Metrics, metricsWire, nullptr) {
  if (limits_.maxItems == 0) limits_.maxItems = 1;
}

// Origins are compared by pointer, so equal contents in another object still start new requests.
// The flush must come before the resets, which discard pending parts.
bool Batcher::Add(const std::shared_ptr<const Origin>& origin, const Encoded& encoded, bool output) {
  if (origin != origin_) {
    if (!Flush()) return false;
    origin_ = origin;
    logs_.Reset(origin_);
    metrics_.Reset(origin_);
  }
  Request& pending = encoded.isMetrics ? metrics_ : logs_;
  part_.clear();
  AppendPart(part_, pending.Wire(), encoded);
  // Checked with the part in: a request never passes the limit but to carry
  // one output that alone does.
  if (!pending.Empty() && pending.SizeWith(part_.size()) > limits_.maxBytes && !Emit(pending)) return false;
  pending.AddPart(part_, output);
  if (pending.Parts() >= limits_.maxItems || pending.Size() >= limits_.maxBytes) return Emit(pending);
  return true;
}

bool Batcher::Flush() { return Emit(logs_) && Emit(metrics_); }

// Resets whatever emit_ returned, so the same parts are not offered twice.
bool Batcher::Emit(Request& pending) {
  if (pending.Empty()) return true;
  const bool emitted = emit_(pending);
  pending.Reset(origin_);
  return emitted;
}

}  // namespace velmark_otlp

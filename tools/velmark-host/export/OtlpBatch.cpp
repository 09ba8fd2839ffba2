/*
 * Gathers the items of one-line requests into two comma-joined lists, logs and metrics, and wraps
 * each list into one request when it is emitted.
 */
#include "export/OtlpBatch.h"

namespace velmark_host {

bool OtlpBatcher::Add(const velmark_otlp::OtlpEncoder& encoder, const std::string& request) {
  // The previous encoder must still exist here: it wraps what was gathered from its lines.
  if (encoder_ != &encoder && !Flush()) return false;
  encoder_ = &encoder;
  std::string items;
  bool metrics = false;
  if (!encoder.Unwrap(request, items, metrics)) return Flush() && emit_(request);
  Pending& pending = metrics ? metrics_ : logs_;
  // The 1 is the joining comma; an item larger than kBatchBytes sends out what is held, then
  // starts a batch whole.
  if (pending.count > 0 && pending.items.size() + 1 + items.size() > kBatchBytes && !Emit(metrics)) return false;
  if (pending.count > 0) pending.items += ',';
  pending.items += items;
  ++pending.count;
  return pending.count < kBatchItems || Emit(metrics);
}

bool OtlpBatcher::Flush() { return Emit(false) && Emit(true); }

bool OtlpBatcher::Emit(bool metrics) {
  Pending& pending = metrics ? metrics_ : logs_;
  if (pending.count == 0 || encoder_ == nullptr) return true;
  const std::string request = metrics ? encoder_->MetricsRequest(pending.items) : encoder_->LogsRequest(pending.items);
  pending.items.clear();
  pending.count = 0;
  return emit_(request);
}

}  // namespace velmark_host

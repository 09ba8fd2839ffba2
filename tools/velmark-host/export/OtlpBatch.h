#pragma once

// Requests in batches: the one-line requests of the OTLP encoder gathered
// into requests of up to kBatchItems log records (or metrics of as many
// lines) and about kBatchBytes, each with its resource and scope once. Logs
// and metrics are batched apart; a batch goes out when it is full, when the
// lines of another encoder (another run) arrive, and at Flush.

#include <cstddef>
#include <functional>
#include <string>

#include "VelmarkOtlp/OtlpEncoder.h"

namespace velmark_host {

constexpr std::size_t kBatchItems = 512;
constexpr std::size_t kBatchBytes = 1 << 20;

class OtlpBatcher {
 public:
  // `emit` takes one request (no line end); false when it could not.
  explicit OtlpBatcher(std::function<bool(const std::string&)> emit) : emit_(std::move(emit)) {}

  // Adds the request `encoder` made for one line. False when a request could
  // not be emitted.
  bool Add(const velmark_otlp::OtlpEncoder& encoder, const std::string& request);
  // Emits what is gathered: the logs, then the metrics.
  bool Flush();

 private:
  struct Pending {
    std::string items;
    std::size_t count = 0;
  };
  bool Emit(bool metrics);

  std::function<bool(const std::string&)> emit_;
  const velmark_otlp::OtlpEncoder* encoder_ = nullptr;
  Pending logs_, metrics_;
};

}  // namespace velmark_host

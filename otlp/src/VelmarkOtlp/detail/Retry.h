#pragma once

// When the exporter sends a request again.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "VelmarkOtlp/Exporter.h"

namespace velmark_otlp {

// True for the answers worth another attempt: 429, 502, 503 and 504, and no
// answer at all when the transport says the failure may pass.
bool Retryable(const VelmarkOtlp::HttpResponse& response);

// The wait a Retry-After header asks for: delta-seconds ("120") or an HTTP
// date ("Wed, 21 Oct 2026 07:28:00 GMT"), against the time `nowUnixSeconds`;
// nothing for any other text. A date in the past asks for no wait.
std::optional<std::chrono::milliseconds> RetryAfterWait(const std::string& header, std::int64_t nowUnixSeconds);

// How often and how long the sender retries (Options::maxAttempts,
// initialBackoff, maxBackoff).
struct RetryPolicy {
  int maxAttempts = 5;
  std::chrono::milliseconds initialBackoff{1000};
  std::chrono::milliseconds maxBackoff{5000};
};

// The wait before retry number `retry` (1 for the first): what Retry-After
// asks (at most 5 minutes), else initialBackoff * 1.5^(retry-1), at most
// maxBackoff, scaled by a factor within [0.8, 1.2] drawn from `jitter`
// (in [0, 1)).
std::chrono::milliseconds RetryWait(int retry, const std::string& retryAfter, const RetryPolicy& policy, double jitter,
                                    std::int64_t nowUnixSeconds);

}  // namespace velmark_otlp

#pragma once

// The sender: one signal's requests to the receiver, through a transport (the
// platform's HTTP client), in the configured encoding and compression,
// retried as the receiver asks (Retry.h), split in halves when the receiver
// answers 413 (down to one output). What became of each request goes to a
// Fate: accepted (with what the answer says), or undelivered, the one place
// where a request that could not be delivered goes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "VelmarkOtlp/Exporter.h"
#include "VelmarkOtlp/Requests.h"
#include "VelmarkOtlp/detail/Response.h"
#include "VelmarkOtlp/detail/Retry.h"

namespace velmark_otlp {

// A shutdown deadline, set once from another thread, that every wait of the
// sender respects.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  // From now on, nothing waits or is sent after `deadline`.
  void Set(Clock::time_point deadline);
  bool Passed() const;
  // `timeout`, shortened to what is left before the deadline (at least 1 ms).
  std::chrono::milliseconds Shorten(std::chrono::milliseconds timeout) const;
  // Waits until `until`; false when the deadline passed first.
  bool WaitUntil(Clock::time_point until);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
  Clock::time_point deadline_{};
};

// Now plus `after`, without overflowing: a duration too long for the clock
// means "no deadline".
Deadline::Clock::time_point DeadlineAfter(std::chrono::milliseconds after);

enum class Undelivery {
  Refused,   // the receiver refused it (a status not worth retrying, 413 for one output, a bad certificate)
  GaveUp,    // the last attempt failed with what may pass
  Deadline,  // the shutdown deadline passed before it was accepted
  Unsent,    // it could not be sent at all (no transport, not encodable)
};

class Fate {
 public:
  virtual ~Fate() = default;
  virtual void Accepted(const Request& request, const Answer& answer, const std::string& where) = 0;
  // The one place a request that could not be delivered goes: today it is
  // counted and given up; an outbox would keep it.
  virtual void Undelivered(const Request& request, Undelivery why, const std::string& reason) = 0;
  // A send failed with what may pass and is tried again.
  virtual void Retrying(const std::string& failure) = 0;
};

class Sender {
 public:
  // `transport` null: every request is Unsent, for `transportError`. `jitter`
  // draws a number in [0, 1) for each backoff.
  Sender(RequestKind kind, const VelmarkOtlp::SignalOptions& signal, std::shared_ptr<VelmarkOtlp::Transport> transport,
         std::string transportError, RetryPolicy policy, Deadline& deadline, Fate& fate,
         std::function<double()> jitter);

  void Send(const Request& request);

 private:
  // The HTTP request of `request` into http_; false with `error` set when it
  // cannot be made.
  bool Build(const Request& request, std::string& error);
  void SendWithRetries(const Request& request);

  const VelmarkOtlp::SignalOptions& signal_;
  std::shared_ptr<VelmarkOtlp::Transport> transport_;
  std::string transportError_;
  RetryPolicy policy_;
  Deadline& deadline_;
  Fate& fate_;
  std::function<double()> jitter_;
  std::string what_;   // "logs" or "metrics"
  std::string where_;  // "logs to URL", the URL redacted
  // The request being sent; its body's capacity is kept from one request to
  // the next.
  VelmarkOtlp::HttpRequest http_;
};

}  // namespace velmark_otlp

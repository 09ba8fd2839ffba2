#pragma once

// The sender: one signal's requests to the receiver, through a transport (the
// platform's HTTP client), in the configured encoding and compression,
// retried as the receiver asks (Retry.h), split in halves when the receiver
// answers 413 (down to one output). What became of each request goes to a
// Fate: accepted (with what the answer says), or undelivered, the one place
// where a request that could not be delivered goes: the outbox keeps it there
// when there is one (Fate::Keep), else it is counted.
//
// A receiver is taken to be unreachable once a request is given up after its
// retries for what may pass (no answer, 429, 502, 503, 504), until it answers
// again. While it is, each request goes to the outbox at once, or, without
// one, is tried once: a dead receiver costs one retry schedule, not one a
// request. The outbox's requests are sent once each (SendStored); while the
// receiver is unreachable, the outbox tries it again after the waits of the
// retry schedule (NextTry).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "VelmarkOtlp/Exporter.h"
#include "VelmarkOtlp/Requests.h"
#include "VelmarkOtlp/detail/Outbox.h"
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

// Whether a receiver is taken to answer (below), shared by the senders whose
// endpoints are on one receiver (ReceiverOf), so that logs and metrics find
// it down once.
struct Reachability {
  bool reachable = true;
  int tries = 0;  // since it was found unreachable
  Deadline::Clock::time_point nextTry{};
  std::string why;  // why it is taken to be unreachable
};

// The receiver of an endpoint: its scheme, host and port.
std::string ReceiverOf(const std::string& url);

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
  // A request given up after its retries, or not sent by the shutdown
  // deadline, or not tried since the receiver is unreachable (`reason` says
  // which), offered to the outbox before it counts as undelivered: true when
  // the outbox kept it. `built` is the request as it goes on the wire, made
  // at `madeUnixNano`.
  virtual bool Keep(const Request& request, const VelmarkOtlp::HttpRequest& built, std::uint64_t madeUnixNano,
                    const std::string& reason) {
    (void)request, (void)built, (void)madeUnixNano, (void)reason;
    return false;
  }
  // The one place a request that could not be delivered goes (when the
  // outbox did not keep it): counted and given up.
  virtual void Undelivered(const Request& request, Undelivery why, const std::string& reason) = 0;
  // A send failed with what may pass and is tried again.
  virtual void Retrying(const std::string& failure) = 0;
};

class Sender {
 public:
  // `transport` null: every request is Unsent, for `transportError`. `jitter`
  // draws a number in [0, 1) for each backoff. `reachability` null: the
  // sender's own.
  Sender(RequestKind kind, const VelmarkOtlp::SignalOptions& signal, std::shared_ptr<VelmarkOtlp::Transport> transport,
         std::string transportError, RetryPolicy policy, Deadline& deadline, Fate& fate, std::function<double()> jitter,
         std::shared_ptr<Reachability> reachability = nullptr);

  void Send(const Request& request);

  // Whether there is a transport to send with.
  bool CanSend() const { return transport_ != nullptr; }
  // Whether the receiver is taken to answer (above).
  bool Reachable() const { return reachability_->reachable; }
  // While it is not: when the outbox may try it again.
  Deadline::Clock::time_point NextTry() const { return reachability_->nextTry; }

  enum class Outcome { Accepted, Refused, Unreachable, Deadline };
  // One attempt of a request the outbox kept, in its stored form (its body
  // is given back as it was). Accepted, with what the answer says; Refused
  // for good (a status not worth retrying, 413: a stored request is not
  // split); Unreachable for what may pass; Deadline when the shutdown
  // deadline had passed. `reason` says what happened.
  Outcome SendStored(const StoredMeta& meta, std::string& body, Answer& answer, std::string& reason);

 private:
  // The HTTP request of `request` into http_; false with `error` set when it
  // cannot be made.
  bool Build(const Request& request, std::string& error);
  void Deliver(const Request& request);
  // Sends the request built in http_, at most `attempts` times.
  void Attempt(const Request& request, int attempts);
  // Where a request that was not delivered goes: the outbox, or the count.
  void Undeliverable(const Request& request, Undelivery why, const std::string& reason);
  // The receiver answered; or it did not, with what may pass.
  void Answered();
  void Unanswered(const VelmarkOtlp::HttpResponse& response, const std::string& failure);
  void AddHeaders(const std::string& contentType, bool gzip);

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
  std::uint64_t madeUnixNano_ = 0;  // when http_ was built
  bool notKept_ = false;            // the outbox could not keep the request being sent
  std::shared_ptr<Reachability> reachability_;
};

}  // namespace velmark_otlp

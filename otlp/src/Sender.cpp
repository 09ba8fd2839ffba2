// Sending one signal's requests: retries, 413 splits, and their fates.

#include "VelmarkOtlp/detail/Sender.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Velmark/Version.h"
#include "VelmarkTrace/Time.h"

namespace velmark_otlp {
namespace {

using Clock = Deadline::Clock;

constexpr int kPayloadTooLarge = 413;

std::int64_t UnixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string FailureOf(const VelmarkOtlp::HttpResponse& response) {
  return response.status == 0 ? "no answer (" + response.error + ")" : "HTTP status " + std::to_string(response.status);
}

}  // namespace

void Deadline::Set(Clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first deadline stands; later calls change nothing.
    if (set_) return;
    set_ = true;
    deadline_ = deadline;
  }
  // Wakes a WaitUntil that began sleeping before there was a deadline, so that it can shorten its
  // sleep.
  changed_.notify_all();
}

bool Deadline::Passed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_ && Clock::now() >= deadline_;
}

std::chrono::milliseconds Deadline::Shorten(std::chrono::milliseconds timeout) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!set_) return timeout;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  // At least 1 ms, even once the deadline has passed, so the transport is not handed a zero or
  // negative timeout. With 250 ms left, a 10 s timeout becomes 250 ms.
  return std::max(std::min(left, timeout), std::chrono::milliseconds(1));
}

// True when `until` was reached, false when the deadline came first or both have passed. The loop
// checks the clock after each wake, because a wake may be spurious or come from Set.
bool Deadline::WaitUntil(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto now = Clock::now();
    if (set_ && now >= deadline_) return false;
    if (now >= until) return true;
    changed_.wait_until(lock, set_ ? std::min(until, deadline_) : until);
  }
}

std::string ReceiverOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  // The search starts past "://" so that its slashes do not end the receiver. If no path, query or
  // fragment follows, npos makes substr return the whole URL.
  const std::size_t path = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, path);
}

Clock::time_point DeadlineAfter(std::chrono::milliseconds after) {
  const auto now = Clock::now();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  // Compared with the time left on the clock before adding, since now + after could overflow for a
  // huge wait such as milliseconds::max().
  return after >= left ? Clock::time_point::max() : now + after;
}

// Senders given the same reachability share what they learn about the receiver. A null one is
// replaced by a fresh state, so the other methods dereference it unchecked.
Sender::Sender(RequestKind kind, const VelmarkOtlp::SignalOptions& signal,
               std::shared_ptr<VelmarkOtlp::Transport> transport, std::string transportError, RetryPolicy policy,
               Deadline& deadline, Fate& fate, std::function<double()> jitter,
               std::shared_ptr<Reachability> reachability)
    : signal_(signal),
      transport_(std::move(transport)),
      transportError_(std::move(transportError)),
      policy_(policy),
      deadline_(deadline),
      fate_(fate),
      jitter_(std::move(jitter)),
      what_(kind == RequestKind::Logs ? "logs" : "metrics"),
      where_(what_ + " to " + VelmarkOtlp::RedactUrl(signal.endpoint)),
      reachability_(reachability ? std::move(reachability) : std::make_shared<Reachability>()) {
  if (policy_.maxAttempts < 1) policy_.maxAttempts = 1;
}

// Fills http_, which Attempt sends and Keep is offered, so it must succeed before either. A
// failure while assembling or compressing becomes text in `error`, and the request is then
// reported as unsent.
bool Sender::Build(const Request& request, std::string& error) {
  VelmarkOtlp::HttpRequest& http = http_;
  http.url = signal_.endpoint;
  madeUnixNano_ = VelmarkTrace::UnixNanoNow();
  try {
    http.body.clear();
    request.AppendBody(http.body);
    if (signal_.gzip) http.body = Gzip(http.body);
  } catch (const std::exception& failure) {
    error = "cannot encode the " + what_ + " request: " + failure.what();
    return false;
  }
  AddHeaders(request.Wire() == WireForm::Json ? "application/json" : "application/x-protobuf", signal_.gzip);
  return true;
}

void Sender::AddHeaders(const std::string& contentType, bool gzip) {
  VelmarkOtlp::HttpRequest& http = http_;
  http.headers.clear();
  http.headers.emplace_back("Content-Type", contentType);
  if (gzip) http.headers.emplace_back("Content-Encoding", "gzip");
  http.headers.emplace_back("User-Agent", "velmark-otlp/" VELMARK_VERSION_STRING);
  for (const auto& header : signal_.headers) http.headers.push_back(header);
}

void Sender::Send(const Request& request) {
  if (!transport_) {
    fate_.Undelivered(request, Undelivery::Unsent, "cannot send " + what_ + ": " + transportError_);
    return;
  }
  Deliver(request);
}

// Builds the request, then picks its path by reachability. It runs again for each half of a split,
// so every half gets its own body, its own offer to the outbox and its own count of attempts.
void Sender::Deliver(const Request& request) {
  std::string error;
  if (!Build(request, error)) {
    fate_.Undelivered(request, Undelivery::Unsent, error);
    return;
  }
  // A receiver found unreachable: the outbox takes the request at once, or
  // it gets one attempt, not a retry schedule of its own.
  const bool reachable = reachability_->reachable;
  // Worked out anew for each request: true only if the receiver was unreachable and Keep declined.
  // Undeliverable reads it later to avoid a second offer.
  notKept_ = !reachable && !fate_.Keep(request, http_, madeUnixNano_, reachability_->why);
  if (!reachable && !notKept_) return;
  Attempt(request, reachable ? policy_.maxAttempts : 1);
}

// Only requests that gave up or ran into the deadline are offered to Keep; a refusal goes straight
// to Undelivered. Keep is handed http_, so it must still hold this request's body.
void Sender::Undeliverable(const Request& request, Undelivery why, const std::string& reason) {
  // Offered to the outbox once: one that could not keep it is not asked again.
  if ((why == Undelivery::GaveUp || why == Undelivery::Deadline) && !notKept_ &&
      fate_.Keep(request, http_, madeUnixNano_, reason)) {
    return;
  }
  fate_.Undelivered(request, why, reason);
}

// Called for refusals too, since any final HTTP status shows that the receiver can be reached.
// Clearing `tries` lets the next outage start from the shortest backoff.
void Sender::Answered() {
  reachability_->reachable = true;
  reachability_->tries = 0;
}

void Sender::Unanswered(const VelmarkOtlp::HttpResponse& response, const std::string& failure) {
  Reachability& receiver = *reachability_;
  // A new outage counts from zero, so its first failure makes `tries` 1 and nextTry one initial
  // backoff away, unless the receiver named a wait. Further failures lengthen it.
  if (receiver.reachable) receiver.tries = 0;
  receiver.reachable = false;
  ++receiver.tries;
  receiver.nextTry =
      Clock::now() + RetryWait(receiver.tries, response.retryAfter, policy_, jitter_(), UnixSecondsNow());
  receiver.why = "the receiver is unreachable (" + failure + " from " + where_ + ")";
}

// Sends http_ as Build left it, up to `attempts` times. Each way out of the loop first reports the
// request's fate or hands its halves to Deliver.
void Sender::Attempt(const Request& request, int attempts) {
  for (int attempt = 1;; ++attempt) {
    if (deadline_.Passed()) {
      Undeliverable(request, Undelivery::Deadline, "the shutdown deadline passed before " + where_ + " was sent");
      return;
    }
    const VelmarkOtlp::HttpResponse response = transport_->Send(http_, deadline_.Shorten(signal_.timeout));
    if (response.status >= 200 && response.status < 300) {
      Answered();
      fate_.Accepted(request, ReadAnswer(response.body, response.contentType, request.Kind()), where_);
      return;
    }
    const std::string failure = FailureOf(response);
    if (response.status == kPayloadTooLarge && request.Parts() > 1) {
      // Too large for this receiver: each half goes on its own, until a
      // request of one output is what is refused.
      Answered();
      // The halves hold copies of their parts, so the first Deliver may overwrite http_ without
      // harming the second. Eight parts go as 4 and 4, then as 2 and 2 where a half is refused
      // again. If the first half finds the receiver unreachable, the second is offered to the
      // outbox before any attempt.
      const auto halves = request.Halves();
      Deliver(halves.first);
      Deliver(halves.second);
      return;
    }
    if (response.status == kPayloadTooLarge) {
      Answered();
      fate_.Undelivered(request, Undelivery::Refused,
                        "the receiver refused " + where_ + " as too large (" + failure + ", " +
                            std::to_string(http_.body.size()) + " bytes for one output)");
      return;
    }
    if (!Retryable(response)) {
      // Status 0 says nothing about whether the receiver can be reached, so that state is left
      // alone.
      if (response.status != 0) Answered();
      fate_.Undelivered(request, Undelivery::Refused, "the receiver refused " + where_ + ": " + failure);
      return;
    }
    if (attempt >= attempts) {
      // Read before Unanswered clears it; otherwise the message would blame an unreachable
      // receiver even after a full series of attempts.
      const bool wasReachable = reachability_->reachable;
      Unanswered(response, failure);
      Undeliverable(
          request, Undelivery::GaveUp,
          wasReachable
              ? "gave up sending " + where_ + " after " + std::to_string(attempt) + " attempts: " + failure
              : "gave up sending " + where_ + " after one attempt, the receiver being unreachable: " + failure);
      return;
    }
    fate_.Retrying(failure + " from " + where_);
    // The attempt number serves as the retry number, so the wait after the first failure is the
    // initial backoff unless the receiver named one.
    const auto wait = RetryWait(attempt, response.retryAfter, policy_, jitter_(), UnixSecondsNow());
    if (!deadline_.WaitUntil(Clock::now() + wait)) {
      Undeliverable(request, Undelivery::Deadline, "the shutdown deadline passed before " + where_ + " was sent");
      return;
    }
  }
}

// Makes a single attempt and leaves repeating it to the caller, who learns the result from the
// outcome instead of through fate_. `answer` is set only on Accepted, and `reason` is left
// untouched on Deadline.
Sender::Outcome Sender::SendStored(const StoredMeta& meta, std::string& body, Answer& answer, std::string& reason) {
  if (!transport_) {
    reason = "cannot send " + what_ + ": " + transportError_;
    return Outcome::Unreachable;
  }
  if (deadline_.Passed()) return Outcome::Deadline;
  http_.url = signal_.endpoint;
  // Type and compression come from the stored metadata, because the body was encoded earlier and
  // the present options may differ. The endpoint and the extra headers are the present ones.
  AddHeaders(meta.contentType, meta.gzip);
  // The body is lent to http_ without a copy. The swap back must come before the size is reported
  // below, and it returns the bytes to the caller for another try.
  std::swap(http_.body, body);
  const VelmarkOtlp::HttpResponse response = transport_->Send(http_, deadline_.Shorten(signal_.timeout));
  std::swap(http_.body, body);
  if (response.status >= 200 && response.status < 300) {
    Answered();
    answer = ReadAnswer(response.body, response.contentType, meta.signal);
    reason = where_;
    return Outcome::Accepted;
  }
  const std::string failure = FailureOf(response);
  if (!Retryable(response) || response.status == kPayloadTooLarge) {
    if (response.status != 0) Answered();
    reason = "the receiver refused a kept request of " + where_ + ": " + failure +
             (response.status == kPayloadTooLarge ? " (" + std::to_string(body.size()) + " bytes)" : "");
    return Outcome::Refused;
  }
  Unanswered(response, failure);
  reason = reachability_->why;
  return Outcome::Unreachable;
}

}  // namespace velmark_otlp

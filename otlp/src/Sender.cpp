// Sending one signal's requests: retries, 413 splits, and their fates.

#include "VelmarkOtlp/detail/Sender.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Velmark/Version.h"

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
    if (set_) return;
    set_ = true;
    deadline_ = deadline;
  }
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
  return std::max(std::min(left, timeout), std::chrono::milliseconds(1));
}

bool Deadline::WaitUntil(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto now = Clock::now();
    if (set_ && now >= deadline_) return false;
    if (now >= until) return true;
    changed_.wait_until(lock, set_ ? std::min(until, deadline_) : until);
  }
}

Clock::time_point DeadlineAfter(std::chrono::milliseconds after) {
  const auto now = Clock::now();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  return after >= left ? Clock::time_point::max() : now + after;
}

Sender::Sender(RequestKind kind, const VelmarkOtlp::SignalOptions& signal,
               std::shared_ptr<VelmarkOtlp::Transport> transport, std::string transportError, RetryPolicy policy,
               Deadline& deadline, Fate& fate, std::function<double()> jitter)
    : signal_(signal),
      transport_(std::move(transport)),
      transportError_(std::move(transportError)),
      policy_(policy),
      deadline_(deadline),
      fate_(fate),
      jitter_(std::move(jitter)),
      what_(kind == RequestKind::Logs ? "logs" : "metrics"),
      where_(what_ + " to " + VelmarkOtlp::RedactUrl(signal.endpoint)) {
  if (policy_.maxAttempts < 1) policy_.maxAttempts = 1;
}

bool Sender::Build(const Request& request, std::string& error) {
  VelmarkOtlp::HttpRequest& http = http_;
  http.url = signal_.endpoint;
  http.headers.clear();
  try {
    http.body.clear();
    request.AppendBody(http.body);
    if (signal_.gzip) http.body = Gzip(http.body);
  } catch (const std::exception& failure) {
    error = "cannot encode the " + what_ + " request: " + failure.what();
    return false;
  }
  http.headers.emplace_back("Content-Type",
                            request.Wire() == WireForm::Json ? "application/json" : "application/x-protobuf");
  if (signal_.gzip) http.headers.emplace_back("Content-Encoding", "gzip");
  http.headers.emplace_back("User-Agent", "velmark-otlp/" VELMARK_VERSION_STRING);
  for (const auto& header : signal_.headers) http.headers.push_back(header);
  return true;
}

void Sender::Send(const Request& request) {
  if (!transport_) {
    fate_.Undelivered(request, Undelivery::Unsent, "cannot send " + what_ + ": " + transportError_);
    return;
  }
  SendWithRetries(request);
}

void Sender::SendWithRetries(const Request& request) {
  std::string error;
  if (!Build(request, error)) {
    fate_.Undelivered(request, Undelivery::Unsent, error);
    return;
  }
  for (int attempt = 1;; ++attempt) {
    if (deadline_.Passed()) {
      fate_.Undelivered(request, Undelivery::Deadline, "the shutdown deadline passed before " + where_ + " was sent");
      return;
    }
    const VelmarkOtlp::HttpResponse response = transport_->Send(http_, deadline_.Shorten(signal_.timeout));
    if (response.status >= 200 && response.status < 300) {
      fate_.Accepted(request, ReadAnswer(response.body, response.contentType, request.Kind()), where_);
      return;
    }
    const std::string failure = FailureOf(response);
    if (response.status == kPayloadTooLarge && request.Parts() > 1) {
      // Too large for this receiver: each half goes on its own, until a
      // request of one output is what is refused.
      const auto halves = request.Halves();
      SendWithRetries(halves.first);
      SendWithRetries(halves.second);
      return;
    }
    if (response.status == kPayloadTooLarge) {
      fate_.Undelivered(request, Undelivery::Refused,
                        "the receiver refused " + where_ + " as too large (" + failure + ", " +
                            std::to_string(http_.body.size()) + " bytes for one output)");
      return;
    }
    if (!Retryable(response)) {
      fate_.Undelivered(request, Undelivery::Refused, "the receiver refused " + where_ + ": " + failure);
      return;
    }
    if (attempt >= policy_.maxAttempts) {
      fate_.Undelivered(request, Undelivery::GaveUp,
                        "gave up sending " + where_ + " after " + std::to_string(attempt) + " attempts: " + failure);
      return;
    }
    fate_.Retrying(failure + " from " + where_);
    const auto wait = RetryWait(attempt, response.retryAfter, policy_, jitter_(), UnixSecondsNow());
    if (!deadline_.WaitUntil(Clock::now() + wait)) {
      fate_.Undelivered(request, Undelivery::Deadline, "the shutdown deadline passed before " + where_ + " was sent");
      return;
    }
  }
}

}  // namespace velmark_otlp

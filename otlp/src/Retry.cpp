/*
 * Decides whether a failed send may be repeated and how long to wait before that. RetryWait first
 * asks RetryAfterWait, which understands a number of seconds or an HTTP date and bounds both by
 * the same limit. Only when the header gives nothing usable does it compute an exponential backoff
 * with jitter. No state is kept: the time, the retry number and the jitter are arguments, so equal
 * inputs give equal waits.
 */
#include "VelmarkOtlp/detail/Retry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "VelmarkTrace/Time.h"

namespace velmark_otlp {
namespace {

constexpr std::int64_t kRetryAfterLimitSeconds = 300;

// from_chars may stop early, so the end is checked too: "4x" read as two digits fails instead of
// giving 4.
bool Number(const std::string& text, std::size_t at, std::size_t digits, int& out) {
  if (at + digits > text.size()) return false;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + digits, out);
  return error == std::errc() && end == text.data() + at + digits;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the one form senders must use.
std::optional<std::int64_t> UnixSecondsOfHttpDate(const std::string& text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length check comes first because the fixed positions read below rely on it.
  if (text.size() != 29 || text.compare(3, 2, ", ") != 0 || text.compare(25, 4, " GMT") != 0) return std::nullopt;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, month = 0;
  if (!Number(text, 5, 2, day) || !Number(text, 12, 4, year) || !Number(text, 17, 2, hour) ||
      !Number(text, 20, 2, minute) || !Number(text, 23, 2, second) || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':') {
    return std::nullopt;
  }
  for (int i = 0; i < 12; ++i) {
    if (text.compare(8, 3, kMonths[i]) == 0) month = i + 1;
  }
  // Second 60 admits a leap second; the sum below carries it into the next minute.
  if (month == 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // For the sample date the time of day adds 28800 + 2940 + 37 = 31777 seconds to 9075 whole days,
  // giving 784111777.
  return VelmarkTrace::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second;
}

}  // namespace

bool Retryable(const VelmarkOtlp::HttpResponse& response) {
  // Status 0 means no HTTP status came back, so the transport's own flag decides.
  if (response.status == 0) return response.retryable;
  return response.status == 429 || response.status == 502 || response.status == 503 || response.status == 504;
}

std::optional<std::chrono::milliseconds> RetryAfterWait(const std::string& header, std::int64_t nowUnixSeconds) {
  std::size_t begin = 0, end = header.size();
  while (begin < end && header[begin] == ' ') ++begin;
  while (end > begin && header[end - 1] == ' ') --end;
  const std::string text = header.substr(begin, end - begin);
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t seconds = 0;
    const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // Too many seconds for an int64 is still a plain request to wait long, so it gets the limit
    // instead of being ignored.
    if (error == std::errc::result_out_of_range)
      seconds = kRetryAfterLimitSeconds;
    else if (error != std::errc() || last != text.data() + text.size())
      return std::nullopt;
    return std::chrono::seconds(std::min(seconds, kRetryAfterLimitSeconds));
  }
  const auto date = UnixSecondsOfHttpDate(text);
  if (!date) return std::nullopt;
  // A date already past gives zero, an immediate retry.
  return std::chrono::seconds(std::clamp<std::int64_t>(*date - nowUnixSeconds, 0, kRetryAfterLimitSeconds));
}

std::chrono::milliseconds RetryWait(int retry, const std::string& retryAfter, const RetryPolicy& policy, double jitter,
                                    std::int64_t nowUnixSeconds) {
  if (const auto asked = RetryAfterWait(retryAfter, nowUnixSeconds)) return *asked;
  // Retry 1 waits the initial backoff. From 1000 ms, retry 3 gives 1000 * 1.5^2 = 2250 ms, and
  // jitter spreads that from 1800 to 2700. Jitter is applied after the cap, so a wait can exceed
  // maxBackoff by up to a fifth.
  double wait = static_cast<double>(policy.initialBackoff.count()) * std::pow(1.5, std::max(0, retry - 1));
  wait = std::min(wait, static_cast<double>(policy.maxBackoff.count()));
  wait *= 0.8 + 0.4 * std::clamp(jitter, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(wait));
}

}  // namespace velmark_otlp

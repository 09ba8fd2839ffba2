/*
 * Converts between calendar time and Unix time in nanoseconds. UnixNanoOfUtc checks the text
 * strictly, then has DaysFromCivil turn the date into days since 1970-01-01.
 */
#include "VelmarkTrace/Time.h"

#include <chrono>

namespace VelmarkTrace {

std::uint64_t UnixNanoNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// Years are counted from March, which puts the leap day last, and grouped into 400-year eras of
// 146097 days. For 1970-01-01 the year becomes 1969, era 4, day 135080 of it: 584388 + 135080 -
// 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted to round down: -1 gives era -1
  // and yearOfEra 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

std::optional<std::uint64_t> UnixNanoOfUtc(const std::string& text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction]Z
  const auto digits = [&](std::size_t at, std::size_t count, unsigned& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
  };
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The size test comes before the fixed indexes, and also guarantees that text[19] exists.
  if (!digits(0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' ||
      !digits(8, 2, day) || text[10] != 'T' || !digits(11, 2, hour) || text[13] != ':' || !digits(14, 2, minute) ||
      text[16] != ':' || !digits(17, 2, second)) {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds and lands on the next minute's first second.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::uint64_t nanos = 0;
  if (text[at] == '.') {
    ++at;
    std::uint64_t scale = 100000000;
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // ".5" adds 500000000; from the tenth digit on scale is 0, so further digits are accepted
      // but add nothing.
      nanos += static_cast<std::uint64_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  const std::int64_t days = DaysFromCivil(year, month, day);
  const auto seconds = static_cast<std::uint64_t>(days) * 86400 + hour * 3600u + minute * 60u + second;
  return seconds * 1000000000u + nanos;
}

}  // namespace VelmarkTrace

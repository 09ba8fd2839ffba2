#pragma once

// Times as the trace, the store and the OTLP requests give them: Unix time in
// nanoseconds, and the dates of the proleptic Gregorian calendar in UTC.

#include <cstdint>
#include <optional>
#include <string>

namespace VelmarkTrace {

// Nanoseconds since 1970-01-01 UTC now, from the system clock.
std::uint64_t UnixNanoNow();

// Days from 1970-01-01 to the given date (negative before it); `month` 1 to
// 12, `day` 1 to 31, not checked against the month's length.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);

// Nanoseconds since 1970 of a UTC time written "2026-12-24T11:20:07.125Z"
// (any number of fraction digits, or none); nothing for any other text.
std::optional<std::uint64_t> UnixNanoOfUtc(const std::string& text);

}  // namespace VelmarkTrace

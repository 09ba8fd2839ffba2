#pragma once

// Readings of texts the trace carries, shared by the writers and the report:
// the module's count texts and the store's UTC times.

#include <cstdint>
#include <optional>
#include <string>

namespace velmark_otlp {

// A count as the module writes it: decimal digits, no sign, no leading zero,
// at most 18 digits (so that sums of counts cannot overflow); nothing for any
// other text.
std::optional<std::uint64_t> CountOfText(const std::string& text);

// Nanoseconds since 1970 of a UTC time written "2026-12-24T11:20:07.125Z"
// (any number of fraction digits, or none); nothing for any other text.
std::optional<std::uint64_t> UnixNanoOfUtc(const std::string& text);

}  // namespace velmark_otlp

#pragma once

// Readings of texts the trace carries, shared by the writers and the report.

#include <cstdint>
#include <optional>
#include <string_view>

namespace VelmarkTrace {

// A count as the module writes it: decimal digits, no sign, no leading zero,
// at most 18 digits (so that sums of counts cannot overflow); nothing for any
// other text.
std::optional<std::uint64_t> CountOfText(std::string_view text);

}  // namespace VelmarkTrace

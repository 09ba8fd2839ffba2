/*
 * Parses a plain decimal count strictly, giving nothing for signs, spaces or other non-digits.
 */
#include "VelmarkTrace/TraceTexts.h"

namespace VelmarkTrace {

std::optional<std::uint64_t> CountOfText(std::string_view text) {
  // Eighteen digits cannot overflow 64 bits; "0" passes, "07" does not.
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return count;
}

}  // namespace VelmarkTrace

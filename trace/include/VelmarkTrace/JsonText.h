#pragma once

// Writing JSON text from byte strings and numbers, independent of the process
// locale.

#include <cstdint>
#include <string>

namespace VelmarkTrace {

// Appends `bytes` as a JSON string literal, quotes included. Valid UTF-8 passes
// through; control bytes, quote and backslash are escaped; a NUL byte is
// written \u0000 and every byte that is not part of valid UTF-8 as \u00XX, so
// no byte is lost or replaced.
void AppendJsonString(std::string& out, const std::string& bytes);
std::string JsonString(const std::string& bytes);

// Shortest text that reads back as the same double. Not-a-number and the
// infinities, which JSON cannot hold as numbers, are written as the strings
// "nan", "inf" and "-inf" (the spellings scripts accept).
std::string JsonNumber(double value);
std::string JsonNumber(std::uint64_t value);

}  // namespace VelmarkTrace

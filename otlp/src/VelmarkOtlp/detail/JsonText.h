#pragma once

// Writing JSON text from byte strings and numbers, independent of the process
// locale.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmark_otlp {

// Appends `bytes` as a JSON string literal, quotes included. Valid UTF-8 passes
// through; control bytes, quote and backslash are escaped; a NUL byte is
// written \u0000 and every byte that is not part of valid UTF-8 as \u00XX, so
// no byte is lost or replaced.
void AppendJsonString(std::string& out, const std::string& bytes);
std::string JsonString(const std::string& bytes);

// Length of the well-formed UTF-8 sequence starting at byte `i` of `s`
// (1 for ASCII), or 0 when the bytes there are not UTF-8.
std::size_t Utf8SequenceLength(const std::string& s, std::size_t i);

// Shortest text that reads back as the same double. Not-a-number and the
// infinities, which JSON cannot hold as numbers, are written as the strings
// "nan", "inf" and "-inf" (the spellings scripts accept).
std::string JsonNumber(double value);
std::string JsonNumber(std::uint64_t value);

}  // namespace velmark_otlp

#pragma once

// Base64 (RFC 4648, with padding).

#include <optional>
#include <string>

namespace VelmarkTrace {

std::string Base64(const std::string& bytes);

// The bytes of a text Base64 writes, and only of such a text: padded to a
// multiple of four characters, no line breaks or spaces, the unused bits of
// the last character zero. So every byte string has exactly one text, and a
// text read and written again is the same text. Nothing for any other text.
std::optional<std::string> FromBase64(const std::string& text);

}  // namespace VelmarkTrace

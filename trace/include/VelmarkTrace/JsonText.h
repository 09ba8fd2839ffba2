#pragma once

// Writing JSON text from byte strings and numbers, independent of the process
// locale.

#include <cstdint>
#include <string>

namespace VelmarkTrace {

// The form of velmark-host's texts in JSON, which its every reader and writer
// shares: a text that is valid UTF-8 is a JSON string of its characters (a
// NUL byte and the other control bytes escaped, \u0000 for NUL); any other
// text is the object {"base64":"..."} holding its exact bytes in Base64
// (RFC 4648, padded). A JSON string never stands for bytes that are not UTF-8,
// so any JSON reader gives a string its meaning, and one that passes the
// object on (Python's json, jq, JavaScript, nlohmann) keeps every byte.
void AppendJsonText(std::string& out, const std::string& bytes);
std::string JsonText(const std::string& bytes);

// Appends `text` as a JSON string literal, quotes included, for a place that
// only a string may take (an object's key, a protocol's string): valid UTF-8
// as its characters, the quote, the backslash and what a terminal must not
// receive raw (Printable.h: controls, DEL, C1, format characters) escaped; a
// byte that is not part of valid UTF-8 becomes the character U+00XX (written
// \u00XX), which another byte string may give too.
void AppendJsonString(std::string& out, const std::string& text);
std::string JsonString(const std::string& text);

// A JSON text of another writer (the JSON library) with what JsonString
// escapes but JSON allows raw (DEL, the C1 controls, the format characters)
// escaped as \uXXXX: the same JSON value, safe to show as it is.
std::string JsonForTerminal(const std::string& json);

// Shortest text that reads back as the same double. Not-a-number and the
// infinities, which JSON cannot hold as numbers, are written as the strings
// "nan", "inf" and "-inf" (the spellings scripts accept).
std::string JsonNumber(double value);
std::string JsonNumber(std::uint64_t value);

}  // namespace VelmarkTrace

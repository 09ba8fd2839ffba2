#include "VelmarkTrace/JsonText.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "VelmarkTrace/Base64.h"
#include "VelmarkTrace/Printable.h"
#include "VelmarkTrace/Utf8.h"

namespace VelmarkTrace {
namespace {

// \uXXXX, as a surrogate pair above U+FFFF.
void AppendEscaped(std::string& out, char32_t c) {
  if (c > 0xFFFF) {
    c -= 0x10000;
    AppendEscaped(out, 0xD800 + (c >> 10));
    AppendEscaped(out, 0xDC00 + (c & 0x3FF));
    return;
  }
  out += "\\u";
  AppendHex(out, c, 4);
}

}  // namespace

void AppendJsonString(std::string& out, const std::string& bytes) {
  out += '"';
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = Utf8SequenceLength(bytes, i);
    if (length == 0) {
      AppendEscaped(out, static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    const char32_t c = CodePointAt(bytes, i, length);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // What a terminal must not receive raw is escaped here too, so that a
        // JSON output shown as it is (cat of a trace) is as safe as a text
        // one; a reader gets the same characters.
        if (IsUnsafeCodePoint(c)) {
          AppendEscaped(out, c);
        } else {
          out.append(bytes, i, length);
        }
    }
    i += length;
  }
  out += '"';
}

std::string JsonForTerminal(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    const std::size_t length = Utf8SequenceLength(json, i);
    const char32_t c = length == 0 ? 0 : CodePointAt(json, i, length);
    // Outside strings a JSON text holds no such character, and inside them
    // its raw C0 controls are not JSON: only these need a second look.
    if (length != 0 && c >= 0x7F && IsUnsafeCodePoint(c)) {
      AppendEscaped(out, c);
    } else {
      out.append(json, i, length == 0 ? 1 : length);
    }
    i += length == 0 ? 1 : length;
  }
  return out;
}

std::string JsonString(const std::string& bytes) {
  std::string out;
  AppendJsonString(out, bytes);
  return out;
}

void AppendJsonText(std::string& out, const std::string& bytes) {
  if (IsUtf8(bytes)) {
    AppendJsonString(out, bytes);
    return;
  }
  out += "{\"base64\":\"";
  out += Base64(bytes);
  out += "\"}";
}

std::string JsonText(const std::string& bytes) {
  std::string out;
  AppendJsonText(out, bytes);
  return out;
}

std::string JsonNumber(double value) {
  if (std::isnan(value)) return "\"nan\"";
  if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string JsonNumber(std::uint64_t value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace VelmarkTrace

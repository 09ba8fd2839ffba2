#pragma once

// What a terminal may receive: the one rule of every text form and message
// (the text trace, the text and HTML report, validate's findings, runs,
// check, catalog diff, every message that quotes a name or a value), and of
// what the JSON writer escapes. Inline, so that the testing kit follows the
// same rule without linking the core.
//
// Escaped, everything else of valid UTF-8 kept:
//   C0 controls (U+0000 to U+001F) and DEL        \xHH
//   bytes that are not part of valid UTF-8        \xHH
//   C1 controls (U+0080 to U+009F)                \u00HH
//   format characters (General_Category Cf) and   \uHHHH, \UHHHHHHHH above U+FFFF
//   the line and paragraph separators (Zl, Zp)
//   the backslash                                 \\ (Printable; VisibleMessage keeps it)
// The format characters are the invisible ones that change how the text
// around them is shown: the Bidi_Control characters (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069), the zero-width space and joiners
// (U+200B to U+200D), the word joiner and invisible operators (U+2060 to
// U+2064), the byte-order mark U+FEFF, the soft hyphen U+00AD, the tag
// characters (U+E0001, U+E0020 to U+E007F) and the rest of Cf, as Unicode 15.1
// lists them (kFormatCharacters).

#include <cstddef>
#include <string>

#include "VelmarkTrace/Utf8.h"

namespace VelmarkTrace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// General_Category Cf, Zl and Zp of Unicode 15.1.
inline constexpr CodePointRange kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// True for a code point a terminal must not receive as it is: a C0 or C1
// control, DEL, or one of kFormatCharacters.
inline bool IsUnsafeCodePoint(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c < 0xAD) return false;
  for (const CodePointRange& range : kFormatCharacters) {
    if (c < range.first) return false;
    if (c <= range.last) return true;
  }
  return false;
}

// The code point of the well-formed UTF-8 sequence of `length` bytes
// (Utf8SequenceLength) at byte `i` of `s`.
inline char32_t CodePointAt(const std::string& s, std::size_t i, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

// Appends `value` as `digits` lowercase hexadecimal digits.
inline void AppendHex(std::string& out, char32_t value, int digits) {
  static const char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// `bytes` by the rule above, appended to `out`; `backslashToo` says whether a
// backslash becomes \\, `quoteToo` whether a double quote becomes \".
inline void AppendShown(std::string& out, const std::string& bytes, bool backslashToo, bool quoteToo = false) {
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = Utf8SequenceLength(bytes, i);
    const char32_t c = length == 0 ? 0 : CodePointAt(bytes, i, length);
    if ((b == '\\' && backslashToo) || (b == '"' && quoteToo)) {
      out += '\\';
      out += static_cast<char>(b);
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      out += "\\x";
      AppendHex(out, b, 2);
    } else if (!IsUnsafeCodePoint(c)) {
      out.append(bytes, i, length);
    } else if (c <= 0xFFFF) {
      out += "\\u";
      AppendHex(out, c, 4);
    } else {
      out += "\\U";
      AppendHex(out, c, 8);
    }
    i += length == 0 ? 1 : length;
  }
}

inline std::string Shown(const std::string& bytes, bool backslashToo) {
  std::string out;
  AppendShown(out, bytes, backslashToo);
  return out;
}

// A byte string made fit for a terminal by the rule above.
inline std::string Printable(const std::string& bytes) { return Shown(bytes, true); }

// A message made fit for a terminal by the same rule, its backslashes kept:
// for messages whose quotes are escaped already (as JSON or as above).
inline std::string VisibleMessage(const std::string& message) { return Shown(message, false); }

// A name or value quoted in a message: in double quotes, by the rule above,
// a double quote inside as \".
inline std::string Quoted(const std::string& bytes) {
  std::string out = "\"";
  AppendShown(out, bytes, true, true);
  return out + '"';
}

}  // namespace VelmarkTrace

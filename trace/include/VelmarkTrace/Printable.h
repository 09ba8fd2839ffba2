#pragma once

// What a terminal may receive: the one rule of every text form (the text
// trace, the text report, validate's findings, runs, messages that quote
// input). Inline, so that the testing kit uses the same rule without linking
// the core.

#include <string>

#include "VelmarkTrace/Utf8.h"

namespace VelmarkTrace {

// Both forms below: `backslashToo` says whether a backslash becomes \\.
inline std::string Shown(const std::string& bytes, bool backslashToo) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = Utf8SequenceLength(bytes, i);
    if (b == '\\' && backslashToo) {
      out += "\\\\";
      ++i;
    } else if (length == 0 || b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      ++i;
    } else if (length == 2 && b == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
      // A C1 control (U+0080 to U+009F), which a terminal may obey as one.
      const unsigned char c = static_cast<unsigned char>(bytes[i + 1]);
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      i += 2;
    } else {
      out.append(bytes, i, length);
      i += length;
    }
  }
  return out;
}

// A byte string made fit for a terminal: valid UTF-8 stays, C0 controls, DEL
// and bytes that are not UTF-8 become \xHH, the C1 controls U+0080 to U+009F
// \u00HH, and the backslash \\.
inline std::string Printable(const std::string& bytes) { return Shown(bytes, true); }

// A message made fit for a terminal by the same rule, its backslashes kept:
// for messages whose quotes are escaped already (as JSON or as above).
inline std::string VisibleMessage(const std::string& message) { return Shown(message, false); }

}  // namespace VelmarkTrace

#pragma once

// Reading a session script: JSON Lines, one host call or host word per line,
// in bounded memory whatever the input.

#include <cstddef>
#include <istream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "VelmarkTrace/JsonReader.h"
#include "VelmarkTrace/LineReader.h"
#include "common/Sha256.h"

namespace velmark_host {

// A fault in one script line; the reader adds the line number.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fault with its position, as reported to the user: "line 7: ..." or
// "line 7, column 12: ...". A long fault text is cut to a short excerpt.
class LineError : public std::runtime_error {
 public:
  LineError(std::size_t line, const std::string& fault, std::size_t column = 0);
  std::size_t Line() const { return line_; }

 private:
  std::size_t line_;
};

struct ScriptLimits {
  std::size_t maxLineBytes = VelmarkTrace::kMaxLineBytes;
  int maxDepth = VelmarkTrace::kMaxJsonDepth;  // arrays and objects inside each other, the line's own object included
};

// Parses one script line strictly: throws ScriptError for bad JSON, for a
// value that is not an object, for a repeated key in any object, for nesting
// deeper than `maxDepth`, and for text after the value. `column` is set to the byte position (from 1) of a
// syntax error, 0 otherwise. Keeps the sign of -0: it is read as a signed
// integer, where 0 is read as an unsigned one.
nlohmann::json ParseStrictJson(const std::string& text, int maxDepth, std::size_t& column);

// The number of the script line being read or performed, 0 before the
// first; safe to read from anywhere, also when memory has run out.
std::size_t ScriptLineInProgress();

// Yields the script's lines one at a time. Lines holding only white space are
// skipped; a carriage return before the line end is dropped; a byte-order
// mark is taken at the start of the script only. Every byte read is hashed.
class ScriptReader {
 public:
  ScriptReader(std::istream& in, const ScriptLimits& limits);
  ScriptReader(const ScriptReader&) = delete;
  ScriptReader& operator=(const ScriptReader&) = delete;

  // Reads the next line into `line`; false at the end of the script. Throws
  // LineError for a line that is not one JSON object, is too long, holds a
  // NUL byte, or cannot be read.
  bool Next(nlohmann::json& line);
  std::size_t LineNumber() const { return lineNumber_; }

  // The SHA-256 of all the script's bytes; when the end was not reached, it
  // reads on to the end first if `readRest` (a file, not a terminal). Empty
  // when not every byte could be read.
  std::string Sha256Hex(bool readRest);

 private:
  // Takes the next raw line (without its line end) into `text_`; false at the end.
  bool RawLine();

  ScriptLimits limits_;
  Sha256 hash_;
  VelmarkTrace::LineReader lines_;
  std::string text_;
  std::size_t lineNumber_ = 0;
  bool failed_ = false;
};

}  // namespace velmark_host

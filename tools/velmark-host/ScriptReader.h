#pragma once

// Reading a session script: JSON Lines, one host call or host word per line.

#include <cstddef>
#include <istream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace velmark_host {

// A fault in one script line; the reader adds the line number.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fault with its line number, as reported to the user.
class LineError : public std::runtime_error {
 public:
  LineError(std::size_t line, const std::string& fault)
      : std::runtime_error("line " + std::to_string(line) + ": " + fault), line_(line) {}
  std::size_t Line() const { return line_; }

 private:
  std::size_t line_;
};

// Parses one JSON text strictly: throws ScriptError for bad JSON, for a
// repeated key in any object, and for text after the value.
nlohmann::json ParseStrictJson(const std::string& text);

// Yields the script's lines one at a time. Lines holding only white space are
// skipped; a carriage return before the line end is dropped.
class ScriptReader {
 public:
  explicit ScriptReader(std::istream& in) : in_(in) {}

  // Reads the next line into `line`; false at the end of the script. Throws
  // LineError for a line that is not one JSON object.
  bool Next(nlohmann::json& line);
  std::size_t LineNumber() const { return lineNumber_; }

 private:
  std::istream& in_;
  std::size_t lineNumber_ = 0;
};

}  // namespace velmark_host

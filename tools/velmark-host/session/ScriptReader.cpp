#include "session/ScriptReader.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "VelmarkTrace/JsonReader.h"
#include "VelmarkTrace/Printable.h"

namespace velmark_host {

namespace {

constexpr std::size_t kFaultExcerpt = 200;
const char kByteOrderMark[] = "\xEF\xBB\xBF";

// The fault text cut to a short excerpt, at a UTF-8 character boundary.
std::string Excerpt(const std::string& fault) {
  // The 40 bytes of slack avoid cuts that would save next to nothing: a fault of 240 bytes stays
  // whole, one of 241 becomes at most 200 bytes and a 22-byte note.
  if (fault.size() <= kFaultExcerpt + 40) return fault;
  // `end` moves back while it stands on a UTF-8 continuation byte: with a two-byte character at
  // 199 and 200, the cut falls at 199 and leaves the character out.
  std::size_t end = kFaultExcerpt;
  while (end > 0 && (static_cast<unsigned char>(fault[end]) & 0xC0) == 0x80) --end;
  return fault.substr(0, end) + "... (" + std::to_string(fault.size()) + " bytes in all)";
}

std::string Position(std::size_t line, std::size_t column) {
  std::string out = "line " + std::to_string(line);
  if (column > 0) out += ", column " + std::to_string(column);
  return out;
}

// nlohmann's parse errors read "[json.exception.parse_error.101] parse error
// at line 1, column 53: syntax error ..."; the position is given once, by the
// reader, so only what follows it is kept.
std::string WithoutTagAndPosition(const std::string& what) {
  std::string text = what;
  if (!text.empty() && text[0] == '[') {
    const auto end = text.find("] ");
    if (end != std::string::npos) text = text.substr(end + 2);
  }
  const auto colon = text.find(": ");
  if (text.compare(0, 12, "parse error ") == 0 && colon != std::string::npos) text = text.substr(colon + 2);
  return text;
}

// What the JSON library says of a text it cannot read: its message and the
// byte where it stopped. Reads nothing else.
struct SyntaxError {
  using json = nlohmann::json;
  bool null() { return true; }
  bool boolean(bool /*value*/) { return true; }
  bool number_integer(json::number_integer_t /*value*/) { return true; }
  bool number_unsigned(json::number_unsigned_t /*value*/) { return true; }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) { return true; }
  bool string(json::string_t& /*value*/) { return true; }
  bool binary(json::binary_t& /*value*/) { return true; }
  bool start_object(std::size_t /*size*/) { return true; }
  bool key(json::string_t& /*key*/) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t /*size*/) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t at, const std::string& /*lastToken*/, const nlohmann::detail::exception& error) {
    found = true;
    position = at;
    what = WithoutTagAndPosition(error.what());
    return false;
  }
  bool found = false;
  std::size_t position = 0;
  std::string what;
};

// Shared by the whole process, not kept per reader. Relaxed order is enough because the number
// publishes no other data.
std::atomic<std::size_t> lineInProgress{0};

}  // namespace

std::size_t ScriptLineInProgress() { return lineInProgress.load(std::memory_order_relaxed); }

LineError::LineError(std::size_t line, const std::string& fault, std::size_t column)
    : std::runtime_error(Position(line, column) + ": " + Excerpt(fault)), line_(line) {}

nlohmann::json ParseStrictJson(const std::string& text, int maxDepth, std::size_t& column) {
  column = 0;
  // The bounds first, in one pass that builds nothing.
  try {
    VelmarkTrace::CheckJson(text, {maxDepth, true, true});
  } catch (const VelmarkTrace::JsonError& error) {
    switch (error.kind()) {
      case VelmarkTrace::JsonError::Kind::RepeatedKey:
        throw ScriptError("bad JSON: key " + VelmarkTrace::Quoted(error.key()) + " appears twice in one object");
      case VelmarkTrace::JsonError::Kind::TooDeep:
        throw ScriptError(std::string("bad JSON: ") + error.what());
      case VelmarkTrace::JsonError::Kind::NotObject:
        throw ScriptError("a line must be a JSON object");
      case VelmarkTrace::JsonError::Kind::Syntax: {
        // Told in the JSON library's words, with its position.
        SyntaxError library;
        nlohmann::json::sax_parse(text, &library);
        column = library.found ? library.position : error.offset() + 1;
        throw ScriptError("bad JSON: " + (library.found ? library.what : std::string(error.what())));
      }
    }
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    // Within the grammar but not for the library, such as a number beyond a
    // double's range.
    SyntaxError library;
    nlohmann::json::sax_parse(text, &library);
    column = library.position;
    throw ScriptError("bad JSON: " + (library.found ? library.what : WithoutTagAndPosition(error.what())));
  }
}

ScriptReader::ScriptReader(std::istream& in, const ScriptLimits& limits)
    : limits_(limits),
      lines_(in, limits.maxLineBytes, true, [this](const char* bytes, std::size_t size) { hash_.Add(bytes, size); }) {}

bool ScriptReader::RawLine() {
  lineInProgress.store(lineNumber_ + 1, std::memory_order_relaxed);
  switch (lines_.Next(text_)) {
    case VelmarkTrace::LineReader::Status::Line:
      return true;
    case VelmarkTrace::LineReader::Status::End:
      return false;
    case VelmarkTrace::LineReader::Status::Nul:
      // A NUL byte would end the line for the JSON reader: the line is
      // refused where it stands, before any more of it is read.
      throw LineError(lineNumber_ + 1, "a NUL byte inside the line", text_.size() + 1);
    case VelmarkTrace::LineReader::Status::TooLong:
      throw LineError(lineNumber_ + 1, "the line is longer than " + std::to_string(limits_.maxLineBytes) +
                                           " bytes (the limit of --max-line-bytes)");
    case VelmarkTrace::LineReader::Status::Failed:
      break;
  }
  failed_ = true;
  const int reason = lines_.ReadError();
  throw LineError(lineNumber_ + 1, std::string("the script could not be read") +
                                       (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()));
}

bool ScriptReader::Next(nlohmann::json& line) {
  while (RawLine()) {
    // Blank lines are counted too, so the number matches the line's place in the script.
    ++lineNumber_;
    std::size_t skip = 0;
    if (text_.compare(0, 3, kByteOrderMark) == 0) {
      if (lineNumber_ != 1)
        throw LineError(lineNumber_, "a byte-order mark belongs only at the start of the script", 1);
      skip = 3;
    }
    if (!text_.empty() && text_.back() == '\r') text_.pop_back();
    if (text_.find_first_not_of(" \t", skip) == std::string::npos) continue;
    std::size_t column = 0;
    try {
      line = ParseStrictJson(skip > 0 ? text_.substr(skip) : text_, limits_.maxDepth, column);
    } catch (const ScriptError& error) {
      // The parser saw the text without the byte-order mark, so its three bytes are added back:
      // column 5 becomes 8. A column of 0 means no position and stays 0.
      throw LineError(lineNumber_, error.what(), column > 0 ? column + skip : 0);
    }
    if (!line.is_object()) throw LineError(lineNumber_, "a line must be a JSON object");
    return true;
  }
  return false;
}

std::string ScriptReader::Sha256Hex(bool readRest) {
  if (failed_) return {};
  if (!lines_.AtEnd() && (!readRest || !lines_.ReadRest())) return {};
  return hash_.HexDigest();
}

}  // namespace velmark_host

#include "session/ScriptReader.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include "VelmarkTrace/JsonText.h"

namespace velmark_host {

using VelmarkTrace::JsonString;

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kFaultExcerpt = 200;
const char kByteOrderMark[] = "\xEF\xBB\xBF";

// The fault text cut to a short excerpt, at a UTF-8 character boundary.
std::string Excerpt(const std::string& fault) {
  if (fault.size() <= kFaultExcerpt + 40) return fault;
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

// The first pass over a line: finds bad JSON (with its position), nesting
// deeper than the limit and a key repeated in one object, in time linear in
// the line and memory bounded by its nesting.
class Checker {
 public:
  using json = nlohmann::json;
  explicit Checker(int maxDepth) : maxDepth_(maxDepth) {}

  bool null() { return Scalar(); }
  bool boolean(bool /*value*/) { return Scalar(); }
  bool number_integer(json::number_integer_t /*value*/) { return Scalar(); }
  bool number_unsigned(json::number_unsigned_t /*value*/) { return Scalar(); }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) { return Scalar(); }
  bool string(json::string_t& /*value*/) { return Scalar(); }
  bool binary(json::binary_t& /*value*/) { return Scalar(); }
  bool start_object(std::size_t /*size*/) {
    keysOfOpenObjects_.emplace_back();
    return Enter();
  }
  bool key(json::string_t& key) {
    if (!keysOfOpenObjects_.back().insert(key).second) {
      fault_ = "bad JSON: key " + JsonString(key) + " appears twice in one object";
      return false;
    }
    return true;
  }
  bool end_object() {
    keysOfOpenObjects_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t /*size*/) { return Scalar() && Enter(); }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string& /*lastToken*/, const nlohmann::detail::exception& error) {
    column_ = position;
    fault_ = "bad JSON: " + WithoutTagAndPosition(error.what());
    return false;
  }

  const std::string& Fault() const { return fault_; }
  std::size_t Column() const { return column_; }

 private:
  // A line is one object: anything else at the top is refused before it is
  // built.
  bool Scalar() {
    if (depth_ > 0) return true;
    fault_ = "a line must be a JSON object";
    return false;
  }
  bool Enter() {
    if (++depth_ > maxDepth_) {
      fault_ = "bad JSON: arrays and objects nest deeper than " + std::to_string(maxDepth_) + " levels";
      return false;
    }
    return true;
  }

  int maxDepth_;
  int depth_ = 0;
  std::vector<std::set<std::string>> keysOfOpenObjects_;
  std::string fault_;
  std::size_t column_ = 0;
};

std::atomic<std::size_t> lineInProgress{0};

}  // namespace

std::size_t ScriptLineInProgress() { return lineInProgress.load(std::memory_order_relaxed); }

LineError::LineError(std::size_t line, const std::string& fault, std::size_t column)
    : std::runtime_error(Position(line, column) + ": " + Excerpt(fault)), line_(line) {}

nlohmann::json ParseStrictJson(const std::string& text, int maxDepth, std::size_t& column) {
  column = 0;
  Checker checker(maxDepth);
  if (!nlohmann::json::sax_parse(text, &checker)) {
    column = checker.Column();
    throw ScriptError(checker.Fault().empty() ? std::string("bad JSON") : checker.Fault());
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    throw ScriptError("bad JSON: " + WithoutTagAndPosition(error.what()));
  }
}

ScriptReader::ScriptReader(std::istream& in, const ScriptLimits& limits)
    : in_(in), limits_(limits), chunk_(kChunkBytes) {}

bool ScriptReader::Fill() {
  if (atEnd_) return false;
  errno = 0;
  in_.read(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
  const auto got = static_cast<std::size_t>(in_.gcount());
  if (in_.bad()) {
    failed_ = true;
    const int reason = errno;
    throw LineError(lineNumber_ + 1, std::string("the script could not be read") +
                                         (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()));
  }
  hash_.Add(chunk_.data(), got);
  chunkStart_ = 0;
  chunkEnd_ = got;
  if (got == 0) atEnd_ = true;
  return got > 0;
}

bool ScriptReader::RawLine() {
  lineInProgress.store(lineNumber_ + 1, std::memory_order_relaxed);
  text_.clear();
  bool any = false;
  for (;;) {
    if (chunkStart_ == chunkEnd_ && !Fill()) return any;
    any = true;
    const char* begin = chunk_.data() + chunkStart_;
    const std::size_t available = chunkEnd_ - chunkStart_;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', available));
    const std::size_t take = newline != nullptr ? static_cast<std::size_t>(newline - begin) : available;
    // A NUL byte would end the line for the JSON reader: the line is refused
    // where it stands, before any more of it is read.
    if (const auto* nul = static_cast<const char*>(std::memchr(begin, '\0', take))) {
      throw LineError(lineNumber_ + 1, "a NUL byte inside the line", text_.size() + (nul - begin) + 1);
    }
    if (text_.size() + take > limits_.maxLineBytes) {
      throw LineError(lineNumber_ + 1, "the line is longer than " + std::to_string(limits_.maxLineBytes) +
                                           " bytes (the limit of --max-line-bytes)");
    }
    text_.append(begin, take);
    chunkStart_ += take;
    if (newline != nullptr) {
      ++chunkStart_;
      return true;
    }
  }
}

bool ScriptReader::Next(nlohmann::json& line) {
  while (RawLine()) {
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
      throw LineError(lineNumber_, error.what(), column > 0 ? column + skip : 0);
    }
    if (!line.is_object()) throw LineError(lineNumber_, "a line must be a JSON object");
    return true;
  }
  return false;
}

std::string ScriptReader::Sha256Hex(bool readRest) {
  if (failed_) return {};
  if (!atEnd_) {
    if (!readRest) return {};
    try {
      while (Fill()) {
      }
    } catch (const LineError&) {
      return {};
    }
  }
  return hash_.HexDigest();
}

}  // namespace velmark_host

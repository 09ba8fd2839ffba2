#pragma once

// The one reader of JSON texts (RFC 8259, nothing more) and the one bounds
// checker of every JSON velmark-host reads: trace lines, script lines and
// catalogues. A text is checked in one pass, in time linear in its length and
// memory bounded by its nesting, before anything is built from it.
//
// Values have their JSON meaning: a string is the UTF-8 of its characters,
// escapes included ("\u00e9" and "é" are both C3 A9); a lone surrogate
// escape, a byte that is not UTF-8 and a raw control character are not JSON.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace VelmarkTrace {

// How deep arrays and objects may nest, the outermost value included.
constexpr int kMaxJsonDepth = 64;
// How long one line of a trace or a script may be (scripts: --max-line-bytes).
constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

struct JsonLimits {
  int maxDepth = kMaxJsonDepth;
  // Refuse a key that appears twice in one object (RFC 8259 leaves its
  // meaning open; readers disagree on it).
  bool uniqueKeys = true;
  // Refuse a text whose value is not an object as soon as its first token is
  // read (a script line, a trace line).
  bool objectOnly = false;
};

// A text that is not one JSON value within the limits. `offset` is the byte
// (from 0) where the fault was found; `key` the repeated key.
class JsonError : public std::runtime_error {
 public:
  enum class Kind { Syntax, TooDeep, RepeatedKey, NotObject };
  JsonError(Kind kind, std::size_t offset, const std::string& what, std::string key = {})
      : std::runtime_error(what), kind_(kind), offset_(offset), key_(std::move(key)) {}
  Kind kind() const { return kind_; }
  std::size_t offset() const { return offset_; }
  const std::string& key() const { return key_; }

 private:
  Kind kind_;
  std::size_t offset_;
  std::string key_;
};

// One JSON value. Objects keep their members in the order of the text.
struct JsonValue {
  enum class Kind { Null, Bool, Integer, Number, Text, Array, Object };
  Kind kind = Kind::Null;
  std::string text;  // a string's UTF-8; a number's or a literal's JSON text
  std::vector<JsonValue> elements;
  std::vector<std::pair<std::string, JsonValue>> members;
  std::size_t begin = 0, end = 0;  // where the value's text is, in bytes

  // The member named `key`, or null.
  const JsonValue* Find(const std::string& key) const;
};

// Reads `text` as one JSON value (white space around it allowed). Throws
// JsonError.
JsonValue ReadJson(const std::string& text, const JsonLimits& limits = {});

// Checks that `text` is one JSON value within `limits` without building it.
// Throws JsonError.
void CheckJson(const std::string& text, const JsonLimits& limits = {});

// The bytes of a text in velmark-host's form (JsonText.h): a string's UTF-8,
// or the bytes of {"base64":"..."} (that one key, canonical Base64); nothing
// for any other value.
std::optional<std::string> TextOf(const JsonValue& value);

}  // namespace VelmarkTrace

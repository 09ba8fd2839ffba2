#include "VelmarkTrace/JsonReader.h"

#include <cstdint>
#include <set>

#include "VelmarkTrace/Base64.h"
#include "VelmarkTrace/JsonText.h"
#include "VelmarkTrace/Utf8.h"

namespace VelmarkTrace {
namespace {

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A recursive-descent parser; the nesting limit bounds its recursion. With a
// null `out` it only checks: nothing of the text is kept but the keys of the
// objects open at the time.
class Parser {
 public:
  Parser(const std::string& text, const JsonLimits& limits) : s_(text), limits_(limits) {}

  void Whole(JsonValue* out) {
    Value(out, 0);
    Space();
    if (i_ != s_.size()) Fail("text after the value");
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const { throw JsonError(JsonError::Kind::Syntax, i_, what); }

  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  bool Take(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected '") + c + "'");
  }

  void Value(JsonValue* out, int depth) {
    Space();
    const std::size_t begin = i_;
    if (i_ >= s_.size()) Fail("the text ends before a value");
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      if (depth == 0 && limits_.objectOnly && c != '{') NotObject();
      if (depth + 1 > limits_.maxDepth) {
        throw JsonError(JsonError::Kind::TooDeep, i_,
                        "arrays and objects nest deeper than " + std::to_string(limits_.maxDepth) + " levels");
      }
      ++i_;
      if (c == '{') {
        Object(out, depth + 1);
      } else {
        Array(out, depth + 1);
      }
    } else {
      Scalar(out);
      if (depth == 0 && limits_.objectOnly) NotObject();
    }
    if (out != nullptr) {
      out->begin = begin;
      out->end = i_;
    }
  }

  [[noreturn]] void NotObject() const { throw JsonError(JsonError::Kind::NotObject, 0, "the value is not an object"); }

  void Object(JsonValue* out, int depth) {
    if (out != nullptr) out->kind = JsonValue::Kind::Object;
    if (Take('}')) return;
    std::set<std::string> keys;
    do {
      Space();
      const std::size_t at = i_;
      std::string key = Text();
      if (limits_.uniqueKeys && !keys.insert(key).second) {
        throw JsonError(JsonError::Kind::RepeatedKey, at, "the key " + JsonString(key) + " appears twice", key);
      }
      Expect(':');
      if (out != nullptr) {
        out->members.emplace_back(std::move(key), JsonValue{});
        Value(&out->members.back().second, depth);
      } else {
        Value(nullptr, depth);
      }
    } while (Take(','));
    Expect('}');
  }

  void Array(JsonValue* out, int depth) {
    if (out != nullptr) out->kind = JsonValue::Kind::Array;
    if (Take(']')) return;
    do {
      if (out != nullptr) {
        out->elements.emplace_back();
        Value(&out->elements.back(), depth);
      } else {
        Value(nullptr, depth);
      }
    } while (Take(','));
    Expect(']');
  }

  void Scalar(JsonValue* out) {
    JsonValue::Kind kind = JsonValue::Kind::Null;
    std::string text;
    const char c = s_[i_];
    if (c == '"') {
      kind = JsonValue::Kind::Text;
      text = Text();
    } else if (s_.compare(i_, 4, "true") == 0 || s_.compare(i_, 4, "null") == 0) {
      kind = c == 't' ? JsonValue::Kind::Bool : JsonValue::Kind::Null;
      text = s_.substr(i_, 4);
      i_ += 4;
    } else if (s_.compare(i_, 5, "false") == 0) {
      kind = JsonValue::Kind::Bool;
      text = "false";
      i_ += 5;
    } else {
      const std::size_t start = i_;
      kind = Number();
      if (out != nullptr) text = s_.substr(start, i_ - start);
    }
    if (out != nullptr) {
      out->kind = kind;
      out->text = std::move(text);
    }
  }

  JsonValue::Kind Number() {
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    const auto digits = [&] {
      const std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - from;
    };
    const std::size_t whole = digits();
    if (whole == 0) Fail("not a value");
    if (whole > 1 && s_[i_ - whole] == '0') Fail("a number with a leading zero");
    JsonValue::Kind kind = JsonValue::Kind::Integer;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (digits() == 0) Fail("no digits after the decimal point");
      kind = JsonValue::Kind::Number;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) Fail("no digits in the exponent");
      kind = JsonValue::Kind::Number;
    }
    return kind;
  }

  std::uint32_t Hex4() {
    if (i_ + 4 > s_.size()) Fail("a \\u escape without four hex digits");
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        Fail("a \\u escape without four hex digits");
      }
      ++i_;
    }
    return value;
  }

  // A string's characters in UTF-8.
  std::string Text() {
    if (i_ >= s_.size() || s_[i_] != '"') Fail("expected a string");
    ++i_;
    std::string out;
    while (true) {
      if (i_ >= s_.size()) Fail("the text ends inside a string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) Fail("a control character inside a string");
      if (c >= 0x80) {
        const std::size_t length = Utf8SequenceLength(s_, i_);
        if (length == 0) Fail("a byte that is not UTF-8");
        out.append(s_, i_, length);
        i_ += length;
        continue;
      }
      ++i_;
      if (c == '\\') {
        Escape(out);
      } else {
        out += static_cast<char>(c);
      }
    }
  }

  // The escape after a backslash, appended to `out` as UTF-8.
  void Escape(std::string& out) {
    if (i_ >= s_.size()) Fail("the text ends inside a string");
    const char e = s_[i_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        AppendUtf8(out, CodePoint());
        break;
      default:
        Fail("an unknown escape");
    }
  }

  // The character of a \u escape (after its "\u"), a surrogate pair taking
  // the escape after it.
  std::uint32_t CodePoint() {
    const std::uint32_t code = Hex4();
    if (code >= 0xDC00 && code <= 0xDFFF) Fail("a low surrogate escape without a high one before it");
    if (code < 0xD800 || code > 0xDBFF) return code;
    if (s_.compare(i_, 2, "\\u") != 0) Fail("a high surrogate escape without a low one after it");
    i_ += 2;
    const std::uint32_t low = Hex4();
    if (low < 0xDC00 || low > 0xDFFF) Fail("a high surrogate escape without a low one after it");
    return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }

  const std::string& s_;
  const JsonLimits& limits_;
  std::size_t i_ = 0;
};

}  // namespace

const JsonValue* JsonValue::Find(const std::string& key) const {
  for (const auto& member : members) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

JsonValue ReadJson(const std::string& text, const JsonLimits& limits) {
  JsonValue value;
  Parser(text, limits).Whole(&value);
  return value;
}

void CheckJson(const std::string& text, const JsonLimits& limits) { Parser(text, limits).Whole(nullptr); }

std::optional<std::string> TextOf(const JsonValue& value) {
  if (value.kind == JsonValue::Kind::Text) return value.text;
  if (value.kind != JsonValue::Kind::Object || value.members.size() != 1 || value.members[0].first != "base64" ||
      value.members[0].second.kind != JsonValue::Kind::Text) {
    return std::nullopt;
  }
  return FromBase64(value.members[0].second.text);
}

}  // namespace VelmarkTrace

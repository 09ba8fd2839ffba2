/*
 * Turns trace outputs into one-line JSON objects and parses such lines back into the same types.
 * The writing half appends members in a fixed order with "type" first; the reading half relies on
 * that order and refuses a line whose keys come in another. ReadTraceLine picks its branch from
 * "type" and drives one LineReader, whose single cursor all the steps share. Malformed input ends
 * in a TraceLineError, so no half-filled output reaches the caller. A change to the keys in one
 * half has to be made in the other too.
 */
#include "trace/Jsonl.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "trace/JsonText.h"

namespace velmark_host {
namespace {

// Appends ,"name":"text".
void Field(std::string& out, const char* name, const std::string& text) {
  // The comma comes first, so the object must already hold a member; that is why first members are
  // written by hand. The name is copied unescaped and must need no escaping.
  out += ",\"";
  out += name;
  out += "\":";
  AppendJsonString(out, text);
}

// The number goes out without quotes, as Integer() expects it on the way back.
void IntField(std::string& out, const char* name, long long value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

std::string JsonlLine(const moxcore::host::EventOutput& event) {
  std::string out = "{\"type\":\"event\"";
  Field(out, "domain", event.domain);
  Field(out, "category", event.category);
  Field(out, "kind", event.kind);
  Field(out, "eventName", event.eventName);
  IntField(out, "policy", event.policy);
  out += ",\"items\":[";
  bool first = true;
  for (const auto& item : event.items) {
    if (!first) out += ',';
    first = false;
    out += "{\"group\":";
    AppendJsonString(out, item.group);
    Field(out, "key", item.key);
    Field(out, "value", item.value);
    IntField(out, "privacy", item.privacy);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string JsonlLine(const moxcore::host::RecordOutput& record) {
  std::string out = "{\"type\":\"record\"";
  Field(out, "area", record.area);
  Field(out, "name", record.name);
  Field(out, "value", record.value);
  Field(out, "detail", record.detail);
  out += '}';
  return out;
}

// The flag isEventGroup is not written itself: the presence of "event" stands for it, and "detail"
// is written only along with it.
std::string JsonlLine(const moxcore::host::GroupOutput& group) {
  std::string out = "{\"type\":\"group\"";
  Field(out, "area", group.area);
  if (group.isEventGroup) Field(out, "event", group.eventName);
  Field(out, "group", group.group);
  if (group.isEventGroup) Field(out, "detail", group.detail);
  out += ",\"pairs\":[";
  bool first = true;
  // An array of small objects, not one object keyed by name, keeps the order of the pairs and any
  // repeated keys.
  for (const auto& pair : group.pairs) {
    if (!first) out += ',';
    first = false;
    out += "{\"key\":";
    AppendJsonString(out, pair.first);
    Field(out, "value", pair.second);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string JsonlLine(const moxcore::host::MarkerOutput& marker) {
  std::string out = "{\"type\":\"marker\"";
  Field(out, "key", marker.key);
  Field(out, "value", marker.value);
  // The presence of the key carries hasSecond, so an empty second text, written as "second":"",
  // stays distinct from none.
  if (marker.hasSecond) Field(out, "second", marker.second);
  out += '}';
  return out;
}

std::string JsonlLine(const moxcore::host::ActivityOutput& activity) {
  std::string out = "{\"type\":\"activity\"";
  Field(out, "action", activity.begin ? "begin" : "end");
  Field(out, "name", activity.name);
  out += '}';
  return out;
}

std::string JsonlLine(const moxcore::host::TaskOutput& task) {
  std::string out = "{\"type\":\"task\"";
  Field(out, "executor", task.executor);
  IntField(out, "arg", task.arg);
  out += '}';
  return out;
}

std::string JsonlLine(const ResultOutput& result) {
  std::string out = "{\"type\":\"result\"";
  Field(out, "call", result.call);
  out += ",\"value\":";
  // The value goes in without escaping or a check, so it must already be one complete JSON value
  // with no line break in it.
  out += result.valueJson;
  out += '}';
  return out;
}

// Each alternative of the variant needs a JsonlLine overload of its own; one without it would
// convert back to TraceOutput and call this function again without end.
std::string JsonlLine(const TraceOutput& output) {
  return std::visit([](const auto& line) { return JsonlLine(line); }, output);
}

// ---- Reading ------------------------------------------------------------------

namespace {

// Bounds the recursion of SkipValue, so that deep nesting ends in an error and not in an exhausted
// stack. The outermost value has depth 0; a value inside 64 arrays or objects still passes, one
// level more fails.
constexpr int kMaxDepth = 64;

// Encodes one code point, with six bits in each byte after the first: U+0141 becomes C5 81 and
// U+1F600 becomes F0 9F 98 80. Surrogates are not checked here, since Text() joins or refuses them
// before it calls.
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

// Reads the fixed form left to right; every method throws TraceLineError.
class LineReader {
 public:
  // Keeps a reference, not a copy, so the line must outlive the reader.
  explicit LineReader(const std::string& line) : s_(line) {}

  // The position is i_ counted from 1, so Key, Integer and SkipNumber set i_ back before some
  // failures to point at the start of what was wrong.
  [[noreturn]] void Fail(const std::string& why) const {
    throw TraceLineError(why + " (at byte " + std::to_string(i_ + 1) + ")");
  }

  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  // Skips spaces even when the answer is false, but leaves c itself unread.
  bool At(char c) {
    Space();
    return i_ < s_.size() && s_[i_] == c;
  }
  void Expect(char c) {
    if (!At(c)) Fail(std::string("expected '") + c + "'");
    ++i_;
  }
  // White space at the end passes, so a line that kept its carriage return still reads.
  void End() {
    Space();
    if (i_ != s_.size()) Fail("text after the line's object");
  }

  // The next key, which must be `name`; then its colon.
  void Key(const char* name) {
    if (!At('"')) Fail(std::string("no \"") + name + "\"");
    const std::size_t at = i_;
    const std::string key = Text();
    if (key != name) {
      i_ = at;
      Fail("the key " + JsonString(key) + " where \"" + name + "\" belongs");
    }
    Expect(':');
  }
  // The next key, when it is `name` (then with its colon); else nothing is read.
  bool OptionalKey(const char* name) {
    if (!At(',')) return false;
    const std::size_t at = i_;
    ++i_;
    if (At('"') && Text() == name) {
      Expect(':');
      return true;
    }
    // Steps back to the comma. For a group the caller's Comma() then reads it again; for a marker
    // the check for the closing brace reports it.
    i_ = at;
    return false;
  }
  void Comma() { Expect(','); }

  // Decodes a quoted text into bytes. Unescaped bytes from 0x20 up are copied unchanged, without a
  // check that they form UTF-8.
  std::string Text() {
    Space();
    if (i_ >= s_.size() || s_[i_] != '"') Fail("expected a text");
    ++i_;
    std::string out;
    while (true) {
      if (i_ >= s_.size()) Fail("a text without its closing quote");
      const char c = s_[i_++];
      if (c == '"') return out;
      // The cast matters where char is signed: bytes from 0x80 up would be negative there and
      // count as control bytes.
      if (static_cast<unsigned char>(c) < 0x20) Fail("a control byte inside a text");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) Fail("a text without its closing quote");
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
        case 'u': {
          std::uint32_t c1 = Hex4();
          if (c1 <= 0xFF) {
            // The writer's escape of one byte, whatever it is.
            out += static_cast<char>(c1);
            break;
          }
          if (c1 >= 0xD800 && c1 <= 0xDBFF) {
            if (i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
              i_ += 2;
              const std::uint32_t c2 = Hex4();
              if (c2 < 0xDC00 || c2 > 0xDFFF) Fail("a lone surrogate");
              c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
            } else {
              Fail("a lone surrogate");
            }
          } else if (c1 >= 0xDC00 && c1 <= 0xDFFF) {
            Fail("a lone surrogate");
          }
          AppendUtf8(out, c1);
          break;
        }
        default:
          Fail("an unknown escape");
      }
    }
  }

  int Integer() {
    Space();
    const std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    const std::size_t digits = i_;
    long long value = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      value = value * 10 + (s_[i_] - '0');
      // The magnitude may reach 2147483648 here because the sign is applied later: -2147483648
      // passes, while the same digits without the minus fail at the second range test. Testing
      // after each digit also keeps value from overflowing, however many digits follow.
      if (value > 2147483648LL) Fail("an integer out of range");
      ++i_;
    }
    // Refuses a lone minus and leading zeros, as in 007.
    if (i_ == digits || (s_[digits] == '0' && i_ - digits > 1)) {
      i_ = start;
      Fail("expected an integer");
    }
    if (s_[start] == '-') value = -value;
    if (value > 2147483647LL) Fail("an integer out of range");
    // Names the real trouble with 12.5, which would otherwise be read as 12 and fail at the next
    // expected character.
    if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) Fail("expected an integer");
    return static_cast<int>(value);
  }

  // Any JSON value, answered as its text (spaces around it left out).
  std::string Value() {
    Space();
    // Taken after the spaces, so the slice starts at the value; spaces inside an array or object
    // stay in it.
    const std::size_t start = i_;
    SkipValue(0);
    return s_.substr(start, i_ - start);
  }

 private:
  std::uint32_t Hex4() {
    // Tested once up front, so the loop can index four characters without a check of its own.
    if (i_ + 4 > s_.size()) Fail("a short \\u escape");
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        Fail("a \\u escape that is not hexadecimal");
      }
    }
    return value;
  }

  void Word(const char* word) {
    const std::size_t n = std::strlen(word);
    // A word cut off by the end of the line merely compares unequal. What follows the word is left
    // to the caller, so truex fails at the next expected character.
    if (s_.compare(i_, n, word) != 0) Fail("not JSON");
    i_ += n;
  }

  // Checks the form of a JSON number without computing it, so its size does not matter: -0.5e+3
  // passes, while 01, .5 and 1. fail.
  void SkipNumber() {
    const std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    const auto digits = [&] {
      const std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - from;
    };
    const std::size_t whole = digits();
    if (whole == 0 || (whole > 1 && s_[i_ - whole] == '0')) {
      i_ = start;
      Fail("not JSON");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (digits() == 0) Fail("not JSON");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) Fail("not JSON");
    }
  }

  // Checks one value and moves the cursor past it; Value() then cuts out the text between. Texts
  // go through Text() for its checks, and the decoded copy is dropped.
  void SkipValue(int depth) {
    if (depth > kMaxDepth) Fail("nested deeper than " + std::to_string(kMaxDepth));
    Space();
    if (i_ >= s_.size()) Fail("expected a value");
    const char c = s_[i_];
    if (c == '"') {
      Text();
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i_;
      // The empty form is settled before the loop, where a value must follow each comma: [] passes
      // and [1,] fails.
      if (At(close)) {
        ++i_;
        return;
      }
      while (true) {
        if (c == '{') {
          Text();
          Expect(':');
        }
        SkipValue(depth + 1);
        if (At(close)) {
          ++i_;
          return;
        }
        Comma();
      }
    } else if (c == 't') {
      Word("true");
    } else if (c == 'f') {
      Word("false");
    } else if (c == 'n') {
      Word("null");
    } else {
      // Any other first character lands here too, and fails as a malformed number.
      SkipNumber();
    }
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

// Reads "[" element ("," element)* "]", or "[]".
template <typename Element>
void List(LineReader& in, Element element) {
  // The element callback must read exactly one element through this same reader; the brackets and
  // commas are handled here.
  in.Expect('[');
  if (in.At(']')) {
    in.Expect(']');
    return;
  }
  while (true) {
    element();
    if (in.At(']')) break;
    in.Comma();
  }
  in.Expect(']');
}

}  // namespace

TraceOutput ReadTraceLine(const std::string& line) {
  LineReader in(line);
  in.Expect('{');
  in.Key("type");
  const std::string type = in.Text();
  // The comma is required before the type is looked at, so an object holding only a type fails
  // here, whether or not the type is known.
  in.Comma();
  TraceOutput output;
  if (type == "event") {
    moxcore::host::EventOutput event;
    in.Key("domain");
    event.domain = in.Text();
    in.Comma();
    in.Key("category");
    event.category = in.Text();
    in.Comma();
    in.Key("kind");
    event.kind = in.Text();
    in.Comma();
    in.Key("eventName");
    event.eventName = in.Text();
    in.Comma();
    in.Key("policy");
    event.policy = in.Integer();
    in.Comma();
    in.Key("items");
    List(in, [&] {
      moxcore::host::EventItemOutput item;
      in.Expect('{');
      in.Key("group");
      item.group = in.Text();
      in.Comma();
      in.Key("key");
      item.key = in.Text();
      in.Comma();
      in.Key("value");
      item.value = in.Text();
      in.Comma();
      in.Key("privacy");
      item.privacy = in.Integer();
      in.Expect('}');
      event.items.push_back(std::move(item));
    });
    output = std::move(event);
  } else if (type == "record") {
    moxcore::host::RecordOutput record;
    in.Key("area");
    record.area = in.Text();
    in.Comma();
    in.Key("name");
    record.name = in.Text();
    in.Comma();
    in.Key("value");
    record.value = in.Text();
    in.Comma();
    in.Key("detail");
    record.detail = in.Text();
    output = std::move(record);
  } else if (type == "group") {
    moxcore::host::GroupOutput group;
    in.Key("area");
    group.area = in.Text();
    group.isEventGroup = in.OptionalKey("event");
    if (group.isEventGroup) group.eventName = in.Text();
    in.Comma();
    in.Key("group");
    group.group = in.Text();
    if (group.isEventGroup) {
      in.Comma();
      in.Key("detail");
      group.detail = in.Text();
    }
    in.Comma();
    in.Key("pairs");
    List(in, [&] {
      in.Expect('{');
      in.Key("key");
      std::string key = in.Text();
      in.Comma();
      in.Key("value");
      group.pairs.emplace_back(std::move(key), in.Text());
      in.Expect('}');
    });
    output = std::move(group);
  } else if (type == "marker") {
    moxcore::host::MarkerOutput marker;
    in.Key("key");
    marker.key = in.Text();
    in.Comma();
    in.Key("value");
    marker.value = in.Text();
    marker.hasSecond = in.OptionalKey("second");
    if (marker.hasSecond) marker.second = in.Text();
    output = std::move(marker);
  } else if (type == "activity") {
    moxcore::host::ActivityOutput activity;
    in.Key("action");
    const std::string action = in.Text();
    if (action != "begin" && action != "end") in.Fail("an action that is neither \"begin\" nor \"end\"");
    activity.begin = action == "begin";
    in.Comma();
    in.Key("name");
    activity.name = in.Text();
    output = std::move(activity);
  } else if (type == "task") {
    moxcore::host::TaskOutput task;
    in.Key("executor");
    task.executor = in.Text();
    in.Comma();
    in.Key("arg");
    task.arg = in.Integer();
    output = std::move(task);
  } else if (type == "result") {
    ResultOutput result;
    in.Key("call");
    result.call = in.Text();
    in.Comma();
    in.Key("value");
    // Kept as JSON text and not decoded, so JsonlLine can put it back as it was.
    result.valueJson = in.Value();
    output = std::move(result);
  } else {
    throw TraceLineError("the type " + JsonString(type) + " is no output");
  }
  // Shared by the branches, which stop after their last value, so an extra member is refused here.
  in.Expect('}');
  in.End();
  return output;
}

}  // namespace velmark_host

#include "VelmarkTrace/Jsonl.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "VelmarkTrace/JsonText.h"
#include "VelmarkTrace/JsonWriter.h"
#include "VelmarkTrace/Utf8.h"

namespace VelmarkTrace {

std::string JsonlLine(const EventOutput& event) {
  JsonWriter j;
  j.Open('{').Key("type").Text("event");
  j.Key("domain").Text(event.domain).Key("category").Text(event.category).Key("kind").Text(event.kind);
  j.Key("eventName").Text(event.eventName).Key("policy").Signed(event.policy);
  j.Key("items").Open('[');
  for (const auto& item : event.items) {
    j.Open('{').Key("group").Text(item.group).Key("key").Text(item.key).Key("value").Text(item.value);
    j.Key("privacy").Signed(item.privacy).Close('}');
  }
  return j.Close(']').Close('}').Take();
}

std::string JsonlLine(const RecordOutput& record) {
  JsonWriter j;
  j.Open('{').Key("type").Text("record").Key("area").Text(record.area).Key("name").Text(record.name);
  return j.Key("value").Text(record.value).Key("detail").Text(record.detail).Close('}').Take();
}

std::string JsonlLine(const GroupOutput& group) {
  JsonWriter j;
  j.Open('{').Key("type").Text("group").Key("area").Text(group.area);
  if (group.isEventGroup) j.Key("event").Text(group.eventName);
  j.Key("group").Text(group.group);
  if (group.isEventGroup) j.Key("detail").Text(group.detail);
  j.Key("pairs").Open('[');
  for (const auto& pair : group.pairs)
    j.Open('{').Key("key").Text(pair.first).Key("value").Text(pair.second).Close('}');
  return j.Close(']').Close('}').Take();
}

std::string JsonlLine(const MarkerOutput& marker) {
  JsonWriter j;
  j.Open('{').Key("type").Text("marker").Key("key").Text(marker.key).Key("value").Text(marker.value);
  if (marker.hasSecond) j.Key("second").Text(marker.second);
  return j.Close('}').Take();
}

std::string JsonlLine(const ActivityOutput& activity) {
  JsonWriter j;
  j.Open('{').Key("type").Text("activity").Key("action").Text(activity.begin ? "begin" : "end");
  return j.Key("name").Text(activity.name).Close('}').Take();
}

std::string JsonlLine(const TaskOutput& task) {
  JsonWriter j;
  j.Open('{').Key("type").Text("task").Key("executor").Text(task.executor).Key("arg").Signed(task.arg);
  return j.Close('}').Take();
}

std::string JsonlLine(const ResultOutput& result) {
  JsonWriter j;
  j.Open('{').Key("type").Text("result").Key("call").Text(result.call).Key("value").Raw(result.valueJson);
  return j.Close('}').Take();
}

std::string JsonlLine(const CallOutput& call) {
  JsonWriter j;
  j.Open('{').Key("type").Text("call").Key("name");
  if (call.name) {
    j.Text(*call.name);
  } else {
    j.Raw("null");
  }
  return j.Close('}').Take();
}

std::string JsonlLine(const TraceOutput& output) {
  return std::visit([](const auto& line) { return JsonlLine(line); }, output);
}

// ---- Reading ------------------------------------------------------------------

namespace {

// Arrays and objects nest at most this deep, the line's object included (as
// for script lines).
constexpr int kMaxDepth = 64;

// One JSON value with its texts as exact bytes; objects keep their keys in
// the order of the line.
struct Node {
  enum Kind { kNull, kBool, kInteger, kNumber, kText, kArray, kObject } kind = kNull;
  std::string text;  // a text's bytes; a number's or a literal's JSON text
  std::vector<Node> elements;
  std::vector<std::pair<std::string, Node>> members;
  std::size_t begin = 0, end = 0;  // where the value's text is in the line

  const Node* Find(const std::string& key) const {
    for (const auto& member : members) {
      if (member.first == key) return &member.second;
    }
    return nullptr;
  }
};

struct NotJson {};

// A key or a value in messages: in quotes, control and non-ASCII bytes as \xHH.
std::string Shown(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '\\' || c == '"') {
      out += "\\x";
      out += kDigits[u >> 4];
      out += kDigits[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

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

// Parses one JSON text into a Node: throws NotJson for a syntax error and
// TraceLineError for a key repeated in an object or nesting too deep.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  Node Whole() {
    Node node = Value(0);
    Space();
    if (i_ != s_.size()) throw NotJson{};
    return node;
  }

 private:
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
    if (!Take(c)) throw NotJson{};
  }

  Node Value(int depth) {
    Space();
    Node node;
    node.begin = i_;
    Inner(node, depth);
    node.end = i_;
    return node;
  }

  void Inner(Node& node, int depth) {
    if (i_ >= s_.size()) throw NotJson{};
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      if (depth + 1 > kMaxDepth) {
        throw TraceLineError("arrays and objects nest deeper than " + std::to_string(kMaxDepth) + " levels");
      }
      ++i_;
      const bool object = c == '{';
      node.kind = object ? Node::kObject : Node::kArray;
      if (Take(object ? '}' : ']')) return;
      std::set<std::string> keys;
      do {
        if (object) {
          Space();
          std::string key = Text();
          Expect(':');
          Node value = Value(depth + 1);
          if (!keys.insert(key).second) throw TraceLineError("the key " + Shown(key) + " appears twice");
          node.members.emplace_back(std::move(key), std::move(value));
        } else {
          node.elements.push_back(Value(depth + 1));
        }
      } while (Take(','));
      Expect(object ? '}' : ']');
    } else if (c == '"') {
      node.kind = Node::kText;
      node.text = Text();
    } else if (s_.compare(i_, 4, "true") == 0 || s_.compare(i_, 4, "null") == 0) {
      node.kind = s_[i_] == 't' ? Node::kBool : Node::kNull;
      node.text = s_.substr(i_, 4);
      i_ += 4;
    } else if (s_.compare(i_, 5, "false") == 0) {
      node.kind = Node::kBool;
      node.text = "false";
      i_ += 5;
    } else {
      Number(node);
    }
  }

  void Number(Node& node) {
    const std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    const auto digits = [&] {
      const std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - from;
    };
    const std::size_t whole = digits();
    if (whole == 0 || (whole > 1 && s_[i_ - whole] == '0')) throw NotJson{};
    node.kind = Node::kInteger;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (digits() == 0) throw NotJson{};
      node.kind = Node::kNumber;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) throw NotJson{};
      node.kind = Node::kNumber;
    }
    node.text = s_.substr(start, i_ - start);
  }

  std::uint32_t Hex4() {
    if (i_ + 4 > s_.size()) throw NotJson{};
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
        throw NotJson{};
      }
    }
    return value;
  }

  // A text's bytes: \u0000 to \u00FF are the writer's escapes of single
  // bytes; other escapes are characters, written in UTF-8.
  std::string Text() {
    if (i_ >= s_.size() || s_[i_] != '"') throw NotJson{};
    ++i_;
    std::string out;
    while (true) {
      if (i_ >= s_.size()) throw NotJson{};
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) throw NotJson{};
      if (c >= 0x80) {
        const std::size_t length = Utf8SequenceLength(s_, i_);
        if (length == 0) throw NotJson{};
        out.append(s_, i_, length);
        i_ += length;
        continue;
      }
      ++i_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) throw NotJson{};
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
          std::uint32_t code = Hex4();
          if (code <= 0xFF) {
            out += static_cast<char>(code);
            break;
          }
          if (code >= 0xDC00 && code <= 0xDFFF) throw NotJson{};
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (s_.compare(i_, 2, "\\u") != 0) throw NotJson{};
            i_ += 2;
            const std::uint32_t low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) throw NotJson{};
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          throw NotJson{};
      }
    }
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

// Requires exactly the keys `expected` in that order, those marked optional
// ("?name") allowed to be left out; `what` names the object ("a record").
void RequireKeys(const Node& object, const char* what, std::initializer_list<const char*> expected) {
  std::vector<std::string> order;
  for (const char* key : expected) order.emplace_back(key[0] == '?' ? key + 1 : key);
  const auto place = [&](const std::string& key) {
    std::size_t at = 0;
    while (at < order.size() && order[at] != key) ++at;
    return at;
  };
  for (const auto& member : object.members) {
    if (place(member.first) == order.size())
      throw TraceLineError(std::string(what) + " has no key " + Shown(member.first));
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (expected.begin()[i][0] != '?' && object.Find(order[i]) == nullptr) {
      throw TraceLineError("no \"" + order[i] + "\"");
    }
  }
  std::size_t last = 0;
  bool first = true;
  for (const auto& member : object.members) {
    const std::size_t at = place(member.first);
    if (!first && at < last) {
      std::string fixed;
      for (const auto& key : order) fixed += (fixed.empty() ? "" : ", ") + key;
      throw TraceLineError("the key " + Shown(member.first) + " is out of the order of " + what + " (" + fixed + ")");
    }
    last = at;
    first = false;
  }
}

const Node& Field(const Node& object, const char* name) {
  const Node* found = object.Find(name);
  if (found == nullptr) throw TraceLineError(std::string("no \"") + name + "\"");
  return *found;
}

std::string TextField(const Node& object, const char* name) {
  const Node& value = Field(object, name);
  if (value.kind != Node::kText) throw TraceLineError(std::string("\"") + name + "\" is not a text");
  return value.text;
}

int IntField(const Node& object, const char* name) {
  const Node& value = Field(object, name);
  long long number = 0;
  const char* end = value.text.data() + value.text.size();
  const auto read = std::from_chars(value.text.data(), end, number);
  if (value.kind != Node::kInteger || read.ec != std::errc() || read.ptr != end || number < INT_MIN ||
      number > INT_MAX) {
    throw TraceLineError(std::string("\"") + name + "\" is not an integer");
  }
  return static_cast<int>(number);
}

const std::vector<Node>& ArrayField(const Node& object, const char* name) {
  const Node& value = Field(object, name);
  if (value.kind != Node::kArray) throw TraceLineError(std::string("\"") + name + "\" is not an array");
  return value.elements;
}

Node LineObject(const std::string& line) {
  Node object;
  try {
    object = Parser(line).Whole();
  } catch (const NotJson&) {
    throw TraceLineError("not JSON");
  }
  if (object.kind != Node::kObject) throw TraceLineError("not a JSON object");
  TextField(object, "type");
  if (object.members.front().first != "type") throw TraceLineError("\"type\" is not the first key");
  return object;
}

TraceOutput ReadOutput(const Node& object, const std::string& line) {
  const std::string type = TextField(object, "type");
  if (type == "event") {
    RequireKeys(object, "an event", {"type", "domain", "category", "kind", "eventName", "policy", "items"});
    EventOutput event;
    event.domain = TextField(object, "domain");
    event.category = TextField(object, "category");
    event.kind = TextField(object, "kind");
    event.eventName = TextField(object, "eventName");
    event.policy = IntField(object, "policy");
    for (const Node& item : ArrayField(object, "items")) {
      if (item.kind != Node::kObject) throw TraceLineError("an item is not an object");
      RequireKeys(item, "an item", {"group", "key", "value", "privacy"});
      event.items.push_back(
          {TextField(item, "group"), TextField(item, "key"), TextField(item, "value"), IntField(item, "privacy")});
    }
    return event;
  }
  if (type == "record") {
    RequireKeys(object, "a record", {"type", "area", "name", "value", "detail"});
    return RecordOutput{TextField(object, "area"), TextField(object, "name"), TextField(object, "value"),
                        TextField(object, "detail")};
  }
  if (type == "group") {
    GroupOutput group;
    if (object.Find("event") != nullptr || object.Find("detail") != nullptr) {
      RequireKeys(object, "a group", {"type", "area", "event", "group", "detail", "pairs"});
    } else {
      RequireKeys(object, "a group", {"type", "area", "group", "pairs"});
    }
    group.area = TextField(object, "area");
    group.group = TextField(object, "group");
    group.isEventGroup = object.Find("event") != nullptr;
    if (group.isEventGroup) {
      group.eventName = TextField(object, "event");
      group.detail = TextField(object, "detail");
    }
    for (const Node& pair : ArrayField(object, "pairs")) {
      if (pair.kind != Node::kObject) throw TraceLineError("a pair is not an object");
      RequireKeys(pair, "a pair", {"key", "value"});
      group.pairs.emplace_back(TextField(pair, "key"), TextField(pair, "value"));
    }
    return group;
  }
  if (type == "marker") {
    RequireKeys(object, "a marker", {"type", "key", "value", "?second"});
    MarkerOutput marker;
    marker.key = TextField(object, "key");
    marker.value = TextField(object, "value");
    marker.hasSecond = object.Find("second") != nullptr;
    if (marker.hasSecond) marker.second = TextField(object, "second");
    return marker;
  }
  if (type == "activity") {
    RequireKeys(object, "an activity", {"type", "action", "name"});
    const std::string action = TextField(object, "action");
    if (action != "begin" && action != "end") throw TraceLineError("\"action\" is neither \"begin\" nor \"end\"");
    ActivityOutput activity;
    activity.begin = action == "begin";
    activity.name = TextField(object, "name");
    return activity;
  }
  if (type == "task") {
    RequireKeys(object, "a task", {"type", "executor", "arg"});
    return TaskOutput{TextField(object, "executor"), IntField(object, "arg")};
  }
  if (type == "result") {
    RequireKeys(object, "a result", {"type", "call", "value"});
    ResultOutput result;
    result.call = TextField(object, "call");
    // The value's text as the line has it.
    const Node& value = Field(object, "value");
    result.valueJson = line.substr(value.begin, value.end - value.begin);
    return result;
  }
  throw TraceLineError("the type \"" + type + "\" is no output");
}

}  // namespace

TraceOutput ReadTraceLine(const std::string& line) { return ReadOutput(LineObject(line), line); }

TraceEntry ReadTraceEntry(const std::string& line) {
  const Node object = LineObject(line);
  if (TextField(object, "type") != "call") return ReadOutput(object, line);
  RequireKeys(object, "a call line", {"type", "name"});
  const Node& name = Field(object, "name");
  if (name.kind == Node::kNull) return CallOutput{};
  if (name.kind != Node::kText) throw TraceLineError("\"name\" is neither a text nor null");
  return CallOutput{name.text};
}

}  // namespace VelmarkTrace

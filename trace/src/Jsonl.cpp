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

#include "VelmarkTrace/JsonReader.h"
#include "VelmarkTrace/JsonText.h"
#include "VelmarkTrace/JsonWriter.h"
#include "VelmarkTrace/Printable.h"

namespace VelmarkTrace {

std::string JsonlLine(const EventOutput& event) {
  JsonWriter j;
  j.Open('{').Key("type").Text("event");
  j.Key("domain").TraceText(event.domain).Key("category").TraceText(event.category).Key("kind").TraceText(event.kind);
  j.Key("eventName").TraceText(event.eventName).Key("policy").Signed(event.policy);
  j.Key("items").Open('[');
  for (const auto& item : event.items) {
    j.Open('{').Key("group").TraceText(item.group).Key("key").TraceText(item.key).Key("value").TraceText(item.value);
    j.Key("privacy").Signed(item.privacy).Close('}');
  }
  return j.Close(']').Close('}').Take();
}

std::string JsonlLine(const RecordOutput& record) {
  JsonWriter j;
  j.Open('{').Key("type").Text("record").Key("area").TraceText(record.area).Key("name").TraceText(record.name);
  return j.Key("value").TraceText(record.value).Key("detail").TraceText(record.detail).Close('}').Take();
}

std::string JsonlLine(const GroupOutput& group) {
  JsonWriter j;
  j.Open('{').Key("type").Text("group").Key("area").TraceText(group.area);
  if (group.isEventGroup) j.Key("event").TraceText(group.eventName);
  j.Key("group").TraceText(group.group);
  if (group.isEventGroup) j.Key("detail").TraceText(group.detail);
  j.Key("pairs").Open('[');
  for (const auto& pair : group.pairs)
    j.Open('{').Key("key").TraceText(pair.first).Key("value").TraceText(pair.second).Close('}');
  return j.Close(']').Close('}').Take();
}

std::string JsonlLine(const MarkerOutput& marker) {
  JsonWriter j;
  j.Open('{').Key("type").Text("marker").Key("key").TraceText(marker.key).Key("value").TraceText(marker.value);
  if (marker.hasSecond) j.Key("second").TraceText(marker.second);
  return j.Close('}').Take();
}

std::string JsonlLine(const ActivityOutput& activity) {
  JsonWriter j;
  j.Open('{').Key("type").Text("activity").Key("action").TraceText(activity.begin ? "begin" : "end");
  return j.Key("name").TraceText(activity.name).Close('}').Take();
}

std::string JsonlLine(const TaskOutput& task) {
  JsonWriter j;
  j.Open('{').Key("type").Text("task").Key("executor").TraceText(task.executor).Key("arg").Signed(task.arg);
  return j.Close('}').Take();
}

std::string JsonlLine(const ResultOutput& result) {
  JsonWriter j;
  j.Open('{').Key("type").Text("result").Key("call").TraceText(result.call).Key("value").Raw(result.valueJson);
  return j.Close('}').Take();
}

std::string JsonlLine(const CallOutput& call) {
  JsonWriter j;
  j.Open('{').Key("type").Text("call").Key("name");
  if (call.name) {
    j.TraceText(*call.name);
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

using Node = JsonValue;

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
      throw TraceLineError(std::string(what) + " has no key " + Quoted(member.first));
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
      throw TraceLineError("the key " + Quoted(member.first) + " is out of the order of " + what + " (" + fixed + ")");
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
  auto text = TextOf(Field(object, name));
  if (!text) throw TraceLineError(std::string("\"") + name + "\" is not a text");
  return std::move(*text);
}

int IntField(const Node& object, const char* name) {
  const Node& value = Field(object, name);
  long long number = 0;
  const char* end = value.text.data() + value.text.size();
  const auto read = std::from_chars(value.text.data(), end, number);
  if (value.kind != JsonValue::Kind::Integer || read.ec != std::errc() || read.ptr != end || number < INT_MIN ||
      number > INT_MAX) {
    throw TraceLineError(std::string("\"") + name + "\" is not an integer");
  }
  return static_cast<int>(number);
}

const std::vector<Node>& ArrayField(const Node& object, const char* name) {
  const Node& value = Field(object, name);
  if (value.kind != JsonValue::Kind::Array) throw TraceLineError(std::string("\"") + name + "\" is not an array");
  return value.elements;
}

Node LineObject(const std::string& line) {
  Node object;
  try {
    object = ReadJson(line);
  } catch (const JsonError& error) {
    switch (error.kind()) {
      case JsonError::Kind::RepeatedKey:
        throw TraceLineError("the key " + Quoted(error.key()) + " appears twice");
      case JsonError::Kind::TooDeep:
        throw TraceLineError(error.what());
      default:
        throw TraceLineError("not JSON");
    }
  }
  if (object.kind != JsonValue::Kind::Object) throw TraceLineError("not a JSON object");
  TextField(object, "type");
  if (object.members.front().first != "type") throw TraceLineError("\"type\" is not the first key");
  return object;
}

EventOutput ReadEvent(const Node& object) {
  RequireKeys(object, "an event", {"type", "domain", "category", "kind", "eventName", "policy", "items"});
  EventOutput event;
  event.domain = TextField(object, "domain");
  event.category = TextField(object, "category");
  event.kind = TextField(object, "kind");
  event.eventName = TextField(object, "eventName");
  event.policy = IntField(object, "policy");
  for (const Node& item : ArrayField(object, "items")) {
    if (item.kind != JsonValue::Kind::Object) throw TraceLineError("an item is not an object");
    RequireKeys(item, "an item", {"group", "key", "value", "privacy"});
    event.items.push_back(
        {TextField(item, "group"), TextField(item, "key"), TextField(item, "value"), IntField(item, "privacy")});
  }
  return event;
}

// A group record, or an event group record when it has an "event" (or a
// "detail").
GroupOutput ReadGroup(const Node& object) {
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
    if (pair.kind != JsonValue::Kind::Object) throw TraceLineError("a pair is not an object");
    RequireKeys(pair, "a pair", {"key", "value"});
    group.pairs.emplace_back(TextField(pair, "key"), TextField(pair, "value"));
  }
  return group;
}

MarkerOutput ReadMarker(const Node& object) {
  RequireKeys(object, "a marker", {"type", "key", "value", "?second"});
  MarkerOutput marker;
  marker.key = TextField(object, "key");
  marker.value = TextField(object, "value");
  marker.hasSecond = object.Find("second") != nullptr;
  if (marker.hasSecond) marker.second = TextField(object, "second");
  return marker;
}

ActivityOutput ReadActivity(const Node& object) {
  RequireKeys(object, "an activity", {"type", "action", "name"});
  const std::string action = TextField(object, "action");
  if (action != "begin" && action != "end") throw TraceLineError("\"action\" is neither \"begin\" nor \"end\"");
  ActivityOutput activity;
  activity.begin = action == "begin";
  activity.name = TextField(object, "name");
  return activity;
}

// A call's answer, its value the text the line has.
ResultOutput ReadResult(const Node& object, const std::string& line) {
  RequireKeys(object, "a result", {"type", "call", "value"});
  ResultOutput result;
  result.call = TextField(object, "call");
  const Node& value = Field(object, "value");
  result.valueJson = line.substr(value.begin, value.end - value.begin);
  return result;
}

TraceOutput ReadOutput(const Node& object, const std::string& line) {
  const std::string type = TextField(object, "type");
  if (type == "event") return ReadEvent(object);
  if (type == "record") {
    RequireKeys(object, "a record", {"type", "area", "name", "value", "detail"});
    return RecordOutput{TextField(object, "area"), TextField(object, "name"), TextField(object, "value"),
                        TextField(object, "detail")};
  }
  if (type == "group") return ReadGroup(object);
  if (type == "marker") return ReadMarker(object);
  if (type == "activity") return ReadActivity(object);
  if (type == "task") {
    RequireKeys(object, "a task", {"type", "executor", "arg"});
    return TaskOutput{TextField(object, "executor"), IntField(object, "arg")};
  }
  if (type == "result") return ReadResult(object, line);
  throw TraceLineError("the type \"" + type + "\" is no output");
}

}  // namespace

TraceOutput ReadTraceLine(const std::string& line) { return ReadOutput(LineObject(line), line); }

TraceEntry ReadTraceEntry(const std::string& line) {
  const Node object = LineObject(line);
  if (TextField(object, "type") != "call") return ReadOutput(object, line);
  RequireKeys(object, "a call line", {"type", "name"});
  const Node& name = Field(object, "name");
  if (name.kind == JsonValue::Kind::Null) return CallOutput{};
  auto text = TextOf(name);
  if (!text) throw TraceLineError("\"name\" is neither a text nor null");
  return CallOutput{std::move(*text)};
}

}  // namespace VelmarkTrace

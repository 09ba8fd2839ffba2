/*
 * Builds the JSON Lines text of each kind of trace output by plain appending, so the key order is
 * simply the order of the calls. Each overload opens its object with the type, adds members mostly
 * through two helpers that put the comma in front, and closes it without a line end, which the
 * writer class adds. No state is kept between calls.
 */
#include "trace/JsonlTraceWriter.h"

#include "trace/JsonText.h"

namespace velmark_host {
namespace {

// Appends ,"name":"text".
void Field(std::string& out, const char* name, const std::string& text) {
  // The comma comes first, so this can't write the first member of an object; callers write that
  // one by hand. The name goes in unescaped and must need no escaping.
  out += ",\"";
  out += name;
  out += "\":";
  AppendJsonString(out, text);
}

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

std::string JsonlLine(const moxcore::host::GroupOutput& group) {
  std::string out = "{\"type\":\"group\"";
  Field(out, "area", group.area);
  // The flag decides, not the texts: an event group with an empty detail still writes both keys,
  // in the places the reader expects.
  if (group.isEventGroup) Field(out, "event", group.eventName);
  Field(out, "group", group.group);
  if (group.isEventGroup) Field(out, "detail", group.detail);
  out += ",\"pairs\":[";
  bool first = true;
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
  // Written even when empty, which keeps the two-text form apart from the one-text form.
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
  // Already JSON text, so it goes in raw; a line break inside it would split the trace line.
  out += result.valueJson;
  out += '}';
  return out;
}

}  // namespace velmark_host

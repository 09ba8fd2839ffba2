// Checking outputs, and trace lines, against the catalogue.

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "StrictJson.h"
#include "VelmarkCatalog/Catalog.h"

namespace velmark_catalog {
namespace {

using moxcore::host::ActivityOutput;
using moxcore::host::EventOutput;
using moxcore::host::GroupOutput;
using moxcore::host::MarkerOutput;
using moxcore::host::RecordOutput;
using moxcore::host::TaskOutput;

// Printable form of a value for messages: control and non-ASCII bytes as \xHH.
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

// An item or pair of the output, by reference.
struct ActualItem {
  const std::string& group;
  const std::string& key;
  const std::string& value;
};

class Checker {
 public:
  Checker(std::string outputId, Coverage* coverage) : outputId_(std::move(outputId)), coverage_(coverage) {}

  void Add(const char* id, const std::string& message) { findings_.push_back({id, outputId_, message}); }
  bool Noting() const { return coverage_ != nullptr; }
  void Note(const std::string& entry) {
    if (coverage_ != nullptr) coverage_->Note(entry);
  }

  void Value(const CatalogItem& described, const std::string& what, const std::string& value) {
    if (described.type == "literal") {
      for (const std::string& allowed : described.values) {
        if (value == allowed) {
          if (Noting()) Note(described.id + "=" + value);
          return;
        }
      }
      std::string list;
      for (const std::string& allowed : described.values) list += (list.empty() ? "" : ", ") + Shown(allowed);
      Add("undefined_value", what + " is " + Shown(value) + ", not one of " + list);
      return;
    }
    std::string why;
    if (!KeepsRule(described.type, value, why)) {
      Add("type_mismatch", what + " is " + Shown(value) + ", which is no " + described.type + " text: " + why);
    }
  }

  // The items of the output against the catalogue's, in order.
  void Items(const CatalogOutput& described, const std::vector<ActualItem>& actual, bool acceptPrefix) {
    const bool grouped = described.output == "event";
    auto name = [&](const std::string& group, const std::string& key) {
      return std::string(grouped ? "item " : "pair ") + (grouped ? group + ":" : "") + key;
    };
    const std::map<std::string, std::size_t>& index = described.itemIndex;
    std::string lookup;
    std::vector<bool> seen(described.items.size(), false);
    bool inOrder = true;
    std::size_t matched = 0;
    long last = -1;
    for (const ActualItem& item : actual) {
      lookup.assign(grouped ? item.group : std::string());
      lookup += ':';
      lookup += item.key;
      const auto found = index.find(lookup);
      if (found == index.end()) {
        Add("unexpected_item", name(item.group, item.key) + " is not part of this output");
        inOrder = false;
        continue;
      }
      const std::size_t at = found->second;
      if (seen[at]) {
        Add("unexpected_item", name(item.group, item.key) + " appears twice");
        inOrder = false;
        continue;
      }
      seen[at] = true;
      ++matched;
      if (static_cast<long>(at) < last) {
        const CatalogItem& before = described.items[static_cast<std::size_t>(last)];
        Add("item_order", name(item.group, item.key) + " comes after " + name(before.group, before.key) +
                              "; it belongs at position " + std::to_string(at + 1));
        inOrder = false;
      } else {
        last = static_cast<long>(at);
      }
      if (at + 1 != matched) inOrder = false;
      Note(described.items[at].id);
      Value(described.items[at], name(item.group, item.key), item.value);
    }
    if (acceptPrefix && inOrder) return;
    for (std::size_t i = 0; i < described.items.size(); ++i) {
      if (!seen[i]) Add("missing_item", name(described.items[i].group, described.items[i].key) + " is missing");
    }
  }

  std::vector<Finding> Take() { return std::move(findings_); }

 private:
  std::string outputId_;
  Coverage* coverage_;
  std::vector<Finding> findings_;
};

// `what` names the output for the message when it is not catalogued.
template <typename What>
const CatalogOutput* Lookup(const Catalog& catalog, Checker& checker, const std::string& id, What&& what) {
  const CatalogOutput* described = catalog.Find(id);
  if (described == nullptr) {
    checker.Add("unknown_output", what() + " is not in the catalogue");
  } else {
    checker.Note(id);
  }
  return described;
}

}  // namespace

std::string OutputIdOf(const EventOutput& event) {
  return "event:" + event.domain + "/" + event.category + "/" + event.kind + "/" + event.eventName;
}
std::string OutputIdOf(const RecordOutput& record) { return "record:" + record.area + "/" + record.name; }
std::string OutputIdOf(const GroupOutput& group) {
  return group.isEventGroup ? "eventgroup:" + group.area + "/" + group.eventName + "/" + group.group
                            : "group:" + group.area + "/" + group.group;
}
std::string OutputIdOf(const MarkerOutput& marker) { return "marker:" + marker.key; }
std::string OutputIdOf(const ActivityOutput& activity) { return "activity:" + activity.name; }
std::string OutputIdOf(const TaskOutput& task) { return "task:" + task.executor; }

std::vector<Finding> Check(const Catalog& catalog, const EventOutput& event, Coverage* coverage,
                           const CheckOptions& /*options*/) {
  const std::string id = OutputIdOf(event);
  Checker checker(id, coverage);
  const CatalogOutput* described =
      Lookup(catalog, checker, id, [&] { return "the event " + Shown(event.eventName) + " with this header"; });
  if (event.policy != 0)
    checker.Add("undefined_value", "the error-handling policy is " + std::to_string(event.policy) + ", not 0");
  std::vector<ActualItem> items;
  items.reserve(event.items.size());
  for (const auto& item : event.items) {
    items.push_back({item.group, item.key, item.value});
    if (item.privacy != 0) {
      checker.Add("undefined_value",
                  "item " + item.group + ":" + item.key + " has privacy " + std::to_string(item.privacy) + ", not 0");
    }
  }
  if (described != nullptr) checker.Items(*described, items, false);
  return checker.Take();
}

std::vector<Finding> Check(const Catalog& catalog, const RecordOutput& record, Coverage* coverage,
                           const CheckOptions& /*options*/) {
  const std::string id = OutputIdOf(record);
  Checker checker(id, coverage);
  const CatalogOutput* described =
      Lookup(catalog, checker, id, [&] { return "the record " + Shown(record.area) + "/" + Shown(record.name); });
  if (!record.detail.empty()) checker.Add("undefined_value", "the detail is " + Shown(record.detail) + ", not empty");
  if (described != nullptr) {
    checker.Note(described->items[0].id);
    checker.Value(described->items[0], "the value", record.value);
  }
  return checker.Take();
}

std::vector<Finding> Check(const Catalog& catalog, const GroupOutput& group, Coverage* coverage,
                           const CheckOptions& options) {
  const std::string id = OutputIdOf(group);
  Checker checker(id, coverage);
  const CatalogOutput* described = Lookup(catalog, checker, id, [&] {
    return std::string(group.isEventGroup ? "the event group record " : "the group record ") + Shown(group.area) + "/" +
           Shown(group.group);
  });
  if (group.isEventGroup && !group.detail.empty()) {
    checker.Add("undefined_value", "the detail is " + Shown(group.detail) + ", not empty");
  }
  std::vector<ActualItem> pairs;
  static const std::string kNoGroup;
  pairs.reserve(group.pairs.size());
  for (const auto& pair : group.pairs) pairs.push_back({kNoGroup, pair.first, pair.second});
  if (described != nullptr) checker.Items(*described, pairs, options.acceptCutShortGroups);
  return checker.Take();
}

std::vector<Finding> Check(const Catalog& catalog, const MarkerOutput& marker, Coverage* coverage,
                           const CheckOptions& /*options*/) {
  const std::string id = OutputIdOf(marker);
  Checker checker(id, coverage);
  const CatalogOutput* described =
      Lookup(catalog, checker, id, [&] { return "the trail marker " + Shown(marker.key); });
  if (described == nullptr) return checker.Take();
  checker.Note(described->items[0].id);
  checker.Value(described->items[0], "the value", marker.value);
  const bool twoText = described->form == "two-text";
  if (twoText && !marker.hasSecond) checker.Add("missing_item", "the empty second text is missing");
  if (!twoText && marker.hasSecond) checker.Add("unexpected_item", "the marker has a second text");
  if (marker.hasSecond && !marker.second.empty()) {
    checker.Add("undefined_value", "the second text is " + Shown(marker.second) + ", not empty");
  }
  return checker.Take();
}

std::vector<Finding> Check(const Catalog& catalog, const ActivityOutput& activity, Coverage* coverage,
                           const CheckOptions& /*options*/) {
  const std::string id = OutputIdOf(activity);
  Checker checker(id, coverage);
  const CatalogOutput* described = Lookup(catalog, checker, id, [&] { return "the activity " + Shown(activity.name); });
  if (described != nullptr) checker.Note(id + (activity.begin ? "#begin" : "#end"));
  return checker.Take();
}

std::vector<Finding> Check(const Catalog& catalog, const TaskOutput& task, Coverage* coverage,
                           const CheckOptions& /*options*/) {
  const std::string id = OutputIdOf(task);
  Checker checker(id, coverage);
  const CatalogOutput* described =
      Lookup(catalog, checker, id, [&] { return "a task for the executor " + Shown(task.executor); });
  if (described != nullptr && task.arg != described->arg) {
    checker.Add("undefined_value",
                "the task's argument is " + std::to_string(task.arg) + ", not " + std::to_string(described->arg));
  }
  return checker.Take();
}

// ---- Trace lines ----------------------------------------------------------------

namespace {

// Objects keep their keys in the order of the line, which the trace format fixes.
using json = nlohmann::ordered_json;

struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Requires exactly the keys `expected` in that order, those marked optional
// ("?name") allowed to be left out; `what` names the object ("a record").
void RequireKeys(const json& object, const char* what, std::initializer_list<const char*> expected) {
  std::vector<std::string> order;
  for (const char* key : expected) order.emplace_back(key[0] == '?' ? key + 1 : key);
  const auto place = [&](const std::string& key) {
    std::size_t at = 0;
    while (at < order.size() && order[at] != key) ++at;
    return at;
  };
  for (const auto& entry : object.items()) {
    if (place(entry.key()) == order.size()) throw Malformed(std::string(what) + " has no key " + Shown(entry.key()));
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (expected.begin()[i][0] != '?' && !object.contains(order[i])) throw Malformed("no \"" + order[i] + "\"");
  }
  std::size_t last = 0;
  bool first = true;
  for (const auto& entry : object.items()) {
    const std::size_t at = place(entry.key());
    if (!first && at < last) {
      std::string fixed;
      for (const auto& key : order) fixed += (fixed.empty() ? "" : ", ") + key;
      throw Malformed("the key " + Shown(entry.key()) + " is out of the order of " + what + " (" + fixed + ")");
    }
    last = at;
    first = false;
  }
}

const json& Field(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) throw Malformed(std::string("no \"") + name + "\"");
  return *found;
}

std::string TextField(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_string()) throw Malformed(std::string("\"") + name + "\" is not a text");
  return value.get<std::string>();
}

int IntField(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_number_integer()) throw Malformed(std::string("\"") + name + "\" is not an integer");
  return value.get<int>();
}

const json& ArrayField(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_array()) throw Malformed(std::string("\"") + name + "\" is not an array");
  return value;
}

}  // namespace

std::vector<Finding> CheckTraceLine(const Catalog& catalog, const std::string& line, Coverage* coverage,
                                    std::string* outputId) {
  if (outputId != nullptr) outputId->clear();
  const auto checked = [&](const auto& output) {
    if (outputId != nullptr) *outputId = OutputIdOf(output);
    return Check(catalog, output, coverage);
  };
  try {
    json object;
    try {
      object = detail::ParseBounded<json>(line, true);
    } catch (const json::exception&) {
      throw Malformed("not JSON");
    } catch (const detail::OutOfBounds& error) {
      if (!error.repeatedKey.empty()) throw Malformed("the key " + Shown(error.repeatedKey) + " appears twice");
      throw Malformed(error.what());
    }
    if (!object.is_object()) throw Malformed("not a JSON object");
    const std::string type = TextField(object, "type");
    if (object.begin().key() != "type") throw Malformed("\"type\" is not the first key");
    if (type == "event") {
      RequireKeys(object, "an event", {"type", "domain", "category", "kind", "eventName", "policy", "items"});
      EventOutput event;
      event.domain = TextField(object, "domain");
      event.category = TextField(object, "category");
      event.kind = TextField(object, "kind");
      event.eventName = TextField(object, "eventName");
      event.policy = IntField(object, "policy");
      for (const json& item : ArrayField(object, "items")) {
        if (!item.is_object()) throw Malformed("an item is not an object");
        RequireKeys(item, "an item", {"group", "key", "value", "privacy"});
        event.items.push_back(
            {TextField(item, "group"), TextField(item, "key"), TextField(item, "value"), IntField(item, "privacy")});
      }
      return checked(event);
    }
    if (type == "record") {
      RequireKeys(object, "a record", {"type", "area", "name", "value", "detail"});
      return checked(RecordOutput{TextField(object, "area"), TextField(object, "name"), TextField(object, "value"),
                                  TextField(object, "detail")});
    }
    if (type == "group") {
      GroupOutput group;
      if (object.contains("event") || object.contains("detail")) {
        RequireKeys(object, "a group", {"type", "area", "event", "group", "detail", "pairs"});
      } else {
        RequireKeys(object, "a group", {"type", "area", "group", "pairs"});
      }
      group.area = TextField(object, "area");
      group.group = TextField(object, "group");
      group.isEventGroup = object.contains("event");
      if (group.isEventGroup) {
        group.eventName = TextField(object, "event");
        group.detail = TextField(object, "detail");
      }
      for (const json& pair : ArrayField(object, "pairs")) {
        if (!pair.is_object()) throw Malformed("a pair is not an object");
        RequireKeys(pair, "a pair", {"key", "value"});
        group.pairs.emplace_back(TextField(pair, "key"), TextField(pair, "value"));
      }
      return checked(group);
    }
    if (type == "marker") {
      RequireKeys(object, "a marker", {"type", "key", "value", "?second"});
      MarkerOutput marker;
      marker.key = TextField(object, "key");
      marker.value = TextField(object, "value");
      marker.hasSecond = object.contains("second");
      if (marker.hasSecond) marker.second = TextField(object, "second");
      return checked(marker);
    }
    if (type == "activity") {
      RequireKeys(object, "an activity", {"type", "action", "name"});
      const std::string action = TextField(object, "action");
      if (action != "begin" && action != "end") throw Malformed("\"action\" is neither \"begin\" nor \"end\"");
      ActivityOutput activity;
      activity.begin = action == "begin";
      activity.name = TextField(object, "name");
      return checked(activity);
    }
    if (type == "task") {
      RequireKeys(object, "a task", {"type", "executor", "arg"});
      return checked(TaskOutput{TextField(object, "executor"), IntField(object, "arg")});
    }
    if (type == "result") {
      RequireKeys(object, "a result", {"type", "call", "value"});
      TextField(object, "call");
      return {};
    }
    throw Malformed("the type \"" + type + "\" is no output");
  } catch (const Malformed& error) {
    return {{"malformed_line", "", std::string("not a trace line: ") + error.what()}};
  } catch (const json::exception& error) {
    return {{"malformed_line", "", std::string("not a trace line: ") + error.what()}};
  }
}

// ---- Order within a call ------------------------------------------------------

std::vector<PlacedFinding> CheckPlacement(const Catalog& catalog, const std::vector<std::string>& outputIds) {
  // Whether the catalogue puts `earlier` before `later` when one call emits both.
  const auto comesAfter = [&catalog](const std::string& later, const std::string& earlier) {
    const CatalogOutput* described = later.empty() || earlier.empty() ? nullptr : catalog.Find(later);
    if (described == nullptr) return false;
    for (const std::string& id : described->comesAfter) {
      if (id == earlier) return true;
    }
    return false;
  };
  std::vector<PlacedFinding> findings;
  const std::size_t count = outputIds.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const std::string& first = outputIds[i];
    const std::string& second = outputIds[i + 1];
    if (!comesAfter(first, second)) continue;
    // The first's own earlier partner just before it, or the second's own
    // later partner just after it: two calls, each in order.
    if (i > 0 && comesAfter(first, outputIds[i - 1])) continue;
    if (i + 2 < count && comesAfter(outputIds[i + 2], second)) continue;
    findings.push_back({i,
                        {"placement_order", first,
                         "comes directly before " + second + ", which comes first when one call emits both"}});
  }
  return findings;
}

}  // namespace velmark_catalog

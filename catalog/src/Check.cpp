// Checking outputs, and their order in a trace, against the catalogue. Trace
// lines are read by velmark-host, which owns their JSON Lines form.

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "VelmarkCatalog/Catalog.h"
#include "VelmarkTrace/Printable.h"

namespace velmark_catalog {
namespace {

using moxcore::host::ActivityOutput;
using moxcore::host::EventOutput;
using moxcore::host::GroupOutput;
using moxcore::host::MarkerOutput;
using moxcore::host::RecordOutput;
using moxcore::host::TaskOutput;

using VelmarkTrace::Quoted;

// An item or pair of the output, by reference.
struct ActualItem {
  // These refer to strings of the output being checked, which must outlive the vector of items;
  // binding a temporary text here would leave a dangling reference.
  const std::string& group;
  const std::string& key;
  const std::string& value;
};

// Collects the findings of one output. Each Check overload makes a Checker, looks the output up,
// adds what it finds and ends with Take. The coverage is borrowed and may be null, in which case
// Note does nothing.
class Checker {
 public:
  Checker(std::string outputId, Coverage* coverage) : outputId_(std::move(outputId)), coverage_(coverage) {}

  void Add(const char* id, const std::string& message) { findings_.push_back({id, outputId_, message}); }
  bool Noting() const { return coverage_ != nullptr; }
  void Note(const std::string& entry) {
    if (coverage_ != nullptr) coverage_->Note(entry);
  }

  // A literal must equal one of its listed values exactly; a text of another type must satisfy
  // KeepsRule, whose `why` ends the message. `what` names the place within the output.
  void Value(const CatalogItem& described, const std::string& what, const std::string& value) {
    if (described.type == "literal") {
      for (const std::string& allowed : described.values) {
        if (value == allowed) {
          // Asking first spares building the joined text when there is no coverage. Only an
          // allowed value is noted, so a wrong one leaves its literal entries uncovered.
          if (Noting()) Note(described.id + "=" + value);
          return;
        }
      }
      std::string list;
      for (const std::string& allowed : described.values) list += (list.empty() ? "" : ", ") + Quoted(allowed);
      Add("undefined_value", what + " is " + Quoted(value) + ", not one of " + list);
      return;
    }
    std::string why;
    if (!KeepsRule(described.type, value, why)) {
      Add("type_mismatch", what + " is " + Quoted(value) + ", which is no " + described.type + " text: " + why);
    }
  }

  // The items of the output against the catalogue's, in order.
  void Items(const CatalogOutput& described, const std::vector<ActualItem>& actual, bool acceptPrefix) {
    // Only event items are looked up with their group: group g and key k become "g:k", while pair
    // k becomes ":k", as itemIndex spells them.
    const bool grouped = described.output == "event";
    auto name = [&](const std::string& group, const std::string& key) {
      return std::string(grouped ? "item " : "pair ") + (grouped ? group + ":" : "") + key;
    };
    const std::map<std::string, std::size_t>& index = described.itemIndex;
    std::string lookup;
    std::vector<bool> seen(described.items.size(), false);
    // inOrder stays true only while `actual` is an unbroken run from the first catalogue item.
    // `matched` counts the accepted items, and `last` is the highest position reached so far.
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
      // The first occurrence stands; each further copy gets a finding and its value is not
      // checked.
      if (seen[at]) {
        Add("unexpected_item", name(item.group, item.key) + " appears twice");
        inOrder = false;
        continue;
      }
      seen[at] = true;
      ++matched;
      // With A, B, C in the catalogue and A, C, B in the output, B has position 1 while `last` is
      // 2, so B is reported as coming after C and belonging at position 2. `last` stays at C,
      // against which later items are compared too.
      if (static_cast<long>(at) < last) {
        const CatalogItem& before = described.items[static_cast<std::size_t>(last)];
        Add("item_order", name(item.group, item.key) + " comes after " + name(before.group, before.key) +
                              "; it belongs at position " + std::to_string(at + 1));
        inOrder = false;
      } else {
        last = static_cast<long>(at);
      }
      // Catches a gap that breaks no order. For A, C the second item gives 2 + 1 against 2
      // matched, so this is no prefix, and B is reported missing even where prefixes are accepted.
      if (at + 1 != matched) inOrder = false;
      // Presence alone covers the item, even when its value then fails.
      Note(described.items[at].id);
      Value(described.items[at], name(item.group, item.key), item.value);
    }
    // An accepted prefix may have any length, even none: A, B out of A, B, C ends here with no
    // finding for C. After an unexpected, repeated or misplaced item, the missing ones are
    // reported as usual.
    if (acceptPrefix && inOrder) return;
    for (std::size_t i = 0; i < described.items.size(); ++i) {
      if (!seen[i]) Add("missing_item", name(described.items[i].group, described.items[i].key) + " is missing");
    }
  }

  // Moves the findings out, so this is the last call to make on a Checker.
  std::vector<Finding> Take() { return std::move(findings_); }

 private:
  std::string outputId_;
  Coverage* coverage_;
  std::vector<Finding> findings_;
};

// `what` names the output for the message when it is not catalogued.
template <typename What>
const CatalogOutput* Lookup(const Catalog& catalog, Checker& checker, const std::string& id, What&& what) {
  // An unknown output yields a finding and null, after which the caller can test only what needs
  // no description. `what` is called in that case alone, so a catalogued output does not pay for
  // the text.
  const CatalogOutput* described = catalog.Find(id);
  if (described == nullptr) {
    checker.Add("unknown_output", what() + " is not in the catalogue");
  } else {
    checker.Note(id);
  }
  return described;
}

}  // namespace

// Must join the parts just as the catalogue does on loading; a difference would turn a catalogued
// event into an unknown_output.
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
      Lookup(catalog, checker, id, [&] { return "the event " + Quoted(event.eventName) + " with this header"; });
  // The policy here and the privacy below are tested against a fixed 0 and not against the
  // catalogue, so an unknown event gets these findings as well.
  if (event.policy != 0)
    checker.Add("undefined_value", "the error-handling policy is " + std::to_string(event.policy) + ", not 0");
  std::vector<ActualItem> items;
  items.reserve(event.items.size());
  // The loop variable has to be a reference, because `items` keeps references to its texts beyond
  // the iteration.
  for (const auto& item : event.items) {
    items.push_back({item.group, item.key, item.value});
    if (item.privacy != 0) {
      checker.Add("undefined_value",
                  "item " + item.group + ":" + item.key + " has privacy " + std::to_string(item.privacy) + ", not 0");
    }
  }
  // A prefix is not accepted for events; acceptCutShortGroups reaches group records only.
  if (described != nullptr) checker.Items(*described, items, false);
  return checker.Take();
}

std::vector<Finding> Check(const Catalog& catalog, const RecordOutput& record, Coverage* coverage,
                           const CheckOptions& /*options*/) {
  const std::string id = OutputIdOf(record);
  Checker checker(id, coverage);
  const CatalogOutput* described =
      Lookup(catalog, checker, id, [&] { return "the record " + Quoted(record.area) + "/" + Quoted(record.name); });
  if (!record.detail.empty()) checker.Add("undefined_value", "the detail is " + Quoted(record.detail) + ", not empty");
  if (described != nullptr) {
    // items[0] exists, since loading gives a record exactly one item and an id starting with
    // "record:" belongs to no other kind.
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
    return std::string(group.isEventGroup ? "the event group record " : "the group record ") + Quoted(group.area) +
           "/" + Quoted(group.group);
  });
  // For a plain group record the detail is not looked at.
  if (group.isEventGroup && !group.detail.empty()) {
    checker.Add("undefined_value", "the detail is " + Quoted(group.detail) + ", not empty");
  }
  std::vector<ActualItem> pairs;
  // The pairs hold a reference to this string, so it must outlive the loop; an empty literal in
  // its place would create a temporary that ends with its statement.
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
      Lookup(catalog, checker, id, [&] { return "the trail marker " + Quoted(marker.key); });
  // The remaining tests all need the catalogue's item or form, so an unknown marker ends here.
  if (described == nullptr) return checker.Take();
  checker.Note(described->items[0].id);
  checker.Value(described->items[0], "the value", marker.value);
  // Any form but "two-text" counts as one text. A two-text marker needs a second text that is
  // present but empty; a one-text marker with a filled second text gets two findings,
  // unexpected_item and undefined_value.
  const bool twoText = described->form == "two-text";
  if (twoText && !marker.hasSecond) checker.Add("missing_item", "the empty second text is missing");
  if (!twoText && marker.hasSecond) checker.Add("unexpected_item", "the marker has a second text");
  if (marker.hasSecond && !marker.second.empty()) {
    checker.Add("undefined_value", "the second text is " + Quoted(marker.second) + ", not empty");
  }
  return checker.Take();
}

std::vector<Finding> Check(const Catalog& catalog, const ActivityOutput& activity, Coverage* coverage,
                           const CheckOptions& /*options*/) {
  const std::string id = OutputIdOf(activity);
  Checker checker(id, coverage);
  const CatalogOutput* described =
      Lookup(catalog, checker, id, [&] { return "the activity " + Quoted(activity.name); });
  if (described != nullptr) checker.Note(id + (activity.begin ? "#begin" : "#end"));
  return checker.Take();
}

std::vector<Finding> Check(const Catalog& catalog, const TaskOutput& task, Coverage* coverage,
                           const CheckOptions& /*options*/) {
  const std::string id = OutputIdOf(task);
  Checker checker(id, coverage);
  const CatalogOutput* described =
      Lookup(catalog, checker, id, [&] { return "a task for the executor " + Quoted(task.executor); });
  // Another executor makes another id and so an unknown output. The argument is not part of the id
  // and is therefore compared here.
  if (described != nullptr && task.arg != described->arg) {
    checker.Add("undefined_value",
                "the task's argument is " + std::to_string(task.arg) + ", not " + std::to_string(described->arg));
  }
  return checker.Take();
}

// ---- Order within a call ------------------------------------------------------

namespace {

// Of the waiting outputs, the lines kept per kind for messages; the count
// stays exact beyond them.
constexpr std::size_t kWaitingLinesKept = 64;

}  // namespace

CallOrder::CallOrder(const Catalog& catalog) {
  for (const CatalogOutput& output : catalog.Outputs()) {
    for (const std::string& earlier : output.comesAfter) {
      // Both indices are fetched before kinds_ is used, because KindOf can grow the vector and
      // would invalidate a reference into it.
      const std::size_t later = KindOf(output.id);
      const std::size_t before = KindOf(earlier);
      kinds_[later].before.push_back(before);
      kinds_[before].after.push_back(later);
    }
  }
  // Sized after the last KindOf, so that every kind has a slot. The zero counts let the first call
  // start without NewCall.
  unpaired_.assign(kinds_.size(), 0);
  waiting_.assign(kinds_.size(), 0);
  waitingLines_.resize(kinds_.size());
}

// For a known id emplace changes nothing and the stored index is returned. For a new one the index
// is the size before the push, which keeps index_ and kinds_ in step.
std::size_t CallOrder::KindOf(const std::string& id) {
  const auto found = index_.emplace(id, kinds_.size());
  if (found.second) kinds_.push_back({id, {}, {}});
  return found.first->second;
}

// Needed between two calls; without it an output could be paired with, or blamed on, one of the
// call before. The kinds and their relations stay.
void CallOrder::NewCall() {
  std::fill(unpaired_.begin(), unpaired_.end(), 0);
  std::fill(waiting_.begin(), waiting_.end(), 0);
  for (auto& lines : waitingLines_) lines.clear();
}

// Say the catalogue puts A before B. For A, B the first leaves unpaired_[A] at 1 and B takes it
// back to 0, with no finding. For B, A the B waits and A then draws the finding. A lone B just
// waits, unreported.
std::optional<Finding> CallOrder::Next(const std::string& outputId, std::size_t line) {
  const auto found = index_.find(outputId);
  // Only outputs that take part in some "comesAfter" relation are indexed; others pass without a
  // finding.
  if (found == index_.end()) return std::nullopt;
  const std::size_t kind = found->second;
  const Kind& described = kinds_[kind];
  // As a later output: paired with an earlier one of the call, or waiting.
  if (!described.before.empty()) {
    const auto partner = std::find_if(described.before.begin(), described.before.end(),
                                      [this](std::size_t before) { return unpaired_[before] > 0; });
    if (partner != described.before.end()) {
      // One earlier output serves one later output: in A, B, B the second B finds none left and
      // waits.
      --unpaired_[*partner];
    } else {
      ++waiting_[kind];
      if (waitingLines_[kind].size() < kWaitingLinesKept) waitingLines_[kind].push_back(line);
    }
  }
  // As an earlier output: after a waiting one that it should have come before.
  std::optional<std::size_t> misplaced;
  for (const std::size_t later : described.after) {
    if (waiting_[later] == 0) continue;
    // A kind without a kept line gets the largest number, so it is chosen only if no other waiting
    // kind has a line to name.
    const auto first = [this](std::size_t k) {
      return waitingLines_[k].empty() ? static_cast<std::size_t>(-1) : waitingLines_[k].front();
    };
    if (!misplaced || first(later) < first(*misplaced)) misplaced = later;
  }
  if (!misplaced) {
    // Only an output that is not misplaced becomes available to later ones.
    ++unpaired_[kind];
    return std::nullopt;
  }
  // The waiting output is used up, so it is blamed once: B, A, A gives one finding, and the second
  // A is left unpaired.
  --waiting_[*misplaced];
  std::string where = "an earlier line";
  if (!waitingLines_[*misplaced].empty()) {
    where = "line " + std::to_string(waitingLines_[*misplaced].front());
    waitingLines_[*misplaced].pop_front();
  }
  return Finding{"placement_order", outputId,
                 "comes after " + kinds_[*misplaced].id + " of " + where +
                     " in the same call, which the catalogue puts after it when one call emits both"};
}

}  // namespace velmark_catalog

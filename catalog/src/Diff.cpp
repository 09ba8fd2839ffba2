// Changes between two catalogue versions, breaking or additive.

#include <map>

#include "VelmarkCatalog/Catalog.h"
#include "VelmarkTrace/Printable.h"

namespace velmark_catalog {
namespace {

using VelmarkTrace::Quoted;

// Pairs the items of one output by id and compares each pair. The two maps turn an id into its
// position; if an id repeats within a version, its last position wins. Changes to old items come
// first, in their old order, followed by the new items in their new order. Each entry carries the
// item's id, not that of the output holding it.
void DiffItems(const CatalogOutput& before, const CatalogOutput& after, std::vector<Change>& changes) {
  std::map<std::string, std::size_t> afterIndex;
  for (std::size_t i = 0; i < after.items.size(); ++i) afterIndex[after.items[i].id] = i;
  std::map<std::string, std::size_t> beforeIndex;
  for (std::size_t i = 0; i < before.items.size(); ++i) beforeIndex[before.items[i].id] = i;

  for (std::size_t i = 0; i < before.items.size(); ++i) {
    const CatalogItem& old = before.items[i];
    const auto found = afterIndex.find(old.id);
    if (found == afterIndex.end()) {
      changes.push_back({true, old.id, "removed (or renamed)"});
      continue;
    }
    const CatalogItem& now = after.items[found->second];
    // Position counts as part of the contract, so any shift is breaking, even one caused by a
    // neighbour. With a, b before and x, a, b after, a moves from 1 to 2 and b from 2 to 3, while
    // x is listed below as added at position 1. Indexes start at 0, hence the + 1 in the text.
    if (found->second != i) {
      changes.push_back(
          {true, old.id, "moved from position " + std::to_string(i + 1) + " to " + std::to_string(found->second + 1)});
    }
    if (now.type != old.type) changes.push_back({true, old.id, "type " + old.type + " became " + now.type});
    if (now.unit != old.unit) {
      changes.push_back({true, old.id, "unit " + Quoted(old.unit) + " became " + Quoted(now.unit)});
    }
    // Values are compared by membership, so reordering them reports nothing. Losing one is
    // breaking, gaining one is additive.
    for (const std::string& value : old.values) {
      bool kept = false;
      for (const std::string& v : now.values) kept = kept || v == value;
      if (!kept) changes.push_back({true, old.id, "value " + Quoted(value) + " removed"});
    }
    for (const std::string& value : now.values) {
      bool known = false;
      for (const std::string& v : old.values) known = known || v == value;
      if (!known) changes.push_back({false, old.id, "value " + Quoted(value) + " added"});
    }
  }
  for (std::size_t i = 0; i < after.items.size(); ++i) {
    if (beforeIndex.count(after.items[i].id) == 0) {
      // A new item before an old one moves that one, which is listed above.
      changes.push_back({false, after.items[i].id, "added at position " + std::to_string(i + 1)});
    }
  }
}

// The metrics beside the outputs, by name: what a back end queries by.
void DiffMetrics(const std::vector<CatalogMetric>& before, const std::vector<CatalogMetric>& after,
                 std::vector<Change>& changes) {
  // Returns a pointer into the vector it was given, or null when no metric has that name; the
  // pointer holds only while that vector is unchanged.
  const auto find = [](const std::vector<CatalogMetric>& metrics, const std::string& name) -> const CatalogMetric* {
    for (const CatalogMetric& metric : metrics) {
      if (metric.name == name) return &metric;
    }
    return nullptr;
  };
  for (const CatalogMetric& was : before) {
    const CatalogMetric* is = find(after, was.name);
    // The prefix tells these entries apart from those that carry a plain output or item id.
    const std::string entry = "metric:" + was.name;
    if (is == nullptr) {
      // However many of these properties differ, the metric gets one breaking entry, and its text
      // describes the new state only.
      changes.push_back({true, entry, "OTLP metric removed (or renamed)"});
    } else if (is->instrument != was.instrument || is->valueType != was.valueType || is->unit != was.unit ||
               is->temporality != was.temporality || is->monotonic != was.monotonic || is->from != was.from ||
               is->field != was.field) {
      changes.push_back({true, entry,
                         "became a " + is->valueType + " " + is->instrument + " in " + Quoted(is->unit) + " from " +
                             is->from + (is->field.empty() ? "" : " " + is->field)});
    }
  }
  for (const CatalogMetric& is : after) {
    if (find(before, is.name) == nullptr) changes.push_back({false, "metric:" + is.name, "OTLP metric added"});
  }
}

}  // namespace

// Parses both texts, then lists changes to the old outputs in their old order, new outputs next
// and standalone metrics last. The first field of each change is true for a breaking one and false
// for an additive one. The result is empty when no compared property differs.
std::vector<Change> Diff(const std::string& beforeText, const std::string& afterText) {
  const Catalog before = Catalog::Parse(beforeText);
  const Catalog after = Catalog::Parse(afterText);
  std::vector<Change> changes;
  for (const CatalogOutput& old : before.Outputs()) {
    const CatalogOutput* now = after.Find(old.id);
    if (now == nullptr) {
      changes.push_back({true, old.id, "removed (or renamed)"});
      // A removed output yields this one entry; its items and metric are not listed separately.
      continue;
    }
    // A change of gating is breaking in either direction.
    if (now->gated != old.gated) {
      changes.push_back(
          {true, old.id, old.gated ? "no longer gated by the enable switch" : "now gated by the enable switch"});
    }
    if (now->placement != old.placement) {
      changes.push_back({true, old.id, "placement " + Quoted(old.placement) + " became " + Quoted(now->placement)});
    }
    if (now->form != old.form) changes.push_back({true, old.id, "form " + old.form + " became " + now->form});
    if (now->arg != old.arg) {
      changes.push_back({true, old.id, "argument " + std::to_string(old.arg) + " became " + std::to_string(now->arg)});
    }
    DiffItems(old, *now, changes);
    const OtlpMetric& was = old.otlpMetric;
    const OtlpMetric& is = now->otlpMetric;
    // An empty name means the output has no metric. Losing one is breaking and gaining one
    // additive; when both names are empty, the other metric fields are not compared.
    if (!was.name.empty() && is.name.empty()) {
      changes.push_back({true, old.id, "OTLP metric " + was.name + " removed"});
    } else if (was.name.empty() && !is.name.empty()) {
      // Past the first test, a non-empty old name implies a non-empty new one, so this branch
      // compares two real metrics, and a rename lands here as "became".
      changes.push_back({false, old.id, "OTLP metric " + is.name + " added"});
    } else if (!was.name.empty() && (was.name != is.name || was.unit != is.unit || was.temporality != is.temporality ||
                                     was.monotonic != is.monotonic || was.pointLabel != is.pointLabel)) {
      changes.push_back({true, old.id,
                         "OTLP metric " + was.name + " became " + is.name + " (unit " + is.unit + ", " +
                             is.temporality + (is.monotonic ? ", monotonic" : "") + ", points by " + is.pointLabel +
                             ")"});
    }
  }
  // Only outputs absent from the old version remain to be reported; their items are not listed one
  // by one.
  for (const CatalogOutput& now : after.Outputs()) {
    if (before.Find(now.id) == nullptr) changes.push_back({false, now.id, "added"});
  }
  DiffMetrics(before.Metrics(), after.Metrics(), changes);
  return changes;
}

}  // namespace velmark_catalog

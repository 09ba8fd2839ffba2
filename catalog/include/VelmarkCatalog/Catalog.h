#pragma once

// The output catalogue: every event, usage-logger record, trail marker,
// activity and host task the module can produce, loaded from
// catalog/velmark-catalog.json (built into the library), and the checks of
// a concrete output against it.
//
// Output ids (stable, used in findings, coverage and the reference pages):
//   event:DOMAIN/CATEGORY/KIND/EVENTNAME      record:AREA/NAME
//   group:AREA/GROUP                          eventgroup:AREA/EVENT/GROUP
//   marker:KEY      activity:NAME             task:EXECUTOR
// Item ids: OUTPUT#GROUP:KEY for event items, OUTPUT#KEY for record pairs,
// OUTPUT#value for the value of a single record or marker, OUTPUT#begin and
// OUTPUT#end for the activity; a literal value adds =TEXT (OUTPUT#KEY=TEXT).

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "moxcore/HostObserver.h"

namespace velmark_catalog {

struct CatalogItem {
  std::string group;  // events only
  std::string key;
  std::string type;  // a key of the catalogue's "valueTypes"
  std::string unit;
  std::vector<std::string> values;  // the texts of a literal
  // The frame-rate band a count belongs to, for people ("240+ fps"); the
  // same in the record and the event of the bands.
  std::string band;
  // The band's limits ("limits"): frame times in milliseconds, both bounds
  // included, and the frame rates they stand for; toFps is 0 for the open
  // top band, and fromFps 0 for the band that ends at the longest time kept.
  struct BandLimits {
    double fromMs = 0;
    double toMs = 0;
    int fromFps = 0;
    int toFps = 0;
  } limits;
  // The interop outcome a count belongs to ("Device"), the same in the
  // record and the event of the outcomes, and whether it is a failure.
  std::string outcome;
  bool failure = false;
  std::string id;
};

// The OTLP metric an output becomes ("otlpMetric"): a sum whose data points
// are the output's count items (unit "count"), each labelled by
// `pointLabel` with the item's key; the other items are on every point.
struct OtlpMetric {
  std::string name;
  std::string unit;
  std::string description;
  std::string temporality;  // "delta" or "cumulative"
  bool monotonic = true;
  std::string pointLabel;
};

// An OTLP metric beside the outputs ("otlpMetrics"): one a host reads from a
// call's answer (the session statistic), or one the exporter keeps of itself.
struct CatalogMetric {
  std::string name;
  std::string instrument;  // "gauge" or "sum"
  std::string valueType;   // "int" or "double"
  std::string unit;
  std::string description;
  std::string temporality;  // sums: "delta" or "cumulative"
  bool monotonic = false;
  std::string from;   // "result:CALL" or "exporter"
  std::string field;  // the member of the answer, for "result:CALL"
};

struct CatalogOutput {
  std::string id;
  std::string output;  // event, record, group, eventGroup, marker, activity, task
  // Identity, as the output kind has it.
  std::string domain, category, kind, eventName;  // event
  std::string area, name, group, event;           // record, group, eventGroup
  std::string key, form;                          // marker ("one-text" or "two-text")
  std::string executor;                           // task
  int arg = 0;                                    // task
  bool gated = false;
  std::string placement;
  // The outputs that come before this one when one call emits both (ids).
  std::vector<std::string> comesAfter;
  // Event items or record pairs in order; the value of a record or marker
  // as the one item "value"; the activity's actions as "begin" and "end".
  std::vector<CatalogItem> items;
  // Set when the output becomes an OTLP metric (name empty otherwise).
  OtlpMetric otlpMetric;
  // "GROUP:KEY" (":KEY" for pairs) to the item's position.
  std::map<std::string, std::size_t> itemIndex;
};

// One way an output breaks the catalogue. Ids: unknown_output, missing_item,
// unexpected_item, item_order, type_mismatch, undefined_value,
// malformed_line for a trace line that is no output at all, and
// placement_order for outputs of one call in an order no call makes
// (CallOrder).
struct Finding {
  std::string id;
  std::string output;  // the output id, or what is known of it
  std::string message;
};

class Catalog {
 public:
  // Throws std::runtime_error naming what is wrong with the text.
  static Catalog Parse(const std::string& jsonText);
  // The catalogue built into this library.
  static const Catalog& Embedded();
  static const std::string& EmbeddedText();

  const std::string& Version() const { return version_; }
  const std::string& ModuleVersion() const { return moduleVersion_; }
  const std::vector<CatalogOutput>& Outputs() const { return outputs_; }
  const CatalogOutput* Find(const std::string& outputId) const;
  const std::vector<CatalogMetric>& Metrics() const { return metrics_; }
  // Every output and item id (with literal values), sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string version_;
  std::string moduleVersion_;
  std::vector<CatalogOutput> outputs_;
  std::map<std::string, std::size_t> byId_;
  std::vector<CatalogMetric> metrics_;
};

// Which catalogue entries were seen.
class Coverage {
 public:
  void Note(const std::string& entry) { seen_.insert(entry); }
  const std::set<std::string>& Seen() const { return seen_; }
  std::vector<std::string> Missing(const Catalog& catalog) const;

 private:
  std::set<std::string> seen_;
};

struct CheckOptions {
  // A group record that a throwing host service cut short holds the first
  // pairs only; accept such a prefix instead of reporting missing pairs.
  bool acceptCutShortGroups = false;
};

// Checks one output. Findings are appended in the order of the output's
// parts; a coverage, when given, notes every entry the output matched.
std::vector<Finding> Check(const Catalog& catalog, const moxcore::host::EventOutput& event,
                           Coverage* coverage = nullptr, const CheckOptions& options = {});
std::vector<Finding> Check(const Catalog& catalog, const moxcore::host::RecordOutput& record,
                           Coverage* coverage = nullptr, const CheckOptions& options = {});
std::vector<Finding> Check(const Catalog& catalog, const moxcore::host::GroupOutput& group,
                           Coverage* coverage = nullptr, const CheckOptions& options = {});
std::vector<Finding> Check(const Catalog& catalog, const moxcore::host::MarkerOutput& marker,
                           Coverage* coverage = nullptr, const CheckOptions& options = {});
std::vector<Finding> Check(const Catalog& catalog, const moxcore::host::ActivityOutput& activity,
                           Coverage* coverage = nullptr, const CheckOptions& options = {});
std::vector<Finding> Check(const Catalog& catalog, const moxcore::host::TaskOutput& task, Coverage* coverage = nullptr,
                           const CheckOptions& options = {});

// The order of the outputs of one call against the catalogue's order within
// a call ("comesAfter"), one output at a time, in bounded memory. Every
// output of a call is paired with an earlier one of the call that the
// catalogue puts before it, while one is left unpaired; an output that finds
// none waits. An output that comes after a waiting one of the call which the
// catalogue puts after it is out of place: that call emitted the two in the
// wrong order. A call that emits only one of a pair is in order, and so is
// one that emits several pairs, each in order.
class CallOrder {
 public:
  explicit CallOrder(const Catalog& catalog);

  // The outputs that follow are another call's.
  void NewCall();
  // The call's next output (its id; the line it stands on, for messages):
  // its placement_order finding, when it is out of place.
  std::optional<Finding> Next(const std::string& outputId, std::size_t line);

 private:
  struct Kind {
    std::string id;
    std::vector<std::size_t> before;  // the kinds the catalogue puts before this one
    std::vector<std::size_t> after;   // the kinds the catalogue puts after this one
  };
  std::size_t KindOf(const std::string& id);

  std::map<std::string, std::size_t> index_;
  std::vector<Kind> kinds_;
  // Per kind, in the call so far: the outputs no later one has been paired
  // with, and those that found no earlier partner with (the first of) their
  // lines.
  std::vector<std::size_t> unpaired_;
  std::vector<std::size_t> waiting_;
  std::vector<std::deque<std::size_t>> waitingLines_;
};

// The output id of a catalogued kind of output ("event:...", "record:...").
std::string OutputIdOf(const moxcore::host::EventOutput& event);
std::string OutputIdOf(const moxcore::host::RecordOutput& record);
std::string OutputIdOf(const moxcore::host::GroupOutput& group);
std::string OutputIdOf(const moxcore::host::MarkerOutput& marker);
std::string OutputIdOf(const moxcore::host::ActivityOutput& activity);
std::string OutputIdOf(const moxcore::host::TaskOutput& task);

// Whether `text` keeps the rule of the value type (literals aside).
bool KeepsRule(const std::string& type, const std::string& text, std::string& why);

// ---- Catalogue versions -------------------------------------------------------

struct Change {
  bool breaking = false;
  std::string entry;  // the output or item concerned
  std::string what;
};

struct Version {
  int major = 0, minor = 0, patch = 0;
};
// Throws std::runtime_error for a text that is not MAJOR.MINOR.PATCH.
Version ParseVersion(const std::string& text);

// The changes from `before` to `after` (catalogue texts): an output or item
// removed, renamed or moved, a type, unit, gate or placement changed, a
// literal value removed, an OTLP metric (of an output or beside them) removed
// or changed are breaking; new outputs, items at the end, new literal values
// and new OTLP metrics are
// additive; texts (descriptions, examples) are neither and
// are not listed.
std::vector<Change> Diff(const std::string& before, const std::string& after);

}  // namespace velmark_catalog

#pragma once

// A scan of a store for readers that tally its lines (the report): the
// number of lines of each run, counted by the store, and only the lines a
// reader asks for, by the names that say what they are, read table by table
// in one pass each instead of a query a line (StoreReader::Scan).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmark_host {

// The lines a scan reads; the others are only counted.
struct LineSelection {
  std::vector<std::string> eventNames;       // events of these event names
  std::vector<std::string> groupNames;       // groups of these group names
  std::vector<std::string> groupEventNames;  // event groups of these event names
  std::vector<std::string> recordNames;      // records of these names
  bool markers = false;                      // every trail marker
};

// An event's item (its group, key and value) or a group's pair (its key and
// value; no group).
struct ScannedPart {
  std::string_view group;
  std::string_view key;
  std::string_view value;
};

// A line as a scan reads it. The texts are views valid only during the
// visit; the texts of a kind that has none are empty.
struct ScannedLine {
  enum class Kind { kEvent, kGroup, kRecord, kMarker };
  Kind kind = Kind::kEvent;
  std::int64_t seq = 0;  // orders the lines of a store
  std::int64_t runId = 0;
  std::string_view area;       // a group's or a record's
  std::string_view name;       // an event's event name, a group's group name, a record's name, a marker's key
  std::string_view eventKind;  // an event's kind ("success")
  std::string_view eventName;  // an event group's event name
  std::string_view value;      // a record's or a marker's
  bool isEventGroup = false;
  const ScannedPart* parts = nullptr;  // an event's items or a group's pairs, in order
  std::size_t partCount = 0;
};

class LineScanVisitor {
 public:
  virtual ~LineScanVisitor() = default;
  // How many lines of every kind the run holds.
  virtual void Lines(std::int64_t runId, std::uint64_t count) = 0;
  // A line of a run asked for: of each table in sequence order, the tables
  // one after the other, so two lines of different kinds may come in either
  // order.
  virtual void Line(const ScannedLine& line) = 0;
  // Everything visited so far is void: the scan starts again from the
  // beginning.
  virtual void Restart() = 0;
};

}  // namespace velmark_host

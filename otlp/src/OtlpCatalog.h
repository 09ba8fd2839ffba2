#pragma once

// What the OTLP encoder takes from the output catalogue (the copy built into
// this library): the value type of every item, and which outputs become
// which metric.

#include <map>
#include <set>
#include <string>

namespace velmark_otlp {

// A metric an output becomes ("otlpMetric" of a catalogue output): a sum
// whose data points are the output's count items (unit "count"), labelled
// by `pointLabel`; the output's other items are attributes of every point.
struct CatalogMetric {
  std::string name;
  std::string unit;
  std::string description;
  bool delta = true;  // "temporality": "delta" or "cumulative"
  bool monotonic = true;
  std::string pointLabel;
  std::set<std::string> countKeys;
};

struct CatalogOutputTypes {
  // "GROUP:KEY" of an event item, ":KEY" of a record's pair, ":value" of a
  // single record or marker, to the item's value type.
  std::map<std::string, std::string> itemTypes;
  const CatalogMetric* metric = nullptr;
};

// The outputs by id (as the catalogue names them, "event:D/C/K/N"). Throws
// std::runtime_error when the built-in catalogue cannot be read, which its
// own tests rule out.
const std::map<std::string, CatalogOutputTypes>& CatalogOutputs();

}  // namespace velmark_otlp

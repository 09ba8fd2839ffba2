/*
 * Parses the embedded catalogue JSON into lookup tables on the first call of CatalogOutputs and
 * returns the same tables afterwards. Load goes through the outputs, names each with OutputId,
 * records its item types and, where an output describes a metric, stores that and links the output
 * to it. The ids must keep the form that the encoder builds for its lines, or its lookups find no
 * types.
 */
#include "OtlpCatalog.h"

#include <deque>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velmark_otlp {

// The catalogue text, generated into the build tree from velmark-catalog.json.
extern const char* const kEmbeddedCatalog;

namespace {

using nlohmann::json;

// A field that is missing or not a string reads as empty, so callers test for empty.
std::string TextOf(const json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A record with area "A" and name "N" gives "record:A/N". Any kind not tested here ends up as a
// task.
std::string OutputId(const json& o) {
  const std::string kind = TextOf(o, "output");
  if (kind == "event") {
    return "event:" + TextOf(o, "domain") + "/" + TextOf(o, "category") + "/" + TextOf(o, "kind") + "/" +
           TextOf(o, "eventName");
  }
  if (kind == "record") return "record:" + TextOf(o, "area") + "/" + TextOf(o, "name");
  if (kind == "group") return "group:" + TextOf(o, "area") + "/" + TextOf(o, "group");
  if (kind == "eventGroup")
    return "eventgroup:" + TextOf(o, "area") + "/" + TextOf(o, "event") + "/" + TextOf(o, "group");
  if (kind == "marker") return "marker:" + TextOf(o, "key");
  if (kind == "activity") return "activity:" + TextOf(o, "name");
  return "task:" + TextOf(o, "executor");
}

struct Loaded {
  // A deque, because CatalogOutputTypes::metric points into it: push_back leaves existing elements
  // in place, where a vector could move them. Copying a Loaded would leave the copy's pointers
  // aimed at the original.
  std::deque<CatalogMetric> metrics;
  std::map<std::string, CatalogOutputTypes> outputs;
};

Loaded Load() {
  const json document = json::parse(kEmbeddedCatalog);
  Loaded loaded;
  for (const json& output : document.at("outputs")) {
    CatalogOutputTypes& types = loaded.outputs[OutputId(output)];
    std::set<std::string> counts;
    const auto add = [&](const json& item) {
      const std::string key = TextOf(item, "key");
      // An item without a group gets the key ":KEY", the form the encoder uses for records, groups
      // and markers.
      types.itemTypes[TextOf(item, "group") + ":" + key] = TextOf(item, "type");
      if (TextOf(item, "unit") == "count") counts.insert(key);
    };
    if (output.contains("items")) {
      for (const json& item : output.at("items")) add(item);
    }
    if (output.contains("value")) add(output.at("value"));
    if (output.contains("otlpMetric")) {
      const json& described = output.at("otlpMetric");
      CatalogMetric metric;
      metric.name = TextOf(described, "name");
      metric.unit = TextOf(described, "unit");
      metric.description = TextOf(described, "description");
      const std::string temporality = TextOf(described, "temporality");
      if (temporality != "delta" && temporality != "cumulative") {
        throw std::runtime_error("the catalogue's metric " + metric.name + " has no temporality");
      }
      metric.delta = temporality == "delta";
      metric.monotonic = described.at("monotonic").get<bool>();
      metric.pointLabel = TextOf(described, "pointLabel");
      metric.countKeys = std::move(counts);
      if (metric.name.empty() || metric.pointLabel.empty() || metric.countKeys.empty()) {
        throw std::runtime_error("the catalogue's metric of " + OutputId(output) + " is incomplete");
      }
      loaded.metrics.push_back(std::move(metric));
      // Taken after the push, when the metric has its final address.
      types.metric = &loaded.metrics.back();
    }
  }
  return loaded;
}

}  // namespace

const std::map<std::string, CatalogOutputTypes>& CatalogOutputs() {
  // Initialised once, even with several threads calling. If Load throws, the next call tries
  // again.
  static const Loaded loaded = Load();
  return loaded.outputs;
}

}  // namespace velmark_otlp

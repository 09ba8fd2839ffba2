/*
 * Builds a Catalog from JSON text and answers lookups on it. Parse turns each entry of "outputs"
 * into a CatalogOutput with its id, items and item index, and records its position in byId_. Only
 * when all outputs are stored does it check the references between them, which may point forward,
 * and the outputs that the functions emit. A failure in one of these steps throws, so no
 * half-built catalogue is returned. The ids formed here are the strings by which Find, Entries,
 * Coverage and the output checks meet, so their spelling must agree in all of them.
 */
#include "VelmarkCatalog/Catalog.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "VelmarkTrace/JsonReader.h"

namespace velmark_catalog {

// The catalogue text, generated into the build tree from velmark-catalog.json.
extern const char* const kEmbeddedCatalog;

namespace {

using nlohmann::json;

// A missing member, a member of another type and an `object` that is no JSON object all end in
// this one error, since find gives end() on a non-object. `where` only prefixes the message, so
// callers pass the id or name known so far.
std::string Text(const json& object, const char* name, const std::string& where) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) {
    throw std::runtime_error(where + ": \"" + name + "\" must be a text");
  }
  return found->get<std::string>();
}

// A member of the wrong type counts as absent: "unit": 5 gives an empty text, not an error. A
// caller that needs the value tests for empty itself, as ParseMetric does with `field`.
std::string OptionalText(const json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The kind is the prefix, so outputs of different kinds cannot share an id. The text must equal
// what the OutputIdOf overloads give, or Find misses a catalogued output. The last return also
// serves an unknown kind, for which ParseItems throws before the output is stored.
std::string OutputId(const CatalogOutput& o) {
  if (o.output == "event") return "event:" + o.domain + "/" + o.category + "/" + o.kind + "/" + o.eventName;
  if (o.output == "record") return "record:" + o.area + "/" + o.name;
  if (o.output == "group") return "group:" + o.area + "/" + o.group;
  if (o.output == "eventGroup") return "eventgroup:" + o.area + "/" + o.event + "/" + o.group;
  if (o.output == "marker") return "marker:" + o.key;
  if (o.output == "activity") return "activity:" + o.name;
  return "task:" + o.executor;
}

// `where` is the id of the output. The item comes back without an id of its own, which IndexItems
// sets. The type must be a key of `types`, so a misspelt one fails at loading and not at the first
// check.
CatalogItem ParseItem(const json& item, const std::string& where, const json& types) {
  CatalogItem described;
  described.group = OptionalText(item, "group");
  described.key = Text(item, "key", where);
  described.type = Text(item, "type", where + " " + described.key);
  if (!types.contains(described.type))
    throw std::runtime_error(where + " " + described.key + ": unknown type " + described.type);
  described.unit = OptionalText(item, "unit");
  described.band = OptionalText(item, "band");
  // Limits are read only for an item with a band; otherwise they stay zero, even if the JSON lists
  // some.
  if (!described.band.empty()) {
    const std::string what = where + " " + described.key + ": ";
    const auto limits = item.find("limits");
    if (limits == item.end() || !limits->is_object()) throw std::runtime_error(what + "a band item gives its limits");
    const auto number = [&](const char* name, bool required) {
      const auto found = limits->find(name);
      // An absent optional number reads as 0, which is how a band without "toFps" becomes the open
      // top one.
      if (found == limits->end() && !required) return 0.0;
      if (found == limits->end() || !found->is_number()) {
        throw std::runtime_error(what + "the band's \"" + name + "\" must be a number");
      }
      return found->get<double>();
    };
    auto& l = described.limits;
    l.fromMs = number("fromMs", true);
    l.toMs = number("toMs", true);
    const double fromFps = number("fromFps", true);
    const double toFps = number("toFps", false);
    l.fromFps = static_cast<int>(fromFps);
    l.toFps = static_cast<int>(toFps);
    // Times start at 0 or more and must rise. Rates lie in 0 to 1000 and must be whole: 59.5 is
    // cut to 59 and no longer equals its source. A toFps of 0 skips the rate order, so 240 to 0
    // and 120 to 240 pass while 240 to 120 throws.
    if (!(l.fromMs >= 0 && l.fromMs < l.toMs) || !(fromFps >= 0 && fromFps <= 1000) || !(toFps >= 0 && toFps <= 1000) ||
        l.fromFps != fromFps || l.toFps != toFps || (l.toFps != 0 && l.toFps <= l.fromFps)) {
      throw std::runtime_error(what + "the band's limits are out of order");
    }
  }
  described.outcome = OptionalText(item, "outcome");
  if (item.contains("failure")) described.failure = item.at("failure").get<bool>();
  if (item.contains("values")) {
    for (const json& value : item.at("values")) described.values.push_back(value.get<std::string>());
  }
  // With no values listed, no text could match, and every output carrying the item would get an
  // undefined_value finding.
  if (described.type == "literal" && described.values.empty()) {
    throw std::runtime_error(where + " " + described.key + ": a literal lists its values");
  }
  return described;
}

CatalogMetric ParseMetric(const json& metric) {
  CatalogMetric described;
  described.name = Text(metric, "name", "otlpMetrics");
  const std::string where = "otlpMetrics " + described.name;
  described.instrument = Text(metric, "instrument", where);
  described.valueType = Text(metric, "valueType", where);
  described.unit = Text(metric, "unit", where);
  described.description = Text(metric, "description", where);
  described.from = Text(metric, "from", where);
  described.field = OptionalText(metric, "field");
  if (described.instrument != "gauge" && described.instrument != "sum") {
    throw std::runtime_error(where + ": the instrument is \"gauge\" or \"sum\"");
  }
  if (described.valueType != "int" && described.valueType != "double") {
    throw std::runtime_error(where + ": the value type is \"int\" or \"double\"");
  }
  // A gauge keeps the empty temporality and false for monotonic, even when its JSON gives them.
  if (described.instrument == "sum") {
    described.temporality = Text(metric, "temporality", where);
    if (described.temporality != "delta" && described.temporality != "cumulative") {
      throw std::runtime_error(where + ": the temporality is \"delta\" or \"cumulative\"");
    }
    if (!metric.contains("monotonic") || !metric.at("monotonic").is_boolean()) {
      throw std::runtime_error(where + ": \"monotonic\" must be true or false");
    }
    described.monotonic = metric.at("monotonic").get<bool>();
  }
  // rfind from position 0 is a prefix test. With the prefix, the condition asks whether the field
  // is missing; without it, whether the source is something other than "exporter". So "result:X"
  // without a field throws, and "exporter" passes with or without one.
  if (described.from.rfind("result:", 0) == 0 ? described.field.empty() : described.from != "exporter") {
    throw std::runtime_error(where +
                             ": a metric comes from a call's answer (\"result:CALL\" and its \"field\") or "
                             "from the \"exporter\"");
  }
  return described;
}

// The catalogue's JSON, within the bounds of every JSON velmark-host reads
// and with no key twice in one object (which readers take differently).
json ReadDocument(const std::string& jsonText) {
  try {
    // This has to run before the parse, because json::parse accepts a repeated key and silently
    // keeps one of the values. Such a text can still be well-formed JSON, hence its separate
    // message below.
    VelmarkTrace::CheckJson(jsonText);
    return json::parse(jsonText);
  } catch (const VelmarkTrace::JsonError& error) {
    if (error.kind() == VelmarkTrace::JsonError::Kind::RepeatedKey) {
      throw std::runtime_error("the catalogue is ambiguous: " + std::string(error.what()) + " in one object");
    }
    throw std::runtime_error(std::string("the catalogue is not JSON: ") + error.what());
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("the catalogue is not JSON: ") + error.what());
  }
}

// What the output `o` (of JSON `output`) carries, by its kind: the event's
// items or the group's pairs, the value of a record or marker, the
// activity's actions; a task nothing.
std::vector<CatalogItem> ParseItems(const json& output, const CatalogOutput& o, const json& types) {
  std::vector<CatalogItem> items;
  if (o.output == "event" || o.output == "group" || o.output == "eventGroup") {
    for (const json& item : output.at("items")) items.push_back(ParseItem(item, o.id, types));
  } else if (o.output == "record" || o.output == "marker") {
    // Exactly one item, which the record and marker checks rely on when they read items[0] without
    // testing the size.
    items.push_back(ParseItem(output.at("value"), o.id, types));
  } else if (o.output == "activity") {
    for (const json& action : output.at("actions")) {
      // Made without ParseItem, so this literal has no values and Entries lists the bare id only,
      // such as "activity:X#begin" for the action "begin".
      CatalogItem described;
      described.key = action.get<std::string>();
      described.type = "literal";
      items.push_back(described);
    }
  } else if (o.output != "task") {
    throw std::runtime_error("unknown output kind " + o.output);
  }
  return items;
}

// Gives each item of `o` its id and its place in the index; an item twice is
// an error.
void IndexItems(CatalogOutput& o) {
  std::set<std::string> itemIds;
  for (CatalogItem& item : o.items) {
    item.id = o.id + "#" + (item.group.empty() ? "" : item.group + ":") + item.key;
    if (!itemIds.insert(item.id).second) throw std::runtime_error("item listed twice: " + item.id);
    // The index key keeps its colon when there is no group: pair K has the id OUTPUT#K but the key
    // ":K", the form Checker::Items looks up. The map's size serves as the position because each
    // earlier item added one entry and a repeated id has already thrown.
    o.itemIndex.emplace(item.group + ":" + item.key, o.itemIndex.size());
  }
}

OtlpMetric ParseOutputMetric(const json& metric, const CatalogOutput& o) {
  const std::string where = o.id + " otlpMetric";
  OtlpMetric described;
  described.name = Text(metric, "name", where);
  described.unit = Text(metric, "unit", where);
  described.description = Text(metric, "description", where);
  described.temporality = Text(metric, "temporality", where);
  described.pointLabel = Text(metric, "pointLabel", where);
  if (!metric.contains("monotonic") || !metric.at("monotonic").is_boolean()) {
    throw std::runtime_error(where + ": \"monotonic\" must be true or false");
  }
  described.monotonic = metric.at("monotonic").get<bool>();
  if (described.temporality != "delta" && described.temporality != "cumulative") {
    throw std::runtime_error(where + ": the temporality is \"delta\" or \"cumulative\"");
  }
  bool counts = false;
  for (const CatalogItem& item : o.items) counts = counts || item.unit == "count";
  if (described.name.empty() || described.pointLabel.empty() || !counts) {
    throw std::runtime_error(where + ": a metric has a name, a point label and count items");
  }
  return described;
}

CatalogOutput ParseOutput(const json& output, const json& types) {
  CatalogOutput o;
  o.output = Text(output, "output", "output");
  o.domain = OptionalText(output, "domain");
  o.category = OptionalText(output, "category");
  o.kind = OptionalText(output, "kind");
  o.eventName = OptionalText(output, "eventName");
  o.area = OptionalText(output, "area");
  o.name = OptionalText(output, "name");
  o.group = OptionalText(output, "group");
  o.event = OptionalText(output, "event");
  o.key = OptionalText(output, "key");
  o.form = OptionalText(output, "form");
  o.executor = OptionalText(output, "executor");
  o.placement = OptionalText(output, "placement");
  if (output.contains("comesAfter")) {
    for (const json& earlier : output.at("comesAfter")) o.comesAfter.push_back(earlier.get<std::string>());
  }
  if (output.contains("gated")) o.gated = output.at("gated").get<bool>();
  if (output.contains("arg")) o.arg = output.at("arg").get<int>();
  // The order of these steps matters: the id is formed from the fields above, ParseItems and
  // IndexItems build on it, and the metric is checked against the finished items, of which at
  // least one must have the unit "count".
  o.id = OutputId(o);
  o.items = ParseItems(output, o, types);
  IndexItems(o);
  if (output.contains("otlpMetric")) o.otlpMetric = ParseOutputMetric(output.at("otlpMetric"), o);
  return o;
}

std::vector<CatalogMetric> ParseMetrics(const json& document) {
  std::vector<CatalogMetric> metrics;
  if (!document.contains("otlpMetrics")) return metrics;
  std::set<std::string> names;
  for (const json& metric : document.at("otlpMetrics")) {
    metrics.push_back(ParseMetric(metric));
    if (!names.insert(metrics.back().name).second) {
      throw std::runtime_error("metric listed twice: " + metrics.back().name);
    }
  }
  return metrics;
}

// Every output an output comes after, and every output a function emits, is
// one of the catalogue's.
void CheckComesAfter(const Catalog& catalog) {
  for (const CatalogOutput& o : catalog.Outputs()) {
    for (const std::string& earlier : o.comesAfter) {
      // An output's own id is refused too. CallOrder would otherwise make even a lone output wait
      // for itself and then report it as misplaced.
      if (catalog.Find(earlier) == nullptr || earlier == o.id) {
        throw std::runtime_error(o.id + " comes after an unknown output " + earlier);
      }
    }
  }
}

// "functions" must be present although nothing of it is kept in the Catalog; it is read for this
// check alone.
void CheckEmits(const Catalog& catalog, const json& document) {
  for (const json& function : document.at("functions")) {
    for (const json& emit : function.at("emits")) {
      const std::string id = Text(emit, "output", "emits");
      if (catalog.Find(id) == nullptr) {
        throw std::runtime_error(Text(function, "name", "function") + " emits an unknown output " + id);
      }
    }
  }
}

}  // namespace

Catalog Catalog::Parse(const std::string& jsonText) {
  const json document = ReadDocument(jsonText);
  Catalog catalog;
  catalog.version_ = Text(document, "catalogVersion", "catalogue");
  // The result is dropped; the call is here to throw on a malformed version.
  ParseVersion(catalog.version_);
  catalog.moduleVersion_ = Text(document, "moduleVersion", "catalogue");
  const json& types = document.at("valueTypes");
  for (const json& output : document.at("outputs")) {
    CatalogOutput o = ParseOutput(output, types);
    // The size is taken before the push_back below, so it is the index the output is about to get.
    if (!catalog.byId_.emplace(o.id, catalog.outputs_.size()).second) {
      throw std::runtime_error("output listed twice: " + o.id);
    }
    catalog.outputs_.push_back(std::move(o));
  }
  CheckComesAfter(catalog);
  catalog.metrics_ = ParseMetrics(document);
  CheckEmits(catalog, document);
  return catalog;
}

const std::string& Catalog::EmbeddedText() {
  static const std::string text(kEmbeddedCatalog);
  return text;
}

// Parsed on the first call, while other threads calling at that moment wait, and shared
// afterwards. If Parse throws, the static stays unset and the next call parses again.
const Catalog& Catalog::Embedded() {
  static const Catalog catalog = Parse(EmbeddedText());
  return catalog;
}

// byId_ holds positions, not pointers, so a copied Catalog finds outputs of its own. The result
// points into outputs_ and must not outlive this Catalog; it is null for an unknown id.
const CatalogOutput* Catalog::Find(const std::string& outputId) const {
  const auto found = byId_.find(outputId);
  return found == byId_.end() ? nullptr : &outputs_[found->second];
}

// The set sorts the entries and drops repeats. A literal item K with the values a and b adds
// three: OUTPUT#K, OUTPUT#K=a and OUTPUT#K=b.
std::vector<std::string> Catalog::Entries() const {
  std::set<std::string> entries;
  for (const CatalogOutput& output : outputs_) {
    entries.insert(output.id);
    for (const CatalogItem& item : output.items) {
      entries.insert(item.id);
      for (const std::string& value : item.values) entries.insert(item.id + "=" + value);
    }
  }
  return std::vector<std::string>(entries.begin(), entries.end());
}

// Starts from the catalogue's entries, so a noted text that the catalogue lacks has no effect. If
// a literal allows a and b and only a was seen, its "=b" entry is returned.
std::vector<std::string> Coverage::Missing(const Catalog& catalog) const {
  std::vector<std::string> missing;
  for (const std::string& entry : catalog.Entries()) {
    if (seen_.count(entry) == 0) missing.push_back(entry);
  }
  return missing;
}

Version ParseVersion(const std::string& text) {
  Version version;
  int* parts[] = {&version.major, &version.minor, &version.patch};
  std::size_t at = 0;
  for (int index = 0; index < 3; ++index) {
    const std::size_t start = at;
    long value = 0;
    // Six digits at most keep the value within an int. A seventh is then met where the separator
    // or the end should be, and throws.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6) {
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    const bool separatorOk = index < 2 ? (at < text.size() && text[at] == '.') : at == text.size();
    if (at == start || !separatorOk) throw std::runtime_error("not a MAJOR.MINOR.PATCH version: \"" + text + "\"");
    *parts[index] = static_cast<int>(value);
    // Steps over the dot. After the last part it goes one past the size, where it is no longer
    // used.
    ++at;
  }
  return version;
}

}  // namespace velmark_catalog

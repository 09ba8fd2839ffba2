#include "catalog/ReferenceDocs.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <vector>

namespace velmark_host {
namespace {

using nlohmann::json;

std::string Str(const json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A table cell: no line breaks, and the column separator escaped.
std::string Cell(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out.empty() ? std::string(" ") : out;
}

std::string Code(const std::string& text) { return text.empty() ? std::string() : "`" + text + "`"; }

std::string OutputId(const json& o) {
  const std::string kind = Str(o, "output");
  if (kind == "event") {
    return "event:" + Str(o, "domain") + "/" + Str(o, "category") + "/" + Str(o, "kind") + "/" + Str(o, "eventName");
  }
  if (kind == "record") return "record:" + Str(o, "area") + "/" + Str(o, "name");
  if (kind == "group") return "group:" + Str(o, "area") + "/" + Str(o, "group");
  if (kind == "eventGroup") return "eventgroup:" + Str(o, "area") + "/" + Str(o, "event") + "/" + Str(o, "group");
  if (kind == "marker") return "marker:" + Str(o, "key");
  if (kind == "activity") return "activity:" + Str(o, "name");
  return "task:" + Str(o, "executor");
}

std::string Slug(const std::string& id) {
  std::string out;
  for (const char c : id) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    out += plain ? c : '-';
  }
  return out;
}

std::string OutputPage(const std::string& id) { return "outputs/" + Slug(id) + ".md"; }
std::string FunctionPage(const std::string& name) { return "functions/" + Slug(name) + ".md"; }

// A heading for people: what the output is and its distinguishing texts.
std::string Title(const json& o) {
  const std::string kind = Str(o, "output");
  if (kind == "event") {
    return "Event \"" + Str(o, "eventName") + "\" (" + Str(o, "domain") + " / " + Str(o, "category") + " / " +
           Str(o, "kind") + ")";
  }
  if (kind == "record") return "Record \"" + Str(o, "area") + "\" / \"" + Str(o, "name") + "\"";
  if (kind == "group") return "Group record \"" + Str(o, "area") + "\" / \"" + Str(o, "group") + "\"";
  if (kind == "eventGroup") {
    return "Event group record \"" + Str(o, "area") + "\" / \"" + Str(o, "event") + "\" / \"" + Str(o, "group") + "\"";
  }
  if (kind == "marker") return "Trail marker \"" + Str(o, "key") + "\"";
  if (kind == "activity") return "Modal activity \"" + Str(o, "name") + "\"";
  return "Task on the \"" + Str(o, "executor") + "\" executor";
}

std::string ItemTable(const json& items, bool grouped) {
  std::string out = grouped
                        ? "| # | group | key | type | unit | source | conversion | repeats | sensitivity | meaning |\n"
                          "|---|---|---|---|---|---|---|---|---|---|\n"
                        : "| # | key | type | unit | source | conversion | sensitivity | meaning |\n"
                          "|---|---|---|---|---|---|---|---|\n";
  int number = 0;
  for (const json& item : items) {
    std::string type = Code(Str(item, "type"));
    if (item.contains("values")) {
      std::string values;
      for (const json& value : item.at("values"))
        values += (values.empty() ? "" : ", ") + Code(value.get<std::string>());
      type += ": " + values;
    }
    out += "| " + std::to_string(++number) + " | ";
    if (grouped) out += Code(Str(item, "group")) + " | ";
    out += Code(Str(item, "key")) + " | " + Cell(type) + " | " + Cell(Str(item, "unit")) + " | " +
           Cell(Str(item, "source")) + " | " + Cell(Str(item, "conversion")) + " | ";
    if (grouped) out += Cell(Code(Str(item, "repeats"))) + " | ";
    out += Cell(Str(item, "sensitivity")) + " | " + Cell(Str(item, "description")) + " |\n";
  }
  return out;
}

std::string Example(const std::string& line, const char* language) {
  return std::string("```") + language + "\n" + line + "\n```\n";
}

const char kGenerated[] =
    "<!-- Generated from catalog/velmark-catalog.json by `velmark-host catalog docs`; do not edit. -->\n\n";

// Output id to the functions that emit it, each with its "when".
using EmittedBy = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;
// Output id to the outputs that come after it within one call.
using ComesBefore = std::map<std::string, std::vector<std::string>>;

std::string Links(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids)
    text += (text.empty() ? "" : ", ") + ("[" + Code(id) + "](../" + OutputPage(id) + ")");
  return text;
}

// ---- Function pages

std::string Signature(const json& f) {
  const std::string name = Str(f, "name");
  std::string params;
  for (const json& p : f.at("parameters"))
    params += (params.empty() ? "" : ", ") + Str(p, "type") + " " + Str(p, "name");
  return (f.contains("returns") ? name : "void " + name) + "(" + params + ")";
}

std::string ParametersSection(const json& f) {
  if (f.at("parameters").empty()) return std::string();
  std::string out = "## Parameters\n\n| parameter | type | unit | meaning |\n|---|---|---|---|\n";
  for (const json& p : f.at("parameters")) {
    out += "| " + Code(Str(p, "name")) + " | " + Code(Str(p, "type")) + " | " + Cell(Str(p, "unit")) + " | " +
           Cell(Str(p, "description")) + " |\n";
  }
  return out + "\n";
}

std::string EmitsSection(const json& f) {
  std::string out = "## Outputs\n\n";
  if (f.at("emits").empty()) return out + "None: the call sends no event, writes no record and leaves no marker.\n\n";
  out += "| output | when |\n|---|---|\n";
  for (const json& e : f.at("emits")) {
    const std::string id = Str(e, "output");
    out += "| [" + Code(id) + "](../" + OutputPage(id) + ") | " + Cell(Str(e, "when")) + " |\n";
  }
  return out + "\n";
}

std::string FunctionPageText(const json& f) {
  std::string page = kGenerated + ("# " + Str(f, "name") + "\n\n") + Example(Signature(f), "cpp") + "\n" +
                     Str(f, "description") + "\n\n";
  if (f.contains("returns")) page += "Returns " + Str(f, "returns") + ".\n\n";
  page += ParametersSection(f) + EmitsSection(f);
  if (!Str(f, "example").empty()) {
    page += "## Example\n\nA line of a `velmark-host run` session script:\n\n" + Example(Str(f, "example"), "json");
  }
  return page;
}

// ---- Output pages

// The rows of the table at the top of an output's page.
std::string OutputFacts(const json& c, const json& o, const EmittedBy& emittedBy, const ComesBefore& comesBefore) {
  const std::string id = OutputId(o);
  const std::string kind = Str(o, "output");
  std::string out = "| id | " + Code(id) + " |\n";
  if (kind == "event") {
    out += "| header | domain " + Code(Str(o, "domain")) + ", category " + Code(Str(o, "category")) + ", kind " +
           Code(Str(o, "kind")) + ", eventName " + Code(Str(o, "eventName")) + ", error-handling policy 0 |\n";
    out += std::string("| gated by the enable switch | ") +
           (o.value("gated", false) ? "yes" : "no: sent whatever it says") + " |\n";
  }
  if (kind == "marker") out += "| form | " + Str(o, "form") + " |\n";
  if (kind == "task") out += "| CallAsync argument | " + std::to_string(o.value("arg", 0)) + " |\n";
  if (!Str(o, "placement").empty()) {
    const std::string placement = Str(o, "placement");
    out += "| placement | " + Cell(placement + ": " + Str(c.at("placements"), placement.c_str())) + " |\n";
  }
  std::vector<std::string> earlier;
  for (const json& e : o.value("comesAfter", json::array())) earlier.push_back(e.get<std::string>());
  if (!earlier.empty()) out += "| in the same call, comes after | " + Links(earlier) + " |\n";
  const auto later = comesBefore.find(id);
  if (later != comesBefore.end()) out += "| in the same call, comes before | " + Links(later->second) + " |\n";
  std::string emitters;
  const auto emitting = emittedBy.find(id);
  if (emitting != emittedBy.end()) {
    for (const auto& [function, when] : emitting->second) {
      emitters += (emitters.empty() ? "" : "; ") + ("[" + function + "](../" + FunctionPage(function) + "): " + when);
    }
  }
  out += "| emitted by | " + Cell(emitters) + " |\n";
  if (o.contains("otlpMetric")) {
    const json& metric = o.at("otlpMetric");
    out += "| OTLP metric | " + Code(Str(metric, "name")) + ": a " +
           (metric.value("monotonic", false) ? "monotonic " : "") + Str(metric, "temporality") + " sum in " +
           Code(Str(metric, "unit")) + ", a point per count labelled " + Code(Str(metric, "pointLabel")) +
           ", the other pairs on every point; " + Cell(Str(metric, "description")) + " ([OTLP](../../otlp.md)) |\n";
  }
  return out;
}

// What an output carries: its items or pairs, its value, or its actions.
std::string OutputContents(const json& o) {
  const std::string kind = Str(o, "output");
  std::string out;
  if (kind == "event" || kind == "group" || kind == "eventGroup") {
    out += "## " + std::string(kind == "event" ? "Data items" : "Pairs") + ", in order\n\n";
    out += o.at("items").empty() ? std::string("None.\n\n") : ItemTable(o.at("items"), kind == "event") + "\n";
    if (kind == "event") out += "Every item carries privacy 0.\n\n";
  } else if (kind == "record" || kind == "marker") {
    out += "## Value\n\n" + ItemTable(json::array({o.at("value")}), false) + "\n";
    if (kind == "record") out += "The detail text is always empty.\n\n";
    if (kind == "marker" && Str(o, "form") == "two-text") out += "The second text is always empty.\n\n";
  } else if (kind == "activity") {
    out += "Actions: `begin`, `end`.\n\n";
  }
  return out;
}

std::string OutputPageText(const json& c, const json& o, const EmittedBy& emittedBy, const ComesBefore& comesBefore) {
  return kGenerated + ("# " + Title(o) + "\n\n") + Str(o, "description") + "\n\n| | |\n|---|---|\n" +
         OutputFacts(c, o, emittedBy, comesBefore) + "\n" + OutputContents(o) +
         "## Example\n\nA line of a `velmark-host` JSON Lines trace:\n\n" + Example(Str(o, "example"), "json");
}

// ---- The index

std::string FunctionsTable(const json& c) {
  std::string out = "## Functions\n\n| function | outputs |\n|---|---|\n";
  for (const json& f : c.at("functions")) {
    std::string outs;
    std::set<std::string> listed;
    for (const json& e : f.at("emits")) {
      if (listed.insert(Str(e, "output")).second) outs += (outs.empty() ? "" : ", ") + Code(Str(e, "output"));
    }
    out += "| [" + Str(f, "name") + "](" + FunctionPage(Str(f, "name")) + ") | " + Cell(outs) + " |\n";
  }
  return out;
}

std::string OutputsTable(const json& c) {
  std::string out = "\n## Outputs\n\n| output | gated | placement | meaning |\n|---|---|---|---|\n";
  for (const json& o : c.at("outputs")) {
    const std::string gated = Str(o, "output") == "event" ? (o.value("gated", false) ? "yes" : "no") : "";
    out += "| [" + Code(OutputId(o)) + "](" + OutputPage(OutputId(o)) + ") | " + Cell(gated) + " | " +
           Cell(Str(o, "placement")) + " | " + Cell(Str(o, "description")) + " |\n";
  }
  return out;
}

// A section listing the members of a catalogue object of texts (its value
// types, sensitivity classes, units), with its table's two headings.
std::string TextsTable(const json& texts, const char* title, const char* name, const char* text) {
  std::string out = std::string("\n## ") + title + "\n\n| " + name + " | " + text + " |\n|---|---|\n";
  for (const auto& [key, value] : texts.items())
    out += "| " + Code(key) + " | " + Cell(value.get<std::string>()) + " |\n";
  return out;
}

std::string AggregatesTable(const json& c) {
  std::string out =
      "\n## Aggregates\n\n| aggregate | kind | keys | fed by | flushed by | meaning |\n|---|---|---|---|---|---|\n";
  for (const json& a : c.at("aggregates")) {
    std::string fedBy;
    for (const json& f : a.at("fedBy")) fedBy += (fedBy.empty() ? "" : ", ") + Code(f.get<std::string>());
    const std::string flushedBy = a.at("flushedBy").is_string() ? Code(a.at("flushedBy").get<std::string>()) : "";
    out += "| " + Code(Str(a, "name")) + " | " + Cell(Str(a, "kind")) + " | " + Cell(Str(a, "keys")) + " | " +
           Cell(fedBy) + " | " + Cell(flushedBy) + " | " + Cell(Str(a, "description")) + " |\n";
  }
  return out;
}

std::string MetricsTable(const json& c) {
  std::string out =
      "\n## OTLP metrics beside the outputs\n\nThe metrics of the outputs are on their pages; these come from a "
      "call's answer or from the OTLP exporter itself ([OTLP](../otlp.md)).\n\n| metric | instrument | unit | "
      "value | from | meaning |\n|---|---|---|---|---|---|\n";
  for (const json& m : c.value("otlpMetrics", json::array())) {
    std::string instrument = Str(m, "instrument");
    if (instrument == "sum") {
      instrument = (m.value("monotonic", false) ? "monotonic " : "") + Str(m, "temporality") + " sum";
    }
    const std::string from = Str(m, "from") + (Str(m, "field").empty() ? "" : ", member " + Code(Str(m, "field")));
    out += "| " + Code(Str(m, "name")) + " | " + Cell(instrument) + " | " +
           (Str(m, "unit").empty() ? std::string(" ") : Code(Str(m, "unit"))) + " | " + Cell(Str(m, "valueType")) +
           " | " + Cell(from) + " | " + Cell(Str(m, "description")) + " |\n";
  }
  return out;
}

std::string IndexPage(const json& c) {
  std::string index = kGenerated + ("# Velmark output reference\n\n" + Str(c, "description") + "\n\n");
  index += "Catalogue version " + Str(c, "catalogVersion") + ", for module version " + Str(c, "moduleVersion") +
           ". The catalogue is `catalog/velmark-catalog.json`; `velmark-host validate` checks traces against it.\n\n";
  index += "## The enable switch\n\n" + Str(c.at("switch"), "description") + "\n\n";
  return index + FunctionsTable(c) + OutputsTable(c) + TextsTable(c.at("valueTypes"), "Value types", "type", "text") +
         TextsTable(c.at("sensitivity"), "Sensitivity classes", "class", "what") +
         TextsTable(c.at("units"), "Units", "unit", "meaning") + AggregatesTable(c) + MetricsTable(c);
}

}  // namespace

std::map<std::string, std::string> ReferencePages(const std::string& catalogueText) {
  json c;
  try {
    c = json::parse(catalogueText);
  } catch (const json::exception& error) {
    throw std::runtime_error(std::string("the catalogue is not JSON: ") + error.what());
  }
  EmittedBy emittedBy;
  for (const json& f : c.at("functions")) {
    for (const json& e : f.at("emits")) emittedBy[Str(e, "output")].emplace_back(Str(f, "name"), Str(e, "when"));
  }
  ComesBefore comesBefore;
  for (const json& o : c.at("outputs")) {
    for (const json& earlier : o.value("comesAfter", json::array())) {
      comesBefore[earlier.get<std::string>()].push_back(OutputId(o));
    }
  }

  std::map<std::string, std::string> pages;
  for (const json& f : c.at("functions")) pages[FunctionPage(Str(f, "name"))] = FunctionPageText(f);
  for (const json& o : c.at("outputs")) pages[OutputPage(OutputId(o))] = OutputPageText(c, o, emittedBy, comesBefore);
  pages["README.md"] = IndexPage(c);
  return pages;
}

}  // namespace velmark_host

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

}  // namespace

std::map<std::string, std::string> ReferencePages(const std::string& catalogueText) {
  json c;
  try {
    c = json::parse(catalogueText);
  } catch (const json::exception& error) {
    throw std::runtime_error(std::string("the catalogue is not JSON: ") + error.what());
  }
  const std::string kGenerated =
      "<!-- Generated from catalog/velmark-catalog.json by `velmark-host catalog docs`; do not edit. -->\n\n";
  std::map<std::string, std::string> pages;

  // Who emits what, from the functions' lists.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> emittedBy;
  for (const json& f : c.at("functions")) {
    for (const json& e : f.at("emits")) emittedBy[Str(e, "output")].emplace_back(Str(f, "name"), Str(e, "when"));
  }

  // ---- Functions
  for (const json& f : c.at("functions")) {
    const std::string name = Str(f, "name");
    std::string signature = "void " + name + "(";
    if (f.contains("returns")) signature = name + "(";
    std::string params;
    for (const json& p : f.at("parameters"))
      params += (params.empty() ? "" : ", ") + Str(p, "type") + " " + Str(p, "name");
    signature += params + ")";
    std::string page =
        kGenerated + "# " + name + "\n\n" + Example(signature, "cpp") + "\n" + Str(f, "description") + "\n\n";
    if (f.contains("returns")) page += "Returns " + Str(f, "returns") + ".\n\n";
    if (!f.at("parameters").empty()) {
      page += "## Parameters\n\n| parameter | type | unit | meaning |\n|---|---|---|---|\n";
      for (const json& p : f.at("parameters")) {
        page += "| " + Code(Str(p, "name")) + " | " + Code(Str(p, "type")) + " | " + Cell(Str(p, "unit")) + " | " +
                Cell(Str(p, "description")) + " |\n";
      }
      page += "\n";
    }
    page += "## Outputs\n\n";
    if (f.at("emits").empty()) {
      page += "None: the call sends no event, writes no record and leaves no marker.\n\n";
    } else {
      page += "| output | when |\n|---|---|\n";
      for (const json& e : f.at("emits")) {
        const std::string id = Str(e, "output");
        page += "| [" + Code(id) + "](../" + OutputPage(id) + ") | " + Cell(Str(e, "when")) + " |\n";
      }
      page += "\n";
    }
    if (!Str(f, "example").empty()) {
      page += "## Example\n\nA line of a `velmark-host run` session script:\n\n" + Example(Str(f, "example"), "json");
    }
    pages[FunctionPage(name)] = page;
  }

  // ---- Outputs
  // Within one call: the outputs each output comes after, and the ones that come after it.
  std::map<std::string, std::vector<std::string>> comesBefore;
  for (const json& o : c.at("outputs")) {
    for (const json& earlier : o.value("comesAfter", json::array())) {
      comesBefore[earlier.get<std::string>()].push_back(OutputId(o));
    }
  }
  const auto links = [](const std::vector<std::string>& ids) {
    std::string text;
    for (const std::string& id : ids)
      text += (text.empty() ? "" : ", ") + ("[" + Code(id) + "](../" + OutputPage(id) + ")");
    return text;
  };
  for (const json& o : c.at("outputs")) {
    const std::string id = OutputId(o);
    const std::string kind = Str(o, "output");
    std::string page = kGenerated + "# " + Title(o) + "\n\n" + Str(o, "description") + "\n\n| | |\n|---|---|\n";
    page += "| id | " + Code(id) + " |\n";
    if (kind == "event") {
      page += "| header | domain " + Code(Str(o, "domain")) + ", category " + Code(Str(o, "category")) + ", kind " +
              Code(Str(o, "kind")) + ", eventName " + Code(Str(o, "eventName")) + ", error-handling policy 0 |\n";
      page += std::string("| gated by the enable switch | ") +
              (o.value("gated", false) ? "yes" : "no: sent whatever it says") + " |\n";
    }
    if (kind == "marker") page += "| form | " + Str(o, "form") + " |\n";
    if (kind == "task") page += "| CallAsync argument | " + std::to_string(o.value("arg", 0)) + " |\n";
    if (!Str(o, "placement").empty()) {
      const std::string placement = Str(o, "placement");
      page += "| placement | " + Cell(placement + ": " + Str(c.at("placements"), placement.c_str())) + " |\n";
    }
    std::vector<std::string> earlier;
    for (const json& e : o.value("comesAfter", json::array())) earlier.push_back(e.get<std::string>());
    if (!earlier.empty()) page += "| in the same call, comes after | " + links(earlier) + " |\n";
    if (comesBefore.count(id) != 0) page += "| in the same call, comes before | " + links(comesBefore[id]) + " |\n";
    std::string emitters;
    for (const auto& [function, when] : emittedBy[id]) {
      emitters += (emitters.empty() ? "" : "; ") + ("[" + function + "](../" + FunctionPage(function) + "): " + when);
    }
    page += "| emitted by | " + Cell(emitters) + " |\n";
    if (o.contains("otlpMetric")) {
      const json& metric = o.at("otlpMetric");
      page += "| OTLP metric | " + Code(Str(metric, "name")) + ": a " +
              (metric.value("monotonic", false) ? "monotonic " : "") + Str(metric, "temporality") + " sum in " +
              Code(Str(metric, "unit")) + ", a point per count labelled " + Code(Str(metric, "pointLabel")) +
              ", the other pairs on every point; " + Cell(Str(metric, "description")) + " ([OTLP](../../otlp.md)) |\n";
    }
    page += "\n";
    if (kind == "event" || kind == "group" || kind == "eventGroup") {
      page += "## " + std::string(kind == "event" ? "Data items" : "Pairs") + ", in order\n\n";
      if (o.at("items").empty()) {
        page += "None.\n\n";
      } else {
        page += ItemTable(o.at("items"), kind == "event") + "\n";
      }
      if (kind == "event") page += "Every item carries privacy 0.\n\n";
    } else if (kind == "record" || kind == "marker") {
      page += "## Value\n\n" + ItemTable(json::array({o.at("value")}), false) + "\n";
      if (kind == "record") page += "The detail text is always empty.\n\n";
      if (kind == "marker" && Str(o, "form") == "two-text") page += "The second text is always empty.\n\n";
    } else if (kind == "activity") {
      page += "Actions: `begin`, `end`.\n\n";
    }
    page += "## Example\n\nA line of a `velmark-host` JSON Lines trace:\n\n" + Example(Str(o, "example"), "json");
    pages[OutputPage(id)] = page;
  }

  // ---- Index
  std::string index = kGenerated + "# Velmark output reference\n\n" + Str(c, "description") + "\n\n";
  index += "Catalogue version " + Str(c, "catalogVersion") + ", for module version " + Str(c, "moduleVersion") +
           ". The catalogue is `catalog/velmark-catalog.json`; `velmark-host validate` checks traces against it.\n\n";
  index += "## The enable switch\n\n" + Str(c.at("switch"), "description") + "\n\n";
  index += "## Functions\n\n| function | outputs |\n|---|---|\n";
  for (const json& f : c.at("functions")) {
    std::string outs;
    std::set<std::string> listed;
    for (const json& e : f.at("emits")) {
      if (listed.insert(Str(e, "output")).second) outs += (outs.empty() ? "" : ", ") + Code(Str(e, "output"));
    }
    index += "| [" + Str(f, "name") + "](" + FunctionPage(Str(f, "name")) + ") | " + Cell(outs) + " |\n";
  }
  index += "\n## Outputs\n\n| output | gated | placement | meaning |\n|---|---|---|---|\n";
  for (const json& o : c.at("outputs")) {
    const std::string gated = Str(o, "output") == "event" ? (o.value("gated", false) ? "yes" : "no") : "";
    index += "| [" + Code(OutputId(o)) + "](" + OutputPage(OutputId(o)) + ") | " + Cell(gated) + " | " +
             Cell(Str(o, "placement")) + " | " + Cell(Str(o, "description")) + " |\n";
  }
  index += "\n## Value types\n\n| type | text |\n|---|---|\n";
  for (const auto& [type, text] : c.at("valueTypes").items()) {
    index += "| " + Code(type) + " | " + Cell(text.get<std::string>()) + " |\n";
  }
  index += "\n## Sensitivity classes\n\n| class | what |\n|---|---|\n";
  for (const auto& [name, text] : c.at("sensitivity").items()) {
    index += "| " + Code(name) + " | " + Cell(text.get<std::string>()) + " |\n";
  }
  index += "\n## Units\n\n| unit | meaning |\n|---|---|\n";
  for (const auto& [name, text] : c.at("units").items()) {
    index += "| " + Code(name) + " | " + Cell(text.get<std::string>()) + " |\n";
  }
  index +=
      "\n## Aggregates\n\n| aggregate | kind | keys | fed by | flushed by | meaning |\n|---|---|---|---|---|---|\n";
  for (const json& a : c.at("aggregates")) {
    std::string fedBy;
    for (const json& f : a.at("fedBy")) fedBy += (fedBy.empty() ? "" : ", ") + Code(f.get<std::string>());
    const std::string flushedBy = a.at("flushedBy").is_string() ? Code(a.at("flushedBy").get<std::string>()) : "";
    index += "| " + Code(Str(a, "name")) + " | " + Cell(Str(a, "kind")) + " | " + Cell(Str(a, "keys")) + " | " +
             Cell(fedBy) + " | " + Cell(flushedBy) + " | " + Cell(Str(a, "description")) + " |\n";
  }
  index +=
      "\n## OTLP metrics beside the outputs\n\nThe metrics of the outputs are on their pages; these come from a "
      "call's answer or from the OTLP exporter itself ([OTLP](../otlp.md)).\n\n| metric | instrument | unit | "
      "value | from | meaning |\n|---|---|---|---|---|---|\n";
  for (const json& m : c.value("otlpMetrics", json::array())) {
    std::string instrument = Str(m, "instrument");
    if (instrument == "sum") {
      instrument = (m.value("monotonic", false) ? "monotonic " : "") + Str(m, "temporality") + " sum";
    }
    const std::string from = Str(m, "from") + (Str(m, "field").empty() ? "" : ", member " + Code(Str(m, "field")));
    index += "| " + Code(Str(m, "name")) + " | " + Cell(instrument) + " | " +
             (Str(m, "unit").empty() ? std::string(" ") : Code(Str(m, "unit"))) + " | " + Cell(Str(m, "valueType")) +
             " | " + Cell(from) + " | " + Cell(Str(m, "description")) + " |\n";
  }
  pages["README.md"] = index;
  return pages;
}

}  // namespace velmark_host

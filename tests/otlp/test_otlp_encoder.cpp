// The OTLP encoder's own rules, below what the schema test sees from whole
// runs: texts that are not UTF-8, aggregate reports that do not hold counts,
// the intervals of successive reports, stored run times and base64; and the
// tables of docs/otlp.md against the encoder and the catalogue.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VelmarkCatalog/Tables.h"
#include "VelmarkOtlp/OtlpEncoder.h"
#include "VelmarkTrace/Base64.h"
#include "VelmarkTrace/Time.h"

namespace {

using velmark_otlp::OtlpEncoder;
using velmark_otlp::OtlpResource;
namespace host = moxcore::host;
namespace tables = velmark_catalog::tables;

host::EventOutput BlitEvent(const std::string& count, int privacy = 0) {
  host::EventOutput event{"OPERATIONAL", "Performance", "info", "aggregated-blit-performance", 0, {}};
  event.items.push_back({"mox", "display_blit_240_above_fps_count", "0", 0});
  event.items.push_back({"mox", "display_blit_60_90_fps_count", count, privacy});
  return event;
}

// The attributes of the one log record of a logs request, by key.
std::map<std::string, nlohmann::json> LogAttributes(const std::string& line) {
  const auto request = nlohmann::json::parse(line);
  std::map<std::string, nlohmann::json> attributes;
  for (const auto& entry : request.at("resourceLogs")[0]["scopeLogs"][0]["logRecords"][0]["attributes"]) {
    attributes[entry.at("key").get<std::string>()] = entry.at("value");
  }
  return attributes;
}

host::GroupOutput BlitRecord(const std::string& count) {
  return host::GroupOutput{
      "GPUConfiguration", "frame_blit_time", false, "", "", {{"0.00___4.17", "0"}, {"11.11___16.67", count}}};
}

struct CountCase {
  const char* name;
  std::string count;
  bool metric;
};

class AggregateCounts : public ::testing::TestWithParam<CountCase> {};

// The attribute table of docs/otlp.md against what the encoder writes: each
// row's attribute on exactly the outputs the row names, and no attribute the
// table does not have. The point labels of the metrics (velmark.band,
// velmark.outcome) are in the table of metrics instead.
struct Written {
  std::map<std::string, std::set<std::string>> on;  // attribute pattern: the kinds of output it is on
};

// An attribute key as the table writes it: the item's group and key, or the
// name a text stands beside, as placeholders.
std::string Pattern(const std::string& key, bool event) {
  static const std::regex kText("^velmark\\.text\\..*$");
  static const std::regex kEventItem("^velmark\\.(item|privacy)\\.[^.]+\\.[^.]+$");
  static const std::regex kPair("^velmark\\.item\\.[^.]+$");
  if (std::regex_match(key, kText)) return "velmark.text.<name>";
  if (event && std::regex_match(key, kEventItem)) {
    return key.substr(0, key.find('.', 8)) + ".<group>.<key>";
  }
  if (std::regex_match(key, kPair)) return "velmark.item.<key>";
  return key;
}

void Note(Written& written, const std::string& kind, const std::string& line) {
  const auto request = nlohmann::json::parse(line);
  const auto add = [&](const nlohmann::json& attributes, bool point) {
    for (const auto& attribute : attributes) {
      const std::string key = attribute.at("key").get<std::string>();
      if (point && (key == "velmark.band" || key == "velmark.outcome")) continue;
      written.on[Pattern(key, kind == "event")].insert(kind);
    }
  };
  if (request.contains("resourceLogs")) {
    add(request["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0]["attributes"], false);
    return;
  }
  for (const auto& metric : request["resourceMetrics"][0]["scopeMetrics"][0]["metrics"]) {
    const auto& data = metric.contains("sum") ? metric["sum"] : metric["gauge"];
    for (const auto& point : data["dataPoints"]) add(point["attributes"], true);
  }
}

// The table's rows: attribute pattern to the kinds of output its "on"
// column names.
std::map<std::string, std::set<std::string>> DocumentedAttributes() {
  std::ifstream doc(VELMARK_OTLP_DOC);
  std::stringstream text;
  text << doc.rdbuf();
  const std::string all = text.str();
  const std::size_t start = all.find("| attribute | on | value |");
  EXPECT_NE(start, std::string::npos) << "no attribute table in " << VELMARK_OTLP_DOC;
  std::map<std::string, std::set<std::string>> rows;
  std::istringstream lines(all.substr(start, all.find("\n\n", start) - start));
  static const std::regex kRow("^\\| `([^`]+)` \\| ([^|]+) \\|.*$");
  static const std::regex kSeparator(", and |, | and ");
  for (std::string line; std::getline(lines, line);) {
    std::smatch row;
    if (!std::regex_match(line, row, kRow)) continue;
    const std::string on = row[2];
    for (std::sregex_token_iterator kind(on.begin(), on.end(), kSeparator, -1), end; kind != end; ++kind) {
      std::string name = *kind;
      while (!name.empty() && name.back() == ' ') name.pop_back();
      rows[row[1]].insert(name);
    }
  }
  return rows;
}

TEST(OtlpEncoder, TheDocsAttributeTableIsWhatTheEncoderWrites) {
  OtlpEncoder encoder(OtlpResource{}, 0, 1);
  Written written;
  host::EventOutput event{"APP", "Hardware", "info", "gpu-logical-device", 2, {}};
  event.items.push_back({"mox", "gpu_device_version", "12.199999999999999", 1});
  Note(written, "event", encoder.Line(event, 1, 1));
  Note(written, "record", encoder.Line(host::RecordOutput{"Area", "Name", "v", "detail"}, 2, 1));
  Note(written, "group record",
       encoder.Line(host::GroupOutput{"GPUConfiguration", "gpu_device", false, "", "", {{"Name", "GPU"}}}, 3, 1));
  Note(written, "event group record",
       encoder.Line(
           host::GroupOutput{
               "Project", "project_renderer_changed", true, "RendererChanged", "detail", {{"OldRenderer", "CUDA"}}},
           4, 1));
  Note(written, "the points of a metric",
       encoder.Line(host::GroupOutput{"GPUConfiguration",
                                      "display_renderer_interop",
                                      false,
                                      "",
                                      "",
                                      {{"DisplayFramework", "GL"}, {"Device", "3"}}},
                    5, 1));
  Note(written, "marker", encoder.Line(host::MarkerOutput{"gpu-renderer", "CUDA", false, ""}, 6, 1));
  Note(written, "marker of the two-text form", encoder.Line(host::MarkerOutput{"gpu-env", "a", true, "b"}, 7, 1));
  Note(written, "activity", encoder.Line(host::ActivityOutput{true, "VX::KernelLoad", 0}, 8, 1));
  Note(written, "task", encoder.Line(host::TaskOutput{"cpu-bound", 500}, 9, 1));
  Note(written, "result", encoder.Line(VelmarkOtlp::ResultOutput{"GetOther", "1"}, 10, 1));

  // A row's kinds in the table's words: an attribute on every log record, on
  // both forms of marker (then just "marker"), or beside another attribute.
  const std::set<std::string> logs = {
      "event",    "record", "group record", "event group record", "marker", "marker of the two-text form",
      "activity", "task",   "result"};
  std::map<std::string, std::set<std::string>> expected;
  for (auto [pattern, kinds] : written.on) {
    if (kinds == logs) kinds = {"every log record"};
    if (kinds.count("marker") != 0) kinds.erase("marker of the two-text form");
    if (pattern == "velmark.text.<name>") kinds = {"beside `velmark.<name>`"};
    expected[pattern] = kinds;
  }
  EXPECT_EQ(DocumentedAttributes(), expected);
}

// The rows of the table of docs/otlp.md whose header row is `header`, each
// as its cells without the spaces around them.
std::vector<std::vector<std::string>> DocsTable(const std::string& header) {
  std::ifstream doc(VELMARK_OTLP_DOC);
  std::vector<std::vector<std::string>> rows;
  bool inTable = false;
  for (std::string line; std::getline(doc, line);) {
    if (!inTable) {
      inTable = line == header;
      continue;
    }
    if (line.empty() || line[0] != '|') break;
    if (line.compare(0, 4, "|---") == 0) continue;
    std::vector<std::string> cells;
    for (std::size_t start = 1, bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
      const std::string cell = line.substr(start, bar - start);
      const std::size_t first = cell.find_first_not_of(' ');
      cells.push_back(first == std::string::npos ? std::string()
                                                 : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    }
    rows.push_back(cells);
  }
  EXPECT_TRUE(inTable) << "no table \"" << header << "\" in " << VELMARK_OTLP_DOC;
  return rows;
}

// The texts a cell quotes as code, in order.
std::vector<std::string> CodeIn(const std::string& cell) {
  static const std::regex kCode("`([^`]+)`");
  std::vector<std::string> codes;
  for (std::sregex_iterator code(cell.begin(), cell.end(), kCode), end; code != end; ++code)
    codes.push_back((*code)[1]);
  return codes;
}

// A metric's kind in the table's words: "sum, delta, monotonic, int".
std::string KindText(const std::string& instrument, bool delta, bool monotonic, const std::string& valueType) {
  std::string kind = instrument;
  if (instrument == "sum") kind += delta ? ", delta" : ", cumulative";
  if (instrument == "sum" && monotonic) kind += ", monotonic";
  return kind + ", " + valueType;
}

std::string UnitCell(const std::string& unit) { return unit.empty() ? std::string() : "`" + unit + "`"; }

// The metric table is the catalogue's: a row for each output that becomes a
// metric, then for each metric beside the outputs, in the catalogue's order,
// with its source, name, kind and unit; an output's points named by its point
// label.
TEST(OtlpDocs, TheMetricTableIsTheCatalogues) {
  std::vector<std::vector<std::string>> expected;
  std::vector<std::string> pointLabels;
  for (const tables::Output& output : tables::kOutputs) {
    if (output.metric == nullptr) continue;
    const std::string id = output.id;
    const std::string kind = std::string(output.kind) == "group" ? "group record" : output.kind;
    const tables::OutputMetric& metric = *output.metric;
    // The points are the output's counts: integers.
    expected.push_back({kind + " " + id.substr(id.find(':') + 1), "`" + std::string(metric.name) + "`",
                        KindText("sum", metric.delta, metric.monotonic, "int"), UnitCell(metric.unit)});
    pointLabels.push_back(metric.pointLabel);
  }
  for (const tables::Metric& metric : tables::kMetrics) {
    const std::string from = metric.from;
    const std::string source = from.rfind("result:", 0) == 0
                                   ? "`" + std::string(metric.field) + "` of the answer of `" + from.substr(7) + "`"
                                   : "the " + from;
    expected.push_back({source, "`" + std::string(metric.name) + "`",
                        KindText(metric.instrument, metric.delta, metric.monotonic, metric.valueType),
                        UnitCell(metric.unit)});
  }
  std::vector<std::vector<std::string>> documented;
  for (const auto& row : DocsTable("| from | metric | kind | unit | data points |")) {
    ASSERT_EQ(row.size(), 5u) << row[0];
    if (documented.size() < pointLabels.size()) {
      const auto labels = CodeIn(row[4]);
      EXPECT_EQ(labels.empty() ? std::string() : labels[0], pointLabels[documented.size()]) << row[0];
    }
    documented.push_back({row[0], row[1], row[2], row[3]});
  }
  EXPECT_EQ(documented, expected);
}

// What the encoder makes of `text` as item `item` of `output`: the field of
// the value it writes ("intValue", "stringValue", ...); empty for an output
// that becomes a metric.
std::string ValueFieldOf(const tables::Output& output, const tables::Item& item, const std::string& text) {
  std::vector<std::string> parts;
  const std::string id = output.id;
  for (std::size_t start = id.find(':') + 1, slash;; start = slash + 1) {
    slash = id.find('/', start);
    parts.push_back(id.substr(start, slash - start));
    if (slash == std::string::npos) break;
  }
  const std::string kind = output.kind;
  OtlpEncoder encoder(OtlpResource{}, 0, std::nullopt);
  std::string line;
  std::string attribute = "velmark.item." + std::string(item.key);
  if (kind == "event" && parts.size() == 4) {
    line = encoder.Line(host::EventOutput{parts[0], parts[1], parts[2], parts[3], 0, {{item.group, item.key, text, 0}}},
                        1, 1);
    attribute = "velmark.item." + std::string(item.group) + "." + item.key;
  } else if (kind == "record" && parts.size() == 2) {
    line = encoder.Line(host::RecordOutput{parts[0], parts[1], text, ""}, 1, 1);
    attribute = "velmark.value";
  } else if (kind == "group" && parts.size() == 2 && output.metric == nullptr) {
    line = encoder.Line(host::GroupOutput{parts[0], parts[1], false, "", "", {{item.key, text}}}, 1, 1);
  } else if (kind == "eventGroup" && parts.size() == 3) {
    line = encoder.Line(host::GroupOutput{parts[0], parts[2], true, parts[1], "", {{item.key, text}}}, 1, 1);
  } else if (kind == "marker" && parts.size() == 1) {
    line = encoder.Line(host::MarkerOutput{parts[0], text, false, ""}, 1, 1);
    attribute = "velmark.value";
  } else {
    return std::string();
  }
  const auto value = LogAttributes(line)[attribute];
  return value.is_object() && value.size() == 1 ? value.begin().key() : value.dump();
}

// The value type table is what the encoder does: each type of the catalogue,
// tried on an item that has it, becomes the value of the row that names it
// ("7" an integer or a number, "true" a boolean), or a text when no row does.
TEST(OtlpDocs, TheValueTypeTableIsWhatTheEncoderWrites) {
  std::map<std::string, std::string> documented;  // type: the OTLP value of its row
  for (const auto& row : DocsTable("| catalogue type | OTLP value | when the text is not one |")) {
    ASSERT_EQ(row.size(), 3u) << row[0];
    const auto values = CodeIn(row[1]);
    ASSERT_FALSE(values.empty()) << row[1];
    for (const std::string& type : CodeIn(row[0])) EXPECT_TRUE(documented.emplace(type, values[0]).second) << type;
  }
  std::set<std::string> tried;
  for (const tables::Output& output : tables::kOutputs) {
    for (std::size_t i = 0; i < output.itemCount; ++i) {
      const tables::Item& item = output.items[i];
      if (tried.count(item.type) != 0) continue;
      std::string field = ValueFieldOf(output, item, "7");
      if (field.empty()) continue;
      if (field == "stringValue") field = ValueFieldOf(output, item, "true");
      tried.insert(item.type);
      const auto row = documented.find(item.type);
      EXPECT_EQ(row != documented.end() ? row->second : "stringValue", field) << item.type << ", on " << output.id;
    }
  }
  for (const auto& row : documented) EXPECT_EQ(tried.count(row.first), 1u) << row.first << ": no item has this type";
  EXPECT_GT(tried.size(), documented.size()) << "the types left to the last row";
}

// An aggregate record is a sum only when every count is a count text as the
// module writes it; otherwise the line stays a log record with its texts.
TEST_P(AggregateCounts, SumOnlyForCountTexts) {
  const auto& param = GetParam();
  OtlpEncoder encoder(OtlpResource{}, 100, std::nullopt);
  const std::string line = encoder.Line(BlitRecord(param.count), 1, 200);
  const auto request = nlohmann::json::parse(line);
  if (param.metric) {
    ASSERT_TRUE(request.contains("resourceMetrics")) << line;
    const auto& metric = request["resourceMetrics"][0]["scopeMetrics"][0]["metrics"][0];
    EXPECT_EQ(metric["name"], "velmark.frame_blits");
    const auto& points = metric["sum"]["dataPoints"];
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1]["asInt"], param.count);
  } else {
    ASSERT_TRUE(request.contains("resourceLogs")) << line;
    auto attributes = LogAttributes(line);
    // The catalogue types the count as an integer: its text comes back.
    const auto& value = attributes["velmark.item.11.11___16.67"];
    EXPECT_EQ(value.contains("intValue") ? value["intValue"] : value["stringValue"], param.count) << value;
  }
}

// The counts become metrics once, from the record: the aggregate event of
// the same flush, which may repeat counts a flush without a logger kept, is
// a log record with its items.
TEST(OtlpEncoder, AggregateEventsAreLogRecords) {
  OtlpEncoder encoder(OtlpResource{}, 100, std::nullopt);
  const std::string line = encoder.Line(BlitEvent("12"), 1, 200);
  ASSERT_TRUE(nlohmann::json::parse(line).contains("resourceLogs")) << line;
  auto attributes = LogAttributes(line);
  EXPECT_EQ(attributes["velmark.item.mox.display_blit_60_90_fps_count"]["intValue"], "12");
  EXPECT_EQ(nlohmann::json::parse(line)["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0]["body"]["stringValue"],
            "event:OPERATIONAL/Performance/info/aggregated-blit-performance");
}

struct TypedCase {
  const char* name;
  const char* key;  // an item of gpu-logical-device, GROUP.KEY
  std::string type;
  std::string text;
  nlohmann::json value;  // the AnyValue expected
  bool keepsText;        // with the text as velmark.text.item.GROUP.KEY
};

class TypedValues : public ::testing::TestWithParam<TypedCase> {};

// Values take the type the catalogue gives their item where the text is a
// value of that type; the exact text is kept beside a number that does not
// give it back, and stays a text where it is not one.
TEST_P(TypedValues, FromTheCatalogue) {
  const auto& param = GetParam();
  host::EventOutput event{"APP", "Hardware", "info", "gpu-logical-device", 0, {}};
  const std::string key = param.key;
  event.items.push_back({key.substr(0, key.find('.')), key.substr(key.find('.') + 1), param.text, 0});
  OtlpEncoder encoder(OtlpResource{}, 0, std::nullopt);
  auto attributes = LogAttributes(encoder.Line(event, 1, 1));
  EXPECT_EQ(attributes["velmark.item." + key], param.value);
  if (param.keepsText) {
    EXPECT_EQ(attributes["velmark.text.item." + key], nlohmann::json({{"stringValue", param.text}}));
  } else {
    EXPECT_EQ(attributes.count("velmark.text.item." + key), 0u);
  }
}

nlohmann::json Any(const char* field, nlohmann::json value) { return {{field, std::move(value)}}; }

INSTANTIATE_TEST_SUITE_P(
    Items, TypedValues,
    ::testing::Values(
        TypedCase{"Unsigned", "mox.gpu_device_index", "unsigned", "3", Any("intValue", "3"), false},
        TypedCase{"Uint64", "mox.gpu_total_memory_bytes", "uint64", "8589934592", Any("intValue", "8589934592"), false},
        TypedCase{"Uint64BeyondInt64", "mox.gpu_total_memory_bytes", "uint64", "18446744073709551615",
                  Any("stringValue", "18446744073709551615"), false},
        TypedCase{"LeadingZero", "mox.gpu_device_index", "unsigned", "03", Any("stringValue", "03"), false},
        TypedCase{"DoubleShortest", "mox.gpu_device_version", "double", "12.5", Any("doubleValue", 12.5), false},
        TypedCase{"DoubleLonger", "mox.gpu_device_version", "double", "12.199999999999999", Any("doubleValue", 12.2),
                  true},
        TypedCase{"Infinity", "mox.gpu_device_version", "double", "-inf", Any("doubleValue", "-Infinity"), false},
        TypedCase{"NegativeNan", "mox.gpu_device_version", "double", "-nan", Any("doubleValue", "NaN"), true},
        TypedCase{"NotANumber", "mox.gpu_device_version", "double", "12,5", Any("stringValue", "12,5"), false},
        TypedCase{"Boolean", "mox.gpu_device_integrated", "boolean", "true", Any("boolValue", true), false},
        TypedCase{"NotBooleanText", "mox.gpu_device_integrated", "boolean", "True", Any("stringValue", "True"), false},
        TypedCase{"Untyped", "mox.gpu_device_name", "argument", "12", Any("stringValue", "12"), false}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Counts, AggregateCounts,
                         ::testing::Values(CountCase{"Zero", "0", true},
                                           CountCase{"Largest", "999999999999999999", true},
                                           CountCase{"TooLong", "1000000000000000000", false},
                                           CountCase{"LeadingZero", "012", false}, CountCase{"Negative", "-1", false},
                                           CountCase{"Plus", "+1", false}, CountCase{"Trailing", "12a", false},
                                           CountCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each sum covers the time since the previous report of the same metric in
// the run, the first one since the run began.
TEST(OtlpEncoder, DeltaIntervalsFollowEachOther) {
  OtlpEncoder encoder(OtlpResource{}, 100, 7);
  const auto interval = [](const std::string& line) {
    const auto request = nlohmann::json::parse(line);
    const auto& point = request["resourceMetrics"][0]["scopeMetrics"][0]["metrics"][0]["sum"]["dataPoints"][0];
    return point["startTimeUnixNano"].get<std::string>() + "-" + point["timeUnixNano"].get<std::string>();
  };

  host::GroupOutput interop{"GPUConfiguration",
                            "display_renderer_interop",
                            false,
                            "",
                            "",
                            {{"DisplayFramework", "GL"}, {"RendererFramework", "CUDA"}, {"Device", "3"}}};
  EXPECT_EQ(interval(encoder.Line(BlitRecord("1"), 1, 200)), "100-200");
  EXPECT_EQ(interval(encoder.Line(interop, 2, 250)), "100-250");
  EXPECT_EQ(interval(encoder.Line(BlitRecord("2"), 3, 300)), "200-300");
  EXPECT_EQ(interval(encoder.Line(interop, 4, 400)), "250-400");
}

// A value that is not UTF-8 is a bytes value of its exact bytes; a NUL byte
// is UTF-8; a key cannot be bytes and shows the byte as the trace does.
TEST(OtlpEncoder, TextsThatAreNotUtf8) {
  OtlpEncoder encoder(OtlpResource{}, 0, std::nullopt);
  host::GroupOutput group{"Area", "g\xff", true, "Event", "", {{"nul", std::string("a\0b", 3)}, {"bad", "a\xff\xfe"}}};
  auto attributes = LogAttributes(encoder.Line(group, 1, 1));
  EXPECT_EQ(attributes["velmark.item.nul"]["stringValue"], std::string("a\0b", 3));
  EXPECT_EQ(attributes["velmark.item.bad"]["bytesValue"], "Yf/+");
  EXPECT_EQ(attributes.count("velmark.detail"), 0u);
  // The body, the output's id, holds a byte that is not UTF-8: its bytes.
  const auto request = nlohmann::json::parse(encoder.Line(group, 1, 1));
  EXPECT_EQ(request["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0]["body"]["bytesValue"],
            VelmarkTrace::Base64("eventgroup:Area/Event/g\xff"));
}

struct TimeCase {
  const char* text;
  std::optional<std::uint64_t> nanos;
};

class StoredTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(StoredTimes, UnixNanoOfUtc) { EXPECT_EQ(VelmarkTrace::UnixNanoOfUtc(GetParam().text), GetParam().nanos); }

INSTANTIATE_TEST_SUITE_P(
    Texts, StoredTimes,
    ::testing::Values(TimeCase{"1970-01-01T00:00:00Z", 0}, TimeCase{"1970-01-01T00:00:00.5Z", 500000000},
                      TimeCase{"2026-12-24T11:20:07.125Z", 1798111207125000000},
                      TimeCase{"2000-02-29T23:59:59.999999999Z", 951868799999999999},
                      TimeCase{"2024-03-01T00:00:00Z", 1709251200000000000},
                      TimeCase{"1969-12-31T23:59:59Z", std::nullopt}, TimeCase{"", std::nullopt},
                      TimeCase{"2026-12-24 11:20:07Z", std::nullopt}, TimeCase{"2026-12-24T11:20:07", std::nullopt},
                      TimeCase{"2026-13-01T00:00:00Z", std::nullopt}, TimeCase{"2026-12-24T11:20:07.Z", std::nullopt},
                      TimeCase{"2026-12-24T11:20:07.125Zx", std::nullopt}));

TEST(OtlpEncoder, Base64) {
  // RFC 4648, section 10.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [text, encoded] : vectors) EXPECT_EQ(VelmarkTrace::Base64(text), encoded) << text;
}

}  // namespace

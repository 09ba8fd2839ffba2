#include "VelmarkOtlp/OtlpEncoder.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "OtlpCatalog.h"
#include "VelmarkTrace/Base64.h"
#include "VelmarkTrace/JsonText.h"
#include "VelmarkTrace/JsonWriter.h"
#include "VelmarkTrace/TraceTexts.h"
#include "VelmarkTrace/Utf8.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace velmark_otlp {

namespace {

namespace host = moxcore::host;

using VelmarkTrace::Base64;
using VelmarkTrace::CountOfText;
using VelmarkTrace::IsUtf8;
using VelmarkTrace::JsonNumber;
using VelmarkTrace::JsonString;
using VelmarkTrace::JsonWriter;

constexpr int kSeverityInfo = 9;           // SEVERITY_NUMBER_INFO
constexpr int kSeverityWarn = 13;          // SEVERITY_NUMBER_WARN
constexpr int kTemporalityDelta = 1;       // AGGREGATION_TEMPORALITY_DELTA
constexpr int kTemporalityCumulative = 2;  // AGGREGATION_TEMPORALITY_CUMULATIVE

std::string DecimalString(std::int64_t value) { return std::to_string(value); }
std::string DecimalString(std::uint64_t value) { return std::to_string(value); }

// A double in the JSON encoding: the shortest text that reads back as the
// same number, or one of the protocol's three names for what JSON cannot
// hold as a number.
std::string DoubleJson(double value) {
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  return JsonNumber(value);
}

// An AnyValue: a 64-bit integer, a double, a boolean, or a text, which is a
// string when it is UTF-8 and its bytes otherwise.
struct AnyValue {
  enum class Kind { Text, Int, Double, Bool } kind = Kind::Text;
  std::int64_t number = 0;
  double real = 0;
  std::string text;
};

void Write(JsonWriter& json, const AnyValue& value) {
  json.Open('{');
  switch (value.kind) {
    case AnyValue::Kind::Int:
      json.Key("intValue").Text(DecimalString(value.number));
      break;
    case AnyValue::Kind::Double:
      json.Key("doubleValue").Raw(DoubleJson(value.real));
      break;
    case AnyValue::Kind::Bool:
      json.Key("boolValue").Bool(value.number != 0);
      break;
    case AnyValue::Kind::Text:
      if (IsUtf8(value.text))
        json.Key("stringValue").Text(value.text);
      else
        json.Key("bytesValue").Text(Base64(value.text));
      break;
  }
  json.Close('}');
}

AnyValue TextValue(std::string text) { return AnyValue{AnyValue::Kind::Text, 0, 0, std::move(text)}; }
AnyValue IntValue(std::int64_t value) { return AnyValue{AnyValue::Kind::Int, value, 0, {}}; }

// The value of an item the catalogue types as `type`, from its text:
// integers (integer, unsigned, uint64) whose text is their decimal form and
// fits 64 bits signed; numbers (float, double) with `exactText` set when the
// shortest text of the number ("nan", "inf", "-inf" for the special values)
// is not the text; booleans ("true", "false"). Any other text, and the texts
// of the other types, stay texts.
AnyValue TypedValue(const std::string& type, const std::string& text, bool& exactText) {
  exactText = false;
  const char* const begin = text.data();
  const char* const end = text.data() + text.size();
  if (type == "integer" || type == "unsigned" || type == "uint64") {
    std::int64_t value = 0;
    const auto parsed = std::from_chars(begin, end, value);
    if (parsed.ec == std::errc() && parsed.ptr == end && std::to_string(value) == text) return IntValue(value);
  } else if (type == "float" || type == "double") {
    double value = 0;
    if (text == "nan" || text == "-nan") {
      value = std::numeric_limits<double>::quiet_NaN();
      exactText = text != "nan";
    } else if (text == "inf" || text == "-inf") {
      value = text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
      const auto parsed = std::from_chars(begin, end, value);
      if (parsed.ec != std::errc() || parsed.ptr != end || text.empty() || !std::isfinite(value)) {
        return TextValue(text);
      }
      exactText = JsonNumber(value) != text;
    }
    return AnyValue{AnyValue::Kind::Double, 0, value, {}};
  } else if ((type == "boolean" || type == "hostBoolean") && (text == "true" || text == "false")) {
    return AnyValue{AnyValue::Kind::Bool, text == "true" ? 1 : 0, 0, {}};
  }
  return TextValue(text);
}

// The catalogue's types of the items of output `outputId`; null for an
// output it does not list.
const CatalogOutputTypes* TypesOf(const std::string& outputId) {
  const auto& outputs = CatalogOutputs();
  const auto found = outputs.find(outputId);
  return found == outputs.end() ? nullptr : &found->second;
}

// One KeyValue object.
void WriteAttribute(JsonWriter& json, const std::string& key, const AnyValue& value) {
  json.Open('{').Key("key").Text(key).Key("value");
  Write(json, value);
  json.Close('}');
}

// One data point of a sum: the label of what it counts and its count.
struct Count {
  std::string label;
  std::int64_t value;
};

std::string OsType(const std::string& platform) { return platform.substr(0, platform.find('-')); }

std::string HostArch(const std::string& platform) {
  const auto dash = platform.find('-');
  if (dash == std::string::npos) return {};
  const std::string arch = platform.substr(dash + 1);
  if (arch == "x86_64") return "amd64";
  return arch;
}

}  // namespace

// Attributes as a list of KeyValue objects, in the order they were added.
struct OtlpEncoder::Attributes {
  std::vector<std::pair<std::string, AnyValue>> entries;

  void Text(const std::string& key, const std::string& text) { entries.emplace_back(key, TextValue(text)); }
  // Item `itemKey` ("GROUP:KEY", ":KEY") of an output with `types` as
  // velmark.NAME, typed from the catalogue; its text as velmark.text.NAME
  // where the typed value does not give it back.
  void Item(const std::string& name, const CatalogOutputTypes* types, const std::string& itemKey,
            const std::string& text) {
    std::string type;
    if (types != nullptr) {
      const auto found = types->itemTypes.find(itemKey);
      if (found != types->itemTypes.end()) type = found->second;
    }
    bool exactText = false;
    entries.emplace_back("velmark." + name, TypedValue(type, text, exactText));
    if (exactText) entries.emplace_back("velmark.text." + name, TextValue(text));
  }
  void Int(const std::string& key, std::int64_t value) { entries.emplace_back(key, IntValue(value)); }
  // The KeyValue objects, without the brackets of their list.
  void WriteEntries(JsonWriter& json) const {
    for (const auto& entry : entries) WriteAttribute(json, entry.first, entry.second);
  }
  void WriteList(JsonWriter& json) const {
    json.Open('[');
    WriteEntries(json);
    json.Close(']');
  }
};

OtlpEncoder::OtlpEncoder(OtlpResource resource, std::uint64_t runStartUnixNano, std::optional<std::int64_t> runId)
    : runStart_(runStartUnixNano), runId_(runId) {
  Attributes attributes;
  attributes.Text("service.name", resource.serviceName);
  if (!resource.hostVersion.empty()) attributes.Text("service.version", resource.hostVersion);
  if (!resource.hostName.empty()) attributes.Text("host.name", resource.hostName);
  if (!resource.platform.empty()) {
    attributes.Text("os.type", OsType(resource.platform));
    const std::string arch = HostArch(resource.platform);
    if (!arch.empty()) attributes.Text("host.arch", arch);
    attributes.Text("velmark.platform", resource.platform);
  }
  if (!resource.moduleVersion.empty()) attributes.Text("velmark.module.version", resource.moduleVersion);
  for (const auto& attribute : resource.attributes) attributes.Text(attribute.first, attribute.second);
  if (runId_) attributes.Int("velmark.run_id", *runId_);
  JsonWriter resourceJson;
  resourceJson.Open('{').Key("attributes");
  attributes.WriteList(resourceJson);
  resourceJson_ = resourceJson.Close('}').Take();
  JsonWriter scopeJson;
  scopeJson.Open('{').Key("name").Text("Velmark");
  if (!resource.moduleVersion.empty()) scopeJson.Key("version").Text(resource.moduleVersion);
  scopeJson_ = scopeJson.Close('}').Take();
}

// A request of one resource and scope: {"resourceLogs":[{"resource":...,
// "scopeLogs":[{"scope":...,"logRecords":[` + items + `]}]}]}, and the same
// with metrics.
std::string OtlpEncoder::Request(bool isMetrics, const std::string& items) const {
  JsonWriter json;
  json.Open('{').Key(isMetrics ? "resourceMetrics" : "resourceLogs").Open('[').Open('{');
  json.Key("resource").Raw(resourceJson_).Key(isMetrics ? "scopeMetrics" : "scopeLogs").Open('[').Open('{');
  json.Key("scope").Raw(scopeJson_).Key(isMetrics ? "metrics" : "logRecords").Open('[');
  if (!items.empty()) json.Raw(items);
  return json.Close(']').Close('}').Close(']').Close('}').Close(']').Close('}').Take();
}

std::string OtlpEncoder::Logs(const std::string& body, Attributes& attributes, int severity, std::int64_t line,
                              std::uint64_t timeUnixNano) const {
  attributes.Int("velmark.line", line);
  JsonWriter record;
  record.Open('{').Key("timeUnixNano").Text(DecimalString(timeUnixNano)).Key("severityNumber").Signed(severity);
  record.Key("body");
  Write(record, TextValue(body));
  record.Key("attributes");
  attributes.WriteList(record);
  return LogsRequest(record.Close('}').Take());
}

std::string OtlpEncoder::LogsRequest(const std::string& records) const { return Request(false, records); }

bool OtlpEncoder::Unwrap(const std::string& request, std::string& items, bool& isMetrics) const {
  static const std::string kEnd = "]}]}]}";
  const std::string logs = LogsRequest("");
  const std::string metrics = Metrics("");
  for (const std::string* empty : {&logs, &metrics}) {
    const std::size_t head = empty->size() - kEnd.size();
    if (request.size() > empty->size() && request.compare(0, head, *empty, 0, head) == 0 &&
        request.compare(request.size() - kEnd.size(), kEnd.size(), kEnd) == 0) {
      items = request.substr(head, request.size() - head - kEnd.size());
      isMetrics = empty == &metrics;
      return true;
    }
  }
  return false;
}

std::string OtlpEncoder::Metrics(const std::string& metrics) const { return Request(true, metrics); }

std::uint64_t OtlpEncoder::IntervalStart(const std::string& metric, std::uint64_t timeUnixNano) {
  auto found = lastReport_.find(metric);
  std::uint64_t start = runStart_;
  if (found != lastReport_.end()) {
    start = found->second;
    found->second = timeUnixNano;
  } else {
    lastReport_.emplace(metric, timeUnixNano);
  }
  return start <= timeUnixNano ? start : timeUnixNano;
}

std::optional<std::string> OtlpEncoder::Sum(const CatalogMetric& metric, const CatalogOutputTypes& types,
                                            const host::GroupOutput& group, std::uint64_t timeUnixNano) {
  std::vector<Count> counts;
  Attributes context;
  for (const auto& pair : group.pairs) {
    if (metric.countKeys.count(pair.first) != 0) {
      const auto value = CountOfText(pair.second);
      if (!value) return std::nullopt;
      counts.push_back({pair.first, static_cast<std::int64_t>(*value)});
    } else {
      context.Item("item." + pair.first, &types, ":" + pair.first, pair.second);
    }
  }
  if (counts.empty()) return std::nullopt;
  const std::string start = DecimalString(IntervalStart(metric.name, timeUnixNano));
  const std::string time = DecimalString(timeUnixNano);
  // A sum of counts, one data point per label, each with the context.
  JsonWriter json;
  json.Open('{').Key("name").Text(metric.name).Key("description").Text(metric.description);
  json.Key("unit").Text(metric.unit).Key("sum").Open('{').Key("dataPoints").Open('[');
  for (const auto& count : counts) {
    json.Open('{').Key("attributes").Open('[');
    WriteAttribute(json, metric.pointLabel, TextValue(count.label));
    context.WriteEntries(json);
    json.Close(']').Key("startTimeUnixNano").Text(start).Key("timeUnixNano").Text(time);
    json.Key("asInt").Text(DecimalString(count.value)).Close('}');
  }
  json.Close(']').Key("aggregationTemporality").Signed(metric.delta ? kTemporalityDelta : kTemporalityCumulative);
  json.Key("isMonotonic").Bool(metric.monotonic);
  return Metrics(json.Close('}').Close('}').Take());
}

std::string OtlpEncoder::Line(const host::EventOutput& event, std::int64_t line, std::uint64_t timeUnixNano) {
  const std::string id = "event:" + event.domain + "/" + event.category + "/" + event.kind + "/" + event.eventName;
  const CatalogOutputTypes* types = TypesOf(id);
  Attributes attributes;
  if (event.policy != 0) attributes.Int("velmark.policy", event.policy);
  for (const auto& item : event.items) {
    const std::string path = item.group + "." + item.key;
    attributes.Item("item." + path, types, item.group + ":" + item.key, item.value);
    if (item.privacy != 0) attributes.Int("velmark.privacy." + path, item.privacy);
  }
  const int severity = event.kind == "failure" ? kSeverityWarn : kSeverityInfo;
  return Logs(id, attributes, severity, line, timeUnixNano);
}

std::string OtlpEncoder::Line(const host::RecordOutput& record, std::int64_t line, std::uint64_t timeUnixNano) {
  const std::string id = "record:" + record.area + "/" + record.name;
  Attributes attributes;
  attributes.Item("value", TypesOf(id), ":value", record.value);
  if (!record.detail.empty()) attributes.Text("velmark.detail", record.detail);
  return Logs(id, attributes, kSeverityInfo, line, timeUnixNano);
}

std::string OtlpEncoder::Line(const host::GroupOutput& group, std::int64_t line, std::uint64_t timeUnixNano) {
  const std::string id = group.isEventGroup ? "eventgroup:" + group.area + "/" + group.eventName + "/" + group.group
                                            : "group:" + group.area + "/" + group.group;
  const CatalogOutputTypes* types = TypesOf(id);
  if (types != nullptr && types->metric != nullptr) {
    if (auto sum = Sum(*types->metric, *types, group, timeUnixNano)) return *sum;
  }
  Attributes attributes;
  if (group.isEventGroup && !group.detail.empty()) attributes.Text("velmark.detail", group.detail);
  for (const auto& pair : group.pairs) attributes.Item("item." + pair.first, types, ":" + pair.first, pair.second);
  return Logs(id, attributes, kSeverityInfo, line, timeUnixNano);
}

std::string OtlpEncoder::Line(const host::MarkerOutput& marker, std::int64_t line, std::uint64_t timeUnixNano) {
  const std::string id = "marker:" + marker.key;
  Attributes attributes;
  attributes.Item("value", TypesOf(id), ":value", marker.value);
  if (marker.hasSecond) attributes.Text("velmark.second", marker.second);
  return Logs(id, attributes, kSeverityInfo, line, timeUnixNano);
}
std::string OtlpEncoder::Line(const host::ActivityOutput& activity, std::int64_t line, std::uint64_t timeUnixNano) {
  Attributes attributes;
  attributes.Text("velmark.action", activity.begin ? "begin" : "end");
  return Logs("activity:" + activity.name, attributes, kSeverityInfo, line, timeUnixNano);
}

std::string OtlpEncoder::Line(const host::TaskOutput& task, std::int64_t line, std::uint64_t timeUnixNano) {
  Attributes attributes;
  attributes.Int("velmark.arg", task.arg);
  return Logs("task:" + task.executor, attributes, kSeverityInfo, line, timeUnixNano);
}

std::string OtlpEncoder::Line(const ResultOutput& result, std::int64_t line, std::uint64_t timeUnixNano) {
  if (result.call == "GetSessionLoggingValue") {
    // A statistic read back: five gauges. Its numbers are those of the
    // result's JSON text: the count an integer, the others numbers or the
    // texts "nan", "inf" and "-inf".
    const auto value = nlohmann::json::parse(result.valueJson, nullptr, false);
    const auto number = [&](const char* name, double& out) {
      if (!value.is_object() || !value.contains(name)) return false;
      const auto& field = value.at(name);
      if (field.is_number()) {
        out = field.get<double>();
        return true;
      }
      if (!field.is_string()) return false;
      const auto text = field.get<std::string>();
      if (text == "nan")
        out = std::numeric_limits<double>::quiet_NaN();
      else if (text == "inf")
        out = std::numeric_limits<double>::infinity();
      else if (text == "-inf")
        out = -std::numeric_limits<double>::infinity();
      else
        return false;
      return true;
    };
    double min = 0, max = 0, mean = 0, stddev = 0;
    if (value.is_object() && value.size() == 5 && value.contains("count") && value.at("count").is_number_unsigned() &&
        value.at("count").get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
        number("min", min) && number("max", max) && number("average", mean) && number("stddev", stddev)) {
      const auto count = static_cast<std::int64_t>(value.at("count").get<std::uint64_t>());
      const Attributes point;
      const std::string time = DecimalString(timeUnixNano);
      JsonWriter metrics;
      const auto gauge = [&](const char* name, const char* description, const char* valueKey,
                             const std::string& valueJson) {
        metrics.Open('{').Key("name").Text(name).Key("description").Text(description);
        metrics.Key("gauge").Open('{').Key("dataPoints").Open('[').Open('{').Key("attributes");
        point.WriteList(metrics);
        metrics.Key("timeUnixNano").Text(time).Key(valueKey).Raw(valueJson);
        metrics.Close('}').Close(']').Close('}').Close('}');
      };
      gauge("velmark.session.count", "Samples in the session statistic", "asInt", JsonString(DecimalString(count)));
      gauge("velmark.session.min", "Smallest sample of the session statistic", "asDouble", DoubleJson(min));
      gauge("velmark.session.max", "Largest sample of the session statistic", "asDouble", DoubleJson(max));
      gauge("velmark.session.mean", "Mean of the session statistic's samples", "asDouble", DoubleJson(mean));
      gauge("velmark.session.stddev", "Standard deviation of the session statistic's samples", "asDouble",
            DoubleJson(stddev));
      return Metrics(metrics.Take());
    }
  }
  Attributes attributes;
  attributes.Text("velmark.value", result.valueJson);
  return Logs("result:" + result.call, attributes, kSeverityInfo, line, timeUnixNano);
}

std::string ThisHostName() {
#ifdef _WIN32
  wchar_t name[256];
  DWORD size = sizeof name / sizeof name[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), &out[0], bytes, nullptr, nullptr);
  return out;
#else
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return std::string(name);
#endif
}

}  // namespace velmark_otlp

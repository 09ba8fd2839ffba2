#include "VelmarkOtlp/detail/OtlpEncoder.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "VelmarkOtlp/detail/JsonText.h"
#include "VelmarkOtlp/detail/JsonWriter.h"
#include "VelmarkOtlp/detail/TraceTexts.h"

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

// A metric an aggregate report becomes; `labelKey` names the attribute that
// tells its points apart.
struct MetricName {
  const char* name;
  const char* description;
  const char* unit;
  const char* labelKey;
};

namespace {

namespace host = moxcore::host;

constexpr int kSeverityInfo = 9;      // SEVERITY_NUMBER_INFO
constexpr int kSeverityWarn = 13;     // SEVERITY_NUMBER_WARN
constexpr int kTemporalityDelta = 1;  // AGGREGATION_TEMPORALITY_DELTA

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

// An AnyValue: a 64-bit integer, or a text, which is a string when it is
// UTF-8 and its bytes otherwise.
struct AnyValue {
  bool isInt = false;
  std::int64_t number = 0;
  std::string text;
};

void Write(JsonWriter& json, const AnyValue& value) {
  json.Open('{');
  if (value.isInt)
    json.Key("intValue").Text(DecimalString(value.number));
  else if (IsUtf8(value.text))
    json.Key("stringValue").Text(value.text);
  else
    json.Key("bytesValue").Text(Base64(value.text));
  json.Close('}');
}

AnyValue TextValue(std::string text) { return AnyValue{false, 0, std::move(text)}; }
AnyValue IntValue(std::int64_t value) { return AnyValue{true, value, {}}; }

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

// One metric per quantity, from the usage-logger record: the record counts
// each blit and outcome exactly once (the counts are zeroed only once it is
// written), while the analytics event of the same flush may repeat counts
// that a flush without a logger kept. The events stay log records.
const MetricName kRecordFrameBlits = {
    "velmark.frame_blits",
    "Frame blits per frame-rate band since the previous report, from the GPUConfiguration/frame_blit_time record",
    "{blit}", "velmark.band"};
const MetricName kRecordInterop = {
    "velmark.interop_outcomes",
    "Display-renderer interop outcomes since the previous report, from the GPUConfiguration/display_renderer_interop "
    "record",
    "{interop}", "velmark.outcome"};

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

std::optional<std::string> OtlpEncoder::Sum(const MetricName& metric, const std::vector<ReportEntry>& entries,
                                            std::uint64_t timeUnixNano) {
  std::vector<Count> counts;
  Attributes context;
  for (const auto& entry : entries) {
    if (entry.isCount) {
      const auto value = CountOfText(entry.value);
      if (!value) return std::nullopt;
      counts.push_back({entry.label, static_cast<std::int64_t>(*value)});
    } else {
      context.Text(entry.attributeKey, entry.value);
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
    WriteAttribute(json, metric.labelKey, TextValue(count.label));
    context.WriteEntries(json);
    json.Close(']').Key("startTimeUnixNano").Text(start).Key("timeUnixNano").Text(time);
    json.Key("asInt").Text(DecimalString(count.value)).Close('}');
  }
  json.Close(']').Key("aggregationTemporality").Signed(kTemporalityDelta).Key("isMonotonic").Bool(true);
  return Metrics(json.Close('}').Close('}').Take());
}

std::string OtlpEncoder::Line(const host::EventOutput& event, std::int64_t line, std::uint64_t timeUnixNano) {
  Attributes attributes;
  if (event.policy != 0) attributes.Int("velmark.policy", event.policy);
  for (const auto& item : event.items) {
    const std::string path = item.group + "." + item.key;
    attributes.Text("velmark.item." + path, item.value);
    if (item.privacy != 0) attributes.Int("velmark.privacy." + path, item.privacy);
  }
  const int severity = event.kind == "failure" ? kSeverityWarn : kSeverityInfo;
  return Logs("event:" + event.domain + "/" + event.category + "/" + event.kind + "/" + event.eventName, attributes,
              severity, line, timeUnixNano);
}

std::string OtlpEncoder::Line(const host::RecordOutput& record, std::int64_t line, std::uint64_t timeUnixNano) {
  Attributes attributes;
  attributes.Text("velmark.value", record.value);
  if (!record.detail.empty()) attributes.Text("velmark.detail", record.detail);
  return Logs("record:" + record.area + "/" + record.name, attributes, kSeverityInfo, line, timeUnixNano);
}

std::string OtlpEncoder::Line(const host::GroupOutput& group, std::int64_t line, std::uint64_t timeUnixNano) {
  if (group.area == "GPUConfiguration" && !group.isEventGroup) {
    const MetricName* metric = nullptr;
    bool (*isCount)(const std::string&) = nullptr;
    if (group.group == "frame_blit_time") {
      metric = &kRecordFrameBlits;
      isCount = [](const std::string&) { return true; };
    } else if (group.group == "display_renderer_interop") {
      metric = &kRecordInterop;
      isCount = [](const std::string& key) { return key != "DisplayFramework" && key != "RendererFramework"; };
    }
    if (metric != nullptr) {
      std::vector<ReportEntry> entries;
      for (const auto& pair : group.pairs) {
        entries.push_back({pair.first, "velmark.item." + pair.first, pair.second, isCount(pair.first)});
      }
      if (auto sum = Sum(*metric, entries, timeUnixNano)) return *sum;
    }
  }
  Attributes attributes;
  if (group.isEventGroup && !group.detail.empty()) attributes.Text("velmark.detail", group.detail);
  for (const auto& pair : group.pairs) attributes.Text("velmark.item." + pair.first, pair.second);
  const std::string id = group.isEventGroup ? "eventgroup:" + group.area + "/" + group.eventName + "/" + group.group
                                            : "group:" + group.area + "/" + group.group;
  return Logs(id, attributes, kSeverityInfo, line, timeUnixNano);
}

std::string OtlpEncoder::Line(const host::MarkerOutput& marker, std::int64_t line, std::uint64_t timeUnixNano) {
  Attributes attributes;
  attributes.Text("velmark.value", marker.value);
  if (marker.hasSecond) attributes.Text("velmark.second", marker.second);
  return Logs("marker:" + marker.key, attributes, kSeverityInfo, line, timeUnixNano);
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

std::uint64_t UnixNanoNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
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

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace velmark_otlp

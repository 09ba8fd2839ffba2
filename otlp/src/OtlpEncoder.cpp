#include "VelmarkOtlp/OtlpEncoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "VelmarkCatalog/Tables.h"
#include "VelmarkOtlp/Wire.h"
#include "VelmarkTrace/JsonText.h"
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
namespace tables = velmark_catalog::tables;

using VelmarkTrace::CountOfText;
using VelmarkTrace::IsUtf8;
using VelmarkTrace::JsonNumber;

constexpr int kSeverityInfo = 9;           // SEVERITY_NUMBER_INFO
constexpr int kSeverityWarn = 13;          // SEVERITY_NUMBER_WARN
constexpr int kTemporalityDelta = 1;       // AGGREGATION_TEMPORALITY_DELTA
constexpr int kTemporalityCumulative = 2;  // AGGREGATION_TEMPORALITY_CUMULATIVE

// `text` as a value: a string when it is UTF-8, else its bytes; the
// value's buffer is reused.
void SetText(AnyValue& value, const std::string& text) {
  value.kind = IsUtf8(text) ? AnyValue::Kind::String : AnyValue::Kind::Bytes;
  value.text.assign(text);
}

// The value of an item the catalogue types as `type`, from its text:
// integers (integer, unsigned, uint64) whose text is their decimal form and
// fits 64 bits signed; numbers (float, double) with `exactText` set when the
// shortest text of the number ("nan", "inf", "-inf" for the special values)
// is not the text; booleans ("true", "false"). Any other text, and the texts
// of the other types, stay texts.
void SetTyped(AnyValue& out, const char* type, const std::string& text, bool& exactText) {
  exactText = false;
  const char* const begin = text.data();
  const char* const end = text.data() + text.size();
  const auto is = [type](const char* name) { return std::strcmp(type, name) == 0; };
  if (is("integer") || is("unsigned") || is("uint64")) {
    std::int64_t value = 0;
    const auto parsed = std::from_chars(begin, end, value);
    if (parsed.ec == std::errc() && parsed.ptr == end && std::to_string(value) == text) {
      out.kind = AnyValue::Kind::Int;
      out.integer = value;
      return;
    }
  } else if (is("float") || is("double")) {
    double value = 0;
    if (text == "nan" || text == "-nan") {
      value = std::numeric_limits<double>::quiet_NaN();
      exactText = text != "nan";
    } else if (text == "inf" || text == "-inf") {
      value = text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
      const auto parsed = std::from_chars(begin, end, value);
      if (parsed.ec != std::errc() || parsed.ptr != end || text.empty() || !std::isfinite(value)) {
        SetText(out, text);
        return;
      }
      exactText = JsonNumber(value) != text;
    }
    out.kind = AnyValue::Kind::Double;
    out.real = value;
    return;
  } else if ((is("boolean") || is("hostBoolean")) && (text == "true" || text == "false")) {
    out.kind = AnyValue::Kind::Bool;
    out.boolean = text == "true";
    return;
  }
  SetText(out, text);
}

// The catalogue's entry of output `outputId`; null for an output it does not
// list.
const tables::Output* TypesOf(const std::string& outputId) {
  return tables::FindOutput(outputId.data(), outputId.size());
}

// The same, remembering the last few found: a run reports the same few
// outputs over and over.
const tables::Output* TypesOf(const std::string& outputId, std::array<OtlpEncoder::FoundOutput, 4>& found) {
  for (const auto& entry : found) {
    if (entry.types != nullptr && entry.id == outputId) return entry.types;
  }
  const tables::Output* types = TypesOf(outputId);
  if (types == nullptr) return nullptr;
  std::rotate(found.rbegin(), found.rbegin() + 1, found.rend());
  found[0].id = outputId;
  found[0].types = types;
  return types;
}

// The catalogue's item `group`:`key` of `types`; null when it has none.
// The search starts at `next`, where the item after the previous one found
// is: outputs list their items in the catalogue's order.
const tables::Item* ItemOf(const tables::Output* types, const std::string& group, const std::string& key,
                           std::size_t& next) {
  if (types == nullptr) return nullptr;
  for (std::size_t n = 0; n < types->itemCount; ++n) {
    const std::size_t i = (next + n) % types->itemCount;
    const tables::Item& item = types->items[i];
    if (key == item.key && group == item.group) {
      next = i + 1;
      return &item;
    }
  }
  return nullptr;
}

const tables::Item* ItemOf(const tables::Output* types, const std::string& group, const std::string& key) {
  std::size_t next = 0;
  return ItemOf(types, group, key, next);
}

// Attributes in the order they are added, written over the entries a
// record held before (their buffers reused, the exporter's thread encodes
// each output into the record of the one before): Done drops what is left.
struct Attributes {
  std::vector<KeyValue>& entries;
  std::size_t used = 0;
  std::size_t next = 0;  // where the next item's search starts (ItemOf)

  KeyValue& Next() {
    if (used == entries.size()) entries.emplace_back();
    return entries[used++];
  }
  void Text(const char* key, const std::string& text) {
    KeyValue& entry = Next();
    entry.key.assign(key);
    SetText(entry.value, text);
  }
  void Int(const char* key, std::int64_t value) {
    KeyValue& entry = Next();
    entry.key.assign(key);
    entry.value.kind = AnyValue::Kind::Int;
    entry.value.integer = value;
  }
  // Item `group`:`key` of an output with `types` as the attribute `prefix`
  // + `name` (velmark.NAME), typed from the catalogue; its text as
  // velmark.text.NAME where the typed value does not give it back.
  void Item(const char* prefix, const std::string& name, const tables::Output* types, const std::string& group,
            const std::string& key, const std::string& text) {
    const tables::Item* item = ItemOf(types, group, key, next);
    KeyValue& entry = Next();
    entry.key.assign(prefix).append(name);
    bool exactText = false;
    SetTyped(entry.value, item != nullptr ? item->type : "", text, exactText);
    if (!exactText) return;
    KeyValue& exact = Next();
    exact.key.assign("velmark.text.").append(entries[used - 2].key, std::strlen("velmark."), std::string::npos);
    SetText(exact.value, text);
  }
  // An event item, velmark.item.GROUP.KEY, and its privacy when not 0.
  void EventItem(const tables::Output* types, const host::EventItemOutput& item) {
    const std::size_t first = used;
    Item("velmark.item.", item.group, types, item.group, item.key, item.value);
    entries[first].key.append(".").append(item.key);
    if (used == first + 2) entries[first + 1].key.append(".").append(item.key);
    if (item.privacy == 0) return;
    KeyValue& privacy = Next();
    privacy.key.assign("velmark.privacy.").append(item.group).append(".").append(item.key);
    privacy.value.kind = AnyValue::Kind::Int;
    privacy.value.integer = item.privacy;
  }
  void Done() { entries.resize(used); }
};

// Takes what stands before the first dash: "linux-x86_64" gives "linux". With no dash the whole
// text is returned.
std::string OsType(const std::string& platform) { return platform.substr(0, platform.find('-')); }

// Takes what stands after the first dash and renames x86_64 to OpenTelemetry's "amd64";
// "linux-arm64" gives "arm64". Without a dash the result is empty and the constructor leaves
// host.arch out.
std::string HostArch(const std::string& platform) {
  const auto dash = platform.find('-');
  if (dash == std::string::npos) return {};
  const std::string arch = platform.substr(dash + 1);
  if (arch == "x86_64") return "amd64";
  return arch;
}

std::shared_ptr<const Origin> MakeOrigin(const OtlpResource& resource, std::optional<std::int64_t> runId) {
  std::vector<KeyValue> entries;
  Attributes attributes{entries};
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
  for (const auto& attribute : resource.attributes) attributes.Text(attribute.first.c_str(), attribute.second);
  if (runId) attributes.Int("velmark.run_id", *runId);
  attributes.Done();
  return std::make_shared<const Origin>(std::move(entries), "Velmark", resource.moduleVersion);
}

// Makes `into` the log record of the body its body text holds (the output's
// id), line `line`, after the attributes written so far.
void LogOf(Encoded& into, Attributes& attributes, int severity, std::int64_t line, std::uint64_t timeUnixNano) {
  attributes.Int("velmark.line", line);
  attributes.Done();
  into.isMetrics = false;
  LogRecord& record = into.record;
  record.timeUnixNano = timeUnixNano;
  record.observedTimeUnixNano = timeUnixNano;
  record.severityNumber = severity;
  record.body.kind = IsUtf8(record.body.text) ? AnyValue::Kind::String : AnyValue::Kind::Bytes;
}

// The body's buffer of `into`, emptied, for the output's id.
std::string& IdOf(Encoded& into) {
  into.record.body.text.clear();
  return into.record.body.text;
}

bool IsCount(const tables::Output& types, const std::string& key) {
  const tables::Item* item = ItemOf(&types, "", key);
  return item != nullptr && std::strcmp(item->unit, "count") == 0;
}

// A number of a statistic's answer: a JSON number, or the texts "nan",
// "inf" and "-inf".
bool StatisticNumber(const nlohmann::json& field, double& out) {
  if (field.is_number()) {
    out = field.get<double>();
    return true;
  }
  if (!field.is_string()) return false;
  const auto& text = field.get_ref<const std::string&>();
  if (text == "nan") {
    out = std::numeric_limits<double>::quiet_NaN();
  } else if (text == "inf") {
    out = std::numeric_limits<double>::infinity();
  } else if (text == "-inf") {
    out = -std::numeric_limits<double>::infinity();
  } else {
    return false;
  }
  return true;
}

// The gauges of a call's answer that the catalogue reads (its otlpMetrics
// from "result:CALL"), one per member; nothing when the answer is not an
// object of exactly those members with values of their types.
std::optional<std::vector<Metric>> GaugesOf(const ResultOutput& result, std::uint64_t timeUnixNano) {
  const std::string from = "result:" + result.call;
  std::vector<const tables::Metric*> described;
  for (const tables::Metric& metric : tables::kMetrics) {
    if (from == metric.from) described.push_back(&metric);
  }
  if (described.empty()) return std::nullopt;
  const auto value = nlohmann::json::parse(result.valueJson, nullptr, false);
  if (!value.is_object() || value.size() != described.size()) return std::nullopt;
  std::vector<Metric> metrics;
  for (const tables::Metric* metric : described) {
    const auto field = value.find(metric->field);
    if (field == value.end()) return std::nullopt;
    NumberPoint point;
    point.timeUnixNano = timeUnixNano;
    if (std::strcmp(metric->valueType, "int") == 0) {
      if (!field->is_number_unsigned() ||
          field->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      point.asInt = static_cast<std::int64_t>(field->get<std::uint64_t>());
    } else {
      point.isDouble = true;
      if (!StatisticNumber(*field, point.asDouble)) return std::nullopt;
    }
    Metric gauge;
    gauge.name = metric->name;
    gauge.description = metric->description;
    gauge.unit = metric->unit;
    gauge.points.push_back(std::move(point));
    metrics.push_back(std::move(gauge));
  }
  return metrics;
}

}  // namespace

OtlpEncoder::OtlpEncoder(OtlpResource resource, std::uint64_t runStartUnixNano, std::optional<std::int64_t> runId)
    : origin_(MakeOrigin(resource, runId)), runStart_(runStartUnixNano) {}

std::string OtlpEncoder::JsonLine(const Encoded& encoded) const { return JsonRequestOf(*origin_, encoded); }

std::uint64_t OtlpEncoder::IntervalStart(const char* metric, std::uint64_t timeUnixNano) {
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

void OtlpEncoder::EncodeInto(const host::EventOutput& event, std::int64_t line, std::uint64_t timeUnixNano,
                             Encoded& into) {
  std::string& id = IdOf(into);
  id.append("event:").append(event.domain).append("/").append(event.category).append("/").append(event.kind);
  id.append("/").append(event.eventName);
  const tables::Output* types = TypesOf(id, found_);
  Attributes attributes{into.record.attributes};
  if (event.policy != 0) attributes.Int("velmark.policy", event.policy);
  for (const auto& item : event.items) attributes.EventItem(types, item);
  LogOf(into, attributes, event.kind == "failure" ? kSeverityWarn : kSeverityInfo, line, timeUnixNano);
}

void OtlpEncoder::EncodeInto(const host::RecordOutput& record, std::int64_t line, std::uint64_t timeUnixNano,
                             Encoded& into) {
  std::string& id = IdOf(into);
  id.append("record:").append(record.area).append("/").append(record.name);
  Attributes attributes{into.record.attributes};
  attributes.Item("velmark.", "value", TypesOf(id), "", "value", record.value);
  if (!record.detail.empty()) attributes.Text("velmark.detail", record.detail);
  LogOf(into, attributes, kSeverityInfo, line, timeUnixNano);
}

bool OtlpEncoder::SumInto(const tables::Output& types, const host::GroupOutput& group, std::uint64_t timeUnixNano,
                          Encoded& into) {
  const tables::OutputMetric& metric = *types.metric;
  std::vector<std::pair<const std::string*, std::int64_t>> counts;
  std::vector<KeyValue> context;
  Attributes attributes{context};
  for (const auto& pair : group.pairs) {
    if (!IsCount(types, pair.first)) {
      attributes.Item("velmark.item.", pair.first, &types, "", pair.first, pair.second);
      continue;
    }
    const auto value = CountOfText(pair.second);
    if (!value) return false;
    counts.emplace_back(&pair.first, static_cast<std::int64_t>(*value));
  }
  if (counts.empty()) return false;
  attributes.Done();
  Metric sum;
  sum.name = metric.name;
  sum.description = metric.description;
  sum.unit = metric.unit;
  sum.isSum = true;
  sum.aggregationTemporality = metric.delta ? kTemporalityDelta : kTemporalityCumulative;
  sum.isMonotonic = metric.monotonic;
  const std::uint64_t start = IntervalStart(metric.name, timeUnixNano);
  for (const auto& count : counts) {
    NumberPoint point;
    point.attributes.reserve(context.size() + 1);
    point.attributes.push_back({metric.pointLabel, AnyValue::OfText(*count.first)});
    point.attributes.insert(point.attributes.end(), context.begin(), context.end());
    point.startTimeUnixNano = start;
    point.timeUnixNano = timeUnixNano;
    point.asInt = count.second;
    sum.points.push_back(std::move(point));
  }
  into.isMetrics = true;
  into.metrics.clear();
  into.metrics.push_back(std::move(sum));
  return true;
}

void OtlpEncoder::EncodeInto(const host::GroupOutput& group, std::int64_t line, std::uint64_t timeUnixNano,
                             Encoded& into) {
  std::string& id = IdOf(into);
  if (group.isEventGroup) {
    id.append("eventgroup:").append(group.area).append("/").append(group.eventName).append("/").append(group.group);
  } else {
    id.append("group:").append(group.area).append("/").append(group.group);
  }
  const tables::Output* types = TypesOf(id, found_);
  if (types != nullptr && types->metric != nullptr && SumInto(*types, group, timeUnixNano, into)) return;
  Attributes attributes{into.record.attributes};
  if (group.isEventGroup && !group.detail.empty()) attributes.Text("velmark.detail", group.detail);
  for (const auto& pair : group.pairs) attributes.Item("velmark.item.", pair.first, types, "", pair.first, pair.second);
  LogOf(into, attributes, kSeverityInfo, line, timeUnixNano);
}

void OtlpEncoder::EncodeInto(const host::MarkerOutput& marker, std::int64_t line, std::uint64_t timeUnixNano,
                             Encoded& into) {
  std::string& id = IdOf(into);
  id.append("marker:").append(marker.key);
  Attributes attributes{into.record.attributes};
  attributes.Item("velmark.", "value", TypesOf(id), "", "value", marker.value);
  if (marker.hasSecond) attributes.Text("velmark.second", marker.second);
  LogOf(into, attributes, kSeverityInfo, line, timeUnixNano);
}

void OtlpEncoder::EncodeInto(const host::ActivityOutput& activity, std::int64_t line, std::uint64_t timeUnixNano,
                             Encoded& into) {
  IdOf(into).append("activity:").append(activity.name);
  Attributes attributes{into.record.attributes};
  attributes.Text("velmark.action", activity.begin ? "begin" : "end");
  LogOf(into, attributes, kSeverityInfo, line, timeUnixNano);
}

void OtlpEncoder::EncodeInto(const host::TaskOutput& task, std::int64_t line, std::uint64_t timeUnixNano,
                             Encoded& into) {
  IdOf(into).append("task:").append(task.executor);
  Attributes attributes{into.record.attributes};
  attributes.Int("velmark.arg", task.arg);
  LogOf(into, attributes, kSeverityInfo, line, timeUnixNano);
}

void OtlpEncoder::EncodeInto(const ResultOutput& result, std::int64_t line, std::uint64_t timeUnixNano, Encoded& into) {
  // A statistic read back: the gauges the catalogue reads from the answer.
  if (auto gauges = GaugesOf(result, timeUnixNano)) {
    into.isMetrics = true;
    into.metrics = std::move(*gauges);
    return;
  }
  IdOf(into).append("result:").append(result.call);
  Attributes attributes{into.record.attributes};
  attributes.Text("velmark.value", result.valueJson);
  LogOf(into, attributes, kSeverityInfo, line, timeUnixNano);
}

// Gives an empty string on failure, and the constructor then leaves host.name out.
std::string ThisHostName() {
#ifdef _WIN32
  wchar_t name[256];
  // Counted in characters, not bytes. On success the call sets it to the name's length without the
  // terminator, which the conversion below uses.
  DWORD size = sizeof name / sizeof name[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), &out[0], bytes, nullptr, nullptr);
  return out;
#else
  char name[256] = {};
  // One byte less than the zeroed buffer is offered, so the name is terminated even if it was cut
  // short.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return std::string(name);
#endif
}

}  // namespace velmark_otlp

// Requests handed over whole in OTLP/JSON: written in protobuf by the field
// table of the messages, which also refuses what they do not hold.

#include "VelmarkOtlp/detail/JsonRequest.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace velmark_otlp {
namespace {

// The messages of the two requests and of what they hold.
enum class Message {
  LogsRequest,
  ResourceLogs,
  ScopeLogs,
  LogRecord,
  MetricsRequest,
  ResourceMetrics,
  ScopeMetrics,
  Metric,
  Gauge,
  Sum,
  NumberDataPoint,
  Resource,
  Scope,
  KeyValue,
  AnyValue,
  ArrayValue,
  KeyValueList,
};

enum class Type { String, Bytes, Fixed64, Sfixed64, Int64, Double, Enum, Uint32, Bool, Fixed32, Sub };

struct Field {
  const char* name;
  int number;
  Type type;
  Message sub;  // for Type::Sub
  bool repeated;
};

constexpr Message kNone = Message::AnyValue;

// The fields of the messages, with the protocol's numbers.
const Field kLogsRequest[] = {{"resourceLogs", 1, Type::Sub, Message::ResourceLogs, true}};
const Field kResourceLogs[] = {{"resource", 1, Type::Sub, Message::Resource, false},
                               {"scopeLogs", 2, Type::Sub, Message::ScopeLogs, true},
                               {"schemaUrl", 3, Type::String, kNone, false}};
const Field kScopeLogs[] = {{"scope", 1, Type::Sub, Message::Scope, false},
                            {"logRecords", 2, Type::Sub, Message::LogRecord, true},
                            {"schemaUrl", 3, Type::String, kNone, false}};
const Field kLogRecord[] = {{"timeUnixNano", 1, Type::Fixed64, kNone, false},
                            {"severityNumber", 2, Type::Enum, kNone, false},
                            {"severityText", 3, Type::String, kNone, false},
                            {"body", 5, Type::Sub, Message::AnyValue, false},
                            {"attributes", 6, Type::Sub, Message::KeyValue, true},
                            {"droppedAttributesCount", 7, Type::Uint32, kNone, false},
                            {"flags", 8, Type::Fixed32, kNone, false},
                            {"traceId", 9, Type::Bytes, kNone, false},
                            {"spanId", 10, Type::Bytes, kNone, false},
                            {"observedTimeUnixNano", 11, Type::Fixed64, kNone, false},
                            {"eventName", 12, Type::String, kNone, false}};
const Field kMetricsRequest[] = {{"resourceMetrics", 1, Type::Sub, Message::ResourceMetrics, true}};
const Field kResourceMetrics[] = {{"resource", 1, Type::Sub, Message::Resource, false},
                                  {"scopeMetrics", 2, Type::Sub, Message::ScopeMetrics, true},
                                  {"schemaUrl", 3, Type::String, kNone, false}};
const Field kScopeMetrics[] = {{"scope", 1, Type::Sub, Message::Scope, false},
                               {"metrics", 2, Type::Sub, Message::Metric, true},
                               {"schemaUrl", 3, Type::String, kNone, false}};
const Field kMetric[] = {{"name", 1, Type::String, kNone, false},
                         {"description", 2, Type::String, kNone, false},
                         {"unit", 3, Type::String, kNone, false},
                         {"gauge", 5, Type::Sub, Message::Gauge, false},
                         {"sum", 7, Type::Sub, Message::Sum, false}};
const Field kGauge[] = {{"dataPoints", 1, Type::Sub, Message::NumberDataPoint, true}};
const Field kSum[] = {{"dataPoints", 1, Type::Sub, Message::NumberDataPoint, true},
                      {"aggregationTemporality", 2, Type::Enum, kNone, false},
                      {"isMonotonic", 3, Type::Bool, kNone, false}};
const Field kNumberDataPoint[] = {
    {"startTimeUnixNano", 2, Type::Fixed64, kNone, false}, {"timeUnixNano", 3, Type::Fixed64, kNone, false},
    {"asDouble", 4, Type::Double, kNone, false},           {"asInt", 6, Type::Sfixed64, kNone, false},
    {"attributes", 7, Type::Sub, Message::KeyValue, true}, {"flags", 8, Type::Uint32, kNone, false}};
const Field kResource[] = {{"attributes", 1, Type::Sub, Message::KeyValue, true},
                           {"droppedAttributesCount", 2, Type::Uint32, kNone, false}};
const Field kScope[] = {{"name", 1, Type::String, kNone, false},
                        {"version", 2, Type::String, kNone, false},
                        {"attributes", 3, Type::Sub, Message::KeyValue, true},
                        {"droppedAttributesCount", 4, Type::Uint32, kNone, false}};
const Field kKeyValue[] = {{"key", 1, Type::String, kNone, false}, {"value", 2, Type::Sub, Message::AnyValue, false}};
const Field kAnyValue[] = {{"stringValue", 1, Type::String, kNone, false},
                           {"boolValue", 2, Type::Bool, kNone, false},
                           {"intValue", 3, Type::Int64, kNone, false},
                           {"doubleValue", 4, Type::Double, kNone, false},
                           {"arrayValue", 5, Type::Sub, Message::ArrayValue, false},
                           {"kvlistValue", 6, Type::Sub, Message::KeyValueList, false},
                           {"bytesValue", 7, Type::Bytes, kNone, false}};
const Field kArrayValue[] = {{"values", 1, Type::Sub, Message::AnyValue, true}};
const Field kKeyValueList[] = {{"values", 1, Type::Sub, Message::KeyValue, true}};

// The fields of `message`, and the one of them named `name` (null for
// none).
const Field* Find(Message message, const std::string& name) {
  const Field* begin = nullptr;
  std::size_t count = 0;
  switch (message) {
#define VELMARK_FIELDS(kind, table)         \
  case Message::kind:                       \
    begin = table;                          \
    count = sizeof table / sizeof table[0]; \
    break;
    VELMARK_FIELDS(LogsRequest, kLogsRequest)
    VELMARK_FIELDS(ResourceLogs, kResourceLogs)
    VELMARK_FIELDS(ScopeLogs, kScopeLogs)
    VELMARK_FIELDS(LogRecord, kLogRecord)
    VELMARK_FIELDS(MetricsRequest, kMetricsRequest)
    VELMARK_FIELDS(ResourceMetrics, kResourceMetrics)
    VELMARK_FIELDS(ScopeMetrics, kScopeMetrics)
    VELMARK_FIELDS(Metric, kMetric)
    VELMARK_FIELDS(Gauge, kGauge)
    VELMARK_FIELDS(Sum, kSum)
    VELMARK_FIELDS(NumberDataPoint, kNumberDataPoint)
    VELMARK_FIELDS(Resource, kResource)
    VELMARK_FIELDS(Scope, kScope)
    VELMARK_FIELDS(KeyValue, kKeyValue)
    VELMARK_FIELDS(AnyValue, kAnyValue)
    VELMARK_FIELDS(ArrayValue, kArrayValue)
    VELMARK_FIELDS(KeyValueList, kKeyValueList)
#undef VELMARK_FIELDS
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (name == begin[i].name) return &begin[i];
  }
  return nullptr;
}

void Varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void Tag(std::string& out, int number, int wireType) {
  Varint(out, static_cast<std::uint64_t>(number) << 3 | static_cast<std::uint64_t>(wireType));
}

void Fixed(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

[[noreturn]] void Invalid(const Field& field) {
  throw std::invalid_argument(std::string("the value of ") + field.name + " does not fit its type");
}

template <typename Integer>
Integer IntegerOf(const Json& value, const Field& field) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) Invalid(field);
      return static_cast<Integer>(v);
    }
    const auto v = value.get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<Integer>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))) {
      Invalid(field);
    }
    return static_cast<Integer>(v);
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    Integer v{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) Invalid(field);
    return v;
  }
  Invalid(field);
}

double DoubleOf(const Json& value, const Field& field) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  }
  Invalid(field);
}

void Encode(std::string& out, const Json& object, Message message);

// A string, bytes or message field.
void EncodeLengthDelimited(std::string& out, const Field& field, const Json& value) {
  switch (field.type) {
    case Type::String:
      if (!value.is_string()) Invalid(field);
      Tag(out, field.number, 2);
      Varint(out, value.get_ref<const std::string&>().size());
      out += value.get_ref<const std::string&>();
      return;
    case Type::Bytes: {
      if (!value.is_string()) Invalid(field);
      const auto bytes = Unbase64(value.get_ref<const std::string&>());
      if (!bytes) Invalid(field);
      Tag(out, field.number, 2);
      Varint(out, bytes->size());
      out += *bytes;
      return;
    }
    case Type::Sub: {
      if (!value.is_object()) Invalid(field);
      std::string inner;
      Encode(inner, value, field.sub);
      Tag(out, field.number, 2);
      Varint(out, inner.size());
      out += inner;
      return;
    }
    default:
      Invalid(field);
  }
}

void EncodeValue(std::string& out, const Field& field, const Json& value) {
  switch (field.type) {
    case Type::String:
    case Type::Bytes:
    case Type::Sub:
      EncodeLengthDelimited(out, field, value);
      return;
    case Type::Fixed64:
      Tag(out, field.number, 1);
      Fixed(out, IntegerOf<std::uint64_t>(value, field), 8);
      return;
    case Type::Sfixed64:
      Tag(out, field.number, 1);
      Fixed(out, static_cast<std::uint64_t>(IntegerOf<std::int64_t>(value, field)), 8);
      return;
    case Type::Int64:
      Tag(out, field.number, 0);
      Varint(out, static_cast<std::uint64_t>(IntegerOf<std::int64_t>(value, field)));
      return;
    case Type::Enum:
      Tag(out, field.number, 0);
      Varint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(IntegerOf<std::int32_t>(value, field))));
      return;
    case Type::Uint32:
      Tag(out, field.number, 0);
      Varint(out, IntegerOf<std::uint32_t>(value, field));
      return;
    case Type::Fixed32:
      Tag(out, field.number, 5);
      Fixed(out, IntegerOf<std::uint32_t>(value, field), 4);
      return;
    case Type::Bool:
      if (!value.is_boolean()) Invalid(field);
      Tag(out, field.number, 0);
      Varint(out, value.get<bool>() ? 1 : 0);
      return;
    case Type::Double: {
      const double number = DoubleOf(value, field);
      std::uint64_t bits = 0;
      std::memcpy(&bits, &number, sizeof bits);
      Tag(out, field.number, 1);
      Fixed(out, bits, 8);
      return;
    }
  }
}

void Encode(std::string& out, const Json& object, Message message) {
  for (auto entry = object.begin(); entry != object.end(); ++entry) {
    const Field* field = Find(message, entry.key());
    if (field == nullptr) throw std::invalid_argument("no field " + entry.key() + " in an OTLP message");
    if (field->repeated) {
      if (!entry.value().is_array()) Invalid(*field);
      for (const auto& element : entry.value()) EncodeValue(out, *field, element);
    } else {
      EncodeValue(out, *field, entry.value());
    }
  }
}

}  // namespace

std::string ProtobufOfJson(const Json& request, RequestKind kind) {
  std::string out;
  Encode(out, request, kind == RequestKind::Logs ? Message::LogsRequest : Message::MetricsRequest);
  return out;
}

std::optional<std::string> Unbase64(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::size_t length = text.size();
  while (length > 0 && text[length - 1] == '=' && text.size() - length < 2) --length;
  if (length % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(length / 4 * 3 + 2);
  unsigned bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const int value = digit(text[i]);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xff);
    }
  }
  return out;
}

}  // namespace velmark_otlp

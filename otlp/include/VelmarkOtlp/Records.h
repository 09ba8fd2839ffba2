#pragma once

// The typed records of the OTLP messages, as far as Velmark writes them: the
// encoder builds one of these for each output, once, and each wire form
// (OTLP/JSON, protobuf) is serialized from it (Wire.h).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmark_otlp {

// An attribute or body value (the protocol's AnyValue).
struct AnyValue {
  enum class Kind : unsigned char { String, Bytes, Int, Double, Bool };
  Kind kind = Kind::String;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;  // String: UTF-8; Bytes: any bytes

  // A string when `text` is UTF-8, else its bytes.
  static AnyValue OfText(std::string text);
  static AnyValue OfInt(std::int64_t value) {
    AnyValue v;
    v.kind = Kind::Int;
    v.integer = value;
    return v;
  }
  static AnyValue OfDouble(double value) {
    AnyValue v;
    v.kind = Kind::Double;
    v.real = value;
    return v;
  }
  static AnyValue OfBool(bool value) {
    AnyValue v;
    v.kind = Kind::Bool;
    v.boolean = value;
    return v;
  }
};

struct KeyValue {
  std::string key;
  AnyValue value;
};

struct LogRecord {
  std::uint64_t timeUnixNano = 0;
  std::uint64_t observedTimeUnixNano = 0;
  int severityNumber = 0;
  AnyValue body;
  std::vector<KeyValue> attributes;
};

// A NumberDataPoint: an int or a double, with the start of its interval for
// a sum.
struct NumberPoint {
  std::vector<KeyValue> attributes;
  std::optional<std::uint64_t> startTimeUnixNano;
  std::uint64_t timeUnixNano = 0;
  bool isDouble = false;
  std::int64_t asInt = 0;
  double asDouble = 0;
};

// A Metric: a gauge, or a sum with its temporality. The unit is written only
// when it is not empty.
struct Metric {
  std::string name;
  std::string description;
  std::string unit;
  bool isSum = false;
  std::vector<NumberPoint> points;
  int aggregationTemporality = 0;  // 1 delta, 2 cumulative (sums)
  bool isMonotonic = false;
};

// What one output (one trace line) becomes: a log record, or the metrics of
// one report.
struct Encoded {
  bool isMetrics = false;
  LogRecord record;
  std::vector<Metric> metrics;
};

// The resource and the instrumentation scope that the records of one encoder
// (one run) share. Each wire form of both is made once, here.
class Origin {
 public:
  Origin(std::vector<KeyValue> resource, std::string scopeName, std::string scopeVersion);

  const std::vector<KeyValue>& Resource() const { return resource_; }
  const std::string& ScopeName() const { return scopeName_; }
  const std::string& ScopeVersion() const { return scopeVersion_; }

  // The Resource and InstrumentationScope messages: JSON objects, and
  // protobuf without their own tag and length.
  const std::string& ResourceJson() const { return resourceJson_; }
  const std::string& ScopeJson() const { return scopeJson_; }
  const std::string& ResourceProtobuf() const { return resourceProtobuf_; }
  const std::string& ScopeProtobuf() const { return scopeProtobuf_; }

 private:
  std::vector<KeyValue> resource_;
  std::string scopeName_;
  std::string scopeVersion_;
  std::string resourceJson_, scopeJson_, resourceProtobuf_, scopeProtobuf_;
};

}  // namespace velmark_otlp

// The typed records in both wire forms. The protobuf form is written with
// the protocol's field numbers, in the order the JSON form names the fields,
// each nested message behind its exact length (its size is computed first).

#include "VelmarkOtlp/Wire.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "VelmarkTrace/Base64.h"
#include "VelmarkTrace/JsonText.h"
#include "VelmarkTrace/Utf8.h"

namespace velmark_otlp {
namespace {

using VelmarkTrace::AppendJsonString;
using VelmarkTrace::Base64;
using VelmarkTrace::JsonNumber;

// ---- JSON ----

// A double in the JSON encoding: the shortest text that reads back as the
// same number, or one of the protocol's three names for what JSON cannot
// hold as a number.
void AppendDouble(std::string& out, double value) {
  // Without the quotes a NaN or an infinity would make the whole request invalid JSON, so the
  // three names go out as strings while finite numbers stay bare.
  if (std::isnan(value)) {
    out += "\"NaN\"";
  } else if (std::isinf(value)) {
    // isinf is true for both infinities, so the comparison with zero picks the sign.
    out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else {
    out += JsonNumber(value);
  }
}

// A 64-bit integer as the JSON encoding writes it: a decimal string.
template <typename Integer>
void AppendInteger(std::string& out, Integer value) {
  // The quotes protect precision: many JSON readers hold a bare number as a double, which is exact
  // only up to 2^53, so 9007199254740993 would come back as 9007199254740992.
  out += '"';
  out += std::to_string(value);
  out += '"';
}

// Each case opens the object and writes its one member, and the shared brace at the end closes it.
// A new case must therefore leave the object open. An Int of 5 gives {"intValue":"5"}.
void AppendJson(std::string& out, const AnyValue& value) {
  switch (value.kind) {
    case AnyValue::Kind::String:
      out += "{\"stringValue\":";
      AppendJsonString(out, value.text);
      break;
    case AnyValue::Kind::Bytes:
      out += "{\"bytesValue\":\"";
      // Base64 text holds no quote or backslash, so it goes between the quotes without passing
      // through AppendJsonString.
      out += Base64(value.text);
      out += '"';
      break;
    case AnyValue::Kind::Int:
      out += "{\"intValue\":";
      AppendInteger(out, value.integer);
      break;
    case AnyValue::Kind::Double:
      out += "{\"doubleValue\":";
      AppendDouble(out, value.real);
      break;
    case AnyValue::Kind::Bool:
      out += value.boolean ? "{\"boolValue\":true" : "{\"boolValue\":false";
      break;
  }
  out += '}';
}

// An empty list still gives "[]", so callers can write the member name first without checking
// whether there are attributes.
void AppendJson(std::string& out, const std::vector<KeyValue>& attributes) {
  out += '[';
  bool first = true;
  for (const KeyValue& attribute : attributes) {
    if (!first) out += ',';
    first = false;
    out += "{\"key\":";
    AppendJsonString(out, attribute.key);
    out += ",\"value\":";
    AppendJson(out, attribute.value);
    out += '}';
  }
  out += ']';
}

void AppendJson(std::string& out, const LogRecord& record) {
  out += "{\"timeUnixNano\":";
  AppendInteger(out, record.timeUnixNano);
  out += ",\"observedTimeUnixNano\":";
  AppendInteger(out, record.observedTimeUnixNano);
  out += ",\"severityNumber\":";
  // The severity is written as a bare number, unlike the two times, because the string form is for
  // 64-bit integers only.
  out += std::to_string(record.severityNumber);
  out += ",\"body\":";
  AppendJson(out, record.body);
  out += ",\"attributes\":";
  AppendJson(out, record.attributes);
  out += '}';
}

void AppendJson(std::string& out, const NumberPoint& point) {
  out += "{\"attributes\":";
  AppendJson(out, point.attributes);
  // A point without a start time leaves the member out instead of writing 0, which would read as a
  // real time. The attributes come before it in any case, so the leading comma is right with or
  // without it.
  if (point.startTimeUnixNano) {
    out += ",\"startTimeUnixNano\":";
    AppendInteger(out, *point.startTimeUnixNano);
  }
  out += ",\"timeUnixNano\":";
  AppendInteger(out, point.timeUnixNano);
  if (point.isDouble) {
    out += ",\"asDouble\":";
    AppendDouble(out, point.asDouble);
  } else {
    out += ",\"asInt\":";
    AppendInteger(out, point.asInt);
  }
  out += '}';
}

// Name and description are written even when empty, but an empty unit is left out. The protobuf
// overload makes the same choices, so both forms carry the same fields.
void AppendJson(std::string& out, const Metric& metric) {
  out += "{\"name\":";
  AppendJsonString(out, metric.name);
  out += ",\"description\":";
  AppendJsonString(out, metric.description);
  if (!metric.unit.empty()) {
    out += ",\"unit\":";
    AppendJsonString(out, metric.unit);
  }
  // This opens two levels, the data object and its point array. The array is closed right after
  // the loop, and the final "}}" closes the data object and then the metric.
  out += metric.isSum ? ",\"sum\":{\"dataPoints\":[" : ",\"gauge\":{\"dataPoints\":[";
  bool first = true;
  for (const NumberPoint& point : metric.points) {
    if (!first) out += ',';
    first = false;
    AppendJson(out, point);
  }
  out += ']';
  // Temporality and monotonicity belong to a sum alone; a gauge ends after its points.
  if (metric.isSum) {
    out += ",\"aggregationTemporality\":";
    out += std::to_string(metric.aggregationTemporality);
    out += metric.isMonotonic ? ",\"isMonotonic\":true" : ",\"isMonotonic\":false";
  }
  out += "}}";
}

// The JSON text around the parts of a request: what comes before them and
// after them, without the origin's resource and scope.
struct JsonFrame {
  const char* open;   // up to the resource
  const char* scope;  // between the resource and the scope
  const char* items;  // between the scope and the parts
  const char* close;  // after the parts
};
// RequestSize and AppendRequest both take their text from here, so the computed size and the
// written bytes cannot drift apart. The close text undoes the openings from the inside out: the
// parts array, scope entry, scope array, resource entry, resource array and the request object.
const JsonFrame& FrameOf(RequestKind kind) {
  static const JsonFrame kLogs{"{\"resourceLogs\":[{\"resource\":", ",\"scopeLogs\":[{\"scope\":", ",\"logRecords\":[",
                               "]}]}]}"};
  static const JsonFrame kMetrics{
      "{\"resourceMetrics\":[{\"resource\":", ",\"scopeMetrics\":[{\"scope\":", ",\"metrics\":[", "]}]}]}"};
  return kind == RequestKind::Logs ? kLogs : kMetrics;
}

// ---- protobuf ----

enum WireType { kVarint = 0, kFixed64 = 1, kLength = 2 };

// A varint carries seven bits per byte, and 0 still takes one byte. So 127 needs 1 byte, 128 needs
// 2, and a value with the top bit of 64 set needs 10.
std::size_t VarintSize(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}
// Every field number Velmark writes is below 16: its tag is one byte.
constexpr std::size_t kTagSize = 1;
// Size of a whole length-delimited field: tag, length and content. For 300 bytes of content that
// is 1 + 2 + 300 = 303.
std::size_t LengthFieldSize(std::size_t length) { return kTagSize + VarintSize(length) + length; }
constexpr std::size_t kFixed64FieldSize = kTagSize + 8;

// The lowest seven bits go first, and the high bit of a byte says that another follows. 300
// becomes 0xAC 0x02. Ten bytes are enough for any 64-bit value, since 64 bits make ten groups of
// at most seven.
void PutVarint(std::string& out, std::uint64_t value) {
  char bytes[10];
  std::size_t size = 0;
  while (value >= 0x80) {
    bytes[size++] = static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  bytes[size++] = static_cast<char>(value);
  out.append(bytes, size);
}
// The field number sits above the three bits of the wire type: field 11 as fixed64 is 11 * 8 + 1 =
// 89. Field 16 would already reach 128 and need a second byte, which neither this function nor
// kTagSize provides for.
void PutTag(std::string& out, int field, WireType type) {
  out += static_cast<char>(static_cast<unsigned>(field) << 3 | static_cast<unsigned>(type));
}
void PutFixed64(std::string& out, int field, std::uint64_t value) {
  PutTag(out, field, kFixed64);
  char bytes[8];
  // Shifting by value puts the lowest byte first, as the protocol requires, whatever the byte
  // order of the machine.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  out.append(bytes, 8);
}
void PutDouble(std::string& out, int field, double value) {
  std::uint64_t bits = 0;
  // Copies the bit pattern without converting the number, so NaN and the infinities need no
  // special case here as they do in JSON.
  std::memcpy(&bits, &value, sizeof bits);
  PutFixed64(out, field, bits);
}
// Writes only the header. The caller must append exactly `length` bytes next, or a reader would
// take the following fields from the wrong place.
void PutLength(std::string& out, int field, std::size_t length) {
  PutTag(out, field, kLength);
  PutVarint(out, length);
}
void PutBytes(std::string& out, int field, const std::string& bytes) {
  PutLength(out, field, bytes.size());
  out += bytes;
}
// int64, enumerations and bools: a varint of the two's complement.
void PutVarintField(std::string& out, int field, std::int64_t value) {
  PutTag(out, field, kVarint);
  // A negative value becomes a huge unsigned one and takes the full ten bytes; VarintFieldSize
  // makes the same cast, so its result agrees.
  PutVarint(out, static_cast<std::uint64_t>(value));
}
std::size_t VarintFieldSize(std::int64_t value) { return kTagSize + VarintSize(static_cast<std::uint64_t>(value)); }

// Must mirror PutProtobuf for AnyValue case by case: the result is written as the length ahead of
// the value, so a difference of one byte would corrupt the message around it.
std::size_t ProtobufSize(const AnyValue& value) {
  switch (value.kind) {
    case AnyValue::Kind::String:
    case AnyValue::Kind::Bytes:
      return LengthFieldSize(value.text.size());
    case AnyValue::Kind::Int:
      return VarintFieldSize(value.integer);
    case AnyValue::Kind::Double:
      return kFixed64FieldSize;
    case AnyValue::Kind::Bool:
      // The varint of a bool is 0 or 1 and so always one byte.
      return kTagSize + 1;
  }
  return 0;
}

// The field number is what tells the reader the kind, so a value is written even when it is 0,
// false or empty; leaving it out would lose the kind as well.
void PutProtobuf(std::string& out, const AnyValue& value) {
  switch (value.kind) {
    case AnyValue::Kind::String:
      PutBytes(out, 1, value.text);
      return;
    case AnyValue::Kind::Bytes:
      PutBytes(out, 7, value.text);
      return;
    case AnyValue::Kind::Int:
      PutVarintField(out, 3, value.integer);
      return;
    case AnyValue::Kind::Double:
      PutDouble(out, 4, value.real);
      return;
    case AnyValue::Kind::Bool:
      PutVarintField(out, 2, value.boolean ? 1 : 0);
      return;
  }
}

// Size of the message's content alone. Whoever embeds it adds the tag and length through
// LengthFieldSize.
std::size_t ProtobufSize(const KeyValue& attribute) {
  return LengthFieldSize(attribute.key.size()) + LengthFieldSize(ProtobufSize(attribute.value));
}

// Attributes as the repeated KeyValue field `field`.
std::size_t ProtobufSize(const std::vector<KeyValue>& attributes) {
  // Unlike the single-message sizes, this sum already includes the header of each entry, so
  // callers add it as it is. An empty list takes no bytes.
  std::size_t size = 0;
  for (const KeyValue& attribute : attributes) size += LengthFieldSize(ProtobufSize(attribute));
  return size;
}
// For key "a" with Int 5 the value takes 2 bytes, the key field 3 and the value field 4, so the
// entry's length is 7 and it fills 9 bytes with its own header.
void PutProtobuf(std::string& out, int field, const std::vector<KeyValue>& attributes) {
  for (const KeyValue& attribute : attributes) {
    PutLength(out, field, ProtobufSize(attribute));
    PutBytes(out, 1, attribute.key);
    PutLength(out, 2, ProtobufSize(attribute.value));
    PutProtobuf(out, attribute.value);
  }
}

std::size_t ProtobufSize(const LogRecord& record) {
  return 2 * kFixed64FieldSize + VarintFieldSize(record.severityNumber) + LengthFieldSize(ProtobufSize(record.body)) +
         ProtobufSize(record.attributes);
}
// Field 11 comes before field 2 because the order follows the JSON form; protobuf readers accept
// fields in any order. Whatever is added here must be added to the size above too.
void PutProtobuf(std::string& out, const LogRecord& record) {
  PutFixed64(out, 1, record.timeUnixNano);
  PutFixed64(out, 11, record.observedTimeUnixNano);
  PutVarintField(out, 2, record.severityNumber);
  PutLength(out, 5, ProtobufSize(record.body));
  PutProtobuf(out, record.body);
  PutProtobuf(out, 6, record.attributes);
}

std::size_t ProtobufSize(const NumberPoint& point) {
  // The doubled fixed64 covers the time and the value. asDouble and asInt both take eight bytes,
  // so the size does not depend on isDouble.
  return ProtobufSize(point.attributes) + (point.startTimeUnixNano ? kFixed64FieldSize : 0) + 2 * kFixed64FieldSize;
}
void PutProtobuf(std::string& out, const NumberPoint& point) {
  PutProtobuf(out, 7, point.attributes);
  if (point.startTimeUnixNano) PutFixed64(out, 2, *point.startTimeUnixNano);
  PutFixed64(out, 3, point.timeUnixNano);
  if (point.isDouble) {
    PutDouble(out, 4, point.asDouble);
  } else {
    // An integer point is a fixed eight-byte field, not the varint used for an Int attribute; the
    // cast keeps the two's complement of a negative value.
    PutFixed64(out, 6, static_cast<std::uint64_t>(point.asInt));
  }
}

// The Gauge or Sum message of a metric.
std::size_t DataSize(const Metric& metric) {
  std::size_t size = 0;
  for (const NumberPoint& point : metric.points) size += LengthFieldSize(ProtobufSize(point));
  // The last two bytes are the isMonotonic field, which is written for a sum even when false.
  if (metric.isSum) size += VarintFieldSize(metric.aggregationTemporality) + kTagSize + 1;
  return size;
}
std::size_t ProtobufSize(const Metric& metric) {
  return LengthFieldSize(metric.name.size()) + LengthFieldSize(metric.description.size()) +
         (metric.unit.empty() ? 0 : LengthFieldSize(metric.unit.size())) + LengthFieldSize(DataSize(metric));
}
void PutProtobuf(std::string& out, const Metric& metric) {
  PutBytes(out, 1, metric.name);
  PutBytes(out, 2, metric.description);
  if (!metric.unit.empty()) PutBytes(out, 3, metric.unit);
  // Field 5 holds a gauge and field 7 a sum. Both keep their points in field 1, so one loop serves
  // the two.
  PutLength(out, metric.isSum ? 7 : 5, DataSize(metric));
  for (const NumberPoint& point : metric.points) {
    PutLength(out, 1, ProtobufSize(point));
    PutProtobuf(out, point);
  }
  if (metric.isSum) {
    PutVarintField(out, 2, metric.aggregationTemporality);
    PutVarintField(out, 3, metric.isMonotonic ? 1 : 0);
  }
}

}  // namespace

AnyValue AnyValue::OfText(std::string text) {
  AnyValue value;
  // Protobuf strings must be valid UTF-8, so other text travels as bytes instead. The check has to
  // come before the move, which takes the content out of `text`.
  value.kind = VelmarkTrace::IsUtf8(text) ? Kind::String : Kind::Bytes;
  value.text = std::move(text);
  return value;
}

// Encodes resource and scope once in both wire forms, so that each request only copies them. The
// body reads the members, not the parameters, which have been moved from.
Origin::Origin(std::vector<KeyValue> resource, std::string scopeName, std::string scopeVersion)
    : resource_(std::move(resource)), scopeName_(std::move(scopeName)), scopeVersion_(std::move(scopeVersion)) {
  resourceJson_ = "{\"attributes\":";
  AppendJson(resourceJson_, resource_);
  resourceJson_ += '}';
  scopeJson_ = "{\"name\":";
  AppendJsonString(scopeJson_, scopeName_);
  if (!scopeVersion_.empty()) {
    scopeJson_ += ",\"version\":";
    AppendJsonString(scopeJson_, scopeVersion_);
  }
  scopeJson_ += '}';
  // These two hold message content without an outer tag or length; AppendRequest adds those.
  PutProtobuf(resourceProtobuf_, 1, resource_);
  PutBytes(scopeProtobuf_, 1, scopeName_);
  if (!scopeVersion_.empty()) PutBytes(scopeProtobuf_, 2, scopeVersion_);
}

// In JSON, commas are written only between the metrics of this part, so whoever joins several
// parts must put a comma between them. Protobuf parts carry their own headers and can simply
// follow one another.
void AppendPart(std::string& out, WireForm wire, const Encoded& encoded) {
  if (wire == WireForm::Json) {
    if (!encoded.isMetrics) {
      AppendJson(out, encoded.record);
      return;
    }
    bool first = true;
    for (const Metric& metric : encoded.metrics) {
      if (!first) out += ',';
      first = false;
      AppendJson(out, metric);
    }
    return;
  }
  // Field 2 of ScopeLogs (log_records) and of ScopeMetrics (metrics).
  if (!encoded.isMetrics) {
    PutLength(out, 2, ProtobufSize(encoded.record));
    PutProtobuf(out, encoded.record);
    return;
  }
  for (const Metric& metric : encoded.metrics) {
    PutLength(out, 2, ProtobufSize(metric));
    PutProtobuf(out, metric);
  }
}

// Exact size of what AppendRequest adds for parts of `partBytes` bytes, separators included.
// `kind` matters only for JSON, since both protobuf requests use the same field numbers. With a
// 5-byte scope, a 10-byte resource and 100 bytes of parts, the scope entry is 107, the resource
// entry 12 + 109 = 121 and the request 123.
std::size_t RequestSize(WireForm wire, RequestKind kind, const Origin& origin, std::size_t partBytes) {
  if (wire == WireForm::Json) {
    const JsonFrame& frame = FrameOf(kind);
    return std::strlen(frame.open) + origin.ResourceJson().size() + std::strlen(frame.scope) +
           origin.ScopeJson().size() + std::strlen(frame.items) + partBytes + std::strlen(frame.close);
  }
  // Request { resource_x = 1: { resource = 1, scope_x = 2: { scope = 1, parts } } }
  const std::size_t scopeEntry = LengthFieldSize(origin.ScopeProtobuf().size()) + partBytes;
  const std::size_t resourceEntry = LengthFieldSize(origin.ResourceProtobuf().size()) + LengthFieldSize(scopeEntry);
  return LengthFieldSize(resourceEntry);
}

void AppendRequest(std::string& out, WireForm wire, RequestKind kind, const Origin& origin, const std::string& parts) {
  if (wire == WireForm::Json) {
    const JsonFrame& frame = FrameOf(kind);
    out += frame.open;
    out += origin.ResourceJson();
    out += frame.scope;
    out += origin.ScopeJson();
    out += frame.items;
    out += parts;
    out += frame.close;
    return;
  }
  // Lengths are worked out from the inside out, because each outer one includes the inner header,
  // and then written from the outside in.
  const std::size_t scopeEntry = LengthFieldSize(origin.ScopeProtobuf().size()) + parts.size();
  const std::size_t resourceEntry = LengthFieldSize(origin.ResourceProtobuf().size()) + LengthFieldSize(scopeEntry);
  PutLength(out, 1, resourceEntry);
  PutBytes(out, 1, origin.ResourceProtobuf());
  PutLength(out, 2, scopeEntry);
  PutBytes(out, 1, origin.ScopeProtobuf());
  out += parts;
}

std::string JsonRequestOf(const Origin& origin, const Encoded& encoded) {
  std::string parts;
  AppendPart(parts, WireForm::Json, encoded);
  std::string out;
  // The part is encoded first so that its size is known and the request fits in one allocation.
  out.reserve(
      RequestSize(WireForm::Json, encoded.isMetrics ? RequestKind::Metrics : RequestKind::Logs, origin, parts.size()));
  AppendRequest(out, WireForm::Json, encoded.isMetrics ? RequestKind::Metrics : RequestKind::Logs, origin, parts);
  return out;
}

std::string Gzip(const std::string& bytes) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: zlib could not start");
  }
  // deflateBound is asked after the stream is set up, so it counts the gzip wrapper, and the
  // buffer then has room for the whole result in one deflate call.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const auto written = stream.total_out;
  // The stream is released before the result is checked, so the throw below does not leave zlib's
  // state allocated.
  deflateEnd(&stream);
  // With Z_FINISH only Z_STREAM_END means that the output is complete; Z_OK would mean that the
  // buffer ran out.
  if (result != Z_STREAM_END) throw std::runtime_error("gzip: zlib could not compress the request");
  out.resize(written);
  return out;
}

}  // namespace velmark_otlp

// The partial success of an answer, read as the protocol's types.

#include "VelmarkOtlp/detail/Response.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

namespace velmark_otlp {
namespace {

using nlohmann::json;

Answer Unreadable(std::string why) { return Answer{Answer::Kind::Unreadable, 0, std::move(why)}; }

// A message with a count of zero still makes a partial answer, so the receiver's remark is not
// lost.
Answer Read(std::uint64_t rejected, std::string message) {
  if (rejected == 0 && message.empty()) return Answer{};
  return Answer{Answer::Kind::Partial, rejected, std::move(message)};
}

// A protobuf reader for the little an answer holds.
struct Reader {
  // Held by reference: the string must outlive the reader and stay unchanged while it is read.
  const std::string& bytes;
  std::size_t at = 0;

  bool Done() const { return at >= bytes.size(); }
  bool Varint(std::uint64_t& value) {
    value = 0;
    // Seven bits per byte, lowest group first, and a clear top bit ends the number. Bytes 0x96
    // 0x01 give 22 + (1 << 7) = 150. The shift stops at 63, so a number still unfinished after ten
    // bytes is malformed.
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= bytes.size()) return false;
      const auto byte = static_cast<unsigned char>(bytes[at++]);
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  // Reads the next field: its number and wire type; a length-delimited value
  // lands in `text`, a varint in `number`. False at a malformed field.
  bool Next(std::uint64_t& field, int& wireType, std::uint64_t& number, std::string& text) {
    std::uint64_t tag = 0;
    if (!Varint(tag)) return false;
    // The low three bits are the wire type and the rest is the field number: 0x0a is field 1 of
    // type 2.
    field = tag >> 3;
    wireType = static_cast<int>(tag & 7);
    switch (wireType) {
      case 0:
        return Varint(number);
      case 1:
        // Fixed-width values are stepped over and `number` is left as it was. The subtraction
        // cannot wrap, since `at` stays within the size.
        if (bytes.size() - at < 8) return false;
        at += 8;
        return true;
      case 2: {
        std::uint64_t length = 0;
        // The length is compared with what is left, not added to `at`, because a huge length could
        // wrap that sum past the check.
        if (!Varint(length) || length > bytes.size() - at) return false;
        text.assign(bytes, at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
        return true;
      }
      case 5:
        if (bytes.size() - at < 4) return false;
        at += 4;
        return true;
      default:
        // Groups and undefined wire types end the reading, as there is no length here by which to
        // step over them.
        return false;
    }
  }
};

// ExportLogsServiceResponse / ExportMetricsServiceResponse: field 1 the
// partial success, whose field 1 is the int64 count and field 2 the message.
Answer ReadProtobuf(const std::string& body, const char* countName) {
  Reader response{body};
  std::uint64_t rejected = 0;
  std::string message;
  while (!response.Done()) {
    std::uint64_t field = 0, number = 0;
    int wireType = 0;
    std::string text;
    if (!response.Next(field, wireType, number, text)) return Unreadable("the answer is not protobuf");
    // Other fields have been read past by Next already, so an answer with fields unknown here
    // still parses.
    if (field != 1) continue;
    if (wireType != 2) return Unreadable("its partial success is not a message");
    // `text` is declared in the loop body, so it lives as long as this inner reader. Should the
    // partial success occur twice, later values replace earlier ones and values absent from the
    // later one stay.
    Reader inner{text};
    while (!inner.Done()) {
      std::uint64_t innerField = 0, value = 0;
      int innerType = 0;
      std::string innerText;
      if (!inner.Next(innerField, innerType, value, innerText))
        return Unreadable("its partial success is not protobuf");
      if (innerField == 1) {
        if (innerType != 0) return Unreadable(std::string(countName) + " is not an integer");
        // Protobuf writes a negative int64 as its 64-bit two's complement, so -1 arrives as 2^64 -
        // 1 and lands above the int64 maximum.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return Unreadable(std::string(countName) + " is negative");
        }
        rejected = value;
      } else if (innerField == 2) {
        if (innerType != 2) return Unreadable("errorMessage is not a text");
        message = innerText;
      }
    }
  }
  return Read(rejected, std::move(message));
}

// An int64 of the JSON encoding that counts: an integer number, or its
// decimal text, from 0 to 2^63 - 1.
bool CountOfJson(const json& value, std::uint64_t& count, std::string& why) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Must be tested before is_number_integer, which is true for unsigned numbers as well. A value
  // above kMax drops to the general message at the end.
  if (value.is_number_unsigned()) {
    count = value.get<std::uint64_t>();
    if (count <= kMax) return true;
  } else if (value.is_number_integer()) {
    why = "is negative";
    return false;
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const char* end = text.data() + text.size();
    // The parse must reach `end`, or "12x" would count as 12. On failure `count` may hold a
    // partial result, so the caller must use it only after true.
    const auto parsed = std::from_chars(text.data(), end, count);
    if (!text.empty() && text[0] != '-' && text[0] != '+' && parsed.ec == std::errc() && parsed.ptr == end &&
        count <= kMax) {
      return true;
    }
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("0123456789", 1) == std::string::npos) {
      why = "is negative";
      return false;
    }
  }
  // The value is quoted as JSON, for example "is 3.5, not an integer from 0 to 2^63 - 1".
  why = "is " + value.dump() + ", not an integer from 0 to 2^63 - 1";
  return false;
}

Answer ReadJson(const std::string& body, const char* countName, const char* countSnakeName) {
  // With exceptions turned off, malformed text yields a discarded value instead of a throw, and
  // the next line tests for it.
  const json response = json::parse(body, nullptr, false);
  if (response.is_discarded() || !response.is_object()) return Unreadable("the answer is not a JSON object");
  // The camel-case name wins when both are there; the snake-case one is looked up only in its
  // absence. The count and the message follow the same pattern.
  auto partial = response.find("partialSuccess");
  if (partial == response.end()) partial = response.find("partial_success");
  if (partial == response.end() || partial->is_null()) return Answer{};
  if (!partial->is_object()) return Unreadable("its partialSuccess is not an object");
  std::uint64_t rejected = 0;
  auto count = partial->find(countName);
  if (count == partial->end()) count = partial->find(countSnakeName);
  // A missing or null count leaves `rejected` at zero, so the message alone then decides whether
  // the answer is partial.
  if (count != partial->end() && !count->is_null()) {
    std::string why;
    if (!CountOfJson(*count, rejected, why)) return Unreadable(std::string(countName) + " " + why);
  }
  std::string message;
  auto text = partial->find("errorMessage");
  if (text == partial->end()) text = partial->find("error_message");
  if (text != partial->end() && !text->is_null()) {
    if (!text->is_string()) return Unreadable("errorMessage is not a text");
    message = text->get<std::string>();
  }
  return Read(rejected, std::move(message));
}

}  // namespace

// An empty body is a full success, which is also how protobuf encodes a message with no fields
// set. Without a content type the body is read as protobuf. A type naming neither format leaves
// the default answer, the same one Read gives when nothing was rejected. The match is
// case-sensitive.
Answer ReadAnswer(const std::string& body, const std::string& contentType, RequestKind kind) {
  if (body.empty()) return Answer{};
  const bool logs = kind == RequestKind::Logs;
  const char* countName = logs ? "rejectedLogRecords" : "rejectedDataPoints";
  Answer answer;
  if (contentType.find("json") != std::string::npos) {
    answer = ReadJson(body, countName, logs ? "rejected_log_records" : "rejected_data_points");
  } else if (contentType.empty() || contentType.find("protobuf") != std::string::npos) {
    answer = ReadProtobuf(body, countName);
  }
  if (answer.kind == Answer::Kind::Unreadable) answer.message = "its partial success cannot be read: " + answer.message;
  return answer;
}

}  // namespace velmark_otlp

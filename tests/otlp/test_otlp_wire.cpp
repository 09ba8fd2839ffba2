// The wire forms: the typed records written as OTLP/JSON and as protobuf
// (the two from the same records, checked against each other through the
// field table that writes whole requests), request sizes, what an answer's
// partial success says, gzip and base64.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "VelmarkOtlp/OtlpEncoder.h"
#include "VelmarkOtlp/Wire.h"
#include "VelmarkOtlp/detail/JsonRequest.h"
#include "VelmarkOtlp/detail/Response.h"

namespace {

using velmark_otlp::Encoded;
using velmark_otlp::Json;
using velmark_otlp::RequestKind;
using velmark_otlp::WireForm;
namespace host = moxcore::host;

// Takes ints so that a braced list can mix hex values above 0x7f with character literals without a
// narrowing error; zero bytes are kept.
std::string Bytes(const std::vector<int>& values) {
  std::string out;
  for (const int value : values) out += static_cast<char>(value);
  return out;
}

// One output of every kind the encoder makes, with every kind of value:
// typed items (an int, a double kept beside its text, a bool), bytes that
// are not UTF-8, a sum with context on its points, gauges with the special
// doubles, and a resource with the run id.
std::vector<Encoded> EveryKindOfRecord(velmark_otlp::OtlpEncoder& encoder) {
  host::EventOutput device{"APP", "Hardware", "info", "gpu-logical-device", 2, {}};
  device.items.push_back({"mox", "gpu_device_index", "3", 0});
  device.items.push_back({"mox", "gpu_device_version", "12.199999999999999", 1});
  device.items.push_back({"mox", "gpu_device_integrated", "true", 0});
  // The length is given because the text ends in a zero byte, which a plain C string would lose:
  // "GPU ", 0xff and 0x00 make 6 bytes.
  device.items.push_back({"mox", "gpu_device_name", std::string("GPU \xff\0", 6), 0});
  host::GroupOutput interop{
      "GPUConfiguration",
      "display_renderer_interop",
      false,
      "",
      "",
      {{"DisplayFramework", "GL"}, {"RendererFramework", "CUDA"}, {"Device", "3"}, {"Host", "0"}}};
  std::vector<Encoded> encoded;
  // Near this time the values a double can hold are 256 apart, so a writer that passed it through
  // a double would change it and no longer agree with the other form.
  encoded.push_back(encoder.Encode(device, 1, 1700000000000000001));
  encoded.push_back(encoder.Encode(host::RecordOutput{"Area", "Name", "v", "detail"}, 2, 2));
  encoded.push_back(encoder.Encode(interop, 3, 3));
  encoded.push_back(encoder.Encode(host::MarkerOutput{"gpu-env", "a", true, "b"}, 4, 4));
  encoded.push_back(encoder.Encode(host::ActivityOutput{true, "VX::KernelLoad", 0}, 5, 5));
  encoded.push_back(encoder.Encode(host::TaskOutput{"cpu-bound", -500}, 6, 6));
  encoded.push_back(
      encoder.Encode(VelmarkOtlp::ResultOutput{"GetSessionLoggingValue",
                                               R"({"count":3,"min":-1.5,"max":"inf","average":"nan","stddev":0.25})"},
                     7, 7));
  encoded.push_back(encoder.Encode(VelmarkOtlp::ResultOutput{"GetOther", "[1,2]"}, 8, 8));
  return encoded;
}

RequestKind KindOf(const Encoded& encoded) { return encoded.isMetrics ? RequestKind::Metrics : RequestKind::Logs; }

// The kind is taken from the first part, so `parts` must not be empty and must not mix logs with
// metrics; nothing here checks the other parts.
std::string RequestOf(WireForm wire, const velmark_otlp::Origin& origin, const std::vector<Encoded>& parts) {
  std::string items;
  for (const Encoded& part : parts) {
    if (wire == WireForm::Json && !items.empty()) items += ',';
    velmark_otlp::AppendPart(items, wire, part);
  }
  std::string body;
  velmark_otlp::AppendRequest(body, wire, KindOf(parts.front()), origin, items);
  // The size is worked out from the length of the items without writing them, so each request
  // built here also holds that sum against the bytes really written.
  EXPECT_EQ(body.size(), velmark_otlp::RequestSize(wire, KindOf(parts.front()), origin, items.size()));
  return body;
}

// The protobuf written from the records is, byte for byte, what the field
// table makes of their JSON form: one field, one number and one type in both.
TEST(OtlpWire, BothFormsOfATypedRecordSayTheSame) {
  velmark_otlp::OtlpResource resource{"host", "linux-x86_64", "1.0", "0.1.0"};
  resource.attributes = {{"deployment", "test"}};
  velmark_otlp::OtlpEncoder encoder(resource, 1, 7);
  const auto& origin = *encoder.OriginOf();
  const std::vector<Encoded> records = EveryKindOfRecord(encoder);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string json = RequestOf(WireForm::Json, origin, {records[i]});
    // A field added to one writer but not to the other shows up here; a mistake made alike in both
    // does not, which is why a test further down spells out the expected bytes.
    EXPECT_EQ(velmark_otlp::ProtobufOfJson(Json::parse(json), KindOf(records[i])),
              RequestOf(WireForm::Protobuf, origin, {records[i]}))
        << "record " << i << ": " << json;
  }
  // Several parts in one request, as the batches hold them.
  const std::vector<Encoded> logs = {records[0], records[1], records[3]};
  EXPECT_EQ(velmark_otlp::ProtobufOfJson(Json::parse(RequestOf(WireForm::Json, origin, logs)), RequestKind::Logs),
            RequestOf(WireForm::Protobuf, origin, logs));
}

TEST(OtlpWire, LogRecordsCarryTheirObservedTime) {
  velmark_otlp::OtlpEncoder encoder(velmark_otlp::OtlpResource{}, 1, std::nullopt);
  const Json request = Json::parse(encoder.Line(host::RecordOutput{"Area", "Name", "v", ""}, 1, 1234));
  const Json& record = request["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0];
  // OTLP/JSON writes 64-bit times as decimal strings, so the comparison is with text and not with
  // a number.
  EXPECT_EQ(record.at("timeUnixNano"), "1234");
  EXPECT_EQ(record.at("observedTimeUnixNano"), "1234");
}

struct AnswerCase {
  // Becomes part of the test's name, so it may hold just letters, digits and underscores and must
  // differ from case to case.
  const char* name;
  std::string body;
  const char* contentType;
  RequestKind kind;
  velmark_otlp::Answer::Kind expected;
  std::uint64_t rejected;
  const char* said;  // in the message
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

// The counts of a partial success are the protocol's int64: anything else
// is an answer that cannot be read, never a full success.
TEST_P(Answers, PartialSuccessIsReadAsTheProtocolsIntegers) {
  const AnswerCase& c = GetParam();
  const velmark_otlp::Answer answer = velmark_otlp::ReadAnswer(c.body, c.contentType, c.kind);
  EXPECT_EQ(answer.kind, c.expected) << answer.message;
  EXPECT_EQ(answer.rejected, c.rejected);
  EXPECT_NE(answer.message.find(c.said), std::string::npos) << answer.message;
}

using K = velmark_otlp::Answer::Kind;
const char kJson[] = "application/json; charset=utf-8";
const char kProtobuf[] = "application/x-protobuf";
// In the protobuf bodies 0x0a opens the partial success and the next byte is its length: after 0a
// 05 come 5 bytes, of which 08 03 is the count 3 and 12 01 'm' the message. The negative count is
// -1 as a ten-byte varint. ProtobufCountNotAVarint gives the count the wire type of a string, and
// ProtobufPastItsEnd promises 9 bytes but has one. The largest count taken is 2^63 - 1; one more
// is unreadable. An unreadable answer reports 0 rejected.
INSTANTIATE_TEST_SUITE_P(
    Otlp, Answers,
    ::testing::Values(
        AnswerCase{"EmptyBody", "", kProtobuf, RequestKind::Logs, K::Accepted, 0, ""},
        AnswerCase{"EmptyJsonObject", "{}", kJson, RequestKind::Logs, K::Accepted, 0, ""},
        AnswerCase{"JsonString", R"({"partialSuccess":{"rejectedDataPoints":"4","errorMessage":"no"}})", kJson,
                   RequestKind::Metrics, K::Partial, 4, "no"},
        AnswerCase{"JsonNumber", R"({"partialSuccess":{"rejectedLogRecords":5}})", kJson, RequestKind::Logs, K::Partial,
                   5, ""},
        AnswerCase{"JsonZeroWithMessage", R"({"partialSuccess":{"rejectedLogRecords":"0","errorMessage":"slow"}})",
                   kJson, RequestKind::Logs, K::Partial, 0, "slow"},
        AnswerCase{"JsonLargest", R"({"partialSuccess":{"rejectedLogRecords":"9223372036854775807"}})", kJson,
                   RequestKind::Logs, K::Partial, 9223372036854775807u, ""},
        AnswerCase{"JsonFraction", R"({"partialSuccess":{"rejectedLogRecords":5.0}})", kJson, RequestKind::Logs,
                   K::Unreadable, 0, "rejectedLogRecords is 5.0"},
        AnswerCase{"JsonFractionText", R"({"partialSuccess":{"rejectedLogRecords":"5.0"}})", kJson, RequestKind::Logs,
                   K::Unreadable, 0, "rejectedLogRecords"},
        AnswerCase{"JsonBeyondInt64", R"({"partialSuccess":{"rejectedLogRecords":"9223372036854775808"}})", kJson,
                   RequestKind::Logs, K::Unreadable, 0, "not an integer from 0"},
        AnswerCase{"JsonNumberBeyondInt64", R"({"partialSuccess":{"rejectedLogRecords":18446744073709551615}})", kJson,
                   RequestKind::Logs, K::Unreadable, 0, "rejectedLogRecords"},
        AnswerCase{"JsonNegative", R"({"partialSuccess":{"rejectedLogRecords":-1}})", kJson, RequestKind::Logs,
                   K::Unreadable, 0, "negative"},
        AnswerCase{"JsonNotJson", "{partial", kJson, RequestKind::Logs, K::Unreadable, 0, "not a JSON object"},
        AnswerCase{"Protobuf", Bytes({0x0a, 0x05, 0x08, 0x03, 0x12, 0x01, 'm'}), kProtobuf, RequestKind::Logs,
                   K::Partial, 3, "m"},
        AnswerCase{"ProtobufNegative",
                   Bytes({0x0a, 0x0b, 0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}), kProtobuf,
                   RequestKind::Logs, K::Unreadable, 0, "negative"},
        AnswerCase{"ProtobufCountNotAVarint", Bytes({0x0a, 0x02, 0x0a, 0x00}), kProtobuf, RequestKind::Logs,
                   K::Unreadable, 0, "not an integer"},
        AnswerCase{"ProtobufPastItsEnd", Bytes({0x0a, 0x09, 0x08}), "", RequestKind::Logs, K::Unreadable, 0,
                   "not protobuf"},
        AnswerCase{"AnotherContentType", "OK", "text/plain", RequestKind::Logs, K::Accepted, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OtlpWire, WholeRequestsUseTheProtocolsFieldNumbersAndTypes) {
  const Json request =
      Json::parse(R"({"resourceLogs":[{"resource":{"attributes":[{"key":"a","value":{"stringValue":"b"}}]},
      "scopeLogs":[{"logRecords":[{"timeUnixNano":"1","severityNumber":9,"body":{"intValue":"-1"}}]}]}]})");
  // Each length covers what is nested in it: 0x28 = 40 is the resource's 12 bytes plus the 28 of
  // scopeLogs; the log record's 0x18 = 24 is 9 for the time, 2 for the severity and 13 for the
  // body. The time is a fixed eight bytes, lowest first, while intValue -1 is a varint of ten
  // bytes.
  const std::string expected =
      Bytes({0x0a, 0x28,                                                             // resourceLogs
             0x0a, 0x0a, 0x0a, 0x08, 0x0a, 0x01, 'a',  0x12, 0x03, 0x0a, 0x01, 'b',  // resource
             0x12, 0x1a, 0x12, 0x18,                                                 // scopeLogs, logRecords
             0x09, 1,    0,    0,    0,    0,    0,    0,    0,                      // timeUnixNano
             0x10, 0x09,                                                             // severityNumber
             0x2a, 0x0b, 0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01});
  EXPECT_EQ(velmark_otlp::ProtobufOfJson(request, velmark_otlp::RequestKind::Logs), expected);

  const Json point = Json::parse(R"({"resourceMetrics":[{"scopeMetrics":[{"metrics":[{"sum":{"dataPoints":[
      {"asInt":"-2","asDouble":"NaN"}],"isMonotonic":true}}]}]}]})");
  const std::string bytes = velmark_otlp::ProtobufOfJson(point, velmark_otlp::RequestKind::Metrics);
  // Tag 0x31 is field 6 with eight fixed bytes, and -2 is fe followed by seven ff, lowest byte
  // first. A search is enough, as nesting is checked above.
  EXPECT_NE(bytes.find(Bytes({0x31, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})), std::string::npos)
      << "asInt is sfixed64";
  EXPECT_NE(bytes.find(Bytes({0x18, 0x01})), std::string::npos) << "isMonotonic";

  // A misspelled key throws instead of being left out, so that a field cannot get lost without
  // notice.
  EXPECT_THROW(velmark_otlp::ProtobufOfJson(Json::parse(R"({"resourceLogs":[{"resorce":{}}]})"),
                                            velmark_otlp::RequestKind::Logs),
               std::invalid_argument);
  // The time is unsigned, so a negative one must throw and not wrap round to a huge value.
  EXPECT_THROW(velmark_otlp::ProtobufOfJson(Json::parse(R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[
                   {"timeUnixNano":"-1"}]}]}]})"),
                                            velmark_otlp::RequestKind::Logs),
               std::invalid_argument);
}

std::string Gunzip(const std::string& bytes) {
  z_stream stream{};
  // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer, so data
  // in zlib's own wrapping would not inflate.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  // The text is inflated in one call with Z_FINISH, so it must fit this 1 MiB; a longer one would
  // not reach Z_STREAM_END.
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer to what was written, or the zero bytes after it would spoil the comparison.
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

TEST(OtlpWire, GzipAndBase64ReadBack) {
  std::string text;
  // 7 and 256 share no factor, so 256 steps run through every byte value, zero included; 5000
  // steps do so 19 times over.
  for (int i = 0; i < 5000; ++i) text += static_cast<char>(i * 7 % 256);
  EXPECT_EQ(Gunzip(velmark_otlp::Gzip(text)), text);
  // Four characters carry 24 bits, so AP8A is 00 ff 00, and /w supplies the last ff; the padding
  // may be left out, as the next line shows.
  EXPECT_EQ(velmark_otlp::Unbase64("AP8A/w=="), Bytes({0, 255, 0, 255}));
  EXPECT_EQ(velmark_otlp::Unbase64("AP8A/w"), Bytes({0, 255, 0, 255}));
  EXPECT_FALSE(velmark_otlp::Unbase64("A*=="));
  // One character carries 6 bits, too few for a byte, so it is refused rather than read as empty.
  EXPECT_FALSE(velmark_otlp::Unbase64("A"));
}

}  // namespace

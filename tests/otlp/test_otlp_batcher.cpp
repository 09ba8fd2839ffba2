// Request assembly: outputs gathered into requests of one origin, each at
// most the size limit (an output larger than it alone) and at most the
// item limit; the halves a 413 answer asks for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VelmarkOtlp/OtlpEncoder.h"
#include "VelmarkOtlp/Requests.h"
#include "VelmarkOtlp/detail/JsonRequest.h"

namespace {

using velmark_otlp::Batcher;
using velmark_otlp::Encoded;
using velmark_otlp::Json;
using velmark_otlp::Request;
using velmark_otlp::RequestKind;
using velmark_otlp::WireForm;
namespace host = moxcore::host;

// Records of one size: the same texts on lines 1000 to 9999.
Encoded Record(velmark_otlp::OtlpEncoder& encoder, int line, std::size_t valueBytes = 40) {
  return encoder.Encode(host::RecordOutput{"Area", "Name", std::string(valueBytes, 'v'), ""}, 1000 + line, 1);
}

Encoded Blits(velmark_otlp::OtlpEncoder& encoder, int line) {
  return encoder.Encode(
      host::GroupOutput{"GPUConfiguration", "frame_blit_time", false, "", "", {{"11.11___16.67", "4"}}}, 1000 + line,
      1);
}

struct Emitted {
  std::vector<Request> requests;
  Batcher Make(WireForm wire, std::size_t maxItems, std::size_t maxBytes) {
    return Batcher(wire, wire, {maxItems, maxBytes}, [this](const Request& request) {
      requests.push_back(request);
      return true;
    });
  }
  std::vector<std::size_t> Parts() const {
    std::vector<std::size_t> parts;
    for (const Request& request : requests) parts.push_back(request.Parts());
    return parts;
  }
};

class Limits : public ::testing::TestWithParam<WireForm> {};

// A request takes the next output only when the whole request, with it,
// stays within the limit: a limit of exactly three outputs' request holds
// three, one byte less holds two. What is written is what was counted.
TEST_P(Limits, ARequestIsFilledToTheByteAndNeverPastIt) {
  velmark_otlp::OtlpEncoder encoder(velmark_otlp::OtlpResource{}, 0, std::nullopt);
  Request three(RequestKind::Logs, GetParam(), encoder.OriginOf());
  for (int i = 0; i < 3; ++i) {
    std::string part;
    velmark_otlp::AppendPart(part, GetParam(), Record(encoder, i));
    three.AddPart(part, true);
  }
  const std::size_t exact = three.Size();
  ASSERT_EQ(three.Body().size(), exact);

  for (const auto& [limit, expected] :
       {std::pair<std::size_t, std::vector<std::size_t>>{exact, {3, 3, 1}}, {exact - 1, {2, 2, 2, 1}}}) {
    Emitted emitted;
    Batcher batcher = emitted.Make(GetParam(), 512, limit);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(batcher.Add(encoder.OriginOf(), Record(encoder, i)));
    ASSERT_TRUE(batcher.Flush());
    EXPECT_EQ(emitted.Parts(), expected) << "limit " << limit;
    for (const Request& request : emitted.requests) {
      EXPECT_LE(request.Body().size(), limit);
      EXPECT_EQ(request.Body().size(), request.Size());
    }
  }
}

// An output whose request alone passes the limit goes alone, between the
// request before it and the one after.
TEST_P(Limits, AnOutputLargerThanTheLimitGoesAlone) {
  velmark_otlp::OtlpEncoder encoder(velmark_otlp::OtlpResource{}, 0, std::nullopt);
  Emitted emitted;
  Batcher batcher = emitted.Make(GetParam(), 512, 2000);
  ASSERT_TRUE(batcher.Add(encoder.OriginOf(), Record(encoder, 1)));
  ASSERT_TRUE(batcher.Add(encoder.OriginOf(), Record(encoder, 2, 5000)));
  ASSERT_TRUE(batcher.Add(encoder.OriginOf(), Record(encoder, 3)));
  ASSERT_TRUE(batcher.Flush());
  ASSERT_EQ(emitted.Parts(), (std::vector<std::size_t>{1, 1, 1}));
  EXPECT_GT(emitted.requests[1].Size(), 5000u);
}

INSTANTIATE_TEST_SUITE_P(Otlp, Limits, ::testing::Values(WireForm::Json, WireForm::Protobuf),
                         [](const auto& info) { return info.param == WireForm::Json ? "Json" : "Protobuf"; });

// The body of a request in the JSON form, parsed.
Json Parsed(const Request& request) { return Json::parse(request.Body()); }

std::vector<std::int64_t> LineNumbers(const Json& request) {
  std::vector<std::int64_t> lines;
  for (const auto& record : request["resourceLogs"][0]["scopeLogs"][0]["logRecords"]) {
    for (const auto& attribute : record.at("attributes")) {
      if (attribute.at("key") == "velmark.line")
        lines.push_back(std::stoll(attribute["value"]["intValue"].get<std::string>()));
    }
  }
  return lines;
}

TEST(OtlpBatcher, ItemsLogsAndMetricsApartAndOneOriginARequest) {
  velmark_otlp::OtlpEncoder first(velmark_otlp::OtlpResource{}, 0, 1);
  velmark_otlp::OtlpEncoder second(velmark_otlp::OtlpResource{}, 0, 2);
  Emitted emitted;
  Batcher batcher = emitted.Make(WireForm::Json, 3, std::size_t{1} << 20);
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(batcher.Add(first.OriginOf(), Record(first, i)));
  ASSERT_TRUE(batcher.Add(first.OriginOf(), Blits(first, 5)));
  ASSERT_TRUE(batcher.Add(second.OriginOf(), Record(second, 6)));
  ASSERT_TRUE(batcher.Flush());
  // Three records (full), then at the change of run: the last record of the
  // first run, its metrics, and the second run's record at the end.
  ASSERT_EQ(emitted.requests.size(), 4u);
  EXPECT_EQ(LineNumbers(Parsed(emitted.requests[0])), (std::vector<std::int64_t>{1001, 1002, 1003}));
  EXPECT_EQ(LineNumbers(Parsed(emitted.requests[1])), (std::vector<std::int64_t>{1004}));
  EXPECT_EQ(emitted.requests[2].Kind(), RequestKind::Metrics);
  EXPECT_EQ(emitted.requests[3].OriginOf(), second.OriginOf());
  EXPECT_EQ(Parsed(emitted.requests[3])["resourceLogs"][0]["resource"]["attributes"].back()["value"]["intValue"], "2");
}

// A 413 answer sends each half again: the halves hold the parts in order,
// are whole requests of their own, and count only the outputs handed over.
TEST(OtlpBatcher, HalvesKeepThePartsInOrder) {
  velmark_otlp::OtlpEncoder encoder(velmark_otlp::OtlpResource{}, 0, std::nullopt);
  for (const WireForm wire : {WireForm::Json, WireForm::Protobuf}) {
    Request request(RequestKind::Logs, wire, encoder.OriginOf());
    for (int i = 1; i <= 5; ++i) {
      std::string part;
      velmark_otlp::AppendPart(part, wire, Record(encoder, i));
      request.AddPart(part, i != 5);  // the last as the exporter's own drop count would be
    }
    const auto [front, back] = request.Halves();
    EXPECT_EQ(front.Parts(), 2u);
    EXPECT_EQ(back.Parts(), 3u);
    EXPECT_EQ(front.Outputs() + back.Outputs(), 4u);
    EXPECT_EQ(back.Outputs(), 2u);
    EXPECT_EQ(front.Body().size(), front.Size());
    if (wire == WireForm::Json) {
      EXPECT_EQ(LineNumbers(Parsed(front)), (std::vector<std::int64_t>{1001, 1002}));
      EXPECT_EQ(LineNumbers(Parsed(back)), (std::vector<std::int64_t>{1003, 1004, 1005}));
      const auto [one, two] = front.Halves();
      EXPECT_EQ(LineNumbers(Parsed(one)), (std::vector<std::int64_t>{1001}));
      EXPECT_EQ(LineNumbers(Parsed(two)), (std::vector<std::int64_t>{1002}));
    } else {
      Request whole(RequestKind::Logs, WireForm::Protobuf, encoder.OriginOf());
      for (int i = 3; i <= 5; ++i) {
        std::string part;
        velmark_otlp::AppendPart(part, wire, Record(encoder, i));
        whole.AddPart(part, true);
      }
      EXPECT_EQ(back.Body(), whole.Body());
    }
  }
}

TEST(OtlpBatcher, ARequestThatCannotBeEmittedStopsTheBatcher) {
  velmark_otlp::OtlpEncoder encoder(velmark_otlp::OtlpResource{}, 0, std::nullopt);
  int calls = 0;
  Batcher batcher(WireForm::Json, WireForm::Json, {2, std::size_t{1} << 20}, [&calls](const Request&) {
    ++calls;
    return false;
  });
  EXPECT_TRUE(batcher.Add(encoder.OriginOf(), Record(encoder, 1)));
  EXPECT_FALSE(batcher.Add(encoder.OriginOf(), Record(encoder, 2)));
  EXPECT_EQ(calls, 1);
}

}  // namespace

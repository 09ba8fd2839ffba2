// The OTLP encoder's own rules, below what the schema test sees from whole
// runs: texts that are not UTF-8, aggregate reports that do not hold counts,
// the intervals of successive reports, stored run times and base64.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "VelmarkOtlp/detail/OtlpEncoder.h"
#include "VelmarkOtlp/detail/TraceTexts.h"

namespace {

using velmark_otlp::OtlpEncoder;
using velmark_otlp::OtlpResource;
namespace host = moxcore::host;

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
    EXPECT_EQ(attributes["velmark.item.11.11___16.67"]["stringValue"], param.count);
  }
}

// The counts become metrics once, from the record: the aggregate event of
// the same flush, which may repeat counts a flush without a logger kept, is
// a log record with its items as texts, whatever they hold.
TEST(OtlpEncoder, AggregateEventsAreLogRecords) {
  OtlpEncoder encoder(OtlpResource{}, 100, std::nullopt);
  const std::string line = encoder.Line(BlitEvent("12"), 1, 200);
  ASSERT_TRUE(nlohmann::json::parse(line).contains("resourceLogs")) << line;
  auto attributes = LogAttributes(line);
  EXPECT_EQ(attributes["velmark.item.mox.display_blit_60_90_fps_count"]["stringValue"], "12");
  EXPECT_EQ(nlohmann::json::parse(line)["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0]["body"]["stringValue"],
            "event:OPERATIONAL/Performance/info/aggregated-blit-performance");
}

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
            velmark_otlp::Base64("eventgroup:Area/Event/g\xff"));
}

struct TimeCase {
  const char* text;
  std::optional<std::uint64_t> nanos;
};

class StoredTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(StoredTimes, UnixNanoOfUtc) { EXPECT_EQ(velmark_otlp::UnixNanoOfUtc(GetParam().text), GetParam().nanos); }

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
  for (const auto& [text, encoded] : vectors) EXPECT_EQ(velmark_otlp::Base64(text), encoded) << text;
}

}  // namespace

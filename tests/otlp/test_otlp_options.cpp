// The exporter's configuration: the standard variables, the headers they
// give (checked after percent-decoding), and the texts of messages (URLs
// without their secrets).

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VelmarkOtlp/Exporter.h"

namespace {

using VelmarkOtlp::Options;

constexpr char kSecret[] = "s3cr3t-api-key";

// ---- configuration ----

struct VariablesCase {
  const char* name;
  std::map<std::string, std::string> variables;
  std::string logsEndpoint;
  std::string metricsEndpoint;
  VelmarkOtlp::Protocol logsProtocol;
  std::vector<VelmarkOtlp::Header> metricsHeaders;
  long long logsTimeoutMs;
  bool metricsGzip;
  std::string serviceName;
  std::size_t problems;
};

class FromVariables : public ::testing::TestWithParam<VariablesCase> {};

const char* Lookup(const char* name, void* context) {
  const auto& variables = *static_cast<const std::map<std::string, std::string>*>(context);
  const auto found = variables.find(name);
  return found == variables.end() ? nullptr : found->second.c_str();
}

TEST_P(FromVariables, GivesTheOptionsTheSdksGive) {
  const VariablesCase& c = GetParam();
  std::vector<std::string> problems;
  auto variables = c.variables;
  const Options options = Options::FromVariables(&Lookup, &variables, &problems);
  EXPECT_EQ(options.logs.endpoint, c.logsEndpoint);
  EXPECT_EQ(options.metrics.endpoint, c.metricsEndpoint);
  EXPECT_EQ(options.logs.protocol, c.logsProtocol);
  EXPECT_EQ(options.metrics.headers, c.metricsHeaders);
  EXPECT_EQ(options.logs.timeout.count(), c.logsTimeoutMs);
  EXPECT_EQ(options.metrics.gzip, c.metricsGzip);
  EXPECT_EQ(options.serviceName, c.serviceName);
  EXPECT_EQ(problems.size(), c.problems);
  for (const auto& problem : problems) EXPECT_EQ(problem.find(kSecret), std::string::npos) << problem;
}

using P = VelmarkOtlp::Protocol;
INSTANTIATE_TEST_SUITE_P(
    Otlp, FromVariables,
    ::testing::Values(VariablesCase{"Defaults",
                                    {},
                                    "http://localhost:4318/v1/logs",
                                    "http://localhost:4318/v1/metrics",
                                    P::HttpProtobuf,
                                    {},
                                    10000,
                                    false,
                                    "",
                                    0},
                      VariablesCase{"BaseEndpointGetsThePaths",
                                    {{"OTEL_EXPORTER_OTLP_ENDPOINT", "https://collector:4318/"}},
                                    "https://collector:4318/v1/logs",
                                    "https://collector:4318/v1/metrics",
                                    P::HttpProtobuf,
                                    {},
                                    10000,
                                    false,
                                    "",
                                    0},
                      VariablesCase{"PerSignalEndpointIsTakenAsItIs",
                                    {{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://a:4318"},
                                     {"OTEL_EXPORTER_OTLP_LOGS_ENDPOINT", "http://b:9999/custom"}},
                                    "http://b:9999/custom",
                                    "http://a:4318/v1/metrics",
                                    P::HttpProtobuf,
                                    {},
                                    10000,
                                    false,
                                    "",
                                    0},
                      VariablesCase{"PerSignalSettingsWin",
                                    {{"OTEL_EXPORTER_OTLP_PROTOCOL", "http/protobuf"},
                                     {"OTEL_EXPORTER_OTLP_LOGS_PROTOCOL", "http/json"},
                                     {"OTEL_EXPORTER_OTLP_TIMEOUT", "2500"},
                                     {"OTEL_EXPORTER_OTLP_METRICS_COMPRESSION", "gzip"}},
                                    "http://localhost:4318/v1/logs",
                                    "http://localhost:4318/v1/metrics",
                                    P::HttpJson,
                                    {},
                                    2500,
                                    true,
                                    "",
                                    0},
                      VariablesCase{"HeadersArePercentDecoded",
                                    {{"OTEL_EXPORTER_OTLP_HEADERS", " api-key = s3cr3t-api-key , x-team=a%20b%2Cc "}},
                                    "http://localhost:4318/v1/logs",
                                    "http://localhost:4318/v1/metrics",
                                    P::HttpProtobuf,
                                    {{"api-key", kSecret}, {"x-team", "a b,c"}},
                                    10000,
                                    false,
                                    "",
                                    0},
                      VariablesCase{"BrokenHeaderIsLeftOutWithoutItsValue",
                                    {{"OTEL_EXPORTER_OTLP_HEADERS", "api-key=s3cr3t-api-key%zz,ok=1,novalue"}},
                                    "http://localhost:4318/v1/logs",
                                    "http://localhost:4318/v1/metrics",
                                    P::HttpProtobuf,
                                    {{"ok", "1"}},
                                    10000,
                                    false,
                                    "",
                                    // once, though both signals read it
                                    1},
                      VariablesCase{"UnsupportedValuesKeepTheDefaults",
                                    {{"OTEL_EXPORTER_OTLP_PROTOCOL", "grpc"},
                                     {"OTEL_EXPORTER_OTLP_TIMEOUT", "10s"},
                                     {"OTEL_EXPORTER_OTLP_COMPRESSION", "zstd"}},
                                    "http://localhost:4318/v1/logs",
                                    "http://localhost:4318/v1/metrics",
                                    P::HttpProtobuf,
                                    {},
                                    10000,
                                    false,
                                    "",
                                    // each once, though both signals read them
                                    3},
                      VariablesCase{
                          "ServiceNameWinsOverTheResourceAttribute",
                          {{"OTEL_RESOURCE_ATTRIBUTES", "service.name=from-attributes,deployment.environment=test"},
                           {"OTEL_SERVICE_NAME", "render-farm"}},
                          "http://localhost:4318/v1/logs",
                          "http://localhost:4318/v1/metrics",
                          P::HttpProtobuf,
                          {},
                          10000,
                          false,
                          "render-farm",
                          0},
                      VariablesCase{"ServiceNameFromTheResourceAttribute",
                                    {{"OTEL_RESOURCE_ATTRIBUTES", "service.name=from%20attributes"}},
                                    "http://localhost:4318/v1/logs",
                                    "http://localhost:4318/v1/metrics",
                                    P::HttpProtobuf,
                                    {},
                                    10000,
                                    false,
                                    "from attributes",
                                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// The outbox's variables: its directory, and limits that are positive
// numbers (in bytes, in seconds), or stay at their defaults, said.
TEST(OtlpOptions, TheOutboxVariables) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::string directory;
    std::uint64_t maxBytes;
    long long maxAgeSeconds;
    std::size_t problems;
  };
  const std::uint64_t bytes = std::uint64_t{64} << 20;
  const long long week = 7 * 24 * 3600;
  const Case cases[] = {
      {{}, "", bytes, week, 0},
      {{{"VELMARK_OTLP_OUTBOX", "/var/cache/app/outbox"},
        {"VELMARK_OTLP_OUTBOX_MAX_BYTES", "1048576"},
        {"VELMARK_OTLP_OUTBOX_MAX_AGE", " 3600 "}},
       "/var/cache/app/outbox",
       1048576,
       3600,
       0},
      {{{"VELMARK_OTLP_OUTBOX_MAX_BYTES", "0"}, {"VELMARK_OTLP_OUTBOX_MAX_AGE", "-5"}}, "", bytes, week, 2},
      {{{"VELMARK_OTLP_OUTBOX_MAX_BYTES", "64MiB"}, {"VELMARK_OTLP_OUTBOX_MAX_AGE", "99999999999999999999"}},
       "",
       bytes,
       week,
       2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    auto variables = c.variables;
    const Options options = Options::FromVariables(&Lookup, &variables, &problems);
    EXPECT_EQ(options.outboxDirectory, c.directory);
    EXPECT_EQ(options.outboxMaxBytes, c.maxBytes);
    EXPECT_EQ(options.outboxMaxAge.count(), c.maxAgeSeconds);
    EXPECT_EQ(problems.size(), c.problems) << (problems.empty() ? "" : problems.front());
  }
}

TEST(OtlpOptions, ResourceAttributesKeepTheirOrderWithoutTheServiceOnes) {
  std::map<std::string, std::string> variables = {{"OTEL_RESOURCE_ATTRIBUTES", "a=1,service.version=2.0,b=x%3Dy"}};
  const Options options = Options::FromVariables(&Lookup, &variables);
  const std::vector<std::pair<std::string, std::string>> expected = {{"a", "1"}, {"b", "x=y"}};
  EXPECT_EQ(options.resourceAttributes, expected);
  EXPECT_EQ(options.serviceVersion, "2.0");
}

struct HeaderCase {
  const char* name;
  const char* variable;  // OTEL_EXPORTER_OTLP_HEADERS
  std::vector<VelmarkOtlp::Header> sent;
  const char* problem;  // in the one problem said
};

class HeaderSafety : public ::testing::TestWithParam<HeaderCase> {};

// A header entry that would end the header line or cut it once decoded is
// refused with a message that names the header and never its value; the
// entries beside it are kept.
TEST_P(HeaderSafety, DecodedEntriesThatWouldBreakTheRequestAreNotSent) {
  const HeaderCase& c = GetParam();
  std::map<std::string, std::string> variables = {{"OTEL_EXPORTER_OTLP_HEADERS", c.variable}};
  std::vector<std::string> problems;
  const Options options = Options::FromVariables(&Lookup, &variables, &problems);
  EXPECT_EQ(options.logs.headers, c.sent);
  EXPECT_EQ(options.metrics.headers, c.sent);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
  EXPECT_EQ(problems[0].find(kSecret), std::string::npos) << problems[0];
}

INSTANTIATE_TEST_SUITE_P(
    Otlp, HeaderSafety,
    ::testing::Values(
        HeaderCase{"CrLfInAValue",
                   "api-key=s3cr3t-api-key%0d%0aX-Injected:%20yes,x-team=a",
                   {{"x-team", "a"}},
                   "\"api-key\" holds a control character"},
        HeaderCase{"LfAlone", "api-key=s3cr3t-api-key%0aX-Injected:%20yes", {}, "\"api-key\" holds a control"},
        HeaderCase{"NulCutsTheValue",
                   "x-team=a,api-key=s3cr3t-api-key%00tail",
                   {{"x-team", "a"}},
                   "\"api-key\" holds a control character"},
        HeaderCase{"CrLfInAName", "api-key%0d%0aX-Injected:%20yes=s3cr3t-api-key", {}, "is not an HTTP token"},
        HeaderCase{"ColonInAName", "x:y=1,x-team=a", {{"x-team", "a"}}, "\"x:y\" is not an HTTP token"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OtlpOptions, UrlsInMessagesKeepNoSecret) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@collector:4318/v1/logs", "https://***@collector:4318/v1/logs"},
      {"https://user:p#w@collector:4318/v1/logs", "https://***@collector:4318/v1/logs"},
      {"https://user:p?w@collector:4318", "https://***@collector:4318"},
      {"https://collector:4318/v1/logs?token=s3cr3t", "https://collector:4318/v1/logs?***"},
      {"https://u:p@collector/v1/logs?token=s3cr3t#frag", "https://***@collector/v1/logs?***"},
      {"https://collector/v1/logs#s3cr3t", "https://collector/v1/logs#***"},
      {"http://collector:4318/a@b", "http://collector:4318/a@b"},
      {"collector:4318", "collector:4318"},
  };
  for (const auto& [url, redacted] : cases) EXPECT_EQ(VelmarkOtlp::RedactUrl(url), redacted) << url;
}

}  // namespace

// The OTLP/HTTP exporter: its configuration from the standard variables, the
// wire forms, when it retries, and the queue, batches, retries, partial
// successes and shutdown against a scripted transport; then against the
// scripted receiver of tests/otlp/receiver.js on 127.0.0.1 (run by
// with_receiver.js, which decodes every request with the official OTLP
// definitions), through the platform's HTTP client, TLS included.

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Velmark/Velmark.h"
#include "VelmarkOtlp/Exporter.h"
#include "VelmarkOtlp/detail/Retry.h"
#include "VelmarkOtlp/detail/Wire.h"
#include "VelmarkTesting/Recorder.h"
#include "moxappsupport/QELEvent.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"
#include "moxcore/UsageLogger.h"

namespace {

using namespace std::chrono_literals;
using velmark_otlp::Json;
using VelmarkOtlp::Exporter;
using VelmarkOtlp::HttpRequest;
using VelmarkOtlp::HttpResponse;
using VelmarkOtlp::Options;
namespace host = moxcore::host;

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
                                    // once per signal
                                    2},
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
                                    // each is read once per signal
                                    6},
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

TEST(OtlpOptions, ResourceAttributesKeepTheirOrderWithoutTheServiceOnes) {
  std::map<std::string, std::string> variables = {{"OTEL_RESOURCE_ATTRIBUTES", "a=1,service.version=2.0,b=x%3Dy"}};
  const Options options = Options::FromVariables(&Lookup, &variables);
  const std::vector<std::pair<std::string, std::string>> expected = {{"a", "1"}, {"b", "x=y"}};
  EXPECT_EQ(options.resourceAttributes, expected);
  EXPECT_EQ(options.serviceVersion, "2.0");
}

TEST(OtlpOptions, UrlsAndTextsForMessages) {
  EXPECT_EQ(VelmarkOtlp::RedactUrl("https://user:pw@collector:4318/v1/logs"), "https://***@collector:4318/v1/logs");
  EXPECT_EQ(VelmarkOtlp::RedactUrl("http://collector:4318/a@b"), "http://collector:4318/a@b");
}

// ---- retries ----

TEST(OtlpRetry, RetriesOnlyWhatMayPass) {
  for (const int status : {429, 502, 503, 504}) EXPECT_TRUE(velmark_otlp::Retryable({status})) << status;
  for (const int status : {400, 401, 403, 404, 408, 413, 500, 501}) {
    EXPECT_FALSE(velmark_otlp::Retryable({status})) << status;
  }
  HttpResponse refused;
  EXPECT_TRUE(velmark_otlp::Retryable(refused));
  refused.retryable = false;
  EXPECT_FALSE(velmark_otlp::Retryable(refused));
}

TEST(OtlpRetry, RetryAfterWinsOverTheBackoff) {
  Options options;
  options.initialBackoff = 1000ms;
  options.maxBackoff = 5000ms;
  const std::int64_t now = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
  struct Case {
    int retry;
    const char* retryAfter;
    double jitter;
    long long expectedMs;
  };
  const Case cases[] = {
      {1, "", 0.5, 1000},
      {2, "", 0.5, 1500},
      {3, "", 0.5, 2250},
      {9, "", 0.5, 5000},
      {1, "", 0.0, 800},
      {1, "", 0.999999, 1199},
      {1, "7", 0.5, 7000},
      {1, " 0 ", 0.5, 0},
      {1, "99999999999999999999", 0.5, 300000},
      {1, "Wed, 21 Oct 2015 07:28:30 GMT", 0.5, 30000},
      {1, "Wed, 21 Oct 2015 07:27:00 GMT", 0.5, 0},
      {2, "soon", 0.5, 1500},
      {2, "-5", 0.5, 1500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmark_otlp::RetryWait(c.retry, c.retryAfter, options, c.jitter, now).count(), c.expectedMs)
        << "retry " << c.retry << " Retry-After '" << c.retryAfter << "'";
  }
}

// ---- wire forms ----

std::string Bytes(const std::vector<int>& values) {
  std::string out;
  for (const int value : values) out += static_cast<char>(value);
  return out;
}

TEST(OtlpWire, ProtobufUsesTheProtocolsFieldNumbersAndTypes) {
  const Json request =
      Json::parse(R"({"resourceLogs":[{"resource":{"attributes":[{"key":"a","value":{"stringValue":"b"}}]},
      "scopeLogs":[{"logRecords":[{"timeUnixNano":"1","severityNumber":9,"body":{"intValue":"-1"}}]}]}]})");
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
  EXPECT_NE(bytes.find(Bytes({0x31, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})), std::string::npos)
      << "asInt is sfixed64";
  EXPECT_NE(bytes.find(Bytes({0x18, 0x01})), std::string::npos) << "isMonotonic";

  EXPECT_THROW(velmark_otlp::ProtobufOfJson(Json::parse(R"({"resourceLogs":[{"resorce":{}}]})"),
                                            velmark_otlp::RequestKind::Logs),
               std::invalid_argument);
  EXPECT_THROW(velmark_otlp::ProtobufOfJson(Json::parse(R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[
                   {"timeUnixNano":"-1"}]}]}]})"),
                                            velmark_otlp::RequestKind::Logs),
               std::invalid_argument);
}

TEST(OtlpWire, PartialSuccessInBothEncodings) {
  using velmark_otlp::ReadPartialSuccess;
  using velmark_otlp::RequestKind;
  const auto binary =
      ReadPartialSuccess(Bytes({0x0a, 0x05, 0x08, 0x03, 0x12, 0x01, 'm'}), "application/x-protobuf", RequestKind::Logs);
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->rejected, 3);
  EXPECT_EQ(binary->errorMessage, "m");
  const auto json = ReadPartialSuccess(R"({"partialSuccess":{"rejectedDataPoints":"4","errorMessage":"no"}})",
                                       "application/json; charset=utf-8", RequestKind::Metrics);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->rejected, 4);
  EXPECT_FALSE(ReadPartialSuccess("", "application/x-protobuf", RequestKind::Logs));
  EXPECT_FALSE(ReadPartialSuccess("{}", "application/json", RequestKind::Logs));
  EXPECT_FALSE(ReadPartialSuccess(Bytes({0x0a, 0x09, 0x08}), "application/x-protobuf", RequestKind::Logs))
      << "a length past the end";
}

std::string Gunzip(const std::string& bytes) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

TEST(OtlpWire, GzipAndBase64ReadBack) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>(i * 7 % 256);
  EXPECT_EQ(Gunzip(velmark_otlp::Gzip(text)), text);
  EXPECT_EQ(velmark_otlp::Unbase64("AP8A/w=="), Bytes({0, 255, 0, 255}));
  EXPECT_EQ(velmark_otlp::Unbase64("AP8A/w"), Bytes({0, 255, 0, 255}));
  EXPECT_FALSE(velmark_otlp::Unbase64("A*=="));
  EXPECT_FALSE(velmark_otlp::Unbase64("A"));
}

// ---- the exporter against a scripted transport ----

HttpResponse Answer(int status, const char* retryAfter = "") {
  HttpResponse response;
  response.status = status;
  response.retryAfter = retryAfter;
  return response;
}

// Answers as scripted (then 200), keeps every request; with the gate closed a
// request waits for it to open, or answers nothing when its time-out passes.
class ScriptedTransport final : public VelmarkOtlp::Transport {
 public:
  HttpResponse Send(const HttpRequest& request, std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(request);
    changed_.notify_all();
    if (!changed_.wait_for(lock, timeout, [&] { return !gateClosed_; })) {
      HttpResponse none;
      none.error = "timed out";
      return none;
    }
    if (answers_.empty()) return Answer(200);
    HttpResponse next = answers_.front();
    answers_.pop_front();
    return next;
  }

  void Script(std::vector<HttpResponse> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.insert(answers_.end(), answers.begin(), answers.end());
  }
  void CloseGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateClosed_ = true;
  }
  void OpenGate() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      gateClosed_ = false;
    }
    changed_.notify_all();
  }
  void WaitForRequests(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return requests_.size() >= count; });
  }
  std::vector<HttpRequest> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<HttpResponse> answers_;
  std::vector<HttpRequest> requests_;
  bool gateClosed_ = false;
};

Options ScriptedOptions() {
  Options options;
  options.SetEndpoint("http://receiver.test:4318");
  options.logs.protocol = options.metrics.protocol = VelmarkOtlp::Protocol::HttpJson;
  options.logs.headers = options.metrics.headers = {{"api-key", kSecret}};
  options.serviceName = "exporter-test";
  options.scheduleDelay = std::chrono::hours(1);  // batches leave by size, flush or shutdown only
  options.initialBackoff = options.maxBackoff = 1ms;
  return options;
}

host::RecordOutput Record(int n) { return {"Area", "Name" + std::to_string(n), std::to_string(n), ""}; }

// The log records and metrics of JSON requests, and the header of a name.
struct Sent {
  std::vector<Json> logRecords;
  std::vector<Json> metrics;
  std::vector<std::size_t> recordsPerRequest;
};

Sent Decode(const std::vector<HttpRequest>& requests) {
  Sent sent;
  for (const auto& request : requests) {
    const Json body = Json::parse(request.body);
    std::size_t records = 0;
    for (const auto& resource : body.value("resourceLogs", Json::array())) {
      for (const auto& scope : resource.at("scopeLogs")) {
        for (const auto& record : scope.at("logRecords")) {
          sent.logRecords.push_back(record);
          ++records;
        }
      }
    }
    for (const auto& resource : body.value("resourceMetrics", Json::array())) {
      for (const auto& scope : resource.at("scopeMetrics")) {
        for (const auto& metric : scope.at("metrics")) sent.metrics.push_back(metric);
      }
    }
    if (body.contains("resourceLogs")) sent.recordsPerRequest.push_back(records);
  }
  return sent;
}

std::string BodyText(const Json& record) { return record.at("body").at("stringValue").get<std::string>(); }

TEST(OtlpExporter, BatchesBySizeAndSendsTheRestOnFlush) {
  auto transport = std::make_shared<ScriptedTransport>();
  Options options = ScriptedOptions();
  options.maxExportBatchSize = 3;
  Exporter exporter(options, transport);
  for (int i = 1; i <= 7; ++i) exporter.Export(Record(i));
  ASSERT_TRUE(exporter.ForceFlush(10s));
  const Sent sent = Decode(transport->Requests());
  EXPECT_EQ(sent.recordsPerRequest, (std::vector<std::size_t>{3, 3, 1}));
  ASSERT_EQ(sent.logRecords.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(BodyText(sent.logRecords[i]), "record:Area/Name" + std::to_string(i + 1));
  for (const auto& request : transport->Requests()) {
    EXPECT_EQ(request.url, "http://receiver.test:4318/v1/logs");
    const VelmarkOtlp::Header key{"api-key", kSecret};
    EXPECT_NE(std::find(request.headers.begin(), request.headers.end(), key), request.headers.end());
  }
  EXPECT_TRUE(exporter.Shutdown(10s));
  EXPECT_EQ(exporter.GetStats().accepted, 7u);
}

TEST(OtlpExporter, RetriesWhatMayPassAndSendsItOnce) {
  auto transport = std::make_shared<ScriptedTransport>();
  HttpResponse noConnection;
  noConnection.error = "connection refused";
  transport->Script({Answer(503, "0"), noConnection, Answer(429, "0"), Answer(502), Answer(504)});
  Options options = ScriptedOptions();
  options.maxAttempts = 6;
  Exporter exporter(options, transport);
  exporter.Export(Record(1));
  EXPECT_TRUE(exporter.Shutdown(10s));
  const auto requests = transport->Requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& request : requests) EXPECT_EQ(request.body, requests[0].body) << "the same request each time";
  const auto stats = exporter.GetStats();
  EXPECT_EQ(stats.retries, 5u);
  EXPECT_EQ(stats.accepted, 1u);
  EXPECT_TRUE(stats.AllAccepted());
}

TEST(OtlpExporter, GivesUpAfterTheLastAttempt) {
  auto transport = std::make_shared<ScriptedTransport>();
  transport->Script(std::vector<HttpResponse>(10, Answer(503)));
  Options options = ScriptedOptions();
  options.maxAttempts = 3;
  Exporter exporter(options, transport);
  exporter.Export(Record(1));
  EXPECT_FALSE(exporter.Shutdown(10s));
  EXPECT_EQ(transport->Requests().size(), 3u);
  const auto stats = exporter.GetStats();
  EXPECT_EQ(stats.failed, 1u);
  EXPECT_NE(stats.lastError.find("after 3 attempts: HTTP status 503"), std::string::npos) << stats.lastError;
}

TEST(OtlpExporter, NoRetryForOtherRefusals) {
  HttpResponse badCertificate;
  badCertificate.retryable = false;
  badCertificate.error = "certificate verify failed";
  for (const HttpResponse& refusal :
       {Answer(400), Answer(401), Answer(404), Answer(413), Answer(500), badCertificate}) {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->Script({refusal});
    Exporter exporter(ScriptedOptions(), transport);
    exporter.Export(Record(1));
    exporter.Export(Record(2));
    EXPECT_FALSE(exporter.Shutdown(10s));
    EXPECT_EQ(transport->Requests().size(), 1u) << refusal.status;
    const auto stats = exporter.GetStats();
    EXPECT_EQ(stats.failed, 2u);
    EXPECT_EQ(stats.retries, 0u);
    EXPECT_NE(stats.lastError.find("refused logs to http://receiver.test:4318/v1/logs"), std::string::npos)
        << stats.lastError;
    EXPECT_EQ(stats.lastError.find(kSecret), std::string::npos);
  }
}

TEST(OtlpExporter, PartialSuccessIsCountedAndSaid) {
  auto transport = std::make_shared<ScriptedTransport>();
  HttpResponse partial = Answer(200);
  partial.contentType = "application/json";
  partial.body = R"({"partialSuccess":{"rejectedLogRecords":"2","errorMessage":"too old\u001b[2J\u202e é"}})";
  transport->Script({partial});
  Exporter exporter(ScriptedOptions(), transport);
  for (int i = 1; i <= 3; ++i) exporter.Export(Record(i));
  EXPECT_FALSE(exporter.Shutdown(10s));
  const auto stats = exporter.GetStats();
  EXPECT_EQ(stats.accepted, 3u);
  EXPECT_EQ(stats.rejectedLogRecords, 2u);
  EXPECT_EQ(stats.lastError,
            "the receiver rejected 2 log records of logs to http://receiver.test:4318/v1/logs: "
            "too old\\x1b[2J\\u202e \xC3\xA9");
}

TEST(OtlpExporter, AFullQueueDropsCountsAndExportsTheCount) {
  auto transport = std::make_shared<ScriptedTransport>();
  Options options = ScriptedOptions();
  options.maxQueueSize = 8;
  options.maxExportBatchSize = 4;
  Exporter exporter(options, transport);
  transport->CloseGate();
  for (int i = 1; i <= 4; ++i) exporter.Export(Record(i));
  transport->WaitForRequests(1);  // the first batch is in flight, the queue empty
  for (int i = 5; i <= 8 + 4 + 3; ++i) exporter.Export(Record(i));
  EXPECT_EQ(exporter.GetStats().dropped, 3u);
  transport->OpenGate();
  EXPECT_TRUE(exporter.ForceFlush(10s));
  exporter.Shutdown(10s);

  const Sent sent = Decode(transport->Requests());
  ASSERT_EQ(sent.logRecords.size(), 12u) << "nothing lost but what was dropped";
  for (int i = 0; i < 12; ++i) EXPECT_EQ(BodyText(sent.logRecords[i]), "record:Area/Name" + std::to_string(i + 1));
  ASSERT_EQ(sent.metrics.size(), 1u);
  EXPECT_EQ(sent.metrics[0].at("name"), "velmark.otlp.exporter.dropped");
  EXPECT_EQ(sent.metrics[0].at("sum").at("dataPoints")[0].at("asInt"), "3");
  EXPECT_EQ(sent.metrics[0].at("sum").at("aggregationTemporality"), 2);
  const auto stats = exporter.GetStats();
  EXPECT_EQ(stats.queued, 12u);
  EXPECT_EQ(stats.accepted, 12u);
  EXPECT_FALSE(stats.AllAccepted());
}

TEST(OtlpExporter, TheQueueIsBoundedInBytesToo) {
  auto transport = std::make_shared<ScriptedTransport>();
  Options options = ScriptedOptions();
  options.maxQueueBytes = 10000;
  Exporter exporter(options, transport);
  const std::string large(4000, 'x');
  for (int i = 1; i <= 3; ++i) exporter.Export(host::RecordOutput{"Area", "Large" + std::to_string(i), large, ""});
  exporter.Export(Record(1));
  exporter.Export(host::RecordOutput{"Area", "Huge", std::string(20000, 'x'), ""});
  EXPECT_EQ(exporter.GetStats().dropped, 2u) << "the third large one and the one larger than the whole queue";
  ASSERT_TRUE(exporter.ForceFlush(10s));
  std::vector<std::string> bodies;
  for (const auto& record : Decode(transport->Requests()).logRecords) bodies.push_back(BodyText(record));
  EXPECT_EQ(bodies, (std::vector<std::string>{"record:Area/Large1", "record:Area/Large2", "record:Area/Name1"}));
}

TEST(OtlpExporter, ShutdownSendsWhatIsPendingWithinTheDeadline) {
  auto transport = std::make_shared<ScriptedTransport>();
  Exporter exporter(ScriptedOptions(), transport);
  for (int i = 1; i <= 5; ++i) exporter.Export(Record(i));
  EXPECT_TRUE(exporter.Shutdown(10s));
  EXPECT_EQ(Decode(transport->Requests()).logRecords.size(), 5u);
  exporter.Export(Record(6));
  const auto stats = exporter.GetStats();
  EXPECT_EQ(stats.accepted, 5u);
  EXPECT_EQ(stats.dropped, 1u) << "handed over after shutdown";
}

TEST(OtlpExporter, ShutdownCountsWhatItCouldNotSendByTheDeadlineAsDropped) {
  auto transport = std::make_shared<ScriptedTransport>();
  transport->CloseGate();  // a receiver that never answers
  Exporter exporter(ScriptedOptions(), transport);
  for (int i = 1; i <= 5; ++i) exporter.Export(Record(i));
  // With a metrics request behind the logs one, also found past the deadline.
  exporter.Export(host::GroupOutput{"GPUConfiguration", "frame_blit_time", false, "", "", {{"11.11___16.67", "4"}}});
  EXPECT_FALSE(exporter.Shutdown(50ms));
  const auto stats = exporter.GetStats();
  EXPECT_EQ(stats.dropped, 6u);
  EXPECT_EQ(stats.accepted, 0u);
  EXPECT_EQ(stats.failed, 0u);
}

TEST(OtlpExporter, ProtobufGzipAndHeadersOnTheRequest) {
  auto transport = std::make_shared<ScriptedTransport>();
  Options options = ScriptedOptions();
  options.logs.protocol = VelmarkOtlp::Protocol::HttpProtobuf;
  options.logs.gzip = true;
  Exporter exporter(options, transport);
  exporter.Export(Record(1));
  ASSERT_TRUE(exporter.Shutdown(10s));
  const auto requests = transport->Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::map<std::string, std::string> headers(requests[0].headers.begin(), requests[0].headers.end());
  EXPECT_EQ(headers["Content-Type"], "application/x-protobuf");
  EXPECT_EQ(headers["Content-Encoding"], "gzip");
  const std::string body = Gunzip(requests[0].body);
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body[0], 0x0a) << "field 1, resourceLogs";
  EXPECT_NE(body.find("Area/Name1"), std::string::npos);
  EXPECT_NE(body.find("exporter-test"), std::string::npos) << "the service name";
}

TEST(OtlpExporter, AWholeRequestHandedOverJoinsTheBatchAndABrokenOneIsRefusedAlone) {
  auto transport = std::make_shared<ScriptedTransport>();
  Exporter exporter(ScriptedOptions(), transport);
  exporter.ExportRequest(R"({"resourceLogs":[{"resource":{"attributes":[{"key":"service.name","value":
      {"stringValue":"stored"}}]},"scopeLogs":[{"scope":{"name":"Velmark"},"logRecords":[{"body":{"stringValue":"x"}}]}]}]})");
  exporter.ExportRequest(R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[{"bodyy":{}}]}]}]})");
  exporter.ExportRequest("not json");
  exporter.Export(Record(1));
  EXPECT_FALSE(exporter.Shutdown(10s));
  const auto requests = transport->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  ASSERT_EQ(body.at("resourceLogs").size(), 2u) << "two resources, each with its own records";
  const auto stats = exporter.GetStats();
  EXPECT_EQ(stats.accepted, 2u);
  EXPECT_EQ(stats.failed, 2u);
}

// ---- the module's outputs through the exporter's sinks ----

// While it lives, the module's outputs reach both the recorder (through the
// reference host) and the exporter (through its sinks, fanned out beside the
// reference ones).
class ExporterInstalled {
 public:
  // Made first, so that it puts back what it found after this is gone.
  VelmarkTesting::Recorder recorder;

  explicit ExporterInstalled(Exporter& exporter) {
    moxappsupport::QELUsageLogger::Install(
        VelmarkOtlp::FanOutEventSink({moxappsupport::QELUsageLogger::GetSink(), exporter.EventSink()}));
    moxcore::UsageLogger::Install(
        VelmarkOtlp::FanOutUsageLogger({moxcore::UsageLogger::Get(), exporter.UsageLogger()}));
    moxcore::host::SetObserver(
        VelmarkOtlp::FanOutObserver({moxcore::host::GetObserver(), exporter.TrailMarkerObserver()}));
  }
};

void ASession(int frames) {
  Velmark::Initialize();
  Velmark::LogVXDevice("GPU 0", 8ull << 30, "CUDA", 0, "Vendor", "discrete", 12.2, false, 8.6, 32);
  Velmark::LogMonitorDetected("Monitor 1", Velmark::RectT<int>{0, 0, 3840, 2160}, 60, true, true, 0);
  Velmark::LeaveTrailForSystemGPUType(false, true);
  for (int i = 0; i < frames; ++i) Velmark::LogTimeInBucket(i % 2 == 0 ? 16.0 : 40.0);
  Velmark::FlushTimeBucketLogging();
  Velmark::Terminate();
}

std::int64_t SumOfMetric(const std::vector<Json>& metrics, const std::string& name) {
  std::int64_t total = 0;
  for (const auto& metric : metrics) {
    if (metric.at("name") != name) continue;
    for (const auto& point : metric.at("sum").at("dataPoints"))
      total += std::stoll(point.at("asInt").get<std::string>());
  }
  return total;
}

TEST(OtlpExporterSinks, EverythingTheModuleReportsArrivesAsTheRecorderSawIt) {
  auto transport = std::make_shared<ScriptedTransport>();
  Exporter exporter(ScriptedOptions(), transport);
  VelmarkTesting::Trace trace;
  {
    ExporterInstalled installed(exporter);
    ASession(10);
    trace = installed.recorder.All();
  }
  ASSERT_TRUE(exporter.Shutdown(10s));
  const Sent sent = Decode(transport->Requests());

  std::map<std::string, int> expected, got;
  for (const auto& event : trace.Events()) ++expected[event.name];  // the aggregate events too: log records
  for (const auto& record : trace.Records()) ++expected[record.area + "/" + record.name];
  for (const auto& group : trace.Groups()) {
    if (group.name != "frame_blit_time") ++expected[group.area + "/" + group.name];
  }
  for (const auto& marker : trace.Markers()) ++expected[marker.key];
  // A body is the output's id: KIND:IDENTITY; an event is counted by its
  // name, an event group by its area and group.
  for (const auto& record : sent.logRecords) {
    const std::string body = BodyText(record);
    const std::string kind = body.substr(0, body.find(':'));
    const std::string identity = body.substr(kind.size() + 1);
    if (kind == "event")
      ++got[identity.substr(identity.rfind('/') + 1)];
    else if (kind == "eventgroup")
      ++got[identity.substr(0, identity.find('/')) + identity.substr(identity.rfind('/'))];
    else
      ++got[identity];
  }
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(trace.Markers().empty());
  EXPECT_EQ(
      SumOfMetric(sent.metrics, "velmark.frame_blits"),
      trace.GroupTotal("GPUConfiguration", "frame_blit_time", VelmarkTesting::FrameBlitBand{60, 90}.RecordKey()) +
          trace.GroupTotal("GPUConfiguration", "frame_blit_time", VelmarkTesting::FrameBlitBand{24, 30}.RecordKey()));
  EXPECT_EQ(SumOfMetric(sent.metrics, "velmark.frame_blits"), 10);
}

// ---- against the scripted receiver ----

// The receiver's URLs, from with_receiver.js; empty when not run by it.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

class Receiver : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = Env("VELMARK_OTLP_RECEIVER");
    if (url_.empty()) GTEST_SKIP() << "no receiver: run through tests/otlp/with_receiver.js (ctest does)";
    std::string error;
    control_ = VelmarkOtlp::MakeHttpTransport({}, error);
    ASSERT_TRUE(control_) << error;
    Control("clear");
  }

  Json Control(const std::string& what, const Json& input = Json::object()) {
    HttpRequest request{url_ + "/control/" + what, {{"Content-Type", "application/json"}}, input.dump()};
    const HttpResponse response = control_->Send(request, 30s);
    EXPECT_EQ(response.status, 200) << what << ": " << response.error;
    return response.status == 200 ? Json::parse(response.body) : Json::object();
  }
  void Script(const char* path, const Json& answers) { Control("script", {{"path", path}, {"answers", answers}}); }

  // The log record bodies the receiver accepted, decoded by the official types.
  std::vector<std::string> ReceivedBodies() {
    std::vector<std::string> bodies;
    const Json received = Control("received");
    for (const auto& request : received.at("logs")) {
      for (const auto& resource : request.at("resourceLogs")) {
        for (const auto& scope : resource.at("scopeLogs")) {
          for (const auto& record : scope.at("logRecords")) bodies.push_back(BodyText(record));
        }
      }
    }
    return bodies;
  }
  std::size_t RequestsTo(const char* path) {
    std::size_t count = 0;
    const Json received = Control("received");
    for (const auto& request : received.at("requests")) count += request.at("path") == path ? 1 : 0;
    return count;
  }

  Options ReceiverOptions(const std::string& base) {
    Options options;
    options.SetEndpoint(base);
    options.logs.headers = options.metrics.headers = {{"x-api-key", kSecret}};
    options.scheduleDelay = std::chrono::hours(1);
    options.initialBackoff = options.maxBackoff = 10ms;
    return options;
  }

  std::string url_;
  std::shared_ptr<VelmarkOtlp::Transport> control_;
};

std::vector<std::string> Names(int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i <= to; ++i) names.push_back("record:Area/Name" + std::to_string(i));
  return names;
}

TEST_F(Receiver, BothEncodingsWithAndWithoutGzipArriveDecodedByTheOfficialTypes) {
  struct Case {
    VelmarkOtlp::Protocol protocol;
    bool gzip;
  };
  int next = 1;
  for (const Case c :
       {Case{P::HttpProtobuf, false}, Case{P::HttpProtobuf, true}, Case{P::HttpJson, false}, Case{P::HttpJson, true}}) {
    Options options = ReceiverOptions(url_);
    options.logs.protocol = options.metrics.protocol = c.protocol;
    options.logs.gzip = options.metrics.gzip = c.gzip;
    Exporter exporter(options);
    for (int i = 0; i < 3; ++i) exporter.Export(Record(next++));
    EXPECT_TRUE(exporter.Shutdown(30s)) << exporter.GetStats().lastError;
  }
  EXPECT_EQ(ReceivedBodies(), Names(1, 12));
  const Json requests = Control("received").at("requests");
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].at("contentType"), "application/x-protobuf");
  EXPECT_EQ(requests[1].at("contentEncoding"), "gzip");
  EXPECT_EQ(requests[2].at("contentType"), "application/json");
  for (const auto& request : requests) EXPECT_EQ(request.at("headers").at("x-api-key"), kSecret);
}

TEST_F(Receiver, TextsThatAreNotUtf8ArriveAsTheirBytes) {
  for (const auto protocol : {P::HttpProtobuf, P::HttpJson}) {
    Control("clear");
    Options options = ReceiverOptions(url_);
    options.logs.protocol = protocol;
    Exporter exporter(options);
    exporter.Export(host::RecordOutput{"Area", "Name", std::string("a\xff\0b", 4), ""});
    ASSERT_TRUE(exporter.Shutdown(30s)) << exporter.GetStats().lastError;
    const Json received = Control("received");
    ASSERT_EQ(received.at("logs").size(), 1u);
    std::string value;
    for (const auto& attribute :
         received.at("logs")[0]["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0].at("attributes")) {
      if (attribute.at("key") == "velmark.value") value = attribute.at("value").at("bytesValue").get<std::string>();
    }
    EXPECT_EQ(velmark_otlp::Unbase64(value), std::string("a\xff\0b", 4));
  }
}

TEST_F(Receiver, DownAtStartThenUp) {
  Script("/v1/logs", Json::parse(R"([{"reset":true},{"reset":true}])"));
  Exporter exporter(ReceiverOptions(url_));
  for (int i = 1; i <= 3; ++i) exporter.Export(Record(i));
  EXPECT_TRUE(exporter.Shutdown(30s)) << exporter.GetStats().lastError;
  EXPECT_EQ(exporter.GetStats().retries, 2u);
  EXPECT_EQ(ReceivedBodies(), Names(1, 3));
}

TEST_F(Receiver, AStormOf503WithRetryAfter) {
  Script("/v1/logs", Json::parse(R"([{"status":503,"retryAfter":"1"},{"status":503,"retryAfter":"0"},
                                     {"status":503,"retryAfter":"1"}])"));
  Exporter exporter(ReceiverOptions(url_));
  for (int i = 1; i <= 3; ++i) exporter.Export(Record(i));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(exporter.Shutdown(30s)) << exporter.GetStats().lastError;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s) << "waited as Retry-After asked, not the 10 ms backoff";
  EXPECT_EQ(exporter.GetStats().retries, 3u);
  EXPECT_EQ(RequestsTo("/v1/logs"), 4u);
  EXPECT_EQ(ReceivedBodies(), Names(1, 3)) << "exactly once";
}

TEST_F(Receiver, A400IsNotRetried) {
  Script("/v1/logs", Json::parse(R"([{"status":400}])"));
  Exporter exporter(ReceiverOptions(url_));
  exporter.Export(Record(1));
  EXPECT_FALSE(exporter.Shutdown(30s));
  EXPECT_EQ(RequestsTo("/v1/logs"), 1u);
  const auto stats = exporter.GetStats();
  EXPECT_EQ(stats.failed, 1u);
  EXPECT_NE(stats.lastError.find("HTTP status 400"), std::string::npos) << stats.lastError;
  EXPECT_EQ(stats.lastError.find(kSecret), std::string::npos);
}

TEST_F(Receiver, PartialSuccessInBothEncodings) {
  for (const auto protocol : {P::HttpProtobuf, P::HttpJson}) {
    Script("/v1/metrics", Json::parse(R"([{"status":200,"rejected":1,"message":"one point too old"}])"));
    Options options = ReceiverOptions(url_);
    options.metrics.protocol = protocol;
    Exporter exporter(options);
    exporter.Export(host::GroupOutput{"GPUConfiguration", "frame_blit_time", false, "", "", {{"11.11___16.67", "4"}}});
    EXPECT_FALSE(exporter.Shutdown(30s));
    const auto stats = exporter.GetStats();
    EXPECT_EQ(stats.accepted, 1u);
    EXPECT_EQ(stats.rejectedDataPoints, 1u);
    EXPECT_NE(stats.lastError.find("one point too old"), std::string::npos) << stats.lastError;
  }
}

TEST_F(Receiver, ASlowReceiverFillsTheQueueDropsAreCountedNothingElseIsLost) {
  Script("/v1/logs", Json::parse(R"([{"hold":true}])"));
  Options options = ReceiverOptions(url_);
  options.maxQueueSize = 20;
  options.maxExportBatchSize = 5;
  Exporter exporter(options);
  for (int i = 1; i <= 5; ++i) exporter.Export(Record(i));
  while (Control("received").at("held") != 1) std::this_thread::sleep_for(10ms);  // the first batch waits there
  for (int i = 6; i <= 5 + 20 + 7; ++i) exporter.Export(Record(i));
  EXPECT_EQ(exporter.GetStats().dropped, 7u);
  Control("release");
  EXPECT_TRUE(exporter.ForceFlush(30s));
  exporter.Shutdown(30s);
  EXPECT_EQ(ReceivedBodies(), Names(1, 25));
  std::int64_t droppedMetric = -1;
  const Json received = Control("received");
  for (const auto& request : received.at("metrics")) {
    for (const auto& metric : request.at("resourceMetrics")[0].at("scopeMetrics")[0].at("metrics")) {
      if (metric.at("name") == "velmark.otlp.exporter.dropped") {
        droppedMetric = std::stoll(metric.at("sum").at("dataPoints")[0].at("asInt").get<std::string>());
      }
    }
  }
  EXPECT_EQ(droppedMetric, 7);
}

TEST_F(Receiver, ShutdownEndsARequestOnTheWireAtTheDeadline) {
#ifdef _WIN32
  GTEST_SKIP() << "WinHTTP ends a request on the wire at its own time-out only";
#endif
  Script("/v1/logs", Json::parse(R"([{"hold":true}])"));
  Options options = ReceiverOptions(url_);
  options.logs.timeout = std::chrono::hours(1);  // without the deadline the test would not end
  options.maxExportBatchSize = 2;
  Exporter exporter(options);
  for (int i = 1; i <= 3; ++i) exporter.Export(Record(i));
  while (Control("received").at("held") != 1) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(exporter.Shutdown(100ms));
  const auto stats = exporter.GetStats();
  EXPECT_EQ(stats.dropped, 3u) << "the two on the wire and the one queued";
  EXPECT_EQ(stats.accepted, 0u);
  Control("release");
}

TEST_F(Receiver, RecordsExactlyOnceUnderHostFaultsAndRetries) {
  // Host services fail at random while four threads log and flush, and every
  // third metrics request is refused with 503 first: each record the usage
  // logger got arrives once, with the counts it held.
  Json answers = Json::array();
  for (int i = 0; i < 30; ++i) {
    answers.push_back(i % 3 == 0 ? Json{{"status", 503}, {"retryAfter", "0"}} : Json::object());
  }
  Script("/v1/metrics", answers);
  Options options = ReceiverOptions(url_);
  options.maxExportBatchSize = 4;
  Exporter exporter(options);
  std::int64_t logged = 0;
  {
    ExporterInstalled installed(exporter);
    Velmark::Initialize();
    std::atomic<int> running{4};
    std::thread faults([&running] {
      const moxcore::host::Fault pool[] = {moxcore::host::Fault::UsageLoggerGroupAdd,
                                           moxcore::host::Fault::UsageLoggerCreateGroup,
                                           moxcore::host::Fault::EventSink};
      std::mt19937 random(25);
      while (running > 0) {
        moxcore::host::SetFault(pool[random() % 3], random() % 3 == 0);
        std::this_thread::yield();
      }
      moxcore::host::DisarmAllFaults();
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t, &running] {
        for (int i = 0; i < 500; ++i) {
          Velmark::LogTimeInBucket(5.0 + (i + t) % 50);
          try {
            if (i % 25 == 0) Velmark::FlushTimeBucketLogging();
          } catch (const std::exception&) {
            // a host fault; the counts the record did not take wait for the next flush
          }
        }
        --running;
      });
    }
    for (auto& thread : threads) thread.join();
    faults.join();
    Velmark::FlushTimeBucketLogging();
    Velmark::Terminate();
    const VelmarkTesting::Trace trace = installed.recorder.All();
    for (const auto& group : trace.GroupsNamed("GPUConfiguration", "frame_blit_time")) {
      for (const auto& pair : group.pairs) logged += std::stoll(pair.second);
    }
  }
  EXPECT_TRUE(exporter.Shutdown(60s)) << exporter.GetStats().lastError;
  std::int64_t received = 0;
  const Json requests = Control("received");
  for (const auto& request : requests.at("metrics")) {
    for (const auto& metric : request.at("resourceMetrics")[0].at("scopeMetrics")[0].at("metrics")) {
      if (metric.at("name") != "velmark.frame_blits") continue;
      for (const auto& point : metric.at("sum").at("dataPoints")) {
        received += std::stoll(point.at("asInt").get<std::string>());
      }
    }
  }
  EXPECT_GT(logged, 0);
  EXPECT_EQ(received, logged);
}

// ---- TLS ----

class Tls : public Receiver {
 protected:
  void SetUp() override {
    Receiver::SetUp();
    if (IsSkipped()) return;
#ifdef _WIN32
    // WinHTTP verifies against the Windows certificate store only, which the
    // test cannot fill without changing the machine; what the exporter does
    // with a CA file there is checked by CaFileIsRefusedOnWindows.
    GTEST_SKIP() << "the TLS cases need a CA file, which the Windows HTTP client does not take";
#endif
  }
};

#ifdef _WIN32
TEST(OtlpTls, CaFileIsRefusedOnWindows) {
  VelmarkOtlp::SignalOptions signal;
  signal.certificateFile = "ca.pem";
  std::string error;
  EXPECT_FALSE(VelmarkOtlp::MakeHttpTransport(signal, error));
  EXPECT_NE(error.find("Windows certificate store"), std::string::npos) << error;
}
#endif

TEST_F(Tls, AcceptedWithTheCaRefusedWithoutItOrWithAnotherName) {
  struct Case {
    const char* name;
    std::string url;
    std::string ca;
    bool accepted;
  };
  const Case cases[] = {
      {"the CA that signed it", Env("VELMARK_OTLP_TLS_RECEIVER"), Env("VELMARK_OTLP_TLS_CA"), true},
      {"the system's CAs", Env("VELMARK_OTLP_TLS_RECEIVER"), "", false},
      {"another CA", Env("VELMARK_OTLP_TLS_RECEIVER"), Env("VELMARK_OTLP_TLS_OTHER_CA"), false},
      {"a certificate for another host name", Env("VELMARK_OTLP_TLS_WRONG_NAME"), Env("VELMARK_OTLP_TLS_CA"), false},
  };
  for (const auto& c : cases) {
    Control("clear");
    Options options = ReceiverOptions(c.url);
    options.logs.certificateFile = options.metrics.certificateFile = c.ca;
    options.maxAttempts = 3;
    Exporter exporter(options);
    exporter.Export(Record(1));
    EXPECT_EQ(exporter.Shutdown(30s), c.accepted) << c.name;
    const auto stats = exporter.GetStats();
    if (c.accepted) {
      EXPECT_EQ(ReceivedBodies(), Names(1, 1)) << c.name;
    } else {
      EXPECT_TRUE(ReceivedBodies().empty()) << c.name;
      EXPECT_EQ(stats.retries, 0u) << c.name << ": a certificate that does not verify is not retried";
      EXPECT_NE(stats.lastError.find("refused logs to https://127.0.0.1"), std::string::npos)
          << c.name << ": " << stats.lastError;
      EXPECT_EQ(stats.lastError.find(kSecret), std::string::npos);
    }
  }
}

}  // namespace

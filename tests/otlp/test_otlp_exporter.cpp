// The exporter as a whole: its queue, batches and sender together against a
// scripted transport (what is counted, dropped, said), the sinks the module
// reports to; then against the scripted receiver of tests/otlp/receiver.js on
// 127.0.0.1 (run by with_receiver.js, which decodes every request with the
// official OTLP definitions), through the platform's HTTP client, TLS
// included.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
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

#include "ScratchDirectory.h"
#include "ScriptedTransport.h"
#include "Velmark/Velmark.h"
#include "VelmarkOtlp/Exporter.h"
#include "VelmarkOtlp/detail/JsonRequest.h"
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
using VelmarkOtlp::Stats;
using P = VelmarkOtlp::Protocol;
namespace host = moxcore::host;

// Sent as a header value by the exporters below. Tests look for it both where it must be, in the
// requests received, and where it must not be, in lastError.
constexpr char kSecret[] = "s3cr3t-api-key";

// ---- the exporter against a scripted transport ----

Options ScriptedOptions() {
  Options options;
  options.SetEndpoint("http://receiver.test:4318");
  options.logs.protocol = options.metrics.protocol = VelmarkOtlp::Protocol::HttpJson;
  options.logs.headers = options.metrics.headers = {{"api-key", kSecret}};
  options.serviceName = "exporter-test";
  options.scheduleDelay = std::chrono::hours(1);  // batches leave by size, flush or shutdown only
  // Equal first and largest waits leave the backoff no room to grow, so a test that goes through
  // several attempts still ends within milliseconds.
  options.initialBackoff = options.maxBackoff = 1ms;
  return options;
}

// The number goes into the name, and so into the log record's body: Record(3) arrives as
// "record:Area/Name3". That lets a test read order, loss and repetition from the bodies alone.
host::RecordOutput Record(int n) { return {"Area", "Name" + std::to_string(n), std::to_string(n), ""}; }

// The log records and metrics of JSON requests, and the header of a name.
struct Sent {
  std::string serviceName;  // of the first request
  std::vector<Json> logRecords;
  std::vector<Json> metrics;
  // Has an entry for each logs request and none for a metrics request, so its indexes can differ
  // from those of the request list.
  std::vector<std::size_t> recordsPerRequest;
};

// Flattens the requests in the order given, so records of different batches follow each other as
// they were sent. A body that is not JSON, or that lacks a required member, throws and ends the
// test.
Sent Decode(const std::vector<HttpRequest>& requests) {
  Sent sent;
  for (const auto& request : requests) {
    const Json body = Json::parse(request.body);
    std::size_t records = 0;
    for (const auto& resource : body.value("resourceLogs", Json::array())) {
      for (const auto& attribute : resource["resource"]["attributes"]) {
        // The emptiness check keeps the first name found; a later request with another service
        // name does not replace it.
        if (attribute.at("key") == "service.name" && sent.serviceName.empty()) {
          sent.serviceName = attribute["value"]["stringValue"].get<std::string>();
        }
      }
      for (const auto& scope : resource.at("scopeLogs")) {
        for (const auto& record : scope.at("logRecords")) {
          sent.logRecords.push_back(record);
          ++records;
        }
      }
    }
    // The default empty array lets one function take both kinds of request: a logs request passes
    // through this loop without a round, as a metrics request does through the one above.
    for (const auto& resource : body.value("resourceMetrics", Json::array())) {
      for (const auto& scope : resource.at("scopeMetrics")) {
        for (const auto& metric : scope.at("metrics")) sent.metrics.push_back(metric);
      }
    }
    // Decided by the member and not by the count, so a logs request without records would show up
    // as a 0 instead of vanishing.
    if (body.contains("resourceLogs")) sent.recordsPerRequest.push_back(records);
  }
  return sent;
}

// Throws when the body is not a string value. The encoder writes a body that is not UTF-8 as
// bytesValue, so records with such an id cannot be read with this.
std::string BodyText(const Json& record) { return record.at("body").at("stringValue").get<std::string>(); }

// Seven records at a batch size of three: two batches leave by size and the last record waits, as
// the schedule delay is an hour, until the flush sends it.
TEST(OtlpExporter, BatchesBySizeAndSendsTheRestOnFlush) {
  auto transport = std::make_shared<ScriptedTransport>();
  Options options = ScriptedOptions();
  options.maxExportBatchSize = 3;
  Exporter exporter(options, transport);
  for (int i = 1; i <= 7; ++i) exporter.Export(Record(i));
  ASSERT_TRUE(exporter.ForceFlush(10s));
  const Sent sent = Decode(transport->Requests());
  // The 1 at the end is the flush's share; a flush that sent nothing would leave {3, 3}.
  EXPECT_EQ(sent.recordsPerRequest, (std::vector<std::size_t>{3, 3, 1}));
  ASSERT_EQ(sent.logRecords.size(), 7u);
  // Compares by position and not as a set, so batches that overtook each other would fail here.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(BodyText(sent.logRecords[i]), "record:Area/Name" + std::to_string(i + 1));
  for (const auto& request : transport->Requests()) {
    EXPECT_EQ(request.url, "http://receiver.test:4318/v1/logs");
    // Searched for as a whole pair: a request with the right header name and another value does
    // not pass.
    const VelmarkOtlp::Header key{"api-key", kSecret};
    EXPECT_NE(std::find(request.headers.begin(), request.headers.end(), key), request.headers.end());
  }
  EXPECT_EQ(Decode(transport->Requests()).serviceName, "exporter-test");
  EXPECT_TRUE(exporter.Shutdown(10s));
  // Counts outputs, not requests: seven records in three requests give 7.
  EXPECT_EQ(exporter.GetStats().accepted, 7u);
}

// Each case runs its own exporter and transport, so counts do not carry over. A 503 may pass and
// is tried up to maxAttempts times, while a 400 is final at its first answer.
TEST(OtlpExporter, FailuresAreCountedAndSaid) {
  struct Case {
    std::vector<HttpResponse> answers;
    std::uint64_t sends;
    const char* said;
  };
  const Case cases[] = {
      {std::vector<HttpResponse>(10, Answer(503)), 3,
       "gave up sending logs to http://receiver.test:4318/v1/logs "
       "after 3 attempts: HTTP status 503"},
      {{Answer(400)}, 1, "the receiver refused logs to http://receiver.test:4318/v1/logs: HTTP status 400"},
  };
  for (const Case& c : cases) {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->Script(c.answers);
    Options options = ScriptedOptions();
    options.maxAttempts = 3;
    Exporter exporter(options, transport);
    exporter.Export(Record(1));
    exporter.Export(Record(2));
    EXPECT_FALSE(exporter.Shutdown(10s));
    // With ten 503 answers scripted and three attempts allowed, the script cannot run out first: a
    // fourth attempt would meet another 503 and show here as a fourth request.
    EXPECT_EQ(transport->Requests().size(), c.sends);
    const auto stats = exporter.GetStats();
    // Both records travel in one request, and a request given up counts each output it held: 2,
    // whatever the number of attempts.
    EXPECT_EQ(stats.failed, 2u);
    // The first attempt is no retry: three sends are 2 retries, one send is 0.
    EXPECT_EQ(stats.retries, c.sends - 1);
    EXPECT_EQ(stats.lastError, c.said);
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
  // The request as a whole was accepted, so all three outputs count here; the two the receiver
  // turned away are counted beside them, not subtracted. They still make Shutdown answer false.
  EXPECT_EQ(stats.accepted, 3u);
  EXPECT_EQ(stats.rejectedLogRecords, 2u);
  // Control characters come out as visible escapes, so the message cannot steer a terminal or
  // reorder its text, while the é, an ordinary letter, stays as its two UTF-8 bytes.
  EXPECT_EQ(stats.lastError,
            "the receiver rejected 2 log records of logs to http://receiver.test:4318/v1/logs: "
            "too old\\x1b[2J\\u202e \xC3\xA9");
}

// An accepted answer whose partial success is not the protocol's says
// nothing of what was kept: never a full success.
TEST(OtlpExporter, AnAnswerThatCannotBeReadIsNoFullSuccess) {
  auto transport = std::make_shared<ScriptedTransport>();
  HttpResponse answer = Answer(200);
  answer.contentType = "application/json";
  // The answer is well-formed JSON with status 200; what makes it unreadable is the count written
  // as 5.0 rather than as an integer.
  answer.body = R"({"partialSuccess":{"rejectedLogRecords":5.0}})";
  transport->Script({answer});
  Exporter exporter(ScriptedOptions(), transport);
  for (int i = 1; i <= 3; ++i) exporter.Export(Record(i));
  EXPECT_FALSE(exporter.Shutdown(10s));
  const auto stats = exporter.GetStats();
  EXPECT_EQ(stats.accepted, 3u);
  EXPECT_EQ(stats.unreadableAnswers, 1u);
  // The 5 is not taken over as a best guess: the answer counts once as unreadable and the rejected
  // count stays 0.
  EXPECT_EQ(stats.rejectedLogRecords, 0u);
  // The message quotes the value as it was written, 5.0 and not 5, so a reader can see what was
  // wrong with it.
  EXPECT_NE(stats.lastError.find("rejectedLogRecords is 5.0"), std::string::npos) << stats.lastError;
}

// The closed gate holds the sender inside its first request, which makes the number of free places
// in the queue, and so the number of drops, exact.
TEST(OtlpExporter, AFullQueueDropsCountsAndExportsTheCount) {
  auto transport = std::make_shared<ScriptedTransport>();
  Options options = ScriptedOptions();
  options.maxQueueSize = 8;
  options.maxExportBatchSize = 4;
  Exporter exporter(options, transport);
  transport->CloseGate();
  for (int i = 1; i <= 4; ++i) exporter.Export(Record(i));
  transport->WaitForRequests(1);  // the first batch is in flight, the queue empty
  // Records 5 to 15 are eleven for eight places, so three are dropped. Without the wait above, the
  // first four could still be taking up places and the count would vary.
  for (int i = 5; i <= 8 + 4 + 3; ++i) exporter.Export(Record(i));
  EXPECT_EQ(exporter.GetStats().dropped, 3u);
  transport->OpenGate();
  EXPECT_TRUE(exporter.ForceFlush(10s));
  exporter.Shutdown(10s);

  const Sent sent = Decode(transport->Requests());
  ASSERT_EQ(sent.logRecords.size(), 12u) << "nothing lost but what was dropped";
  // Records 1 to 12 arrive and 13 to 15 are gone: a full queue turns away the newcomer and does
  // not push out what already waits.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(BodyText(sent.logRecords[i]), "record:Area/Name" + std::to_string(i + 1));
  // The exporter reports its own drops as a metric, and sends a single one although it was flushed
  // and then shut down.
  ASSERT_EQ(sent.metrics.size(), 1u);
  EXPECT_EQ(sent.metrics[0].at("name"), "velmark.otlp.exporter.dropped");
  EXPECT_EQ(sent.metrics[0].at("sum").at("dataPoints")[0].at("asInt"), "3");
  // In OTLP, 2 is the cumulative temporality: the value is the total so far, and a receiver must
  // not add successive values up.
  EXPECT_EQ(sent.metrics[0].at("sum").at("aggregationTemporality"), 2);
  const auto stats = exporter.GetStats();
  // A running total of the outputs the queue took in, not its present length, which is 0 by now.
  // The exporter's own metric is in neither this count nor the accepted one.
  EXPECT_EQ(stats.queued, 12u);
  EXPECT_EQ(stats.accepted, 12u);
  // Everything that entered the queue was accepted, yet the three drops alone are enough to make
  // this false.
  EXPECT_FALSE(stats.AllAccepted());
}

// With the waiting admission the producer waits while the receiver does not
// answer, and everything arrives, in order.
TEST(OtlpExporter, TheWaitingAdmissionDropsNothing) {
  auto transport = std::make_shared<ScriptedTransport>();
  Options options = ScriptedOptions();
  options.maxQueueSize = 4;
  options.maxExportBatchSize = 2;
  options.waitWhenFull = true;
  Exporter exporter(options, transport);
  transport->CloseGate();
  // Export blocks once the queue is full, so it needs a thread of its own: called from the test's
  // thread it would wait for a gate that the same thread opens further down.
  std::thread producer([&exporter] {
    for (int i = 1; i <= 30; ++i) exporter.Export(Record(i));
  });
  transport->WaitForRequests(1);
  // One batch in flight and the queue full: a dropping exporter would drop
  // the next one.
  while (exporter.GetStats().queued < 2 + 4) std::this_thread::sleep_for(1ms);
  // Must come before the join, as the producer can end only when the sender takes batches out of
  // the queue again.
  transport->OpenGate();
  producer.join();
  // The largest duration stands for having no deadline; added to the present time it must not wrap
  // into the past, which would end the wait at once.
  EXPECT_TRUE(exporter.Shutdown(std::chrono::milliseconds::max())) << exporter.GetStats().lastError;
  const auto stats = exporter.GetStats();
  EXPECT_EQ(stats.dropped, 0u);
  EXPECT_EQ(stats.accepted, 30u);
  const Sent sent = Decode(transport->Requests());
  ASSERT_EQ(sent.logRecords.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(BodyText(sent.logRecords[i]), "record:Area/Name" + std::to_string(i + 1));
}

// Requests stay within maxRequestBytes, however many outputs a batch holds.
TEST(OtlpExporter, RequestsStayWithinTheSizeLimit) {
  // Only the byte limit is lowered. Twenty records then need more than two requests, and all
  // twenty must still arrive, so a batch is split and not cut off.
  auto transport = std::make_shared<ScriptedTransport>();
  Options options = ScriptedOptions();
  options.maxRequestBytes = 1000;
  Exporter exporter(options, transport);
  for (int i = 1; i <= 20; ++i) exporter.Export(Record(i));
  ASSERT_TRUE(exporter.Shutdown(10s));
  const auto requests = transport->Requests();
  EXPECT_GT(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_LE(request.body.size(), 1000u);
  EXPECT_EQ(Decode(requests).logRecords.size(), 20u);
}

// The line break inside the value would end its header and begin another one. That header is left
// out and the request goes without it, so the output still arrives and Shutdown answers true.
TEST(OtlpExporter, AHeaderThatWouldBreakTheRequestIsNotSent) {
  auto transport = std::make_shared<ScriptedTransport>();
  Options options = ScriptedOptions();
  options.logs.headers = {{"api-key", std::string(kSecret) + "\r\nX-Injected: yes"}, {"x-team", "a"}};
  Exporter exporter(options, transport);
  exporter.Export(Record(1));
  ASSERT_TRUE(exporter.Shutdown(10s));
  const auto requests = transport->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::map<std::string, std::string> headers(requests[0].headers.begin(), requests[0].headers.end());
  EXPECT_EQ(headers.count("api-key"), 0u);
  EXPECT_EQ(headers.at("x-team"), "a");
  // lastError can hold a message although everything was accepted: it also tells of settings that
  // were passed over.
  const std::string said = exporter.GetStats().lastError;
  EXPECT_NE(said.find("\"api-key\" holds a control character"), std::string::npos) << said;
  // The message names the header but must not quote its value, which may be a key.
  EXPECT_EQ(said.find(kSecret), std::string::npos) << said;
}

// Five records are far from a full batch and the schedule is an hour away, so Shutdown itself has
// to send them. An output handed over later is counted as dropped and neither sent nor silently
// lost.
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
  // The gate stays closed, so the logs request is still on the wire when the 50 ms are over and
  // the metrics request has not had its turn.
  EXPECT_FALSE(exporter.Shutdown(50ms));
  const auto stats = exporter.GetStats();
  // Five records and one group, whether on the wire or still behind it. They count as dropped and
  // not as failed, since no receiver refused them and no attempts were used up.
  EXPECT_EQ(stats.dropped, 6u);
  EXPECT_EQ(stats.accepted, 0u);
  EXPECT_EQ(stats.failed, 0u);
}

// The deadline does not hide why nothing was sent by then.
TEST(OtlpExporter, TheDeadlineMessageKeepsTheFirstFailure) {
  auto transport = std::make_shared<ScriptedTransport>();
  transport->Script({Answer(503, "300")});
  Exporter exporter(ScriptedOptions(), transport);
  exporter.Export(Record(1));
  // With no time to wait the flush reports false, but it still sets the sender going; without it
  // the record would stay queued for the hour of the schedule.
  EXPECT_FALSE(exporter.ForceFlush(0ms));
  // Makes sure the 503 is the answer in play before the shutdown begins. The receiver asked for
  // 300 seconds, so no second attempt can fall within the 50 ms below.
  transport->WaitForRequests(1);
  EXPECT_FALSE(exporter.Shutdown(50ms));
  const auto stats = exporter.GetStats();
  EXPECT_EQ(stats.dropped, 1u);
  // The deadline is why the record was dropped, and the 503 is why it had not been sent by then;
  // the message has to carry both.
  EXPECT_EQ(stats.lastError,
            "the shutdown deadline passed before everything was sent (the first failure: HTTP status 503 from logs "
            "to http://receiver.test:4318/v1/logs)");
}

// A stored request is checked before it is sent but not written anew. One with a field the
// protocol does not know ("bodyy") is refused, as is a text that is not JSON.
TEST(OtlpExporter, AWholeRequestHandedOverGoesAsItIsAndABrokenOneIsRefused) {
  auto transport = std::make_shared<ScriptedTransport>();
  Exporter exporter(ScriptedOptions(), transport);
  const std::string whole =
      R"({"resourceLogs":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":"stored"}}]},)"
      R"("scopeLogs":[{"scope":{"name":"Velmark"},"logRecords":[{"body":{"stringValue":"x"}}]}]}]})";
  exporter.ExportRequest(whole);
  exporter.ExportRequest(R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[{"bodyy":{}}]}]}]})");
  exporter.ExportRequest("not json");
  exporter.Export(Record(1));
  EXPECT_FALSE(exporter.Shutdown(10s));
  const auto requests = transport->Requests();
  // The whole request and the record handed over after it are not merged, although both are logs:
  // the record gets a request of its own.
  ASSERT_EQ(requests.size(), 2u);
  // Compared byte for byte, so parsing and dumping it again on the way would fail here, as would
  // putting this exporter's service name in place of "stored".
  EXPECT_EQ(requests[0].body, whole);
  EXPECT_EQ(Decode({requests[1]}).logRecords.size(), 1u);
  const auto stats = exporter.GetStats();
  // One log record inside the whole request and one exported by itself. Each refused text counts
  // as a single failure, as what it held cannot be told.
  EXPECT_EQ(stats.accepted, 2u);
  EXPECT_EQ(stats.failed, 2u);
}

// ---- a dead receiver, and the outbox ----

// Without an outbox, a receiver found unreachable costs one retry schedule:
// each request after the one given up is tried once, until one is accepted.
TEST(OtlpExporter, ADeadReceiverCostsOneRetryScheduleNotOneARequest) {
  auto transport = std::make_shared<ScriptedTransport>();
  transport->Down(true);
  Options options = ScriptedOptions();
  options.maxAttempts = 3;
  options.maxExportBatchSize = 1;  // a request an output
  Exporter exporter(options, transport);
  for (int i = 1; i <= 4; ++i) exporter.Export(Record(i));
  // A flush answers whether everything is settled, not whether it was accepted, so it is true with
  // all four records failed.
  ASSERT_TRUE(exporter.ForceFlush(10s));
  // The first request uses its three attempts; the three after it get one each, because the
  // receiver is already known to be unreachable. A full schedule for each would be 12.
  EXPECT_EQ(transport->Requests().size(), 3u + 1 + 1 + 1);
  Stats stats = exporter.GetStats();
  EXPECT_EQ(stats.failed, 4u);
  // Both retries belong to the first request, since the single attempts of the others are no
  // retries.
  EXPECT_EQ(stats.retries, 2u);
  EXPECT_EQ(stats.lastError,
            "gave up sending logs to http://receiver.test:4318/v1/logs after one attempt, the receiver being "
            "unreachable: no answer (Couldn't connect to server)");

  // It answers again: accepted at its one attempt, and the next request has
  // its retries again.
  transport->Down(false);
  // The 200 answers record 5 and clears the unreachable state. Record 6 then meets two 503s and is
  // accepted at its third attempt by an answer beyond the script.
  transport->Script({Answer(200), Answer(503, "0"), Answer(503, "0")});
  exporter.Export(Record(5));
  ASSERT_TRUE(exporter.ForceFlush(10s));
  exporter.Export(Record(6));
  // False for the four records lost earlier: the result covers the exporter's whole life, not just
  // what this call sent.
  EXPECT_FALSE(exporter.Shutdown(10s));
  EXPECT_EQ(transport->Requests().size(), 6u + 1 + 3);
  stats = exporter.GetStats();
  EXPECT_EQ(stats.accepted, 2u);
  EXPECT_EQ(stats.failed, 4u);
}

// Declared ahead because the outbox tests use it, while its definition stands with the tests of
// the sinks.
std::int64_t SumOfMetric(const std::vector<Json>& metrics, const std::string& name);

std::vector<std::string> LogBodies(const std::vector<HttpRequest>& requests) {
  std::vector<std::string> bodies;
  for (const auto& record : Decode(requests).logRecords) bodies.push_back(BodyText(record));
  return bodies;
}

// For tests in which a run's own records and those from the outbox may arrive in either order. It
// works on a copy.
std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Both ends are included: from 1 to 4 gives four names, in the order in which the records were
// exported.
std::vector<std::string> RecordNames(int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i <= to; ++i) names.push_back("record:Area/Name" + std::to_string(i));
  return names;
}

// The last value sent of one of the exporter's own sums.
std::string LastOwnCount(const std::vector<HttpRequest>& requests, const char* name) {
  // Stays empty when no such metric was sent, which cannot be mistaken for a count of 0.
  std::string value;
  for (const auto& metric : Decode(requests).metrics) {
    // A later value replaces the earlier one and is not added to it, unlike in SumOfMetric.
    if (metric.at("name") == name) value = metric.at("sum").at("dataPoints")[0].at("asInt").get<std::string>();
  }
  return value;
}

// Answers that make the first request give up after three attempts, and tell
// the exporter to try again only after five minutes (the cap of Retry-After):
// no request is tried again while the test runs.
std::vector<HttpResponse> GiveUpForFiveMinutes() { return {Answer(503, "0"), Answer(503, "0"), Answer(503, "3600")}; }

Options OutboxOptions(const ScratchDirectory& outbox) {
  Options options = ScriptedOptions();
  // Must match the three answers of GiveUpForFiveMinutes: with more attempts the first request
  // would go past the script and be accepted, and nothing would be kept.
  options.maxAttempts = 3;
  options.outboxDirectory = outbox.Path();
  return options;
}

// A run of an exporter on `options` whose receiver gives up its first
// request (GiveUpForFiveMinutes), handed `records` records and, when
// `group`, a frame-blit record (a metrics request): its stats, and how many
// requests reached the receiver.
struct DownRun {
  Stats stats;
  std::size_t sends = 0;
};
// The exporter is gone when this returns, so a test can open the same directory with the next one.
// The stats are taken after the shutdown and are final.
DownRun RunWithTheReceiverDown(const Options& options, int records, bool group) {
  auto down = std::make_shared<ScriptedTransport>();
  down->Script(GiveUpForFiveMinutes());
  Exporter exporter(options, down);
  for (int i = 1; i <= records; ++i) exporter.Export(Record(i));
  if (group) {
    exporter.Export(host::GroupOutput{"GPUConfiguration", "frame_blit_time", false, "", "", {{"11.11___16.67", "4"}}});
  }
  // Even with no deadline Shutdown must return soon: what lies in the outbox is settled for this
  // exporter, and waiting for the next try would take five minutes.
  EXPECT_FALSE(exporter.Shutdown(std::chrono::milliseconds::max())) << "what waits in the outbox is not accepted";
  return {exporter.GetStats(), down->Requests().size()};
}

// Down for a whole run, the next exporter on the directory sends what it
// kept: every output arrives once.
TEST(OtlpExporterOutbox, TheReceiverDownForAWholeRunThenUpForTheNextExporter) {
  ScratchDirectory outbox;
  Options options = OutboxOptions(outbox);
  // Six records make three logs requests and the group makes one metrics request, so the outbox
  // holds four requests, while the counts below are of their seven outputs.
  options.maxExportBatchSize = 2;
  {
    const DownRun first = RunWithTheReceiverDown(options, 6, true);
    const Stats& stats = first.stats;
    EXPECT_EQ(first.sends, 3u)
        << "the first request's attempts; then the outbox took each at once, logs and metrics (one receiver)";
    EXPECT_EQ(stats.kept, 7u);
    EXPECT_EQ(stats.keptWaiting, 7u);
    // A kept output is in none of the other counts. Were it also counted as failed, the same
    // output would be told of twice.
    EXPECT_EQ(stats.failed + stats.dropped + stats.accepted, 0u);
    EXPECT_TRUE(stats.AcceptedOrKept());
    EXPECT_NE(stats.lastError.find("the receiver is unreachable (HTTP status 503 from "), std::string::npos)
        << stats.lastError;
  }

  // Another program's file, its name with a bidi control in it (a name any
  // system takes): left alone, counted, and said with its name escaped once.
  const std::string foreign = "notes\u202e.txt";
  // Written between the two runs, so the second exporter finds it among the kept requests when it
  // takes over the directory.
  WriteFile(outbox.Join(foreign), "not a request");

  auto up = std::make_shared<ScriptedTransport>();
  Exporter second(options, up);
  second.Export(Record(7));
  // True although the directory holds a foreign file: that is said in outboxProblem and loses no
  // output.
  EXPECT_TRUE(second.Shutdown(std::chrono::milliseconds::max())) << second.GetStats().lastError;
  const auto received = up->Accepted();
  // Sorted, because this test does not fix whether the second exporter's own record goes before or
  // after the kept ones.
  EXPECT_EQ(Sorted(LogBodies(received)), Sorted(RecordNames(1, 7)));
  EXPECT_EQ(SumOfMetric(Decode(received).metrics, "velmark.frame_blits"), 4);
  const Stats stats = second.GetStats();
  // Outputs of an earlier run are counted apart from this exporter's own: seven from the outbox,
  // and record 7 alone as accepted.
  EXPECT_EQ(stats.sentFromOutbox, 7u);
  EXPECT_EQ(stats.accepted, 1u);
  EXPECT_EQ(LastOwnCount(received, "velmark.otlp.exporter.outbox.sent"), "7");
  EXPECT_EQ(stats.damagedOutboxFiles, 1u);
  EXPECT_EQ(LastOwnCount(received, "velmark.otlp.exporter.outbox.damaged"), "1");
  EXPECT_NE(stats.outboxProblem.find(" holds \"notes\\u202e.txt\", which is left alone: it is not one of the "
                                     "outbox's files"),
            std::string::npos)
      << stats.outboxProblem;
  // Sent requests leave nothing behind, while the foreign file is neither sent nor deleted.
  EXPECT_EQ(outbox.Names(), std::vector<std::string>{foreign});
}

// In one exporter: kept while the receiver is down, sent oldest first once
// it answers a try again.
TEST(OtlpExporterOutbox, WhatWaitsIsSentOldestFirstOnceTheReceiverAnswersAgain) {
  ScratchDirectory outbox;
  Options options = OutboxOptions(outbox);
  options.maxExportBatchSize = 1;
  auto transport = std::make_shared<ScriptedTransport>();
  transport->Down(true);
  Exporter exporter(options, transport);
  for (int i = 1; i <= 4; ++i) exporter.Export(Record(i));
  ASSERT_TRUE(exporter.ForceFlush(10s)) << "a kept output is settled";
  EXPECT_EQ(exporter.GetStats().keptWaiting, 4u);
  // Nothing more is exported after this: the exporter has to find out by its own repeated tries, 1
  // ms apart by the options, that the receiver is back.
  transport->Down(false);
  while (exporter.GetStats().keptWaiting > 0) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(exporter.Shutdown(10s)) << "every output reached the receiver: " << exporter.GetStats().lastError;
  // Compared without sorting, since here the order is the point: the oldest request goes first.
  EXPECT_EQ(LogBodies(transport->Accepted()), RecordNames(1, 4));
  const Stats stats = exporter.GetStats();
  // Stays at 4 after the requests have left: this is how many were ever kept, while keptWaiting
  // has gone down to 0.
  EXPECT_EQ(stats.kept, 4u);
  EXPECT_EQ(stats.sentFromOutbox, 4u);
  EXPECT_EQ(stats.failed, 0u);
}

// The same stalled receiver and the same six outputs as in the test of the deadline without an
// outbox. There they count as dropped, here the directory takes them and the next exporter
// delivers them.
TEST(OtlpExporterOutbox, AShutdownDeadlineKeepsWhatIsPending) {
  ScratchDirectory outbox;
  auto stalled = std::make_shared<ScriptedTransport>();
  stalled->CloseGate();  // a receiver that never answers
  {
    Exporter exporter(OutboxOptions(outbox), stalled);
    for (int i = 1; i <= 5; ++i) exporter.Export(Record(i));
    exporter.Export(host::GroupOutput{"GPUConfiguration", "frame_blit_time", false, "", "", {{"11.11___16.67", "4"}}});
    EXPECT_FALSE(exporter.Shutdown(50ms));
    const Stats stats = exporter.GetStats();
    EXPECT_EQ(stats.dropped, 0u);
    EXPECT_EQ(stats.kept, 6u) << "the request on the wire at the deadline and the one behind it";
  }
  auto up = std::make_shared<ScriptedTransport>();
  Exporter next(OutboxOptions(outbox), up);
  EXPECT_TRUE(next.Shutdown(10s));
  // The request that was on the wire at the deadline held all five records, and arrives whole and
  // in order.
  EXPECT_EQ(LogBodies(up->Accepted()), RecordNames(1, 5));
  EXPECT_EQ(next.GetStats().sentFromOutbox, 6u);
}

// A kept request the receiver refuses is removed and counted; one it cannot
// take now stays for later.
TEST(OtlpExporterOutbox, ARefusalIsFinalAndAFailureThatMayPassKeepsTheRequest) {
  ScratchDirectory outbox;
  Options options = OutboxOptions(outbox);
  options.maxExportBatchSize = 1;
  ASSERT_EQ(RunWithTheReceiverDown(options, 3, false).stats.kept, 3u);
  // Remembered as a number to compare with, so the test does not depend on how many files the
  // outbox makes for three requests.
  const std::size_t files = outbox.Names().size();

  auto busy = std::make_shared<ScriptedTransport>();
  busy->Script({Answer(503, "3600")});
  {
    Exporter second(options, busy);
    // What it found in the outbox is an earlier run's and is still there, so an exporter that
    // exported nothing itself has nothing to report as lost.
    EXPECT_TRUE(second.Shutdown(10s)) << "nothing of its own was lost";
    EXPECT_EQ(busy->Requests().size(), 1u) << "one try, then not before the time the receiver asked for";
    EXPECT_NE(second.GetStats().lastError.find("the outbox keeps its requests"), std::string::npos);
  }
  EXPECT_EQ(outbox.Names().size(), files);

  auto refusing = std::make_shared<ScriptedTransport>();
  // One 400 for the oldest kept request; the two after it get the transport's ordinary acceptance.
  // The hour the last receiver asked for does not hold back this new exporter.
  refusing->Script({Answer(400)});
  Exporter third(options, refusing);
  EXPECT_FALSE(third.Shutdown(10s));
  const Stats stats = third.GetStats();
  EXPECT_EQ(stats.refusedFromOutbox, 1u);
  EXPECT_EQ(stats.sentFromOutbox, 2u);
  // A refusal is a final loss, even of an output some earlier exporter had kept, so neither this
  // nor Shutdown may answer true.
  EXPECT_FALSE(stats.AcceptedOrKept());
  EXPECT_EQ(LogBodies(refusing->Accepted()), RecordNames(2, 3));
  EXPECT_NE(stats.lastError.find("the receiver refused a kept request of logs to http://receiver.test:4318/v1/logs: "
                                 "HTTP status 400"),
            std::string::npos)
      << stats.lastError;
  // The refused request is removed as well; left there, it would be offered and refused again in
  // every later run.
  EXPECT_TRUE(outbox.Names().empty());
}

// An outbox that cannot be written: as without one, counted and said.
TEST(OtlpExporterOutbox, AnOutboxThatCannotBeWrittenIsAsNone) {
  ScratchDirectory scratch;
  // A plain file stands where the directory should be, so opening the outbox fails whatever rights
  // the test runs with.
  WriteFile(scratch.Join("file"), "not a directory");
  Options options = ScriptedOptions();
  options.maxAttempts = 2;
  options.maxExportBatchSize = 1;
  options.outboxDirectory = scratch.Join("file");
  auto transport = std::make_shared<ScriptedTransport>();
  transport->Down(true);
  Exporter exporter(options, transport);
  for (int i = 1; i <= 3; ++i) exporter.Export(Record(i));
  EXPECT_FALSE(exporter.Shutdown(10s));
  // Two attempts for the first request and one for each of the others, the same economy as without
  // an outbox.
  EXPECT_EQ(transport->Requests().size(), 2u + 1 + 1);
  const Stats stats = exporter.GetStats();
  EXPECT_EQ(stats.failed, 3u);
  // The same three outputs are in both counts: failed says they are lost, notKept that the outbox
  // should have held them and could not.
  EXPECT_EQ(stats.notKept, 3u);
  EXPECT_EQ(stats.kept, 0u);
  EXPECT_NE(stats.outboxProblem.find(": it is not a directory"), std::string::npos) << stats.outboxProblem;
}

// ---- the module's outputs through the exporter's sinks ----

// While it lives, the module's outputs reach both the recorder (through the
// reference host) and the exporter (through its sinks, fanned out beside the
// reference ones).
class ExporterInstalled {
 public:
  // Made first, so that it puts back what it found after this is gone.
  VelmarkTesting::Recorder recorder;

  // The recorder, a member, is already in place when this body runs, so each getter below returns
  // what it installed. The exporter must outlive this object, whose outputs go into it.
  explicit ExporterInstalled(Exporter& exporter) {
    // Wraps the sink it finds instead of replacing it: with the exporter's sink alone the recorder
    // would see nothing, and there would be nothing to compare with.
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
  // Takes turns between two bands: 16 ms is 62.5 frames a second, in the band from 60 to 90, and
  // 40 ms is 25, in the one from 24 to 30. Ten frames give five in each.
  for (int i = 0; i < frames; ++i) Velmark::LogTimeInBucket(i % 2 == 0 ? 16.0 : 40.0);
  Velmark::FlushTimeBucketLogging();
  Velmark::Terminate();
}

// Adds up the points of every metric of that name. A metric that never came gives 0, the same as
// one whose counts are zero, so callers compare with a count above zero.
std::int64_t SumOfMetric(const std::vector<Json>& metrics, const std::string& name) {
  std::int64_t total = 0;
  for (const auto& metric : metrics) {
    // Other metrics are passed over before "sum" is read, as a gauge has no such member and at()
    // would throw.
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
    // Copied out while the recorder still exists; it goes with the installation at the end of this
    // block.
    trace = installed.recorder.All();
  }
  ASSERT_TRUE(exporter.Shutdown(10s));
  const Sent sent = Decode(transport->Requests());

  // Two tallies by name, so the test asks for the same outputs the same number of times and leaves
  // the order open.
  std::map<std::string, int> expected, got;
  for (const auto& event : trace.Events()) ++expected[event.name];  // the aggregate events too: log records
  for (const auto& record : trace.Records()) ++expected[record.area + "/" + record.name];
  for (const auto& group : trace.Groups()) {
    // This group becomes a metric and has no log record; its counts are compared as totals further
    // down.
    if (group.name != "frame_blit_time") ++expected[group.area + "/" + group.name];
  }
  for (const auto& marker : trace.Markers()) ++expected[marker.key];
  // A body is the output's id: KIND:IDENTITY; an event is counted by its
  // name, an event group by its area and group.
  for (const auto& record : sent.logRecords) {
    const std::string body = BodyText(record);
    const std::string kind = body.substr(0, body.find(':'));
    const std::string identity = body.substr(kind.size() + 1);
    // For example "event:OPERATIONAL/Performance/info/aggregated-blit-performance" counts as
    // "aggregated-blit-performance", and "eventgroup:Area/Event/g" as "Area/g", the form the
    // recorder's groups have above.
    if (kind == "event")
      ++got[identity.substr(identity.rfind('/') + 1)];
    else if (kind == "eventgroup")
      ++got[identity.substr(0, identity.find('/')) + identity.substr(identity.rfind('/'))];
    else
      ++got[identity];
  }
  EXPECT_EQ(got, expected);
  // Guards the comparison above: without markers on either side it would agree and say nothing
  // about that path.
  EXPECT_FALSE(trace.Markers().empty());
  EXPECT_EQ(
      SumOfMetric(sent.metrics, "velmark.frame_blits"),
      trace.GroupTotal("GPUConfiguration", "frame_blit_time", VelmarkTesting::FrameBlitBand{60, 90}.RecordKey()) +
          trace.GroupTotal("GPUConfiguration", "frame_blit_time", VelmarkTesting::FrameBlitBand{24, 30}.RecordKey()));
  // All ten frames of the session. It also rules out that the two totals above agree merely
  // because both are 0.
  EXPECT_EQ(SumOfMetric(sent.metrics, "velmark.frame_blits"), 10);
}

// ---- against the scripted receiver ----

// The receiver's URLs, from with_receiver.js; empty when not run by it.
std::string Env(const char* name) {
  // getenv returns null for a variable that is not set, from which a std::string must not be made.
  // Unset and set to nothing look the same to callers.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The receiver runs as a process of its own and keeps its state between tests. Each test therefore
// clears it first, then scripts its answers, exports, shuts the exporter down, and asks through
// Control what arrived.
class Receiver : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = Env("VELMARK_OTLP_RECEIVER");
    // The macro returns from SetUp, so control_ stays null; the test body does not run after a
    // skip.
    if (url_.empty()) GTEST_SKIP() << "no receiver: run through tests/otlp/with_receiver.js (ctest does)";
    std::string error;
    // A client of its own with default settings, so a test that changes the exporter's protocol,
    // headers or certificates does not disturb its talk with the receiver.
    control_ = VelmarkOtlp::MakeHttpTransport({}, error);
    ASSERT_TRUE(control_) << error;
    Control("clear");
  }

  Json Control(const std::string& what, const Json& input = Json::object()) {
    HttpRequest request{url_ + "/control/" + what, {{"Content-Type", "application/json"}}, input.dump()};
    const HttpResponse response = control_->Send(request, 30s);
    EXPECT_EQ(response.status, 200) << what << ": " << response.error;
    // A failed request is noted but does not stop the test here; the empty object then makes the
    // caller's at() throw, so it cannot pass for an empty result.
    return response.status == 200 ? Json::parse(response.body) : Json::object();
  }
  // Answers are used up one for each request to that path; afterwards the receiver accepts again.
  void Script(const char* path, const Json& answers) { Control("script", {{"path", path}, {"answers", answers}}); }

  // The log record bodies the receiver accepted, decoded by the official types.
  std::vector<std::string> ReceivedBodies() {
    std::vector<std::string> bodies;
    // Held in a named variable on purpose: looping directly over Control("received").at("logs")
    // would walk through a temporary that is already destroyed.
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
  // Counts every request that came to the path, refused ones included, where ReceivedBodies shows
  // only what was accepted. The difference shows the retries.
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
    // As in ScriptedOptions, keeps the clock out of it: what a test sees was sent because of batch
    // size, flush or shutdown.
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
  // Runs on over all four cases, so the twelve records have different names and one comparison at
  // the end shows that no case lost or repeated any.
  int next = 1;
  for (const Case c :
       {Case{P::HttpProtobuf, false}, Case{P::HttpProtobuf, true}, Case{P::HttpJson, false}, Case{P::HttpJson, true}}) {
    Options options = ReceiverOptions(url_);
    options.logs.protocol = options.metrics.protocol = c.protocol;
    options.logs.gzip = options.metrics.gzip = c.gzip;
    // Given no transport, the exporter makes the platform's HTTP client itself, which is what
    // these tests are after.
    Exporter exporter(options);
    for (int i = 0; i < 3; ++i) exporter.Export(Record(next++));
    // Ends each exporter before the next one starts, so the requests lie at the receiver in the
    // order of the cases. The checks by index below rely on that.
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
    // The length is given because the text holds a NUL byte, at which a plain C string would end:
    // four bytes, of which \xff is not UTF-8.
    exporter.Export(host::RecordOutput{"Area", "Name", std::string("a\xff\0b", 4), ""});
    ASSERT_TRUE(exporter.Shutdown(30s)) << exporter.GetStats().lastError;
    const Json received = Control("received");
    ASSERT_EQ(received.at("logs").size(), 1u);
    std::string value;
    for (const auto& attribute :
         received.at("logs")[0]["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0].at("attributes")) {
      if (attribute.at("key") == "velmark.value") value = attribute.at("value").at("bytesValue").get<std::string>();
    }
    // The receiver shows a decoded bytes value as base64. If the attribute were missing, value
    // would be empty and the comparison would fail.
    EXPECT_EQ(velmark_otlp::Unbase64(value), std::string("a\xff\0b", 4));
  }
}

TEST_F(Receiver, DownAtStartThenUp) {
  Script("/v1/logs", Json::parse(R"([{"reset":true},{"reset":true}])"));
  Exporter exporter(ReceiverOptions(url_));
  for (int i = 1; i <= 3; ++i) exporter.Export(Record(i));
  EXPECT_TRUE(exporter.Shutdown(30s)) << exporter.GetStats().lastError;
  // A connection reset is treated like a 503: two resets, two retries, and the third attempt is
  // accepted.
  EXPECT_EQ(exporter.GetStats().retries, 2u);
  EXPECT_EQ(ReceivedBodies(), Names(1, 3));
}

TEST_F(Receiver, AStormOf503WithRetryAfter) {
  Script("/v1/logs", Json::parse(R"([{"status":503,"retryAfter":"1"},{"status":503,"retryAfter":"0"},
                                     {"status":503,"retryAfter":"1"}])"));
  Exporter exporter(ReceiverOptions(url_));
  for (int i = 1; i <= 3; ++i) exporter.Export(Record(i));
  // Taken before Shutdown, which is what starts the sending here. The waits asked for add up to 1
  // + 0 + 1 seconds, the lower bound checked below.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(exporter.Shutdown(30s)) << exporter.GetStats().lastError;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s) << "waited as Retry-After asked, not the 10 ms backoff";
  EXPECT_EQ(exporter.GetStats().retries, 3u);
  // Three refusals and the accepted attempt. That the bodies below are there once shows that a
  // refused attempt left nothing behind.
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
    // The one output was accepted with its request, and its one data point was rejected inside it;
    // points and log records have separate counts.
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
  // Records 6 to 32 are 27 for a queue of 20, so 7 are dropped. With the first five, 25 arrive.
  for (int i = 6; i <= 5 + 20 + 7; ++i) exporter.Export(Record(i));
  EXPECT_EQ(exporter.GetStats().dropped, 7u);
  Control("release");
  EXPECT_TRUE(exporter.ForceFlush(30s));
  exporter.Shutdown(30s);
  EXPECT_EQ(ReceivedBodies(), Names(1, 25));
  // Starts at a value no count can have, so a metric that was not sent is told apart from one that
  // says 0.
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

// A receiver whose body limit is below the exporter's request limit answers
// 413: the halves it gets instead arrive, everything once and in order.
TEST_F(Receiver, ABodyLimitBelowTheRequestsGetsHalves) {
  Control("configure", {{"maxBodyBytes", 1000}});
  Exporter exporter(ReceiverOptions(url_));
  for (int i = 1; i <= 60; ++i) exporter.Export(Record(i));
  // A 413 is no failure as long as the request can be divided: no output is lost, so the result is
  // true.
  EXPECT_TRUE(exporter.Shutdown(30s)) << exporter.GetStats().lastError;
  EXPECT_EQ(ReceivedBodies(), Names(1, 60));
  std::size_t refused = 0;
  const Json received = Control("received");
  for (const auto& request : received.at("requests")) {
    if (request.at("answer") == 413) {
      ++refused;
    } else {
      EXPECT_LE(request.at("bytes").get<std::size_t>(), 1000u);
    }
  }
  // Shows that the limit was really met; had every request been small enough, the rest of the test
  // would pass without any halving.
  EXPECT_GT(refused, 0u);
}

TEST_F(Receiver, ShutdownEndsARequestOnTheWireAtTheDeadline) {
#ifdef _WIN32
  GTEST_SKIP() << "WinHTTP ends a request on the wire at its own time-out only";
#endif
  Script("/v1/logs", Json::parse(R"([{"hold":true}])"));
  Options options = ReceiverOptions(url_);
  options.logs.timeout = std::chrono::hours(1);  // without the deadline the test would not end
  // The first two records leave as a full batch and are held by the receiver, while the third
  // stays in the queue. Both places must be covered by the drop count.
  options.maxExportBatchSize = 2;
  Exporter exporter(options);
  for (int i = 1; i <= 3; ++i) exporter.Export(Record(i));
  while (Control("received").at("held") != 1) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(exporter.Shutdown(100ms));
  const auto stats = exporter.GetStats();
  EXPECT_EQ(stats.dropped, 3u) << "the two on the wire and the one queued";
  EXPECT_EQ(stats.accepted, 0u);
  // Lets go of the request the receiver still holds, so it does not reach into the next test.
  Control("release");
}

TEST_F(Receiver, RecordsExactlyOnceUnderHostFaultsAndRetries) {
  // Host services fail at random while four threads log and flush, and every
  // third metrics request is refused with 503 first: each record the usage
  // logger got arrives once, with the counts it held.
  Json answers = Json::array();
  // Entries 0, 3, 6 and so on refuse with no wait, and the empty ones are ordinary answers, so the
  // retry after each refusal meets an acceptance.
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
    // Counts the logging threads still at work; the fault thread goes on until it reaches 0, so
    // faults can strike during the whole run.
    std::atomic<int> running{4};
    std::thread faults([&running] {
      const moxcore::host::Fault pool[] = {moxcore::host::Fault::UsageLoggerGroupAdd,
                                           moxcore::host::Fault::UsageLoggerCreateGroup,
                                           moxcore::host::Fault::EventSink};
      // A fixed seed repeats the same draws in every run; how they fall between the threads' calls
      // still differs.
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
          // Durations from 5 to 54 ms, shifted by the thread's number, spread the counts over
          // several bands, so a record holds more than one count that could go missing.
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
    // Faults are disarmed at the end of that thread, so it must be over before the last flush,
    // which has to deliver the counts that failed flushes left waiting.
    faults.join();
    Velmark::FlushTimeBucketLogging();
    Velmark::Terminate();
    const VelmarkTesting::Trace trace = installed.recorder.All();
    for (const auto& group : trace.GroupsNamed("GPUConfiguration", "frame_blit_time")) {
      // Adds up what the usage logger's records held, not the 2000 calls made: the exporter
      // answers for the records that reached it.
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
  // Without this, a run in which nothing was recorded would pass with 0 equal to 0.
  EXPECT_GT(logged, 0);
  EXPECT_EQ(received, logged);
}

// ---- TLS ----

class Tls : public Receiver {
 protected:
  void SetUp() override {
    Receiver::SetUp();
    // A skip in the base class returns only from the base's SetUp, so it has to be asked for here
    // before going on.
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
// Needs no receiver, so it is a plain test and not one of the fixture. The client must not be made
// at all: ignoring the file would verify against other authorities than the user named.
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
  // The first case is the one that works; each of the others changes a single thing, the authority
  // or the host name, so each refusal has one possible cause.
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
    // Leaves room for two retries, without which the check for 0 retries below would prove
    // nothing.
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
      // Said as a refusal, not as giving up after attempts: a certificate that does not verify
      // will not do so a moment later either.
      EXPECT_NE(stats.lastError.find("refused logs to https://127.0.0.1"), std::string::npos)
          << c.name << ": " << stats.lastError;
      EXPECT_EQ(stats.lastError.find(kSecret), std::string::npos);
    }
  }
}

}  // namespace

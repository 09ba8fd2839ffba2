// When the sender sends again: the answers worth another attempt, the waits
// (Retry-After within its cap, else the backoff with jitter); and the sender
// itself against a scripted transport: retries, giving up, refusals, the
// halves a 413 answer asks for, the shutdown deadline, and where a request
// that was not delivered goes.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ScriptedTransport.h"
#include "VelmarkOtlp/OtlpEncoder.h"
#include "VelmarkOtlp/detail/Retry.h"
#include "VelmarkOtlp/detail/Sender.h"

namespace {

using namespace std::chrono_literals;
using velmark_otlp::Request;
using velmark_otlp::RequestKind;
using velmark_otlp::Undelivery;
using velmark_otlp::WireForm;
using VelmarkOtlp::HttpRequest;
using VelmarkOtlp::HttpResponse;
namespace host = moxcore::host;

// The fixture puts this text both in the api-key header and in the query of its endpoint, so one
// search of a reason finds a leak from either place.
constexpr char kSecret[] = "s3cr3t-api-key";

TEST(OtlpRetry, RetriesOnlyWhatMayPass) {
  for (const int status : {429, 502, 503, 504}) EXPECT_TRUE(velmark_otlp::Retryable({status})) << status;
  for (const int status : {400, 401, 403, 404, 408, 413, 500, 501}) {
    EXPECT_FALSE(velmark_otlp::Retryable({status})) << status;
  }
  // Neither status nor error is set here, as when a request got no answer; it may be sent again
  // until the flag is cleared, as the certificate case below does.
  HttpResponse refused;
  EXPECT_TRUE(velmark_otlp::Retryable(refused));
  refused.retryable = false;
  EXPECT_FALSE(velmark_otlp::Retryable(refused));
}

TEST(OtlpRetry, RetryAfterWinsOverTheBackoff) {
  velmark_otlp::RetryPolicy policy;
  policy.initialBackoff = 1000ms;
  policy.maxBackoff = 5000ms;
  // The time is a parameter, so the dates below lie at fixed distances from it: 07:28:30 is 30
  // seconds ahead and gives 30000 ms, while 07:27:00 has passed and gives 0 rather than a negative
  // wait.
  const std::int64_t now = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
  struct Case {
    int retry;
    const char* retryAfter;
    double jitter;
    long long expectedMs;
  };
  // Without a usable Retry-After the wait is 1000 ms times 1.5 for each earlier retry, at most
  // 5000, with jitter scaling it from 0.8 to just under 1.2: retry 3 gives 1000 * 1.5 * 1.5 =
  // 2250, and jitter 0.999999 gives 1199.9996, cut to 1199. The header is not bound by maxBackoff,
  // so "7" gives 7000. The unreadable "soon" and "-5" fall back to the backoff of retry 2.
  const Case cases[] = {
      {1, "", 0.5, 1000},
      {2, "", 0.5, 1500},
      {3, "", 0.5, 2250},
      {9, "", 0.5, 5000},
      {1, "", 0.0, 800},
      {1, "", 0.999999, 1199},
      {1, "7", 0.5, 7000},
      {1, " 0 ", 0.5, 0},
      {1, "300", 0.5, 300000},
      {1, "301", 0.5, 300000},  // at most 5 minutes
      {1, "99999999999999999999", 0.5, 300000},
      {1, "Wed, 21 Oct 2015 07:28:30 GMT", 0.5, 30000},
      {1, "Wed, 21 Oct 2015 07:33:00 GMT", 0.5, 300000},
      {1, "Wed, 21 Oct 2015 07:33:01 GMT", 0.5, 300000},  // at most 5 minutes
      {1, "Thu, 22 Oct 2015 07:28:00 GMT", 0.5, 300000},
      {1, "Wed, 21 Oct 2015 07:27:00 GMT", 0.5, 0},
      {2, "soon", 0.5, 1500},
      {2, "-5", 0.5, 1500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmark_otlp::RetryWait(c.retry, c.retryAfter, policy, c.jitter, now).count(), c.expectedMs)
        << "retry " << c.retry << " Retry-After '" << c.retryAfter << "'";
  }
}

// What became of each request, in order.
struct Fates final : velmark_otlp::Fate {
  struct Entry {
    std::string what;  // "accepted", "refused", "gave up", "deadline", "unsent"
    std::size_t parts;
    std::uint64_t outputs;
    // Holds the place an accepted request went to, and the failure text of one that was not
    // delivered.
    std::string reason;
  };
  void Accepted(const Request& request, const velmark_otlp::Answer&, const std::string& where) override {
    entries.push_back({"accepted", request.Parts(), request.Outputs(), where});
  }
  void Undelivered(const Request& request, Undelivery why, const std::string& reason) override {
    // at() throws for a value missing here, so a new Undelivery needs a name before a test can
    // meet it.
    static const std::map<Undelivery, const char*> kNames = {{Undelivery::Refused, "refused"},
                                                             {Undelivery::GaveUp, "gave up"},
                                                             {Undelivery::Deadline, "deadline"},
                                                             {Undelivery::Unsent, "unsent"}};
    entries.push_back({kNames.at(why), request.Parts(), request.Outputs(), reason});
  }
  void Retrying(const std::string& failure) override { retries.push_back(failure); }

  std::vector<std::string> What() const {
    std::vector<std::string> what;
    for (const auto& entry : entries) what.push_back(entry.what + " " + std::to_string(entry.parts));
    return what;
  }
  std::vector<Entry> entries;
  std::vector<std::string> retries;
};

// A sender of logs to http://user:pw@receiver.test/v1/logs?key=..., in JSON, its
// backoff 1 ms.
struct Fixture {
  VelmarkOtlp::SignalOptions signal;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  // One test sets this from inside a send and expects it to take effect, so the sender has to look
  // at this very object, not a copy, and the fixture must outlive the sender.
  velmark_otlp::Deadline deadline;
  Fates fates;
  velmark_otlp::RetryPolicy policy{5, 1ms, 1ms};
  velmark_otlp::OtlpEncoder encoder{velmark_otlp::OtlpResource{}, 0, std::nullopt};

  Fixture() {
    // User, password and key are in the URL so that the tests can see them replaced by *** in the
    // texts given to the fates; the transport still gets the URL whole.
    signal.endpoint = "http://user:pw@receiver.test:4318/v1/logs?key=s3cr3t-api-key";
    signal.protocol = VelmarkOtlp::Protocol::HttpJson;
    signal.headers = {{"api-key", kSecret}};
  }
  velmark_otlp::Sender Sender(std::shared_ptr<VelmarkOtlp::Transport> with) {
    // A fixed jitter of 0.5 leaves the backoff unspread, and "no client here" becomes part of the
    // reason when `with` is null.
    return velmark_otlp::Sender(RequestKind::Logs, signal, std::move(with), "no client here", policy, deadline, fates,
                                [] { return 0.5; });
  }
  velmark_otlp::Sender Sender() { return Sender(transport); }
  // A request of `parts` records.
  Request Records(int parts) {
    Request request(RequestKind::Logs, WireForm::Json, encoder.OriginOf());
    for (int i = 1; i <= parts; ++i) {
      std::string part;
      velmark_otlp::AppendPart(part, WireForm::Json,
                               encoder.Encode(host::RecordOutput{"Area", "Name", std::string(100, 'v'), ""}, i, 1));
      request.AddPart(part, true);
    }
    return request;
  }
};

TEST(OtlpSender, RetriesWhatMayPassAndSendsTheSameRequestOnce) {
  Fixture f;
  HttpResponse noConnection;
  noConnection.error = "connection refused";
  // Five failures that may pass; the sixth attempt finds the script used up and is accepted. A
  // Retry-After of 0 means no wait, and the answers without one wait the 1 ms backoff.
  f.transport->Script({Answer(503, "0"), noConnection, Answer(429, "0"), Answer(502), Answer(504)});
  // The limit counts the first send as well, so five retries need six attempts.
  f.policy.maxAttempts = 6;
  f.Sender().Send(f.Records(2));
  ASSERT_EQ(f.transport->Requests().size(), 6u);
  for (const auto& request : f.transport->Requests()) EXPECT_EQ(request.body, f.transport->Requests()[0].body);
  EXPECT_EQ(f.fates.What(), (std::vector<std::string>{"accepted 2"}));
  ASSERT_EQ(f.fates.retries.size(), 5u);
  // The second retry is the one without an answer: its text names the transport's error in place
  // of a status.
  EXPECT_EQ(f.fates.retries[1],
            "no answer (connection refused) from logs to http://***@receiver.test:4318/v1/logs?***");
}

TEST(OtlpSender, GivesUpAfterTheLastAttempt) {
  Fixture f;
  // More failures than attempts allowed, so that sending ends at the limit of 3 and not because
  // the script runs out.
  f.transport->Script(std::vector<HttpResponse>(10, Answer(503)));
  f.policy.maxAttempts = 3;
  f.Sender().Send(f.Records(1));
  EXPECT_EQ(f.transport->Requests().size(), 3u);
  ASSERT_EQ(f.fates.What(), (std::vector<std::string>{"gave up 1"}));
  EXPECT_NE(f.fates.entries[0].reason.find("after 3 attempts: HTTP status 503"), std::string::npos)
      << f.fates.entries[0].reason;
}

TEST(OtlpSender, NoRetryForOtherRefusals) {
  HttpResponse badCertificate;
  badCertificate.retryable = false;
  badCertificate.error = "certificate verify failed";
  for (const HttpResponse& refusal : {Answer(400), Answer(401), Answer(404), Answer(500), badCertificate}) {
    Fixture f;
    f.transport->Script({refusal});
    f.Sender().Send(f.Records(2));
    EXPECT_EQ(f.transport->Requests().size(), 1u) << refusal.status;
    ASSERT_EQ(f.fates.What(), (std::vector<std::string>{"refused 2"})) << refusal.status;
    const std::string& reason = f.fates.entries[0].reason;
    EXPECT_NE(reason.find("refused logs to http://***@receiver.test:4318/v1/logs?***"), std::string::npos) << reason;
    EXPECT_EQ(reason.find(kSecret), std::string::npos) << reason;
  }
}

// A receiver that refuses bodies over its limit gets each half again, down to
// requests it takes; a single output it still refuses is refused with the
// reason, and the rest arrives.
TEST(OtlpSender, A413SplitsTheRequestDownToOneOutput) {
  Fixture f;
  const std::size_t oneRecord = f.Records(1).Size();
  // The limit is the exact size of two records, and a body of that size still passes, so splitting
  // stops at two.
  f.transport->RefuseBodiesOver(f.Records(2).Size());
  // A half rounds down, and the first half is finished before the second is sent, so the accepted
  // requests keep the records in their old order.
  f.Sender().Send(f.Records(7));
  // 7 -> 3 + 4; 3 -> 1 + 2; 4 -> 2 + 2.
  EXPECT_EQ(f.fates.What(), (std::vector<std::string>{"accepted 1", "accepted 2", "accepted 2", "accepted 2"}));
  EXPECT_TRUE(f.fates.retries.empty()) << "a 413 is no retry";

  Fixture alone;
  // One byte below a single record, so the halves of the two-record request fail as well; with
  // nothing left to split, each is refused on its own, and the first does not stop the second.
  alone.transport->RefuseBodiesOver(oneRecord - 1);
  alone.Sender().Send(alone.Records(2));
  ASSERT_EQ(alone.fates.What(), (std::vector<std::string>{"refused 1", "refused 1"}));
  EXPECT_NE(alone.fates.entries[0].reason.find("as too large (HTTP status 413, " + std::to_string(oneRecord) +
                                               " bytes for one output)"),
            std::string::npos)
      << alone.fates.entries[0].reason;
}

TEST(OtlpSender, TheShutdownDeadlineEndsSendingAndWaiting) {
  Fixture before;
  // Already reached when Send starts, so the request must not get to the transport, yet its 3
  // parts are still reported.
  before.deadline.Set(velmark_otlp::Deadline::Clock::now());
  before.Sender().Send(before.Records(3));
  EXPECT_TRUE(before.transport->Requests().empty());
  EXPECT_EQ(before.fates.What(), (std::vector<std::string>{"deadline 3"}));

  // The deadline comes while the receiver asks for a wait of five minutes.
  Fixture during;
  during.transport->Script({Answer(503, "300")});
  // The hook sets the deadline while the request is under way, before the sender acts on the 503;
  // the wait of 300 seconds must then be cut short, or the test would hang for five minutes.
  during.transport->OnSend([&during] { during.deadline.Set(velmark_otlp::Deadline::Clock::now()); });
  during.Sender().Send(during.Records(1));
  EXPECT_EQ(during.transport->Requests().size(), 1u);
  EXPECT_EQ(during.fates.What(), (std::vector<std::string>{"deadline 1"}));

  // A time-out no longer than what is left.
  Fixture shortened;
  shortened.signal.timeout = std::chrono::hours(1);
  shortened.deadline.Set(velmark_otlp::Deadline::Clock::now() + 1min);
  shortened.Sender().Send(shortened.Records(1));
  ASSERT_EQ(shortened.transport->Timeouts().size(), 1u);
  EXPECT_LE(shortened.transport->Timeouts()[0], 1min);
}

TEST(OtlpSender, WithoutATransportNothingIsSentAndTheReasonKept) {
  Fixture f;
  f.Sender(nullptr).Send(f.Records(2));
  ASSERT_EQ(f.fates.What(), (std::vector<std::string>{"unsent 2"}));
  EXPECT_EQ(f.fates.entries[0].reason, "cannot send logs: no client here");
}

TEST(OtlpSender, TheRequestCarriesItsEncodingAndTheHeaders) {
  Fixture f;
  f.signal.protocol = VelmarkOtlp::Protocol::HttpProtobuf;
  f.signal.gzip = true;
  Request request(RequestKind::Logs, WireForm::Protobuf, f.encoder.OriginOf());
  std::string part;
  velmark_otlp::AppendPart(part, WireForm::Protobuf, f.encoder.Encode(host::RecordOutput{"A", "N", "v", ""}, 1, 1));
  request.AddPart(part, true);
  f.Sender().Send(request);
  ASSERT_EQ(f.transport->Requests().size(), 1u);
  const HttpRequest sent = f.transport->Requests()[0];
  EXPECT_EQ(sent.url, f.signal.endpoint);
  const std::map<std::string, std::string> headers(sent.headers.begin(), sent.headers.end());
  EXPECT_EQ(headers.at("Content-Type"), "application/x-protobuf");
  EXPECT_EQ(headers.at("Content-Encoding"), "gzip");
  EXPECT_EQ(headers.at("api-key"), kSecret);
  // The expected body is compressed anew, which needs Gzip to give the same bytes for the same
  // input.
  EXPECT_EQ(sent.body, velmark_otlp::Gzip(request.Body()));
}

}  // namespace

#pragma once

// The OTLP/HTTP exporter: sends what Velmark reports (analytics events,
// usage-logger records and groups, trail markers) to an OpenTelemetry
// Collector as OTLP log records and metrics, the same ones the file export of
// velmark-host writes, to /v1/logs and /v1/metrics.
//
//   auto exporter = std::make_shared<VelmarkOtlp::Exporter>(VelmarkOtlp::Options::FromEnvironment());
//   moxappsupport::QELUsageLogger::Install(exporter->EventSink());
//   moxcore::UsageLogger::Install(exporter->UsageLogger());
//   moxcore::host::SetObserver(exporter->TrailMarkerObserver());
//   ...
//   exporter->Shutdown(std::chrono::seconds(5));
//
// The calling thread never waits for the network: each output is copied into
// a bounded queue, and a background thread encodes, batches and sends it in
// requests of at most maxRequestBytes, retrying what the receiver asks to be
// retried. A full queue drops the output and counts it; the count is
// exported as the metric velmark.otlp.exporter.dropped and kept in Stats. A
// tool or batch job that may wait asks for waitWhenFull instead, and loses
// nothing. With an outbox (Options::outboxDirectory), what the receiver
// cannot take now waits on the disk for it, across restarts. Link
// Velmark::Otlp (CMake, find_package(Velmark COMPONENTS Otlp)) or
// velmark-otlp (pkg-config).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VelmarkTrace/Outputs.h"

namespace moxappsupport {
class EventSink;
}
namespace moxcore {
class UsageLogger;
namespace host {
class Observer;
struct EventOutput;
struct RecordOutput;
struct GroupOutput;
struct MarkerOutput;
struct ActivityOutput;
struct TaskOutput;
}  // namespace host
}  // namespace moxcore
namespace velmark_otlp {
struct ExporterAccess;
}

namespace VelmarkOtlp {

// The answer of a call a host reports beside the module's outputs (the
// command-line host does), of the trace model.
using ResultOutput = VelmarkTrace::ResultOutput;

enum class Protocol {
  HttpProtobuf,  // "http/protobuf", the default
  HttpJson,      // "http/json"
};

using Header = std::pair<std::string, std::string>;

// Where and how one signal (logs or metrics) is sent.
struct SignalOptions {
  std::string endpoint;  // the whole URL, such as http://localhost:4318/v1/logs
  Protocol protocol = Protocol::HttpProtobuf;
  std::vector<Header> headers;  // sent with every request; never written to a message
  std::chrono::milliseconds timeout{10000};
  bool gzip = false;
  // A PEM file of the CA certificates that verify the receiver of an https://
  // endpoint, in place of the system's. Certificate and host-name
  // verification are always on.
  std::string certificateFile;
};

struct Options {
  SignalOptions logs;
  SignalOptions metrics;
  // The resource: service.name (empty: "unknown_service"), service.version
  // when not empty, and further attributes. host.name, the platform and the
  // module version are added by the exporter.
  std::string serviceName;
  std::string serviceVersion;
  std::vector<std::pair<std::string, std::string>> resourceAttributes;

  // The queue and the batches. The queue holds at most maxQueueSize outputs
  // and at most maxQueueBytes of their texts. A batch of at most
  // maxExportBatchSize outputs leaves every scheduleDelay, or when that many
  // are queued; it goes out in requests of at most maxRequestBytes each
  // (before compression; an output larger than that goes alone). A receiver
  // that answers 413 gets each half again, down to one output.
  std::size_t maxQueueSize = 2048;
  std::size_t maxQueueBytes = std::size_t{64} << 20;
  std::size_t maxExportBatchSize = 512;
  std::size_t maxRequestBytes = std::size_t{1} << 20;
  std::chrono::milliseconds scheduleDelay{1000};
  // The waiting admission: a full queue makes Export (and the sinks) wait
  // for room instead of dropping, and an output larger than maxQueueBytes
  // waits for the queue to be empty, so that nothing is dropped and memory
  // stays bounded. For a producer that may wait: a tool, a batch job, an
  // export of stored data. The sinks an application installs for the module
  // run on its threads, which must never wait for the network: leave it off
  // there.
  bool waitWhenFull = false;
  // Retries of 429, 502, 503, 504 and connection failures: at most
  // `maxAttempts` sends of a request, waiting `initialBackoff` times 1.5 per
  // retry (at most `maxBackoff`), each wait drawn within +-20 %, or what the
  // receiver's Retry-After asks.
  int maxAttempts = 5;
  std::chrono::milliseconds initialBackoff{1000};
  std::chrono::milliseconds maxBackoff{5000};

  // The outbox (VELMARK_OTLP_OUTBOX): a directory (UTF-8) where requests that
  // cannot be delivered now are kept in their wire form, instead of being
  // given up: those given up after their retries for what may pass, those a
  // shutdown deadline leaves unsent, and, once the receiver is found
  // unreachable, every later one at once. They are sent, oldest first,
  // whenever the receiver answers again, by this exporter or the next one
  // that uses the directory, and removed only once it accepted or refused
  // them for good. At least once: a request whose acceptance was not yet
  // recorded when the process ended is sent again. Within outboxMaxBytes of
  // files and outboxMaxAge (VELMARK_OTLP_OUTBOX_MAX_BYTES, _MAX_AGE in
  // seconds); the oldest go first, counted. Only the exporter's thread touches
  // the disk. Empty: no outbox.
  std::string outboxDirectory;
  std::uint64_t outboxMaxBytes = std::uint64_t{64} << 20;
  std::chrono::seconds outboxMaxAge{7 * 24 * 3600};

  // Sets both endpoints from the base URL of a receiver: BASE/v1/logs and
  // BASE/v1/metrics.
  void SetEndpoint(const std::string& base);

  // The options the standard variables give: OTEL_EXPORTER_OTLP_ENDPOINT,
  // _PROTOCOL, _HEADERS, _TIMEOUT, _COMPRESSION and _CERTIFICATE, each also
  // per signal (OTEL_EXPORTER_OTLP_LOGS_ENDPOINT, ..._METRICS_...), which
  // wins; OTEL_SERVICE_NAME and OTEL_RESOURCE_ATTRIBUTES. The endpoint is
  // http://localhost:4318 when none is set. Also VELMARK_OTLP_OUTBOX,
  // VELMARK_OTLP_OUTBOX_MAX_BYTES and VELMARK_OTLP_OUTBOX_MAX_AGE. A variable
  // that cannot be read is left at its default and named in `problems`
  // (never with a header value).
  static Options FromEnvironment(std::vector<std::string>* problems = nullptr);
  // The same from a lookup of variables (for tests and embedders with their
  // own configuration): `get` answers the value, or null when unset.
  static Options FromVariables(const char* (*get)(const char* name, void* context), void* context,
                               std::vector<std::string>* problems = nullptr);
};

// One HTTP request and what came back.
struct HttpRequest {
  std::string url;
  std::vector<Header> headers;
  std::string body;
};
struct HttpResponse {
  int status = 0;             // 0: no response (connection or TLS failure, time-out)
  bool retryable = true;      // for status 0: worth another attempt (false for a refused certificate)
  std::string error{};        // for status 0: what went wrong, without header values
  std::string retryAfter{};   // the Retry-After header, when there was one
  std::string contentType{};  // of the response body
  std::string body{};
};

// Sends requests. The exporter's own is the distribution's HTTP client
// (libcurl on Linux, WinHTTP on Windows); tests and embedders may give
// another. Called from the exporter's thread only.
class Transport {
 public:
  virtual ~Transport();
  virtual HttpResponse Send(const HttpRequest& request, std::chrono::milliseconds timeout) = 0;
  // Asks a Send under way, and every later one, to end by `deadline` (no
  // answer). Called by Shutdown, from another thread than Send's.
  virtual void EndBy(std::chrono::steady_clock::time_point deadline) { (void)deadline; }
};

// The HTTP client of this platform for `signal`'s TLS settings; null with
// `error` set when it cannot be made (say, a CA file that is not there).
std::shared_ptr<Transport> MakeHttpTransport(const SignalOptions& signal, std::string& error);

// What became of the outputs handed to the exporter.
struct Stats {
  std::uint64_t queued = 0;              // taken into the queue
  std::uint64_t dropped = 0;             // not taken (queue full, or after Shutdown) or not sent by a Shutdown deadline
  std::uint64_t accepted = 0;            // in requests the receiver accepted (partial success included)
  std::uint64_t failed = 0;              // in requests refused (another 4xx) or given up after the last retry
  std::uint64_t rejectedLogRecords = 0;  // partial success: what the receiver said it rejected
  std::uint64_t rejectedDataPoints = 0;
  std::uint64_t retries = 0;  // sends repeated after a retryable answer
  // The latest failure or partial-success message, without header values,
  // fit for a terminal (VelmarkTrace/Printable.h);
  // when a shutdown deadline passed, it says so beside the first failure
  // that held the requests back (such as the receiver refusing connections).
  std::string lastError;
  // Accepted (2xx) answers whose partial success could not be read as the
  // protocol's: how much the receiver kept is not known.
  std::uint64_t unreadableAnswers = 0;

  // The outbox (Options::outboxDirectory). An output handed over is
  // accepted, failed, dropped or kept; what the outbox holds, of any process
  // sharing it, is sent from it, refused from it or dropped from it, or
  // still waits.
  std::uint64_t kept = 0;                // in requests written to the outbox instead of being given up
  std::uint64_t keptWaiting = 0;         // of those, still in the outbox as the exporter last looked
  std::uint64_t sentFromOutbox = 0;      // in outbox requests the receiver accepted
  std::uint64_t refusedFromOutbox = 0;   // in outbox requests the receiver refused for good (removed)
  std::uint64_t droppedFromOutbox = 0;   // in outbox requests dropped by its limits, oldest first
  std::uint64_t damagedOutboxFiles = 0;  // files of the directory that are no whole request of it, left alone
  // Not kept, since the outbox could not take them (a full disk, a directory
  // that cannot be written, a request larger than its limit): counted as
  // without one (failed or dropped).
  std::uint64_t notKept = 0;
  // The latest thing said about the outbox (a file left alone, a request it
  // could not keep, what its limits dropped), fit for a terminal.
  std::string outboxProblem;

  // True when nothing was lost: every output handed over reached the
  // receiver whole or waits in the outbox, and nothing the outbox held was
  // refused or dropped.
  bool AcceptedOrKept() const {
    return dropped == 0 && failed == 0 && rejectedLogRecords == 0 && rejectedDataPoints == 0 &&
           unreadableAnswers == 0 && refusedFromOutbox == 0 && droppedFromOutbox == 0;
  }
  // True when every output handed over reached the receiver whole (none
  // waits in the outbox either).
  bool AllAccepted() const { return AcceptedOrKept() && keptWaiting == 0; }
};

class Exporter {
 public:
  // Starts the background thread. `transport` null: the platform's HTTP
  // client (see MakeHttpTransport; when it cannot be made every request
  // fails, and Stats says why).
  explicit Exporter(Options options, std::shared_ptr<Transport> transport = nullptr);
  // Shutdown with a deadline of 5 seconds, when it was not called.
  ~Exporter();
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  // What the application installs: an event sink
  // (moxappsupport::QELUsageLogger::Install), a usage logger
  // (moxcore::UsageLogger::Install) and a host observer that passes on the
  // trail markers only (moxcore::host::SetObserver). They hold the exporter;
  // calls after Shutdown are dropped and counted.
  std::shared_ptr<moxappsupport::EventSink> EventSink();
  std::shared_ptr<moxcore::UsageLogger> UsageLogger();
  std::shared_ptr<moxcore::host::Observer> TrailMarkerObserver();

  // Hand one output over, from any thread; never waits for the network
  // (with waitWhenFull, it may wait for room in the queue).
  void Export(const moxcore::host::EventOutput& event);
  void Export(const moxcore::host::RecordOutput& record);
  void Export(const moxcore::host::GroupOutput& group);
  void Export(const moxcore::host::MarkerOutput& marker);
  void Export(const moxcore::host::ActivityOutput& activity);
  void Export(const moxcore::host::TaskOutput& task);
  void Export(const ResultOutput& result);
  // A whole request in the OTLP/JSON encoding, as the file export writes it
  // (one line of velmark-host --otlp): checked and sent as it is, in a
  // request of its own (in protobuf when that is the protocol). One that is
  // not an OTLP logs or metrics request counts as failed.
  void ExportRequest(const std::string& otlpJson);

  // Sends everything handed over before the call; true when it was all sent
  // (accepted or refused) or kept in the outbox within `deadline`.
  bool ForceFlush(std::chrono::milliseconds deadline);
  // Takes nothing more, sends what is queued within `deadline` (what is not
  // sent by then is counted as dropped, or kept in the outbox), then what the
  // outbox holds while the receiver answers and the deadline allows, and
  // stops the thread. True when every output reached the receiver whole
  // (Stats::AllAccepted). A deadline of std::chrono::milliseconds::max()
  // waits until everything is accepted, refused, kept or given up after the
  // last retry.
  bool Shutdown(std::chrono::milliseconds deadline);

  Stats GetStats() const;

  class Impl;

 private:
  friend struct velmark_otlp::ExporterAccess;
  std::shared_ptr<Impl> impl_;
};

// Fan-outs: hand each event, each record and group, or each output the host
// observes, to several receivers in turn, such as the application's own and
// the exporter's. Empty entries are skipped.
std::shared_ptr<moxappsupport::EventSink> FanOutEventSink(std::vector<std::shared_ptr<moxappsupport::EventSink>> sinks);
std::shared_ptr<moxcore::UsageLogger> FanOutUsageLogger(std::vector<std::shared_ptr<moxcore::UsageLogger>> loggers);
std::shared_ptr<moxcore::host::Observer> FanOutObserver(
    std::vector<std::shared_ptr<moxcore::host::Observer>> observers);

// A URL as it may be written into a message: without user name and
// password, and with its query and fragment replaced by ***.
std::string RedactUrl(const std::string& url);

}  // namespace VelmarkOtlp

// The exporter: the queue (Queue.h) filled by the threads that report, and
// one background thread that encodes each output into its typed records,
// gathers them into requests (Requests.h) and sends them (Sender.h).

#include "VelmarkOtlp/Exporter.h"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "Velmark/Version.h"
#include "VelmarkCatalog/Tables.h"
#include "VelmarkOtlp/ExporterAccess.h"
#include "VelmarkOtlp/OtlpEncoder.h"
#include "VelmarkOtlp/detail/ExporterImpl.h"
#include "VelmarkOtlp/detail/Flat.h"
#include "VelmarkOtlp/detail/JsonRequest.h"
#include "VelmarkOtlp/detail/Options.h"
#include "VelmarkOtlp/detail/Outbox.h"
#include "VelmarkOtlp/detail/Queue.h"
#include "VelmarkOtlp/detail/Retry.h"
#include "VelmarkOtlp/detail/Sender.h"
#include "VelmarkTrace/Printable.h"
#include "VelmarkTrace/Time.h"

namespace VelmarkOtlp {

using velmark_otlp::Encoded;
using velmark_otlp::Request;
using velmark_otlp::RequestKind;
using velmark_otlp::Undelivery;
using velmark_otlp::WireForm;
namespace host = moxcore::host;

// Turns each reported output into a queued copy and, on one worker thread, into HTTP requests
// whose fate is counted in Stats. The sink, logger and observer adapters fill plain output structs
// and hand them to Impl::Export. Run takes batches off the queue, ExportBatch merges a batch's
// JSON into at most one logs and one metrics request, and Send delivers each with retries. One
// mutex guards the queue, the counters and the shutdown state; encoding and sending run without
// it. The worker uses Impl through a plain pointer, so Start must follow construction and Shutdown
// must join before Impl goes away.
Transport::~Transport() = default;

namespace {

using Clock = std::chrono::steady_clock;

// Joins string literals at compile time, for example "windows" and "-x86_64" into
// "windows-x86_64". A system that is neither Windows nor Apple is named "linux", and an unlisted
// processor leaves the system name alone.
const char* PlatformName() {
#if defined(_WIN32)
#define VELMARK_OTLP_OS "windows"
#elif defined(__APPLE__)
#define VELMARK_OTLP_OS "macos"
#else
#define VELMARK_OTLP_OS "linux"
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return VELMARK_OTLP_OS "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return VELMARK_OTLP_OS "-arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return VELMARK_OTLP_OS "-x86";
#else
  return VELMARK_OTLP_OS;
#endif
#undef VELMARK_OTLP_OS
}

velmark_otlp::OtlpResource MakeResource(const Options& options) {
  velmark_otlp::OtlpResource resource;
  resource.hostName = velmark_otlp::ThisHostName();
  resource.platform = PlatformName();
  resource.hostVersion = options.serviceVersion;
  resource.moduleVersion = VELMARK_VERSION_STRING;
  resource.serviceName = options.serviceName.empty() ? std::string("unknown_service") : options.serviceName;
  resource.attributes = options.resourceAttributes;
  return resource;
}

// Options as the exporter uses them: every limit at least 1, and the headers
// that could not be sent safely left out (said in `problems`).
Options Sound(Options options, std::vector<std::string>& problems) {
  if (options.maxQueueSize == 0) options.maxQueueSize = 1;
  if (options.maxExportBatchSize == 0) options.maxExportBatchSize = 1;
  if (options.maxExportBatchSize > options.maxQueueSize) options.maxExportBatchSize = options.maxQueueSize;
  if (options.maxAttempts < 1) options.maxAttempts = 1;
  if (options.outboxMaxAge.count() < 0) options.outboxMaxAge = std::chrono::seconds(0);
  for (SignalOptions* signal : {&options.logs, &options.metrics}) {
    auto& headers = signal->headers;
    for (auto header = headers.begin(); header != headers.end();) {
      const std::string problem = velmark_otlp::HeaderProblem(header->first, header->second);
      if (problem.empty()) {
        ++header;
        continue;
      }
      if (std::find(problems.begin(), problems.end(), problem) == problems.end()) problems.push_back(problem);
      header = headers.erase(header);
    }
  }
  return options;
}

// The OTLP/JSON request handed over whole, as a request of the protocol's
// encoding; throws std::invalid_argument when it is no logs or metrics
// request the messages can hold.
Request WholeRequestOf(const std::string& json, WireForm logsWire, WireForm metricsWire) {
  const auto request = velmark_otlp::Json::parse(json, nullptr, false);
  const bool isMetrics = request.is_object() && request.size() == 1 && request.contains("resourceMetrics");
  const bool isLogs = request.is_object() && request.size() == 1 && request.contains("resourceLogs");
  if (!isMetrics && !isLogs) throw std::invalid_argument("not an OTLP logs or metrics request");
  const RequestKind kind = isMetrics ? RequestKind::Metrics : RequestKind::Logs;
  const WireForm wire = isMetrics ? metricsWire : logsWire;
  std::string protobuf = velmark_otlp::ProtobufOfJson(request, kind);  // also refuses what the messages lack
  return Request::Whole(kind, wire, wire == WireForm::Json ? json : std::move(protobuf));
}

WireForm WireOf(const SignalOptions& signal) {
  return signal.protocol == Protocol::HttpJson ? WireForm::Json : WireForm::Protobuf;
}

std::string HeaderOf(const HttpRequest& request, const char* name) {
  for (const auto& header : request.headers) {
    if (header.first == name) return header.second;
  }
  return std::string();
}

// How often the outbox's directory is looked at for what other processes
// left there, while nothing else makes the exporter look (a try of an
// unreachable receiver does).
constexpr std::chrono::seconds kOutboxLookInterval{30};

// The exporter's counts of itself, sent as its own metrics when they change.
struct OwnCounts {
  std::uint64_t dropped = 0;
  std::uint64_t kept = 0;
  std::uint64_t sentFromOutbox = 0;
  std::uint64_t droppedFromOutbox = 0;
  std::uint64_t damagedOutboxFiles = 0;
  bool operator!=(const OwnCounts& other) const {
    return dropped != other.dropped || kept != other.kept || sentFromOutbox != other.sentFromOutbox ||
           droppedFromOutbox != other.droppedFromOutbox || damagedOutboxFiles != other.damagedOutboxFiles;
  }
};

}  // namespace

class Exporter::Impl final : public velmark_otlp::Fate {
 public:
  Impl(Options options, std::shared_ptr<Transport> transport)
      : options_(Sound(std::move(options), configurationProblems_)),
        encoder_(MakeResource(options_), VelmarkTrace::UnixNanoNow(), std::nullopt),
        startUnixNano_(VelmarkTrace::UnixNanoNow()),
        queue_({options_.maxQueueSize, options_.maxQueueBytes, options_.waitWhenFull}),
        random_(std::random_device{}()) {
    std::string logsError, metricsError;
    std::shared_ptr<Transport> logsTransport = transport, metricsTransport = transport;
    if (!transport) {
      logsTransport = MakeHttpTransport(options_.logs, logsError);
      if (options_.metrics.certificateFile == options_.logs.certificateFile) {
        metricsTransport = logsTransport;
        metricsError = logsError;
      } else {
        metricsTransport = MakeHttpTransport(options_.metrics, metricsError);
      }
    }
    transports_ = {logsTransport, metricsTransport};
    const velmark_otlp::RetryPolicy policy{options_.maxAttempts, options_.initialBackoff, options_.maxBackoff};
    const auto jitter = [this] { return jitter_(random_); };
    batcher_ = std::make_unique<velmark_otlp::Batcher>(
        WireOf(options_.logs), WireOf(options_.metrics),
        velmark_otlp::Batcher::Limits{options_.maxExportBatchSize, options_.maxRequestBytes},
        [this](const Request& request) {
          (request.Kind() == RequestKind::Logs ? logs_ : metrics_)->Send(request);
          return true;
        });
    // Logs and metrics to one receiver find it down (and back) together.
    const auto logsReceiver = std::make_shared<velmark_otlp::Reachability>();
    const bool oneReceiver =
        velmark_otlp::ReceiverOf(options_.logs.endpoint) == velmark_otlp::ReceiverOf(options_.metrics.endpoint);
    logs_ = std::make_unique<velmark_otlp::Sender>(RequestKind::Logs, options_.logs, logsTransport, logsError, policy,
                                                   deadline_, *this, jitter, logsReceiver);
    metrics_ =
        std::make_unique<velmark_otlp::Sender>(RequestKind::Metrics, options_.metrics, metricsTransport, metricsError,
                                               policy, deadline_, *this, jitter, oneReceiver ? logsReceiver : nullptr);
    if (!configurationProblems_.empty()) stats_.lastError = VelmarkTrace::Printable(configurationProblems_.front());
    if (!options_.outboxDirectory.empty()) {
      velmark_otlp::Outbox::Settings settings;
      settings.directory = options_.outboxDirectory;
      settings.maxBytes = options_.outboxMaxBytes;
      settings.maxAgeSeconds = static_cast<std::uint64_t>(options_.outboxMaxAge.count());
      outbox_ = std::make_unique<velmark_otlp::Outbox>(std::move(settings));
    }
  }

  void Start() {
    worker_ = std::thread([this] {
#if defined(__linux__)
      // Named, so that tools that list threads (top -H, a debugger) show it.
      pthread_setname_np(pthread_self(), "velmark-otlp");
#endif
      Run();
    });
  }

  void Push(const std::string& flat) { queue_.Push(flat, VelmarkTrace::UnixNanoNow()); }
  void Push(velmark_otlp::AnyOutput&& output) { queue_.Push(std::move(output), VelmarkTrace::UnixNanoNow()); }
  // One of the module's outputs, by its flat form (Flat.h).
  template <typename Output>
  void PushOutput(const Output& output) {
    std::string buffer;
    velmark_otlp::flat::Flatten(output, buffer);
    Push(buffer);
  }

  bool ForceFlush(std::chrono::milliseconds deadline) { return queue_.Flush(velmark_otlp::DeadlineAfter(deadline)); }

  bool Shutdown(std::chrono::milliseconds deadline) {
    const auto until = velmark_otlp::DeadlineAfter(deadline);
    deadline_.Set(until);
    for (const auto& transport : transports_) {
      if (transport) transport->EndBy(until);
    }
    queue_.Close();
    std::lock_guard<std::mutex> join(joinMutex_);
    if (worker_.joinable()) worker_.join();
    return GetStats().AllAccepted();
  }

  Stats GetStats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Stats stats = stats_;
    stats.queued = queue_.Queued();
    stats.dropped = queue_.Dropped() + deadlineDropped_;
    return stats;
  }

  // ---- Fate: what became of each request ----

  void Accepted(const Request& request, const velmark_otlp::Answer& answer, const std::string& where) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.accepted += request.Outputs();
    if (request.Parts() > request.Outputs()) ownReported_ = ownReportSent_;  // it held the exporter's own counts
    Answered(request.Kind(), answer, where);
  }

  // Under mutex_: what an accepted answer says beside the acceptance.
  void Answered(RequestKind kind, const velmark_otlp::Answer& answer, const std::string& where) {
    if (answer.kind == velmark_otlp::Answer::Kind::Partial) {
      const bool logs = kind == RequestKind::Logs;
      (logs ? stats_.rejectedLogRecords : stats_.rejectedDataPoints) += answer.rejected;
      stats_.lastError = VelmarkTrace::Printable("the receiver rejected " + std::to_string(answer.rejected) +
                                                 (logs ? " log records" : " data points") + " of " + where +
                                                 (answer.message.empty() ? std::string() : ": " + answer.message));
    } else if (answer.kind == velmark_otlp::Answer::Kind::Unreadable) {
      ++stats_.unreadableAnswers;
      stats_.lastError = VelmarkTrace::Printable("the receiver accepted " + where + ", but " + answer.message);
    }
  }

  bool Keep(const Request& request, const HttpRequest& built, std::uint64_t madeUnixNano,
            const std::string& reason) override {
    if (!outbox_) return false;
    velmark_otlp::StoredMeta meta;
    meta.signal = request.Kind();
    meta.contentType = HeaderOf(built, "Content-Type");
    meta.gzip = HeaderOf(built, "Content-Encoding") == "gzip";
    meta.madeUnixNano = madeUnixNano;
    meta.outputs = request.Outputs();
    std::string error;
    const bool kept = outbox_->Keep(meta, built.body, error);
    TallyOutbox();
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept) {
      stats_.kept += request.Outputs();
      stats_.lastError = VelmarkTrace::Printable(reason + "; kept in the outbox");
      if (firstFailure_.empty()) firstFailure_ = VelmarkTrace::Printable(reason);
    } else {
      stats_.notKept += request.Outputs();
      stats_.outboxProblem =
          VelmarkTrace::Printable("the outbox " + options_.outboxDirectory + " could not keep a request: " + error);
    }
    return kept;
  }

  void Undelivered(const Request& request, Undelivery why, const std::string& reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (why == Undelivery::Deadline) {
      deadlineDropped_ += request.Outputs();
      stats_.lastError = DeadlineMessage();
      return;
    }
    stats_.failed += request.Outputs();
    stats_.lastError = VelmarkTrace::Printable(reason);
    if (firstFailure_.empty()) firstFailure_ = stats_.lastError;
  }

  void Retrying(const std::string& failure) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.retries;
    if (firstFailure_.empty()) firstFailure_ = VelmarkTrace::Printable(failure);
  }

 private:
  // Under mutex_.
  std::string DeadlineMessage() const {
    return "the shutdown deadline passed before everything was sent" +
           (firstFailure_.empty() ? std::string() : " (the first failure: " + firstFailure_ + ")");
  }

  void Run() {
    auto& nextExport = nextExport_;
    nextExport = Clock::now() + options_.scheduleDelay;
    auto outboxWake = Clock::time_point::max();
    if (outbox_) {
      // What an earlier run (or another process) left goes first.
      LookAtOutbox();
      outboxWake = ServeOutbox(false);
    }
    velmark_otlp::Batch batch;  // its slots go back and forth with the queue's
    for (;;) {
      queue_.Take(options_.maxExportBatchSize, outbox_ ? std::min(nextExport, outboxWake) : nextExport, batch);
      if (deadline_.Passed() && !outbox_) {
        // What is still queued is not sent any more.
        const std::uint64_t queued = queue_.DropQueued();
        DropAtDeadline(batch.count, queued);
        queue_.Settled(batch.count);
        batch.count = 0;
      }
      const bool exported = batch.count > 0;
      if (exported) {
        // With an outbox, also once the deadline passed: then each request
        // is kept.
        ExportBatch(batch);
        queue_.Settled(batch.count);
        batch.count = 0;
        nextExport = Clock::now() + options_.scheduleDelay;
      } else if (Clock::now() >= nextExport) {
        nextExport = Clock::now() + options_.scheduleDelay;
      }
      const bool finished = !exported && queue_.Finished();
      if (outbox_) outboxWake = ServeOutbox(finished);
      if (finished) break;
    }
    queue_.Stopped();
  }

  // ---- the outbox (the worker's only) ----

  velmark_otlp::Sender& SenderOf(RequestKind kind) { return kind == RequestKind::Logs ? *logs_ : *metrics_; }

  // Moves what the outbox counted and said into the stats.
  void TallyOutbox() {
    const velmark_otlp::Outbox::Tally tally = outbox_->TakeTally();
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.droppedFromOutbox += tally.droppedOutputs;
    stats_.damagedOutboxFiles += tally.damagedFiles;
    if (!tally.problem.empty())
      stats_.outboxProblem = VelmarkTrace::VisibleMessage(tally.problem);  // its parts are quoted already
    stats_.keptWaiting = outbox_->OwnOutputs();
  }

  void LookAtOutbox() {
    outbox_->Look();
    nextLook_ = Clock::now() + kOutboxLookInterval;
    TallyOutbox();
  }

  // Sends what the outbox holds, oldest first, while the receiver of its
  // signal answers (or is due to be tried again), yielding to the queue once
  // it sent one; when `finishing`, all it can. Answers when it wants to run
  // again.
  Clock::time_point ServeOutbox(bool finishing) {
    const auto never = Clock::time_point::max();
    if (deadline_.Passed()) return never;
    bool looked = false;
    std::size_t sent = 0;
    for (;;) {
      // The outputs waiting go first (their batch carries the counts), once
      // they make a batch or their time has come.
      if (!finishing && sent > 0 && queue_.Wanted(Clock::now() >= nextExport_)) return Clock::now();
      const auto now = Clock::now();
      const auto wanted = [&](RequestKind kind) {
        const velmark_otlp::Sender& sender = SenderOf(kind);
        return sender.CanSend() && (sender.Reachable() || now >= sender.NextTry());
      };
      // A receiver tried again gets what other processes left there too.
      const bool trying = (!logs_->Reachable() && wanted(RequestKind::Logs)) ||
                          (!metrics_->Reachable() && wanted(RequestKind::Metrics));
      if (!looked && (trying || (outbox_->Empty() && now >= nextLook_))) {
        LookAtOutbox();
        looked = true;
      }
      velmark_otlp::Outbox::Claimed claimed;
      if (!outbox_->ClaimOldest(wanted, claimed)) {
        TallyOutbox();
        if (!looked && now >= nextLook_) {
          LookAtOutbox();
          looked = true;
          continue;
        }
        if (sent > 0) ReportOwnCounts();
        return finishing ? never : NextOutboxWake();
      }
      velmark_otlp::Answer answer;
      std::string reason;
      const auto outcome = SenderOf(claimed.meta.signal).SendStored(claimed.meta, claimed.body, answer, reason);
      using Outcome = velmark_otlp::Sender::Outcome;
      if (outcome == Outcome::Deadline) return never;
      if (outcome == Outcome::Unreachable) {
        std::lock_guard<std::mutex> lock(mutex_);
        stats_.lastError = VelmarkTrace::Printable(reason + "; the outbox keeps its requests");
        continue;  // released: it stays, and the other signal may still go
      }
      outbox_->Remove(claimed);
      ++sent;
      TallyOutbox();
      std::lock_guard<std::mutex> lock(mutex_);
      if (outcome == Outcome::Accepted) {
        stats_.sentFromOutbox += claimed.meta.outputs;
        Answered(claimed.meta.signal, answer, "a kept request of " + reason);
      } else {
        stats_.refusedFromOutbox += claimed.meta.outputs;
        stats_.lastError = VelmarkTrace::Printable(reason);
      }
    }
  }

  // When the outbox next has something to do: try a receiver again, or look
  // at the directory. A try that is due already found only requests other
  // processes hold: the next look is soon enough.
  Clock::time_point NextOutboxWake() const {
    const auto now = Clock::now();
    Clock::time_point wake = nextLook_;
    for (const RequestKind kind : {RequestKind::Logs, RequestKind::Metrics}) {
      const velmark_otlp::Sender& sender = kind == RequestKind::Logs ? *logs_ : *metrics_;
      if (sender.CanSend() && !sender.Reachable() && outbox_->Holds(kind) && sender.NextTry() > now) {
        wake = std::min(wake, sender.NextTry());
      }
    }
    return wake;
  }

  // `taken` outputs the worker held and `queued` the queue dropped.
  void DropAtDeadline(std::uint64_t taken, std::uint64_t queued) {
    if (taken + queued == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    deadlineDropped_ += taken;
    stats_.lastError = DeadlineMessage();
  }

  // The requests of one batch: its outputs' records in order, and the drop
  // count with the metrics when it changed.
  void ExportBatch(const velmark_otlp::Batch& batch) {
    velmark_otlp::Batcher& batcher = *batcher_;
    for (std::size_t i = 0; i < batch.count; ++i) {
      const velmark_otlp::QueuedOutput& item = batch.slots[i];
      if (const auto* flat = std::get_if<std::string>(&item.output)) {
        Encode(*flat, item.line, item.timeUnixNano);
      } else if (const auto* encoded = std::get_if<velmark_otlp::EncodedOutput>(&item.output)) {
        batcher.Add(encoded->origin, encoded->encoded);
      } else {
        batcher.Flush();  // in the order handed over
        SendWhole(std::get<velmark_otlp::WholeRequest>(item.output).json);
      }
    }
    AddOwnCounts();
    batcher.Flush();
  }

  // The exporter's own counts, with the metrics of the requests being made,
  // when they changed since the receiver last accepted them.
  void AddOwnCounts() {
    const Stats stats = GetStats();
    OwnCounts counts;
    counts.dropped = stats.dropped;
    counts.kept = stats.kept;
    counts.sentFromOutbox = stats.sentFromOutbox;
    counts.droppedFromOutbox = stats.droppedFromOutbox;
    counts.damagedOutboxFiles = stats.damagedOutboxFiles;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!(counts != ownReported_)) return;
      ownReportSent_ = counts;
    }
    batcher_->Add(encoder_.OriginOf(), OwnMetrics(counts), false);
  }

  // After the outbox sent requests: the counts that changed, in a request of
  // their own while the receiver answers.
  void ReportOwnCounts() {
    if (!metrics_->Reachable() || deadline_.Passed()) return;
    AddOwnCounts();
    batcher_->Flush();
  }

  // One of the module's outputs, read back from its flat form, into the
  // records its kind was last encoded into (their buffers reused), and into
  // the batch.
  void Encode(const std::string& flat, std::int64_t line, std::uint64_t timeUnixNano) {
    namespace flat_ = velmark_otlp::flat;
    const auto into = [&](const auto& output, std::size_t kind) {
      Encoded& records = scratch_[kind];
      encoder_.EncodeInto(output, line, timeUnixNano, records);
      batcher_->Add(encoder_.OriginOf(), records);
    };
    switch (outputs_.Read(flat)) {
      case flat_::Kind::Event:
        return into(outputs_.event, 0);
      case flat_::Kind::Record:
        return into(outputs_.record, 1);
      case flat_::Kind::Group:
        return into(outputs_.group, 2);
      case flat_::Kind::Marker:
        return into(outputs_.marker, 3);
      case flat_::Kind::Activity:
        return into(outputs_.activity, 4);
      case flat_::Kind::Task:
        return into(outputs_.task, 5);
      case flat_::Kind::Result:
        return into(outputs_.result, 6);
    }
  }

  void SendWhole(const std::string& json) {
    try {
      const Request request = WholeRequestOf(json, WireOf(options_.logs), WireOf(options_.metrics));
      (request.Kind() == RequestKind::Logs ? logs_ : metrics_)->Send(request);
    } catch (const std::exception& failure) {
      Undelivered(Request::Whole(RequestKind::Logs, WireForm::Json, std::string()), Undelivery::Unsent,
                  std::string("cannot send a request handed over whole: ") + failure.what());
    }
  }

  // The exporter's counts as the catalogue describes its metrics
  // (velmark.otlp.exporter.dropped, and those of the outbox when it has
  // one): cumulative sums since the exporter started.
  Encoded OwnMetrics(const OwnCounts& counts) const {
    Encoded encoded;
    encoded.isMetrics = true;
    const std::uint64_t now = VelmarkTrace::UnixNanoNow();
    const auto add = [&](const char* name, std::uint64_t value) {
      const auto* described = velmark_catalog::tables::FindMetric(name);
      velmark_otlp::Metric metric;
      metric.name = described->name;
      metric.description = described->description;
      metric.unit = described->unit;
      metric.isSum = true;
      metric.aggregationTemporality = described->delta ? 1 : 2;
      metric.isMonotonic = described->monotonic;
      velmark_otlp::NumberPoint point;
      point.startTimeUnixNano = startUnixNano_;
      point.timeUnixNano = now;
      point.asInt = static_cast<std::int64_t>(value);
      metric.points.push_back(std::move(point));
      encoded.metrics.push_back(std::move(metric));
    };
    add("velmark.otlp.exporter.dropped", counts.dropped);
    if (outbox_) {
      add("velmark.otlp.exporter.outbox.kept", counts.kept);
      add("velmark.otlp.exporter.outbox.sent", counts.sentFromOutbox);
      add("velmark.otlp.exporter.outbox.dropped", counts.droppedFromOutbox);
      add("velmark.otlp.exporter.outbox.damaged", counts.damagedOutboxFiles);
    }
    return encoded;
  }

  std::vector<std::string> configurationProblems_;
  const Options options_;
  velmark_otlp::OtlpEncoder encoder_;  // the worker's only
  const std::uint64_t startUnixNano_;
  velmark_otlp::OutputQueue queue_;
  velmark_otlp::Deadline deadline_;
  std::vector<std::shared_ptr<Transport>> transports_;
  std::unique_ptr<velmark_otlp::Sender> logs_, metrics_;
  std::unique_ptr<velmark_otlp::Batcher> batcher_;  // the worker's only
  // The outputs read back from the queue and the records each kind was last
  // encoded into, whose buffers the next one of its kind reuses (the
  // worker's only).
  velmark_otlp::flat::Outputs outputs_;
  std::array<Encoded, 7> scratch_;
  std::unique_ptr<velmark_otlp::Outbox> outbox_;  // the worker's only, but for its creation
  Clock::time_point nextLook_{};                  // when the outbox's directory is looked at again
  Clock::time_point nextExport_{};                // when the next batch leaves, full or not (the worker's)
  std::mt19937_64 random_;                        // the worker's only
  std::uniform_real_distribution<double> jitter_{0.0, 1.0};

  mutable std::mutex mutex_;
  Stats stats_;                        // but queued and dropped, which the queue keeps
  std::uint64_t deadlineDropped_ = 0;  // taken, but not sent by the deadline
  std::string firstFailure_;
  OwnCounts ownReportSent_;  // in the latest own metrics sent
  OwnCounts ownReported_;    // those the receiver accepted

  // Held during the join. Shutdown takes mutex_ under it through GetStats, so it must not be
  // acquired while mutex_ is held.
  std::mutex joinMutex_;
  std::thread worker_;
};

Exporter::Exporter(Options options, std::shared_ptr<Transport> transport)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(transport))) {
  impl_->Start();
}

// Harmless after an explicit Shutdown: the earlier deadline stands and there is no thread left to
// join. The join comes before impl_ is released, so the worker never outlives what it points to.
Exporter::~Exporter() { impl_->Shutdown(std::chrono::seconds(5)); }

void PushTo(Exporter::Impl& impl, const std::string& flat) { impl.Push(flat); }

void Exporter::Export(const host::EventOutput& event) { impl_->PushOutput(event); }
void Exporter::Export(const host::RecordOutput& record) { impl_->PushOutput(record); }
void Exporter::Export(const host::GroupOutput& group) { impl_->PushOutput(group); }
void Exporter::Export(const host::MarkerOutput& marker) { impl_->PushOutput(marker); }
void Exporter::Export(const host::ActivityOutput& activity) { impl_->PushOutput(activity); }
void Exporter::Export(const host::TaskOutput& task) { impl_->PushOutput(task); }
void Exporter::Export(const ResultOutput& result) { impl_->PushOutput(result); }
void Exporter::ExportRequest(const std::string& otlpJson) { impl_->Push(velmark_otlp::WholeRequest{otlpJson}); }

bool Exporter::ForceFlush(std::chrono::milliseconds deadline) { return impl_->ForceFlush(deadline); }
bool Exporter::Shutdown(std::chrono::milliseconds deadline) { return impl_->Shutdown(deadline); }
Stats Exporter::GetStats() const { return impl_->GetStats(); }

}  // namespace VelmarkOtlp

namespace velmark_otlp {

void ExporterAccess::ExportEncoded(VelmarkOtlp::Exporter& exporter, std::shared_ptr<const Origin> origin,
                                   Encoded encoded) {
  exporter.impl_->Push(EncodedOutput{std::move(origin), std::move(encoded)});
}

}  // namespace velmark_otlp

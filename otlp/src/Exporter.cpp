// The exporter: a bounded queue filled by the threads that report, emptied by
// one background thread that encodes, batches and sends.

#include "VelmarkOtlp/Exporter.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "Velmark/Version.h"
#include "VelmarkOtlp/OtlpEncoder.h"
#include "VelmarkOtlp/detail/Retry.h"
#include "VelmarkOtlp/detail/Wire.h"
#include "VelmarkTrace/Printable.h"
#include "VelmarkTrace/Time.h"
#include "moxappsupport/QELEvent.h"
#include "moxcore/HostObserver.h"
#include "moxcore/UsageLogger.h"

namespace VelmarkOtlp {

using velmark_otlp::Json;
using velmark_otlp::RequestKind;
namespace host = moxcore::host;

Transport::~Transport() = default;

namespace {

using Clock = std::chrono::steady_clock;

// A request already encoded, in the JSON encoding.
struct EncodedRequest {
  std::string json;
};

using AnyOutput = std::variant<host::EventOutput, host::RecordOutput, host::GroupOutput, host::MarkerOutput,
                               host::ActivityOutput, host::TaskOutput, ResultOutput, EncodedRequest>;

struct Item {
  AnyOutput output;
  std::int64_t line;
  std::uint64_t timeUnixNano;
  std::size_t bytes;
};

// The bytes of an output's texts, which bound what the queue holds.
std::size_t BytesOf(const host::EventOutput& event) {
  std::size_t bytes = event.domain.size() + event.category.size() + event.kind.size() + event.eventName.size();
  for (const auto& item : event.items) bytes += item.group.size() + item.key.size() + item.value.size() + 16;
  return bytes;
}
std::size_t BytesOf(const host::RecordOutput& record) {
  return record.area.size() + record.name.size() + record.value.size() + record.detail.size();
}
std::size_t BytesOf(const host::GroupOutput& group) {
  std::size_t bytes = group.area.size() + group.group.size() + group.eventName.size() + group.detail.size();
  for (const auto& pair : group.pairs) bytes += pair.first.size() + pair.second.size() + 16;
  return bytes;
}
std::size_t BytesOf(const host::MarkerOutput& marker) {
  return marker.key.size() + marker.value.size() + marker.second.size();
}
std::size_t BytesOf(const host::ActivityOutput& activity) { return activity.name.size(); }
std::size_t BytesOf(const host::TaskOutput& task) { return task.executor.size(); }
std::size_t BytesOf(const ResultOutput& result) { return result.call.size() + result.valueJson.size(); }
std::size_t BytesOf(const EncodedRequest& request) { return request.json.size(); }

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

std::int64_t UnixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One request being built from a batch: the records or metrics of each
// request added join those of the same resource and scope.
struct Pending {
  Json request;
  std::uint64_t outputs = 0;

  void Add(Json line, const char* resourceKey, const char* scopeKey, const char* itemsKey) {
    ++outputs;
    if (request.is_null()) {
      request = std::move(line);
      return;
    }
    for (auto& resource : line[resourceKey]) {
      Json* sameResource = nullptr;
      for (auto& held : request[resourceKey]) {
        if (held.value("resource", Json()) == resource.value("resource", Json())) sameResource = &held;
      }
      if (sameResource == nullptr) {
        request[resourceKey].push_back(std::move(resource));
        continue;
      }
      for (auto& scope : resource[scopeKey]) {
        Json* sameScope = nullptr;
        for (auto& held : (*sameResource)[scopeKey]) {
          if (held.value("scope", Json()) == scope.value("scope", Json())) sameScope = &held;
        }
        if (sameScope == nullptr) {
          (*sameResource)[scopeKey].push_back(std::move(scope));
          continue;
        }
        for (auto& item : scope[itemsKey]) (*sameScope)[itemsKey].push_back(std::move(item));
      }
    }
  }
};

// The JSON of an output: the encoder's, or the request as it was handed over.
struct LineOf {
  velmark_otlp::OtlpEncoder& encoder;
  const Item& item;
  template <typename Output>
  std::string operator()(const Output& output) const {
    return encoder.Line(output, item.line, item.timeUnixNano);
  }
  std::string operator()(const EncodedRequest& request) const { return request.json; }
};

}  // namespace

class Exporter::Impl : public std::enable_shared_from_this<Exporter::Impl> {
 public:
  Impl(Options options, std::shared_ptr<Transport> transport)
      : options_(std::move(options)),
        encoder_(MakeResource(options_), VelmarkTrace::UnixNanoNow(), std::nullopt),
        startUnixNano_(VelmarkTrace::UnixNanoNow()),
        random_(std::random_device{}()) {
    if (options_.maxQueueSize == 0) options_.maxQueueSize = 1;
    if (options_.maxExportBatchSize == 0) options_.maxExportBatchSize = 1;
    if (options_.maxExportBatchSize > options_.maxQueueSize) options_.maxExportBatchSize = options_.maxQueueSize;
    if (options_.maxAttempts < 1) options_.maxAttempts = 1;
    if (transport) {
      logsTransport_ = metricsTransport_ = std::move(transport);
    } else {
      logsTransport_ = MakeHttpTransport(options_.logs, logsTransportError_);
      if (options_.metrics.certificateFile == options_.logs.certificateFile) {
        metricsTransport_ = logsTransport_;
        metricsTransportError_ = logsTransportError_;
      } else {
        metricsTransport_ = MakeHttpTransport(options_.metrics, metricsTransportError_);
      }
    }
  }

  void Start() {
    worker_ = std::thread([this] { Run(); });
  }

  template <typename Output>
  void Export(const Output& output) {
    const std::uint64_t time = VelmarkTrace::UnixNanoNow();
    const std::size_t bytes = sizeof(Item) + BytesOf(output);
    std::unique_lock<std::mutex> lock(mutex_);
    const auto room = [&] {
      return queue_.size() < options_.maxQueueSize && queueBytes_ + bytes <= options_.maxQueueBytes;
    };
    if (options_.waitWhenFull && bytes <= options_.maxQueueBytes) {
      room_.wait(lock, [&] { return stopping_ || room(); });
    }
    if (stopping_ || !room()) {
      ++stats_.dropped;
      return;
    }
    queue_.push_back(Item{AnyOutput(std::in_place_type<Output>, output), ++line_, time, bytes});
    queueBytes_ += bytes;
    ++stats_.queued;
    if (queue_.size() >= options_.maxExportBatchSize) {
      lock.unlock();
      wake_.notify_all();
    }
  }

  bool ForceFlush(std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t target = stats_.queued;
    if (target > flushTarget_) flushTarget_ = target;
    wake_.notify_all();
    return done_.wait_until(lock, until, [&] { return settled_ >= target || finished_; }) && settled_ >= target;
  }

  bool Shutdown(std::chrono::milliseconds deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopping_) {
        stopping_ = true;
        shutdownDeadline_ = Clock::now() + deadline;
        if (logsTransport_) logsTransport_->EndBy(shutdownDeadline_);
        if (metricsTransport_ && metricsTransport_ != logsTransport_) metricsTransport_->EndBy(shutdownDeadline_);
      }
    }
    wake_.notify_all();
    room_.notify_all();
    std::lock_guard<std::mutex> join(joinMutex_);
    if (worker_.joinable()) worker_.join();
    return GetStats().AllAccepted();
  }

  Stats GetStats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
  }

 private:
  static velmark_otlp::OtlpResource MakeResource(const Options& options) {
    velmark_otlp::OtlpResource resource;
    resource.hostName = velmark_otlp::ThisHostName();
    resource.platform = PlatformName();
    resource.hostVersion = options.serviceVersion;
    resource.moduleVersion = VELMARK_VERSION_STRING;
    resource.serviceName = options.serviceName.empty() ? std::string("unknown_service") : options.serviceName;
    resource.attributes = options.resourceAttributes;
    return resource;
  }

  // True once a Shutdown deadline has passed (under the lock).
  bool PastDeadline() const { return stopping_ && Clock::now() >= shutdownDeadline_; }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto nextExport = Clock::now() + options_.scheduleDelay;
    for (;;) {
      wake_.wait_until(lock, nextExport, [&] {
        return stopping_ || flushTarget_ > settled_ || queue_.size() >= options_.maxExportBatchSize;
      });
      if (PastDeadline()) {
        // What is still queued is not sent any more.
        stats_.dropped += queue_.size();
        settled_ += queue_.size();
        queue_.clear();
        queueBytes_ = 0;
      }
      if (queue_.empty()) {
        if (stopping_) {
          finished_ = true;
          done_.notify_all();
          break;
        }
        done_.notify_all();
        nextExport = Clock::now() + options_.scheduleDelay;
        continue;
      }
      std::vector<Item> batch;
      const std::size_t take = std::min(queue_.size(), options_.maxExportBatchSize);
      batch.reserve(take);
      for (std::size_t i = 0; i < take; ++i) {
        queueBytes_ -= queue_.front().bytes;
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      room_.notify_all();
      lock.unlock();
      ExportBatch(batch);
      lock.lock();
      settled_ += batch.size();
      done_.notify_all();
      nextExport = Clock::now() + options_.scheduleDelay;
    }
  }

  void ExportBatch(std::vector<Item>& batch) {
    Pending logs, metrics;
    std::uint64_t unencoded = 0;
    for (auto& item : batch) {
      try {
        Json request = Json::parse(std::visit(LineOf{encoder_, item}, item.output));
        const bool isMetrics = request.is_object() && request.size() == 1 && request.contains("resourceMetrics");
        const bool isLogs = request.is_object() && request.size() == 1 && request.contains("resourceLogs");
        if (!isMetrics && !isLogs) throw std::invalid_argument("not an OTLP logs or metrics request");
        // A request handed over whole must hold only what the messages
        // have, or it would spoil the batch it joins.
        if (std::holds_alternative<EncodedRequest>(item.output)) {
          velmark_otlp::ProtobufOfJson(request, isMetrics ? RequestKind::Metrics : RequestKind::Logs);
        }
        if (isMetrics) {
          metrics.Add(std::move(request), "resourceMetrics", "scopeMetrics", "metrics");
        } else {
          logs.Add(std::move(request), "resourceLogs", "scopeLogs", "logRecords");
        }
      } catch (const std::exception&) {
        ++unencoded;
      }
    }
    std::uint64_t droppedNow = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stats_.failed += unencoded;
      droppedNow = stats_.dropped;
    }
    // The drop count travels with the metrics, as a cumulative sum.
    const bool reportDrops = droppedNow != droppedReported_;
    if (reportDrops) {
      metrics.Add(Json::parse(encoder_.MetricsRequest(DroppedMetric(droppedNow))), "resourceMetrics", "scopeMetrics",
                  "metrics");
      --metrics.outputs;  // not an output that was handed over
    }
    if (!logs.request.is_null()) Send(RequestKind::Logs, logs);
    if (!metrics.request.is_null()) {
      if (Send(RequestKind::Metrics, metrics) && reportDrops) droppedReported_ = droppedNow;
    }
  }

  std::string DroppedMetric(std::uint64_t dropped) const {
    return "{\"name\":\"velmark.otlp.exporter.dropped\",\"description\":\"Outputs the exporter dropped: the queue "
           "was full, they came after shutdown, or a shutdown deadline passed before they were sent\","
           "\"unit\":\"{output}\",\"sum\":{\"dataPoints\":[{\"startTimeUnixNano\":\"" +
           std::to_string(startUnixNano_) + "\",\"timeUnixNano\":\"" + std::to_string(VelmarkTrace::UnixNanoNow()) +
           "\",\"asInt\":\"" + std::to_string(dropped) + "\"}],\"aggregationTemporality\":2,\"isMonotonic\":true}}";
  }

  // Sends one request, retrying as the receiver asks. True when the receiver
  // accepted it.
  bool Send(RequestKind kind, const Pending& pending) {
    const SignalOptions& signal = kind == RequestKind::Logs ? options_.logs : options_.metrics;
    const std::shared_ptr<Transport>& transport = kind == RequestKind::Logs ? logsTransport_ : metricsTransport_;
    const std::string& transportError = kind == RequestKind::Logs ? logsTransportError_ : metricsTransportError_;
    const char* what = kind == RequestKind::Logs ? "logs" : "metrics";
    if (!transport) {
      Fail(pending.outputs, std::string("cannot send ") + what + ": " + transportError);
      return false;
    }
    HttpRequest request;
    request.url = signal.endpoint;
    try {
      if (signal.protocol == Protocol::HttpJson) {
        request.body = pending.request.dump(-1, ' ', false, Json::error_handler_t::replace);
        request.headers.emplace_back("Content-Type", "application/json");
      } else {
        request.body = velmark_otlp::ProtobufOfJson(pending.request, kind);
        request.headers.emplace_back("Content-Type", "application/x-protobuf");
      }
      if (signal.gzip) {
        request.body = velmark_otlp::Gzip(request.body);
        request.headers.emplace_back("Content-Encoding", "gzip");
      }
    } catch (const std::exception& failure) {
      Fail(pending.outputs, std::string("cannot encode the ") + what + " request: " + failure.what());
      return false;
    }
    request.headers.emplace_back("User-Agent", "velmark-otlp/" VELMARK_VERSION_STRING);
    for (const auto& header : signal.headers) request.headers.push_back(header);

    const std::string where = what + std::string(" to ") + RedactUrl(signal.endpoint);
    for (int attempt = 1;; ++attempt) {
      auto timeout = signal.timeout;
      bool late = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        late = PastDeadline();
        if (stopping_) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(shutdownDeadline_ - Clock::now());
          if (left < timeout) timeout = std::max(left, std::chrono::milliseconds(1));
        }
      }
      if (late) return Drop(pending.outputs);
      HttpResponse response = transport->Send(request, timeout);
      if (response.status >= 200 && response.status < 300) {
        Accept(kind, pending.outputs, response, where);
        return true;
      }
      const std::string failure = response.status == 0 ? "no answer (" + response.error + ")"
                                                       : "HTTP status " + std::to_string(response.status);
      if (!velmark_otlp::Retryable(response)) {
        Fail(pending.outputs, "the receiver refused " + where + ": " + failure);
        return false;
      }
      if (attempt >= options_.maxAttempts) {
        Fail(pending.outputs,
             "gave up sending " + where + " after " + std::to_string(attempt) + " attempts: " + failure);
        return false;
      }
      const auto wait =
          velmark_otlp::RetryWait(attempt, response.retryAfter, options_, jitter_(random_), UnixSecondsNow());
      std::unique_lock<std::mutex> lock(mutex_);
      ++stats_.retries;
      const auto until = Clock::now() + wait;
      while (Clock::now() < until) {
        if (PastDeadline()) break;
        wake_.wait_until(lock, stopping_ ? std::min(until, shutdownDeadline_) : until);
      }
      if (PastDeadline()) {
        lock.unlock();
        return Drop(pending.outputs);
      }
    }
  }

  void Accept(RequestKind kind, std::uint64_t outputs, const HttpResponse& response, const std::string& where) {
    const auto partial = velmark_otlp::ReadPartialSuccess(response.body, response.contentType, kind);
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.accepted += outputs;
    if (partial && (partial->rejected > 0 || !partial->errorMessage.empty())) {
      const auto rejected = static_cast<std::uint64_t>(partial->rejected > 0 ? partial->rejected : 0);
      if (kind == RequestKind::Logs) {
        stats_.rejectedLogRecords += rejected;
      } else {
        stats_.rejectedDataPoints += rejected;
      }
      stats_.lastError =
          VelmarkTrace::Printable("the receiver rejected " + std::to_string(rejected) +
                                  (kind == RequestKind::Logs ? " log records" : " data points") + " of " + where +
                                  (partial->errorMessage.empty() ? std::string() : ": " + partial->errorMessage));
    }
  }

  void Fail(std::uint64_t outputs, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.failed += outputs;
    stats_.lastError = VelmarkTrace::Printable(message);
  }

  bool Drop(std::uint64_t outputs) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.dropped += outputs;
    stats_.lastError = "the shutdown deadline passed before everything was sent";
    return false;
  }

  Options options_;
  velmark_otlp::OtlpEncoder encoder_;  // the worker's only
  const std::uint64_t startUnixNano_;
  std::shared_ptr<Transport> logsTransport_, metricsTransport_;
  std::string logsTransportError_, metricsTransportError_;
  std::uint64_t droppedReported_ = 0;  // the worker's only
  std::mt19937_64 random_;             // the worker's only
  std::uniform_real_distribution<double> jitter_{0.0, 1.0};

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the worker: work, a flush, shutdown
  std::condition_variable done_;  // ForceFlush: outputs settled
  std::condition_variable room_;  // Export with waitWhenFull: the queue has room
  std::deque<Item> queue_;
  std::size_t queueBytes_ = 0;  // the Item::bytes of what is queued
  std::int64_t line_ = 0;
  Stats stats_;
  std::uint64_t settled_ = 0;      // outputs taken into the queue whose fate is known
  std::uint64_t flushTarget_ = 0;  // ForceFlush wants this many settled
  bool stopping_ = false;
  bool finished_ = false;  // the worker has stopped
  Clock::time_point shutdownDeadline_;

  std::mutex joinMutex_;
  std::thread worker_;
};

namespace {

using Impl = Exporter::Impl;

class ExporterEventSink final : public moxappsupport::EventSink {
 public:
  explicit ExporterEventSink(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  void OnEvent(const moxappsupport::QELEvent& event) override {
    host::EventOutput output;
    output.domain = event.Domain() ? event.Domain() : "";
    output.category = event.Category() ? event.Category() : "";
    output.kind = event.Kind() ? event.Kind() : "";
    output.eventName = event.EventName() ? event.EventName() : "";
    output.policy = static_cast<int>(event.Policy());
    output.items.reserve(event.Items().size());
    for (const auto& item : event.Items()) {
      output.items.push_back({item.group ? item.group : "", item.key ? item.key : "", moxcore::ToStdString(item.value),
                              static_cast<int>(item.privacy)});
    }
    impl_->Export(output);
  }

 private:
  std::shared_ptr<Impl> impl_;
};

class ExporterGroup final : public moxcore::UsageLoggerGroup {
 public:
  ExporterGroup(std::shared_ptr<Impl> impl, host::GroupOutput output)
      : impl_(std::move(impl)), output_(std::move(output)) {}
  ~ExporterGroup() override {
    // Complete when released; a destructor must not throw, and the queue
    // counts what it could not take.
    try {
      impl_->Export(output_);
    } catch (...) {
    }
  }
  void Add(const char* key, bool value) override {
    output_.pairs.emplace_back(key ? key : "", value ? "true" : "false");
  }
  void Add(const char* key, const moxcore::UTF8String& value) override {
    output_.pairs.emplace_back(key ? key : "", moxcore::ToStdString(value));
  }

 private:
  std::shared_ptr<Impl> impl_;
  host::GroupOutput output_;
};

class ExporterUsageLogger final : public moxcore::UsageLogger {
 public:
  explicit ExporterUsageLogger(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateGroup(const char* area, const char* groupName) override {
    host::GroupOutput output;
    output.area = area ? area : "";
    output.group = groupName ? groupName : "";
    return std::make_shared<ExporterGroup>(impl_, std::move(output));
  }
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateEventGroup(const char* area, const char* eventName,
                                                              const char* groupName,
                                                              const moxcore::UTF8String& detail) override {
    host::GroupOutput output;
    output.area = area ? area : "";
    output.group = groupName ? groupName : "";
    output.isEventGroup = true;
    output.eventName = eventName ? eventName : "";
    output.detail = moxcore::ToStdString(detail);
    return std::make_shared<ExporterGroup>(impl_, std::move(output));
  }
  void LogEvent(const char* area, const char* name, const moxcore::UTF8String& value,
                const moxcore::UTF8String& detail) override {
    host::RecordOutput record;
    record.area = area ? area : "";
    record.name = name ? name : "";
    record.value = moxcore::ToStdString(value);
    record.detail = moxcore::ToStdString(detail);
    impl_->Export(record);
  }

 private:
  std::shared_ptr<Impl> impl_;
};

class ExporterMarkerObserver final : public host::Observer {
 public:
  explicit ExporterMarkerObserver(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  void OnEvent(const host::EventOutput&) override {}
  void OnRecord(const host::RecordOutput&) override {}
  void OnGroup(const host::GroupOutput&) override {}
  void OnMarker(const host::MarkerOutput& marker) override { impl_->Export(marker); }
  void OnActivity(const host::ActivityOutput&) override {}
  void OnTask(const host::TaskOutput&) override {}

 private:
  std::shared_ptr<Impl> impl_;
};

class FanOutSink final : public moxappsupport::EventSink {
 public:
  explicit FanOutSink(std::vector<std::shared_ptr<moxappsupport::EventSink>> sinks) : sinks_(std::move(sinks)) {}
  void OnEvent(const moxappsupport::QELEvent& event) override {
    for (const auto& sink : sinks_) {
      if (sink) sink->OnEvent(event);
    }
  }

 private:
  const std::vector<std::shared_ptr<moxappsupport::EventSink>> sinks_;
};

class FanOutGroup final : public moxcore::UsageLoggerGroup {
 public:
  explicit FanOutGroup(std::vector<std::shared_ptr<moxcore::UsageLoggerGroup>> groups) : groups_(std::move(groups)) {}
  void Add(const char* key, bool value) override {
    for (const auto& group : groups_) group->Add(key, value);
  }
  void Add(const char* key, const moxcore::UTF8String& value) override {
    for (const auto& group : groups_) group->Add(key, value);
  }

 private:
  std::vector<std::shared_ptr<moxcore::UsageLoggerGroup>> groups_;
};

class FanOutLogger final : public moxcore::UsageLogger {
 public:
  explicit FanOutLogger(std::vector<std::shared_ptr<moxcore::UsageLogger>> loggers) : loggers_(std::move(loggers)) {}
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateGroup(const char* area, const char* groupName) override {
    return Collect([&](moxcore::UsageLogger& logger) { return logger.CreateGroup(area, groupName); });
  }
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateEventGroup(const char* area, const char* eventName,
                                                              const char* groupName,
                                                              const moxcore::UTF8String& detail) override {
    return Collect(
        [&](moxcore::UsageLogger& logger) { return logger.CreateEventGroup(area, eventName, groupName, detail); });
  }
  void LogEvent(const char* area, const char* name, const moxcore::UTF8String& value,
                const moxcore::UTF8String& detail) override {
    for (const auto& logger : loggers_) {
      if (logger) logger->LogEvent(area, name, value, detail);
    }
  }

 private:
  template <typename Create>
  std::shared_ptr<moxcore::UsageLoggerGroup> Collect(Create create) {
    std::vector<std::shared_ptr<moxcore::UsageLoggerGroup>> groups;
    for (const auto& logger : loggers_) {
      if (!logger) continue;
      if (auto group = create(*logger)) groups.push_back(std::move(group));
    }
    if (groups.empty()) return nullptr;
    return std::make_shared<FanOutGroup>(std::move(groups));
  }

  const std::vector<std::shared_ptr<moxcore::UsageLogger>> loggers_;
};

class FanOutHostObserver final : public moxcore::host::Observer {
 public:
  explicit FanOutHostObserver(std::vector<std::shared_ptr<moxcore::host::Observer>> observers)
      : observers_(std::move(observers)) {}
  void OnEvent(const moxcore::host::EventOutput& event) override {
    Each([&](moxcore::host::Observer& o) { o.OnEvent(event); });
  }
  void OnRecord(const moxcore::host::RecordOutput& record) override {
    Each([&](moxcore::host::Observer& o) { o.OnRecord(record); });
  }
  void OnGroup(const moxcore::host::GroupOutput& group) override {
    Each([&](moxcore::host::Observer& o) { o.OnGroup(group); });
  }
  void OnMarker(const moxcore::host::MarkerOutput& marker) override {
    Each([&](moxcore::host::Observer& o) { o.OnMarker(marker); });
  }
  void OnActivity(const moxcore::host::ActivityOutput& activity) override {
    Each([&](moxcore::host::Observer& o) { o.OnActivity(activity); });
  }
  void OnTask(const moxcore::host::TaskOutput& task) override {
    Each([&](moxcore::host::Observer& o) { o.OnTask(task); });
  }
  void OnLockTimeout(const char* name) override {
    Each([&](moxcore::host::Observer& o) { o.OnLockTimeout(name); });
  }

 private:
  template <typename Call>
  void Each(const Call& call) {
    for (const auto& observer : observers_) {
      if (observer) call(*observer);
    }
  }

  const std::vector<std::shared_ptr<moxcore::host::Observer>> observers_;
};

}  // namespace

Exporter::Exporter(Options options, std::shared_ptr<Transport> transport)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(transport))) {
  impl_->Start();
}

Exporter::~Exporter() { impl_->Shutdown(std::chrono::seconds(5)); }

std::shared_ptr<moxappsupport::EventSink> Exporter::EventSink() { return std::make_shared<ExporterEventSink>(impl_); }
std::shared_ptr<moxcore::UsageLogger> Exporter::UsageLogger() { return std::make_shared<ExporterUsageLogger>(impl_); }
std::shared_ptr<host::Observer> Exporter::TrailMarkerObserver() {
  return std::make_shared<ExporterMarkerObserver>(impl_);
}

void Exporter::Export(const host::EventOutput& event) { impl_->Export(event); }
void Exporter::Export(const host::RecordOutput& record) { impl_->Export(record); }
void Exporter::Export(const host::GroupOutput& group) { impl_->Export(group); }
void Exporter::Export(const host::MarkerOutput& marker) { impl_->Export(marker); }
void Exporter::Export(const host::ActivityOutput& activity) { impl_->Export(activity); }
void Exporter::Export(const host::TaskOutput& task) { impl_->Export(task); }
void Exporter::Export(const ResultOutput& result) { impl_->Export(result); }
void Exporter::ExportRequest(const std::string& otlpJson) { impl_->Export(EncodedRequest{otlpJson}); }

bool Exporter::ForceFlush(std::chrono::milliseconds deadline) { return impl_->ForceFlush(deadline); }
bool Exporter::Shutdown(std::chrono::milliseconds deadline) { return impl_->Shutdown(deadline); }
Stats Exporter::GetStats() const { return impl_->GetStats(); }

std::shared_ptr<moxappsupport::EventSink> FanOutEventSink(
    std::vector<std::shared_ptr<moxappsupport::EventSink>> sinks) {
  return std::make_shared<FanOutSink>(std::move(sinks));
}
std::shared_ptr<moxcore::UsageLogger> FanOutUsageLogger(std::vector<std::shared_ptr<moxcore::UsageLogger>> loggers) {
  return std::make_shared<FanOutLogger>(std::move(loggers));
}
std::shared_ptr<moxcore::host::Observer> FanOutObserver(
    std::vector<std::shared_ptr<moxcore::host::Observer>> observers) {
  return std::make_shared<FanOutHostObserver>(std::move(observers));
}

}  // namespace VelmarkOtlp

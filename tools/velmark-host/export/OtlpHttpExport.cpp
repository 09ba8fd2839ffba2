// --otlp-endpoint: the trace sent to an OTLP/HTTP receiver by the OTLP
// library's exporter, configured by the standard OTEL_* variables and the
// endpoint given on the command line. velmark-host encodes each output
// itself, as its OTLP/JSON files have it, and the exporter waits for room
// instead of dropping: a tool has the time to send everything. With an
// outbox (VELMARK_OTLP_OUTBOX), what the receiver cannot take is kept there
// for a later run, and a command whose outputs were all accepted or kept
// succeeds.

#include <chrono>
#include <iostream>
#include <utility>

#include "VelmarkOtlp/Exporter.h"
#include "VelmarkOtlp/ExporterAccess.h"
#include "VelmarkOtlp/OtlpEncoder.h"
#include "VelmarkTrace/Printable.h"
#include "common/Version.h"
#include "export/OtlpExport.h"

namespace velmark_host {
namespace {

// The end of a command waits for everything: each request ends, accepted,
// refused or given up after its last retry, within its own time-outs.
constexpr std::chrono::milliseconds kNoDeadline = std::chrono::milliseconds::max();

VelmarkOtlp::Options EndpointOptions(const std::string& url, std::size_t maxRequestBytes, std::ostream& err) {
  std::vector<std::string> problems;
  auto options = VelmarkOtlp::Options::FromEnvironment(&problems);
  for (const auto& problem : problems) err << "velmark-host: " << VelmarkTrace::Printable(problem) << '\n';
  options.SetEndpoint(url);
  if (options.serviceName.empty()) options.serviceName = "velmark-host";
  options.serviceVersion = HostVersion();
  options.maxRequestBytes = maxRequestBytes;
  options.waitWhenFull = true;
  return options;
}

// What a sink or an export says when something was lost.
std::string Summary(const VelmarkOtlp::Stats& stats, const std::string& url, const std::string& outbox) {
  std::string text =
      "--otlp-endpoint " + VelmarkOtlp::RedactUrl(url) + ": not everything was accepted (" +
      std::to_string(stats.accepted) + " outputs accepted, " + std::to_string(stats.failed) + " refused or given up, " +
      std::to_string(stats.dropped) + " dropped, " + std::to_string(stats.rejectedLogRecords) + " log records and " +
      std::to_string(stats.rejectedDataPoints) + " data points rejected" +
      (stats.unreadableAnswers == 0 ? std::string()
                                    : ", " + std::to_string(stats.unreadableAnswers) + " answers not the protocol's") +
      (outbox.empty()
           ? std::string()
           : "; the outbox: " + std::to_string(stats.keptWaiting) + " kept, " + std::to_string(stats.sentFromOutbox) +
                 " sent from it, " + std::to_string(stats.refusedFromOutbox) + " refused from it, " +
                 std::to_string(stats.droppedFromOutbox) + " dropped by its limits") +
      ")";
  // The exporter's lastError is escaped already.
  if (!stats.lastError.empty()) text += ": " + stats.lastError;
  return VelmarkTrace::VisibleMessage(text);
}

// What is said at the end beside the exit status: the outputs that wait in
// the outbox (with the outbox, keeping them is no failure), and the latest
// thing the outbox had to say (a file it left alone, a request it could not
// keep).
void SayOutbox(const VelmarkOtlp::Stats& stats, const std::string& url, const std::string& outbox, std::ostream& err) {
  if (outbox.empty()) return;
  if (!stats.outboxProblem.empty())
    err << "velmark-host: " << VelmarkTrace::VisibleMessage(stats.outboxProblem) << '\n';
  if (stats.keptWaiting == 0) return;
  std::string text = "--otlp-endpoint " + VelmarkOtlp::RedactUrl(url) + ": " + std::to_string(stats.keptWaiting) +
                     " outputs kept in the outbox " + VelmarkTrace::Printable(outbox) +
                     ", for the next command that reaches the receiver";
  if (!stats.lastError.empty()) text += ": " + stats.lastError;
  err << "velmark-host: " << VelmarkTrace::VisibleMessage(text) << '\n';
}

class OtlpHttpSink final : public TraceSink {
 public:
  OtlpHttpSink(std::string url, VelmarkOtlp::Options options, std::optional<std::int64_t> runId,
               std::uint64_t runStartUnixNano, std::ostream& err)
      : url_(std::move(url)),
        outbox_(options.outboxDirectory),
        err_(err),
        encoder_(velmark_otlp::OtlpResource{velmark_otlp::ThisHostName(), PlatformName(), HostVersion(),
                                            ModuleVersion(), options.serviceName, options.resourceAttributes},
                 runStartUnixNano, runId),
        exporter_(std::move(options)) {}

  void OnEvent(const moxcore::host::EventOutput& event) override { Send(event); }
  void OnRecord(const moxcore::host::RecordOutput& record) override { Send(record); }
  void OnGroup(const moxcore::host::GroupOutput& group) override { Send(group); }
  void OnMarker(const moxcore::host::MarkerOutput& marker) override { Send(marker); }
  void OnActivity(const moxcore::host::ActivityOutput& activity) override { Send(activity); }
  void OnTask(const moxcore::host::TaskOutput& task) override { Send(task); }
  void OnResult(const VelmarkTrace::ResultOutput& result) override { Send(result); }
  void Finish() override {
    if (finished_) return;
    finished_ = true;
    exporter_.Shutdown(kNoDeadline);
    const VelmarkOtlp::Stats stats = exporter_.GetStats();
    SayOutbox(stats, url_, outbox_, err_);
    if (!stats.AcceptedOrKept()) error_ = Summary(stats, url_, outbox_);
  }
  bool Healthy() const override { return error_.empty(); }
  std::string Error() const override { return error_; }

 private:
  template <typename Output>
  void Send(const Output& output) {
    velmark_otlp::ExporterAccess::ExportEncoded(exporter_, encoder_.OriginOf(),
                                                encoder_.Encode(output, ++line_, ReceivedUnixNano()));
  }

  std::string url_;
  std::string outbox_;
  std::ostream& err_;
  velmark_otlp::OtlpEncoder encoder_;
  std::int64_t line_ = 0;
  VelmarkOtlp::Exporter exporter_;
  bool finished_ = false;
  std::string error_;
};

}  // namespace

std::shared_ptr<TraceSink> OpenOtlpEndpoint(const std::string& url, std::optional<std::int64_t> runId,
                                            std::uint64_t runStartUnixNano, std::size_t maxRequestBytes,
                                            std::ostream& err) {
  return std::make_shared<OtlpHttpSink>(url, EndpointOptions(url, maxRequestBytes, err), runId, runStartUnixNano, err);
}

int SendStoreOtlp(const std::string& path, std::optional<std::int64_t> runId, const std::string& url,
                  std::size_t maxRequestBytes, std::ostream& err) {
  VelmarkOtlp::Options options = EndpointOptions(url, maxRequestBytes, err);
  const std::string outbox = options.outboxDirectory;
  VelmarkOtlp::Exporter exporter(std::move(options));
  const int status = ForEachStoreOtlpRecord(
      path, runId, err,
      [&](const std::shared_ptr<const velmark_otlp::Origin>& origin, velmark_otlp::Encoded&& encoded) {
        velmark_otlp::ExporterAccess::ExportEncoded(exporter, origin, std::move(encoded));
        return true;
      });
  exporter.Shutdown(kNoDeadline);
  const VelmarkOtlp::Stats stats = exporter.GetStats();
  SayOutbox(stats, url, outbox, err);
  if (!stats.AcceptedOrKept()) {
    err << "velmark-host: " << Summary(stats, url, outbox) << '\n';
    return status != 0 ? status : 1;
  }
  return status;
}

}  // namespace velmark_host

// --otlp-endpoint: the trace sent to an OTLP/HTTP receiver by the OTLP
// library's exporter, configured by the standard OTEL_* variables and the
// endpoint given on the command line.

#include <iostream>
#include <utility>

#include "VelmarkOtlp/Exporter.h"
#include "VelmarkTrace/Printable.h"
#include "common/Version.h"
#include "export/OtlpExport.h"

namespace velmark_host {
namespace {

// How long the end of a command waits for what is still queued or retried.
constexpr std::chrono::seconds kShutdownDeadline{30};

VelmarkOtlp::Options EndpointOptions(const std::string& url, std::ostream& err) {
  std::vector<std::string> problems;
  auto options = VelmarkOtlp::Options::FromEnvironment(&problems);
  for (const auto& problem : problems) err << "velmark-host: " << VelmarkTrace::Printable(problem) << '\n';
  options.SetEndpoint(url);
  if (options.serviceName.empty()) options.serviceName = "velmark-host";
  options.serviceVersion = HostVersion();
  return options;
}

// What a sink or an export says when not everything was accepted.
std::string Summary(const VelmarkOtlp::Stats& stats, const std::string& url) {
  std::string text = "--otlp-endpoint " + VelmarkOtlp::RedactUrl(url) + ": not everything was accepted (" +
                     std::to_string(stats.accepted) + " outputs accepted, " + std::to_string(stats.failed) +
                     " refused or given up, " + std::to_string(stats.dropped) + " dropped, " +
                     std::to_string(stats.rejectedLogRecords) + " log records and " +
                     std::to_string(stats.rejectedDataPoints) + " data points rejected)";
  // The exporter's lastError is escaped already.
  if (!stats.lastError.empty()) text += ": " + stats.lastError;
  return VelmarkTrace::VisibleMessage(text);
}

class OtlpHttpSink final : public TraceSink {
 public:
  OtlpHttpSink(std::string url, VelmarkOtlp::Options options) : url_(std::move(url)), exporter_(std::move(options)) {}

  void OnEvent(const moxcore::host::EventOutput& event) override { exporter_.Export(event); }
  void OnRecord(const moxcore::host::RecordOutput& record) override { exporter_.Export(record); }
  void OnGroup(const moxcore::host::GroupOutput& group) override { exporter_.Export(group); }
  void OnMarker(const moxcore::host::MarkerOutput& marker) override { exporter_.Export(marker); }
  void OnActivity(const moxcore::host::ActivityOutput& activity) override { exporter_.Export(activity); }
  void OnTask(const moxcore::host::TaskOutput& task) override { exporter_.Export(task); }
  void OnResult(const VelmarkTrace::ResultOutput& result) override { exporter_.Export(result); }
  void Finish() override {
    if (finished_) return;
    finished_ = true;
    if (!exporter_.Shutdown(kShutdownDeadline)) error_ = Summary(exporter_.GetStats(), url_);
  }
  bool Healthy() const override { return error_.empty(); }
  std::string Error() const override { return error_; }

 private:
  std::string url_;
  VelmarkOtlp::Exporter exporter_;
  bool finished_ = false;
  std::string error_;
};

}  // namespace

std::shared_ptr<TraceSink> OpenOtlpEndpoint(const std::string& url, std::ostream& err) {
  return std::make_shared<OtlpHttpSink>(url, EndpointOptions(url, err));
}

int SendStoreOtlp(const std::string& path, std::optional<std::int64_t> runId, const std::string& url,
                  std::ostream& err) {
  auto options = EndpointOptions(url, err);
  options.waitWhenFull = true;  // a store is read as fast as it is sent, nothing dropped
  VelmarkOtlp::Exporter exporter(std::move(options));
  const int status = ForEachStoreOtlpLine(path, runId, err, [&](const std::string& line) {
    exporter.ExportRequest(line);
    return true;
  });
  if (!exporter.Shutdown(kShutdownDeadline)) {
    err << "velmark-host: " << Summary(exporter.GetStats(), url) << '\n';
    return status != 0 ? status : 1;
  }
  return status;
}

}  // namespace velmark_host

#include "export/OtlpTraceWriter.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/Version.h"
#include "export/OtlpExport.h"

namespace velmark_host {
namespace {

// ": reason" from errno, or nothing when the system gave none.
std::string SystemReason() {
  const int reason = errno;
  return reason != 0 ? std::string(": ") + std::strerror(reason) : std::string();
}

}  // namespace

OtlpTraceWriter::OtlpTraceWriter(std::string path, const velmark_otlp::OtlpResource& resource,
                                 std::optional<std::int64_t> runId, std::uint64_t runStartUnixNano,
                                 std::size_t maxRequestBytes)
    : path_(std::move(path)),
      out_(std::filesystem::u8path(path_), std::ios::binary | std::ios::trunc),
      encoder_(resource, runStartUnixNano, runId),
      batcher_(velmark_otlp::WireForm::Json, velmark_otlp::WireForm::Json,
               {velmark_otlp::kDefaultMaxRequestItems, maxRequestBytes}, [this](const velmark_otlp::Request& request) {
                 errno = 0;
                 out_ << request.Body() << '\n';
                 out_.flush();
                 return static_cast<bool>(out_);
               }) {}

std::shared_ptr<OtlpTraceWriter> OtlpTraceWriter::Open(const std::string& path,
                                                       const velmark_otlp::OtlpResource& resource,
                                                       std::optional<std::int64_t> runId,
                                                       std::uint64_t runStartUnixNano, std::size_t maxRequestBytes,
                                                       std::string& error) {
  errno = 0;
  auto writer = std::make_shared<OtlpTraceWriter>(path, resource, runId, runStartUnixNano, maxRequestBytes);
  if (!writer->out_) {
    error = "cannot create the OTLP file " + path + SystemReason();
    return nullptr;
  }
  return writer;
}

template <typename Output>
void OtlpTraceWriter::Write(const Output& output) {
  if (!error_.empty()) return;
  errno = 0;
  if (!batcher_.Add(encoder_.OriginOf(), encoder_.Encode(output, ++line_, ReceivedUnixNano()))) {
    error_ =
        "cannot write the batch up to line " + std::to_string(line_) + " of the OTLP file " + path_ + SystemReason();
  }
}

void OtlpTraceWriter::Finish() {
  if (!error_.empty() || !out_.is_open()) return;
  if (!batcher_.Flush()) {
    error_ = "cannot write the last batch of the OTLP file " + path_ + SystemReason();
    return;
  }
  errno = 0;
  out_.close();
  if (out_.fail()) error_ = "cannot finish the OTLP file " + path_ + SystemReason();
}

}  // namespace velmark_host

namespace velmark_host {

std::shared_ptr<TraceSink> OpenOtlpFile(const std::string& path, std::optional<std::int64_t> runId,
                                        std::uint64_t runStartUnixNano, std::size_t maxRequestBytes,
                                        std::string& error) {
  const velmark_otlp::OtlpResource resource{velmark_otlp::ThisHostName(), PlatformName(), HostVersion(),
                                            ModuleVersion()};
  return OtlpTraceWriter::Open(path, resource, runId, runStartUnixNano, maxRequestBytes, error);
}

}  // namespace velmark_host

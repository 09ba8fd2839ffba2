/*
 * Encodes each output as it arrives and adds it to a batcher, whose callback writes a request as
 * one line and flushes the stream at once. The first failure is kept in error_, which also turns
 * later writes and Finish into no-ops. Finish has to come last: it writes the remaining batch,
 * then closes and releases the file.
 */
#include "export/OtlpTraceWriter.h"

#include <cerrno>
#include <cstring>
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

// The batcher's callback captures this, so the object must stay where it was built; OpenOtlpFile
// creates it in place behind a shared_ptr.
OtlpTraceWriter::OtlpTraceWriter(std::unique_ptr<OutputFile> file, std::string path,
                                 const velmark_otlp::OtlpResource& resource, std::optional<std::int64_t> runId,
                                 std::uint64_t runStartUnixNano, std::size_t maxRequestBytes)
    : file_(std::move(file)),
      path_(std::move(path)),
      encoder_(resource, runStartUnixNano, runId),
      batcher_(velmark_otlp::WireForm::Json, velmark_otlp::WireForm::Json,
               {velmark_otlp::kDefaultMaxRequestItems, maxRequestBytes}, [this](const velmark_otlp::Request& request) {
                 // Cleared so that SystemReason does not report an errno left by earlier work as
                 // the reason of this write.
                 errno = 0;
                 file_->Stream() << request.Body() << '\n';
                 file_->Stream().flush();
                 return static_cast<bool>(file_->Stream());
               }) {}

template <typename Output>
void OtlpTraceWriter::Write(const Output& output) {
  if (!error_.empty()) return;
  errno = 0;
  // line_ also advances for outputs that merely join a batch, so the message names the last line
  // encoded, not the first one lost.
  if (!batcher_.Add(encoder_.OriginOf(), encoder_.Encode(output, ++line_, ReceivedUnixNano()))) {
    error_ =
        "cannot write the batch up to line " + std::to_string(line_) + " of the OTLP file " + path_ + SystemReason();
  }
}

void OtlpTraceWriter::Finish() {
  // After the file is closed file_ is null, which makes a second Finish do nothing.
  if (!error_.empty() || !file_) return;
  if (!batcher_.Flush()) {
    error_ = "cannot write the last batch of the OTLP file " + path_ + SystemReason();
    return;
  }
  errno = 0;
  const bool closed = file_->Close();
  file_.reset();
  if (!closed) error_ = "cannot finish the OTLP file " + path_ + SystemReason();
}

}  // namespace velmark_host

namespace velmark_host {

std::shared_ptr<TraceSink> OpenOtlpFile(std::unique_ptr<OutputFile> file, const std::string& path,
                                        std::optional<std::int64_t> runId, std::uint64_t runStartUnixNano,
                                        std::size_t maxRequestBytes) {
  const velmark_otlp::OtlpResource resource{velmark_otlp::ThisHostName(), PlatformName(), HostVersion(),
                                            ModuleVersion()};
  return std::make_shared<OtlpTraceWriter>(std::move(file), path, resource, runId, runStartUnixNano, maxRequestBytes);
}

}  // namespace velmark_host

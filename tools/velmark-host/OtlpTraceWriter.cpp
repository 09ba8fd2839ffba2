/*
 * Writes outputs to a file as OTLP lines while they arrive, each numbered from 1 and stamped with
 * the current time. Open answers null if the file cannot be created; Write flushes after each
 * line, and Finish closes the file. The first failure stays in error_ and turns later calls into
 * no-ops.
 */
#include "OtlpTraceWriter.h"

#include <filesystem>
#include <utility>

namespace velmark_host {

// The file is opened from path_ because path has been moved from, so path_ must be declared before
// out_.
OtlpTraceWriter::OtlpTraceWriter(std::string path, const OtlpResource& resource, std::optional<std::int64_t> runId)
    : path_(std::move(path)),
      out_(std::filesystem::u8path(path_), std::ios::binary | std::ios::trunc),
      encoder_(resource, UnixNanoNow(), runId) {}

std::shared_ptr<OtlpTraceWriter> OtlpTraceWriter::Open(const std::string& path, const OtlpResource& resource,
                                                       std::optional<std::int64_t> runId, std::string& error) {
  auto writer = std::make_shared<OtlpTraceWriter>(path, resource, runId);
  if (!writer->out_) {
    error = "cannot create the OTLP file " + path;
    return nullptr;
  }
  return writer;
}

template <typename Output>
void OtlpTraceWriter::Write(const Output& output) {
  if (!error_.empty()) return;
  const std::string line = encoder_.Line(output, ++line_, UnixNanoNow());
  out_ << line << '\n';
  out_.flush();
  if (!out_) error_ = "cannot write line " + std::to_string(line_) + " of the OTLP file " + path_;
}

void OtlpTraceWriter::Finish() {
  if (!error_.empty() || !out_.is_open()) return;
  out_.close();
  if (out_.fail()) error_ = "cannot finish the OTLP file " + path_;
}

}  // namespace velmark_host

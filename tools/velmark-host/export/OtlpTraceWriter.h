#pragma once

// Writes a session's trace as OTLP/JSON into a file while the session runs:
// export requests in batches (VelmarkOtlp/Requests.h), written when a batch
// is full and at the end, each line stamped with the time the session
// received its output.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VelmarkOtlp/OtlpEncoder.h"
#include "VelmarkOtlp/Requests.h"
#include "VelmarkTrace/Outputs.h"
#include "common/CommandFiles.h"
#include "trace/TraceSink.h"

namespace velmark_host {

class OtlpTraceWriter final : public TraceSink {
 public:
  // Writes into `file`, opened as `path` and emptied (CommandFiles.h), in
  // requests of at most `maxRequestBytes`.
  OtlpTraceWriter(std::unique_ptr<OutputFile> file, std::string path, const velmark_otlp::OtlpResource& resource,
                  std::optional<std::int64_t> runId, std::uint64_t runStartUnixNano, std::size_t maxRequestBytes);

  void OnEvent(const moxcore::host::EventOutput& event) override { Write(event); }
  void OnRecord(const moxcore::host::RecordOutput& record) override { Write(record); }
  void OnGroup(const moxcore::host::GroupOutput& group) override { Write(group); }
  void OnMarker(const moxcore::host::MarkerOutput& marker) override { Write(marker); }
  void OnActivity(const moxcore::host::ActivityOutput& activity) override { Write(activity); }
  void OnTask(const moxcore::host::TaskOutput& task) override { Write(task); }
  void OnResult(const VelmarkTrace::ResultOutput& result) override { Write(result); }
  void Finish() override;
  bool Healthy() const override { return error_.empty(); }
  std::string Error() const override { return error_; }

 private:
  template <typename Output>
  void Write(const Output& output);

  std::unique_ptr<OutputFile> file_;
  std::string path_;
  velmark_otlp::OtlpEncoder encoder_;
  velmark_otlp::Batcher batcher_;
  std::int64_t line_ = 0;
  std::string error_;
};

}  // namespace velmark_host

#pragma once

// The JSON Lines trace writer: each output as its line (Jsonl.h).

#include <ostream>
#include <string>

#include "trace/Jsonl.h"
#include "trace/TraceSink.h"

namespace velmark_host {

// Writes each output as its line and flushes it at once.
class JsonlTraceWriter final : public TraceSink {
 public:
  JsonlTraceWriter(std::ostream& out, std::string name) : out_(out, std::move(name)) {}

  void OnEvent(const moxcore::host::EventOutput& event) override { Write(JsonlLine(event)); }
  void OnRecord(const moxcore::host::RecordOutput& record) override { Write(JsonlLine(record)); }
  void OnGroup(const moxcore::host::GroupOutput& group) override { Write(JsonlLine(group)); }
  void OnMarker(const moxcore::host::MarkerOutput& marker) override { Write(JsonlLine(marker)); }
  void OnActivity(const moxcore::host::ActivityOutput& activity) override { Write(JsonlLine(activity)); }
  void OnTask(const moxcore::host::TaskOutput& task) override { Write(JsonlLine(task)); }
  void OnResult(const ResultOutput& result) override { Write(JsonlLine(result)); }
  void OnCall(const CallOutput& call) override { Write(JsonlLine(call)); }
  bool Healthy() const override { return out_.Healthy(); }
  std::string Error() const override { return out_.Error(); }

 private:
  void Write(const std::string& line) { out_.Write(line + '\n'); }
  CheckedStream out_;
};

}  // namespace velmark_host

/*
 * Serializes each output it is handed and passes the line to a checked stream. The handlers share
 * one path: the JsonlLine overload for the type builds the text, and Write sends it to out_, the
 * only state. They return nothing, so a caller learns how the stream is doing from Healthy and
 * Error.
 */
#pragma once

// The JSON Lines trace writer: each output as its line (Jsonl.h).

#include <ostream>
#include <string>

#include "VelmarkTrace/Jsonl.h"
#include "trace/TraceSink.h"

namespace velmark_host {

// Writes each output as its line and flushes it at once.
class JsonlTraceWriter final : public TraceSink {
 public:
  // A std::ostream cannot be copied, so the caller's own stream is written to and must outlive
  // this writer.
  JsonlTraceWriter(std::ostream& out, std::string name) : out_(out, std::move(name)) {}

  void OnEvent(const moxcore::host::EventOutput& event) override { Write(VelmarkTrace::JsonlLine(event)); }
  void OnRecord(const moxcore::host::RecordOutput& record) override { Write(VelmarkTrace::JsonlLine(record)); }
  void OnGroup(const moxcore::host::GroupOutput& group) override { Write(VelmarkTrace::JsonlLine(group)); }
  void OnMarker(const moxcore::host::MarkerOutput& marker) override { Write(VelmarkTrace::JsonlLine(marker)); }
  void OnActivity(const moxcore::host::ActivityOutput& activity) override { Write(VelmarkTrace::JsonlLine(activity)); }
  void OnTask(const moxcore::host::TaskOutput& task) override { Write(VelmarkTrace::JsonlLine(task)); }
  void OnResult(const VelmarkTrace::ResultOutput& result) override { Write(VelmarkTrace::JsonlLine(result)); }
  void OnCall(const VelmarkTrace::CallOutput& call) override { Write(VelmarkTrace::JsonlLine(call)); }
  bool Healthy() const override { return out_.Healthy(); }
  std::string Error() const override { return out_.Error(); }

 private:
  // JsonlLine ends without a line break, so it is added here, in the same write as the text.
  void Write(const std::string& line) { out_.Write(line + '\n'); }
  CheckedStream out_;
};

}  // namespace velmark_host

#pragma once

// The JSON Lines trace: one line per output, keys in a fixed order.
//
//   {"type":"event","domain":D,"category":C,"kind":K,"eventName":E,"policy":0,
//    "items":[{"group":G,"key":K,"value":V,"privacy":0},...]}
//   {"type":"record","area":A,"name":N,"value":V,"detail":""}
//   {"type":"group","area":A,"group":G,"pairs":[{"key":K,"value":V},...]}
//   {"type":"group","area":A,"event":E,"group":G,"detail":"","pairs":[...]}
//   {"type":"marker","key":K,"value":V}   ("second":S added for the two-text form)
//   {"type":"activity","action":"begin"|"end","name":N}
//   {"type":"task","executor":X,"arg":N}
//   {"type":"result","call":NAME,"value":V}

#include <ostream>
#include <string>

#include "trace/TraceSink.h"

namespace velmark_host {

std::string JsonlLine(const moxcore::host::EventOutput& event);
std::string JsonlLine(const moxcore::host::RecordOutput& record);
std::string JsonlLine(const moxcore::host::GroupOutput& group);
std::string JsonlLine(const moxcore::host::MarkerOutput& marker);
std::string JsonlLine(const moxcore::host::ActivityOutput& activity);
std::string JsonlLine(const moxcore::host::TaskOutput& task);
std::string JsonlLine(const ResultOutput& result);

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
  bool Healthy() const override { return out_.Healthy(); }
  std::string Error() const override { return out_.Error(); }

 private:
  void Write(const std::string& line) { out_.Write(line + '\n'); }
  CheckedStream out_;
};

}  // namespace velmark_host

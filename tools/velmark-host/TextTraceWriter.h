#pragma once

// The trace for people: one aligned line per output. An
// "aggregated-blit-performance" event is drawn as a bar chart of its
// frame-rate bands, one bar per band.

#include <ostream>
#include <string>

#include "TraceSink.h"

namespace velmark_host {

class TextTraceWriter final : public TraceSink {
 public:
  explicit TextTraceWriter(std::ostream& out) : out_(out) {}

  void OnEvent(const moxcore::host::EventOutput& event) override;
  void OnRecord(const moxcore::host::RecordOutput& record) override;
  void OnGroup(const moxcore::host::GroupOutput& group) override;
  void OnMarker(const moxcore::host::MarkerOutput& marker) override;
  void OnActivity(const moxcore::host::ActivityOutput& activity) override;
  void OnTask(const moxcore::host::TaskOutput& task) override;
  void OnResult(const ResultOutput& result) override;

 private:
  void Line(const char* kind, const std::string& head, const std::string& rest);
  void BarChart(const moxcore::host::EventOutput& event);
  std::ostream& out_;
};

// A byte string made fit for a terminal: valid UTF-8 stays, control bytes
// and bytes that are not UTF-8 become \xHH, and the backslash \\.
std::string Printable(const std::string& bytes);

}  // namespace velmark_host

#pragma once

// The trace for people: one aligned line per output, its items wrapped onto
// indented continuation lines within the width. An
// "aggregated-blit-performance" event is drawn as a bar chart of its
// frame-rate bands, one bar per band.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "trace/TraceSink.h"

namespace velmark_host {

class TextTraceWriter final : public TraceSink {
 public:
  TextTraceWriter(std::ostream& out, std::string name, std::size_t width) : out_(out, std::move(name)), width_(width) {}

  void OnEvent(const moxcore::host::EventOutput& event) override;
  void OnRecord(const moxcore::host::RecordOutput& record) override;
  void OnGroup(const moxcore::host::GroupOutput& group) override;
  void OnMarker(const moxcore::host::MarkerOutput& marker) override;
  void OnActivity(const moxcore::host::ActivityOutput& activity) override;
  void OnTask(const moxcore::host::TaskOutput& task) override;
  void OnResult(const VelmarkTrace::ResultOutput& result) override;
  void OnCall(const VelmarkTrace::CallOutput& call) override;
  bool Healthy() const override { return out_.Healthy(); }
  std::string Error() const override { return out_.Error(); }

 private:
  void Line(const char* kind, const std::string& head, const std::vector<std::string>& items);
  void BarChart(const moxcore::host::EventOutput& event);
  CheckedStream out_;
  std::size_t width_;
};

// The width of the text trace: `requested` when not 0, else the terminal's
// when standard output is one, else 100.
std::size_t TextWidth(std::size_t requested);

// `kind`, `head` and `items` laid out in lines of at most `width` columns:
// the first line as "kind head item  item", the items that do not fit on
// following lines indented under the head, an item wider than a line broken
// across lines. Each line ends with a line end.
std::string LayOut(const std::string& kind, const std::string& head, const std::vector<std::string>& items,
                   std::size_t width);

}  // namespace velmark_host

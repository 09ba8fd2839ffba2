/*
 * Routes an output held as a variant to the matching method of a sink, by visiting it with one
 * overload per alternative.
 */
#include "trace/TraceLine.h"

namespace velmark_host {
namespace {

// An alternative of TraceOutput that no overload accepts stops the build, so a new kind needs its
// line here.
struct Deliverer {
  TraceSink& sink;
  void operator()(const moxcore::host::EventOutput& event) const { sink.OnEvent(event); }
  void operator()(const moxcore::host::RecordOutput& record) const { sink.OnRecord(record); }
  void operator()(const moxcore::host::GroupOutput& group) const { sink.OnGroup(group); }
  void operator()(const moxcore::host::MarkerOutput& marker) const { sink.OnMarker(marker); }
  void operator()(const moxcore::host::ActivityOutput& activity) const { sink.OnActivity(activity); }
  void operator()(const moxcore::host::TaskOutput& task) const { sink.OnTask(task); }
  void operator()(const ResultOutput& result) const { sink.OnResult(result); }
};

}  // namespace

void Deliver(TraceSink& sink, const TraceOutput& output) { std::visit(Deliverer{sink}, output); }

}  // namespace velmark_host

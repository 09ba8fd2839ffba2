/*
 * Passes each output of a session to a list of sinks, one at a time under one mutex, and turns the
 * first failed stream write into a lasting error text. Outputs go through Each, which stamps every
 * sink with one time before calling it; BeginCall and EndCall set the state by which Each decides
 * whether an output belongs to the call under way. The mutex is not recursive and is held while
 * sinks run, so a sink must not call back into the fan-out.
 */
#include "trace/TraceSink.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <variant>

namespace velmark_host {

void CheckedStream::Write(const std::string& text) {
  if (!error_.empty()) return;
  // Cleared first, since a stream can fail without setting errno and an older value would then be
  // reported as the reason.
  errno = 0;
  out_ << text;
  // Without the flush, a full disk could show only at a later write, or not at all.
  out_.flush();
  if (!out_) {
    const int reason = errno;
    error_ = "cannot write the trace to " + name_ + (reason != 0 ? std::string(": ") + std::strerror(reason) : "");
  }
}

void TraceFanOut::Add(std::shared_ptr<TraceSink> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void TraceFanOut::WriteCallLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  callLines_ = true;
}

void TraceFanOut::Call(const VelmarkTrace::CallOutput& call) {
  for (const auto& sink : sinks_) sink->OnCall(call);
}

// With call lines on, BeginCall("f"), an output of f, a task's output from another thread and a
// second output of f give: call f, output, empty call, task output, output. Clearing callOpen_
// keeps it to one empty line until the next BeginCall.
template <typename Output, typename Method>
void TraceFanOut::Each(const Output& output, Method method) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A task's output may come in the middle of a call: the empty call line
  // keeps it, and the rest of that call, apart from the call's own lines.
  if (callOpen_ && !(inCall_ && std::this_thread::get_id() == callThread_)) {
    callOpen_ = false;
    Call(VelmarkTrace::CallOutput{});
  }
  // Read under the lock, so it includes any wait for another thread's output.
  const std::uint64_t received = VelmarkTrace::UnixNanoNow();
  for (const auto& sink : sinks_) {
    sink->Stamp(received);
    ((*sink).*method)(output);
  }
}

// The pointer names a virtual method, so each sink's own override runs.
void TraceFanOut::OnEvent(const moxcore::host::EventOutput& event) { Each(event, &TraceSink::OnEvent); }
void TraceFanOut::OnRecord(const moxcore::host::RecordOutput& record) { Each(record, &TraceSink::OnRecord); }
void TraceFanOut::OnGroup(const moxcore::host::GroupOutput& group) { Each(group, &TraceSink::OnGroup); }
void TraceFanOut::OnMarker(const moxcore::host::MarkerOutput& marker) { Each(marker, &TraceSink::OnMarker); }
void TraceFanOut::OnActivity(const moxcore::host::ActivityOutput& activity) { Each(activity, &TraceSink::OnActivity); }
void TraceFanOut::OnTask(const moxcore::host::TaskOutput& task) { Each(task, &TraceSink::OnTask); }
void TraceFanOut::OnResult(const VelmarkTrace::ResultOutput& result) { Each(result, &TraceSink::OnResult); }

void TraceFanOut::OnCall(const VelmarkTrace::CallOutput& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  Call(call);
}

void TraceFanOut::BeginCall(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  inCall_ = true;
  callThread_ = std::this_thread::get_id();
  if (!callLines_) return;
  callOpen_ = true;
  Call(VelmarkTrace::CallOutput{name});
}

void TraceFanOut::EndCall() {
  std::lock_guard<std::mutex> lock(mutex_);
  // callOpen_ stays set, so that the next output outside a call still gets its empty call line; if
  // none comes, none is written.
  inCall_ = false;
}

void TraceFanOut::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& sink : sinks_) sink->Finish();
}

bool TraceFanOut::Healthy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& sink : sinks_) {
    if (!sink->Healthy()) return false;
  }
  return true;
}

std::string TraceFanOut::Error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first failed sink in the order of Add gives the text.
  for (const auto& sink : sinks_) {
    if (!sink->Healthy()) return sink->Error();
  }
  return {};
}

namespace {

// One overload for each kind in TraceOutput, as std::visit requires; call lines are not among
// them.
struct Deliverer {
  TraceSink& sink;
  void operator()(const moxcore::host::EventOutput& event) const { sink.OnEvent(event); }
  void operator()(const moxcore::host::RecordOutput& record) const { sink.OnRecord(record); }
  void operator()(const moxcore::host::GroupOutput& group) const { sink.OnGroup(group); }
  void operator()(const moxcore::host::MarkerOutput& marker) const { sink.OnMarker(marker); }
  void operator()(const moxcore::host::ActivityOutput& activity) const { sink.OnActivity(activity); }
  void operator()(const moxcore::host::TaskOutput& task) const { sink.OnTask(task); }
  void operator()(const VelmarkTrace::ResultOutput& result) const { sink.OnResult(result); }
};

}  // namespace

void Deliver(TraceSink& sink, const VelmarkTrace::TraceOutput& output) { std::visit(Deliverer{sink}, output); }

}  // namespace velmark_host

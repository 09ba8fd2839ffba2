#pragma once

// Where the trace of a session goes. Everything the reference host delivers
// reaches the sinks through its one observer; the only lines the command-line
// host adds itself are the answers of calls that return a value.

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "VelmarkTrace/Outputs.h"
#include "VelmarkTrace/Time.h"
#include "moxcore/HostObserver.h"

namespace velmark_host {

class TraceSink : public moxcore::host::Observer {
 public:
  virtual void OnResult(const VelmarkTrace::ResultOutput& result) = 0;
  // Only the writers of the trace's lines take call lines; the sinks that
  // keep outputs and answers (the store, OTLP) leave them.
  virtual void OnCall(const VelmarkTrace::CallOutput& /*call*/) {}
  // The session's thread begins and ends a call of the module: the fan-out
  // writes call lines from these when asked (TraceFanOut::WriteCallLines).
  virtual void BeginCall(const std::string& /*name*/) {}
  virtual void EndCall() {}
  // Called once after the last line; writes anything buffered.
  virtual void Finish() {}
  // False once the sink could not write a line; `Error` says why.
  virtual bool Healthy() const { return true; }
  virtual std::string Error() const { return {}; }

  // The time the fan-out received the output it hands over next (Unix time
  // in nanoseconds), so that every sink stamps a line with the same time.
  void Stamp(std::uint64_t unixNano) { stamp_ = unixNano; }

 protected:
  // The time of the output being handed over: the fan-out's stamp, or now
  // for a sink used on its own.
  std::uint64_t ReceivedUnixNano() const { return stamp_ != 0 ? stamp_ : VelmarkTrace::UnixNanoNow(); }

 private:
  std::uint64_t stamp_ = 0;
};

// An output stream whose every write is flushed and checked. After the
// first failure it takes nothing more, and says what could not be written
// and the system's reason.
class CheckedStream {
 public:
  CheckedStream(std::ostream& out, std::string name) : out_(out), name_(std::move(name)) {}
  void Write(const std::string& text);
  bool Healthy() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

 private:
  std::ostream& out_;
  std::string name_;
  std::string error_;
};

// Marks a call of the module on this thread for the sink's call lines.
class CallScope {
 public:
  CallScope(TraceSink& sink, const std::string& name) : sink_(sink) { sink_.BeginCall(name); }
  ~CallScope() { sink_.EndCall(); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  TraceSink& sink_;
};

// The observer installed in the host: hands every output to each sink in
// turn, one output at a time, whichever thread delivers it.
class TraceFanOut final : public TraceSink {
 public:
  void Add(std::shared_ptr<TraceSink> sink);
  // From now on each BeginCall writes the call's line; an output delivered
  // outside the call under way (on another thread, or on the session's
  // between calls) comes after an empty call line.
  void WriteCallLines();

  void OnEvent(const moxcore::host::EventOutput& event) override;
  void OnRecord(const moxcore::host::RecordOutput& record) override;
  void OnGroup(const moxcore::host::GroupOutput& group) override;
  void OnMarker(const moxcore::host::MarkerOutput& marker) override;
  void OnActivity(const moxcore::host::ActivityOutput& activity) override;
  void OnTask(const moxcore::host::TaskOutput& task) override;
  void OnResult(const VelmarkTrace::ResultOutput& result) override;
  void OnCall(const VelmarkTrace::CallOutput& call) override;
  void BeginCall(const std::string& name) override;
  void EndCall() override;
  void Finish() override;
  bool Healthy() const override;
  std::string Error() const override;

 private:
  template <typename Output, typename Method>
  void Each(const Output& output, Method method);
  void Call(const VelmarkTrace::CallOutput& call);  // mutex_ held

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<TraceSink>> sinks_;
  bool callLines_ = false;
  // The call under way, on `callThread_`; `callOpen_` while the lines since
  // the last named call line are all its outputs.
  bool inCall_ = false;
  bool callOpen_ = false;
  std::thread::id callThread_;
};

// Hands `output` to the sink's method for its kind.
void Deliver(TraceSink& sink, const VelmarkTrace::TraceOutput& output);

}  // namespace velmark_host

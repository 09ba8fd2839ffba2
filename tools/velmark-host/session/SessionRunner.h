#pragma once

// Running a session against the module: the reference host prepared with
// threaded executors and the trace sinks installed as its observer, the
// script's lines performed in order, and every posted task finished before
// the end.

#include <memory>
#include <ostream>

#include "session/ScriptReader.h"
#include "trace/TraceSink.h"

namespace velmark_host {

// Exit statuses of a session.
constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;    // a host service threw, an output or the store failed, out of memory
constexpr int kExitMalformed = 2;  // a malformed script line, or bad command-line input

// Resets the reference host to its defaults (threaded executors) and installs
// `sink` as its observer until the object is destroyed; the destructor waits
// for every posted task first.
class HostSession {
 public:
  explicit HostSession(std::shared_ptr<TraceSink> sink);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  TraceSink& Sink() { return *sink_; }
  // Waits for the posted tasks, removes the observer and finishes the sinks.
  void End();

 private:
  std::shared_ptr<TraceSink> sink_;
  bool ended_ = false;
};

// Performs every line of the script. A malformed line stops the run with a
// message on `err` naming the line; the lines before it have run. Ends the
// session; whether the sinks took every line is for the caller to ask.
int RunScript(ScriptReader& script, HostSession& session, std::ostream& err);

}  // namespace velmark_host

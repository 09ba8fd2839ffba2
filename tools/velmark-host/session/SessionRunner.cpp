#include "session/SessionRunner.h"

#include <exception>
#include <string>

#include "VelmarkTrace/Printable.h"
#include "common/StandardOutput.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"
#include "session/CallTable.h"
#include "session/HostWords.h"
#include "session/ScriptReader.h"

namespace velmark_host {

using VelmarkTrace::VisibleMessage;

HostSession::HostSession(std::shared_ptr<TraceSink> sink) : sink_(std::move(sink)) {
  // The reset comes first, since it would undo the executor mode and the observer set after it.
  moxcore::host::ResetHost();
  moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Threaded);
  moxcore::host::SetObserver(sink_);
}

HostSession::~HostSession() {
  try {
    End();
  } catch (...) {
  }
}

void HostSession::End() {
  if (ended_) return;
  // Set before the work, so that the destructor does not repeat it if a step below throws.
  ended_ = true;
  // Drained while the observer is still installed, so what the last tasks report still reaches the
  // sink.
  moxcore::host::DrainTasks();
  moxcore::host::SetObserver(nullptr);
  sink_->Finish();
}

int RunScript(ScriptReader& reader, HostSession& session, std::ostream& err) {
  nlohmann::json line;
  try {
    // A closed standard output ends the script: its reader wants no more.
    while (!StandardOutputClosed() && reader.Next(line)) {
      const bool isCall = line.contains("call");
      const bool isHostWord = line.contains("host");
      try {
        if (isCall == isHostWord) {
          throw ScriptError(isCall ? "a line is either a call or a host word, not both"
                                   : "a line needs \"call\" or \"host\"");
        }
        if (isCall) {
          PerformCall(line, session.Sink());
        } else {
          PerformHostWord(line);
        }
      } catch (const ScriptError& error) {
        throw LineError(reader.LineNumber(), error.what());
      } catch (const std::exception& error) {
        session.End();
        err << "velmark-host: line " << reader.LineNumber() << ": the call threw: " << VisibleMessage(error.what())
            << '\n';
        return kExitFailure;
      }
    }
  } catch (const LineError& error) {
    session.End();
    err << "velmark-host: " << VisibleMessage(error.what()) << '\n';
    return kExitMalformed;
  }
  session.End();
  return kExitDone;
}

}  // namespace velmark_host

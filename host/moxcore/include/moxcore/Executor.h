#pragma once

#include <functional>
#include <memory>
#include <string>

#include "moxcore/Export.h"

namespace moxcore {
namespace threads {

// A place to run tasks later. The reference host has two kinds: the shared
// CPU-bound pool and pre-termination executors, whose tasks all run before
// the process ends. Tasks run on the host's own threads (three workers), and
// what a task throws is dropped there. Tests can switch the reference host to
// a manual mode in which posted tasks wait until the test runs them
// (moxcore/HostControl.h, a control of the testing kit).
class MOXCORE_API Executor {
 public:
  virtual ~Executor();
  virtual const char* Kind() const = 0;  // "cpu-bound" or "pre-termination"
  virtual bool Post(std::function<void()> task, int arg) = 0;
};

// The host's CPU-bound executor; empty when the host has none.
MOXCORE_API std::shared_ptr<Executor> GetCPUBoundExecutor();
// A new executor whose tasks are run before the process terminates: at exit
// the host runs every task still queued (and those they post), after main
// has returned. On Windows the system ends the host's threads before
// libraries are shut down, so a task running at that moment is cut short:
// call DrainExecutors before leaving main to be sure.
MOXCORE_API std::shared_ptr<Executor> CreatePreTerminationExecutor();
// Waits until no task of any executor is queued or running, the tasks they
// post included. An application calls it at the end of main, after the
// module's Terminate, so that no task outlives the services it reports to.
// A task that calls it does not wait for itself.
MOXCORE_API void DrainExecutors();
// Posts `task` to `executor`. `arg` is the scheduling hint (a delay in
// milliseconds for the CPU-bound pool). False when nothing was posted.
MOXCORE_API bool CallAsync(const std::shared_ptr<Executor>& executor, std::function<void()> task, int arg);

}  // namespace threads
}  // namespace moxcore

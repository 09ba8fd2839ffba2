#pragma once

#include <functional>
#include <memory>
#include <string>

#include "moxcore/Export.h"

namespace moxcore {
namespace threads {

// A place to run tasks later. The reference host has two kinds: the shared
// CPU-bound pool and pre-termination executors, whose tasks all run before
// the process ends. In manual mode (see the reference host controls, moxcore/HostControl.h) posted tasks wait until
// the host runs them.
class MOXCORE_API Executor {
 public:
  virtual ~Executor();
  virtual const char* Kind() const = 0;  // "cpu-bound" or "pre-termination"
  virtual bool Post(std::function<void()> task, int arg) = 0;
};

// The host's CPU-bound executor; empty when the host has none.
MOXCORE_API std::shared_ptr<Executor> GetCPUBoundExecutor();
// A new executor whose tasks are run before the process terminates: at exit
// the host runs every task still queued (and those they post). On Windows the
// system ends the host's threads before libraries are shut down, so a task
// running at that moment is cut short; call host::DrainTasks before leaving
// main to be sure.
MOXCORE_API std::shared_ptr<Executor> CreatePreTerminationExecutor();
// Posts `task` to `executor`. `arg` is the scheduling hint (a delay in
// milliseconds for the CPU-bound pool). False when nothing was posted.
MOXCORE_API bool CallAsync(const std::shared_ptr<Executor>& executor, std::function<void()> task, int arg);

}  // namespace threads
}  // namespace moxcore

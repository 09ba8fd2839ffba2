#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "moxcore/Export.h"

namespace moxcore {
namespace threads {
class RecursiveMutex;
}
namespace host {

// Control of the reference host's state, for tests, the command-line host and
// embedders' experiments. Every setting is process-wide and thread-safe.

// Restores every setting below to its default: reference usage logger and
// event sink installed, no debug-database entries, real remote-session
// answer, no OS components but a present registry, CPU-bound executor
// present, threaded executors, no group failures, no faults, no trail
// markers, no lock recording, the default mutex handover, no mutex hook.
// Pending tasks (manual ones, and threaded ones not yet started) are
// discarded. The observer stays.
MOXCORE_API void ResetHost();

// Installs the reference usage logger (true) or leaves UsageLogger::Get empty.
MOXCORE_API void SetUsageLoggerPresent(bool present);
// Installs the reference event sink (true) or none, dropping events (false);
// Is: whether any sink is installed (moxappsupport::QELUsageLogger::Install).
MOXCORE_API void SetEventSinkInstalled(bool installed);
MOXCORE_API bool IsEventSinkInstalled();
namespace detail {
// The link behind the two calls above: the sink lives in moxappsupport, which
// registers these controls when it is loaded; `control` must live until
// process exit.
struct EventSinkControl {
  void (*install)(bool reference);  // the reference sink (true) or none
  bool (*installed)();
};
MOXCORE_API void LinkEventSinkControl(const EventSinkControl* control);
}  // namespace detail
// Makes the reference logger's CreateGroup and CreateEventGroup return empty.
MOXCORE_API void SetGroupCreationFails(bool fails);

// Overrides IsRemoteSession; Clear restores the real answer.
MOXCORE_API void SetRemoteSession(bool remote);
MOXCORE_API void ClearRemoteSessionOverride();

// The OS components of type 1 (name, version), in order.
MOXCORE_API void SetOSComponents(const std::vector<std::pair<std::string, std::string>>& components);
MOXCORE_API void SetOSComponentRegistryPresent(bool present);

MOXCORE_API void SetCPUBoundExecutorPresent(bool present);

// Threaded: tasks run on host threads. Manual: posted tasks wait in one queue
// until RunPendingTasks runs them on the calling thread; a task's exception
// reaches that caller. Switching modes moves the tasks not yet started along.
enum class ExecutorMode { Threaded, Manual };
MOXCORE_API void SetExecutorMode(ExecutorMode mode);
// Runs the tasks pending now (not those they post); answers how many ran.
MOXCORE_API std::size_t RunPendingTasks();
MOXCORE_API std::size_t PendingTaskCount();
// Waits until no task is queued or running, in either mode (manual tasks are
// run on the calling thread, including those they post).
MOXCORE_API void DrainTasks();

// Host services that can be made to throw (std::runtime_error naming the
// service, such as "EventSink fault") on every call until switched off. The
// one list of them: each fault with the service calls that throw.
#define MOXCORE_HOST_FAULTS(X)                                  \
  X(EventSink, "QELUsageLogger::LogEvent")                      \
  X(UsageLoggerLogEvent, "UsageLogger::LogEvent")               \
  X(UsageLoggerCreateGroup, "CreateGroup and CreateEventGroup") \
  X(UsageLoggerGroupAdd, "UsageLoggerGroup::Add")               \
  X(TrailMarker, "TrailMarker")                                 \
  X(CallAsync, "CallAsync")                                     \
  X(DebugDatabase, "DebugDatabase::GetEntry")                   \
  X(RemoteSession, "IsRemoteSession")                           \
  X(Activity, "Begin/EndModalActivity")

enum class Fault {
#define MOXCORE_HOST_FAULT_ENUMERATOR(name, services) name,
  MOXCORE_HOST_FAULTS(MOXCORE_HOST_FAULT_ENUMERATOR)
#undef MOXCORE_HOST_FAULT_ENUMERATOR
};

// Every fault, in the order of the list.
inline constexpr Fault kAllFaults[] = {
#define MOXCORE_HOST_FAULT_ELEMENT(name, services) Fault::name,
    MOXCORE_HOST_FAULTS(MOXCORE_HOST_FAULT_ELEMENT)
#undef MOXCORE_HOST_FAULT_ELEMENT
};

// The fault's name as its exception spells it ("EventSink").
MOXCORE_API const char* FaultName(Fault fault);
MOXCORE_API void SetFault(Fault fault, bool throws);
// Switches every fault off.
MOXCORE_API void DisarmAllFaults();
// Throws when `fault` is armed; used by the host's services.
MOXCORE_API void CheckFault(Fault fault);

// One acquisition of a threads::RecursiveMutex: a Lock (its name and
// timeout as passed) or a TryLock.
struct LockAcquisition {
  const void* mutex = nullptr;
  bool tried = false;  // TryLock
  bool named = false;  // Lock was passed a name (not a null pointer)
  std::string name;
  std::int64_t timeoutMs = 0;
};
// Keeps every acquisition of every recursive mutex, nested ones included,
// from SetLockRecording(true) (which empties the list) until
// SetLockRecording(false) or ResetHost.
MOXCORE_API void SetLockRecording(bool on);
MOXCORE_API std::vector<LockAcquisition> RecordedLocks();
// Whether `mutex` was constructed with a name rather than a null pointer.
MOXCORE_API bool WasConstructedWithName(const threads::RecursiveMutex& mutex);

// Fairness of the recursive mutexes: a thread that has joined a mutex's wait
// queue gets the mutex within N + 1 holds of other threads for each waiter
// ahead of it and for itself, where N is kMutexHandOffAfter unless set
// otherwise: the queue's first waiter is handed the mutex at the N-th Unlock
// since it came first. 0 restores the default.
inline constexpr std::uint32_t kMutexHandOffAfter = 16384;
MOXCORE_API void SetMutexHandOffAfter(std::uint32_t unlocks);
// Called on each thread that joins the wait queue of a recursive mutex, right
// after it has joined and before it sleeps; none (nullptr) by default and
// after ResetHost.
using MutexQueuedHook = void (*)(const threads::RecursiveMutex& mutex);
MOXCORE_API void SetMutexQueuedHook(MutexQueuedHook hook);

}  // namespace host
}  // namespace moxcore

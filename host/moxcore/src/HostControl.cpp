#include "moxcore/HostControl.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "HostInternal.h"
#include "moxcore/DebugDatabase.h"
#include "moxcore/TrailMarker.h"

namespace moxcore {
namespace host {

namespace {

// One bit per Fault; zero (the common case) costs one relaxed load per check.
std::atomic<std::uint32_t> gArmedFaults{0};

static_assert(sizeof kAllFaults / sizeof kAllFaults[0] <= 32, "one bit per fault");

std::uint32_t FaultBit(Fault fault) { return std::uint32_t{1} << static_cast<unsigned>(fault); }

[[noreturn]] void ThrowFault(Fault fault) { throw std::runtime_error(std::string(FaultName(fault)) + " fault"); }

}  // namespace

void ResetHost() {
  // Faults first, so that nothing below throws.
  DisarmAllFaults();
  SetUsageLoggerPresent(true);
  SetEventSinkInstalled(true);
  SetGroupCreationFails(false);
  DebugDatabase::Instance().Clear();
  ClearRemoteSessionOverride();
  SetOSComponents({});
  SetOSComponentRegistryPresent(true);
  SetCPUBoundExecutorPresent(true);
  // Discarded before the switch to threaded mode, which would run them.
  detail::DiscardPendingTasks();
  SetExecutorMode(ExecutorMode::Threaded);
  ClearTrailMarkers();
  SetLockRecording(false);
  SetMutexHandOffAfter(0);
  SetMutexQueuedHook(nullptr);
}

const char* FaultName(Fault fault) {
  switch (fault) {
#define MOXCORE_HOST_FAULT_NAME(name, services) \
  case Fault::name:                             \
    return #name;
    MOXCORE_HOST_FAULTS(MOXCORE_HOST_FAULT_NAME)
#undef MOXCORE_HOST_FAULT_NAME
  }
  return "host";
}

void SetFault(Fault fault, bool throws) {
  if (throws) {
    gArmedFaults.fetch_or(FaultBit(fault), std::memory_order_relaxed);
  } else {
    gArmedFaults.fetch_and(~FaultBit(fault), std::memory_order_relaxed);
  }
}

void DisarmAllFaults() { gArmedFaults.store(0, std::memory_order_relaxed); }

void CheckFault(Fault fault) {
  if ((gArmedFaults.load(std::memory_order_relaxed) & FaultBit(fault)) != 0) ThrowFault(fault);
}

}  // namespace host
}  // namespace moxcore

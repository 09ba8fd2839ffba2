#include "Accumulator.h"

namespace Velmark {
namespace Accumulator {

// Both are built on first use (thread-safe one-time initialisation) and
// destroyed at unload in reverse order. Every operation asks for the lock
// first, so the lock outlives the registry.

GroupRegistry& GetGroupManager() {
  static GroupRegistry registry;
  return registry;
}

moxcore::threads::RecursiveMutex& GetGroupManagerLock() {
  static moxcore::threads::RecursiveMutex lock(nullptr);
  return lock;
}

}  // namespace Accumulator
}  // namespace Velmark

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

namespace {

// The lock's words change hands with every acquisition; on a cache line of
// their own they take nothing read-only (the registry, the one-time
// initialisation guards) along.
struct alignas(64) LineOfItsOwn {
  moxcore::threads::RecursiveMutex lock{nullptr};
};

}  // namespace

moxcore::threads::RecursiveMutex& GetGroupManagerLock() {
  static LineOfItsOwn line;
  return line.lock;
}

}  // namespace Accumulator
}  // namespace Velmark

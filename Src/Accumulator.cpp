/*
 * Exports the registry and its lock, so outside code shares the module's own objects.
 */
#include "Accumulator.h"

namespace Velmark {
namespace Accumulator {

GroupRegistry& GetGroupManager() { return internal::Registry(); }

moxcore::threads::RecursiveMutex& GetGroupManagerLock() { return internal::RegistryMutex(); }

}  // namespace Accumulator
}  // namespace Velmark

#include "moxcore/RecursiveMutex.h"

#include <mutex>
#include <string>

#include "moxcore/HostObserver.h"

namespace moxcore {
namespace threads {

struct RecursiveMutex::Impl {
  std::recursive_timed_mutex mutex;
  std::string name;
};

RecursiveMutex::RecursiveMutex(const char* name) : impl_(new Impl()) {
  if (name != nullptr) impl_->name = name;
}

RecursiveMutex::~RecursiveMutex() = default;

void RecursiveMutex::Lock(const char* name, const Timeout& timeout) {
  // Uncontended (or already held by this thread): no clock read.
  if (impl_->mutex.try_lock()) return;
  if (timeout.count() <= 0) {
    impl_->mutex.lock();
    return;
  }
  while (!impl_->mutex.try_lock_for(timeout)) {
    host::DeliverLockTimeout(name != nullptr ? name : impl_->name.c_str());
  }
}

bool RecursiveMutex::TryLock() { return impl_->mutex.try_lock(); }

void RecursiveMutex::Unlock() { impl_->mutex.unlock(); }

}  // namespace threads
}  // namespace moxcore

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
  // Uncontended, or already held by this thread: no clock read.
  if (impl_->mutex.try_lock()) return;
  // Timeouts of a day and more are waited for without reports.
  if (timeout.count() <= 0 || timeout >= std::chrono::hours(24)) {
    impl_->mutex.lock();
    return;
  }
  // The deadline is on the system clock: the library's timed wait on the
  // steady clock uses a call that thread checkers do not follow. A clock
  // change only moves the moment of a report.
  while (!impl_->mutex.try_lock_until(std::chrono::system_clock::now() + timeout)) {
    host::DeliverLockTimeout(name != nullptr ? name : impl_->name.c_str());
  }
}

bool RecursiveMutex::TryLock() { return impl_->mutex.try_lock(); }

void RecursiveMutex::Unlock() { impl_->mutex.unlock(); }

}  // namespace threads
}  // namespace moxcore

#include "moxcore/RecursiveMutex.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "moxcore/HostObserver.h"

namespace moxcore {
namespace threads {

// Built from a plain mutex and a condition variable rather than on
// std::recursive_timed_mutex: its timed wait goes through a system call that
// thread checkers do not follow, and this lock is what the module's registry
// rests on.
struct RecursiveMutex::Impl {
  std::mutex mutex;
  std::condition_variable released;
  std::thread::id owner;
  unsigned long depth = 0;
  std::string name;
};

RecursiveMutex::RecursiveMutex(const char* name) : impl_(new Impl()) {
  if (name != nullptr) impl_->name = name;
}

RecursiveMutex::~RecursiveMutex() = default;

void RecursiveMutex::Lock(const char* name, const Timeout& timeout) {
  using Clock = std::chrono::steady_clock;
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(impl_->mutex);
  if (impl_->depth != 0 && impl_->owner == self) {
    ++impl_->depth;
    return;
  }
  // Timeouts of a day and more are waited for without reports.
  const bool reports = timeout.count() > 0 && timeout < std::chrono::hours(24);
  Clock::time_point deadline = reports ? Clock::now() + timeout : Clock::time_point();
  while (impl_->depth != 0) {
    if (!reports) {
      impl_->released.wait(lock);
    } else if (impl_->released.wait_until(lock, deadline) == std::cv_status::timeout && impl_->depth != 0) {
      // The long wait is reported without the lock's own state held.
      lock.unlock();
      host::DeliverLockTimeout(name != nullptr ? name : impl_->name.c_str());
      lock.lock();
      deadline = Clock::now() + timeout;
    }
  }
  impl_->owner = self;
  impl_->depth = 1;
}

bool RecursiveMutex::TryLock() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->depth == 0) {
    impl_->owner = self;
    impl_->depth = 1;
    return true;
  }
  if (impl_->owner != self) return false;
  ++impl_->depth;
  return true;
}

void RecursiveMutex::Unlock() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Only the holder releases; an unbalanced Unlock changes nothing.
  if (impl_->depth == 0 || impl_->owner != std::this_thread::get_id()) return;
  if (--impl_->depth != 0) return;
  impl_->owner = std::thread::id();
  // Notified under the lock: the next holder may destroy the mutex at once.
  impl_->released.notify_one();
}

}  // namespace threads
}  // namespace moxcore

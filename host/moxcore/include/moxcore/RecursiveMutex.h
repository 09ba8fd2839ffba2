#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "moxcore/Export.h"

namespace moxcore {
namespace threads {

// Recursive mutex of the host. The holder may lock again; each Lock (and each
// successful TryLock) needs one Unlock. Lock returns holding the lock: when
// the timeout passes first, the host reports the long wait to its observer
// and goes on waiting, reporting again after each further timeout.
//
// Free, Lock is one compare-and-swap and Unlock another. A thread that finds
// the mutex held joins a queue and sleeps (a futex on Linux, WaitOnAddress on
// Windows). An Unlock wakes the queue's first waiter only when none is awake;
// that waiter spins, watching a word of its own, while the holders run, and
// takes the mutex when it is handed over or found unused. Others that come
// while the mutex is free take it, so a thread that keeps locking runs on with
// its data in its own cache; but no waiter is starved: the first waiter is
// handed the mutex at the N-th Unlock since it came first (N in
// moxcore/HostControl.h, kMutexHandOffAfter).
class MOXCORE_API RecursiveMutex {
 public:
  using Timeout = std::chrono::duration<std::int64_t, std::milli>;

  explicit RecursiveMutex(const char* name);
  ~RecursiveMutex();
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock(const char* name, const Timeout& timeout);
  bool TryLock();
  void Unlock();

 private:
  void LockContended(const char* name, const Timeout& timeout, std::uint32_t seen);
  void Wait(const char* name, const Timeout& timeout);
  void UnlockContended(std::uint32_t seen);

  // Bits: 1 held (or being handed to a queued waiter), 2 the queue is not
  // empty, 4 the queue's first waiter has been woken.
  std::atomic<std::uint32_t> state_{0};
  // Unlocks since the queue's first waiter came first; written by the holder
  // only. In the padding before owner_, so the layout stays as it was.
  std::atomic<std::uint32_t> passes_{0};
  // The holder's thread word, 0 while free. Only the holder writes its own
  // word, so a thread that reads its own word holds the mutex.
  std::atomic<std::uintptr_t> owner_{0};
  // How often the holder has locked; touched by the holder only.
  std::uint32_t depth_ = 0;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace threads
}  // namespace moxcore

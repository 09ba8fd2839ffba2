#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "moxcore/Export.h"

namespace moxcore {
namespace threads {

// Recursive mutex of the host. The holder may lock again; each Lock needs one
// Unlock. Lock returns holding the lock: when the timeout passes first, the
// host reports the long wait to its observer and goes on waiting.
//
// Free and uncontended, Lock is one compare-and-swap and Unlock one exchange;
// a thread that finds the mutex held spins briefly, then sleeps on the state
// word (a futex on Linux, WaitOnAddress on Windows).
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
  void LockContended(const char* name, const Timeout& timeout);
  bool Spin(std::uint32_t taken);
  void WakeOne();

  // 0: free; 1: held; 2: held, and a thread may be asleep waiting for it.
  std::atomic<std::uint32_t> state_{0};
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

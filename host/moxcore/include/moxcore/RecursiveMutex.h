#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "moxcore/Export.h"

namespace moxcore {
namespace threads {

// Recursive mutex of the host. The holder may lock again; each Lock needs one
// Unlock. Lock returns holding the lock: when the timeout passes first, the
// host reports the long wait to its observer and goes on waiting.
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
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace threads
}  // namespace moxcore

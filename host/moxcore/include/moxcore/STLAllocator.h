/*
 * Turns element counts into byte counts for MemoryRecycler, so that a block goes back with the
 * size it was requested with.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "moxcore/MemoryRecycler.h"

namespace moxcore {
namespace allocator {

// Standard-library allocator drawing on MemoryRecycler. Stateless: all
// instances compare equal.
template <typename T>
class STLAllocator {
 public:
  using value_type = T;

  STLAllocator() noexcept = default;
  template <typename U>
  STLAllocator(const STLAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    // Rejects a count whose byte size would wrap: with an 8-byte T and a 64-bit size_t, 2^61
    // elements would otherwise come to 0 bytes.
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    std::uint64_t word = 0;
    return static_cast<T*>(MemoryRecycler::Allocate(n * sizeof(T), word));
  }
  void deallocate(T* p, std::size_t n) noexcept { MemoryRecycler::Recycle(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const STLAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const STLAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace allocator
}  // namespace moxcore

#pragma once

#include <cstddef>
#include <cstdint>

#include "moxcore/Export.h"

namespace moxcore {
namespace allocator {

// The host's recycling allocator. Every container and string of the host, and
// of modules that use STLAllocator, draws its storage from here. It keeps
// counters so that tests can assert that a path allocates nothing, and it can
// be told to fail an allocation for fault tests.
class MOXCORE_API MemoryRecycler {
 public:
  // `word` is scratch space for the allocator; callers pass a zeroed word.
  static void* Allocate(std::size_t bytes, std::uint64_t& word);
  static void Recycle(void* pointer, std::size_t bytes);

  struct Counters {
    std::uint64_t allocations = 0;  // Allocate calls that succeeded, ever
    std::uint64_t recycles = 0;     // Recycle calls, ever
    std::int64_t liveBlocks = 0;    // allocations not yet recycled
    std::int64_t liveBytes = 0;
  };
  static Counters GetCounters();

  // The n-th Allocate call from now (1 = the next one) throws std::bad_alloc;
  // 0 disarms. The failure fires once.
  static void FailNthAllocation(std::uint64_t n);
};

}  // namespace allocator
}  // namespace moxcore

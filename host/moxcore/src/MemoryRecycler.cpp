#include "moxcore/MemoryRecycler.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace moxcore {
namespace allocator {

namespace {

// Constant-initialised, so usable from static constructors of any library.
std::atomic<std::uint64_t> gAllocations{0};
std::atomic<std::uint64_t> gRecycles{0};
std::atomic<std::int64_t> gLiveBlocks{0};
std::atomic<std::int64_t> gLiveBytes{0};
// Allocations left until the armed failure; 0 when disarmed.
std::atomic<std::uint64_t> gFailCountdown{0};

// Slow path of Allocate while a failure is armed: true when this call is the
// one to fail.
bool TakeFailureTurn() {
  std::uint64_t left = gFailCountdown.load(std::memory_order_relaxed);
  while (left != 0) {
    if (gFailCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
  }
  return false;
}

}  // namespace

void* MemoryRecycler::Allocate(std::size_t bytes, std::uint64_t& word) {
  (void)word;  // scratch space; the reference allocator needs none
  if (gFailCountdown.load(std::memory_order_relaxed) != 0 && TakeFailureTurn()) throw std::bad_alloc();
  void* pointer = std::malloc(bytes != 0 ? bytes : 1);
  if (pointer == nullptr) throw std::bad_alloc();
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
  gLiveBytes.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
  return pointer;
}

void MemoryRecycler::Recycle(void* pointer, std::size_t bytes) {
  if (pointer == nullptr) return;
  std::free(pointer);
  gRecycles.fetch_add(1, std::memory_order_relaxed);
  gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
  gLiveBytes.fetch_sub(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
}

MemoryRecycler::Counters MemoryRecycler::GetCounters() {
  Counters counters;
  counters.allocations = gAllocations.load(std::memory_order_relaxed);
  counters.recycles = gRecycles.load(std::memory_order_relaxed);
  counters.liveBlocks = gLiveBlocks.load(std::memory_order_relaxed);
  counters.liveBytes = gLiveBytes.load(std::memory_order_relaxed);
  return counters;
}

void MemoryRecycler::FailNthAllocation(std::uint64_t n) { gFailCountdown.store(n, std::memory_order_relaxed); }

}  // namespace allocator
}  // namespace moxcore

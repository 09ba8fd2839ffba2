/*
 * Replaces the global allocation operators with ones that count. Each form of operator new goes
 * through one of two malloc-based helpers that add to a shared atomic counter, and each form of
 * operator delete passes its pointer to free, so the two sides must stay paired.
 */
#include "CountingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> gNewCalls{0};

void* CountedAllocate(std::size_t bytes) {
  // Counted before malloc runs, so a failed request counts too. Relaxed order is enough, as the
  // counter guards no other data.
  gNewCalls.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here.
  if (void* pointer = std::malloc(bytes != 0 ? bytes : 1)) return pointer;
  throw std::bad_alloc();
}

void* CountedAllocateNoThrow(std::size_t bytes) noexcept {
  gNewCalls.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(bytes != 0 ? bytes : 1);
}

}  // namespace

namespace velmark_test {

std::uint64_t GlobalNewCalls() { return gNewCalls.load(std::memory_order_relaxed); }

}  // namespace velmark_test

void* operator new(std::size_t bytes) { return CountedAllocate(bytes); }
void* operator new[](std::size_t bytes) { return CountedAllocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return CountedAllocateNoThrow(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return CountedAllocateNoThrow(bytes); }
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }

#include "moxcore/RecursiveMutex.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#else
#include <condition_variable>
#endif

namespace moxcore {
namespace threads {

namespace {

// The owner word of the calling thread: never 0, and never the word of
// another thread, alive or ended, since each thread takes a new number on its
// first lock. An id of the system (a thread id, the thread pointer) would not
// do: a new thread may get the id of one that ended while holding a mutex,
// and would pass for its holder.
// A line of its own: written by each new thread, it must not slow down the
// readers of its neighbours.
alignas(64) std::atomic<std::uintptr_t> gLastThreadWord{0};

#if defined(__GNUC__) && defined(__linux__)
// Initial-exec: the word is read at a fixed offset from the thread pointer,
// with no call.
__attribute__((tls_model("initial-exec")))
#endif
thread_local std::uintptr_t tThreadWord = 0;

std::uintptr_t NewThreadWord() {
  tThreadWord = gLastThreadWord.fetch_add(1, std::memory_order_relaxed) + 1;
  return tThreadWord;
}

inline std::uintptr_t ThreadWord() {
  const std::uintptr_t word = tThreadWord;
  return word != 0 ? word : NewThreadWord();
}

// ---- Test controls (moxcore/HostControl.h) ----

// Read by every Lock: on a line of its own, away from written words (the
// allocator's counters).
alignas(64) std::atomic<bool> gRecordingLocks{false};

struct LockRecords {
  std::mutex mutex;
  std::vector<host::LockAcquisition> acquisitions;
  std::set<const void*> named;  // mutexes constructed with a name
};

// Never destroyed: mutexes of other libraries may be built and destroyed
// after this library's statics are gone.
LockRecords& Records() {
  static LockRecords* records = new LockRecords();
  return *records;
}

void RecordAcquisition(const void* mutex, bool tried, const char* name, std::int64_t timeoutMs) {
  LockRecords& records = Records();
  const std::lock_guard<std::mutex> guard(records.mutex);
  host::LockAcquisition acquisition;
  acquisition.mutex = mutex;
  acquisition.tried = tried;
  acquisition.named = name != nullptr;
  if (name != nullptr) acquisition.name = name;
  acquisition.timeoutMs = timeoutMs;
  records.acquisitions.push_back(std::move(acquisition));
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// How often a thread that finds the mutex held looks again before it sleeps:
// long enough to outlast a short hold, short against a sleep and a wake.
constexpr int kSpins = 32;

constexpr std::uint32_t kFree = 0;
constexpr std::uint32_t kHeld = 1;
constexpr std::uint32_t kSleepers = 2;

using Clock = std::chrono::steady_clock;

}  // namespace

struct RecursiveMutex::Impl {
  std::string name;
#if !defined(_WIN32) && !defined(__linux__)
  std::mutex sleep;
  std::condition_variable woken;
#endif
};

namespace {

// Sleeps while `state` holds kSleepers, at most until `deadline` (never, with
// no deadline). Returns early on a wake or spuriously; the caller looks again.
// A template, so that it takes the mutex's private Impl without naming it.
template <typename Impl>
void SleepOn(std::atomic<std::uint32_t>& state, Impl& impl, const Clock::time_point* deadline) {
  (void)impl;
#if defined(_WIN32)
  DWORD milliseconds = INFINITE;
  if (deadline != nullptr) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return;
    milliseconds = static_cast<DWORD>(left);
  }
  std::uint32_t expected = kSleepers;
  WaitOnAddress(&state, &expected, sizeof expected, milliseconds);
#elif defined(__linux__)
  timespec relative{};
  timespec* limit = nullptr;
  if (deadline != nullptr) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return;
    relative.tv_sec = static_cast<time_t>(left / 1000000000);
    relative.tv_nsec = static_cast<long>(left % 1000000000);
    limit = &relative;
  }
  // Returns at once when the word no longer holds kSleepers.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state), FUTEX_WAIT_PRIVATE, kSleepers, limit, nullptr, 0);
#else
  std::unique_lock<std::mutex> guard(impl.sleep);
  if (state.load(std::memory_order_relaxed) != kSleepers) return;
  if (deadline != nullptr) {
    impl.woken.wait_until(guard, *deadline);
  } else {
    impl.woken.wait(guard);
  }
#endif
}

}  // namespace

RecursiveMutex::RecursiveMutex(const char* name) : impl_(new Impl()) {
  if (name != nullptr) {
    impl_->name = name;
    LockRecords& records = Records();
    const std::lock_guard<std::mutex> guard(records.mutex);
    records.named.insert(this);
  }
}

RecursiveMutex::~RecursiveMutex() {
  LockRecords& records = Records();
  const std::lock_guard<std::mutex> guard(records.mutex);
  records.named.erase(this);
}

void RecursiveMutex::Lock(const char* name, const Timeout& timeout) {
  if (gRecordingLocks.load(std::memory_order_relaxed)) RecordAcquisition(this, false, name, timeout.count());
  const std::uintptr_t self = ThreadWord();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return;
  }
  std::uint32_t expected = kFree;
  if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
    LockContended(name, timeout);
  }
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
}

void RecursiveMutex::LockContended(const char* name, const Timeout& timeout) {
  // A thread that has slept takes the word as kSleepers: others may still be
  // asleep, and its Unlock must wake one of them.
  std::uint32_t taken = kHeld;
  if (Spin(taken)) return;
  // Timeouts of a day and more are waited for without reports.
  const bool reports = timeout.count() > 0 && timeout < std::chrono::hours(24);
  Clock::time_point deadline;
  if (reports) deadline = Clock::now() + timeout;
  taken = kSleepers;
  while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree) {
    if (reports && Clock::now() >= deadline) {
      host::DeliverLockTimeout(name != nullptr ? name : impl_->name.c_str());
      deadline = Clock::now() + timeout;
    }
    SleepOn(state_, *impl_, reports ? &deadline : nullptr);
    // Woken: compete with the spinning threads on equal terms.
    if (Spin(taken)) return;
  }
}

bool RecursiveMutex::Spin(std::uint32_t taken) {
  for (int spin = 0; spin < kSpins; ++spin) {
    CpuRelax();
    std::uint32_t expected = kFree;
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_weak(expected, taken, std::memory_order_acquire, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

bool RecursiveMutex::TryLock() {
  if (gRecordingLocks.load(std::memory_order_relaxed)) RecordAcquisition(this, true, nullptr, 0);
  const std::uintptr_t self = ThreadWord();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return true;
  }
  std::uint32_t expected = kFree;
  if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
    return false;
  }
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

void RecursiveMutex::Unlock() {
  if (--depth_ != 0) return;
  owner_.store(0, std::memory_order_relaxed);
  if (state_.exchange(kFree, std::memory_order_release) == kSleepers) WakeOne();
}

void RecursiveMutex::WakeOne() {
#if defined(_WIN32)
  WakeByAddressSingle(&state_);
#elif defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
  { const std::lock_guard<std::mutex> guard(impl_->sleep); }
  impl_->woken.notify_one();
#endif
}

}  // namespace threads

namespace host {

using threads::gRecordingLocks;
using threads::LockRecords;
using threads::Records;

void SetLockRecording(bool on) {
  LockRecords& records = Records();
  const std::lock_guard<std::mutex> guard(records.mutex);
  if (on) records.acquisitions.clear();
  gRecordingLocks.store(on, std::memory_order_relaxed);
}

std::vector<LockAcquisition> RecordedLocks() {
  LockRecords& records = Records();
  const std::lock_guard<std::mutex> guard(records.mutex);
  return records.acquisitions;
}

bool WasConstructedWithName(const threads::RecursiveMutex& mutex) {
  LockRecords& records = Records();
  const std::lock_guard<std::mutex> guard(records.mutex);
  return records.named.count(&mutex) != 0;
}

}  // namespace host
}  // namespace moxcore

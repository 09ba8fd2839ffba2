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

// Test controls: the Unlock that hands the mutex over, and what a thread that
// joins a wait queue calls.
std::atomic<std::uint32_t> gHandOffAfter{host::kMutexHandOffAfter};
std::atomic<host::MutexQueuedHook> gQueuedHook{nullptr};

// state_: held (or being handed to a queued waiter); the queue is not empty,
// so Unlock takes its slow path; the queue's first waiter has been woken and
// will look at the mutex again, so an Unlock need not wake it.
constexpr std::uint32_t kHeld = 1;
constexpr std::uint32_t kQueued = 2;
constexpr std::uint32_t kWoken = 4;

// A queued waiter's word, on which it sleeps: asleep (or about to be), woken
// by an Unlock, or handed the mutex.
constexpr std::uint32_t kAsleep = 0;
constexpr std::uint32_t kWake = 1;
constexpr std::uint32_t kGranted = 2;

// A thread in the wait queue, on its own stack for as long as it waits.
struct Waiter {
  std::atomic<std::uint32_t> word{kAsleep};
  Waiter* next = nullptr;
};

// How a thread that finds the mutex held (an arrival), and the queue's first
// waiter once woken, try for the mutex before they sleep. MOXCORE_MUTEX_WAIT,
// a build setting for measuring the designs against one another
// (docs/benchmarks.md):
// 0 sleep: neither spins; the woken waiter looks once.
// 1 running: both spin while the holders run.
// 2 backoff: both look a bounded number of times, with growing pauses.
// 3 first-running (the default, measured best): arrivals sleep at once; the
//   woken first waiter spins while the holders run, watching its own word,
//   and takes the mutex when it is handed over or found unused.
#ifndef MOXCORE_MUTEX_WAIT
#define MOXCORE_MUTEX_WAIT 3
#endif
static_assert(MOXCORE_MUTEX_WAIT >= 0 && MOXCORE_MUTEX_WAIT <= 3, "MOXCORE_MUTEX_WAIT is 0 to 3");
enum class Tries { Once, WhileRunning, Backoff };
constexpr Tries kArrivalTries = MOXCORE_MUTEX_WAIT == 1   ? Tries::WhileRunning
                                : MOXCORE_MUTEX_WAIT == 2 ? Tries::Backoff
                                                          : Tries::Once;
constexpr Tries kWokenTries = MOXCORE_MUTEX_WAIT == 1 || MOXCORE_MUTEX_WAIT == 3 ? Tries::WhileRunning
                              : MOXCORE_MUTEX_WAIT == 2                          ? Tries::Backoff
                                                                                 : Tries::Once;

// An arrival spinning while the holders run: looks (one pause apart) while
// held before it takes the holder for stopped (descheduled, or in a long
// hold), and the chances it may lose to others before it queues.
constexpr int kHeldLooks = 64;
constexpr int kLostChances = 4;
// Backoff: the longest pause between two looks (they double from 1).
constexpr int kLongestPause = 64;
// The woken waiter spinning while the holders run: pauses between two looks
// at the mutex (it watches its own word meanwhile; about 0.75 us here), looks
// without an Unlock before it takes the holder for stopped (descheduled, or
// in a long hold) and sleeps, and looks in all before it sleeps all the same
// (about a millisecond: a waiter reports its wait when it wakes).
constexpr int kPausesPerLook = 32;
constexpr int kStalledLooks = 8;
constexpr int kMostLooks = 1024;

using Clock = std::chrono::steady_clock;

// Takes the mutex when it is not held, clearing `clear` in the same step.
inline bool TakeIfFree(std::atomic<std::uint32_t>& state, std::uint32_t clear) {
  std::uint32_t seen = state.load(std::memory_order_relaxed);
  while ((seen & kHeld) == 0) {
    if (state.compare_exchange_weak(seen, (seen | kHeld) & ~clear, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

inline bool Granted(const std::atomic<std::uint32_t>& word) { return word.load(std::memory_order_acquire) == kGranted; }

// Spins while the mutex keeps being let go: true once taken; false when it
// stays held for kHeldLooks looks or others win it kLostChances times.
inline bool SpinWhileLetGo(std::atomic<std::uint32_t>& state, std::uint32_t clear,
                           const std::atomic<std::uint32_t>* word) {
  int heldLooks = 0;
  int lost = 0;
  for (;;) {
    std::uint32_t seen = state.load(std::memory_order_relaxed);
    if ((seen & kHeld) == 0) {
      if (state.compare_exchange_weak(seen, (seen | kHeld) & ~clear, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return true;
      }
      if (++lost > kLostChances) return false;
      heldLooks = 0;
      continue;
    }
    if (word != nullptr && Granted(*word)) return true;
    if (++heldLooks > kHeldLooks) return false;
    CpuRelax();
  }
}

// Looks with pauses of 1, 2, 4 ... kLongestPause between them.
inline bool SpinWithBackoff(std::atomic<std::uint32_t>& state, std::uint32_t clear,
                            const std::atomic<std::uint32_t>* word) {
  for (int pauses = 1; pauses <= kLongestPause; pauses *= 2) {
    if (TakeIfFree(state, clear) || (word != nullptr && Granted(*word))) return true;
    for (int pause = 0; pause < pauses; ++pause) CpuRelax();
  }
  return TakeIfFree(state, clear) || (word != nullptr && Granted(*word));
}

// An arrival's tries before it queues (Lock has looked twice already).
inline bool ArrivalTries(std::atomic<std::uint32_t>& state) {
  if (kArrivalTries == Tries::WhileRunning) return SpinWhileLetGo(state, 0, nullptr);
  if (kArrivalTries == Tries::Backoff) return SpinWithBackoff(state, 0, nullptr);
  return false;
}

}  // namespace

struct RecursiveMutex::Impl {
  std::string name;
  // Guards the queue, and every change of a queued waiter's word but the
  // waiter's own.
  std::mutex queue;
  Waiter* head = nullptr;
  Waiter* tail = nullptr;
#if !defined(_WIN32) && !defined(__linux__)
  std::condition_variable woken;
#endif

  // Sleeps while `waiter`'s word holds kAsleep, at most until `deadline`
  // (never, with none). Returns early on a wake or spuriously; the caller
  // looks again.
  void Sleep(Waiter& waiter, const Clock::time_point* deadline);
  // Wakes `waiter`, whose word was just changed under `guard`, and lets go of
  // the queue. The waiter may be gone by the time the system is asked to wake
  // it: a wake on an address nobody sleeps on does nothing, and sleepers
  // tolerate spurious wakes.
  void Wake(Waiter& waiter, std::unique_lock<std::mutex>& guard);

  // Joins the queue. True when the mutex turned out free and the waiter took
  // it (and left the queue again).
  static bool Join(RecursiveMutex& mutex, Waiter& waiter);
  // The holder, which took the mutex while queued, leaves the queue.
  static void Leave(RecursiveMutex& mutex, Waiter& waiter);
  // Woken: tries for the mutex as the design says; else goes back to sleep
  // (false), after which the next Unlock wakes it again.
  static bool TryWoken(RecursiveMutex& mutex, Waiter& waiter);
  // The woken first waiter watches its own word, and looks at the mutex now
  // and then: taken when handed over, or when found let go with no Unlock
  // since the look before (nobody else is using it); false when no Unlock
  // came for kStalledLooks looks (the holder does not run).
  static bool SpinWhileHoldersRun(RecursiveMutex& mutex, Waiter& waiter);
  // The holder gives the mutex to the queue's first waiter.
  static void HandOver(RecursiveMutex& mutex);
};

void RecursiveMutex::Impl::Sleep(Waiter& waiter, const Clock::time_point* deadline) {
#if defined(_WIN32)
  DWORD milliseconds = INFINITE;
  if (deadline != nullptr) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return;
    milliseconds = static_cast<DWORD>(left);
  }
  std::uint32_t expected = kAsleep;
  WaitOnAddress(&waiter.word, &expected, sizeof expected, milliseconds);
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
  // Returns at once when the word no longer holds kAsleep.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&waiter.word), FUTEX_WAIT_PRIVATE, kAsleep, limit, nullptr, 0);
#else
  std::unique_lock<std::mutex> guard(queue);
  const auto changed = [&waiter] { return waiter.word.load(std::memory_order_relaxed) != kAsleep; };
  if (deadline != nullptr) {
    woken.wait_until(guard, *deadline, changed);
  } else {
    woken.wait(guard, changed);
  }
#endif
}

void RecursiveMutex::Impl::Wake(Waiter& waiter, std::unique_lock<std::mutex>& guard) {
#if defined(_WIN32)
  guard.unlock();
  WakeByAddressSingle(&waiter.word);
#elif defined(__linux__)
  guard.unlock();
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&waiter.word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
  (void)waiter;
  woken.notify_all();
  guard.unlock();
#endif
}

bool RecursiveMutex::Impl::Join(RecursiveMutex& mutex, Waiter& waiter) {
  Impl& impl = *mutex.impl_;
  {
    const std::lock_guard<std::mutex> guard(impl.queue);
    if (impl.tail != nullptr) {
      impl.tail->next = &waiter;
    } else {
      impl.head = &waiter;
    }
    impl.tail = &waiter;
    mutex.state_.fetch_or(kQueued, std::memory_order_relaxed);
  }
  // Let go before kQueued was set, the mutex has no holder to wake anyone.
  if (TakeIfFree(mutex.state_, 0)) {
    Leave(mutex, waiter);
    return true;
  }
  return false;
}

void RecursiveMutex::Impl::Leave(RecursiveMutex& mutex, Waiter& waiter) {
  Impl& impl = *mutex.impl_;
  const std::lock_guard<std::mutex> guard(impl.queue);
  Waiter* before = nullptr;
  for (Waiter* at = impl.head; at != &waiter; at = at->next) before = at;
  if (before != nullptr) {
    before->next = waiter.next;
  } else {
    impl.head = waiter.next;
    mutex.passes_.store(0, std::memory_order_relaxed);  // a new first waiter
  }
  if (impl.tail == &waiter) impl.tail = before;
  if (impl.head == nullptr) {
    mutex.state_.fetch_and(~(kQueued | kWoken), std::memory_order_relaxed);
  } else if (waiter.word.load(std::memory_order_relaxed) == kWake) {
    // The woken waiter is gone: the next Unlock wakes the new first one.
    mutex.state_.fetch_and(~kWoken, std::memory_order_relaxed);
  }
}

bool RecursiveMutex::Impl::TryWoken(RecursiveMutex& mutex, Waiter& waiter) {
  bool took = false;
  if (kWokenTries == Tries::Once) {
    took = TakeIfFree(mutex.state_, kWoken) || Granted(waiter.word);
  } else if (kWokenTries == Tries::Backoff) {
    took = SpinWithBackoff(mutex.state_, kWoken, &waiter.word);
  } else {
    took = SpinWhileHoldersRun(mutex, waiter);
  }
  if (took) {
    if (!Granted(waiter.word)) Leave(mutex, waiter);
    return true;
  }
  // Back to sleep: the word first, so that an Unlock that sees kWoken cleared
  // finds the waiter asleep and wakes it.
  std::uint32_t word = kWake;
  if (!waiter.word.compare_exchange_strong(word, kAsleep, std::memory_order_acquire)) return true;  // granted
  std::uint32_t seen = mutex.state_.load(std::memory_order_relaxed);
  for (;;) {
    if ((seen & kHeld) == 0) {
      // Let go meanwhile, and no Unlock woke anyone for it.
      if (mutex.state_.compare_exchange_weak(seen, (seen | kHeld) & ~kWoken, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
        Leave(mutex, waiter);
        return true;
      }
    } else if (mutex.state_.compare_exchange_weak(seen, seen & ~kWoken, std::memory_order_relaxed)) {
      return false;
    }
  }
}

bool RecursiveMutex::Impl::SpinWhileHoldersRun(RecursiveMutex& mutex, Waiter& waiter) {
  std::uint32_t passes = mutex.passes_.load(std::memory_order_relaxed);
  int stalled = 0;
  for (int look = 0; look < kMostLooks; ++look) {
    for (int pause = 0; pause < kPausesPerLook; ++pause) {
      if (Granted(waiter.word)) return true;
      CpuRelax();
    }
    std::uint32_t seen = mutex.state_.load(std::memory_order_relaxed);
    const std::uint32_t now = mutex.passes_.load(std::memory_order_relaxed);
    if ((seen & kHeld) == 0 && now == passes &&
        mutex.state_.compare_exchange_strong(seen, (seen | kHeld) & ~kWoken, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
      return true;
    }
    if (now != passes) {
      passes = now;
      stalled = 0;
    } else if (++stalled > kStalledLooks) {
      break;
    }
  }
  return Granted(waiter.word);
}

void RecursiveMutex::Impl::HandOver(RecursiveMutex& mutex) {
  Impl& impl = *mutex.impl_;
  std::unique_lock<std::mutex> guard(impl.queue);
  Waiter& first = *impl.head;
  impl.head = first.next;
  if (impl.head == nullptr) impl.tail = nullptr;
  mutex.passes_.store(0, std::memory_order_relaxed);
  // Before the word changes: from then on the new holder may unlock, and must
  // find kWoken as it should be.
  std::uint32_t clear = 0;
  if (impl.head == nullptr) clear = kQueued | kWoken;
  if (first.word.load(std::memory_order_relaxed) == kWake) clear |= kWoken;
  if (clear != 0) mutex.state_.fetch_and(~clear, std::memory_order_relaxed);
  // The waiter may be going back to sleep meanwhile (kWake to kAsleep): it
  // then finds the mutex held, and the grant when it sleeps.
  first.word.store(kGranted, std::memory_order_release);
  impl.Wake(first, guard);
}

RecursiveMutex::RecursiveMutex(const char* name) : impl_(new Impl()) {
  if (name != nullptr) {
    impl_->name = name;
    LockRecords& records = Records();
    const std::lock_guard<std::mutex> guard(records.mutex);
    records.named.insert(this);
  }
}

RecursiveMutex::~RecursiveMutex() {
  // An Unlock that let the mutex go may still be waking a waiter.
  { const std::lock_guard<std::mutex> guard(impl_->queue); }
  LockRecords& records = Records();
  const std::lock_guard<std::mutex> guard(records.mutex);
  records.named.erase(this);
}

void RecursiveMutex::Lock(const char* name, const Timeout& timeout) {
  // Free: taken, and not held by this thread before. Everything else is a
  // call at the end, so that this path saves no registers.
  std::uint32_t seen = kHeld;
  if (!gRecordingLocks.load(std::memory_order_relaxed)) {
    seen = 0;
    if (state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      owner_.store(ThreadWord(), std::memory_order_relaxed);
      depth_ = 1;
      return;
    }
  }
  LockContended(name, timeout, seen);
}

void RecursiveMutex::LockContended(const char* name, const Timeout& timeout, std::uint32_t seen) {
  if (gRecordingLocks.load(std::memory_order_relaxed)) {
    RecordAcquisition(this, false, name, timeout.count());
    seen = state_.load(std::memory_order_relaxed);  // not looked at yet
  }
  const std::uintptr_t self = ThreadWord();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return;
  }
  // Not held, with waiters queued: taken too (they sleep until their turn).
  if ((seen & kHeld) != 0 ||
      !state_.compare_exchange_strong(seen, seen | kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
    Wait(name, timeout);
  }
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
}

void RecursiveMutex::Wait(const char* name, const Timeout& timeout) {
  if (ArrivalTries(state_)) return;
  Waiter waiter;
  if (Impl::Join(*this, waiter)) return;
  // Timeouts of a day and more are waited for without reports. The time is
  // read only once the thread is to sleep: the tries before take
  // microseconds at most.
  const bool reports = timeout.count() > 0 && timeout < std::chrono::hours(24);
  Clock::time_point deadline;
  if (reports) deadline = Clock::now() + timeout;
  if (const host::MutexQueuedHook hook = gQueuedHook.load(std::memory_order_relaxed)) hook(*this);
  for (;;) {
    impl_->Sleep(waiter, reports ? &deadline : nullptr);
    const std::uint32_t word = waiter.word.load(std::memory_order_acquire);
    if (word == kGranted) return;
    if (word == kWake && Impl::TryWoken(*this, waiter)) return;
    if (reports && Clock::now() >= deadline) {
      host::DeliverLockTimeout(name != nullptr ? name : impl_->name.c_str());
      deadline = Clock::now() + timeout;
    }
  }
}

bool RecursiveMutex::TryLock() {
  if (gRecordingLocks.load(std::memory_order_relaxed)) RecordAcquisition(this, true, nullptr, 0);
  if (TakeIfFree(state_, 0)) {
    owner_.store(ThreadWord(), std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }
  if (owner_.load(std::memory_order_relaxed) != ThreadWord()) return false;
  ++depth_;
  return true;
}

void RecursiveMutex::Unlock() {
  if (--depth_ != 0) return;
  owner_.store(0, std::memory_order_relaxed);
  std::uint32_t seen = kHeld;
  if (state_.compare_exchange_strong(seen, 0, std::memory_order_release, std::memory_order_relaxed)) return;
  UnlockContended(seen);
}

void RecursiveMutex::UnlockContended(std::uint32_t seen) {
  // kQueued is set, and stays set while this thread holds the mutex: only a
  // holder empties the queue.
  const std::uint32_t passes = passes_.load(std::memory_order_relaxed) + 1;
  passes_.store(passes, std::memory_order_relaxed);
  if (passes >= gHandOffAfter.load(std::memory_order_relaxed)) {
    Impl::HandOver(*this);
    return;
  }
  // With no waiter woken, the first one is woken. The queue is taken before
  // the mutex is let go: once let go, the mutex may be taken and destroyed
  // by another thread, whose destructor waits for the queue.
  std::unique_lock<std::mutex> guard(impl_->queue, std::defer_lock);
  for (;;) {
    if ((seen & kWoken) == 0 && !guard.owns_lock()) {
      guard.lock();
      seen = state_.load(std::memory_order_relaxed);
      continue;
    }
    if (state_.compare_exchange_weak(seen, (seen & ~kHeld) | kWoken, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      break;
    }
  }
  if (!guard.owns_lock()) return;  // the woken waiter looks again
  Waiter& first = *impl_->head;
  std::uint32_t word = kAsleep;
  if (first.word.compare_exchange_strong(word, kWake, std::memory_order_relaxed)) {
    impl_->Wake(first, guard);
  }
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

void SetMutexHandOffAfter(std::uint32_t unlocks) {
  threads::gHandOffAfter.store(unlocks != 0 ? unlocks : kMutexHandOffAfter, std::memory_order_relaxed);
}

void SetMutexQueuedHook(MutexQueuedHook hook) { threads::gQueuedHook.store(hook, std::memory_order_relaxed); }

}  // namespace host
}  // namespace moxcore

#include "moxcore/Executor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <pthread.h>
#include <windows.h>
#endif

#include "HostInternal.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"

namespace moxcore {
namespace threads {

Executor::~Executor() = default;

namespace {

using Clock = std::chrono::steady_clock;

// Workers of the threaded mode, started with the first threaded post.
constexpr int kWorkerCount = 3;

struct PendingTask {
  std::function<void()> task;
  bool preTermination = false;
};

// Tasks the current thread is running (more than one when a task runs
// others, as DrainTasks called from a task does).
thread_local std::size_t tTasksRunningHere = 0;

// Runs `task`, dropping whatever it throws: a task's failure must not end the
// process, and nobody waits for its outcome on a worker.
void RunDroppingExceptions(std::function<void()>& task) {
  try {
    task();
  } catch (...) {
  }
}

// The one scheduler behind every executor. In threaded mode tasks wait in a
// queue ordered by due time and run on the workers; in manual mode every post
// waits in one FIFO queue until the host runs it.
class Scheduler {
 public:
  bool Post(std::function<void()> task, bool preTermination, int delayMs);
  void SetMode(host::ExecutorMode mode);
  std::size_t RunPending();
  std::size_t PendingCount();
  void Drain();
  // Drops every task not yet started, in both modes.
  void DiscardPending();
  // Process exit: workers finish, pending pre-termination tasks run, other
  // pending tasks are dropped. Later pre-termination posts run on the poster.
  void Shutdown();

 private:
  void EnsureWorkersLocked();
  void WorkerLoop();
  // Runs a manual task on the calling thread; its exception reaches the caller.
  void RunOnCaller(std::unique_lock<std::mutex>& lock, PendingTask task);
  bool TakePreTerminationLocked(PendingTask& out);
  // Lets the workers end at shutdown, each platform in its way.
  void EndWorkers(std::vector<std::thread> workers);
  void DropCPUBoundLocked(std::vector<PendingTask>& dropped);

  std::mutex mutex_;
  std::condition_variable workCv_;
  std::condition_variable idleCv_;
  host::ExecutorMode mode_ = host::ExecutorMode::Threaded;
  std::deque<PendingTask> manual_;
  std::multimap<Clock::time_point, PendingTask> timed_;
  std::size_t running_ = 0;
  std::vector<std::thread> workers_;
  int activeWorkers_ = 0;  // workers not yet out of their loop
  bool stopping_ = false;
  bool stopped_ = false;
};

// Never destroyed: posts may come from static destructors of other libraries.
Scheduler& GetScheduler() {
  static Scheduler* scheduler = new Scheduler();
  return *scheduler;
}

// Constructed at the first post, so that (being constructed after the static
// objects of every library loaded at start) it is destroyed before them, and
// the pre-termination tasks still find the module intact.
struct ShutdownAtExit {
  ~ShutdownAtExit() { GetScheduler().Shutdown(); }
};

void EnsureShutdownAtExit() { static ShutdownAtExit shutdown; }

bool Scheduler::Post(std::function<void()> task, bool preTermination, int delayMs) {
  EnsureShutdownAtExit();
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_) {
    if (!preTermination) return false;
    lock.unlock();
    RunDroppingExceptions(task);
    return true;
  }
  if (mode_ == host::ExecutorMode::Manual) {
    manual_.push_back(PendingTask{std::move(task), preTermination});
    return true;
  }
  if (stopping_ && !preTermination) return false;
  EnsureWorkersLocked();
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(std::max(delayMs, 0));
  timed_.emplace(due, PendingTask{std::move(task), preTermination});
  lock.unlock();
  workCv_.notify_one();
  return true;
}

void Scheduler::EnsureWorkersLocked() {
  if (!workers_.empty() || stopping_) return;
  workers_.reserve(kWorkerCount);
  for (int i = 0; i < kWorkerCount; ++i) {
    workers_.emplace_back([this] { WorkerLoop(); });
    ++activeWorkers_;
  }
}

bool Scheduler::TakePreTerminationLocked(PendingTask& out) {
  for (auto it = manual_.begin(); it != manual_.end(); ++it) {
    if (it->preTermination) {
      out = std::move(*it);
      manual_.erase(it);
      return true;
    }
  }
  for (auto it = timed_.begin(); it != timed_.end(); ++it) {
    if (it->second.preTermination) {
      out = std::move(it->second);
      timed_.erase(it);
      return true;
    }
  }
  return false;
}

void Scheduler::DropCPUBoundLocked(std::vector<PendingTask>& dropped) {
  for (auto it = timed_.begin(); it != timed_.end();) {
    if (it->second.preTermination) {
      ++it;
    } else {
      dropped.push_back(std::move(it->second));
      it = timed_.erase(it);
    }
  }
}

void Scheduler::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    PendingTask next;
    if (stopping_) {
      std::vector<PendingTask> dropped;
      DropCPUBoundLocked(dropped);
      const bool found = TakePreTerminationLocked(next);
      if (!dropped.empty()) {
        lock.unlock();
        dropped.clear();
        lock.lock();
      }
      if (!found) {
        --activeWorkers_;
        idleCv_.notify_all();
        return;
      }
    } else {
      if (timed_.empty()) {
        workCv_.wait(lock);
        continue;
      }
      const auto first = timed_.begin();
      if (first->first > Clock::now()) {
        // A copy: the waited-on node may be taken by another worker meanwhile.
        const Clock::time_point due = first->first;
        workCv_.wait_until(lock, due);
        continue;
      }
      next = std::move(first->second);
      timed_.erase(first);
    }
    ++running_;
    ++tTasksRunningHere;
    lock.unlock();
    RunDroppingExceptions(next.task);
    next.task = nullptr;  // the task's captures go before the lock is taken again
    lock.lock();
    --tTasksRunningHere;
    --running_;
    idleCv_.notify_all();
  }
}

void Scheduler::RunOnCaller(std::unique_lock<std::mutex>& lock, PendingTask task) {
  struct Finish {
    Scheduler& scheduler;
    std::unique_lock<std::mutex>& lock;
    ~Finish() {
      lock.lock();
      --tTasksRunningHere;
      --scheduler.running_;
      scheduler.idleCv_.notify_all();
    }
  };
  ++running_;
  ++tTasksRunningHere;
  lock.unlock();
  Finish finish{*this, lock};
  std::function<void()> run = std::move(task.task);
  run();
}

void Scheduler::SetMode(host::ExecutorMode mode) {
  std::unique_lock<std::mutex> lock(mutex_);
  mode_ = mode;
  if (mode == host::ExecutorMode::Manual) {
    // Threaded tasks not yet started wait for a manual run too, in due order,
    // so that no task starts by itself in manual mode.
    for (auto& entry : timed_) manual_.push_back(std::move(entry.second));
    timed_.clear();
    return;
  }
  if (manual_.empty() || stopped_) return;
  // Tasks still waiting for a manual run become due now, in their order.
  EnsureWorkersLocked();
  const Clock::time_point now = Clock::now();
  while (!manual_.empty()) {
    timed_.emplace(now, std::move(manual_.front()));
    manual_.pop_front();
  }
  lock.unlock();
  workCv_.notify_all();
}

std::size_t Scheduler::RunPending() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t budget = manual_.size();
  std::size_t ran = 0;
  while (ran < budget && !manual_.empty()) {
    PendingTask task = std::move(manual_.front());
    manual_.pop_front();
    ++ran;
    RunOnCaller(lock, std::move(task));
  }
  return ran;
}

std::size_t Scheduler::PendingCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return manual_.size() + timed_.size();
}

void Scheduler::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!manual_.empty()) {
      PendingTask task = std::move(manual_.front());
      manual_.pop_front();
      RunOnCaller(lock, std::move(task));
      continue;
    }
    // A task that drains does not wait for itself.
    const std::size_t othersRunning = running_ - tTasksRunningHere;
    if (timed_.empty() && othersRunning == 0) return;
    if (workers_.empty() && othersRunning == 0) {
      // Threaded tasks with no worker left to run them (after shutdown).
      return;
    }
    idleCv_.wait(lock);
  }
}

void Scheduler::DiscardPending() {
  std::deque<PendingTask> dropped;
  std::multimap<Clock::time_point, PendingTask> droppedTimed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(manual_);
    droppedTimed.swap(timed_);
  }
  idleCv_.notify_all();
}

#if defined(_WIN32)
bool AnyAlive(std::vector<std::thread>& workers) {
  for (std::thread& worker : workers) {
    const HANDLE handle = static_cast<HANDLE>(pthread_gethandle(worker.native_handle()));
    if (handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_TIMEOUT) return true;
  }
  return false;
}

// At process exit the system has ended every other thread before static
// objects are destroyed; such a thread may have died holding the lock, so
// give up rather than wait for ever.
bool LockForShutdown(std::unique_lock<std::mutex>& lock) {
  for (int attempt = 0; !lock.try_lock(); ++attempt) {
    if (attempt == 200) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Usually the system has ended the workers already. Live ones get a while to
// finish the pre-termination tasks, but are never joined: a thread cannot end
// while the loader lock is held, so joining them would hang. The thread
// objects are leaked on purpose: destroying a joinable std::thread ends the
// process, and detaching one calls into the thread library for a thread the
// system may have ended already; the memory goes with the process.
void Scheduler::EndWorkers(std::vector<std::thread> workers) {
  if (AnyAlive(workers)) {
    std::unique_lock<std::mutex> lock(mutex_);
    idleCv_.wait_for(lock, std::chrono::seconds(10), [this] { return activeWorkers_ == 0; });
  }
  new std::vector<std::thread>(std::move(workers));
}
#else
bool LockForShutdown(std::unique_lock<std::mutex>& lock) {
  lock.lock();
  return true;
}

// Each worker finishes the pre-termination tasks it finds and leaves its
// loop; exit called from a task runs on a worker, which cannot join itself.
void Scheduler::EndWorkers(std::vector<std::thread> workers) {
  for (std::thread& worker : workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}
#endif

void Scheduler::Shutdown() {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (!LockForShutdown(lock)) return;
  stopping_ = true;
  std::vector<std::thread> workers;
  workers.swap(workers_);
  // Released while the workers end: they take the lock to see stopping_.
  lock.unlock();
  workCv_.notify_all();
  EndWorkers(std::move(workers));

  // Pre-termination tasks left (manual ones, or ones posted meanwhile) run
  // here, each without the lock, as a task may post again.
  lock.lock();
  std::vector<PendingTask> dropped;
  for (;;) {
    DropCPUBoundLocked(dropped);
    PendingTask task;
    if (!TakePreTerminationLocked(task)) break;
    ++running_;
    lock.unlock();
    RunDroppingExceptions(task.task);
    task.task = nullptr;
    lock.lock();
    --running_;
  }
  for (PendingTask& task : manual_) dropped.push_back(std::move(task));
  manual_.clear();
  stopped_ = true;
  lock.unlock();
  idleCv_.notify_all();
}

class CPUBoundExecutor final : public Executor {
 public:
  const char* Kind() const override { return "cpu-bound"; }
  bool Post(std::function<void()> task, int arg) override {
    if (!task) return false;
    return GetScheduler().Post(std::move(task), false, arg);
  }
};

class PreTerminationExecutor final : public Executor {
 public:
  const char* Kind() const override { return "pre-termination"; }
  bool Post(std::function<void()> task, int /*arg*/) override {
    if (!task) return false;
    return GetScheduler().Post(std::move(task), true, 0);
  }
};

std::atomic<bool> gCPUBoundExecutorPresent{true};

}  // namespace

std::shared_ptr<Executor> GetCPUBoundExecutor() {
  if (!gCPUBoundExecutorPresent.load(std::memory_order_relaxed)) return nullptr;
  // Never destroyed, like the scheduler it posts to.
  static const std::shared_ptr<Executor>* executor = new std::shared_ptr<Executor>(new CPUBoundExecutor());
  return *executor;
}

std::shared_ptr<Executor> CreatePreTerminationExecutor() { return std::make_shared<PreTerminationExecutor>(); }

bool CallAsync(const std::shared_ptr<Executor>& executor, std::function<void()> task, int arg) {
  host::CheckFault(host::Fault::CallAsync);
  if (!executor || !task) return false;
  if (host::HasObserver()) {
    host::TaskOutput output;
    output.executor = executor->Kind();
    output.arg = arg;
    host::Deliver(output);
  }
  return executor->Post(std::move(task), arg);
}

void DrainExecutors() { GetScheduler().Drain(); }

}  // namespace threads

namespace host {

void SetCPUBoundExecutorPresent(bool present) {
  threads::gCPUBoundExecutorPresent.store(present, std::memory_order_relaxed);
}

void SetExecutorMode(ExecutorMode mode) { threads::GetScheduler().SetMode(mode); }

std::size_t RunPendingTasks() { return threads::GetScheduler().RunPending(); }

std::size_t PendingTaskCount() { return threads::GetScheduler().PendingCount(); }

void DrainTasks() { threads::GetScheduler().Drain(); }

namespace detail {
void DiscardPendingTasks() { threads::GetScheduler().DiscardPending(); }
}  // namespace detail

}  // namespace host
}  // namespace moxcore

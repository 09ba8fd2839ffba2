#include "moxcore/HostObserver.h"

#include <atomic>
#include <mutex>

namespace moxcore {
namespace host {

Observer::~Observer() = default;

namespace {

// Set while an observer is installed; checked before any work so that a host
// without an observer pays one atomic load per output.
std::atomic<bool> gObserverInstalled{false};

struct ObserverSlot {
  // Recursive so that an observer may call back into the host.
  std::recursive_mutex mutex;
  std::shared_ptr<Observer> observer;
};

// Never destroyed: services may deliver from static destructors of other
// libraries at process exit.
ObserverSlot& Slot() {
  static ObserverSlot* slot = new ObserverSlot();
  return *slot;
}

template <typename Output, typename Call>
void DeliverTo(const Output& output, Call call) {
  if (!gObserverInstalled.load(std::memory_order_acquire)) return;
  ObserverSlot& slot = Slot();
  std::lock_guard<std::recursive_mutex> lock(slot.mutex);
  const std::shared_ptr<Observer> observer = slot.observer;
  if (observer) call(*observer, output);
}

}  // namespace

bool HasObserver() { return gObserverInstalled.load(std::memory_order_acquire); }

void SetObserver(std::shared_ptr<Observer> observer) {
  ObserverSlot& slot = Slot();
  std::shared_ptr<Observer> previous;
  {
    std::lock_guard<std::recursive_mutex> lock(slot.mutex);
    previous = std::move(slot.observer);
    slot.observer = std::move(observer);
    gObserverInstalled.store(slot.observer != nullptr, std::memory_order_release);
  }
  // The previous observer is released outside the lock.
}

std::shared_ptr<Observer> GetObserver() {
  ObserverSlot& slot = Slot();
  std::lock_guard<std::recursive_mutex> lock(slot.mutex);
  return slot.observer;
}

void Deliver(const EventOutput& event) {
  DeliverTo(event, [](Observer& o, const EventOutput& e) { o.OnEvent(e); });
}
void Deliver(const RecordOutput& record) {
  DeliverTo(record, [](Observer& o, const RecordOutput& r) { o.OnRecord(r); });
}
void Deliver(const GroupOutput& group) {
  DeliverTo(group, [](Observer& o, const GroupOutput& g) { o.OnGroup(g); });
}
void Deliver(const MarkerOutput& marker) {
  DeliverTo(marker, [](Observer& o, const MarkerOutput& m) { o.OnMarker(m); });
}
void Deliver(const ActivityOutput& activity) {
  DeliverTo(activity, [](Observer& o, const ActivityOutput& a) { o.OnActivity(a); });
}
void Deliver(const TaskOutput& task) {
  DeliverTo(task, [](Observer& o, const TaskOutput& t) { o.OnTask(t); });
}
void DeliverLockTimeout(const char* name) {
  DeliverTo(name ? name : "", [](Observer& o, const char* n) { o.OnLockTimeout(n); });
}

}  // namespace host
}  // namespace moxcore

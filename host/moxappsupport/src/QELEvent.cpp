#include "moxappsupport/QELEvent.h"

#include <mutex>
#include <utility>

#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"

namespace moxappsupport {

namespace {
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

QELEvent::QELEvent(const char* domain, const char* category, const char* kind, const char* eventName,
                   QELErrorHandlingPolicy policy)
    : domain_(domain), category_(category), kind_(kind), eventName_(eventName), policy_(policy) {}

QELEvent::~QELEvent() = default;

void QELEvent::AddQELData(const char* group, const char* key, const moxcore::UTF8String& value,
                          QELDataPrivacy privacy) {
  items_.push_back(Item{group, key, value, privacy});
}

EventSink::~EventSink() = default;

namespace {

// Hands each event to the host observer, composed only when one is installed.
class ReferenceEventSink final : public EventSink {
 public:
  void OnEvent(const QELEvent& event) override {
    if (!moxcore::host::HasObserver()) return;
    moxcore::host::EventOutput output;
    output.domain = OrEmpty(event.Domain());
    output.category = OrEmpty(event.Category());
    output.kind = OrEmpty(event.Kind());
    output.eventName = OrEmpty(event.EventName());
    output.policy = static_cast<int>(event.Policy());
    output.items.reserve(event.Items().size());
    for (const QELEvent::Item& item : event.Items()) {
      moxcore::host::EventItemOutput out;
      out.group = OrEmpty(item.group);
      out.key = OrEmpty(item.key);
      out.value = moxcore::ToStdString(item.value);
      out.privacy = static_cast<int>(item.privacy);
      output.items.push_back(std::move(out));
    }
    moxcore::host::Deliver(output);
  }
};

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<EventSink> sink = MakeReferenceEventSink();
};

// Never destroyed: events may be logged from exit-time tasks and from static
// destructors of other libraries.
SinkSlot& Slot() {
  static SinkSlot* slot = new SinkSlot();
  return *slot;
}

void InstallFromHostControl(bool reference) { QELUsageLogger::Install(reference ? MakeReferenceEventSink() : nullptr); }

bool InstalledForHostControl() { return QELUsageLogger::GetSink() != nullptr; }

// The host controls of moxcore (SetEventSinkInstalled, ResetHost) reach the
// slot through this link, made when the library is loaded.
const moxcore::host::detail::EventSinkControl kSinkControl{&InstallFromHostControl, &InstalledForHostControl};
struct LinkAtLoad {
  LinkAtLoad() { moxcore::host::detail::LinkEventSinkControl(&kSinkControl); }
} gLinkAtLoad;

}  // namespace

std::shared_ptr<EventSink> MakeReferenceEventSink() { return std::make_shared<ReferenceEventSink>(); }

namespace QELUsageLogger {

void LogEvent(const QELEvent& event) {
  moxcore::host::CheckFault(moxcore::host::Fault::EventSink);
  const std::shared_ptr<EventSink> sink = GetSink();
  // The slot's lock is not held during the call: the sink may log again.
  if (sink) sink->OnEvent(event);
}

void Install(std::shared_ptr<EventSink> sink) {
  SinkSlot& slot = Slot();
  std::shared_ptr<EventSink> previous;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    previous.swap(slot.sink);
    slot.sink = std::move(sink);
  }
  // The previous sink is released outside the lock.
}

std::shared_ptr<EventSink> GetSink() {
  SinkSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.sink;
}

}  // namespace QELUsageLogger
}  // namespace moxappsupport

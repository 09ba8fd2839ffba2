#include "moxappsupport/QELEvent.h"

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

namespace QELUsageLogger {

void LogEvent(const QELEvent& event) {
  moxcore::host::CheckFault(moxcore::host::Fault::EventSink);
  if (!moxcore::host::IsEventSinkInstalled()) return;
  // The output is composed only for an observer to read.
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

}  // namespace QELUsageLogger
}  // namespace moxappsupport

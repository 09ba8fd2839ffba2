#pragma once

#include <memory>
#include <vector>

#include "moxappsupport/Export.h"
#include "moxcore/UTF8String.h"

namespace moxappsupport {

enum class QELErrorHandlingPolicy : int { Default = 0 };
enum class QELDataPrivacy : int { Default = 0 };

// An analytics event: four header texts, a policy and ordered data items.
// The module builds one on its stack for each report and destroys it when
// QELUsageLogger::LogEvent returns: a sink copies what it keeps.
class MOXAPPSUPPORT_API QELEvent {
 public:
  struct Item {
    // Not copied: both texts must stay valid while the event lives (literals,
    // or texts that outlive it, such as keys built for one report).
    const char* group;
    const char* key;
    moxcore::UTF8String value;
    QELDataPrivacy privacy;
  };

  QELEvent(const char* domain, const char* category, const char* kind, const char* eventName,
           QELErrorHandlingPolicy policy);
  ~QELEvent();
  QELEvent(const QELEvent&) = delete;
  QELEvent& operator=(const QELEvent&) = delete;

  // The event keeps its own copy of the item.
  void AddQELData(const char* group, const char* key, const moxcore::UTF8String& value, QELDataPrivacy privacy);

  const char* Domain() const { return domain_; }
  const char* Category() const { return category_; }
  const char* Kind() const { return kind_; }
  const char* EventName() const { return eventName_; }
  QELErrorHandlingPolicy Policy() const { return policy_; }
  const std::vector<Item>& Items() const { return items_; }

 private:
  const char* domain_;
  const char* category_;
  const char* kind_;
  const char* eventName_;
  QELErrorHandlingPolicy policy_;
  std::vector<Item> items_;
};

// The receiver of the process's analytics events: the host's analytics
// pipeline implements it and installs it with QELUsageLogger::Install.
//
// Threading: OnEvent is called on whichever thread logs the event, and may be
// called on several threads at once: a sink guards its own state. No host or
// module lock is held during the call, so a sink may call back into the host
// and into the module (a call that emits an event re-enters OnEvent).
// Exceptions: whatever OnEvent throws reaches the caller of the module's
// exported function unchanged; the module keeps its state consistent.
// Lifetime: the event and its texts live only for the call. The sink lives
// while it is installed and until every call already started on it returns.
class MOXAPPSUPPORT_API EventSink {
 public:
  virtual ~EventSink();
  // One call per event: its header (Domain, Category, Kind, EventName,
  // Policy) and its data items in the order they were added.
  virtual void OnEvent(const QELEvent& event) = 0;
};

namespace QELUsageLogger {
// Hands the event to the installed sink; with none it is dropped.
MOXAPPSUPPORT_API void LogEvent(const QELEvent& event);
// Installs `sink` as the receiver of every event (empty removes it), from
// any thread at any time; calls already under way finish on the previous
// sink, every LogEvent started after Install returns reaches the new one.
// The reference sink (MakeReferenceEventSink) is installed at load. The slot
// is never destroyed: a sink still installed at process exit receives the
// events of exit-time tasks and is never destroyed; install an empty sink
// before leaving main when the sink must be released.
MOXAPPSUPPORT_API void Install(std::shared_ptr<EventSink> sink);
// The installed sink, or empty.
MOXAPPSUPPORT_API std::shared_ptr<EventSink> GetSink();
}  // namespace QELUsageLogger

// The reference sink: every event goes to the host observer (HostObserver.h).
MOXAPPSUPPORT_API std::shared_ptr<EventSink> MakeReferenceEventSink();

}  // namespace moxappsupport

#pragma once

#include <vector>

#include "moxappsupport/Export.h"
#include "moxcore/UTF8String.h"

namespace moxappsupport {

enum class QELErrorHandlingPolicy : int { Default = 0 };
enum class QELDataPrivacy : int { Default = 0 };

// An analytics event: four header texts, a policy and ordered data items.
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

namespace QELUsageLogger {
// Hands the event to the installed analytics sink; with none it is dropped.
MOXAPPSUPPORT_API void LogEvent(const QELEvent& event);
}  // namespace QELUsageLogger

}  // namespace moxappsupport

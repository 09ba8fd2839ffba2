#pragma once

// The one recipe per output channel. Every emitting function lists its items
// in table order through these, so it can be read against its table line by
// line:
//
//   SendEvent({"APP", "Module", "complete", "load-gpu-kernels-all"}, [&](EventItems& items) {
//     items.Add("mox", "event_duration_ms", durationMs);
//     ...
//   });
//
// The value's C++ type picks its text rule (ToText).

#include <cstdint>
#include <memory>
#include <string>

#include "moxappsupport/QELEvent.h"
#include "moxcore/TrailMarker.h"
#include "moxcore/UTF8String.h"
#include "moxcore/UsageLogger.h"

namespace Velmark {
namespace detail {

using moxcore::UTF8String;

// ---- Text rules -------------------------------------------------------------
// Locale-independent and byte-identical to the C printf formats in the "C"
// locale.
UTF8String ToText(int value);                 // "%i"
UTF8String ToText(unsigned int value);        // "%u"
UTF8String ToText(std::uint64_t value);       // "%llu"
UTF8String ToText(float value);               // widened to double, "%1.*lg", precision 12
UTF8String ToText(double value);              // "%1.*lg", precision 17
UTF8String ToText(bool value);                // "true" / "false"
UTF8String ToText(const std::string& value);  // bytes up to the first NUL

// A UTF8String written through an oUTF8StringStream: bytes up to the first NUL.
UTF8String UpToFirstNul(const UTF8String& value);

// ---- Enable switch ----------------------------------------------------------
// True when the debug-database entry "Velmark.EnableQELLogging" (default
// "true") is exactly "true". Read afresh on every call.
bool IsQELLoggingEnabled();

// ---- Analytics events -------------------------------------------------------
struct EventHeader {
  const char* domain;
  const char* category;
  const char* kind;
  const char* eventName;
};

// The event keeps `group` and `key` as pointers: literals, or texts that
// outlive the event (SendEvent sends it before it returns).
class EventItems {
 public:
  explicit EventItems(moxappsupport::QELEvent& event) : event_(event) {}

  // Texts that arrive as UTF8String are used unchanged.
  void Add(const char* group, const char* key, const UTF8String& value) {
    event_.AddQELData(group, key, value, moxappsupport::QELDataPrivacy{0});
  }
  template <typename T>
  void Add(const char* group, const char* key, const T& value) {
    Add(group, key, ToText(value));
  }
  // A literal (never the boolean rule a pointer would otherwise pick).
  void Add(const char* group, const char* key, const char* literal) { Add(group, key, UTF8String(literal)); }

 private:
  moxappsupport::QELEvent& event_;
};

// Builds one event, lets `fill` add its items and hands it to the sink.
template <typename Fill>
void SendUngatedEvent(const EventHeader& header, Fill&& fill) {
  moxappsupport::QELEvent event(header.domain, header.category, header.kind, header.eventName,
                                moxappsupport::QELErrorHandlingPolicy{0});
  EventItems items(event);
  fill(items);
  moxappsupport::QELUsageLogger::LogEvent(event);
}

// The same, only while the enable switch is on (read just before building).
template <typename Fill>
void SendEvent(const EventHeader& header, Fill&& fill) {
  if (!IsQELLoggingEnabled()) return;
  SendUngatedEvent(header, static_cast<Fill&&>(fill));
}

// ---- Usage-logger records ---------------------------------------------------
using LoggerPtr = std::shared_ptr<moxcore::UsageLogger>;

class GroupFields {
 public:
  explicit GroupFields(moxcore::UsageLoggerGroup& group) : group_(group) {}

  // The group's own boolean Add.
  void Add(const char* key, bool value) { group_.Add(key, value); }
  // Host texts used unchanged.
  void Add(const char* key, const UTF8String& value) { group_.Add(key, value); }
  // Every other value by its text rule.
  template <typename T>
  void Add(const char* key, const T& value) {
    group_.Add(key, ToText(value));
  }
  void Add(const char* key, const char* literal) { group_.Add(key, UTF8String(literal)); }
  // A UTF8String argument, streamed: bytes up to its first NUL.
  void AddStreamed(const char* key, const UTF8String& value) { group_.Add(key, UpToFirstNul(value)); }

 private:
  moxcore::UsageLoggerGroup& group_;
};

// Single record: nothing without a logger.
void LogRecord(const LoggerPtr& logger, const char* area, const char* name, const UTF8String& value);

// Group record held open for the rest of the enclosing block, for reports
// whose group is released only after the event that follows it: the host
// completes the record when the block ends. No keys without a logger or when
// the group comes back empty.
class HeldGroup {
 public:
  HeldGroup(const LoggerPtr& logger, const char* area, const char* groupName)
      : group_(logger ? logger->CreateGroup(area, groupName) : nullptr) {}
  // An event group record: with an event name and an empty detail.
  HeldGroup(const LoggerPtr& logger, const char* area, const char* eventName, const char* groupName)
      : group_(logger ? logger->CreateEventGroup(area, eventName, groupName, UTF8String()) : nullptr) {}

  template <typename F>
  void Fill(F&& fill) {
    if (!group_) return;
    GroupFields fields(*group_);
    fill(fields);
  }

 private:
  std::shared_ptr<moxcore::UsageLoggerGroup> group_;
};

// Group record: as HeldGroup, released before this returns.
template <typename Fill>
void WriteGroup(const LoggerPtr& logger, const char* area, const char* groupName, Fill&& fill) {
  HeldGroup(logger, area, groupName).Fill(static_cast<Fill&&>(fill));
}

// Event group record: as WriteGroup, with an event name and an empty detail.
template <typename Fill>
void WriteEventGroup(const LoggerPtr& logger, const char* area, const char* eventName, const char* groupName,
                     Fill&& fill) {
  HeldGroup(logger, area, eventName, groupName).Fill(static_cast<Fill&&>(fill));
}

// ---- Trail markers ----------------------------------------------------------
void LeaveMarker(const char* key, const moxcore::StringValue& value);

}  // namespace detail
}  // namespace Velmark

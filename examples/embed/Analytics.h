#pragma once

// The example application's analytics pipeline: an event sink and a usage
// logger that write what Velmark reports as text lines to a stream (a real
// application would queue them for upload). Both are called on any thread.

#include <memory>
#include <mutex>
#include <ostream>

#include "moxappsupport/QELEvent.h"
#include "moxcore/UsageLogger.h"

namespace embed {

// "event DOMAIN/CATEGORY/KIND/NAME group:key=value ..." per event.
class StreamEventSink final : public moxappsupport::EventSink {
 public:
  explicit StreamEventSink(std::ostream& out) : out_(out) {}
  void OnEvent(const moxappsupport::QELEvent& event) override;

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// "record AREA/NAME=VALUE" per record, "group AREA/NAME key=value ..." per
// group when the module releases it.
class StreamUsageLogger final : public moxcore::UsageLogger, public std::enable_shared_from_this<StreamUsageLogger> {
 public:
  explicit StreamUsageLogger(std::ostream& out) : out_(out) {}
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateGroup(const char* area, const char* groupName) override;
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateEventGroup(const char* area, const char* eventName,
                                                              const char* groupName,
                                                              const moxcore::UTF8String& detail) override;
  void LogEvent(const char* area, const char* name, const moxcore::UTF8String& value,
                const moxcore::UTF8String& detail) override;

  // Writes one line, whole, whichever thread calls.
  void WriteLine(const std::string& line);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

}  // namespace embed

/*
 * Turns analytics events and usage records into text lines on a stream. Events and single records
 * are composed first and written at once under a mutex. A group instead gathers its pairs in a
 * line of its own and hands that line to the logger's WriteLine when it is destroyed. The event
 * sink and the logger each hold their own mutex, which orders only their own writes.
 */
#include "Analytics.h"

#include <string>
#include <utility>
#include <vector>

namespace embed {

namespace {

// Building a std::string from a null pointer is undefined, so null becomes an empty text.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// Collects its pairs; the record is written when the last owner lets go, on
// that owner's thread.
class StreamGroup final : public moxcore::UsageLoggerGroup {
 public:
  // Sharing ownership of the logger keeps it alive until this group has written its record, even
  // if the application lets go of it earlier.
  StreamGroup(std::shared_ptr<StreamUsageLogger> logger, std::string heading)
      : logger_(std::move(logger)), line_("group " + std::move(heading)) {}
  ~StreamGroup() override {
    try {
      logger_->WriteLine(line_);
    } catch (...) {
      // A destructor must not throw; the record is lost.
    }
  }
  void Add(const char* key, bool value) override { Append(key, value ? "true" : "false"); }
  void Add(const char* key, const moxcore::UTF8String& value) override { Append(key, moxcore::ToStdString(value)); }

 private:
  // The lock lets several threads add pairs to one group. Pairs stay in the order added, and a
  // repeated key is written again rather than replaced.
  void Append(const char* key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    line_ += " " + Text(key) + "=" + value;
  }
  std::shared_ptr<StreamUsageLogger> logger_;
  std::mutex mutex_;
  std::string line_;
};

}  // namespace

void StreamEventSink::OnEvent(const moxappsupport::QELEvent& event) {
  // Composed before the lock: only the write is serialised.
  std::string line = "event " + Text(event.Domain()) + "/" + Text(event.Category()) + "/" + Text(event.Kind()) + "/" +
                     Text(event.EventName());
  for (const moxappsupport::QELEvent::Item& item : event.Items()) {
    line += " " + Text(item.group) + ":" + Text(item.key) + "=" + moxcore::ToStdString(item.value);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << line << '\n';
}

// shared_from_this needs a logger already owned by a std::shared_ptr, as std::make_shared gives;
// for one on the stack it throws std::bad_weak_ptr.
std::shared_ptr<moxcore::UsageLoggerGroup> StreamUsageLogger::CreateGroup(const char* area, const char* groupName) {
  return std::make_shared<StreamGroup>(shared_from_this(), Text(area) + "/" + Text(groupName));
}

std::shared_ptr<moxcore::UsageLoggerGroup> StreamUsageLogger::CreateEventGroup(const char* area, const char* eventName,
                                                                               const char* groupName,
                                                                               const moxcore::UTF8String&) {
  return std::make_shared<StreamGroup>(shared_from_this(), Text(area) + "/" + Text(eventName) + "/" + Text(groupName));
}

// The last argument is left out of the line.
void StreamUsageLogger::LogEvent(const char* area, const char* name, const moxcore::UTF8String& value,
                                 const moxcore::UTF8String&) {
  WriteLine("record " + Text(area) + "/" + Text(name) + "=" + moxcore::ToStdString(value));
}

void StreamUsageLogger::WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << line << '\n';
}

}  // namespace embed

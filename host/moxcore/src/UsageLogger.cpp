/*
 * Provides the reference usage logger, which turns logging calls into outputs for the observer,
 * and the slot from which UsageLogger::Get hands out the current logger. LogEvent delivers its
 * record at once, whereas a group gathers pairs through Add and is delivered when its last owner
 * releases it. Without an observer the data is dropped, but armed faults still throw. Get returns
 * shared ownership, so a caller's logger stays alive when Install replaces it.
 */
#include "moxcore/UsageLogger.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "HostInternal.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"

namespace moxcore {

UsageLoggerGroup::~UsageLoggerGroup() = default;
UsageLogger::~UsageLogger() = default;

namespace {

std::atomic<bool> gGroupCreationFails{false};

using host::detail::OrEmpty;

// A group of the reference logger: collects its pairs and hands the record to
// the observer when its last owner releases it.
class ReferenceGroup final : public UsageLoggerGroup {
 public:
  explicit ReferenceGroup(host::GroupOutput output) : output_(std::move(output)), observed_(host::HasObserver()) {}

  ~ReferenceGroup() override {
    if (!observed_) return;
    try {
      // The observer is looked up again at this point: one that replaced the first since creation
      // receives the group, and if none is left nothing is delivered.
      host::Deliver(output_);
    } catch (...) {
      // An observer's failure cannot leave a destructor.
    }
  }

  void Add(const char* key, bool value) override { Store(key, std::string(value ? "true" : "false")); }

  void Add(const char* key, const UTF8String& value) override { Store(key, ToStdString(value)); }

 private:
  void Store(const char* key, std::string value) {
    // Tested before observed_, so an armed fault throws even from a group whose pairs are being
    // dropped.
    host::CheckFault(host::Fault::UsageLoggerGroupAdd);
    if (!observed_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Pairs are appended in the order the lock is gained; a repeated key adds a second pair rather
    // than replacing the first.
    output_.pairs.emplace_back(OrEmpty(key), std::move(value));
  }

  std::mutex mutex_;
  host::GroupOutput output_;
  // A group created while no observer is installed is dropped whole, as
  // records are: nobody would receive it.
  const bool observed_;
};

class ReferenceUsageLogger final : public UsageLogger {
 public:
  std::shared_ptr<UsageLoggerGroup> CreateGroup(const char* area, const char* groupName) override {
    host::CheckFault(host::Fault::UsageLoggerCreateGroup);
    // Null means that creation was refused. A missing observer is a different case: the caller
    // then still gets a usable group, which discards its pairs.
    if (gGroupCreationFails.load(std::memory_order_relaxed)) return nullptr;
    host::GroupOutput output;
    output.area = OrEmpty(area);
    output.group = OrEmpty(groupName);
    return std::make_shared<ReferenceGroup>(std::move(output));
  }

  std::shared_ptr<UsageLoggerGroup> CreateEventGroup(const char* area, const char* eventName, const char* groupName,
                                                     const UTF8String& detail) override {
    host::CheckFault(host::Fault::UsageLoggerCreateGroup);
    if (gGroupCreationFails.load(std::memory_order_relaxed)) return nullptr;
    host::GroupOutput output;
    output.area = OrEmpty(area);
    output.group = OrEmpty(groupName);
    output.isEventGroup = true;
    output.eventName = OrEmpty(eventName);
    output.detail = ToStdString(detail);
    return std::make_shared<ReferenceGroup>(std::move(output));
  }

  void LogEvent(const char* area, const char* name, const UTF8String& value, const UTF8String& detail) override {
    host::CheckFault(host::Fault::UsageLoggerLogEvent);
    // Leaves before the record is built, so no text is copied when nobody would receive it.
    if (!host::HasObserver()) return;
    host::RecordOutput record;
    record.area = OrEmpty(area);
    record.name = OrEmpty(name);
    record.value = ToStdString(value);
    record.detail = ToStdString(detail);
    host::Deliver(record);
  }
};

struct LoggerSlot {
  std::mutex mutex;
  // The reference logger is installed from the start, as after ResetHost.
  std::shared_ptr<UsageLogger> logger = MakeReferenceUsageLogger();
};

// Never destroyed: asked for by other libraries' static destructors at exit.
LoggerSlot& Slot() {
  static LoggerSlot* slot = new LoggerSlot();
  return *slot;
}

}  // namespace

std::shared_ptr<UsageLogger> UsageLogger::Get() {
  LoggerSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.logger;
}

void UsageLogger::Install(std::shared_ptr<UsageLogger> logger) {
  LoggerSlot& slot = Slot();
  // Declared before the lock, so the old logger is released after the unlock. Its destructor could
  // otherwise call Get or Install and block on the mutex this thread already holds.
  std::shared_ptr<UsageLogger> previous;
  std::lock_guard<std::mutex> lock(slot.mutex);
  previous.swap(slot.logger);
  slot.logger = std::move(logger);
}

std::shared_ptr<UsageLogger> MakeReferenceUsageLogger() { return std::make_shared<ReferenceUsageLogger>(); }

namespace host {

// Each call with true installs a new logger, even over a custom one. Groups made earlier hold no
// reference to their logger and still deliver.
void SetUsageLoggerPresent(bool present) { UsageLogger::Install(present ? MakeReferenceUsageLogger() : nullptr); }

// The flag is shared by all reference loggers and read at each creation, so groups already handed
// out are not affected.
void SetGroupCreationFails(bool fails) { gGroupCreationFails.store(fails, std::memory_order_relaxed); }

}  // namespace host
}  // namespace moxcore

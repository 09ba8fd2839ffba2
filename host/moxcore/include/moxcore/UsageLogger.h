#pragma once

#include <memory>

#include "moxcore/Export.h"
#include "moxcore/UTF8String.h"

namespace moxcore {

// A named set of key/value pairs that becomes one record of the usage log.
// The record is complete when the last owner releases the group.
class MOXCORE_API UsageLoggerGroup {
 public:
  virtual ~UsageLoggerGroup();
  virtual void Add(const char* key, bool value) = 0;
  virtual void Add(const char* key, const UTF8String& value) = 0;
};

// The host's legacy usage logger. Get() is empty until a logger is installed.
class MOXCORE_API UsageLogger {
 public:
  virtual ~UsageLogger();

  static std::shared_ptr<UsageLogger> Get();
  // Installs `logger` (empty removes it).
  static void Install(std::shared_ptr<UsageLogger> logger);

  virtual std::shared_ptr<UsageLoggerGroup> CreateGroup(const char* area, const char* groupName) = 0;
  virtual std::shared_ptr<UsageLoggerGroup> CreateEventGroup(const char* area, const char* eventName,
                                                             const char* groupName, const UTF8String& detail) = 0;
  virtual void LogEvent(const char* area, const char* name, const UTF8String& value, const UTF8String& detail) = 0;
};

// The reference usage logger: every record goes to the host observer.
MOXCORE_API std::shared_ptr<UsageLogger> MakeReferenceUsageLogger();

}  // namespace moxcore

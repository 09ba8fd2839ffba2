#pragma once

#include <memory>

#include "moxcore/Export.h"
#include "moxcore/UTF8String.h"

namespace moxcore {

// A named set of key/value pairs that becomes one record of the usage log.
// The record is complete when the last owner releases the group. The module
// creates, fills and releases each group within one of its calls, on the
// calling thread, so unless the logger keeps a reference of its own the group
// is destroyed on that thread before the call returns. Add may throw; the
// module then releases the group unfinished (a destructor must not throw).
class MOXCORE_API UsageLoggerGroup {
 public:
  virtual ~UsageLoggerGroup();
  virtual void Add(const char* key, bool value) = 0;
  virtual void Add(const char* key, const UTF8String& value) = 0;
};

// The host's legacy usage logger: the application implements it and installs
// it with Install (the reference logger of MakeReferenceUsageLogger is
// installed at load).
//
// Threading: the module asks Get at each report and calls the logger on the
// thread that called the module, from several threads at once: a logger and
// its groups guard their own state. No module or host lock is held during the
// calls, so the logger may call back into the module and the host.
// Exceptions: what a logger or group function throws reaches the caller of
// the module's exported function unchanged; a flush cut short gives back
// the counts its released record does not hold, for the next flush.
// Lifetime: the module holds the logger only during a call. The slot is never
// destroyed: tasks run at process exit (the benchmark retry on pre-termination
// executors) still ask Get, so install an empty logger before leaving main
// when the logger must be released, or let it outlive main.
class MOXCORE_API UsageLogger {
 public:
  virtual ~UsageLogger();

  // The installed logger, or empty: the module then writes no records (and
  // retries the reports that wait for a logger).
  static std::shared_ptr<UsageLogger> Get();
  // Installs `logger` (empty removes it), from any thread at any time; calls
  // under way finish on the previous logger.
  static void Install(std::shared_ptr<UsageLogger> logger);

  virtual std::shared_ptr<UsageLoggerGroup> CreateGroup(const char* area, const char* groupName) = 0;
  virtual std::shared_ptr<UsageLoggerGroup> CreateEventGroup(const char* area, const char* eventName,
                                                             const char* groupName, const UTF8String& detail) = 0;
  virtual void LogEvent(const char* area, const char* name, const UTF8String& value, const UTF8String& detail) = 0;
};

// The reference usage logger: every record goes to the host observer.
MOXCORE_API std::shared_ptr<UsageLogger> MakeReferenceUsageLogger();

}  // namespace moxcore

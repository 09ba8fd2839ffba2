#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "moxcore/Export.h"

namespace moxcore {
namespace host {

// Everything the reference host receives that leaves the process as output
// reaches one observer, in the order the host receives it: the events of the
// reference event sink, the records and groups of the reference usage logger,
// trail markers, modal activities, executor posts and long lock waits. It is
// the whole trace, for recording and replay tools (velmark-host, the testing
// kit); an application that only wants its analytics installs an event sink
// (moxappsupport/QELEvent.h) and a usage logger (UsageLogger.h) instead.
//
// Threading: the host calls the observer from one thread at a time, under a
// host-wide recursive lock, on the thread that produced the output (a group
// record on the thread that released the group). The observer may call back
// into the host and the module on that thread; it must not wait for another
// thread that delivers an output, which would wait for the lock.
// Exceptions: what an On* function throws reaches the caller of the service
// (and from it the module's caller), except for a group record, delivered
// from a destructor, where it is dropped.

struct EventItemOutput {
  std::string group;
  std::string key;
  std::string value;
  int privacy = 0;
};

struct EventOutput {
  std::string domain;
  std::string category;
  std::string kind;
  std::string eventName;
  int policy = 0;
  std::vector<EventItemOutput> items;
};

struct RecordOutput {
  std::string area;
  std::string name;
  std::string value;
  std::string detail;
};

// A group record, complete when its group is released. An event group record
// also carries its event name and detail. A group of the reference logger
// created while no observer is installed is never delivered, also when one
// is installed before the group is released: records are whole or absent.
struct GroupOutput {
  std::string area;
  std::string group;
  bool isEventGroup = false;
  std::string eventName;
  std::string detail;
  std::vector<std::pair<std::string, std::string>> pairs;
};

struct MarkerOutput {
  std::string key;
  std::string value;
  bool hasSecond = false;
  std::string second;
};

struct ActivityOutput {
  bool begin = true;
  std::string name;
  double elapsedMs = 0;  // for an end: time since the latest begin of the name, or -1
};

struct TaskOutput {
  std::string executor;  // "cpu-bound" or "pre-termination"
  int arg = 0;
};

class MOXCORE_API Observer {
 public:
  virtual ~Observer();
  virtual void OnEvent(const EventOutput& event) = 0;
  virtual void OnRecord(const RecordOutput& record) = 0;
  virtual void OnGroup(const GroupOutput& group) = 0;
  virtual void OnMarker(const MarkerOutput& marker) = 0;
  virtual void OnActivity(const ActivityOutput& activity) = 0;
  virtual void OnTask(const TaskOutput& task) = 0;
  // A lock wait passed its timeout; the waiter goes on waiting.
  virtual void OnLockTimeout(const char* /*name*/) {}
};

// Installs the observer (empty removes it). Outputs with no observer are
// dropped. The previous observer is released after the switch, outside the
// lock; a call already under way on it completes first.
MOXCORE_API void SetObserver(std::shared_ptr<Observer> observer);
// The installed observer, or empty.
MOXCORE_API std::shared_ptr<Observer> GetObserver();
// True while an observer is installed: services check it before composing an
// output, so a host without an observer spends nothing on outputs.
MOXCORE_API bool HasObserver();

// Hands an output to the installed observer; used by the host's services.
MOXCORE_API void Deliver(const EventOutput& event);
MOXCORE_API void Deliver(const RecordOutput& record);
MOXCORE_API void Deliver(const GroupOutput& group);
MOXCORE_API void Deliver(const MarkerOutput& marker);
MOXCORE_API void Deliver(const ActivityOutput& activity);
MOXCORE_API void Deliver(const TaskOutput& task);
MOXCORE_API void DeliverLockTimeout(const char* name);

}  // namespace host
}  // namespace moxcore

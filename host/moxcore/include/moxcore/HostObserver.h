#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "moxcore/Export.h"

namespace moxcore {
namespace host {

// Everything the reference host receives that leaves the process as output
// reaches one observer, in the order the host receives it. The tests'
// recorder and the command-line host's writers implement it. The host calls
// the observer from one thread at a time.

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
// also carries its event name and detail.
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
// dropped.
MOXCORE_API void SetObserver(std::shared_ptr<Observer> observer);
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

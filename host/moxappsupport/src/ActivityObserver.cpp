/*
 * Times modal activities by name and reports each begin and end to the host observer. A begin
 * stores a steady-clock time in a process-wide map, and an end subtracts it from its own. The map
 * is updated even with no observer installed, so one installed midway still gets a true duration.
 */
#include "moxappsupport/ActivityObserver.h"

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"

namespace moxappsupport {
namespace ActivityObserver {

namespace {

using Clock = std::chrono::steady_clock;

struct Tracker {
  std::mutex mutex;
  std::unordered_map<std::string, Clock::time_point> latestBegin;
};

// Never destroyed: activities may end in static destructors at exit.
Tracker& GetTracker() {
  static Tracker* tracker = new Tracker();
  return *tracker;
}

}  // namespace

moxcore::ImmutableString CreateModalActivity(const char* name) {
  return moxcore::ImmutableString::_PrivateCreateStatic(name);
}

void BeginModalActivity(const moxcore::ImmutableString& activity) {
  moxcore::host::CheckFault(moxcore::host::Fault::Activity);
  const Clock::time_point now = Clock::now();
  {
    Tracker& tracker = GetTracker();
    std::lock_guard<std::mutex> lock(tracker.mutex);
    tracker.latestBegin[activity.c_str()] = now;
  }
  // The tracker's lock is already released: it is not recursive, and the observer may begin or end
  // another activity from its callback.
  if (!moxcore::host::HasObserver()) return;
  moxcore::host::ActivityOutput output;
  output.begin = true;
  output.name = activity.c_str();
  moxcore::host::Deliver(output);
}

void EndModalActivity(const moxcore::ImmutableString& activity) {
  moxcore::host::CheckFault(moxcore::host::Fault::Activity);
  const Clock::time_point now = Clock::now();
  double elapsedMs = -1;
  {
    Tracker& tracker = GetTracker();
    std::lock_guard<std::mutex> lock(tracker.mutex);
    // The entry stays after an end: begins at 0 and 100 ms with ends at 150 and 180 give 50 and
    // 80.
    const auto found = tracker.latestBegin.find(activity.c_str());
    if (found != tracker.latestBegin.end()) {
      elapsedMs = std::chrono::duration<double, std::milli>(now - found->second).count();
    }
  }
  if (!moxcore::host::HasObserver()) return;
  moxcore::host::ActivityOutput output;
  output.begin = false;
  output.name = activity.c_str();
  output.elapsedMs = elapsedMs;
  moxcore::host::Deliver(output);
}

}  // namespace ActivityObserver
}  // namespace moxappsupport

#pragma once

// The testing kit's recorder: keeps everything the module emits through the
// reference host, so that a test asserts on what one block of its code made
// the module report, in the manner of a histogram tester:
//
//   VelmarkTesting::Recorder recorder;            // before the block
//   const VelmarkTesting::Mark mark = recorder.Snapshot();
//   display.OnMonitorsChanged();                  // the code under test
//   const VelmarkTesting::Trace changes = recorder.Since(mark);
//   EXPECT_TRUE(VelmarkTesting::EmittedEvents(changes, 1, "monitor-detected", {{"mox:display_width", "3840"}}));
//
// (EmittedEvents and the other assertions are in VelmarkTesting/Expect.h.)
// Link Velmark::Testing (CMake) or velmark-testing (pkg-config).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace moxappsupport {
class EventSink;
}
namespace moxcore {
class UsageLogger;
namespace host {
class Observer;
}
}  // namespace moxcore

namespace VelmarkTesting {

struct EventItem {
  std::string group;
  std::string key;
  std::string value;
  int privacy = 0;
};

// An analytics event as the event sink received it.
struct Event {
  std::string domain;
  std::string category;
  std::string kind;
  std::string name;
  int policy = 0;
  std::vector<EventItem> items;

  // The value of the first item named "group:key", or null.
  const std::string* Find(const std::string& groupKey) const;
};

// A single record of the usage logger (UsageLogger::LogEvent).
struct Record {
  std::string area;
  std::string name;
  std::string value;
  std::string detail;
};

// A group record of the usage logger, complete when the group was released.
struct Group {
  std::string area;
  std::string name;
  bool isEventGroup = false;
  std::string eventName;  // event groups only
  std::string detail;
  std::vector<std::pair<std::string, std::string>> pairs;

  // The value of the first pair with `key`, or null.
  const std::string* Find(const std::string& key) const;
};

struct Marker {
  std::string key;
  std::string value;
  bool hasSecond = false;
  std::string second;
};

struct Activity {
  bool begin = true;
  std::string name;
};

// A task posted to a host executor ("cpu-bound" or "pre-termination").
struct Task {
  std::string executor;
  int arg = 0;
};

// One output, in the order the host received it.
struct Output {
  enum class Kind { Event, Record, Group, Marker, Activity, Task };
  Kind kind = Kind::Event;
  std::size_t index = 0;  // into the trace's list of that kind
};

// A stretch of the trace: what was emitted between two moments.
class Trace {
 public:
  const std::vector<Event>& Events() const { return events_; }
  const std::vector<Record>& Records() const { return records_; }
  const std::vector<Group>& Groups() const { return groups_; }
  const std::vector<Marker>& Markers() const { return markers_; }
  const std::vector<Activity>& Activities() const { return activities_; }
  const std::vector<Task>& Tasks() const { return tasks_; }
  const std::vector<Output>& Order() const { return order_; }
  bool Empty() const { return order_.empty(); }

  // The events named `eventName`, in order.
  std::vector<Event> EventsNamed(const std::string& eventName) const;
  // The group records AREA/NAME (event groups included), in order.
  std::vector<Group> GroupsNamed(const std::string& area, const std::string& name) const;
  // The records AREA/NAME, in order.
  std::vector<Record> RecordsNamed(const std::string& area, const std::string& name) const;

  // Sums of counts: the integer values of item "group:key" over the events
  // named `eventName`, and of pair `key` over the group records AREA/NAME.
  // A value that is not an integer text counts as 0.
  std::int64_t ItemTotal(const std::string& eventName, const std::string& groupKey) const;
  std::int64_t GroupTotal(const std::string& area, const std::string& name, const std::string& key) const;

  // One line per output, for failure messages (every text by the printable
  // rule of velmark-host, so no control or bidi character reaches a terminal).
  std::string Describe() const;

  // One line per output with every field spelt out, in the forms of
  // VelmarkTesting/Lines.h, for comparing a whole ordered trace with a table
  // of expected lines.
  std::vector<std::string> Lines() const;

  void Append(const Event& event);
  void Append(const Record& record);
  void Append(const Group& group);
  void Append(const Marker& marker);
  void Append(const Activity& activity);
  void Append(const Task& task);

 private:
  std::vector<Event> events_;
  std::vector<Record> records_;
  std::vector<Group> groups_;
  std::vector<Marker> markers_;
  std::vector<Activity> activities_;
  std::vector<Task> tasks_;
  std::vector<Output> order_;
};

// A moment of the recording.
struct Mark {
  std::size_t position = 0;
};

// Installs itself as the host observer and installs the reference usage
// logger and event sink, so that every output of the module is recorded;
// the destructor puts back the observer, logger and sink it found. Create it
// after the code under test has installed its own services (a sink installed
// later receives the events instead of the recorder). One recorder at a time.
// Thread-safe: outputs may arrive on any thread while a test reads.
class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The present moment of the recording.
  Mark Snapshot() const;
  // What was emitted since `mark`; All: since the recorder was made.
  Trace Since(const Mark& mark) const;
  Trace All() const;
  // What was emitted since `mark`, and `mark` moved to its end: successive
  // calls give successive stretches, none lost to an output arriving between
  // two reads.
  Trace Next(Mark& mark) const;

  // Called with each output once it is recorded (a trace of that one output),
  // on the thread that emitted it and with no lock of the recorder held: it
  // may call the module or change the host (a test that must act at the
  // moment an output arrives). Replaces the previous listener; an empty one
  // removes it.
  using Listener = std::function<void(const Trace& output)>;
  void OnEach(Listener listener);

  // How often the reference host gave up waiting for the module's registry
  // lock (its guard against a lock that is never released) since the
  // recorder was made; a sound module gives 0.
  int LockTimeouts() const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<moxcore::host::Observer> previousObserver_;
  std::shared_ptr<moxcore::UsageLogger> previousLogger_;
  std::shared_ptr<moxappsupport::EventSink> previousSink_;
};

// A frame-rate band of the frame-blit aggregate: "60 to 90 fps" is
// FrameBlitBand{60, 90}; the open top band is FrameBlitBand{240, 0}. Only the
// module's ten bands can be made (240+, 120-240, 90-120, 60-90, 50-60, 30-50,
// 24-30, 12-24, 5-12, 0-5 fps): any other pair of bounds throws
// std::invalid_argument, so that a mistyped band fails the test instead of
// asserting on a key no output has.
class FrameBlitBand {
 public:
  FrameBlitBand(unsigned lowFps, unsigned highFps);  // NOLINT(google-explicit-constructor): FrameBlitBand{60, 90}

  unsigned LowFps() const { return lowFps_; }
  unsigned HighFps() const { return highFps_; }  // 0: no upper bound

  // The item key of the "aggregated-blit-performance" event
  // ("mox:display_blit_60_90_fps_count") and the pair key of the
  // GPUConfiguration/frame_blit_time record ("11.11___16.67").
  std::string ItemKey() const;
  std::string RecordKey() const;

 private:
  unsigned lowFps_;
  unsigned highFps_;
};

}  // namespace VelmarkTesting

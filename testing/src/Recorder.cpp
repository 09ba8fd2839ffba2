/*
 * Keeps the outputs that the host reports in one ordered trace and hands tests copies of stretches
 * of it. The Recorder installs its Sink as host observer; each output callback turns the host's
 * structure into the kit's own and passes it to Add, which appends it under the mutex and then
 * calls the listener with the mutex released. A Mark is a position in the trace's order list, so
 * Snapshot, Since and Next come down to reading or copying from an index. FrameBlitBand stands
 * apart and translates a pair of bounds into the catalogue's keys.
 */
#include "VelmarkTesting/Recorder.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "VelmarkCatalog/Tables.h"
#include "VelmarkTrace/Printable.h"
#include "moxappsupport/QELEvent.h"
#include "moxcore/HostObserver.h"
#include "moxcore/UsageLogger.h"

namespace VelmarkTesting {

namespace {

// A whole integer text, or 0.
std::int64_t IntegerOf(const std::string& text) {
  if (text.empty()) return 0;
  // strtoll sets errno only on failure, so an old error left in it would make a good number count
  // as 0.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be used up: "12ms" counts as 0, not 12. A number out of range sets errno
  // and also gives 0.
  if (errno != 0 || end != text.c_str() + text.size()) return 0;
  return static_cast<std::int64_t>(value);
}

}  // namespace

// The pointer leads into this event's own items, so it is good only as long as the event lives and
// its items are unchanged.
const std::string* Event::Find(const std::string& groupKey) const {
  for (const EventItem& item : items) {
    if (item.group + ":" + item.key == groupKey) return &item.value;
  }
  return nullptr;
}

const std::string* Group::Find(const std::string& key) const {
  for (const auto& pair : pairs) {
    if (pair.first == key) return &pair.second;
  }
  return nullptr;
}

// Returns copies, so the result may outlive the trace.
std::vector<Event> Trace::EventsNamed(const std::string& eventName) const {
  std::vector<Event> found;
  for (const Event& event : events_) {
    if (event.name == eventName) found.push_back(event);
  }
  return found;
}

std::vector<Group> Trace::GroupsNamed(const std::string& area, const std::string& name) const {
  std::vector<Group> found;
  for (const Group& group : groups_) {
    if (group.area == area && group.name == name) found.push_back(group);
  }
  return found;
}

std::vector<Record> Trace::RecordsNamed(const std::string& area, const std::string& name) const {
  std::vector<Record> found;
  for (const Record& record : records_) {
    if (record.area == area && record.name == name) found.push_back(record);
  }
  return found;
}

// Takes the first matching item of each event; an event without it adds nothing. Values "5", "x"
// and "-2" give 3. A total of 0 therefore does not show whether the item was there.
std::int64_t Trace::ItemTotal(const std::string& eventName, const std::string& groupKey) const {
  std::int64_t total = 0;
  for (const Event& event : events_) {
    if (event.name != eventName) continue;
    const std::string* value = event.Find(groupKey);
    if (value != nullptr) total += IntegerOf(*value);
  }
  return total;
}

std::int64_t Trace::GroupTotal(const std::string& area, const std::string& name, const std::string& key) const {
  std::int64_t total = 0;
  for (const Group& group : groups_) {
    // Event groups are matched by area and group name alone, whatever event they belong to.
    if (group.area != area || group.name != name) continue;
    const std::string* value = group.Find(key);
    if (value != nullptr) total += IntegerOf(*value);
  }
  return total;
}

// Failure messages reach a terminal: every text by the printable rule.
std::string Trace::Describe() const {
  const auto P = [](const std::string& text) { return VelmarkTrace::Printable(text); };
  if (order_.empty()) return "  (nothing)\n";
  std::string out;
  // order_ restores the sequence across the kinds; each entry's index leads into the list of its
  // own kind. Policy, privacy and detail are not shown here.
  for (const Output& output : order_) {
    out += "  ";
    switch (output.kind) {
      case Output::Kind::Event: {
        const Event& e = events_[output.index];
        out += "event " + P(e.domain) + "/" + P(e.category) + "/" + P(e.kind) + "/" + P(e.name);
        for (const EventItem& item : e.items) out += " " + P(item.group) + ":" + P(item.key) + "=" + P(item.value);
        break;
      }
      case Output::Kind::Record: {
        const Record& r = records_[output.index];
        out += "record " + P(r.area) + "/" + P(r.name) + "=" + P(r.value);
        break;
      }
      case Output::Kind::Group: {
        const Group& g = groups_[output.index];
        out += "group " + P(g.area) + "/" + (g.isEventGroup ? P(g.eventName) + "/" : std::string()) + P(g.name);
        for (const auto& pair : g.pairs) out += " " + P(pair.first) + "=" + P(pair.second);
        break;
      }
      case Output::Kind::Marker: {
        const Marker& m = markers_[output.index];
        out += "marker " + P(m.key) + "=" + P(m.value);
        if (m.hasSecond) out += " second=" + P(m.second);
        break;
      }
      case Output::Kind::Activity: {
        const Activity& a = activities_[output.index];
        out += std::string("activity ") + (a.begin ? "begin " : "end ") + P(a.name);
        break;
      }
      case Output::Kind::Task: {
        const Task& t = tasks_[output.index];
        out += "task " + P(t.executor) + " arg=" + std::to_string(t.arg);
        break;
      }
    }
    out += "\n";
  }
  return out;
}

// The index is the list's size before the push, so the third event gets index 2. Pushing the event
// first would make the entry point one past it. The other overloads keep the same order.
void Trace::Append(const Event& event) {
  order_.push_back(Output{Output::Kind::Event, events_.size()});
  events_.push_back(event);
}
void Trace::Append(const Record& record) {
  order_.push_back(Output{Output::Kind::Record, records_.size()});
  records_.push_back(record);
}
void Trace::Append(const Group& group) {
  order_.push_back(Output{Output::Kind::Group, groups_.size()});
  groups_.push_back(group);
}
void Trace::Append(const Marker& marker) {
  order_.push_back(Output{Output::Kind::Marker, markers_.size()});
  markers_.push_back(marker);
}
void Trace::Append(const Activity& activity) {
  order_.push_back(Output{Output::Kind::Activity, activities_.size()});
  activities_.push_back(activity);
}
void Trace::Append(const Task& task) {
  order_.push_back(Output{Output::Kind::Task, tasks_.size()});
  tasks_.push_back(task);
}

// The observer behind a recorder: appends each output to the whole trace.
class Recorder::Sink final : public moxcore::host::Observer {
 public:
  void OnEvent(const moxcore::host::EventOutput& e) override {
    Event event;
    event.domain = e.domain;
    event.category = e.category;
    event.kind = e.kind;
    event.name = e.eventName;
    event.policy = e.policy;
    event.items.reserve(e.items.size());
    for (const auto& item : e.items) event.items.push_back(EventItem{item.group, item.key, item.value, item.privacy});
    Add(event);
  }
  void OnRecord(const moxcore::host::RecordOutput& r) override { Add(Record{r.area, r.name, r.value, r.detail}); }
  void OnGroup(const moxcore::host::GroupOutput& g) override {
    // Filled by position, so the arguments must follow the order of Group's fields; the host's
    // `group` becomes the name.
    Add(Group{g.area, g.group, g.isEventGroup, g.eventName, g.detail, g.pairs});
  }
  void OnMarker(const moxcore::host::MarkerOutput& m) override { Add(Marker{m.key, m.value, m.hasSecond, m.second}); }
  void OnActivity(const moxcore::host::ActivityOutput& a) override { Add(Activity{a.begin, a.name}); }
  void OnTask(const moxcore::host::TaskOutput& t) override { Add(Task{t.executor, t.arg}); }
  // Counted beside the trace and not in it, so a timeout shifts no mark and reaches no listener.
  void OnLockTimeout(const char* /*name*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++lockTimeouts_;
  }

  // An output that has already copied the old listener in Add may still call it after this
  // returns.
  void SetListener(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
  }

  int LockTimeouts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lockTimeouts_;
  }

  // Copying and moving the mark happen under one lock. With separate calls to From and Size, an
  // output arriving in between would be skipped. With the mark at 3 and five outputs recorded,
  // this returns two and leaves the mark at 5.
  Trace Next(Mark& mark) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Trace out = FromLocked(mark.position);
    mark.position += out.Order().size();
    return out;
  }

  std::size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return trace_.Order().size();
  }

  Trace From(std::size_t position) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return FromLocked(position);
  }

 private:
  // The caller must hold mutex_; it is not recursive, so this must not lock it again. Appending
  // anew gives the copy its own indices, counted from its own lists. A position at or past the end
  // gives an empty trace.
  Trace FromLocked(std::size_t position) const {
    Trace out;
    const std::vector<Output>& order = trace_.Order();
    for (std::size_t i = position; i < order.size(); ++i) {
      const std::size_t index = order[i].index;
      switch (order[i].kind) {
        case Output::Kind::Event:
          out.Append(trace_.Events()[index]);
          break;
        case Output::Kind::Record:
          out.Append(trace_.Records()[index]);
          break;
        case Output::Kind::Group:
          out.Append(trace_.Groups()[index]);
          break;
        case Output::Kind::Marker:
          out.Append(trace_.Markers()[index]);
          break;
        case Output::Kind::Activity:
          out.Append(trace_.Activities()[index]);
          break;
        case Output::Kind::Task:
          out.Append(trace_.Tasks()[index]);
          break;
      }
    }
    return out;
  }

  template <typename T>
  void Add(const T& output) {
    Listener listener;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      trace_.Append(output);
      // Copied under the lock, so the call below still has a valid function if SetListener
      // replaces it meanwhile.
      listener = listener_;
    }
    // Runs without the lock because a listener may cause further output, which comes back into Add
    // on the same thread and would otherwise block on the mutex.
    if (listener) {
      Trace one;
      one.Append(output);
      listener(one);
    }
  }

  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  Trace trace_;
  Listener listener_;
  int lockTimeouts_ = 0;
};

// The previous services are read in the initialiser list, before the body replaces them; read
// later, they would be the recorder's own.
Recorder::Recorder()
    : sink_(std::make_shared<Sink>()),
      previousObserver_(moxcore::host::GetObserver()),
      previousLogger_(moxcore::UsageLogger::Get()),
      previousSink_(moxappsupport::QELUsageLogger::GetSink()) {
  moxcore::host::SetObserver(sink_);
  moxcore::UsageLogger::Install(moxcore::MakeReferenceUsageLogger());
  moxappsupport::QELUsageLogger::Install(moxappsupport::MakeReferenceEventSink());
}

// Puts the services back in the reverse order of installation. sink_ is released only after this
// body, when the observer has already been replaced.
Recorder::~Recorder() {
  moxappsupport::QELUsageLogger::Install(previousSink_);
  moxcore::UsageLogger::Install(previousLogger_);
  moxcore::host::SetObserver(previousObserver_);
}

Mark Recorder::Snapshot() const { return Mark{sink_->Size()}; }

Trace Recorder::Since(const Mark& mark) const { return sink_->From(mark.position); }

Trace Recorder::All() const { return sink_->From(0); }

Trace Recorder::Next(Mark& mark) const { return sink_->Next(mark); }

void Recorder::OnEach(Listener listener) { sink_->SetListener(std::move(listener)); }

int Recorder::LockTimeouts() const { return sink_->LockTimeouts(); }

namespace {

namespace tables = velmark_catalog::tables;

// The band of the catalogue running from lowFps up to highFps (0: open), or
// null.
const tables::Band* BandOf(unsigned lowFps, unsigned highFps) {
  for (const tables::Band& band : tables::kBands) {
    // Both bounds must match one entry: {60, 120} spans two bands and gives null.
    if (static_cast<unsigned>(band.fromFps) == lowFps && static_cast<unsigned>(band.toFps) == highFps) return &band;
  }
  return nullptr;
}

std::string BandList() {
  std::string list;
  for (std::size_t band = 0; band < tables::kBandCount; ++band) {
    // Separates with commas but puts " and " before the last band, for the exception's message.
    if (band != 0) list += band + 1 == tables::kBandCount ? " and " : ", ";
    list +=
        "{" + std::to_string(tables::kBands[band].fromFps) + ", " + std::to_string(tables::kBands[band].toFps) + "}";
  }
  return list;
}

}  // namespace

// Rejecting unknown pairs here means that each finished object names a band of the table, which is
// why ItemKey and RecordKey use the result of BandOf without a null check.
FrameBlitBand::FrameBlitBand(unsigned lowFps, unsigned highFps) : lowFps_(lowFps), highFps_(highFps) {
  if (BandOf(lowFps, highFps) != nullptr) return;
  throw std::invalid_argument("FrameBlitBand{" + std::to_string(lowFps) + ", " + std::to_string(highFps) +
                              "} is not a band of the frame-blit aggregate; the bands are " + BandList());
}

std::string FrameBlitBand::ItemKey() const {
  const tables::Band& band = *BandOf(lowFps_, highFps_);
  return std::string(band.eventGroup) + ":" + band.eventKey;
}

std::string FrameBlitBand::RecordKey() const { return BandOf(lowFps_, highFps_)->recordKey; }

}  // namespace VelmarkTesting

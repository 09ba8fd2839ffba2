// What an application installs for the module: the exporter's event sink,
// usage logger and trail-marker observer, which copy each output into the
// exporter's queue; and the fan-outs that hand each output to several.

#include <string>
#include <utility>
#include <vector>

#include "VelmarkOtlp/Exporter.h"
#include "VelmarkOtlp/detail/ExporterImpl.h"
#include "VelmarkOtlp/detail/Flat.h"
#include "moxappsupport/QELEvent.h"
#include "moxcore/HostObserver.h"
#include "moxcore/UsageLogger.h"

namespace VelmarkOtlp {

namespace host = moxcore::host;

namespace {

using Impl = Exporter::Impl;
namespace flat = velmark_otlp::flat;

// The flat form of an output is written into a buffer of the calling thread
// (one allocation, freed by the same thread) and copied into a queue slot,
// whose own buffer is reused. No thread-local buffer: objects with
// destructors in thread-local storage are not safe on every platform the
// library serves (MinGW-w64 frees their storage before it runs them).
constexpr std::size_t kFlatReserve = 512;  // a device report fits

// Shares ownership of the Impl, so a sink still installed after the Exporter is destroyed calls
// into a live object whose queue Shutdown has already closed.
class ExporterEventSink final : public moxappsupport::EventSink {
 public:
  explicit ExporterEventSink(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // Writes five fields after the kind, then four per item, with no item count: an event with two
  // items has 5 + 8 = 13. The reader can tell the fields apart only by position, so a field added
  // or moved here needs the same change where the flat form is read and where it is written from
  // an EventOutput.
  void OnEvent(const moxappsupport::QELEvent& event) override {
    std::string out;
    out.reserve(kFlatReserve);
    flat::Begin(out, flat::Kind::Event);
    flat::PutText(out, event.Domain());
    flat::PutText(out, event.Category());
    flat::PutText(out, event.Kind());
    flat::PutText(out, event.EventName());
    flat::PutInt(out, static_cast<int>(event.Policy()));
    for (const auto& item : event.Items()) {
      flat::PutText(out, item.group);
      flat::PutText(out, item.key);
      // Passed with its length, so the value's end does not depend on a terminating zero.
      flat::PutText(out, item.value.data(), item.value.size());
      flat::PutInt(out, static_cast<int>(item.privacy));
    }
    PushTo(*impl_, out);
  }

 private:
  std::shared_ptr<Impl> impl_;
};

// A group record: its flat form grows with each pair and goes to the queue
// when the record is released.
class ExporterGroup final : public moxcore::UsageLoggerGroup {
 public:
  // `detail` is null for a plain group. It is read only during construction and its bytes are
  // copied into `flat_`, so the caller's string may go away afterwards.
  ExporterGroup(std::shared_ptr<Impl> impl, const char* area, const char* groupName, const char* eventName,
                const moxcore::UTF8String* detail)
      : impl_(std::move(impl)) {
    flat_.reserve(kFlatReserve);
    flat::Begin(flat_, flat::Kind::Group);
    flat::PutText(flat_, area);
    flat::PutText(flat_, groupName);
    // Tells an absent detail (0) from one that is present but empty (1); the text written for both
    // is the same.
    flat::PutInt(flat_, detail != nullptr ? 1 : 0);
    flat::PutText(flat_, eventName);
    if (detail != nullptr) {
      flat::PutText(flat_, detail->data(), detail->size());
    } else {
      // Keeps the detail's place filled, so that the pairs start after the same five fields in
      // both cases.
      flat::PutText(flat_, "", 0);
    }
  }
  // Runs on whichever thread drops the last reference. A group that never got a pair is queued
  // too, with its five leading fields alone. `impl_` is still valid here, since members are
  // destroyed after this body.
  ~ExporterGroup() override {
    // Complete when released; a destructor must not throw, and the queue
    // counts what it could not take.
    try {
      PushTo(*impl_, flat_);
    } catch (...) {
    }
  }
  // Stored as text, so the flat form does not show whether a value came in as a bool or as the
  // string "true". A string literal given as the value would select this overload and not the one
  // below, because pointer to bool is a standard conversion and ranks ahead of building a
  // UTF8String.
  void Add(const char* key, bool value) override {
    flat::PutText(flat_, key);
    flat::PutText(flat_, value ? "true" : "false");
  }
  // Pairs are appended in call order, and a repeated key gives a second pair. `flat_` has no lock,
  // so calls on one group must not overlap.
  void Add(const char* key, const moxcore::UTF8String& value) override {
    flat::PutText(flat_, key);
    flat::PutText(flat_, value.data(), value.size());
  }

 private:
  std::shared_ptr<Impl> impl_;
  std::string flat_;
};

// Each group gets its own share of the Impl and can therefore outlive the logger that made it.
class ExporterUsageLogger final : public moxcore::UsageLogger {
 public:
  explicit ExporterUsageLogger(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateGroup(const char* area, const char* groupName) override {
    return std::make_shared<ExporterGroup>(impl_, area, groupName, "", nullptr);
  }
  // The event name comes before the group name here, but ExporterGroup takes the group name first.
  // Both are `const char*`, so the compiler would not notice a swap.
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateEventGroup(const char* area, const char* eventName,
                                                              const char* groupName,
                                                              const moxcore::UTF8String& detail) override {
    return std::make_shared<ExporterGroup>(impl_, area, groupName, eventName, &detail);
  }
  // Complete in one call, so it is queued at once, unlike a group, which waits for its release.
  void LogEvent(const char* area, const char* name, const moxcore::UTF8String& value,
                const moxcore::UTF8String& detail) override {
    std::string out;
    flat::Begin(out, flat::Kind::Record);
    flat::PutText(out, area);
    flat::PutText(out, name);
    flat::PutText(out, value.data(), value.size());
    flat::PutText(out, detail.data(), detail.size());
    PushTo(*impl_, out);
  }

 private:
  std::shared_ptr<Impl> impl_;
};

// Lets only markers through. Events, records and groups have their own way into the queue by the
// sink and the logger above; activities and tasks are dropped here as well.
class ExporterMarkerObserver final : public host::Observer {
 public:
  explicit ExporterMarkerObserver(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  void OnEvent(const host::EventOutput&) override {}
  void OnRecord(const host::RecordOutput&) override {}
  void OnGroup(const host::GroupOutput&) override {}
  void OnMarker(const host::MarkerOutput& marker) override {
    std::string out;
    flat::Flatten(marker, out);
    PushTo(*impl_, out);
  }
  void OnActivity(const host::ActivityOutput&) override {}
  void OnTask(const host::TaskOutput&) override {}

 private:
  std::shared_ptr<Impl> impl_;
};

// Calls the sinks in list order on the reporting thread. The list is fixed at construction, so
// walking it needs no lock. An exception from one sink reaches the caller and the sinks after it
// are not called.
class FanOutSink final : public moxappsupport::EventSink {
 public:
  explicit FanOutSink(std::vector<std::shared_ptr<moxappsupport::EventSink>> sinks) : sinks_(std::move(sinks)) {}
  void OnEvent(const moxappsupport::QELEvent& event) override {
    for (const auto& sink : sinks_) {
      if (sink) sink->OnEvent(event);
    }
  }

 private:
  const std::vector<std::shared_ptr<moxappsupport::EventSink>> sinks_;
};

// Has no null check, because Collect passes in only groups that exist. Destroying it gives up its
// share of each group, and that is what lets an ExporterGroup complete and queue its record.
class FanOutGroup final : public moxcore::UsageLoggerGroup {
 public:
  explicit FanOutGroup(std::vector<std::shared_ptr<moxcore::UsageLoggerGroup>> groups) : groups_(std::move(groups)) {}
  void Add(const char* key, bool value) override {
    for (const auto& group : groups_) group->Add(key, value);
  }
  void Add(const char* key, const moxcore::UTF8String& value) override {
    for (const auto& group : groups_) group->Add(key, value);
  }

 private:
  std::vector<std::shared_ptr<moxcore::UsageLoggerGroup>> groups_;
};

class FanOutLogger final : public moxcore::UsageLogger {
 public:
  explicit FanOutLogger(std::vector<std::shared_ptr<moxcore::UsageLogger>> loggers) : loggers_(std::move(loggers)) {}
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateGroup(const char* area, const char* groupName) override {
    return Collect([&](moxcore::UsageLogger& logger) { return logger.CreateGroup(area, groupName); });
  }
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateEventGroup(const char* area, const char* eventName,
                                                              const char* groupName,
                                                              const moxcore::UTF8String& detail) override {
    return Collect(
        [&](moxcore::UsageLogger& logger) { return logger.CreateEventGroup(area, eventName, groupName, detail); });
  }
  void LogEvent(const char* area, const char* name, const moxcore::UTF8String& value,
                const moxcore::UTF8String& detail) override {
    for (const auto& logger : loggers_) {
      if (logger) logger->LogEvent(area, name, value, detail);
    }
  }

 private:
  // Asks each logger for its group and leaves out null loggers and null answers. With three
  // entries, one of them null and one answering null, the result is a FanOutGroup around a single
  // group.
  template <typename Create>
  std::shared_ptr<moxcore::UsageLoggerGroup> Collect(Create create) {
    std::vector<std::shared_ptr<moxcore::UsageLoggerGroup>> groups;
    for (const auto& logger : loggers_) {
      if (!logger) continue;
      if (auto group = create(*logger)) groups.push_back(std::move(group));
    }
    // Null when no logger made a group, so callers must be ready for a null group from a fan-out.
    if (groups.empty()) return nullptr;
    return std::make_shared<FanOutGroup>(std::move(groups));
  }

  const std::vector<std::shared_ptr<moxcore::UsageLogger>> loggers_;
};

class FanOutHostObserver final : public moxcore::host::Observer {
 public:
  explicit FanOutHostObserver(std::vector<std::shared_ptr<moxcore::host::Observer>> observers)
      : observers_(std::move(observers)) {}
  void OnEvent(const moxcore::host::EventOutput& event) override {
    Each([&](moxcore::host::Observer& o) { o.OnEvent(event); });
  }
  void OnRecord(const moxcore::host::RecordOutput& record) override {
    Each([&](moxcore::host::Observer& o) { o.OnRecord(record); });
  }
  void OnGroup(const moxcore::host::GroupOutput& group) override {
    Each([&](moxcore::host::Observer& o) { o.OnGroup(group); });
  }
  void OnMarker(const moxcore::host::MarkerOutput& marker) override {
    Each([&](moxcore::host::Observer& o) { o.OnMarker(marker); });
  }
  void OnActivity(const moxcore::host::ActivityOutput& activity) override {
    Each([&](moxcore::host::Observer& o) { o.OnActivity(activity); });
  }
  void OnTask(const moxcore::host::TaskOutput& task) override {
    Each([&](moxcore::host::Observer& o) { o.OnTask(task); });
  }
  // ExporterMarkerObserver does not override this one, so for it the call ends in the base class's
  // version.
  void OnLockTimeout(const char* name) override {
    Each([&](moxcore::host::Observer& o) { o.OnLockTimeout(name); });
  }

 private:
  // Runs `call` on each observer that is not null, in list order and before returning, which is
  // why the lambdas above may capture their arguments by reference.
  template <typename Call>
  void Each(const Call& call) {
    for (const auto& observer : observers_) {
      if (observer) call(*observer);
    }
  }

  const std::vector<std::shared_ptr<moxcore::host::Observer>> observers_;
};

}  // namespace

// Each call makes a new object, but all of them feed the one queue of this exporter.
std::shared_ptr<moxappsupport::EventSink> Exporter::EventSink() { return std::make_shared<ExporterEventSink>(impl_); }
std::shared_ptr<moxcore::UsageLogger> Exporter::UsageLogger() { return std::make_shared<ExporterUsageLogger>(impl_); }
std::shared_ptr<host::Observer> Exporter::TrailMarkerObserver() {
  return std::make_shared<ExporterMarkerObserver>(impl_);
}

// Null entries are allowed and skipped; an empty list gives a sink that does nothing.
std::shared_ptr<moxappsupport::EventSink> FanOutEventSink(
    std::vector<std::shared_ptr<moxappsupport::EventSink>> sinks) {
  return std::make_shared<FanOutSink>(std::move(sinks));
}
// An empty list still gives a usable logger: LogEvent does nothing and both ways of creating a
// group return null.
std::shared_ptr<moxcore::UsageLogger> FanOutUsageLogger(std::vector<std::shared_ptr<moxcore::UsageLogger>> loggers) {
  return std::make_shared<FanOutLogger>(std::move(loggers));
}
std::shared_ptr<moxcore::host::Observer> FanOutObserver(
    std::vector<std::shared_ptr<moxcore::host::Observer>> observers) {
  return std::make_shared<FanOutHostObserver>(std::move(observers));
}

}  // namespace VelmarkOtlp

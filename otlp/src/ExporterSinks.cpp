// What an application installs for the module: the exporter's event sink,
// usage logger and trail-marker observer, which copy each output into the
// exporter's queue; and the fan-outs that hand each output to several.

#include <utility>
#include <vector>

#include "VelmarkOtlp/Exporter.h"
#include "VelmarkOtlp/detail/ExporterImpl.h"
#include "moxappsupport/QELEvent.h"
#include "moxcore/HostObserver.h"
#include "moxcore/UsageLogger.h"

namespace VelmarkOtlp {

namespace host = moxcore::host;

namespace {

using Impl = Exporter::Impl;

class ExporterEventSink final : public moxappsupport::EventSink {
 public:
  explicit ExporterEventSink(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  void OnEvent(const moxappsupport::QELEvent& event) override {
    host::EventOutput output;
    output.domain = event.Domain() ? event.Domain() : "";
    output.category = event.Category() ? event.Category() : "";
    output.kind = event.Kind() ? event.Kind() : "";
    output.eventName = event.EventName() ? event.EventName() : "";
    output.policy = static_cast<int>(event.Policy());
    output.items.reserve(event.Items().size());
    for (const auto& item : event.Items()) {
      output.items.push_back({item.group ? item.group : "", item.key ? item.key : "", moxcore::ToStdString(item.value),
                              static_cast<int>(item.privacy)});
    }
    PushTo(*impl_, std::move(output));
  }

 private:
  std::shared_ptr<Impl> impl_;
};

class ExporterGroup final : public moxcore::UsageLoggerGroup {
 public:
  ExporterGroup(std::shared_ptr<Impl> impl, host::GroupOutput output)
      : impl_(std::move(impl)), output_(std::move(output)) {}
  ~ExporterGroup() override {
    // Complete when released; a destructor must not throw, and the queue
    // counts what it could not take.
    try {
      PushTo(*impl_, std::move(output_));
    } catch (...) {
    }
  }
  void Add(const char* key, bool value) override {
    output_.pairs.emplace_back(key ? key : "", value ? "true" : "false");
  }
  void Add(const char* key, const moxcore::UTF8String& value) override {
    output_.pairs.emplace_back(key ? key : "", moxcore::ToStdString(value));
  }

 private:
  std::shared_ptr<Impl> impl_;
  host::GroupOutput output_;
};

class ExporterUsageLogger final : public moxcore::UsageLogger {
 public:
  explicit ExporterUsageLogger(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateGroup(const char* area, const char* groupName) override {
    host::GroupOutput output;
    output.area = area ? area : "";
    output.group = groupName ? groupName : "";
    return std::make_shared<ExporterGroup>(impl_, std::move(output));
  }
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateEventGroup(const char* area, const char* eventName,
                                                              const char* groupName,
                                                              const moxcore::UTF8String& detail) override {
    host::GroupOutput output;
    output.area = area ? area : "";
    output.group = groupName ? groupName : "";
    output.isEventGroup = true;
    output.eventName = eventName ? eventName : "";
    output.detail = moxcore::ToStdString(detail);
    return std::make_shared<ExporterGroup>(impl_, std::move(output));
  }
  void LogEvent(const char* area, const char* name, const moxcore::UTF8String& value,
                const moxcore::UTF8String& detail) override {
    host::RecordOutput record;
    record.area = area ? area : "";
    record.name = name ? name : "";
    record.value = moxcore::ToStdString(value);
    record.detail = moxcore::ToStdString(detail);
    PushTo(*impl_, std::move(record));
  }

 private:
  std::shared_ptr<Impl> impl_;
};

class ExporterMarkerObserver final : public host::Observer {
 public:
  explicit ExporterMarkerObserver(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  void OnEvent(const host::EventOutput&) override {}
  void OnRecord(const host::RecordOutput&) override {}
  void OnGroup(const host::GroupOutput&) override {}
  void OnMarker(const host::MarkerOutput& marker) override { PushTo(*impl_, marker); }
  void OnActivity(const host::ActivityOutput&) override {}
  void OnTask(const host::TaskOutput&) override {}

 private:
  std::shared_ptr<Impl> impl_;
};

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
  template <typename Create>
  std::shared_ptr<moxcore::UsageLoggerGroup> Collect(Create create) {
    std::vector<std::shared_ptr<moxcore::UsageLoggerGroup>> groups;
    for (const auto& logger : loggers_) {
      if (!logger) continue;
      if (auto group = create(*logger)) groups.push_back(std::move(group));
    }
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
  void OnLockTimeout(const char* name) override {
    Each([&](moxcore::host::Observer& o) { o.OnLockTimeout(name); });
  }

 private:
  template <typename Call>
  void Each(const Call& call) {
    for (const auto& observer : observers_) {
      if (observer) call(*observer);
    }
  }

  const std::vector<std::shared_ptr<moxcore::host::Observer>> observers_;
};

}  // namespace

std::shared_ptr<moxappsupport::EventSink> Exporter::EventSink() { return std::make_shared<ExporterEventSink>(impl_); }
std::shared_ptr<moxcore::UsageLogger> Exporter::UsageLogger() { return std::make_shared<ExporterUsageLogger>(impl_); }
std::shared_ptr<host::Observer> Exporter::TrailMarkerObserver() {
  return std::make_shared<ExporterMarkerObserver>(impl_);
}

std::shared_ptr<moxappsupport::EventSink> FanOutEventSink(
    std::vector<std::shared_ptr<moxappsupport::EventSink>> sinks) {
  return std::make_shared<FanOutSink>(std::move(sinks));
}
std::shared_ptr<moxcore::UsageLogger> FanOutUsageLogger(std::vector<std::shared_ptr<moxcore::UsageLogger>> loggers) {
  return std::make_shared<FanOutLogger>(std::move(loggers));
}
std::shared_ptr<moxcore::host::Observer> FanOutObserver(
    std::vector<std::shared_ptr<moxcore::host::Observer>> observers) {
  return std::make_shared<FanOutHostObserver>(std::move(observers));
}

}  // namespace VelmarkOtlp

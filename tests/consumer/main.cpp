// Built against the production headers of an installed Velmark only (the
// testing kit and the host controls are not installed beside them): installs
// its own event sink and usage logger, sends one kernel-loading event and one
// record, and checks that both arrived complete.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "Velmark/Velmark.h"
#include "Velmark/Version.h"
#include "moxappsupport/QELEvent.h"
#include "moxcore/UsageLogger.h"

#if !defined(VELMARK_VERSION_MAJOR) || !defined(VELMARK_VERSION_MINOR) || !defined(VELMARK_VERSION_PATCH)
#error "Velmark/Version.h defines no version"
#endif

namespace {

// Keeps a running count but only the latest event's name and item count, so the check in main fits
// only when the expected event is the last one delivered.
class Sink final : public moxappsupport::EventSink {
 public:
  void OnEvent(const moxappsupport::QELEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++events;
    name = event.EventName();
    items = event.Items().size();
  }
  std::mutex mutex;
  int events = 0;
  std::string name;
  std::size_t items = 0;
};

// Drops what is added. The logger below returns such a group rather than null, and main looks at
// plain records only.
class NoGroup final : public moxcore::UsageLoggerGroup {
 public:
  void Add(const char*, bool) override {}
  void Add(const char*, const moxcore::UTF8String&) override {}
};

class Logger final : public moxcore::UsageLogger {
 public:
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateGroup(const char*, const char*) override {
    return std::make_shared<NoGroup>();
  }
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateEventGroup(const char*, const char*, const char*,
                                                              const moxcore::UTF8String&) override {
    return std::make_shared<NoGroup>();
  }
  void LogEvent(const char* area, const char* name, const moxcore::UTF8String& value,
                const moxcore::UTF8String&) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The closing semicolon ends the value, so a search for "NumCUDADevices=2;" does not match a
    // record of 20.
    records += std::string(area) + "/" + name + "=" + moxcore::ToStdString(value) + ";";
  }
  std::mutex mutex;
  std::string records;
};

}  // namespace

int main() {
  auto sink = std::make_shared<Sink>();
  auto logger = std::make_shared<Logger>();
  // Both go in before Initialize, so that nothing reported from there on is missed.
  moxappsupport::QELUsageLogger::Install(sink);
  moxcore::UsageLogger::Install(logger);

  Velmark::Initialize();
  // Initialize may report events of its own; the check below counts from here.
  const int eventsAfterInitialize = sink->events;
  Velmark::LogKernelLoadingComplete("CUDA", 0, 42, 250.5f);
  Velmark::LogLogicalDeviceCount(2);
  Velmark::Terminate();
  // The local shared pointers keep both objects alive after this, so their contents can still be
  // read.
  moxappsupport::QELUsageLogger::Install(nullptr);
  moxcore::UsageLogger::Install(nullptr);

  // The count must be exactly one above the baseline: a further event from the device count or
  // from Terminate fails here too.
  if (sink->events != eventsAfterInitialize + 1 || sink->name != "load-gpu-kernels-all" || sink->items != 4) {
    std::fprintf(stderr, "velmark-consumer: expected one complete load-gpu-kernels-all event, got %d (%s)\n",
                 sink->events - eventsAfterInitialize, sink->name.c_str());
    return 1;
  }
  if (logger->records.find("GPUConfiguration/NumCUDADevices=2;") == std::string::npos) {
    std::fprintf(stderr, "velmark-consumer: record missing; the logger has \"%s\"\n", logger->records.c_str());
    return 1;
  }
  std::printf("velmark-consumer: Velmark %s, %s with %zu items\n", VELMARK_VERSION_STRING, sink->name.c_str(),
              sink->items);
  // The preprocessor check above covers the three numbers but not the string, so an empty string
  // fails the run here.
  return std::strcmp(VELMARK_VERSION_STRING, "") == 0 ? 1 : 0;
}

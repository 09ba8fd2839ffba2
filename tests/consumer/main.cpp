// Loads the installed module with the reference host, sends one kernel-loading
// event and checks that the host received it complete.
#include <cstdio>
#include <memory>
#include <string>

#include "Velmark/Velmark.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"

namespace {

class EventCatcher : public moxcore::host::Observer {
 public:
  void OnEvent(const moxcore::host::EventOutput& event) override {
    ++events;
    last = event;
  }
  void OnRecord(const moxcore::host::RecordOutput&) override {}
  void OnGroup(const moxcore::host::GroupOutput&) override {}
  void OnMarker(const moxcore::host::MarkerOutput&) override {}
  void OnActivity(const moxcore::host::ActivityOutput&) override {}
  void OnTask(const moxcore::host::TaskOutput&) override {}

  int events = 0;
  moxcore::host::EventOutput last;
};

}  // namespace

int main() {
  auto catcher = std::make_shared<EventCatcher>();
  moxcore::host::ResetHost();
  moxcore::host::SetObserver(catcher);

  Velmark::Initialize();
  catcher->events = 0;
  Velmark::LogKernelLoadingComplete("CUDA", 0, 42, 250.5f);
  Velmark::Terminate();
  moxcore::host::SetObserver(nullptr);

  if (catcher->events != 1 || catcher->last.eventName != "load-gpu-kernels-all" || catcher->last.items.size() != 4) {
    std::fprintf(stderr, "velmark-consumer: expected one complete load-gpu-kernels-all event, got %d events\n",
                 catcher->events);
    return 1;
  }
  std::printf("velmark-consumer: %s with %zu items\n", catcher->last.eventName.c_str(), catcher->last.items.size());
  return 0;
}

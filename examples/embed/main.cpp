// A host application embedding Velmark: its own event sink and usage logger
// receive everything the module reports (and, when OTEL_EXPORTER_OTLP_ENDPOINT
// names a Collector, the OTLP exporter beside them), a render thread feeds
// real frame blit times, and the session ends with a flush and Terminate.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "Analytics.h"
#include "DisplayPipeline.h"
#include "Velmark/Velmark.h"
#include "VelmarkOtlp/Exporter.h"
#include "moxappsupport/QELEvent.h"
#include "moxcore/Executor.h"
#include "moxcore/HostObserver.h"
#include "moxcore/UsageLogger.h"

namespace {

// Copies one 1920x1080 RGBA frame and answers how long it took.
embed::Frame BlitFrame(std::vector<char>& source, std::vector<char>& target) {
  const auto start = std::chrono::steady_clock::now();
  std::memcpy(target.data(), source.data(), source.size());
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return embed::Frame{took.count(), target[0] == source[0] ? Velmark::Device : Velmark::DeviceInteropFailure};
}

}  // namespace

int main() {
  // 1. The application's analytics pipeline receives events and records;
  //    with a Collector configured, the OTLP exporter receives them too
  //    (and the trail markers), configured by the OTEL_* variables.
  std::shared_ptr<moxappsupport::EventSink> sink = std::make_shared<embed::StreamEventSink>(std::cout);
  std::shared_ptr<moxcore::UsageLogger> logger = std::make_shared<embed::StreamUsageLogger>(std::cout);
  std::unique_ptr<VelmarkOtlp::Exporter> exporter;
  if (std::getenv("OTEL_EXPORTER_OTLP_ENDPOINT") != nullptr) {
    exporter = std::make_unique<VelmarkOtlp::Exporter>(VelmarkOtlp::Options::FromEnvironment());
    sink = VelmarkOtlp::FanOutEventSink({sink, exporter->EventSink()});
    logger = VelmarkOtlp::FanOutUsageLogger({logger, exporter->UsageLogger()});
    moxcore::host::SetObserver(exporter->TrailMarkerObserver());
  }
  moxappsupport::QELUsageLogger::Install(sink);
  moxcore::UsageLogger::Install(logger);

  // 2. A session: the GPU and monitor, then 240 frames from a render thread.
  Velmark::Initialize();
  embed::DisplayPipeline display({"GPU 0", 8ull << 30, "CUDA", 0, "Vendor", "discrete", 12.2, false, 8.6, 32},
                                 {"Monitor 1", 3840, 2160, 60, true}, "OpenGL");
  display.Start();
  std::vector<char> source(1920 * 1080 * 4, 1), target(source.size());
  display.RenderOnThread(240, [&](int) { return BlitFrame(source, target); });

  // 3. Report the aggregates, end the session, wait for tasks the module
  //    posted, and let the services go before main returns.
  display.Flush();
  Velmark::Terminate();
  moxcore::threads::DrainExecutors();
  moxappsupport::QELUsageLogger::Install(nullptr);
  moxcore::UsageLogger::Install(nullptr);
  // 4. Send what is still queued, within five seconds.
  if (exporter) {
    moxcore::host::SetObserver(nullptr);
    if (!exporter->Shutdown(std::chrono::seconds(5))) {
      std::fprintf(stderr, "not everything reached the Collector: %s\n", exporter->GetStats().lastError.c_str());
    }
  }
  std::printf("Velmark %s: session reported\n", VELMARK_VERSION_STRING);
  return 0;
}

// Cost of composing GPU reports with the reference host's usage logger and
// event sink installed but no observer, so every output is built and then
// discarded by the host.
//
// BM_LogVXDevice (one ten-key group record and one 19-item event) is held
// against BM_SnprintfBaseline, which formats the same 29 values with snprintf
// into std::strings kept in a std::vector: the goal is at most 0.8 times the
// baseline's time. BM_LogKernelLoadingComplete shows the switch's cost: off,
// a call is one settings read.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Velmark/Velmark.h"
#include "moxcore/DebugDatabase.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"

namespace {

struct DeviceArgs {
  std::string deviceName = "GPU A";
  std::uint64_t totalMemoryBytes = 8589934592ull;
  std::string framework = "CUDA";
  unsigned int deviceIndex = 0;
  std::string vendor = "Vendor";
  std::string deviceType = "discrete";
  double version = 7.5;
  bool integrated = false;
  double computeCapability = 8.6;
  int instructionWidth = 32;
};

void DiscardingHost() {
  moxcore::host::ResetHost();
  moxcore::host::SetObserver(nullptr);
}

void BM_LogVXDevice(benchmark::State& state) {
  DiscardingHost();
  const DeviceArgs a;
  for (auto _ : state) {
    Velmark::LogVXDevice(a.deviceName, a.totalMemoryBytes, a.framework, a.deviceIndex, a.vendor, a.deviceType,
                         a.version, a.integrated, a.computeCapability, a.instructionWidth);
  }
}
BENCHMARK(BM_LogVXDevice);

// The 29 values of LogVXDevice's record and event, in their order, each
// formatted on its own.
void BM_SnprintfBaseline(benchmark::State& state) {
  const DeviceArgs a;
  for (auto _ : state) {
    std::vector<std::string> texts;
    texts.reserve(29);
    char buffer[512];
    const auto text = [&](const std::string& value) {
      texts.emplace_back(buffer, std::snprintf(buffer, sizeof buffer, "%s", value.c_str()));
    };
    const auto u64 = [&](std::uint64_t value) {
      texts.emplace_back(buffer, std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value)));
    };
    const auto u32 = [&](unsigned int value) {
      texts.emplace_back(buffer, std::snprintf(buffer, sizeof buffer, "%u", value));
    };
    const auto f64 = [&](double value) {
      texts.emplace_back(buffer, std::snprintf(buffer, sizeof buffer, "%1.*lg", 17, value));
    };
    const auto i32 = [&](int value) { texts.emplace_back(buffer, std::snprintf(buffer, sizeof buffer, "%i", value)); };
    const auto flag = [&](bool value) { texts.emplace_back(value ? "true" : "false"); };
    // Record.
    text(a.deviceName), u64(a.totalMemoryBytes), text(a.framework), u32(a.deviceIndex), text(a.vendor);
    text(a.deviceType), f64(a.version), flag(a.integrated), f64(a.computeCapability), i32(a.instructionWidth);
    // Event.
    text(a.deviceName), text(a.deviceName), text(a.framework), text(a.framework);
    u64(a.totalMemoryBytes), u64(a.totalMemoryBytes), u32(a.deviceIndex), u32(a.deviceIndex);
    text(a.vendor), text(a.vendor), text(a.deviceType), text(a.deviceType), f64(a.version), f64(a.version);
    flag(a.integrated), flag(a.integrated), f64(a.computeCapability), f64(a.computeCapability);
    i32(a.instructionWidth);
    benchmark::DoNotOptimize(texts.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SnprintfBaseline);

// Argument 1: the enable switch on; 0: off.
void BM_LogKernelLoadingComplete(benchmark::State& state) {
  DiscardingHost();
  moxcore::DebugDatabase::Instance().SetEntry(moxcore::UTF8String("Velmark.EnableQELLogging"),
                                              moxcore::UTF8String(state.range(0) != 0 ? "true" : "false"));
  const std::string framework = "CUDA";
  for (auto _ : state) Velmark::LogKernelLoadingComplete(framework, 0, 42, 250.5f);
  moxcore::host::ResetHost();
}
BENCHMARK(BM_LogKernelLoadingComplete)->ArgName("switch")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();

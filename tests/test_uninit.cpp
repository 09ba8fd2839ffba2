// Every exported function, called before Initialize, inside a session and
// after Terminate, with and without a usage logger and with the enable switch
// on and off. Nothing may crash, and every output must follow the rules of
// gating (events only with the switch on, except "monitor-detected"),
// placement (no record without a logger, nested events only with one) and
// session (aggregates only between Initialize and Terminate).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ExportedApi.h"
#include "HostTest.h"
#include "Velmark/Velmark.h"
#include "moxcore/HostControl.h"

namespace {

using velmark_test::HostTest;

enum class Phase { BeforeInitialize, InSession, AfterTerminate };

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::BeforeInitialize:
      return "before Initialize";
    case Phase::InSession:
      return "between Initialize and Terminate";
    case Phase::AfterTerminate:
      return "after Terminate";
  }
  return "";
}

struct Mode {
  const char* name;
  bool logger;
  bool switchOn;
};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The line without its values: "event D/C/K/NAME", "record AREA/NAME",
// "group AREA/GROUP", "eventgroup AREA/EVENT/GROUP", "marker KEY",
// "task EXECUTOR" or the whole activity line.
std::string LineKey(const std::string& line) {
  std::string::size_type end = std::string::npos;
  if (StartsWith(line, "event ")) {
    end = line.find(" policy=");
  } else if (StartsWith(line, "record ") || StartsWith(line, "marker ")) {
    end = line.find('=');
  } else if (StartsWith(line, "eventgroup ")) {
    end = line.find(" detail=");
  } else if (StartsWith(line, "group ")) {
    end = line.find(" |");
  } else if (StartsWith(line, "task ")) {
    end = line.find(" arg=");
  }
  return line.substr(0, end);
}

using Tally = std::map<std::string, int>;

// Outputs of one call of everything that the test can predict exactly.
Tally ExpectedTally(const Mode& mode, Phase phase, bool benchmarkWithoutLogger) {
  const bool log = mode.logger;
  const bool on = mode.switchOn;
  const bool session = phase == Phase::InSession;
  Tally tally;
  const auto add = [&tally](bool when, const char* key, int count = 1) {
    if (when) tally[key] += count;
  };
  // LogRemoteSession, and once more from Initialize inside the session.
  const int remoteReports = session ? 2 : 1;
  add(log, "record SystemConfiguration/RemoteSession", remoteReports);
  add(on, "event APP/Hardware/info/remote-os-session", remoteReports);
  // Session aggregates.
  add(session && log, "group GPUConfiguration/display_renderer_interop");
  add(session && log && on, "event OPERATIONAL/Performance/info/aggregated-display-renderer-interaction");
  add(session && on, "event OPERATIONAL/Performance/info/aggregated-blit-performance");
  add(session && log, "group GPUConfiguration/frame_blit_time");
  // GPU configuration.
  add(log, "group GPUConfiguration/gpu_device");
  add(on, "event APP/Hardware/info/gpu-logical-device");
  add(log, "record GPUConfiguration/NumCUDADevices");
  add(on, "event APP/Hardware/failure/gpu-sniffer");
  add(log, "group GPUConfiguration/vx_benchmark_results");
  add(log && on, "event APP/Startup/complete/gpu-benchmark");
  add(benchmarkWithoutLogger, "task pre-termination");
  add(log, "group GPUConfiguration/gpu_experiments");
  add(log, "record ProjectCreated/AcceleratedRendererID");
  add(log, "eventgroup Project/RendererChanged/project_renderer_changed");
  add(on, "event PROJECTS/Settings/set/project-renderer", 2);
  add(true, "marker gpu-renderer");
  add(log, "record GPUConfiguration/Stability", 2);
  add(on, "event OPERATIONAL/Performance/success/tdr-detected");
  add(on, "event OPERATIONAL/Performance/success/tdr-recovery");
  add(true, "marker gpu-env");
  // Kernel loading.
  add(on, "event APP/Module/info/gpu-kernel-load-excessive");
  add(on, "event APP/Module/complete/gpu-kernel-call");
  add(on, "event APP/Module/complete/load-gpu-kernels-all");
  add(on, "event APP/Module/failure/gpu-kernel-not-preloaded");
  add(true, "activity begin VX::KernelLoad");
  add(true, "activity end VX::KernelLoad");
  // Display.
  add(on, "event APP/Hardware/success/initialize-display-framework");
  add(on, "event APP/Hardware/failure/initialize-display-framework");
  add(true, "event APP/Hardware/info/monitor-detected");
  add(log, "group GPUConfiguration/display_profile");
  add(log && on, "event APP/Hardware/info/display-profile");
  add(log, "group GPUConfiguration/display_device");
  add(log && on, "event APP/Hardware/info/display-device");
  add(true, "marker gpu-display");
  add(true, "marker gpu-different-adapter");
  return tally;
}

// Reports made at most once per process (or with a process-wide retry
// budget): how many may appear in one call of everything.
Tally OncePerProcessLimits(const Mode& mode) {
  const int log = mode.logger ? 1 : 0;
  const int logOn = mode.logger && mode.switchOn ? 1 : 0;
  return {
      {"group GPUConfiguration/gpu_sniffer_results", log}, {"event APP/Hardware/success/gpu-sniffer", logOn},
      {"group GPUConfiguration/physical_gpu_device", log}, {"event APP/Hardware/info/gpu-physical-device", logOn},
      {"record GPUConfiguration/NumPhysicalDevices", log}, {"task cpu-bound", 1 - log},
  };
}

// What the tallies name in the mode and phase where everything reports: an
// output outside it comes from a function CallEverything does not call.
const std::set<std::string>& PredictedKeys() {
  static const std::set<std::string> keys = [] {
    std::set<std::string> predicted;
    const Mode everything{"", true, true};
    for (const auto& entry : ExpectedTally(everything, Phase::InSession, true)) predicted.insert(entry.first);
    for (const auto& entry : OncePerProcessLimits(everything)) predicted.insert(entry.first);
    return predicted;
  }();
  return keys;
}

std::size_t RegistrySize(std::vector<std::string>* names) {
  const Velmark::Accumulator::RegistryLock lock;
  const Velmark::Accumulator::GroupRegistry& registry = Velmark::Accumulator::GetGroupManager();
  for (const auto& entry : registry) names->push_back(entry.first);
  return registry.size();
}

class Uninit : public HostTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    moxcore::host::SetUsageLoggerPresent(GetParam().logger);
    if (!GetParam().switchOn) SetSwitch("false");
    moxcore::host::SetRemoteSession(true);
    moxcore::host::SetOSComponents({{"GPU A", "31.0.15"}});
  }

  // Calls every exported function but Initialize and checks what the
  // readers answer; the outputs are left in the recorder.
  static void CallEverything(Phase phase, bool benchmarkWithoutLogger) {
    const bool session = phase == Phase::InSession;
    const Velmark::Guid cuda("3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F62", 36);
    const Velmark::Guid other("00112233-4455-6677-8899-AABBCCDDEEFF", 36);
    const Velmark::Guid nil;

    Velmark::LogRemoteSession();

    std::vector<std::string> groups;
    if (session) {
      EXPECT_EQ(RegistrySize(&groups), 3u);
      std::sort(groups.begin(), groups.end());
      EXPECT_EQ(groups, (std::vector<std::string>{"InteropLogging", "SessionLogging", "frame_blit_time"}));
    } else {
      EXPECT_EQ(RegistrySize(&groups), 0u);
    }

    const auto key = Velmark::SessionKey0;
    const auto unknownKey = static_cast<Velmark::SessionLogKey>(7);
    Velmark::LogSessionValue(key, 2.5);
    Velmark::LogSessionValue(unknownKey, 1.0);
    const auto sampled = Velmark::GetSessionLoggingValue(key);
    EXPECT_EQ(sampled.has_value(), session);
    if (sampled) {
      EXPECT_EQ(sampled->GetCount(), 1u);
      EXPECT_EQ(sampled->GetMax(), 2.5);
    }
    EXPECT_FALSE(Velmark::GetSessionLoggingValue(unknownKey).has_value());
    Velmark::ResetSessionLogging();
    const auto reset = Velmark::GetSessionLoggingValue(key);
    EXPECT_EQ(reset.has_value(), session);
    if (reset) {
      EXPECT_EQ(reset->GetCount(), 0u);
    }

    Velmark::LogSurfaceInterop(Velmark::Device);
    Velmark::LogSurfaceInterop(static_cast<Velmark::SurfaceRendererInteropResult>(6));
    Velmark::LogSurfaceInterop(static_cast<Velmark::SurfaceRendererInteropResult>(-1));
    Velmark::FlushInteropLogging(moxcore::UTF8String("DirectX"), moxcore::UTF8String("CUDA"));

    Velmark::LogTimeInBucket(16.0);
    Velmark::LogTimeInBucket(std::numeric_limits<double>::quiet_NaN());
    Velmark::LogTimeInBucket(-1.0);
    Velmark::LogTimeInBucket(20000.0);
    Velmark::FlushTimeBucketLogging();

    Velmark::LogVXDevice("GPU A", 8ull << 30, "CUDA", 0, "Maker", "discrete", 12.0, false, 8.6, 32);
    Velmark::LogPhysicalDevices();
    Velmark::LogLogicalDeviceCount(2);
    Velmark::LogGPUSniffer(0x31, 3, 0, 120.5f, 60.25f);
    Velmark::LogGPUSnifferFailure("timeout", "failed", 1);
    // Without a logger the benchmark blocks its caller for one retry wait, so
    // it is called so only once per mode; the posted retry stays queued.
    const Velmark::VXBenchmarkData benchmark;
    if (GetParam().logger || benchmarkWithoutLogger) Velmark::LogVXBenchmark("GPU A", "CUDA", 1, 1.5f, 2.5f, benchmark);
    Velmark::VXExperimentData experiment;
    experiment.name = "copy";
    Velmark::LogVXExperiments("GPU A", "CUDA", experiment);

    Velmark::LogNewProjectRenderer(cuda, nil);
    Velmark::LogSwitchRenderer(cuda, other);
    Velmark::LogSwitchRenderer(other, other);
    Velmark::LeaveTrailForCurrentRenderer(other);

    Velmark::LogTDREvent(-5, "reset");
    Velmark::LogTDRRecovery(0, "");
    Velmark::LeaveTrailForSystemGPUType(true, false);

    Velmark::BeginKernelLoadingActivity();
    Velmark::LogExcessiveLoadTime("CUDA", 0, "blur", 900.0f, 500.0f);
    Velmark::LogFindModuleOrder("CUDA", 0, "blur", 1);
    Velmark::LogKernelLoadingComplete("CUDA", 0, 42, 250.5f);
    Velmark::LogNotPreloaded("CUDA", 0, "sharpen", 3.0f);
    Velmark::EndKernelLoadingActivity();

    moxcore::RectT<int> bounds;
    bounds.width = 1920;
    bounds.height = 1080;
    Velmark::LogInitializeDisplayFrameworkSuccess("DirectX", true, false);
    Velmark::LogInitializeDisplayFrameworkFailure("Vulkan", "device-lost", "gone");
    Velmark::LogMonitorDetected("Monitor A", bounds, 60, false, false, 0);
    Velmark::LogDisplayProfile(true, false);
    Velmark::LogSurface(moxcore::UTF8String("DirectX"), bounds, 1.0f);
    Velmark::LeaveTrailForCurrentSurface("Monitor A", "Adapter 1", false);
  }

  // The rules every output follows, whichever function made it.
  void CheckRules(const std::vector<std::string>& lines, Phase phase) {
    const Mode& mode = GetParam();
    for (const std::string& line : lines) {
      const std::string key = LineKey(line);
      if (!mode.switchOn && StartsWith(line, "event ")) {
        EXPECT_EQ(key, "event APP/Hardware/info/monitor-detected") << "switch off: " << line;
      }
      if (!mode.logger) {
        EXPECT_FALSE(StartsWith(line, "record ") || StartsWith(line, "group ") || StartsWith(line, "eventgroup "))
            << "no logger: " << line;
      }
      if (phase != Phase::InSession) {
        EXPECT_EQ(line.find("aggregated-"), std::string::npos) << "outside a session: " << line;
        EXPECT_EQ(line.find("frame_blit_time"), std::string::npos) << "outside a session: " << line;
        EXPECT_EQ(line.find("display_renderer_interop"), std::string::npos) << "outside a session: " << line;
      }
    }
  }

  void CheckTrace(const std::vector<std::string>& lines, Phase phase, bool benchmarkWithoutLogger) {
    const Mode& mode = GetParam();
    CheckRules(lines, phase);
    Tally actual;
    for (const std::string& line : lines) ++actual[LineKey(line)];
    for (const auto& limit : OncePerProcessLimits(mode)) {
      const auto found = actual.find(limit.first);
      if (found == actual.end()) continue;
      EXPECT_LE(found->second, limit.second) << limit.first;
      actual.erase(found);
    }
    EXPECT_EQ(actual, ExpectedTally(mode, phase, benchmarkWithoutLogger));
  }

  // Every function of the list with its ordinary arguments, but those that
  // start or end the session: a function added to the list is held to the
  // rules in every phase and mode without further ado, and fails here until
  // CallEverything calls it too.
  void CallTheList(Phase phase) {
    velmark_api::ForEachFunction([this, phase](const auto& function) {
      using velmark_api::Trait;
      if (function.trait == Trait::Initializes || function.trait == Trait::Terminates) return;
      // Without a logger the benchmark waits on its caller; CallEverything
      // covers that case once.
      if (function.trait == Trait::WaitsForLogger && !GetParam().logger) return;
      SCOPED_TRACE(function.name);
      (void)function.CallExample();
      const std::vector<std::string> lines = Take();
      CheckRules(lines, phase);
      for (const std::string& line : lines) {
        EXPECT_EQ(PredictedKeys().count(LineKey(line)), 1u)
            << function.name << " makes \"" << LineKey(line)
            << "\", which ExpectedTally does not predict: call it in CallEverything and add its outputs there";
      }
    });
  }

  void RunPhase(Phase phase) {
    SCOPED_TRACE(PhaseName(phase));
    const bool benchmarkWithoutLogger = !GetParam().logger && phase == Phase::BeforeInitialize;
    CallEverything(phase, benchmarkWithoutLogger);
    CheckTrace(Take(), phase, benchmarkWithoutLogger);
    CallTheList(phase);
  }
};

TEST_P(Uninit, EveryFunctionInEveryPhase) {
  Velmark::Terminate();
  EXPECT_TRUE(Take().empty());
  RunPhase(Phase::BeforeInitialize);

  Velmark::Initialize();  // its remote-session report joins the session's trace
  RunPhase(Phase::InSession);

  Velmark::Terminate();
  Velmark::Terminate();
  EXPECT_TRUE(Take().empty()) << "Terminate reports nothing";
  RunPhase(Phase::AfterTerminate);
}

// The mode with a logger comes first, so that the once-per-process reports
// are made while they can be seen.
INSTANTIATE_TEST_SUITE_P(Modes, Uninit,
                         ::testing::Values(Mode{"LoggerSwitchOn", true, true}, Mode{"LoggerSwitchOff", true, false},
                                           Mode{"NoLoggerSwitchOn", false, true},
                                           Mode{"NoLoggerSwitchOff", false, false}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace

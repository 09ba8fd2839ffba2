#include "CallDecoder.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Accumulator.h"
#include "ReliabilitySupport.h"
#include "Velmark/Velmark.h"
#include "moxcore/DebugDatabase.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"
#include "moxcore/MemoryRecycler.h"
#include "moxcore/UsageLogger.h"

namespace velmark_fuzz {

namespace {

using moxcore::host::Fault;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "call sequence fault: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Reads the input front to back; past its end every read answers zero.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return size_ == 0; }

  std::uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }

  template <typename T>
  T Raw() {
    std::array<unsigned char, sizeof(T)> bytes{};
    for (auto& b : bytes) b = Byte();
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
  }

  bool Bool() { return (Byte() & 1) != 0; }

  std::int32_t Int() {
    static const std::int32_t edges[] = {
        0, 1, -1, 5, 6, 42, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    const std::uint8_t mode = Byte();
    if (mode < 200) return edges[mode % (sizeof edges / sizeof edges[0])];
    return Raw<std::int32_t>();
  }

  unsigned Unsigned() { return static_cast<unsigned>(Int()); }

  double Double() {
    static const double edges[] = {0.0,
                                   -0.0,
                                   16.0,
                                   20.0,
                                   200.0,
                                   10000.0,
                                   1000.0 / 60,
                                   1000.0 / 240,
                                   10000.000000000002,
                                   -1.0,
                                   std::numeric_limits<double>::quiet_NaN(),
                                   -std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::lowest(),
                                   1e-300};
    const std::uint8_t mode = Byte();
    if (mode < 200) return edges[mode % (sizeof edges / sizeof edges[0])];
    return Raw<double>();  // any bit pattern, signalling NaNs included
  }

  float Float() {
    static const float edges[] = {0.0f,
                                  -0.0f,
                                  0.1f,
                                  12.5f,
                                  -3.0f,
                                  1e12f,
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::max(),
                                  std::numeric_limits<float>::lowest(),
                                  1.8446744e19f};
    const std::uint8_t mode = Byte();
    if (mode < 200) return edges[mode % (sizeof edges / sizeof edges[0])];
    return Raw<float>();
  }

  std::string Text() {
    static const std::string edges[] = {
        "",     "CUDA",   std::string("Di\0rectX", 8), std::string(1, '\0'), "\xff\xfe\xfd", "\xc0\x80", "\xed\xa0\x80",
        "true", "%s%n%i", std::string(600, 'x')};
    const std::uint8_t mode = Byte();
    if (mode < 128) return edges[mode % (sizeof edges / sizeof edges[0])];
    std::string text;
    const std::uint8_t length = Byte() % 64;
    for (std::uint8_t i = 0; i < length && !Empty(); ++i) text += static_cast<char>(Byte());
    return text;
  }

  moxcore::UTF8String Utf8() { return moxcore::ToUTF8String(Text()); }

  Velmark::Guid AnyGuid() {
    static const char* const table[] = {"3F6A2D48-5B7E-4D21-9C84-0A1E7B3D5F62", "8C1D4E77-2A9B-4F03-B6E5-71D0C2A9E418",
                                        "A24E9B03-6C1F-4875-8D2A-5E9C0F7B1346", "5D7B0E92-F341-4A6C-97B8-2C4E6A1D0F85",
                                        "E09C3A51-7D24-4B8F-A160-9F3B5D2C7E04", "1B8F6D2E-04A7-4C39-8E51-D6A0F4B9C273"};
    const std::uint8_t mode = Byte() % 8;
    if (mode == 0) return Velmark::Guid();
    if (mode <= 6) return Velmark::Guid(table[mode - 1], 36);
    std::array<std::uint8_t, 16> bytes{};
    for (auto& b : bytes) b = Byte();
    return Velmark::Guid(bytes);
  }

  Velmark::RectT<int> Rect() { return Velmark::RectT<int>{Int(), Int(), Int(), Int()}; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

using velmark_reliability::FlushTally;
using velmark_reliability::Tally;

// The counts a session group holds now, read under the registry lock without
// allocating (a failing allocation may be armed), and the group's identity.
struct GroupState {
  std::shared_ptr<const void> identity;  // empty: no such group
  Tally counts;
};

GroupState ReadBlitGroup() {
  GroupState state;
  Velmark::Accumulator::RegistryLock lock;
  const auto group = Velmark::Accumulator::GetGroup<moxcore::value_range<double>, int>("frame_blit_time");
  if (!group) return state;
  state.identity = group;
  for (const auto& entry : *group) {
    bool known = false;
    for (int i = 0; i < velmark_reliability::kBandCount; ++i) {
      const auto& band = velmark_reliability::Bands()[i];
      if (entry.first.low() == band.low && entry.first.high() == band.high) {
        state.counts.bands[i] = entry.second;
        known = true;
      }
    }
    if (!known) Fail("frame_blit_time holds a range that is not a frame-rate band");
  }
  return state;
}

GroupState ReadInteropGroup() {
  GroupState state;
  Velmark::Accumulator::RegistryLock lock;
  const auto group = Velmark::Accumulator::GetGroup<Velmark::SurfaceRendererInteropResult, int>("InteropLogging");
  if (!group) return state;
  state.identity = group;
  for (const auto& entry : *group) {
    if (entry.first < 0 || entry.first >= velmark_reliability::kOutcomeCount) Fail("InteropLogging gained a key");
    state.counts.outcomes[entry.first] = entry.second;
  }
  return state;
}

void DisarmEverything() {
  moxcore::allocator::MemoryRecycler::FailNthAllocation(0);
  moxcore::host::DisarmAllFaults();
}

void SetSwitch(const std::string* text) {
  const moxcore::UTF8String key("Velmark.EnableQELLogging");
  if (text) {
    moxcore::DebugDatabase::Instance().SetEntry(key, moxcore::ToUTF8String(*text));
  } else {
    moxcore::DebugDatabase::Instance().RemoveEntry(key);
  }
}

// The benchmark report and a run of pending retries find a logger, so that
// neither sleeps 500 ms on this thread.
template <typename F>
void WithLogger(bool& loggerPresent, F&& f) {
  if (!loggerPresent) moxcore::host::SetUsageLoggerPresent(true);
  try {
    f();
  } catch (...) {
    if (!loggerPresent) moxcore::host::SetUsageLoggerPresent(false);
    throw;
  }
  if (!loggerPresent) moxcore::host::SetUsageLoggerPresent(false);
}

// What each session group must hold: what completed recording calls added,
// less what completed flushes reported in their records. A group created
// afresh starts from zero; a flush that throws may leave its counts or give
// them back, so its records are not taken off.
class Sequence {
 public:
  Sequence(Input& in, FlushTally& tally) : in_(in), tally_(tally) {}

  void Run() {
    for (int step = 0; step < 256 && !in_.Empty(); ++step) Step(0);
  }

 private:
  // One call or host change. The host's exceptions are part of the contract:
  // they must reach this caller as thrown, and nothing else may.
  void Step(int depth) {
    Follow();
    completed_ = Effect::None;
    bool threw = true;
    try {
      Call(depth);
      threw = false;
    } catch (const std::runtime_error&) {
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& e) {
      std::fprintf(stderr, "unexpected exception: %s\n", e.what());
      Fail("an exception the host did not throw");
    } catch (...) {
      Fail("an exception the host did not throw");
    }
    Account(threw);
  }

  enum class Effect { None, Time, Outcome, FlushBlit, FlushInterop };

  // Takes the groups as they are now: a group that is new, or gone, resets
  // what it must hold.
  void Follow() {
    const GroupState blit = ReadBlitGroup();
    if (blit.identity != blit_.identity) {
      if (blit.identity && !blit.counts.Empty()) Fail("a new frame_blit_time group holds counts");
      blit_ = GroupState{blit.identity, Tally()};
    }
    const GroupState interop = ReadInteropGroup();
    if (interop.identity != interop_.identity) {
      if (interop.identity && !interop.counts.Empty()) Fail("a new InteropLogging group holds counts");
      interop_ = GroupState{interop.identity, Tally()};
    }
  }

  void Account(bool threw) {
    const Tally reported = tally_.Reported();
    Tally written = reported;
    for (int i = 0; i < velmark_reliability::kBandCount; ++i) written.bands[i] -= consumed_.bands[i];
    for (int i = 0; i < velmark_reliability::kOutcomeCount; ++i) written.outcomes[i] -= consumed_.outcomes[i];
    consumed_ = reported;

    if (!threw) {
      if (completed_ == Effect::Time && blit_.identity) blit_.counts.AddTime(time_);
      if (completed_ == Effect::Outcome && interop_.identity) interop_.counts.AddOutcome(outcome_);
      for (int i = 0; i < velmark_reliability::kBandCount; ++i) blit_.counts.bands[i] -= written.bands[i];
      for (int i = 0; i < velmark_reliability::kOutcomeCount; ++i) interop_.counts.outcomes[i] -= written.outcomes[i];
      // Without a usage-logger group a flush still zeroes what it claimed.
      if (groupFails_ && loggerPresent_) {
        if (completed_ == Effect::FlushBlit) blit_.counts.bands = {};
        if (completed_ == Effect::FlushInterop) interop_.counts.outcomes = {};
      }
    }

    const GroupState blit = ReadBlitGroup();
    if (blit.identity && blit.identity == blit_.identity && blit.counts != blit_.counts) {
      std::fprintf(stderr, "frame_blit_time holds %s\nexpected          %s\n", blit.counts.Text().c_str(),
                   blit_.counts.Text().c_str());
      Fail("frame_blit_time does not hold what was logged and not reported");
    }
    const GroupState interop = ReadInteropGroup();
    if (interop.identity && interop.identity == interop_.identity && interop.counts != interop_.counts) {
      std::fprintf(stderr, "InteropLogging holds %s\nexpected         %s\n", interop.counts.Text().c_str(),
                   interop_.counts.Text().c_str());
      Fail("InteropLogging does not hold what was logged and not reported");
    }
    Follow();
  }

  void Call(int depth) {
    Input& in = in_;
    switch (in.Byte() % 48) {
      case 0:
        Velmark::Initialize();
        break;
      case 1:
        Velmark::Terminate();
        break;
      case 2:
        Velmark::LogRemoteSession();
        break;
      case 3: {
        const auto key = static_cast<Velmark::SessionLogKey>(in.Int());
        Velmark::LogSessionValue(key, in.Double());
        break;
      }
      case 4:
        (void)Velmark::GetSessionLoggingValue(static_cast<Velmark::SessionLogKey>(in.Int()));
        break;
      case 5:
        Velmark::ResetSessionLogging();
        break;
      case 6:
        outcome_ = in.Int();
        Velmark::LogSurfaceInterop(static_cast<Velmark::SurfaceRendererInteropResult>(outcome_));
        completed_ = Effect::Outcome;
        break;
      case 7: {
        const moxcore::UTF8String display = in.Utf8();
        Velmark::FlushInteropLogging(display, in.Utf8());
        completed_ = Effect::FlushInterop;
        break;
      }
      case 8:
        time_ = in.Double();
        Velmark::LogTimeInBucket(time_);
        completed_ = Effect::Time;
        break;
      case 9:
        Velmark::FlushTimeBucketLogging();
        completed_ = Effect::FlushBlit;
        break;
      case 10: {
        const std::string name = in.Text();
        const auto memory = in.Raw<std::uint64_t>();
        const std::string framework = in.Text();
        const unsigned index = in.Unsigned();
        const std::string vendor = in.Text();
        const std::string type = in.Text();
        const double version = in.Double();
        const bool integrated = in.Bool();
        const double capability = in.Double();
        Velmark::LogVXDevice(name, memory, framework, index, vendor, type, version, integrated, capability, in.Int());
        break;
      }
      case 11:
        Velmark::LogPhysicalDevices();
        break;
      case 12:
        Velmark::LogLogicalDeviceCount(in.Unsigned());
        break;
      case 13: {
        const unsigned flags = in.Unsigned();
        const unsigned runs = in.Unsigned();
        const unsigned timeouts = in.Unsigned();
        const float total = in.Float();
        Velmark::LogGPUSniffer(flags, runs, timeouts, total, in.Float());
        break;
      }
      case 14: {
        std::string error = in.Text();
        std::string status = in.Text();
        Velmark::LogGPUSnifferFailure(std::move(error), std::move(status), in.Unsigned());
        break;
      }
      case 15: {
        const std::string device = in.Text();
        const std::string framework = in.Text();
        const unsigned result = in.Unsigned();
        const float warmup = in.Float();
        const float run = in.Float();
        Velmark::VXBenchmarkData data;
        for (float* field : {&data.hostMemAllocTime, &data.hostMemMapTime, &data.hostMemWriteBw, &data.hostMemUnmapTime,
                             &data.deviceMemAllocTime, &data.hostDeviceTransferBw, &data.deviceMemReadBw,
                             &data.deviceMemWriteBw, &data.deviceGigaflops, &data.deviceHostTransferBw,
                             &data.hostMemFreeTime, &data.deviceMemFreeTime, &data.kernelOverheadTime}) {
          *field = in.Float();
        }
        WithLogger(loggerPresent_, [&] { Velmark::LogVXBenchmark(device, framework, result, warmup, run, data); });
        break;
      }
      case 16: {
        const std::string device = in.Text();
        const std::string framework = in.Text();
        Velmark::VXExperimentData data;
        data.name = in.Text();
        data.status = in.Int();
        for (float& value : data.result) value = in.Float();
        Velmark::LogVXExperiments(device, framework, data);
        break;
      }
      case 17: {
        const Velmark::Guid renderer = in.AnyGuid();
        Velmark::LogNewProjectRenderer(renderer, in.AnyGuid());
        break;
      }
      case 18: {
        const Velmark::Guid renderer = in.AnyGuid();
        Velmark::LogSwitchRenderer(renderer, in.Bool() ? renderer : in.AnyGuid());
        break;
      }
      case 19:
        Velmark::LeaveTrailForCurrentRenderer(in.AnyGuid());
        break;
      case 20: {
        const int code = in.Int();
        Velmark::LogTDREvent(code, in.Text());
        break;
      }
      case 21: {
        const int code = in.Int();
        Velmark::LogTDRRecovery(code, in.Text());
        break;
      }
      case 22: {
        const bool integrated = in.Bool();
        Velmark::LeaveTrailForSystemGPUType(integrated, in.Bool());
        break;
      }
      case 23: {
        const std::string framework = in.Text();
        const int device = in.Int();
        const std::string kernel = in.Text();
        const float duration = in.Float();
        Velmark::LogExcessiveLoadTime(framework, device, kernel, duration, in.Float());
        break;
      }
      case 24: {
        const std::string framework = in.Text();
        const int device = in.Int();
        const std::string kernel = in.Text();
        Velmark::LogFindModuleOrder(framework, device, kernel, in.Int());
        break;
      }
      case 25: {
        const std::string framework = in.Text();
        const int device = in.Int();
        const int count = in.Int();
        Velmark::LogKernelLoadingComplete(framework, device, count, in.Float());
        break;
      }
      case 26: {
        const std::string framework = in.Text();
        const int device = in.Int();
        const std::string kernel = in.Text();
        Velmark::LogNotPreloaded(framework, device, kernel, in.Float());
        break;
      }
      case 27:
        Velmark::BeginKernelLoadingActivity();
        break;
      case 28:
        Velmark::EndKernelLoadingActivity();
        break;
      case 29: {
        const std::string framework = in.Text();
        const bool vsync = in.Bool();
        Velmark::LogInitializeDisplayFrameworkSuccess(framework, vsync, in.Bool());
        break;
      }
      case 30: {
        const std::string framework = in.Text();
        const std::string type = in.Text();
        Velmark::LogInitializeDisplayFrameworkFailure(framework, type, in.Text());
        break;
      }
      case 31: {
        const std::string name = in.Text();
        const Velmark::RectT<int> bounds = in.Rect();
        const int rate = in.Int();
        const bool enabled = in.Bool();
        const bool exists = in.Bool();
        Velmark::LogMonitorDetected(name, bounds, rate, enabled, exists, in.Int());
        break;
      }
      case 32: {
        const bool supported = in.Bool();
        Velmark::LogDisplayProfile(supported, in.Bool());
        break;
      }
      case 33: {
        const moxcore::UTF8String framework = in.Utf8();
        const Velmark::RectT<int> bounds = in.Rect();
        Velmark::LogSurface(framework, bounds, in.Float());
        break;
      }
      case 34: {
        const std::string name = in.Text();
        const std::string detail = in.Text();
        Velmark::LeaveTrailForCurrentSurface(name, detail, in.Bool());
        break;
      }
      case 35: {
        // A host thread holding the registry lock itself calls on; the lock
        // is recursive.
        if (depth >= 3) break;
        const Velmark::Accumulator::RegistryLock lock;
        (void)Velmark::Accumulator::GetGroupManager().size();
        Step(depth + 1);
        completed_ = Effect::None;  // the inner step has accounted for itself
        break;
      }
      // ---- host state ----
      case 36:
      case 37: {
        const std::uint8_t choice = in.Byte() % 6;
        static const std::string texts[] = {"true", "false", "True", "", "true "};
        if (choice == 5) {
          SetSwitch(nullptr);
        } else if (choice == 4) {
          const std::string text = in.Text();
          SetSwitch(&text);
        } else {
          SetSwitch(&texts[choice]);
        }
        break;
      }
      case 38:
        loggerPresent_ = in.Bool();
        moxcore::host::SetUsageLoggerPresent(loggerPresent_);
        break;
      case 39:
        groupFails_ = in.Bool();
        moxcore::host::SetGroupCreationFails(groupFails_);
        break;
      case 40:
        moxcore::host::SetCPUBoundExecutorPresent(in.Bool());
        break;
      case 41:
        WithLogger(loggerPresent_, [] { moxcore::host::RunPendingTasks(); });
        break;
      case 42:
        moxcore::host::SetEventSinkInstalled(in.Bool());
        break;
      case 43:
        if (in.Bool()) {
          moxcore::host::SetRemoteSession(in.Bool());
        } else {
          moxcore::host::ClearRemoteSessionOverride();
        }
        break;
      case 44: {
        std::vector<std::pair<std::string, std::string>> components;
        const std::uint8_t count = in.Byte() % 4;
        for (std::uint8_t i = 0; i < count; ++i) {
          std::string name = in.Text();
          components.emplace_back(std::move(name), in.Text());
        }
        moxcore::host::SetOSComponents(components);
        moxcore::host::SetOSComponentRegistryPresent(in.Byte() % 8 != 0);
        break;
      }
      case 45:
      case 46: {
        const Fault fault = moxcore::host::kAllFaults[in.Byte() % std::size(moxcore::host::kAllFaults)];
        moxcore::host::SetFault(fault, in.Bool());
        break;
      }
      default:
        moxcore::allocator::MemoryRecycler::FailNthAllocation(in.Byte() % 24);
        break;
    }
  }

  Input& in_;
  FlushTally& tally_;
  bool loggerPresent_ = true;
  bool groupFails_ = false;
  Effect completed_ = Effect::None;
  double time_ = 0;
  std::int32_t outcome_ = 0;
  Tally consumed_;
  GroupState blit_;
  GroupState interop_;
};

template <typename K>
void ExpectZeroCounts(const char* name) {
  const auto group = Velmark::Accumulator::CopyGroup<K, int>(name);
  if (!group) Fail("a session group is missing after Initialize");
  for (const auto& entry : *group) {
    if (entry.second != 0) Fail("a completed flush left a count behind");
  }
}

// On a clean host: a flush leaves no count behind, and a second flush right
// after it has nothing to write.
void CheckSessionEnd(FlushTally& observer) {
  moxcore::host::ResetHost();
  moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Manual);
  Velmark::Initialize();
  Velmark::FlushTimeBucketLogging();
  Velmark::FlushInteropLogging(moxcore::UTF8String("DirectX"), moxcore::UTF8String("CUDA"));
  ExpectZeroCounts<moxcore::value_range<double>>("frame_blit_time");
  ExpectZeroCounts<Velmark::SurfaceRendererInteropResult>("InteropLogging");
  const std::uint64_t outputs = observer.Outputs();
  Velmark::FlushTimeBucketLogging();
  Velmark::FlushInteropLogging(moxcore::UTF8String("DirectX"), moxcore::UTF8String("CUDA"));
  if (observer.Outputs() != outputs) Fail("a second flush wrote again");
}

}  // namespace

void RunCallSequence(const std::uint8_t* data, std::size_t size) {
  auto observer = std::make_shared<FlushTally>();
  moxcore::host::ResetHost();
  moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Manual);
  moxcore::host::SetObserver(observer);
  DisarmEverything();
  Velmark::Terminate();

  Input in(data, size);
  Sequence(in, *observer).Run();
  if (observer->LockTimeouts() != 0) Fail("a registry lock wait timed out");

  DisarmEverything();
  if (!velmark_reliability::RegistryLockIsFree()) Fail("the registry lock is held after the calls returned");
  CheckSessionEnd(*observer);
  Velmark::Terminate();
  moxcore::host::ResetHost();
  moxcore::host::SetObserver(nullptr);
}

}  // namespace velmark_fuzz

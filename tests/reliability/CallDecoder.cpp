/*
 * Decodes a byte string into steps, each an exported call or a host change, and compares the
 * counts in the session groups with its own model after each step. Input turns bytes into typed
 * values, Sequence::Step runs one step, and Account brings the expected counts in blit_ and
 * interop_ up to date from the call's effect and from what FlushTally saw written. RunCallSequence
 * needs its order of calls: the host is reset and the observer set before the first step, and
 * faults are disarmed before the closing checks. The order in which bytes are read is the input
 * format, so changing it gives stored inputs another meaning.
 */
#include "CallDecoder.h"

#include <array>
#include <atomic>
#include <boost/optional.hpp>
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
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Accumulator.h"
#include "ExportedApi.h"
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

// Aborts instead of throwing, because an exception raised here could be taken by one of the
// handlers in Step and pass for the host's own. The flush comes first, since abort need not write
// out buffered text.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "call sequence fault: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// CallBytes.def is included several times with different macro bodies. This pass keeps only the
// byte limits and expands the host steps to nothing; the later passes do the reverse.
#define VELMARK_HOST_STEP(name, weight)
#define VELMARK_BYTE_LIMIT(name, value) constexpr std::uint8_t name = value;
#include "CallBytes.def"
#undef VELMARK_BYTE_LIMIT
#undef VELMARK_HOST_STEP

// Call reads a step number below kFunctionIds as a function id and the rest as host steps. An
// exported id at or above that bound could never be selected, so the build stops instead of
// leaving the function uncalled.
constexpr bool IdsInStepRange() {
  for (const unsigned id : velmark_api::kIds) {
    if (id >= kFunctionIds) return false;
  }
  return true;
}
static_assert(
    IdsInStepRange(),
    "an id of ExportedApi.def is not below kFunctionIds of CallBytes.def: the step byte has no number for it");

// Generated from the same list as kHostSteps, so a step added to CallBytes.def appears in both;
// its handling in ChangeHost must be written by hand.
enum class HostStep {
#define VELMARK_HOST_STEP(name, weight) name,
#define VELMARK_BYTE_LIMIT(name, value)
#include "CallBytes.def"
#undef VELMARK_BYTE_LIMIT
#undef VELMARK_HOST_STEP
};

// The weight is how many consecutive step numbers select the step, so a larger weight makes it
// more frequent in random input.
struct WeightedStep {
  HostStep step;
  std::size_t weight;
  const char* name;
};
constexpr WeightedStep kHostSteps[] = {
#define VELMARK_HOST_STEP(name, weight) {HostStep::name, weight, #name},
#define VELMARK_BYTE_LIMIT(name, value)
#include "CallBytes.def"
#undef VELMARK_BYTE_LIMIT
#undef VELMARK_HOST_STEP
};

// Reads the input front to back; past its end every read answers zero.
class Input {
 public:
  // The bytes are not copied, so the buffer must outlive the Input. whole_ keeps the starting
  // size, from which Position derives the bytes read.
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size), whole_(size) {}

  bool Empty() const { return size_ == 0; }
  // How many bytes have been read.
  std::size_t Position() const { return whole_ - size_; }

  // Answering zero at the end lets a step that began with too few bytes finish decoding;
  // Sequence::Run then stops on Empty.
  std::uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }

  // Copies the bytes in memory order, so the value depends on the machine's byte order: 01 02
  // followed by the end of input gives 0x0201 for a 32-bit integer on a little-endian machine.
  // memcpy keeps every bit pattern and avoids an unaligned read.
  template <typename T>
  T Raw() {
    std::array<unsigned char, sizeof(T)> bytes{};
    for (auto& b : bytes) b = Byte();
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
  }

  bool Bool() { return (Byte() & 1) != 0; }

  // Takes one byte when the mode byte selects an edge value and five otherwise. The remainder
  // spreads the modes over the eight edges: a mode of 10, if below kNumberEdgeLimit, gives 10 % 8
  // = 2 and so -1. With the input used up the result is 0 on either path.
  std::int32_t Int() {
    static const std::int32_t edges[] = {
        0, 1, -1, 5, 6, 42, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    const std::uint8_t mode = Byte();
    if (mode < kNumberEdgeLimit) return edges[mode % (sizeof edges / sizeof edges[0])];
    return Raw<std::int32_t>();
  }

  unsigned Unsigned() { return static_cast<unsigned>(Int()); }

  // The same scheme as Int, with eight raw bytes after a mode that selects no edge. Edges are
  // chosen by position, so inserting one in the middle changes what existing inputs decode to.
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
    if (mode < kNumberEdgeLimit) return edges[mode % (sizeof edges / sizeof edges[0])];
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
    if (mode < kNumberEdgeLimit) return edges[mode % (sizeof edges / sizeof edges[0])];
    return Raw<float>();
  }

  // A mode below kTextEdgeLimit takes a ready text; otherwise a length byte gives 0 to 63
  // characters, so 70 means 70 % 64 = 6. The loop also stops at the end of input, which leaves a
  // shorter text instead of one padded with NUL bytes.
  std::string Text() {
    // The text with an inner NUL is built with an explicit length, because construction from a
    // plain literal would stop at the NUL.
    static const std::string edges[] = {
        "",     "CUDA",   std::string("Di\0rectX", 8), std::string(1, '\0'), "\xff\xfe\xfd", "\xc0\x80", "\xed\xa0\x80",
        "true", "%s%n%i", std::string(600, 'x')};
    const std::uint8_t mode = Byte();
    if (mode < kTextEdgeLimit) return edges[mode % (sizeof edges / sizeof edges[0])];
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
    // Remainder 0 gives the default Guid, 1 to 6 an entry of the table, and 7 sixteen raw bytes. A
    // byte of 11 gives 3 and so table[2]. Both the 8 and the 6 depend on the table's length and
    // must change with it.
    const std::uint8_t mode = Byte() % 8;
    if (mode == 0) return Velmark::Guid();
    if (mode <= 6) return Velmark::Guid(table[mode - 1], 36);
    std::array<std::uint8_t, 16> bytes{};
    for (auto& b : bytes) b = Byte();
    return Velmark::Guid(bytes);
  }

  // Braces fix left-to-right evaluation, so the four integers are read in field order; function
  // arguments in parentheses would have no such order.
  Velmark::RectT<int> Rect() { return Velmark::RectT<int>{Int(), Int(), Int(), Int()}; }

  Velmark::VXBenchmarkData Benchmark() {
    Velmark::VXBenchmarkData data;
    // The order of this list decides which input bytes reach which field.
    for (float* field : {&data.hostMemAllocTime, &data.hostMemMapTime, &data.hostMemWriteBw, &data.hostMemUnmapTime,
                         &data.deviceMemAllocTime, &data.hostDeviceTransferBw, &data.deviceMemReadBw,
                         &data.deviceMemWriteBw, &data.deviceGigaflops, &data.deviceHostTransferBw,
                         &data.hostMemFreeTime, &data.deviceMemFreeTime, &data.kernelOverheadTime}) {
      *field = Float();
    }
    return data;
  }

  Velmark::VXExperimentData Experiment() {
    Velmark::VXExperimentData data;
    data.name = Text();
    data.status = Int();
    for (float& value : data.result) value = Float();
    return data;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t whole_;
};

// Adds up the step numbers that the host steps occupy. The assertion below makes them fill the
// range after kFunctionIds exactly, so the search in Call cannot run off the end of kHostSteps.
constexpr std::size_t HostNumbers() {
  std::size_t numbers = 0;
  for (const WeightedStep& step : kHostSteps) numbers += step.weight;
  return numbers;
}
static_assert(kFunctionIds + HostNumbers() == kStepNumbers,
              "CallBytes.def: kFunctionIds and the host steps' weights must add up to kStepNumbers");

using velmark_reliability::FlushTally;
using velmark_reliability::Tally;

// The counts a session group holds now, read under the registry lock without
// allocating (a failing allocation may be armed), and the group's identity.
struct GroupState {
  // This shares ownership instead of keeping a bare address. While Sequence holds it, a group
  // dropped from the registry stays allocated, so a new group cannot get the same address and be
  // mistaken for the old one.
  std::shared_ptr<const void> identity;  // empty: no such group
  Tally counts;
};

GroupState ReadBlitGroup() {
  GroupState state;
  // Held until the function returns, so the lookup and the counts belong to one moment. The lock
  // is recursive, which lets a step nested inside a held lock come through here as well.
  Velmark::Accumulator::RegistryLock lock;
  const auto group = Velmark::Accumulator::GetGroup<moxcore::value_range<double>, int>("frame_blit_time");
  if (!group) return state;
  state.identity = group;
  for (const auto& entry : *group) {
    bool known = false;
    for (int i = 0; i < velmark_reliability::kBandCount; ++i) {
      const auto& band = velmark_reliability::Bands()[i];
      // Exact comparison of doubles is intended: a key has to carry the very bounds of a band, and
      // a range that matches none aborts the run.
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
    // The key is used as an array index on the next line, so the range check has to come first.
    if (entry.first < 0 || entry.first >= velmark_reliability::kOutcomeCount) Fail("InteropLogging gained a key");
    state.counts.outcomes[entry.first] = entry.second;
  }
  return state;
}

// Passing 0 cancels a pending allocation failure.
void DisarmEverything() {
  moxcore::allocator::MemoryRecycler::FailNthAllocation(0);
  moxcore::host::DisarmAllFaults();
}

// A null pointer removes the entry, which is a different state from an entry with an empty text.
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
  // Host and flag may differ only while f runs. The handler restores the host before rethrowing
  // the same exception, so Step can still sort it by type and later steps find the host in the
  // state that loggerPresent records.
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
// less what flushes reported in their records. A flush that throws has
// reported what its records hold (a record cut short included) and given the
// rest back. A group created afresh starts from zero.
class Sequence {
 public:
  // Each top-level step, with the steps the registry lock's holder makes
  // inside it, at most kMaxDepth deep.
  static constexpr int kTopLevelSteps = 256;
  static constexpr int kMaxDepth = 3;
  // Depths 0 to 3 make four steps for each top-level one, so the bound is 256 * 4 = 1024 records.
  // RunCallSequence reserves this many and Note aborts beyond the reserved room, so raising a
  // limit here also raises the reservation.
  static constexpr std::size_t kMaxSteps = kTopLevelSteps * (kMaxDepth + 1);

  // Keeps references to the input and the tally, which must outlive the sequence. The tally must
  // be new, because consumed_ starts at zero; steps may be null.
  Sequence(Input& in, FlushTally& tally, std::vector<DecodedStep>* steps) : in_(in), tally_(tally), steps_(steps) {}

  void Run() {
    for (int step = 0; step < kTopLevelSteps && !in_.Empty(); ++step) Step(0);
  }

 private:
  // One call or host change. The host's exceptions are part of the contract:
  // they must reach this caller as thrown, and nothing else may.
  void Step(int depth) {
    // Picks up the current groups before the call, so that Account can tell a group that lived
    // through the step from one created during it. completed_ is cleared next, because a call that
    // throws never sets it and the previous effect would be counted again.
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

  // What a call that returned normally did to the counts. CallFunction sets it and Account reads
  // it.
  enum class Effect { None, Time, Outcome, FlushBlit, FlushInterop };

  // Takes the groups as they are now: a group that is new, or gone, resets
  // what it must hold.
  void Follow() {
    // An unchanged identity leaves the expected counts alone. A replaced group must begin with
    // zeros; a missing one leaves an empty identity, which switches off the comparison in Account.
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

  // The tally only grows, so what this step wrote is the total less the part already consumed.
  // With 5 consumed and 7 reported for a band, 2 were written now and the expected count falls by
  // 2. This happens for throwing calls too, since a flush may write part of its record before it
  // throws.
  void Account(bool threw) {
    const Tally reported = tally_.Reported();
    Tally written = reported;
    for (int i = 0; i < velmark_reliability::kBandCount; ++i) written.bands[i] -= consumed_.bands[i];
    for (int i = 0; i < velmark_reliability::kOutcomeCount; ++i) written.outcomes[i] -= consumed_.outcomes[i];
    consumed_ = reported;

    for (int i = 0; i < velmark_reliability::kBandCount; ++i) blit_.counts.bands[i] -= written.bands[i];
    for (int i = 0; i < velmark_reliability::kOutcomeCount; ++i) interop_.counts.outcomes[i] -= written.outcomes[i];
    if (!threw) {
      // Without a group at the start of the step there is nowhere to expect the count, so it is
      // dropped from the model.
      if (completed_ == Effect::Time && blit_.identity) blit_.counts.AddTime(time_);
      if (completed_ == Effect::Outcome && interop_.identity) interop_.counts.AddOutcome(outcome_);
      // Without a usage-logger group a flush still zeroes what it claimed.
      if (groupFails_ && loggerPresent_) {
        if (completed_ == Effect::FlushBlit) blit_.counts.bands = {};
        if (completed_ == Effect::FlushInterop) interop_.counts.outcomes = {};
      }
    }

    const GroupState blit = ReadBlitGroup();
    // Compares only a group that was there when the step began. One created or replaced during the
    // step is left to the Follow at the end, which requires it to hold zeros.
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

  // One step: an exported function by its id, or a host step after the
  // function ids.
  void Call(int depth) {
    stepStart_ = in_.Position();
    // The remainder selects the step, numbers below kFunctionIds being functions.
    std::size_t op = in_.Byte() % kStepNumbers;
    if (op >= kFunctionIds) {
      op -= kFunctionIds;
      // Walks the weights until the number falls inside one. With weights 3 and 2, a number of 4
      // is not below 3, becomes 1, and selects the second step. The static assertion on the
      // weights guarantees a match, so a host step never falls through to the function search.
      for (const WeightedStep& step : kHostSteps) {
        if (op < step.weight) {
          // Pending retries may throw the host's exceptions; the step's
          // bytes are read by then.
          try {
            ChangeHost(step.step);
          } catch (...) {
            Note(step.name);
            throw;
          }
          Note(step.name);
          return;
        }
        op -= step.weight;
      }
    }
    bool found = false;
    // Every exported function has a type of its own, so the id is compared at run time inside a
    // generic visitor. An id that belongs to no function costs its one byte and calls nothing.
    velmark_api::ForEachFunction([&](const auto& function) {
      if (function.id != op) return;
      found = true;
      CallFunction(function, depth);
    });
    if (!found) Note("(free id)");
  }

  // Records the step being read, once its bytes are read.
  void Note(const char* name) {
    if (!steps_) return;
    // Growing the vector here would allocate while an allocation failure may be armed, so a full
    // vector is a fault. Only the pointer to the name is kept, so names must outlive the records.
    if (steps_->size() == steps_->capacity()) Fail("more steps than a sequence can hold");
    steps_->push_back({name, in_.Position() - stepStart_});
  }

  // The arguments in the order of the parameters, each read by its type. A
  // Guid after another one in the same call first reads a Bool: true repeats
  // the one before.
  template <typename... A>
  std::tuple<std::decay_t<A>...> ReadArguments(velmark_api::Types<A...>) {
    // Forgets the Guid of the previous call, so the first Guid of each call is read without the
    // leading Bool.
    previousGuid_.reset();
    // The braces make the arguments read from left to right. Each null pointer only carries the
    // parameter type, to choose a Read overload, and is never dereferenced.
    return std::tuple<std::decay_t<A>...>{Read(static_cast<std::decay_t<A>*>(nullptr))...};
  }

  std::int32_t Read(std::int32_t*) { return in_.Int(); }
  std::uint32_t Read(std::uint32_t*) { return in_.Unsigned(); }
  std::uint64_t Read(std::uint64_t*) { return in_.Raw<std::uint64_t>(); }
  float Read(float*) { return in_.Float(); }
  double Read(double*) { return in_.Double(); }
  bool Read(bool*) { return in_.Bool(); }
  std::string Read(std::string*) { return in_.Text(); }
  moxcore::UTF8String Read(moxcore::UTF8String*) { return in_.Utf8(); }
  Velmark::RectT<int> Read(Velmark::RectT<int>*) { return in_.Rect(); }
  Velmark::VXBenchmarkData Read(Velmark::VXBenchmarkData*) { return in_.Benchmark(); }
  Velmark::VXExperimentData Read(Velmark::VXExperimentData*) { return in_.Experiment(); }
  // For a call with two Guids, the bytes 03 01 give table[2] twice: 3 selects the entry and the
  // odd 1 repeats it. An even second byte makes AnyGuid read a fresh value, which becomes the one
  // to repeat.
  Velmark::Guid Read(Velmark::Guid*) {
    if (previousGuid_ && in_.Bool()) return *previousGuid_;
    previousGuid_ = in_.AnyGuid();
    return *previousGuid_;
  }
  // Restricted to enumerations so that other parameter types without an overload fail to compile.
  // The value comes from the whole range of Int, not just the enumerators.
  template <typename Enum, typename = std::enable_if_t<std::is_enum<Enum>::value>>
  Enum Read(Enum*) {
    return static_cast<Enum>(in_.Int());
  }

  template <typename F>
  void CallFunction(const F& function, int depth) {
    using velmark_api::Trait;
    auto arguments = ReadArguments(typename F::Parameters());
    // Recorded before the call, which may throw, and before a nested step can overwrite
    // stepStart_.
    Note(function.name);
    // Saves the recorded value before the arguments are moved away. The trait is known only at run
    // time, so the type tests are what let the casts compile for every function, including those
    // with no arguments.
    if constexpr (std::tuple_size<decltype(arguments)>::value > 0) {
      using First = std::tuple_element_t<0, decltype(arguments)>;
      if constexpr (std::is_arithmetic<First>::value) {
        if (function.trait == Trait::CountsBlitTime) time_ = static_cast<double>(std::get<0>(arguments));
      }
      if constexpr (std::is_enum<First>::value) {
        if (function.trait == Trait::CountsInteropOutcome) outcome_ = static_cast<std::int32_t>(std::get<0>(arguments));
      }
    }
    using Result = typename F::Result;
    if constexpr (std::is_same<Result, moxcore::threads::RecursiveMutex&>::value) {
      // A host thread holding the registry lock itself calls on; the lock is
      // recursive.
      if (depth >= kMaxDepth) return;
      (void)F::Apply(std::move(arguments));
      const Velmark::Accumulator::RegistryLock lock;
      Step(depth + 1);
      // Otherwise the outer Account would apply the inner effect again: a time logged once by the
      // inner step would be expected twice, and the comparison would abort.
      completed_ = Effect::None;  // the inner step has accounted for itself
      return;
    } else if constexpr (std::is_same<Result, Velmark::Accumulator::GroupRegistry&>::value) {
      // The returned reference leads to shared data, so the lock is taken before the call and held
      // until the size has been read.
      const Velmark::Accumulator::RegistryLock lock;
      (void)F::Apply(std::move(arguments)).size();
      return;
    } else {
      if (function.trait == Trait::WaitsForLogger) {
        WithLogger(loggerPresent_, [&] { (void)F::Apply(std::move(arguments)); });
      } else {
        (void)F::Apply(std::move(arguments));
      }
    }
    // Reached only when the call returned. The effect is noted here and applied in Account, after
    // the flushed counts have been taken off.
    switch (function.trait) {
      case Trait::CountsBlitTime:
        completed_ = Effect::Time;
        break;
      case Trait::CountsInteropOutcome:
        completed_ = Effect::Outcome;
        break;
      case Trait::FlushesBlit:
        completed_ = Effect::FlushBlit;
        break;
      case Trait::FlushesInterop:
        completed_ = Effect::FlushInterop;
        break;
      default:
        break;
    }
  }

  // loggerPresent_ and groupFails_ must change together with the host, because WithLogger and
  // Account decide by them.
  void ChangeHost(HostStep step) {
    Input& in = in_;
    switch (step) {
      case HostStep::Switch: {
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
      case HostStep::Logger:
        loggerPresent_ = in.Bool();
        moxcore::host::SetUsageLoggerPresent(loggerPresent_);
        break;
      case HostStep::GroupFails:
        groupFails_ = in.Bool();
        moxcore::host::SetGroupCreationFails(groupFails_);
        break;
      case HostStep::CPUExecutor:
        moxcore::host::SetCPUBoundExecutorPresent(in.Bool());
        break;
      case HostStep::RunPending:
        WithLogger(loggerPresent_, [] { moxcore::host::RunPendingTasks(); });
        break;
      case HostStep::Sink:
        moxcore::host::SetEventSinkInstalled(in.Bool());
        break;
      case HostStep::Remote:
        // The first Bool chooses between overriding and clearing; the overriding value is read
        // only in the first case, so the step takes two or three bytes.
        if (in.Bool()) {
          moxcore::host::SetRemoteSession(in.Bool());
        } else {
          moxcore::host::ClearRemoteSessionOverride();
        }
        break;
      case HostStep::Components: {
        std::vector<std::pair<std::string, std::string>> components;
        const std::uint8_t count = in.Byte() % 4;
        for (std::uint8_t i = 0; i < count; ++i) {
          // Read in a statement of its own: two reads among the arguments of one call would have
          // no fixed order, and name and value could swap between compilers.
          std::string name = in.Text();
          components.emplace_back(std::move(name), in.Text());
        }
        moxcore::host::SetOSComponents(components);
        moxcore::host::SetOSComponentRegistryPresent(in.Byte() % 8 != 0);
        break;
      }
      case HostStep::Fault: {
        const Fault fault = moxcore::host::kAllFaults[in.Byte() % std::size(moxcore::host::kAllFaults)];
        moxcore::host::SetFault(fault, in.Bool());
        break;
      }
      case HostStep::FailAllocation:
        // Remainder 0 cancels a pending failure, as in DisarmEverything; 1 to 23 choose which
        // coming allocation fails.
        moxcore::allocator::MemoryRecycler::FailNthAllocation(in.Byte() % 24);
        break;
    }
  }

  Input& in_;
  FlushTally& tally_;
  std::vector<DecodedStep>* steps_;
  std::size_t stepStart_ = 0;
  // These two mirror the host's settings and must start at the values a reset host has.
  bool loggerPresent_ = true;
  bool groupFails_ = false;
  Effect completed_ = Effect::None;
  boost::optional<Velmark::Guid> previousGuid_;
  // Arguments of the latest recording call, meaningful only while completed_ is Time or Outcome.
  // outcome_ may lie outside the known range, in which case AddOutcome ignores it.
  double time_ = 0;
  std::int32_t outcome_ = 0;
  // The part of the tally's running total that earlier steps have already taken off the expected
  // counts.
  Tally consumed_;
  // Here the counts are what the group should hold, not what was read from it.
  GroupState blit_;
  GroupState interop_;
};

template <typename K>
void ExpectZeroCounts(const char* name) {
  const auto group = Velmark::Accumulator::CopyGroup<K, int>(name);
  // A missing group must fail, or it would pass for one whose counts are all zero.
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
  // Counts every kind of output, so the second pair of flushes may not produce even a lone event
  // or marker.
  const std::uint64_t outputs = observer.Outputs();
  Velmark::FlushTimeBucketLogging();
  Velmark::FlushInteropLogging(moxcore::UTF8String("DirectX"), moxcore::UTF8String("CUDA"));
  if (observer.Outputs() != outputs) Fail("a second flush wrote again");
}

}  // namespace

void RunCallSequence(const std::uint8_t* data, std::size_t size, std::vector<DecodedStep>* steps) {
  if (steps) steps->reserve(steps->size() + Sequence::kMaxSteps);
  auto observer = std::make_shared<FlushTally>();
  moxcore::host::ResetHost();
  moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Manual);
  moxcore::host::SetObserver(observer);
  // Done before Terminate, so that no armed fault can strike the clean-up of an earlier session.
  DisarmEverything();
  Velmark::Terminate();

  Input in(data, size);
  // The Sequence is a temporary, so its shared ownership of the groups ends with this statement,
  // before the closing checks.
  Sequence(in, *observer, steps).Run();
  if (observer->LockTimeouts() != 0) Fail("a registry lock wait timed out");
  for (const std::string& finding : observer->CatalogueFindings())
    Fail(("an output breaks the catalogue: " + finding).c_str());

  // The sequence may end with faults or an allocation failure still armed, and those would
  // otherwise strike the checks below.
  DisarmEverything();
  // Must come before CheckSessionEnd: the lock is recursive, so calls on this thread would still
  // get through a lock it had left held and hide the fault.
  if (!velmark_reliability::RegistryLockIsFree()) Fail("the registry lock is held after the calls returned");
  CheckSessionEnd(*observer);
  Velmark::Terminate();
  moxcore::host::ResetHost();
  moxcore::host::SetObserver(nullptr);
}

}  // namespace velmark_fuzz

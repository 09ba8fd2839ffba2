// Code outside the module may change the three session groups under the
// registry lock in any way a hash map and the registry allow. After each such
// change, the recording calls and the flushes must give exactly what the
// Accumulator's operations give on the changed map: a count for a key the map
// holds, nothing for a key it does not. The expectation is worked out from a
// snapshot of the changed map (CopyGroup) by those operations' rules, and held
// against the live group and the outputs. Run clean under ASan and TSan too:
// no recording call may touch a node the change freed.

#include <gtest/gtest.h>

#include <boost/any.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Accumulator.h"
#include "Velmark/Velmark.h"
#include "VelmarkTesting/Recorder.h"
#include "moxcore/HostControl.h"
#include "moxcore/ValueRange.h"

namespace {

namespace A = Velmark::Accumulator;
using moxcore::value_range;
using Range = value_range<double>;
using Velmark::SessionLogKey;
using Velmark::SurfaceRendererInteropResult;
using VelmarkTesting::Trace;

// ---- The three groups ------------------------------------------------------------

// Counts by key, as the tests compare them.
template <typename K>
using Counts = std::map<K, std::int64_t>;

// "frame_blit_time": counts every range holding a time.
struct FrameBlit {
  using K = Range;
  using V = int;
  using Model = std::map<std::pair<double, double>, std::int64_t>;  // by (low, high)
  static std::pair<double, double> KeyOf(const Range& range) { return {range.low(), range.high()}; }
  static constexpr const char* kName = "frame_blit_time";
  static Range HitKey() { return Range(1000.0 / 90, 1000.0 / 60); }  // holds 16.0
  static Range ForeignKey() { return Range(15.0, 17.0); }            // holds 16.0 too
  static std::int64_t CountOf(int value) { return value; }

  static void Record() {
    for (const double time : {16.0, 20.0, 16.0, 500.0, 15.0}) Velmark::LogTimeInBucket(time);
  }
  static void Expect(Model& model) {
    for (const double time : {16.0, 20.0, 16.0, 500.0, 15.0}) {
      for (auto& entry : model) entry.second += Range(entry.first.first, entry.first.second).contains(time) ? 1 : 0;
    }
  }
  static void Flush() { Velmark::FlushTimeBucketLogging(); }

  // The flush reports every range of the group under its label, when any
  // count is above 0.
  static void ExpectFlushed(const Trace& trace, const Model& model) {
    bool any = false;
    std::int64_t total = 0;
    std::map<std::string, std::string> pairs;
    for (const auto& entry : model) {
      any = any || entry.second > 0;
      total += entry.second;
      char label[64];
      std::snprintf(label, sizeof label, "%.2f___%.2f", entry.first.first, entry.first.second);
      pairs[label] = std::to_string(entry.second);
    }
    const auto records = trace.GroupsNamed("GPUConfiguration", kName);
    if (!any) {
      EXPECT_TRUE(trace.Empty()) << trace.Describe();
      return;
    }
    ASSERT_EQ(records.size(), 1u) << trace.Describe();
    const std::map<std::string, std::string> flushed(records[0].pairs.begin(), records[0].pairs.end());
    EXPECT_EQ(flushed, pairs);
    const auto events = trace.EventsNamed("aggregated-blit-performance");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].items.size(), model.size());
    std::int64_t itemTotal = 0;
    for (const auto& item : events[0].items) itemTotal += std::stoll(item.value);
    EXPECT_EQ(itemTotal, total);
  }
};

// "InteropLogging": counts an outcome under its exact key.
struct Interop {
  using K = SurfaceRendererInteropResult;
  using V = int;
  using Model = Counts<K>;
  static K KeyOf(K key) { return key; }
  static constexpr const char* kName = "InteropLogging";
  static K HitKey() { return Velmark::Device; }
  static K ForeignKey() { return static_cast<K>(6); }
  static std::int64_t CountOf(int value) { return value; }

  static constexpr K kCalls[] = {Velmark::Device, Velmark::Device, Velmark::CatastrophicError, static_cast<K>(6),
                                 static_cast<K>(-1)};
  static void Record() {
    for (const K outcome : kCalls) Velmark::LogSurfaceInterop(outcome);
  }
  static void Expect(Model& model) {
    for (const K outcome : kCalls) {
      const auto entry = model.find(outcome);
      if (entry != model.end()) ++entry->second;
    }
  }
  static void Flush() { Velmark::FlushInteropLogging(Velmark::UTF8String("DirectX"), Velmark::UTF8String("CUDA")); }

  // The six outcomes' counts, 0 for an outcome the group lacks, when any
  // count is above 0.
  static void ExpectFlushed(const Trace& trace, const Model& model) {
    bool any = false;
    for (const auto& entry : model) any = any || entry.second > 0;
    if (!any) {
      EXPECT_TRUE(trace.Empty()) << trace.Describe();
      return;
    }
    const auto records = trace.GroupsNamed("GPUConfiguration", "display_renderer_interop");
    ASSERT_EQ(records.size(), 1u) << trace.Describe();
    const char* keys[] = {
        "Device", "Host", "DifferentAdapter", "DeviceInteropFailure", "InteropValidationError", "CatastrophicError"};
    for (int value = 0; value < 6; ++value) {
      const auto entry = model.find(static_cast<K>(value));
      const std::string* flushed = records[0].Find(keys[value]);
      ASSERT_NE(flushed, nullptr) << keys[value];
      EXPECT_EQ(*flushed, std::to_string(entry != model.end() ? entry->second : 0)) << keys[value];
    }
  }
};
constexpr Interop::K Interop::kCalls[];

// "SessionLogging": a sample goes to its exact key's statistic.
struct Session {
  using K = SessionLogKey;
  using V = A::Statistic;
  using Model = Counts<K>;
  static K KeyOf(K key) { return key; }
  static constexpr const char* kName = "SessionLogging";
  static K HitKey() { return Velmark::SessionKey0; }
  static K ForeignKey() { return static_cast<K>(1); }
  static std::int64_t CountOf(const A::Statistic& value) { return static_cast<std::int64_t>(value.GetCount()); }

  static constexpr std::pair<int, double> kCalls[] = {{0, 1.0}, {0, 2.0}, {1, 5.0}, {2, 7.0}};
  static void Record() {
    for (const auto& call : kCalls) Velmark::LogSessionValue(static_cast<K>(call.first), call.second);
  }
  static void Expect(Model& model) {
    for (const auto& call : kCalls) {
      const auto entry = model.find(static_cast<K>(call.first));
      if (entry != model.end()) ++entry->second;
    }
  }
  // The session statistics have no flush: they are read back.
  static void Flush() {}
  static void ExpectFlushed(const Trace& trace, const Model& model) {
    EXPECT_TRUE(trace.Empty()) << trace.Describe();
    for (int key = 0; key < 3; ++key) {
      const auto read = Velmark::GetSessionLoggingValue(static_cast<K>(key));
      const auto entry = model.find(static_cast<K>(key));
      ASSERT_EQ(read.has_value(), entry != model.end()) << key;
      if (read) {
        EXPECT_EQ(static_cast<std::int64_t>(read->GetCount()), entry->second) << key;
      }
    }
  }
};
constexpr std::pair<int, double> Session::kCalls[];

// ---- The outside changes -------------------------------------------------------------

enum class Change {
  EraseHitKey,
  EraseAndReinsertHitKey,
  InsertForeignKey,
  Rehash,
  Clear,
  SwapWithCopy,
  MoveAssign,
  ReplaceHeldMap,
  RemoveAndRecreate,
  RecreateWithOtherValueType,
};

const char* ChangeName(Change change) {
  switch (change) {
    case Change::EraseHitKey:
      return "EraseHitKey";
    case Change::EraseAndReinsertHitKey:
      return "EraseAndReinsertHitKey";
    case Change::InsertForeignKey:
      return "InsertForeignKey";
    case Change::Rehash:
      return "Rehash";
    case Change::Clear:
      return "Clear";
    case Change::SwapWithCopy:
      return "SwapWithCopy";
    case Change::MoveAssign:
      return "MoveAssign";
    case Change::ReplaceHeldMap:
      return "ReplaceHeldMap";
    case Change::RemoveAndRecreate:
      return "RemoveAndRecreate";
    case Change::RecreateWithOtherValueType:
      return "RecreateWithOtherValueType";
  }
  return "";
}

// What an outside program does, through the exported registry only, under
// the registry lock.
template <typename G>
void Apply(Change change) {
  using Map = A::Group<typename G::K, typename G::V>;
  Velmark::Accumulator::RegistryLock lock;
  A::GroupRegistry& registry = Velmark::Accumulator::GetGroupManager();
  const auto entry = registry.find(G::kName);
  ASSERT_NE(entry, registry.end());
  std::shared_ptr<Map>* held = boost::any_cast<std::shared_ptr<Map>>(&entry->second);
  ASSERT_NE(held, nullptr);
  Map& map = **held;
  A::KeyList<typename G::K> keys;
  for (const auto& pair : map) keys.push_back(pair.first);

  switch (change) {
    case Change::EraseHitKey:
      ASSERT_EQ(map.erase(G::HitKey()), 1u);
      break;
    case Change::EraseAndReinsertHitKey:
      ASSERT_EQ(map.erase(G::HitKey()), 1u);
      map.emplace(G::HitKey(), typename G::V());
      break;
    case Change::InsertForeignKey:
      ASSERT_TRUE(map.emplace(G::ForeignKey(), typename G::V()).second);
      break;
    case Change::Rehash: {
      const std::size_t before = map.bucket_count();
      map.rehash(before * 8 + 1);
      ASSERT_NE(map.bucket_count(), before);
      break;
    }
    case Change::Clear:
      map.clear();
      break;
    case Change::SwapWithCopy: {
      Map copy(map);
      map.swap(copy);
      break;  // the nodes the group had go with `copy`
    }
    case Change::MoveAssign: {
      Map other(map);
      other.rehash(other.bucket_count() * 2 + 1);
      map = std::move(other);
      break;
    }
    case Change::ReplaceHeldMap:
      entry->second = std::shared_ptr<Map>(new Map(map));
      break;
    case Change::RemoveAndRecreate:
      ASSERT_TRUE(A::RemoveGroup(G::kName));
      if (std::is_same<typename G::V, int>::value) {
        ASSERT_TRUE((A::AddGroup<typename G::K, int>(G::kName, keys, 0)));
      } else {
        ASSERT_TRUE(A::AddGroup<typename G::K>(G::kName, keys));
      }
      break;
    case Change::RecreateWithOtherValueType:
      ASSERT_TRUE(A::RemoveGroup(G::kName));
      ASSERT_TRUE((A::AddGroup<typename G::K, long long>(G::kName, keys, 0)));
      break;
  }
}

// The group as the Accumulator reads it, or empty when there is no group of
// the type.
template <typename G>
boost::optional<typename G::Model> ModelOf() {
  const auto copy = A::CopyGroup<typename G::K, typename G::V>(G::kName);
  if (!copy) return boost::none;
  typename G::Model model;
  for (const auto& entry : *copy) model.emplace(G::KeyOf(entry.first), G::CountOf(entry.second));
  return model;
}

template <typename G>
void RunChange(Change change) {
  SCOPED_TRACE(ChangeName(change));
  moxcore::host::ResetHost();
  VelmarkTesting::Recorder recorder;
  Velmark::Initialize();

  // Calls before the change, so that the path has met the group as made.
  G::Record();
  Apply<G>(change);
  if (::testing::Test::HasFatalFailure()) return;
  const boost::optional<typename G::Model> changed = ModelOf<G>();
  ASSERT_EQ(changed.has_value(), change != Change::RecreateWithOtherValueType);

  // Two rounds of calls and a flush on the changed group.
  typename G::Model expected = changed.value_or(typename G::Model());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    G::Record();
    G::Expect(expected);
    const boost::optional<typename G::Model> live = ModelOf<G>();
    ASSERT_EQ(live.has_value(), changed.has_value());
    if (live) {
      EXPECT_EQ(*live, expected);
    }

    const VelmarkTesting::Mark mark = recorder.Snapshot();
    G::Flush();
    G::ExpectFlushed(recorder.Since(mark), expected);
    if (std::is_same<typename G::V, int>::value) {
      bool any = false;
      for (auto& entry : expected) any = any || entry.second > 0;
      if (any) {
        for (auto& entry : expected) entry.second = 0;  // a flush that reports zeroes every count
      }
    }
  }
  Velmark::Terminate();
}

constexpr Change kChanges[] = {
    Change::EraseHitKey,
    Change::EraseAndReinsertHitKey,
    Change::InsertForeignKey,
    Change::Rehash,
    Change::Clear,
    Change::SwapWithCopy,
    Change::MoveAssign,
    Change::ReplaceHeldMap,
    Change::RemoveAndRecreate,
    Change::RecreateWithOtherValueType,
};

class OutsideChange : public ::testing::TestWithParam<Change> {
 protected:
  void TearDown() override {
    Velmark::Terminate();
    moxcore::host::ResetHost();
  }
};

TEST_P(OutsideChange, FrameBlitTimes) { RunChange<FrameBlit>(GetParam()); }
TEST_P(OutsideChange, InteropOutcomes) { RunChange<Interop>(GetParam()); }
TEST_P(OutsideChange, SessionStatistics) { RunChange<Session>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(UnderTheLock, OutsideChange, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) { return ChangeName(info.param); });

}  // namespace

// The session aggregates: session statistics ("SessionLogging"), the
// display/renderer interop tally ("InteropLogging") and the frame blit time
// bands ("frame_blit_time"), with the calls that feed, read, reset and flush
// them.
//
// The recording calls take the registry lock once, find their group and
// raise a count in place; they format nothing and allocate nothing (the
// group names fit in std::string's inline buffer). All text is made by the
// flushes, from a snapshot and without the lock.

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Accumulator.h"
#include "EventComposition.h"
#include "StaticTables.h"
#include "Velmark/Velmark.h"

namespace Velmark {

using detail::EventItems;
using detail::GroupFields;
using detail::HeldGroup;
using detail::kFrameBlitGroup;
using detail::kInteropGroup;
using detail::kSessionGroup;
using detail::LoggerPtr;
using detail::SendEvent;
using moxcore::value_range;

namespace {

// The longest frame time any band covers; longer, negative and NaN times are
// dropped before the lock is taken.
constexpr double kLongestFrameTimeMs = 10000.0;

// A flush's claim on the counts of a counter group. Take copies the counts
// and takes them off the live group in one lock hold, so a flush running
// beside this one, and the next flush, see only counts logged since.
//
// A count is reported when the record holding it reaches the usage logger:
// the flush marks each count as the record's Add for it returns (Reported),
// and all of them once it has finished (Keep). The usage logger writes a
// group when the group is released, also while an exception unwinds the
// flush, so a key added before a host service threw stays reported. When the
// claim ends, every count not reported goes back to the group: without a
// logger, or when a host service throws, it waits for the next flush. With
// no other thread counting, a flush that completes is the same as zeroing
// the group once the counts are reported.
template <typename K>
class Claim {
 public:
  using Counts = Accumulator::Group<K, int>;

  Claim() = default;
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  ~Claim() {
    if (!live_ || kept_) return;
    Accumulator::RegistryLock lock;
    for (const auto& owed : owed_) {
      const auto entry = live_->find(owed.first);
      if (entry != live_->end()) Accumulator::SaturatingAdd(entry->second, owed.second);
    }
  }

  // False, claiming nothing, when the group is absent or no count is above 0.
  bool Take(const std::string& name) {
    Accumulator::RegistryLock lock;
    Accumulator::GroupPtr<K, int> live = Accumulator::GetGroup<K, int>(name);
    if (!live) return false;
    if (std::none_of(live->begin(), live->end(),
                     [](const std::pair<const K, int>& entry) { return entry.second > 0; })) {
      return false;
    }
    owed_ = *live;
    for (auto& entry : *live) Accumulator::SaturatingSubtract(entry.second, owed_.at(entry.first));
    live_ = std::move(live);
    return true;
  }

  // The claimed counts not reported yet; read the report's values before
  // the first Reported.
  const Counts& Owed() const { return owed_; }
  // The count of `key` has reached a record: it stays off the group.
  void Reported(const K& key) {
    const auto entry = owed_.find(key);
    if (entry != owed_.end()) entry->second = 0;
  }
  // The flush has finished: every claimed count stays off the group.
  void Keep() { kept_ = true; }

 private:
  // The group the counts came from; given back to it even when it has been
  // removed meanwhile, which touches no group of the registry.
  Accumulator::GroupPtr<K, int> live_;
  Counts owed_;
  bool kept_ = false;
};

// ---- Frame blit bands ---------------------------------------------------------

struct Band {
  value_range<double> range;  // the group's key
  double low;
  double high;
  int count;
  std::string key;    // bucket key text, for the event
  std::string label;  // range label, for the record
};

std::string RateText(double bound) {
  // Every nonzero bound of a band is a key of the table: the bands are built
  // from its keys.
  const detail::FrameBlitBucketMap& buckets = detail::FrameBlitBuckets();
  const auto rate = buckets.find(bound);
  const moxcore::UTF8String text = detail::ToText(static_cast<unsigned int>(rate != buckets.end() ? rate->second : 0));
  return std::string(text.data(), text.size());
}

// "display_blit_<rate of high>_<rate of low, or above>_fps_count".
std::string BucketKeyText(double low, double high) {
  return "display_blit_" + RateText(high) + "_" + (low == 0.0 ? std::string("above") : RateText(low)) + "_fps_count";
}

// "<low>___<high>", each fixed with two decimals, whatever the process locale.
std::string RangeLabel(double low, double high) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << std::fixed << std::setprecision(2) << low << "___" << high;
  return stream.str();
}

// The bands of a snapshot by ascending time.
std::vector<Band> BandsOf(const Accumulator::Group<value_range<double>, int>& counts) {
  std::vector<Band> bands;
  bands.reserve(counts.size());
  for (const auto& entry : counts) {
    bands.push_back(
        Band{entry.first, entry.first.low(), entry.first.high(), entry.second, std::string(), std::string()});
  }
  std::sort(bands.begin(), bands.end(),
            [](const Band& a, const Band& b) { return a.low != b.low ? a.low < b.low : a.high < b.high; });
  for (Band& band : bands) {
    band.key = BucketKeyText(band.low, band.high);
    band.label = RangeLabel(band.low, band.high);
  }
  return bands;
}

// Reports the ranged counter group `name` (event, then the record of the same
// name) and takes the reported counts off it. True when the record block ran
// and the counts were taken off.
bool FlushBucketGroup(const std::string& name) {
  Claim<value_range<double>> claim;
  if (!claim.Take(name)) return false;
  const std::vector<Band> bands = BandsOf(claim.Owed());

  SendEvent({"OPERATIONAL", "Performance", "info", "aggregated-blit-performance"}, [&](EventItems& items) {
    for (const Band& band : bands) items.Add("mox", band.key.c_str(), band.count);
  });

  const LoggerPtr logger = moxcore::UsageLogger::Get();
  if (!logger) return false;
  HeldGroup record(logger, "GPUConfiguration", name.c_str());
  record.Fill([&](GroupFields& fields) {
    for (const Band& band : bands) {
      fields.Add(band.label.c_str(), band.count);
      claim.Reported(band.range);
    }
  });
  claim.Keep();
  return true;
}

// The six interop counts of a claim, by outcome value.
class InteropCounts {
 public:
  explicit InteropCounts(const Claim<SurfaceRendererInteropResult>& claim) {
    for (const detail::InteropOutcome& outcome : detail::kInteropOutcomeTable) {
      const auto entry = claim.Owed().find(outcome.result);
      counts_[outcome.result] = entry != claim.Owed().end() ? entry->second : 0;
    }
  }
  int operator()(SurfaceRendererInteropResult result) const { return counts_[result]; }

 private:
  int counts_[detail::kInteropOutcomes];
};

}  // namespace

// ---- Recording paths ----------------------------------------------------------

namespace {

// The group names and the keys the recording calls raise, built once; each
// remembers only where to look in the registry or in a group map of a given
// bucket count, never a pointer into either. Used under the registry lock.
Accumulator::internal::GroupName<sizeof kSessionGroup> gSessionName(kSessionGroup);
Accumulator::internal::GroupName<sizeof kInteropGroup> gInteropName(kInteropGroup);
Accumulator::internal::GroupName<sizeof kFrameBlitGroup> gFrameBlitName(kFrameBlitGroup);

Accumulator::internal::KeyBucket<SessionLogKey> gSessionKey0(SessionKey0);

using OutcomeKey = Accumulator::internal::KeyBucket<SurfaceRendererInteropResult>;
template <std::size_t... Value>
std::array<OutcomeKey, sizeof...(Value)> MakeOutcomeKeys(std::index_sequence<Value...>) {
  return {OutcomeKey(detail::kInteropOutcomeTable[Value].result)...};
}
// By outcome value.
std::array<OutcomeKey, detail::kInteropOutcomes> gOutcomeKeys =
    MakeOutcomeKeys(std::make_index_sequence<detail::kInteropOutcomes>());

// The live map of the group held under `name` with exactly the type
// Group<K, V>, or nullptr. The registry lock must be held.
template <typename K, typename V, std::size_t Size>
Accumulator::Group<K, V>* LiveMap(Accumulator::internal::GroupName<Size>& name) {
  Accumulator::GroupPtr<K, V>* owner = Accumulator::internal::FindGroupLocked<K, V>(name);
  return owner ? owner->get() : nullptr;
}

}  // namespace

// ---- Session statistics -------------------------------------------------------

void LogSessionValue(SessionLogKey logKey, double value) {
  Accumulator::internal::HeldRegistry lock;
  Accumulator::Group<SessionLogKey, Accumulator::Statistic>* group =
      LiveMap<SessionLogKey, Accumulator::Statistic>(gSessionName);
  if (!group) return;
  Accumulator::Statistic* counter = nullptr;
  if (logKey == SessionKey0) {
    counter = gSessionKey0.FindIn(*group);
  } else {
    const auto entry = group->find(logKey);
    if (entry != group->end()) counter = &entry->second;
  }
  if (counter) counter->LogValue(value);
}

boost::optional<DebugStatisticCounterOverall<double>> GetSessionLoggingValue(SessionLogKey logKey) {
  return Accumulator::GetValue<SessionLogKey, Accumulator::Statistic>(kSessionGroup, logKey);
}

void ResetSessionLogging() { Accumulator::ResetGroup<SessionLogKey>(kSessionGroup); }

// ---- Display/renderer interop tally ------------------------------------------

void LogSurfaceInterop(SurfaceRendererInteropResult result) {
  Accumulator::internal::HeldRegistry lock;
  Accumulator::Group<SurfaceRendererInteropResult, int>* group =
      LiveMap<SurfaceRendererInteropResult, int>(gInteropName);
  if (!group) return;
  int* count = nullptr;
  const auto index = static_cast<unsigned int>(result);
  if (index < gOutcomeKeys.size()) {
    count = gOutcomeKeys[index].FindIn(*group);
  } else {
    const auto entry = group->find(result);
    if (entry != group->end()) count = &entry->second;
  }
  if (count) Accumulator::SaturatingAdd(*count, 1);
}

void FlushInteropLogging(const UTF8String& displayFramework, const UTF8String& rendererFramework) {
  Claim<SurfaceRendererInteropResult> claim;
  if (!claim.Take(kInteropGroup)) return;
  const LoggerPtr logger = moxcore::UsageLogger::Get();
  if (!logger) return;
  const InteropCounts count(claim);

  // Released at the end of the call, after the event.
  HeldGroup record(logger, "GPUConfiguration", "display_renderer_interop");
  record.Fill([&](GroupFields& fields) {
    fields.AddStreamed("DisplayFramework", displayFramework);
    fields.AddStreamed("RendererFramework", rendererFramework);
    for (const detail::InteropOutcome& outcome : detail::kInteropOutcomeTable) {
      fields.Add(outcome.recordKey, count(outcome.result));
      claim.Reported(outcome.result);
    }
  });

  SendEvent({"OPERATIONAL", "Performance", "info", "aggregated-display-renderer-interaction"}, [&](EventItems& items) {
    items.Add("mox", "display_device_framework", displayFramework);
    items.Add("mox", "gpu_device_framework", rendererFramework);
    for (const detail::InteropOutcome& outcome : detail::kInteropOutcomeTable) {
      items.Add("mox", outcome.eventKey, count(outcome.result));
    }
  });

  claim.Keep();
}

// ---- Frame blit times ---------------------------------------------------------

void LogTimeInBucket(double blitTimeMs) {
  if (!(blitTimeMs >= 0.0 && blitTimeMs <= kLongestFrameTimeMs)) return;
  Accumulator::internal::HeldRegistry lock;
  Accumulator::Group<value_range<double>, int>* group = LiveMap<value_range<double>, int>(gFrameBlitName);
  if (!group) return;
  // Every range the map holds now, as IncrementInRange visits them.
  Accumulator::internal::CountInRanges(*group, blitTimeMs);
}

void FlushTimeBucketLogging() { FlushBucketGroup(kFrameBlitGroup); }

}  // namespace Velmark

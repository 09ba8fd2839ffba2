/*
 * Gives the tests an independent account of the logged counts, together with lists of exported
 * calls and helpers that inject faults. FlushTally receives the host's outputs, checks them
 * against the catalogue and adds up the counts that flush records carry, while
 * CountsInSessionGroups reads what the registry still holds; both express the result as a Tally.
 * Bands and OutcomeKeys, taken from the catalogue's tables, fix which slot a range or key belongs
 * to on either side. One mutex guards the state of FlushTally, so outputs may arrive from several
 * threads.
 */
#include "ReliabilitySupport.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Accumulator.h"
#include "Velmark/Velmark.h"
#include "VelmarkCatalog/Catalog.h"
#include "VelmarkCatalog/Tables.h"
#include "moxcore/DebugDatabase.h"
#include "moxcore/HostControl.h"
#include "moxcore/MemoryRecycler.h"

namespace velmark_reliability {

namespace {

namespace tables = velmark_catalog::tables;

// Parses a count written by the integer text rule; anything else is a fault
// of the record and shows as a huge value in the tally.
std::int64_t ParseCount(const std::string& text) {
  // The classic locale keeps digit grouping out of the parse, and the end-of-text test rejects
  // leftovers: "12" gives 12, while "12x" and "12 " give -2147483648. That value cannot pass for a
  // real count and is still small enough to be summed in 64 bits.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::int64_t value = 0;
  if (!(in >> value) || !in.eof()) return std::numeric_limits<std::int32_t>::min();
  return value;
}

}  // namespace

const std::array<Band, kBandCount>& Bands() {
  static_assert(tables::kBandCount == kBandCount, "the catalogue's bands");
  // Built once on first use; the language makes this initialisation safe between threads. A change
  // in the catalogue's number of bands stops the build at the assertion above.
  static const std::array<Band, kBandCount> bands = [] {
    std::array<Band, kBandCount> made;
    for (int i = 0; i < kBandCount; ++i)
      made[i] = Band{tables::kBands[i].fromMs, tables::kBands[i].toMs, tables::kBands[i].recordKey};
    return made;
  }();
  return bands;
}

// The position in this array has to equal the numeric value of the outcome, since records are
// matched by key while AddOutcome and the registry readers index by value.
const std::array<const char*, kOutcomeCount>& OutcomeKeys() {
  static_assert(tables::kOutcomeCount == kOutcomeCount, "the catalogue's outcomes");
  static const std::array<const char*, kOutcomeCount> keys = [] {
    std::array<const char*, kOutcomeCount> made;
    for (int i = 0; i < kOutcomeCount; ++i) made[i] = tables::kOutcomes[i].recordKey;
    return made;
  }();
  return keys;
}

// Both ends are inclusive and the loop does not stop at a match, so a time on a border shared by
// two bands counts in both: with bands 10 to 20 and 20 to 30, a time of 20 raises each. NaN fails
// both comparisons and counts nowhere.
void Tally::AddTime(double blitTimeMs) {
  for (int i = 0; i < kBandCount; ++i) {
    if (Bands()[i].low <= blitTimeMs && blitTimeMs <= Bands()[i].high) ++bands[i];
  }
}

void Tally::AddOutcome(std::int32_t outcome) {
  // Values outside the enumeration are ignored; they would index past the array.
  if (outcome >= 0 && outcome < kOutcomeCount) ++outcomes[outcome];
}

void Tally::Add(const Tally& other) {
  for (int i = 0; i < kBandCount; ++i) bands[i] += other.bands[i];
  for (int i = 0; i < kOutcomeCount; ++i) outcomes[i] += other.outcomes[i];
}

// Each slot must be zero, not their sum, so +1 and -1 in two bands do not cancel out.
bool Tally::Empty() const {
  return std::all_of(bands.begin(), bands.end(), [](std::int64_t v) { return v == 0; }) &&
         std::all_of(outcomes.begin(), outcomes.end(), [](std::int64_t v) { return v == 0; });
}

std::string Tally::Text() const {
  std::string out = "bands";
  for (int i = 0; i < kBandCount; ++i) out += " " + Bands()[i].label + "=" + std::to_string(bands[i]);
  out += "; outcomes";
  for (int i = 0; i < kOutcomeCount; ++i)
    out += std::string(" ") + OutcomeKeys()[i] + "=" + std::to_string(outcomes[i]);
  return out;
}

void FlushTally::OnEvent(const moxcore::host::EventOutput& event) {
  // CheckCatalogue appends to shared findings and relies on the caller holding this lock, as the
  // other handlers also do.
  std::lock_guard<std::mutex> lock(mutex_);
  CheckCatalogue(event);
  ++outputs_;
}

void FlushTally::OnRecord(const moxcore::host::RecordOutput& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  CheckCatalogue(record);
  ++outputs_;
}

void FlushTally::OnGroup(const moxcore::host::GroupOutput& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  CheckCatalogue(group);
  ++outputs_;
  // Counted before the filter below, so GroupRecords also sees event groups and groups from other
  // areas.
  ++groupRecords_[group.group];
  if (group.isEventGroup || group.area != "GPUConfiguration") return;
  if (group.group == "frame_blit_time") {
    ++blitRecords_;
    int matched = 0;
    for (const auto& pair : group.pairs) {
      for (int i = 0; i < kBandCount; ++i) {
        if (pair.first == Bands()[i].label) {
          // Added pair by pair, so a record cut short still contributes the counts it did carry.
          // Sequence::Account depends on this when a flush throws midway.
          reported_.bands[i] += ParseCount(pair.second);
          ++matched;
        }
      }
    }
    // The size is tested as well as the matches, so a record with all its bands and one extra pair
    // also counts as partial.
    if (matched != kBandCount || group.pairs.size() != static_cast<std::size_t>(kBandCount)) ++partialRecords_;
  } else if (group.group == "display_renderer_interop") {
    // This record carries the counts that the registry keeps in its group named InteropLogging.
    ++interopRecords_;
    int matched = 0;
    for (const auto& pair : group.pairs) {
      for (int i = 0; i < kOutcomeCount; ++i) {
        if (pair.first == OutcomeKeys()[i]) {
          reported_.outcomes[i] += ParseCount(pair.second);
          ++matched;
        }
      }
    }
    // Two framework keys precede the six counts.
    if (matched != kOutcomeCount || group.pairs.size() != static_cast<std::size_t>(kOutcomeCount + 2)) {
      // A complete record has 2 + 6 = 8 pairs. One cut after five pairs has matched only three
      // counts and lands here.
      ++partialRecords_;
    }
  }
}

void FlushTally::OnMarker(const moxcore::host::MarkerOutput& marker) {
  std::lock_guard<std::mutex> lock(mutex_);
  CheckCatalogue(marker);
  ++outputs_;
}

void FlushTally::OnActivity(const moxcore::host::ActivityOutput& activity) {
  std::lock_guard<std::mutex> lock(mutex_);
  CheckCatalogue(activity);
  ++outputs_;
}

void FlushTally::OnTask(const moxcore::host::TaskOutput& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  CheckCatalogue(task);
  ++outputs_;
}

void FlushTally::OnLockTimeout(const char*) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++lockTimeouts_;
}

// A running total, returned as a copy; callers take two readings and subtract to learn what one
// call reported.
Tally FlushTally::Reported() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reported_;
}

int FlushTally::BlitRecords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blitRecords_;
}

int FlushTally::InteropRecords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interopRecords_;
}

int FlushTally::PartialRecords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return partialRecords_;
}

int FlushTally::GroupRecords(const std::string& group) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Uses find because operator[] would insert an entry for a name never seen and cannot be used on
  // a const map.
  const auto entry = groupRecords_.find(group);
  return entry == groupRecords_.end() ? 0 : entry->second;
}

std::uint64_t FlushTally::Outputs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outputs_;
}

int FlushTally::LockTimeouts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lockTimeouts_;
}

// The caller must hold mutex_. Locking it again here would deadlock or worse, as std::mutex is not
// recursive.
template <typename Output>
void FlushTally::CheckCatalogue(const Output& output) {
  velmark_catalog::CheckOptions options;
  // Injected faults can end a group in the middle, so a short group by itself is not a finding.
  options.acceptCutShortGroups = true;
  for (const auto& finding : velmark_catalog::Check(velmark_catalog::Catalog::Embedded(), output, nullptr, options)) {
    catalogueFindings_.push_back(finding.output + " (" + finding.id + "): " + finding.message);
  }
}

std::vector<std::string> FlushTally::CatalogueFindings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return catalogueFindings_;
}

// Must not fall between two readings of Reported() that are subtracted: a total dropping from 5 to
// 0 would look like -5 reported counts.
void FlushTally::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  reported_ = Tally();
  blitRecords_ = interopRecords_ = partialRecords_ = lockTimeouts_ = 0;
  groupRecords_.clear();
  outputs_ = 0;
}

std::exception_ptr ThrownWhileArmed(const std::function<void()>& arm, const std::function<void()>& call,
                                    const std::function<void()>& disarm) {
  std::exception_ptr thrown;
  // Stands outside the try block, so an exception from arm itself leaves at once and disarm does
  // not run. Once armed, whatever call throws is kept until disarm has run, and the result is null
  // if nothing was thrown.
  arm();
  try {
    call();
  } catch (...) {
    thrown = std::current_exception();
  }
  disarm();
  return thrown;
}

bool RegistryLockIsFree() {
  std::atomic<bool> free{false};
  // The attempt is made from another thread because the lock is recursive: a thread that already
  // holds it would succeed and report it free. The join below makes the result ready before it is
  // read.
  std::thread probe([&free] {
    auto& lock = Velmark::Accumulator::GetGroupManagerLock();
    if (lock.TryLock()) {
      lock.Unlock();
      free = true;
    }
  });
  probe.join();
  return free;
}

bool RegistryHasGroup(const std::string& name) {
  // Held until the return, since the registry is reached by reference and another thread could
  // change it during the search.
  const Velmark::Accumulator::RegistryLock lock;
  const auto& registry = Velmark::Accumulator::GetGroupManager();
  return registry.find(name) != registry.end();
}

std::size_t RegistrySize() {
  const Velmark::Accumulator::RegistryLock lock;
  return Velmark::Accumulator::GetGroupManager().size();
}

Tally CountsInSessionGroups() {
  Tally counts;
  // One lock spans both groups, so the two sets of counts belong to the same moment. A group that
  // does not exist leaves zeros.
  Velmark::Accumulator::RegistryLock lock;
  if (const auto blit = Velmark::Accumulator::GetGroup<moxcore::value_range<double>, int>("frame_blit_time")) {
    for (const auto& entry : *blit) {
      for (int i = 0; i < kBandCount; ++i) {
        if (entry.first.low() == Bands()[i].low && entry.first.high() == Bands()[i].high) {
          counts.bands[i] += entry.second;
        }
      }
    }
  }
  if (const auto interop =
          Velmark::Accumulator::GetGroup<Velmark::SurfaceRendererInteropResult, int>("InteropLogging")) {
    for (const auto& entry : *interop) {
      if (entry.first >= 0 && entry.first < kOutcomeCount) counts.outcomes[entry.first] += entry.second;
    }
  }
  return counts;
}

// Returns only what these two flushes reported: a band at 3 before and 8 after gives 5. The host
// stays as set here, with the logger present and faults disarmed, so a test that needs other
// settings must apply them again.
Tally FlushEverything(FlushTally& tally) {
  using namespace moxcore::host;
  moxcore::allocator::MemoryRecycler::FailNthAllocation(0);
  DisarmAllFaults();
  SetUsageLoggerPresent(true);
  SetGroupCreationFails(false);
  // No entry: events are on, and the database keeps no host memory.
  moxcore::DebugDatabase::Instance().RemoveEntry(moxcore::UTF8String("Velmark.EnableQELLogging"));
  Tally before = tally.Reported();
  Velmark::FlushTimeBucketLogging();
  Velmark::FlushInteropLogging(moxcore::UTF8String("DirectX"), moxcore::UTF8String("CUDA"));
  Tally after = tally.Reported();
  for (int i = 0; i < kBandCount; ++i) after.bands[i] -= before.bands[i];
  for (int i = 0; i < kOutcomeCount; ++i) after.outcomes[i] -= before.outcomes[i];
  return after;
}

namespace {

// Gives 0 for calls with no arguments or a first argument that is neither a number nor an
// enumeration. The branches are chosen at compile time, since the conversion would not compile for
// other types.
template <typename Tuple>
double FirstArgument(const Tuple& arguments) {
  if constexpr (std::tuple_size<Tuple>::value == 0) {
    return 0;
  } else {
    using First = std::decay_t<std::tuple_element_t<0, Tuple>>;
    if constexpr (std::is_arithmetic<First>::value || std::is_enum<First>::value) {
      return static_cast<double>(std::get<0>(arguments));
    } else {
      return 0;
    }
  }
}

std::vector<ExportedCall> AllCalls() {
  std::vector<ExportedCall> calls;
  velmark_api::ForEachFunction([&calls](const auto& function) {
    // The function object is captured by value, so the stored call stays usable after the visit
    // has ended.
    calls.push_back(ExportedCall{function.name, [function] { (void)function.CallExample(); }, function.services,
                                 function.trait, FirstArgument(function.example())});
  });
  return calls;
}

}  // namespace

std::vector<ExportedCall> ExportedCalls() {
  std::vector<ExportedCall> calls = AllCalls();
  // Leaves out calls that may run only once in a process, so the list can be run repeatedly; the
  // rest keep their order. EveryExportedFunction includes them.
  calls.erase(std::remove_if(calls.begin(), calls.end(),
                             [](const ExportedCall& c) { return c.effect == SessionEffect::OncePerProcess; }),
              calls.end());
  return calls;
}

std::vector<std::function<void()>> EveryExportedFunction() {
  std::vector<std::function<void()>> calls;
  for (ExportedCall& c : AllCalls()) calls.push_back(std::move(c.call));
  return calls;
}

namespace {

class FailingAddGroup final : public moxcore::UsageLoggerGroup {
 public:
  FailingAddGroup(std::shared_ptr<moxcore::UsageLoggerGroup> inner, int failingAdd)
      : inner_(std::move(inner)), failingAdd_(failingAdd) {}

  void Add(const char* key, bool value) override {
    Count();
    inner_->Add(key, value);
  }
  void Add(const char* key, const moxcore::UTF8String& value) override {
    Count();
    inner_->Add(key, value);
  }

 private:
  // Counts from 1 across both Add overloads and throws before the pair is forwarded. With 3, two
  // pairs reach the inner group and the third is lost; later ones pass again, because the count
  // matches just once. A value of 0 never throws.
  void Count() {
    if (++adds_ == failingAdd_) throw std::runtime_error("UsageLoggerGroup::Add fault");
  }

  std::shared_ptr<moxcore::UsageLoggerGroup> inner_;
  const int failingAdd_;
  int adds_ = 0;
};

}  // namespace

FailingAddLogger::FailingAddLogger(std::function<int()> failingAdd)
    : inner_(moxcore::MakeReferenceUsageLogger()), failingAdd_(std::move(failingAdd)) {}

std::shared_ptr<moxcore::UsageLoggerGroup> FailingAddLogger::Wrap(std::shared_ptr<moxcore::UsageLoggerGroup> group) {
  // A null group is handed on as it is, so a refused creation still looks refused to the caller,
  // and failingAdd_ is not consulted.
  if (!group) return group;
  // Asks for the failing position anew for each group, so a test can let one group through and
  // break the next.
  return std::make_shared<FailingAddGroup>(std::move(group), failingAdd_());
}

std::shared_ptr<moxcore::UsageLoggerGroup> FailingAddLogger::CreateGroup(const char* area, const char* groupName) {
  return Wrap(inner_->CreateGroup(area, groupName));
}

std::shared_ptr<moxcore::UsageLoggerGroup> FailingAddLogger::CreateEventGroup(const char* area, const char* eventName,
                                                                              const char* groupName,
                                                                              const moxcore::UTF8String& detail) {
  return Wrap(inner_->CreateEventGroup(area, eventName, groupName, detail));
}

void FailingAddLogger::LogEvent(const char* area, const char* name, const moxcore::UTF8String& value,
                                const moxcore::UTF8String& detail) {
  // Forwarded unchanged, because a plain event has no Add call that could fail.
  inner_->LogEvent(area, name, value, detail);
}

}  // namespace velmark_reliability

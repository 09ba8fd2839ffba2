#pragma once

// Shared pieces of the reliability tests: the frame-rate bands and interop
// outcomes as the host sees them in flush records, an observer that adds up
// what the flushes report, a probe of the registry lock from another thread,
// and the table of every exported function with ordinary arguments.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ExportedApi.h"
#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"
#include "moxcore/UsageLogger.h"

namespace velmark_reliability {

constexpr int kBandCount = 10;
constexpr int kOutcomeCount = 6;

struct Band {
  double low;
  double high;
  std::string label;  // the usage-logger key of the band, such as "11.11___16.67"
};

// The ten frame-rate bands, ascending, as the catalogue gives them (its
// generated tables), whose limits are the module's exactly.
const std::array<Band, kBandCount>& Bands();
// The usage-logger keys of the six interop outcomes, by value.
const std::array<const char*, kOutcomeCount>& OutcomeKeys();

struct Tally {
  std::array<std::int64_t, kBandCount> bands{};
  std::array<std::int64_t, kOutcomeCount> outcomes{};

  // Adds one blit time as the module must count it: one in every band that
  // holds it, both bounds included.
  void AddTime(double blitTimeMs);
  // Adds one interop outcome; values outside the enumeration count nowhere.
  void AddOutcome(std::int32_t outcome);
  void Add(const Tally& other);
  bool Empty() const;
  std::string Text() const;
  bool operator==(const Tally& other) const { return bands == other.bands && outcomes == other.outcomes; }
  bool operator!=(const Tally& other) const { return !(*this == other); }
};

// Adds up the counts of every "frame_blit_time" and "display_renderer_interop"
// group record the host receives: a flush writes its record exactly when it
// zeroes what it reported. Other outputs are only counted.
class FlushTally : public moxcore::host::Observer {
 public:
  void OnEvent(const moxcore::host::EventOutput& event) override;
  void OnRecord(const moxcore::host::RecordOutput& record) override;
  void OnGroup(const moxcore::host::GroupOutput& group) override;
  void OnMarker(const moxcore::host::MarkerOutput& marker) override;
  void OnActivity(const moxcore::host::ActivityOutput& activity) override;
  void OnTask(const moxcore::host::TaskOutput& task) override;
  void OnLockTimeout(const char* name) override;

  Tally Reported() const;
  // Flush records seen: blit records and interop records.
  int BlitRecords() const;
  int InteropRecords() const;
  // Group records of any name seen so far, such as "vx_benchmark_results".
  int GroupRecords(const std::string& group) const;
  // Flush records whose keys were not the complete set (a record cut short by
  // a failing host service).
  int PartialRecords() const;
  std::uint64_t Outputs() const;
  int LockTimeouts() const;
  // How each output that broke the output catalogue broke it (group records
  // cut short by a failing host service pass); Clear keeps them.
  std::vector<std::string> CatalogueFindings() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  Tally reported_;
  int blitRecords_ = 0;
  int interopRecords_ = 0;
  std::map<std::string, int> groupRecords_;
  int partialRecords_ = 0;
  std::uint64_t outputs_ = 0;
  int lockTimeouts_ = 0;
  std::vector<std::string> catalogueFindings_;
  template <typename Output>
  void CheckCatalogue(const Output& output);
};

// True when a thread other than the caller can take the registry lock at once.
bool RegistryLockIsFree();

// Runs `call` with a fault armed by `arm`, disarms it with `disarm` whatever
// happened, and answers what the call threw (nothing when it returned).
std::exception_ptr ThrownWhileArmed(const std::function<void()>& arm, const std::function<void()>& call,
                                    const std::function<void()>& disarm);

// Whether the registry holds a group of this name (any type), read under the
// registry lock through the exported accessors.
bool RegistryHasGroup(const std::string& name);
std::size_t RegistrySize();

// The counts the "frame_blit_time" and "InteropLogging" groups hold now
// (none for a group that is absent), read in one hold of the registry lock.
Tally CountsInSessionGroups();

// Flushes both aggregate groups with the logger present, group creation
// working, no faults and the switch on, and answers what the flushes reported.
// Restores nothing: the caller sets the host up again.
Tally FlushEverything(FlushTally& tally);

using velmark_api::ServiceBit;
// What a completed call does to the session aggregates, among other traits.
using SessionEffect = velmark_api::Trait;

struct ExportedCall {
  const char* name;
  // The function with the list's ordinary arguments.
  std::function<void()> call;
  // The host services it uses with a logger, an installed sink, the switch
  // on, working groups, a remote session and something to flush.
  unsigned services;
  SessionEffect effect;
  // Its first ordinary argument as a number (a blit time, an outcome), or 0.
  double argument;
};

// Every exported function but the two once-per-process reports
// (LogPhysicalDevices and LogGPUSniffer), each with ordinary arguments.
std::vector<ExportedCall> ExportedCalls();

// Every exported function, the once-per-process reports included, for tests
// that only need each to run. Call them with a logger present: without one
// the benchmark report sleeps on the caller.
std::vector<std::function<void()>> EveryExportedFunction();

// A usage logger over the reference logger whose groups may throw from one
// of their Adds, as a failing host logger would. For each new group,
// `failingAdd` answers at which of its Adds (1 for the first) the group
// throws std::runtime_error, before the pair is stored; 0 for none. The
// groups are the reference logger's, written when they are released.
class FailingAddLogger : public moxcore::UsageLogger {
 public:
  explicit FailingAddLogger(std::function<int()> failingAdd);

  std::shared_ptr<moxcore::UsageLoggerGroup> CreateGroup(const char* area, const char* groupName) override;
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateEventGroup(const char* area, const char* eventName,
                                                              const char* groupName,
                                                              const moxcore::UTF8String& detail) override;
  void LogEvent(const char* area, const char* name, const moxcore::UTF8String& value,
                const moxcore::UTF8String& detail) override;

 private:
  std::shared_ptr<moxcore::UsageLoggerGroup> Wrap(std::shared_ptr<moxcore::UsageLoggerGroup> group);
  std::shared_ptr<moxcore::UsageLogger> inner_;
  std::function<int()> failingAdd_;
};

}  // namespace velmark_reliability

#pragma once

// The figures of a report over some runs of a store: frame blits per
// frame-rate band, interop outcomes per framework pair, the GPUs, drivers,
// renderers and displays seen, driver resets. Everything is counted from the
// runs' trace lines in one pass over them, in their stored order; nothing is
// estimated or sampled.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VelmarkTrace/Outputs.h"

namespace velmark_host {

// A run as the store describes it.
struct ReportRun {
  std::int64_t id = 0;
  std::string command;  // the subcommand and its arguments
  std::string script;   // the script read, empty when none
  std::string started;  // UTC, ISO 8601; empty when unknown
  std::string ended;    // empty while the run has not ended
  std::optional<std::int64_t> durationMs;
  std::optional<int> exitStatus;                             // none while the run has not ended
  std::vector<std::pair<std::string, std::string>> details;  // further facts, such as versions
};

// The ten frame-rate bands of the "frame_blit_time" group, fastest first, as
// the catalogue gives them (its items' "band" and "limits").
struct FrameBand {
  const char* eventKey;    // the item key of "aggregated-blit-performance"
  const char* rangeLabel;  // the pair key of the "frame_blit_time" record
  const char* rates;       // for people
  int fromFps;             // the band's frame rates: from fromFps up to toFps,
  int toFps;               // 0 for the open top band
};
constexpr std::size_t kFrameBands = 10;
extern const std::array<FrameBand, kFrameBands> kFrameBandTable;
// The report's split of the bands: those from kFastFps up count as fast, those
// up to kSlowFps as slow. Both are limits of bands in the catalogue.
constexpr int kFastFps = 60;
constexpr int kSlowFps = 30;
bool IsFastBand(const FrameBand& band);
bool IsSlowBand(const FrameBand& band);

struct BandTally {
  std::uint64_t flushes = 0;  // records or events counted
  std::array<std::uint64_t, kFrameBands> counts{};
  std::uint64_t unrecognised = 0;  // items or pairs that name no band or hold no count

  std::uint64_t Total() const;
  std::uint64_t Fast() const;
  std::uint64_t Slow() const;
  // A blit time on a band boundary counts in both bands, so band counts can
  // exceed frames. The frames are known only when no two neighbouring bands
  // both hold counts: then every count is one frame.
  bool FramesKnown() const;
  void Add(const BandTally& other);
};

// The six interop outcomes, with the keys of the record and of the event, as
// the catalogue gives them (its items' "outcome" and "failure").
struct InteropOutcome {
  const char* recordKey;
  const char* eventKey;
  bool failure;
};
constexpr std::size_t kInteropOutcomes = 6;
extern const std::array<InteropOutcome, kInteropOutcomes> kInteropOutcomeTable;
// The outcomes that are failures, for people: "A, B and C".
std::string FailureOutcomes();

struct InteropTally {
  std::string display;   // display framework
  std::string renderer;  // renderer framework
  std::uint64_t flushes = 0;
  std::array<std::uint64_t, kInteropOutcomes> counts{};
  std::uint64_t unrecognised = 0;

  std::uint64_t Total() const;
  std::uint64_t Failures() const;
};

// Counts of single facts, one slot per entry of kRunCounterTable.
struct RunCounter {
  const char* key;    // JSON key
  const char* label;  // for people
};
enum RunCounterIndex : std::size_t {
  kLines,
  kDriverResetEvents,
  kDriverResetRecords,
  kRecoveryEvents,
  kRecoveryRecords,
  kRendererChangeRecords,
  kRendererChoiceEvents,
  kDisplayStarts,
  kDisplayFailures,
  kMonitors,
  kSurfaceRecords,
  kSurfaceEvents,
  kSnifferFailures,
  kRunCounters
};
extern const std::array<RunCounter, kRunCounters> kRunCounterTable;

// The aggregates and counters of one run or of several.
struct Figures {
  BandTally blitRecords;                     // "frame_blit_time" records: each flushed count once
  BandTally blitEvents;                      // "aggregated-blit-performance" events: may repeat counts
  std::vector<InteropTally> interopRecords;  // per framework pair, in order of first appearance
  std::vector<InteropTally> interopEvents;
  std::array<std::uint64_t, kRunCounters> counters{};

  void Add(const Figures& other);
};

// A table of distinct facts (a device, an adapter, a monitor...) with the
// runs that saw each and how many records, events and markers reported it.
struct FactRow {
  std::vector<std::string> cells;
  std::vector<std::int64_t> runs;
  std::uint64_t records = 0;
  std::uint64_t events = 0;
  std::uint64_t markers = 0;
};
struct FactTable {
  const char* id;
  const char* section;
  const char* title;
  std::vector<const char*> columns;
  std::vector<FactRow> rows;

  // The count columns ("records", "events", "markers") that some row of the
  // table has, and a row's counts in those columns, in the same order.
  std::vector<const char*> CountColumns() const;
  std::vector<std::uint64_t> CountsOf(const FactRow& row) const;
};

// Distinct values in the order they first came, each with how often it came.
struct ValueCount {
  std::string value;
  std::uint64_t count = 0;
  bool operator==(const ValueCount& other) const { return value == other.value && count == other.count; }
};
using ValueCounts = std::vector<ValueCount>;
void AddValue(ValueCounts& values, const std::string& value);

struct RunReport {
  ReportRun run;
  Figures figures;
  ValueCounts remoteSession;  // the "RemoteSession" record values
};

struct Report {
  std::string store;  // what the report is about, as given
  std::vector<RunReport> runs;
  Figures all;  // over every run of the report
  std::vector<FactTable> tables;

  const FactTable* Table(const std::string& id) const;
};

// Builds a report in one pass: BeginRun, then each line of that run in order,
// then the next run.
class ReportBuilder {
 public:
  explicit ReportBuilder(std::string store);
  ReportBuilder(const ReportBuilder&) = delete;
  ReportBuilder& operator=(const ReportBuilder&) = delete;
  ~ReportBuilder();

  void BeginRun(const ReportRun& run);
  // One line of the run's trace.
  void AddLine(const VelmarkTrace::TraceOutput& line);
  // One line in its JSON Lines form (Jsonl.h). Throws std::runtime_error,
  // naming the run and the line, for a text that is not a trace line.
  void AddLine(const std::string& jsonl);
  Report Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// n / d as a percentage with one decimal, rounded half up ("12.5%"); "-" when
// d is 0. Made from integers, so it does not depend on the process locale.
std::string Percent(std::uint64_t n, std::uint64_t d);

// Run ids, ascending, as ranges: "1-3 5 9-12".
std::string RunRanges(std::vector<std::int64_t> runs);

// A decimal number text (such as "12.199999999999999", the text of a double
// written with every digit) rounded to 15 significant digits with trailing
// zeros of the fraction dropped ("12.2"); any other text unchanged.
// Made from the digits, so it does not depend on the process locale.
std::string RoundedNumber(const std::string& text);

}  // namespace velmark_host

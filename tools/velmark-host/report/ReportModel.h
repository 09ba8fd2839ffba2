#pragma once

// The figures of a report over some runs of a store: frame blits per
// frame-rate band, interop outcomes per framework pair, the GPUs, drivers,
// renderers and displays seen, driver resets. Everything is counted from the
// runs' trace lines, as many as they are, in one pass over them; nothing is
// estimated or sampled.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VelmarkCatalog/Tables.h"
#include "VelmarkTrace/Outputs.h"
#include "store/StoreScan.h"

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

// The frame-rate bands of the "frame_blit_time" tally, fastest first, and the
// interop outcomes, as the catalogue gives them: its tables, generated at
// build time, are the report's one source of both.
using FrameBand = velmark_catalog::tables::Band;
constexpr std::size_t kFrameBands = velmark_catalog::tables::kBandCount;
inline constexpr const FrameBand (&kFrameBandTable)[kFrameBands] = velmark_catalog::tables::kBands;
// The report's split of the bands: those from kFastFps up count as fast, those
// up to kSlowFps as slow. Both are limits of bands in the catalogue.
constexpr int kFastFps = 60;
constexpr int kSlowFps = 30;
constexpr bool IsFastBand(const FrameBand& band) { return band.fromFps >= kFastFps; }
constexpr bool IsSlowBand(const FrameBand& band) { return band.toFps != 0 && band.toFps <= kSlowFps; }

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

using InteropOutcome = velmark_catalog::tables::Outcome;
constexpr std::size_t kInteropOutcomes = velmark_catalog::tables::kOutcomeCount;
inline constexpr const InteropOutcome (&kInteropOutcomeTable)[kInteropOutcomes] = velmark_catalog::tables::kOutcomes;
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

// Builds a report. Either run by run: BeginRun, then each line of that run
// in order, then the next run. Or from a scan of a store
// (StoreReader::Scan, with Selection()): every run first (AddRun), then
// each run's count of lines and its lines, in any order of kinds as long as
// the lines of a kind come in sequence order. Both give the same report.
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

  // The lines the report reads of a store: those of the names it counts.
  static const LineSelection& Selection();
  // A run of the report, in its order; answers its place.
  std::size_t AddRun(const ReportRun& run);
  // The number of lines of every kind of the run at `place`.
  void AddLines(std::size_t place, std::uint64_t count);
  // One line of the run at `place`.
  void AddLine(std::size_t place, const ScannedLine& line);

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

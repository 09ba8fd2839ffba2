#pragma once

// The three forms of a report: text for a terminal (at most the width asked
// for, 100 columns unless told; the band distribution drawn as bars), JSON with the same figures for machines,
// and one self-contained HTML page (inline CSS and SVG, no script, nothing
// fetched) with charts and their numbers as tables. Texts from the store are
// shown as the trace text writer shows them (control bytes and bytes that are
// not UTF-8 as \xHH) and, in the page, escaped.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/ReportModel.h"

namespace velmark_host {

constexpr std::size_t kReportTextWidth = 100;
constexpr std::size_t kReportTextWidthMin = 80;
constexpr std::size_t kReportTextWidthMax = 1000;

// With more runs than this, the charts drawn per run give way to all runs
// together, how the runs spread, and the kTopRuns runs that stand out.
constexpr std::size_t kRunsDrawn = 12;
constexpr std::size_t kTopRuns = 10;

// Runs named for detail (--runs): single ids and ranges, as given.
struct RunList {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // first to last, both included
  bool Has(std::int64_t run) const;
};
// Reads "3,5-9": run ids (from 1) and ranges of them, separated by commas.
// Nothing, with the fault in `error`, for any other text.
std::optional<RunList> ParseRunList(const std::string& text, std::string& error);

// How a report is shown, besides its figures.
struct ReportShow {
  // The runs shown one by one, each with its own charts and facts, after
  // the rest.
  RunList detail;
};

std::string TextReport(const Report& report, std::size_t width = kReportTextWidth, const ReportShow& show = {});
std::string JsonReport(const Report& report);
std::string HtmlReport(const Report& report, const ReportShow& show = {});

// Helpers the three share.
// A count for people, in groups of three digits: "4,040,320". Made from
// the digits, so the process locale plays no part.
std::string Grouped(std::uint64_t n);
// A count with its noun, one or many: "1 flush", "2 flushes", "4,040,320 events"
// (`many` empty: `one` and an "s").
std::string Counted(std::uint64_t n, const std::string& one, const std::string& many = {});
std::string Flushes(std::uint64_t n);  // "1 flush", "3 flushes"
// The noun alone, for a figure shown apart from it (the page's cards).
const char* Noun(std::uint64_t n, const char* one, const char* many);
std::string RunName(const ReportRun& run);                        // "run 3"
std::string DurationText(const std::optional<std::int64_t>& ms);  // "1.250 s", "-" when unknown
std::string ExitText(const ReportRun& run);                       // "0"; "open" while running; "-" when not known
std::string ValueCountsText(const ValueCounts& values);           // "False x300, True"
// A fact table's column name, with the scale of a value stored scaled:
// "device_gflops (gigaflops x 1000)".
std::string ColumnTitle(const char* column);

// The views of the report the three forms render, each walked here once
// (ReportViews.cpp).

// Which aggregate of a run's figures a part of the report shows: the
// records, which hold each flushed count once, or the events, which may
// repeat counts.
using BlitSource = const BandTally& (*)(const Figures&);
using InteropSource = const std::vector<InteropTally>& (*)(const Figures&);
const BandTally& BlitRecords(const Figures& f);
const BandTally& BlitEvents(const Figures& f);
const std::vector<InteropTally>& InteropRecords(const Figures& f);
const std::vector<InteropTally>& InteropEvents(const Figures& f);

// More runs than the charts draw one by one.
bool ManyRuns(const Report& report);
// The figures the charts and their tables show, in order: each run's while
// the runs are not too many, then all runs together when there are several.
struct ShownFigures {
  std::string who;  // "run 3", "all runs"
  std::string key;  // "3", "all"
  const Figures* figures;
};
std::vector<ShownFigures> FiguresShown(const Report& report);

// A tally's counts with the band or outcome of each, in the catalogue's
// order.
struct BandCount {
  const FrameBand* band;
  std::uint64_t count;
};
std::array<BandCount, kFrameBands> BandCounts(const BandTally& tally);
struct OutcomeCount {
  const InteropOutcome* outcome;
  std::uint64_t count;
};
std::array<OutcomeCount, kInteropOutcomes> OutcomeCounts(const InteropTally& tally);

// The fact tables of one section ("inventory", "stability", "display"), in
// order.
std::vector<const FactTable*> TablesOf(const Report& report, const char* section);

// The report's split of the bands, for people: "60 fps" (kFastFps) and
// "30 fps" (kSlowFps).
std::string FastRates();
std::string SlowRates();

// How many runs have their share of band counts at or above 60 fps in each
// tenth, the highest tenth first (90-100%), and, last, the runs without
// band counts.
constexpr std::size_t kSpreadBuckets = 11;
std::array<std::uint64_t, kSpreadBuckets> BandSpread(const Report& report, BlitSource tally);
std::string SpreadLabel(std::size_t bucket);  // "90-100%", "0-10%", "no band counts"
// Up to kTopRuns runs with counts below 30 fps, the largest share first.
std::vector<const RunReport*> SlowestRuns(const Report& report, BlitSource tally);
// Up to kTopRuns (run, framework pair) with interop failures, the most first.
struct RunPair {
  const RunReport* run;
  const InteropTally* tally;
};
std::vector<RunPair> MostFailingRuns(const Report& report, InteropSource tallies);
struct CounterSpreadOf {
  std::uint64_t runsWithAny = 0;
  std::uint64_t most = 0;
  const RunReport* mostIn = nullptr;  // the first run with the most
};
CounterSpreadOf CounterSpread(const Report& report, RunCounterIndex counter);
// The counters of a section: each with its count per run, over all runs, and
// how it spreads over the runs.
struct CounterRow {
  const RunCounter* counter;
  std::vector<std::uint64_t> perRun;  // in the order of the report's runs
  std::uint64_t all;
  CounterSpreadOf spread;
};
std::vector<CounterRow> CounterRows(const Report& report, const std::vector<RunCounterIndex>& counters);
// The counters of the stability and the display sections.
const std::vector<RunCounterIndex>& StabilityCounters();
const std::vector<RunCounterIndex>& DisplayCounters();

// The headline: what an engineer looks for first, over all the runs of the
// report, from the records (which hold each count once) where records and
// events both tell it. Texts are the store's bytes, for each form to show
// by its rule.
struct Headline {
  const BandTally* blits;  // the "frame_blit_time" records of all runs
  std::uint64_t interopTotal = 0;
  std::uint64_t interopFailures = 0;
  std::uint64_t resetEvents = 0, resetRecords = 0, recoveryEvents = 0, recoveryRecords = 0;
  std::uint64_t sessions = 0;  // "RemoteSession" records: Initialize writes one a session
  std::uint64_t remoteSessions = 0;
  std::vector<std::pair<std::string, std::string>> gpus;     // (name, framework), each once, in order
  std::vector<std::pair<std::string, std::string>> drivers;  // (adapter, driver version)
  std::vector<std::string> displayFrameworks;                // started, failed or in interop
  std::vector<std::string> rendererFrameworks;               // of GPU devices or in interop
};
Headline HeadlineOf(const Report& report);

// A run's driver resets: the larger of its "tdr-detected" events and its
// "Stability" "TDR" records (each reset makes one of each, unless the
// switch is off or no logger was there).
std::uint64_t DriverResets(const Figures& figures);
// A run's interop outcomes and failures over all its framework pairs, from
// the records.
std::uint64_t InteropTotal(const Figures& figures);
std::uint64_t InteropFailures(const Figures& figures);

// The runs with the worst figures, at most `count` of each, the worst
// first (ties: the earlier run): the largest share of band counts below
// 30 fps, the largest interop failure share, the most driver resets. Runs
// without any are left out.
struct WorstRun {
  const RunReport* run;
  std::uint64_t count;
  std::uint64_t total;  // of the share; 0 for driver resets
};
struct WorstRuns {
  std::vector<WorstRun> slow, interop, resets;
};
WorstRuns WorstOf(const Report& report, std::size_t count);

// The trend over several runs: the runs in the report's order in at most
// kTrendRows groups of consecutive runs (one run a group while they are
// few), with each group's figures.
constexpr std::size_t kTrendRows = 5;
struct TrendRow {
  std::vector<std::int64_t> runs;
  Figures figures;
};
std::vector<TrendRow> Trend(const Report& report);

// Where the events of a view tell otherwise than its records: the runs
// whose "aggregated-blit-performance" events (or interop events) differ from
// their records in any count, flush or framework pair, with both totals.
// None: the view is shown once, with a line saying they agree.
struct Difference {
  const RunReport* run;
  std::uint64_t records, recordFlushes;
  std::uint64_t events, eventFlushes;
};
std::vector<Difference> BlitDifferences(const Report& report);
std::vector<Difference> InteropDifferences(const Report& report);

// The runs of `report` that `list` names, in the report's order, each once.
std::vector<const RunReport*> DetailRuns(const Report& report, const RunList& list);

}  // namespace velmark_host

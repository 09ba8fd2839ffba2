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

std::string TextReport(const Report& report, std::size_t width = kReportTextWidth);
std::string JsonReport(const Report& report);
std::string HtmlReport(const Report& report);

// Helpers the three share.
std::string RunName(const ReportRun& run);                        // "run 3"
std::string DurationText(const std::optional<std::int64_t>& ms);  // "1.250 s", "-" when unknown
std::string ExitText(const ReportRun& run);                       // "0"; "open" while running; "-" when not known
std::string ValueCountsText(const ValueCounts& values);           // "False x300, True"
// A fact table's column name, with the scale of a value stored scaled:
// "device_gflops (gigaflops x 1000)".
std::string ColumnTitle(const char* column);

// How many runs have their share of band counts at or above 60 fps in each
// tenth, the highest tenth first (90-100%), and, last, the runs without
// band counts.
constexpr std::size_t kSpreadBuckets = 11;
std::array<std::uint64_t, kSpreadBuckets> BandSpread(const Report& report, const BandTally& (*tally)(const Figures&));
std::string SpreadLabel(std::size_t bucket);  // "90-100%", "0-10%", "no band counts"
// Up to kTopRuns runs with counts below 30 fps, the largest share first.
std::vector<const RunReport*> SlowestRuns(const Report& report, const BandTally& (*tally)(const Figures&));
// Up to kTopRuns (run, framework pair) with interop failures, the most first.
struct RunPair {
  const RunReport* run;
  const InteropTally* tally;
};
std::vector<RunPair> MostFailingRuns(const Report& report, const std::vector<InteropTally>& (*tallies)(const Figures&));
struct CounterSpreadOf {
  std::uint64_t runsWithAny = 0;
  std::uint64_t most = 0;
  const RunReport* mostIn = nullptr;  // the first run with the most
};
CounterSpreadOf CounterSpread(const Report& report, RunCounterIndex counter);

}  // namespace velmark_host

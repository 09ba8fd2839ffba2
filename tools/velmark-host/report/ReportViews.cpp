// What the three forms of the report show, walked once: the figures a chart
// shows and in which order, the counts of a tally by band or outcome, the
// counter tables, the fact tables of a section, and the runs that stand out.

#include <algorithm>

#include "VelmarkTrace/Printable.h"
#include "report/ReportRender.h"

namespace velmark_host {

using VelmarkTrace::Printable;

const BandTally& BlitRecords(const Figures& f) { return f.blitRecords; }
const BandTally& BlitEvents(const Figures& f) { return f.blitEvents; }
const std::vector<InteropTally>& InteropRecords(const Figures& f) { return f.interopRecords; }
const std::vector<InteropTally>& InteropEvents(const Figures& f) { return f.interopEvents; }

std::string FastRates() { return std::to_string(kFastFps) + " fps"; }
std::string SlowRates() { return std::to_string(kSlowFps) + " fps"; }

bool ManyRuns(const Report& report) { return report.runs.size() > kRunsDrawn; }

std::vector<ShownFigures> FiguresShown(const Report& report) {
  std::vector<ShownFigures> shown;
  if (!ManyRuns(report)) {
    for (const auto& run : report.runs) shown.push_back({RunName(run.run), std::to_string(run.run.id), &run.figures});
  }
  if (report.runs.size() > 1) shown.push_back({"all runs", "all", &report.all});
  return shown;
}

std::array<BandCount, kFrameBands> BandCounts(const BandTally& tally) {
  std::array<BandCount, kFrameBands> counts{};
  for (std::size_t band = 0; band < kFrameBands; ++band) counts[band] = {&kFrameBandTable[band], tally.counts[band]};
  return counts;
}

std::array<OutcomeCount, kInteropOutcomes> OutcomeCounts(const InteropTally& tally) {
  std::array<OutcomeCount, kInteropOutcomes> counts{};
  for (std::size_t outcome = 0; outcome < kInteropOutcomes; ++outcome) {
    counts[outcome] = {&kInteropOutcomeTable[outcome], tally.counts[outcome]};
  }
  return counts;
}

std::vector<CounterRow> CounterRows(const Report& report, const std::vector<RunCounterIndex>& counters) {
  std::vector<CounterRow> rows;
  for (auto counter : counters) {
    CounterRow row{&kRunCounterTable[counter], {}, report.all.counters[counter], CounterSpread(report, counter)};
    for (const auto& run : report.runs) row.perRun.push_back(run.figures.counters[counter]);
    rows.push_back(std::move(row));
  }
  return rows;
}

const std::vector<RunCounterIndex>& StabilityCounters() {
  static const std::vector<RunCounterIndex> counters = {kDriverResetEvents,     kDriverResetRecords,
                                                        kRecoveryEvents,        kRecoveryRecords,
                                                        kRendererChangeRecords, kRendererChoiceEvents};
  return counters;
}

const std::vector<RunCounterIndex>& DisplayCounters() {
  static const std::vector<RunCounterIndex> counters = {kDisplayStarts, kDisplayFailures, kMonitors, kSurfaceRecords,
                                                        kSurfaceEvents};
  return counters;
}

std::vector<const FactTable*> TablesOf(const Report& report, const char* section) {
  std::vector<const FactTable*> tables;
  for (const auto& table : report.tables) {
    if (std::string(table.section) == section) tables.push_back(&table);
  }
  return tables;
}

std::string RunName(const ReportRun& run) { return "run " + std::to_string(run.id); }

std::string DurationText(const std::optional<std::int64_t>& ms) {
  if (!ms) return "-";
  const std::int64_t value = *ms < 0 ? 0 : *ms;
  std::string fraction = std::to_string(value % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  return std::to_string(value / 1000) + "." + fraction + " s";
}

std::string ExitText(const ReportRun& run) {
  if (run.exitStatus) return std::to_string(*run.exitStatus);
  return !run.started.empty() && run.ended.empty() ? "open" : "-";
}

std::string ValueCountsText(const ValueCounts& values) {
  std::string text;
  for (const auto& value : values) {
    if (!text.empty()) text += ", ";
    text += Printable(value.value);
    if (value.count != 1) text += " x" + std::to_string(value.count);
  }
  return text;
}

std::string ColumnTitle(const char* column) {
  static const std::pair<const char*, const char*> kScaled[] = {
      {"host_mem_write_bw", " (measured x 1024)"},       {"host_device_transfer_bw", " (measured x 1024)"},
      {"device_mem_read_bw", " (measured x 1024)"},      {"device_mem_write_bw", " (measured x 1024)"},
      {"device_host_transfer_bw", " (measured x 1024)"}, {"device_gflops", " (gigaflops x 1000)"},
  };
  for (const auto& scaled : kScaled) {
    if (std::string(column) == scaled.first) return std::string(column) + scaled.second;
  }
  return column;
}

std::array<std::uint64_t, kSpreadBuckets> BandSpread(const Report& report, BlitSource tally) {
  std::array<std::uint64_t, kSpreadBuckets> spread{};
  for (const auto& run : report.runs) {
    const auto& t = tally(run.figures);
    const std::uint64_t total = t.Total();
    if (total == 0) {
      ++spread[kSpreadBuckets - 1];
      continue;
    }
    // Tenths: 100% falls in the last of the ten.
    const std::uint64_t tenth = std::min<std::uint64_t>(t.Fast() * 10 / total, 9);
    ++spread[9 - tenth];
  }
  return spread;
}

std::string SpreadLabel(std::size_t bucket) {
  if (bucket == kSpreadBuckets - 1) return "no band counts";
  const std::size_t from = (9 - bucket) * 10;
  return std::to_string(from) + (bucket == 0 ? "-100%" : "-" + std::to_string(from + 10) + "%");
}

namespace {

// a / b < c / d for b, d > 0, by continued fractions: no product overflows.
bool FractionLess(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  for (;;) {
    const std::uint64_t qa = a / b, qc = c / d;
    if (qa != qc) return qa < qc;
    a %= b;
    c %= d;
    if (a == 0 || c == 0) return a == 0 && c != 0;
    // a/b < c/d exactly when d/c < b/a.
    std::swap(a, d);
    std::swap(b, c);
  }
}

}  // namespace

std::vector<const RunReport*> SlowestRuns(const Report& report, BlitSource tally) {
  std::vector<const RunReport*> runs;
  for (const auto& run : report.runs) {
    if (tally(run.figures).Slow() != 0) runs.push_back(&run);
  }
  // The larger share first (compared as fractions, in integers); then the
  // more counts, then the earlier run.
  const auto before = [&](const RunReport* a, const RunReport* b) {
    const auto& x = tally(a->figures);
    const auto& y = tally(b->figures);
    if (FractionLess(y.Slow(), y.Total(), x.Slow(), x.Total())) return true;
    if (FractionLess(x.Slow(), x.Total(), y.Slow(), y.Total())) return false;
    if (x.Total() != y.Total()) return x.Total() > y.Total();
    return a->run.id < b->run.id;
  };
  const std::size_t keep = std::min(runs.size(), kTopRuns);
  std::partial_sort(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(keep), runs.end(), before);
  runs.resize(keep);
  return runs;
}

std::vector<RunPair> MostFailingRuns(const Report& report, InteropSource tallies) {
  std::vector<RunPair> pairs;
  for (const auto& run : report.runs) {
    for (const auto& tally : tallies(run.figures)) {
      if (tally.Failures() != 0) pairs.push_back(RunPair{&run, &tally});
    }
  }
  const auto before = [](const RunPair& a, const RunPair& b) {
    if (a.tally->Failures() != b.tally->Failures()) return a.tally->Failures() > b.tally->Failures();
    return a.run->run.id < b.run->run.id;
  };
  const std::size_t keep = std::min(pairs.size(), kTopRuns);
  std::partial_sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(keep), pairs.end(), before);
  pairs.resize(keep);
  return pairs;
}

CounterSpreadOf CounterSpread(const Report& report, RunCounterIndex counter) {
  CounterSpreadOf spread;
  for (const auto& run : report.runs) {
    const std::uint64_t count = run.figures.counters[counter];
    if (count == 0) continue;
    ++spread.runsWithAny;
    if (count > spread.most) {
      spread.most = count;
      spread.mostIn = &run;
    }
  }
  return spread;
}

}  // namespace velmark_host

// What the three forms of the report show, walked once: the figures a chart
// shows and in which order, the counts of a tally by band or outcome, the
// counter tables, the fact tables of a section, and the runs that stand out.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>

#include "VelmarkTrace/Printable.h"
#include "report/ReportRender.h"

namespace velmark_host {

using VelmarkTrace::Printable;

// Reduces a report to the rows, labels and rankings that get printed or drawn. The functions that
// take a report leave it unchanged, and several results hold pointers into its runs, figures or
// tables, so the report must outlive them and its vectors must not grow meanwhile. Blit and
// interop figures exist once from records and once from events, and the ranking functions take an
// accessor that picks the side. Rankings first drop the runs with nothing to show, then order the
// rest with a partial sort that ends on the run id, and cut the list to its limit. Run lists given
// as text are parsed into inclusive ranges, which later pick the runs shown in detail.
const BandTally& BlitRecords(const Figures& f) { return f.blitRecords; }
const BandTally& BlitEvents(const Figures& f) { return f.blitEvents; }
// Returning a reference matters: MostFailingRuns keeps the addresses of the tallies it gets
// through such an accessor, and a copy would leave them dangling.
const std::vector<InteropTally>& InteropRecords(const Figures& f) { return f.interopRecords; }
const std::vector<InteropTally>& InteropEvents(const Figures& f) { return f.interopEvents; }

std::string FastRates() { return std::to_string(kFastFps) + " fps"; }
std::string SlowRates() { return std::to_string(kSlowFps) + " fps"; }

// The limit itself still counts as few: with exactly kRunsDrawn runs each one is shown separately.
bool ManyRuns(const Report& report) { return report.runs.size() > kRunsDrawn; }

// One run gives just that run, since a total would repeat it. Several runs up to the limit give
// each run and then the total, more than that the total alone, and an empty report gives an empty
// list.
std::vector<ShownFigures> FiguresShown(const Report& report) {
  std::vector<ShownFigures> shown;
  if (!ManyRuns(report)) {
    for (const auto& run : report.runs) shown.push_back({RunName(run.run), std::to_string(run.run.id), &run.figures});
  }
  if (report.runs.size() > 1) shown.push_back({"all runs", "all", &report.all});
  return shown;
}

// Pairs each count with its row in the band table by index, so the table and the tally must keep
// the same band order.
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

// The per-run counts follow the order of report.runs and include zeros, so position i in a row
// belongs to run i. ManyRuns is not consulted here; a caller that wants fewer columns has to check
// it.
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
    // Making a string compares the text; comparing the two char pointers directly would compare
    // addresses.
    if (std::string(table.section) == section) tables.push_back(&table);
  }
  return tables;
}

std::string RunName(const ReportRun& run) { return "run " + std::to_string(run.id); }

// Milliseconds become seconds with three decimals, so 5042 gives "5.042 s". A missing duration
// gives "-", and a negative one is shown as zero.
std::string DurationText(const std::optional<std::int64_t>& ms) {
  if (!ms) return "-";
  const std::int64_t value = *ms < 0 ? 0 : *ms;
  std::string fraction = std::to_string(value % 1000);
  // Restores the leading zeros that to_string drops: a remainder of 42 becomes "042", without
  // which 5042 ms would read as 5.42 s.
  fraction.insert(0, 3 - fraction.size(), '0');
  return std::to_string(value / 1000) + "." + fraction + " s";
}

std::string ExitText(const ReportRun& run) {
  if (run.exitStatus) return std::to_string(*run.exitStatus);
  // Without an exit status, a run that has a start but no end is "open"; in the other cases
  // nothing is known and "-" is shown.
  return !run.started.empty() && run.ended.empty() ? "open" : "-";
}

// A count of one is left unsaid, so three of "a" and one of "b" read "a x3, b". No values give an
// empty string.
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

// Buckets run from the highest fast share down: 47 fast of 50 gives tenth 9 and lands in bucket 0,
// 5 of 100 gives tenth 0 and lands in bucket 9. Runs without counts go to the last bucket, which
// also keeps the division below from a zero total. SpreadLabel must follow the same order.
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

// The inverse of the bucket choice in BandSpread: bucket 1 gives "80-90%". A share on a boundary
// belongs to the higher range, so exactly 90% is counted in bucket 0.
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
    // A side without remainder equals its whole part, so it is less only if the other side has one
    // left. Leaving here also keeps zero from becoming a divisor after the swaps.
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
    // Besides shortening the list, this keeps runs with no counts at all away from FractionLess,
    // which divides by the total.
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
  // The sort may not be told to go past the end, so the limit is capped by the number of runs
  // found. Entries beyond it are left in no particular order and are cut off by the resize.
  const std::size_t keep = std::min(runs.size(), kTopRuns);
  std::partial_sort(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(keep), runs.end(), before);
  runs.resize(keep);
  return runs;
}

// Ranks single tallies, not whole runs, so a run with several failing framework pairs can appear
// several times. The order is by number of failures, not by share, and tallies of one run with
// equal failures have no fixed order.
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
    // The strict comparison lets the earliest run keep the place when several share the highest
    // count. If the counter is zero in each run, mostIn is never set here.
    if (count > spread.most) {
      spread.most = count;
      spread.mostIn = &run;
    }
  }
  return spread;
}

}  // namespace velmark_host

namespace velmark_host {

// A comma goes wherever the digits still to come are a multiple of three: 1234567 has six left
// after the first digit and three left after the fourth, giving "1,234,567". The check on i stops
// 123 from starting with a comma.
std::string Grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// An empty plural means the singular with "s" added. Zero takes the plural, as in "0 runs".
std::string Counted(std::uint64_t n, const std::string& one, const std::string& many) {
  return Grouped(n) + " " + (n == 1 ? one : many.empty() ? one + "s" : many);
}

std::string Flushes(std::uint64_t n) { return Counted(n, "flush", "flushes"); }

const char* Noun(std::uint64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// Both ends of a range are included. The ranges may overlap and stand in any order, since each is
// tried in turn; an empty list contains no run.
bool RunList::Has(std::int64_t run) const {
  return std::any_of(ranges.begin(), ranges.end(),
                     [run](const auto& range) { return range.first <= run && run <= range.second; });
}

namespace {

// A run id: decimal digits, from 1, within 64 bits.
std::optional<std::int64_t> RunIdOf(const std::string& text) {
  // Nineteen digits always fit an unsigned 64-bit number, so the loop below cannot overflow and
  // the signed limit can be checked once at the end. Refusing a leading zero rules out both "0"
  // and "007".
  if (text.empty() || text.size() > 19 || text[0] == '0') return std::nullopt;
  std::uint64_t id = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (id > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(id);
}

}  // namespace

// "3,5-9" gives the ranges 3-3 and 5-9, in the order written. The first bad item ends the parse
// with no list at all, and error is written only then.
std::optional<RunList> ParseRunList(const std::string& text, std::string& error) {
  RunList list;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    // After a trailing comma the start equals the length of the text, which substr accepts and
    // answers with an empty item. So "3," and an empty text both fail instead of being quietly
    // accepted.
    const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const std::size_t dash = item.find('-');
    const auto first = RunIdOf(item.substr(0, dash));
    // A single id is a range that starts and ends on itself. The split is at the first dash, so in
    // "1-2-3" the second half is "2-3", which RunIdOf refuses.
    const auto last = dash == std::string::npos ? first : RunIdOf(item.substr(dash + 1));
    if (!first || !last) {
      error = item.empty() ? "an empty item" : "\"" + item + "\" is no run id (1, 2, ...) nor range of them (5-9)";
      return std::nullopt;
    }
    if (*last < *first) {
      error = "the range " + item + " ends before it begins";
      return std::nullopt;
    }
    list.ranges.emplace_back(*first, *last);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return list;
}

// Takes the larger count, not the sum: 3 events and 2 records give 3. On figures added over
// several runs this can be less than the sum of the results for each run.
std::uint64_t DriverResets(const Figures& figures) {
  return std::max(figures.counters[kDriverResetEvents], figures.counters[kDriverResetRecords]);
}

std::uint64_t InteropTotal(const Figures& figures) {
  std::uint64_t total = 0;
  for (const auto& tally : figures.interopRecords) total += tally.Total();
  return total;
}

std::uint64_t InteropFailures(const Figures& figures) {
  std::uint64_t failures = 0;
  for (const auto& tally : figures.interopRecords) failures += tally.Failures();
  return failures;
}

namespace {

// Distinct items in the order they first came.
template <typename Item>
class Distinct {
 public:
  explicit Distinct(std::vector<Item>& items) : items_(items) {}
  void Add(const Item& item) {
    if (seen_.insert(item).second) items_.push_back(item);
  }

 private:
  std::vector<Item>& items_;
  std::set<Item> seen_;
};

// The cell of `column` in a row of `table`.
const std::string& Cell(const FactTable& table, const FactRow& row, const char* column) {
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    if (std::string(table.columns[c]) == column) return row.cells[c];
  }
  throw std::logic_error(std::string("the table ") + table.id + " has no column " + column);
}

}  // namespace

Headline HeadlineOf(const Report& report) {
  Headline headline;
  const Figures& all = report.all;
  headline.blits = &all.blitRecords;
  headline.interopTotal = InteropTotal(all);
  headline.interopFailures = InteropFailures(all);
  headline.resetEvents = all.counters[kDriverResetEvents];
  headline.resetRecords = all.counters[kDriverResetRecords];
  headline.recoveryEvents = all.counters[kRecoveryEvents];
  headline.recoveryRecords = all.counters[kRecoveryRecords];
  for (const auto& run : report.runs) {
    for (const auto& value : run.remoteSession) {
      headline.sessions += value.count;
      // Each value counts towards the sessions, but just the exact text "True" counts as remote.
      if (value.value == "True") headline.remoteSessions += value.count;
    }
  }
  // The name alone does not identify an entry: the same GPU under two frameworks, or one adapter
  // with two driver versions, is listed twice.
  Distinct<std::pair<std::string, std::string>> gpus(headline.gpus), drivers(headline.drivers);
  Distinct<std::string> display(headline.displayFrameworks), renderer(headline.rendererFrameworks);
  if (const auto* devices = report.Table("gpu_devices")) {
    for (const auto& row : devices->rows) {
      gpus.Add({Cell(*devices, row, "name"), Cell(*devices, row, "framework")});
      renderer.Add(Cell(*devices, row, "framework"));
    }
  }
  if (const auto* adapters = report.Table("physical_adapters")) {
    for (const auto& row : adapters->rows) {
      drivers.Add({Cell(*adapters, row, "name"), Cell(*adapters, row, "driver version")});
    }
  }
  if (const auto* starts = report.Table("display_frameworks")) {
    for (const auto& row : starts->rows) display.Add(Cell(*starts, row, "framework"));
  }
  // Adds frameworks that occur in the interop tallies but not in the tables. Coming last, they
  // stand after those from the tables.
  for (const auto& tally : all.interopRecords) {
    display.Add(tally.display);
    renderer.Add(tally.renderer);
  }
  return headline;
}

namespace {

// Keeps the `count` first of `runs` by `before`.
void KeepFirst(std::vector<WorstRun>& runs, std::size_t count,
               const std::function<bool(const WorstRun&, const WorstRun&)>& before) {
  const std::size_t keep = std::min(runs.size(), count);
  std::partial_sort(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(keep), runs.end(), before);
  runs.resize(keep);
}

// Larger share first, then the larger total, then the lower run id. Both totals must be above
// zero, as FractionLess divides by them.
bool ByShare(const WorstRun& a, const WorstRun& b) {
  if (FractionLess(b.count, b.total, a.count, a.total)) return true;
  if (FractionLess(a.count, a.total, b.count, b.total)) return false;
  if (a.total != b.total) return a.total > b.total;
  return a.run->run.id < b.run->run.id;
}

}  // namespace

// The three lists are filled independently, so one run can appear in all of them.
WorstRuns WorstOf(const Report& report, std::size_t count) {
  WorstRuns worst;
  for (const auto& run : report.runs) {
    const auto& blits = run.figures.blitRecords;
    if (blits.Slow() != 0) worst.slow.push_back({&run, blits.Slow(), blits.Total()});
    if (InteropFailures(run.figures) != 0) {
      worst.interop.push_back({&run, InteropFailures(run.figures), InteropTotal(run.figures)});
    }
    // Resets have no total to be a share of, so it is set to 0. That is why this list is ordered
    // by plain count below: ByShare would divide by zero.
    if (DriverResets(run.figures) != 0) worst.resets.push_back({&run, DriverResets(run.figures), 0});
  }
  KeepFirst(worst.slow, count, ByShare);
  KeepFirst(worst.interop, count, ByShare);
  KeepFirst(worst.resets, count, [](const WorstRun& a, const WorstRun& b) {
    return a.count != b.count ? a.count > b.count : a.run->run.id < b.run->run.id;
  });
  return worst;
}

// Ten runs in four groups are cut at 0, 2, 5, 7 and 10, giving sizes 2, 3, 2 and 3. There are
// never more groups than runs, so no row is empty, and without runs the loop is not entered and
// nothing is divided by zero.
std::vector<TrendRow> Trend(const Report& report) {
  std::vector<TrendRow> rows;
  const std::size_t runs = report.runs.size();
  const std::size_t groups = std::min(runs, kTrendRows);
  for (std::size_t g = 0; g < groups; ++g) {
    // Groups of near-equal size: the first runs * g / groups runs come
    // before this one.
    TrendRow row;
    for (std::size_t r = runs * g / groups; r < runs * (g + 1) / groups; ++r) {
      row.runs.push_back(report.runs[r].run.id);
      row.figures.Add(report.runs[r].figures);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

bool SameBands(const BandTally& a, const BandTally& b) {
  return a.flushes == b.flushes && a.counts == b.counts && a.unrecognised == b.unrecognised;
}

bool SamePairs(const std::vector<InteropTally>& a, const std::vector<InteropTally>& b) {
  // Giving both ends makes lists of different length unequal instead of reading past the shorter
  // one. The comparison goes by position, so the same pairs in another order count as different.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const InteropTally& x, const InteropTally& y) {
    return x.display == y.display && x.renderer == y.renderer && x.flushes == y.flushes && x.counts == y.counts &&
           x.unrecognised == y.unrecognised;
  });
}

std::uint64_t Flushes(const std::vector<InteropTally>& tallies) {
  std::uint64_t flushes = 0;
  for (const auto& tally : tallies) flushes += tally.flushes;
  return flushes;
}

std::uint64_t Outcomes(const std::vector<InteropTally>& tallies) {
  std::uint64_t total = 0;
  for (const auto& tally : tallies) total += tally.Total();
  return total;
}

}  // namespace

// Runs are compared band by band, so one can be listed although its totals agree: 6 and 4 against
// 5 and 5 both add up to 10.
std::vector<Difference> BlitDifferences(const Report& report) {
  std::vector<Difference> differences;
  for (const auto& run : report.runs) {
    const auto& records = run.figures.blitRecords;
    const auto& events = run.figures.blitEvents;
    if (!SameBands(records, events)) {
      differences.push_back({&run, records.Total(), records.flushes, events.Total(), events.flushes});
    }
  }
  return differences;
}

std::vector<Difference> InteropDifferences(const Report& report) {
  std::vector<Difference> differences;
  for (const auto& run : report.runs) {
    const auto& records = run.figures.interopRecords;
    const auto& events = run.figures.interopEvents;
    if (!SamePairs(records, events)) {
      // The argument type picks the overload of Flushes that adds up tallies, not the one that
      // formats a number as text.
      differences.push_back({&run, Outcomes(records), Flushes(records), Outcomes(events), Flushes(events)});
    }
  }
  return differences;
}

// The result follows the order of the report, not that of the list, and listed ids that the report
// does not have are passed over. If several runs share an id, the first one is kept.
std::vector<const RunReport*> DetailRuns(const Report& report, const RunList& list) {
  std::vector<const RunReport*> runs;
  for (const auto& run : report.runs) {
    if (!list.Has(run.run.id)) continue;
    if (std::none_of(runs.begin(), runs.end(), [&](const RunReport* known) { return known->run.id == run.run.id; })) {
      runs.push_back(&run);
    }
  }
  return runs;
}

}  // namespace velmark_host

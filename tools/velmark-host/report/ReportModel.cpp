/*
 * Builds the report on a store of trace runs: tallies of frame rates and interop outcomes per run,
 * counters, and tables in which repeated facts share a row. Runs are registered first, then lines
 * come either by place, where lines of several runs may interleave, or run by run after BeginRun.
 * Both ways end in State::Read, which passes the line to Event, Group, Record or Marker to update
 * the run's figures or the shared tables. Finish comes last: it orders the rows, sums the runs and
 * moves the report out.
 */
#include "report/ReportModel.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <unordered_map>

#include "VelmarkTrace/Jsonl.h"
#include "VelmarkTrace/Outputs.h"
#include "VelmarkTrace/TraceTexts.h"

namespace velmark_host {

using VelmarkTrace::CountOfText;
using VelmarkTrace::ReadTraceLine;
using VelmarkTrace::TraceLineError;
using VelmarkTrace::TraceOutput;

namespace {

// Whether some band of the catalogue has `fps` as its lower (or upper) limit.
constexpr bool IsBandLimit(int fps, int FrameBand::*limit) {
  for (const FrameBand& band : kFrameBandTable) {
    // The member pointer picks which of a band's two limits is compared, so one loop serves the
    // compile-time check of both the fast and the slow rate.
    if (band.*limit == fps) return true;
  }
  return false;
}
// The split must fall between two bands, or a band would count as both fast
// and not.
static_assert(IsBandLimit(kFastFps, &FrameBand::fromFps) && IsBandLimit(kSlowFps, &FrameBand::toFps),
              "the report's fast and slow rates are no band limits of the catalogue");

}  // namespace

// Joins the record keys of the outcomes marked as failures, in the order of the catalogue: one
// gives "a", two give "a and b", three give "a, b and c". With no such outcome the text is empty.
std::string FailureOutcomes() {
  std::vector<std::string> names;
  for (const auto& outcome : kInteropOutcomeTable) {
    if (outcome.failure) names.emplace_back(outcome.recordKey);
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The names are gathered before joining because the separator depends on which one is last: i
    // + 1 equals the size only there.
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// Entry i describes Figures::counters[i], so the order must be that of RunCounterIndex. A missing
// entry would still compile and leave null strings at the end. Events and records of the same
// happening have counters of their own.
const std::array<RunCounter, kRunCounters> kRunCounterTable = {{
    {"lines", "trace lines"},
    {"driver_reset_events", "driver resets (\"tdr-detected\" events)"},
    {"driver_reset_records", "driver resets (\"Stability\" \"TDR\" records)"},
    {"recovery_events", "recoveries (\"tdr-recovery\" events)"},
    {"recovery_records", "recoveries (\"Stability\" \"TDRRecovered\" records)"},
    {"renderer_change_records", "renderer changes (\"RendererChanged\" records)"},
    {"renderer_choice_events", "renderer choices (\"project-renderer\" events)"},
    {"display_starts", "display framework started"},
    {"display_failures", "display framework failed to start"},
    {"monitors", "monitors detected"},
    {"surface_records", "surfaces (\"display_device\" records)"},
    {"surface_events", "surfaces (\"display-device\" events)"},
    {"sniffer_failures", "sniffer failures"},
}};

// Sums the bands alone; the flushes and the unrecognised parts are kept beside them and do not
// enter the total.
std::uint64_t BandTally::Total() const {
  std::uint64_t total = 0;
  for (auto count : counts) total += count;
  return total;
}

// A band is taken whole or not at all. The static assertion above makes that exact by holding
// kFastFps to a band's lower limit, and kSlowFps to an upper one for Slow.
std::uint64_t BandTally::Fast() const {
  std::uint64_t fast = 0;
  for (std::size_t band = 0; band < kFrameBands; ++band) fast += IsFastBand(kFrameBandTable[band]) ? counts[band] : 0;
  return fast;
}

std::uint64_t BandTally::Slow() const {
  std::uint64_t slow = 0;
  for (std::size_t band = 0; band < kFrameBands; ++band) slow += IsSlowBand(kFrameBandTable[band]) ? counts[band] : 0;
  return slow;
}

// True when no two neighbouring bands both hold counts. Counts in bands 0 and 2 alone pass, counts
// in bands 1 and 2 do not, and an empty tally passes. The loop stops one band early because each
// step also reads band + 1.
bool BandTally::FramesKnown() const {
  for (std::size_t band = 0; band + 1 < kFrameBands; ++band) {
    if (counts[band] != 0 && counts[band + 1] != 0) return false;
  }
  return true;
}

void BandTally::Add(const BandTally& other) {
  flushes += other.flushes;
  for (std::size_t band = 0; band < kFrameBands; ++band) counts[band] += other.counts[band];
  unrecognised += other.unrecognised;
}

std::uint64_t InteropTally::Total() const {
  std::uint64_t total = 0;
  for (auto count : counts) total += count;
  return total;
}

// The counts and kInteropOutcomeTable share one index, so the flag of an entry decides whether the
// count at the same position is a failure.
std::uint64_t InteropTally::Failures() const {
  std::uint64_t failures = 0;
  for (std::size_t outcome = 0; outcome < kInteropOutcomes; ++outcome) {
    if (kInteropOutcomeTable[outcome].failure) failures += counts[outcome];
  }
  return failures;
}

namespace {

// Finds the tally of a display and renderer pair by linear search, or appends one with zero
// counts. The reference points into the vector and may dangle once a later call appends, so finish
// with it before asking for another pair. Pairs keep the order in which they first came.
InteropTally& PairOf(std::vector<InteropTally>& tallies, std::string_view display, std::string_view renderer) {
  for (auto& tally : tallies) {
    if (tally.display == display && tally.renderer == renderer) return tally;
  }
  tallies.push_back(InteropTally{std::string(display), std::string(renderer), 0, {}, 0});
  return tallies.back();
}

// Merges by name and not by position, since two runs may have met their pairs in different orders.
// A pair that `into` lacks is first added with zeros and then summed like the others.
void AddInterop(std::vector<InteropTally>& into, const std::vector<InteropTally>& from) {
  for (const auto& tally : from) {
    auto& sum = PairOf(into, tally.display, tally.renderer);
    sum.flushes += tally.flushes;
    for (std::size_t outcome = 0; outcome < kInteropOutcomes; ++outcome) sum.counts[outcome] += tally.counts[outcome];
    sum.unrecognised += tally.unrecognised;
  }
}

}  // namespace

// Records and events stay in separate tallies here too, so a flush written in both forms is not
// added up twice in one number.
void Figures::Add(const Figures& other) {
  blitRecords.Add(other.blitRecords);
  blitEvents.Add(other.blitEvents);
  AddInterop(interopRecords, other.interopRecords);
  AddInterop(interopEvents, other.interopEvents);
  for (std::size_t counter = 0; counter < kRunCounters; ++counter) counters[counter] += other.counters[counter];
}

namespace {

// The count columns of a fact table, in their order.
struct CountColumn {
  const char* name;
  std::uint64_t FactRow::*count;
};
constexpr CountColumn kCountColumns[] = {
    {"records", &FactRow::records}, {"events", &FactRow::events}, {"markers", &FactRow::markers}};

bool AnyRowHas(const std::vector<FactRow>& rows, std::uint64_t FactRow::*count) {
  return std::any_of(rows.begin(), rows.end(), [count](const FactRow& row) { return row.*count != 0; });
}

}  // namespace

// Names just the count columns that some row uses, so a table fed by events alone has no "records"
// column. A table without rows gives no names.
std::vector<const char*> FactTable::CountColumns() const {
  std::vector<const char*> names;
  for (const auto& column : kCountColumns) {
    if (AnyRowHas(rows, column.count)) names.push_back(column.name);
  }
  return names;
}

// Puts CountColumns' question to the whole table and not to the given row, so the numbers line up
// with those names. If one row has 2 records and another has 3 events, the first gives 2 and 0,
// the second 0 and 3.
std::vector<std::uint64_t> FactTable::CountsOf(const FactRow& row) const {
  std::vector<std::uint64_t> counts;
  for (const auto& column : kCountColumns) {
    if (AnyRowHas(rows, column.count)) counts.push_back(row.*column.count);
  }
  return counts;
}

// Gives null when no table has the id. The pointer leads into `tables` and holds only while that
// vector stays as it is.
const FactTable* Report::Table(const std::string& id) const {
  for (const auto& table : tables) {
    if (id == table.id) return &table;
  }
  return nullptr;
}

std::string Percent(std::uint64_t n, std::uint64_t d) {
  // A share of nothing has no value, and leaving here keeps the divisions below from dividing by
  // zero.
  if (d == 0) return "-";
  // Tenths of a percent, rounded half up: (n * 1000 + d / 2) / d, kept in
  // range by dividing the whole part first.
  const std::uint64_t whole = n / d;
  const std::uint64_t rest = n % d;
  // Doubling both sides keeps the half a whole number even for an odd d. For 2 of 3, rest is 2 and
  // (4000 + 3) / 6 gives 667, so "66.7%". For 1 of 2000, (2000 + 2000) / 4000 gives 1, so 0.05%
  // rounds up to "0.1%".
  const std::uint64_t permille = whole * 1000 + (rest * 2000 + d) / (2 * d);
  return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
}

// Counts one more sighting of a value. The linear search keeps the values in the order in which
// they first came, and a new one starts at 1.
void AddValue(ValueCounts& values, const std::string& value) {
  for (auto& known : values) {
    if (known.value == value) {
      ++known.count;
      return;
    }
  }
  values.push_back(ValueCount{value, 1});
}

// Writes run ids in rising order without duplicates and shortens stretches of three or more: 7, 1,
// 2, 3, 3, 8 becomes "1-3 7 8". The parameter is a copy, so sorting it leaves the caller's list
// alone. No runs give an empty text.
std::string RunRanges(std::vector<std::int64_t> runs) {
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  std::string text;
  for (std::size_t i = 0; i < runs.size();) {
    // `last` moves to the end of the stretch of consecutive ids that starts at i. With duplicates
    // gone, an id that has a successor is below the largest integer, so adding 1 to it cannot
    // overflow.
    std::size_t last = i;
    while (last + 1 < runs.size() && runs[last + 1] == runs[last] + 1) ++last;
    if (!text.empty()) text += ' ';
    text += std::to_string(runs[i]);
    if (last > i) text += (last == i + 1 ? " " : "-") + std::to_string(runs[last]);
    i = last + 1;
  }
  return text;
}

// Rounds a plain decimal to 15 significant digits, working on the text so that no binary
// conversion adds an error of its own: "0.30000000000000004" becomes "0.3". Text without a point,
// with no digit on one side of it, or with an exponent comes back unchanged. So does a number of
// 15 digits or fewer, which keeps its trailing zeros.
std::string RoundedNumber(const std::string& text) {
  constexpr std::size_t kDigits = 15;
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  const std::size_t point = text.find('.', at);
  if (point == std::string::npos || point == at || point + 1 == text.size()) return text;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (i != point && (text[i] < '0' || text[i] > '9')) return text;
  }
  std::string digits = text.substr(at, point - at) + text.substr(point + 1);
  std::size_t whole = point - at;  // digits before the point
  // Leading zeros are not significant, so in "0.001234" the counting starts at the 1. A number of
  // zeros alone has no such digit and is returned as it is.
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos || digits.size() - first <= kDigits) return text;
  // Round at the 15th significant digit, carrying to the left.
  const std::size_t cut = first + kDigits;
  // This digit exists because more than kDigits digits follow `first`. It alone decides, so a 5
  // rounds away from zero.
  bool up = digits[cut] >= '5';
  digits.resize(cut);
  // A 9 becomes 0 and passes the carry to the left; another digit takes it and ends the loop. `up`
  // is tested before i is lowered, so a finished carry leaves i alone.
  for (std::size_t i = cut; up && i-- > 0;) {
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      ++digits[i];
      up = false;
    }
  }
  // The carry got past the first digit, which takes nines throughout: "9.9999999999999999" turns
  // into fifteen zeros, gains a 1 in front and a second digit before the point, and ends as "10".
  // In "0.99999999999999999" the leading zero takes the carry instead.
  if (up) {
    digits.insert(0, 1, '1');
    ++whole;
  }
  // An integer part longer than the digits kept is filled with zeros to hold its magnitude:
  // "1234567890123456789.5" is rounded to "123456789012346" and padded to "1234567890123460000".
  if (digits.size() < whole) digits.append(whole - digits.size(), '0');
  std::string integer = digits.substr(0, whole);
  std::string fraction = digits.substr(whole);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  const std::size_t lead = integer.find_first_not_of('0');
  integer = lead == std::string::npos ? "0" : integer.substr(lead);
  std::string out = integer + (fraction.empty() ? "" : "." + fraction);
  return (negative && out != "0" ? "-" : "") + out;
}

namespace {

namespace host = moxcore::host;

using Line = ScannedLine;

// The value of an event's item (group, key), or of a group's pair key: the
// first such; empty when there is none.
std::string_view Item(const Line& line, std::string_view group, std::string_view key) {
  // A missing item cannot be told from one with an empty value, so both make the same empty cell
  // in a fact row.
  for (std::size_t p = 0; p < line.partCount; ++p) {
    if (line.parts[p].key == key && line.parts[p].group == group) return line.parts[p].value;
  }
  return {};
}

std::string_view Pair(const Line& line, std::string_view key) { return Item(line, {}, key); }

// The order must be that of the list in EmptyTables, because report.tables, index, books and
// recent are all indexed with these numbers. kTableCount stays last, since it sizes the arrays.
enum TableIndex : std::size_t {
  kGpuDevices,
  kPhysicalAdapters,
  kDeviceCounts,
  kSnifferResults,
  kSnifferFailureTable,
  kBenchmarks,
  kExperiments,
  kRendererChoices,
  kProjectRenderers,
  kTrailMarkers,
  kDriverResets,
  kRendererChanges,
  kDisplayFrameworks,
  kMonitorTable,
  kDisplayProfiles,
  kSurfaces,
  kTableCount
};

// The benchmark's keys after its device, framework and result.
const char* const kBenchmarkKeys[] = {
    "warmup_run_time_ns",       "benchmark_run_time_ns",   "host_mem_alloc_time_ns",
    "host_mem_map_time_ns",     "host_mem_write_bw",       "host_mem_unmap_time_ns",
    "device_mem_alloc_time_ns", "host_device_transfer_bw", "device_mem_read_bw",
    "device_mem_write_bw",      "device_gflops",           "device_host_transfer_bw",
    "host_mem_free_time_ns",    "device_mem_free_time_ns", "kernel_overhead_time_ns",
};

// The event's item keys of the benchmark's: it names the run time
// "gpu_benchmark_run_time_ns", the others "gpu_benchmark_" and the key.
const std::vector<std::string>& BenchmarkItemKeys() {
  // Built on the first call and kept in the order of kBenchmarkKeys, so an event and a record of
  // one benchmark fill the same columns and share a row when their values agree.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const char* key : kBenchmarkKeys) {
      out.push_back((std::string(key) == "benchmark_run_time_ns" ? "gpu_" : "gpu_benchmark_") + std::string(key));
    }
    return out;
  }();
  return keys;
}

// These are the records' keys and also the words shown in the "capabilities" column. Their order
// is the order of the words there, so changing it changes the cell text.
const char* const kSnifferFlags[] = {"cpu_only", "shaders_444", "shaders_422", "shaders_420",
                                     "has_cuda", "has_opencl",  "has_metal",   "has_vulkan"};

// Entry f is the event's key for kSnifferFlags[f]; Capabilities reads both lists with one index.
const std::vector<std::string>& SnifferItemKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const char* flag : kSnifferFlags) out.push_back("sniffer_" + std::string(flag));
    return out;
  }();
  return keys;
}

// Sets up the tables without rows. The columns of each must match, in number and order, the cells
// that Event, Group, Record or Marker builds for it, as cells carry no names of their own. The
// benchmark columns follow kBenchmarkKeys by themselves.
std::vector<FactTable> EmptyTables() {
  std::vector<const char*> benchmarkColumns = {"device", "framework", "result"};
  for (const char* key : kBenchmarkKeys) benchmarkColumns.push_back(key);
  std::vector<FactTable> tables = {
      {"gpu_devices",
       "inventory",
       "GPU devices",
       {"name", "framework", "index", "memory bytes", "vendor", "type", "version", "integrated", "compute capability",
        "instruction width"},
       {}},
      {"physical_adapters", "inventory", "Physical adapters", {"name", "driver version"}, {}},
      {"device_counts", "inventory", "Device counts", {"record", "value"}, {}},
      {"sniffer_results",
       "inventory",
       "Capability probe (sniffer) results",
       {"total failure", "capabilities", "probe runs", "timeouts", "total ms", "max ms"},
       {}},
      {"sniffer_failures", "inventory", "Capability probe failures", {"error type", "status", "context sequence"}, {}},
      {"benchmarks", "inventory", "Benchmarks", benchmarkColumns, {}},
      {"experiments",
       "inventory",
       "Experiments",
       {"device", "framework", "name", "status", "result 1", "result 2", "result 3", "result 4", "result 5"},
       {}},
      {"renderer_choices", "inventory", "Renderer choices", {"renderer", "other renderer", "path"}, {}},
      {"project_renderers", "inventory", "Renderer ids of new projects", {"renderer id"}, {}},
      {"trail_markers", "inventory", "Crash-trail markers", {"key", "value"}, {}},
      {"driver_resets", "stability", "Driver resets and recoveries", {"what", "error code", "error description"}, {}},
      {"renderer_changes", "stability", "Renderer changes", {"old renderer", "new renderer"}, {}},
      {"display_frameworks",
       "display",
       "Display framework starts",
       {"framework", "outcome", "vsync", "tearing", "error type", "error description"},
       {}},
      {"monitors",
       "display",
       "Monitors",
       {"name", "width", "height", "Hz", "HDR enabled", "HDR supported", "index"},
       {}},
      {"display_profiles", "display", "Display profiles", {"EDR supported", "EDR enabled"}, {}},
      {"surfaces", "display", "Surfaces", {"framework", "width", "height", "scale factor"}, {}},
  };
  return tables;
}

enum class Source { kRecord, kEvent, kMarker };

// The names of a table's rows (bands or outcomes) as views, made once.
template <typename Row, std::size_t N>
std::array<std::string_view, N> KeysOf(const Row (&table)[N], const char* Row::*key) {
  // The views point at the strings of the table, which must outlive the array. N stays in the
  // type, so Tally compiles only with as many keys as counts.
  std::array<std::string_view, N> keys{};
  for (std::size_t i = 0; i < N; ++i) keys[i] = table[i].*key;
  return keys;
}

// Where a fact row first came, in the order of the report: its run's place,
// then the line's sequence number.
using Arrival = std::pair<std::size_t, std::int64_t>;

// What the builder keeps of a fact row besides the row itself.
struct RowBook {
  // The smallest arrival seen so far, which need not be that of the line that made the row.
  Arrival first;
  // Whether the run at each place made it: as large as the runs, however the
  // lines of runs written at once interleave.
  std::vector<bool> places;
};

// Mixes the cells in order together with their lengths. Different cells may still share a hash,
// which is why RowOf compares the cells themselves before it accepts a row.
std::uint64_t HashOf(const std::vector<std::string_view>& cells) {
  std::uint64_t hash = 1469598103934665603ull;
  for (const auto cell : cells) {
    hash ^= std::hash<std::string_view>()(cell) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    hash = hash * 1099511628211ull + cell.size();
  }
  return hash;
}

}  // namespace

struct ReportBuilder::State {
  Report report;
  // Run by run: the place of the run whose lines come, and the sequence of
  // the next line.
  std::optional<std::size_t> current;
  // BeginRun does not set this back, so the numbers keep rising from run to run. Arrival needs
  // only that they rise within a run.
  std::int64_t nextSeq = 0;
  std::uint64_t line = 0;  // of the current run, for messages
  // Leads from the hash of a row's cells to the row's number; a multimap, because different cells
  // can have the same hash. Numbers stay right when the row vectors grow, where pointers would
  // not.
  std::array<std::unordered_multimap<std::uint64_t, std::size_t>, kTableCount> index;
  // Runs parallel to the rows: books[t][r] belongs to row r of table t, and RowOf appends to both
  // together.
  std::array<std::vector<RowBook>, kTableCount> books;
  // The rows each table found last, the latest first: a store repeats
  // itself, so most lookups end here.
  std::array<std::array<std::size_t, 4>, kTableCount> recent = [] {
    std::array<std::array<std::size_t, 4>, kTableCount> none{};
    // SIZE_MAX is the number of no row, so an unused slot fails the size check in RowOf.
    for (auto& rows : none) rows.fill(SIZE_MAX);
    return none;
  }();

  // The line being read, its run's place, and room for its cells.
  const Line* at = nullptr;
  std::size_t place = 0;
  // Views into the line being read, into `scratch` or to literals, good only while that line is
  // read. RowOf copies them into strings when it makes a row.
  std::vector<std::string_view> cells;
  // Holds the joined capabilities, as a cell is a view and needs text to point at.
  std::string scratch;

  RunReport& Run() { return report.runs[place]; }

  // The row of `cells` in `table`: one of the last rows found, or by the
  // hash of the cells; a new row when there is none.
  std::size_t RowOf(TableIndex table) {
    auto& rows = report.tables[table].rows;
    const auto same = [&](std::size_t row) {
      const auto& known = rows[row].cells;
      return std::equal(known.begin(), known.end(), cells.begin(), cells.end());
    };
    auto& recent = this->recent[table];
    // A hit returns at once and leaves the order of the four as it is. Only rows found by hash or
    // newly made enter at the front.
    for (const auto row : recent) {
      if (row < rows.size() && same(row)) return row;
    }
    const std::uint64_t hash = HashOf(cells);
    // rows.size() stands for "not found", and it is also the number that a new row will get.
    std::size_t row = rows.size();
    for (auto [it, end] = index[table].equal_range(hash); it != end; ++it) {
      if (same(it->second)) {
        row = it->second;
        break;
      }
    }
    if (row == rows.size()) {
      rows.push_back(FactRow{std::vector<std::string>(cells.begin(), cells.end()), {}, 0, 0, 0});
      books[table].push_back(RowBook{{place, at->seq}, {}});
      index[table].emplace(hash, row);
    }
    // Rotating the reversed range moves each entry one place back and brings the oldest to the
    // front, where the row replaces it: 7, 3, 1, 0 with row 9 becomes 9, 7, 3, 1.
    std::rotate(recent.rbegin(), recent.rbegin() + 1, recent.rend());
    recent[0] = row;
    return row;
  }

  // Notes one sighting of the fact in `cells`, which must be filled for this table beforehand.
  // Each source raises its own count, so a fact seen as a record and as an event is one row with
  // two counts.
  void Fact(TableIndex table, Source source) {
    const std::size_t row = RowOf(table);
    auto& book = books[table][row];
    const Arrival arrival{place, at->seq};
    // When runs are fed interleaved, an earlier arrival can turn up later. The pair compares the
    // place first and the sequence number second.
    if (arrival < book.first) book.first = arrival;
    // The list grows only as far as the highest place that met this row; places beyond its end
    // count as not met.
    if (book.places.size() <= place) book.places.resize(place + 1);
    book.places[place] = true;
    auto& fact = report.tables[table].rows[row];
    if (source == Source::kRecord) ++fact.records;
    if (source == Source::kEvent) ++fact.events;
    if (source == Source::kMarker) ++fact.markers;
  }

  void Count(RunCounterIndex counter) { ++Run().figures.counters[counter]; }

  // Adds one flush of counts to `counts`: each part names one of `keys` and
  // holds its count; a part that names none or holds no count is
  // unrecognised. Parts for which `skip` holds are not counts.
  template <std::size_t N, typename Skip>
  void Tally(std::array<std::uint64_t, N>& counts, std::uint64_t& flushes, std::uint64_t& unrecognised,
             const std::array<std::string_view, N>& keys, Skip skip) {
    // A flush counts even when it has no parts or none that is recognised.
    ++flushes;
    for (std::size_t p = 0; p < at->partCount; ++p) {
      const ScannedPart& part = at->parts[p];
      // This comes before the lookup, or the framework names of an interop line would count as
      // unrecognised.
      if (skip(part.key)) continue;
      const auto key = std::find(keys.begin(), keys.end(), part.key);
      const auto count = key == keys.end() ? std::nullopt : CountOfText(part.value);
      if (!count) {
        ++unrecognised;
      } else {
        counts[static_cast<std::size_t>(key - keys.begin())] += *count;
      }
    }
  }

  static bool NoSkip(std::string_view) { return false; }

  void BlitRecord() {
    static const auto keys = KeysOf(kFrameBandTable, &FrameBand::recordKey);
    auto& tally = Run().figures.blitRecords;
    Tally(tally.counts, tally.flushes, tally.unrecognised, keys, NoSkip);
  }

  void BlitEvent() {
    static const auto keys = KeysOf(kFrameBandTable, &FrameBand::eventKey);
    auto& tally = Run().figures.blitEvents;
    Tally(tally.counts, tally.flushes, tally.unrecognised, keys, NoSkip);
  }

  void InteropRecord() {
    static const auto keys = KeysOf(kInteropOutcomeTable, &InteropOutcome::recordKey);
    // The two framework names choose the tally and are then skipped as counts. A line lacking one
    // of them goes to the pair with an empty name in its place.
    auto& tally = PairOf(Run().figures.interopRecords, Pair(*at, "DisplayFramework"), Pair(*at, "RendererFramework"));
    Tally(tally.counts, tally.flushes, tally.unrecognised, keys,
          [](std::string_view key) { return key == "DisplayFramework" || key == "RendererFramework"; });
  }

  void InteropEvent() {
    static const auto keys = KeysOf(kInteropOutcomeTable, &InteropOutcome::eventKey);
    auto& tally = PairOf(Run().figures.interopEvents, Item(*at, "mox", "display_device_framework"),
                         Item(*at, "mox", "gpu_device_framework"));
    Tally(tally.counts, tally.flushes, tally.unrecognised, keys,
          [](std::string_view key) { return key == "display_device_framework" || key == "gpu_device_framework"; });
  }

  // The cells of a fact: the values of these items of the event ("mox" ones
  // unless named), or of these pairs of the group.
  void ItemCells(std::initializer_list<const char*> keys) {
    cells.clear();
    for (const char* key : keys) cells.push_back(Item(*at, "mox", key));
  }
  void PairCells(std::initializer_list<const char*> keys) {
    cells.clear();
    for (const char* key : keys) cells.push_back(Pair(*at, key));
  }

  // The capabilities the flags of a sniffer result name, in their order.
  std::string_view Capabilities(bool event) {
    // Takes the flags whose value is exactly "true": cpu_only and has_vulkan give "cpu_only
    // has_vulkan". The keys differ between event and record, but the words do not, so both can
    // meet in one row. The result is a view of `scratch` and holds until the next call.
    scratch.clear();
    for (std::size_t f = 0; f < std::size(kSnifferFlags); ++f) {
      const auto value = event ? Item(*at, "mox", SnifferItemKeys()[f]) : Pair(*at, kSnifferFlags[f]);
      if (value != "true") continue;
      if (!scratch.empty()) scratch += ' ';
      scratch += kSnifferFlags[f];
    }
    return scratch;
  }

  // Sorts an event by its name; other names change nothing. Where Group has a record of the same
  // fact, the cells are in the same order, so equal values fall into the same row.
  void Event() {
    const std::string_view name = at->name;
    const std::string_view kind = at->eventKind;
    const auto mox = [&](const char* key) { return Item(*at, "mox", key); };
    if (name == "aggregated-blit-performance") {
      BlitEvent();
    } else if (name == "aggregated-display-renderer-interaction") {
      InteropEvent();
    } else if (name == "gpu-logical-device") {
      ItemCells({"gpu_device_name", "gpu_device_framework", "gpu_device_index", "gpu_total_memory_bytes",
                 "gpu_device_vendor", "gpu_device_type", "gpu_device_version", "gpu_device_integrated",
                 "gpu_device_computecapability", "gpu_device_instruction_width"});
      Fact(kGpuDevices, Source::kEvent);
    } else if (name == "gpu-physical-device") {
      ItemCells({"gpu_device_name", "gpu_driver_version"});
      Fact(kPhysicalAdapters, Source::kEvent);
    } else if (name == "gpu-sniffer" && kind == "success") {
      // The sniffer's event counts only with the kind "success" or "failure"; with another kind it
      // matches no branch and is passed over.
      const auto capabilities = Capabilities(true);
      cells = {mox("sniffer_total_failure"),
               capabilities,
               mox("sniffer_num_runs"),
               mox("sniffer_num_timeouts"),
               mox("sniffer_total_execution_time_ms"),
               mox("sniffer_max_execution_time_ms")};
      Fact(kSnifferResults, Source::kEvent);
    } else if (name == "gpu-sniffer" && kind == "failure") {
      Count(kSnifferFailures);
      cells = {Item(*at, "event", "error_type"), Item(*at, "content", "status"),
               Item(*at, "event", "context_sequence")};
      Fact(kSnifferFailureTable, Source::kEvent);
    } else if (name == "gpu-benchmark") {
      ItemCells({"gpu_device_name", "gpu_device_framework", "gpu_benchmark_result"});
      for (const auto& key : BenchmarkItemKeys()) cells.push_back(mox(key.c_str()));
      Fact(kBenchmarks, Source::kEvent);
    } else if (name == "project-renderer") {
      Count(kRendererChoiceEvents);
      cells = {Item(*at, "event", "value"), Item(*at, "content", "name"), mox("ui_path_to_access")};
      Fact(kRendererChoices, Source::kEvent);
    } else if (name == "tdr-detected" || name == "tdr-recovery") {
      const bool reset = name == "tdr-detected";
      Count(reset ? kDriverResetEvents : kRecoveryEvents);
      cells = {reset ? "reset" : "recovery", Item(*at, "event", "error_code"), Item(*at, "event", "error_desc")};
      Fact(kDriverResets, Source::kEvent);
    } else if (name == "initialize-display-framework") {
      // Here every kind but "success" is taken as a failed start, unlike the sniffer's events
      // above.
      const bool started = kind == "success";
      Count(started ? kDisplayStarts : kDisplayFailures);
      cells = {Item(*at, "event", "value"),     started ? "started" : "failed",   mox("display_enabled_vsync"),
               mox("display_supports_tearing"), Item(*at, "event", "error_type"), Item(*at, "event", "error_desc")};
      Fact(kDisplayFrameworks, Source::kEvent);
    } else if (name == "monitor-detected") {
      Count(kMonitors);
      cells = {Item(*at, "event", "value"),
               mox("display_width"),
               mox("display_height"),
               mox("monitor_refresh_rate"),
               mox("monitor_hdr_support_enabled"),
               mox("monitor_hdr_support_exists"),
               mox("display_idx")};
      Fact(kMonitorTable, Source::kEvent);
    } else if (name == "display-profile") {
      ItemCells({"display_supports_extended_dynamic_range", "display_enabled_extended_dynamic_range"});
      Fact(kDisplayProfiles, Source::kEvent);
    } else if (name == "display-device") {
      Count(kSurfaceEvents);
      ItemCells({"display_device_framework", "display_width", "display_height", "display_scale_factor"});
      Fact(kSurfaces, Source::kEvent);
    }
  }

  void Group() {
    const std::string_view area = at->area;
    const std::string_view name = at->name;
    // Event groups are settled here and always return, so one that shares its name with a
    // configuration group below is not read as that group.
    if (at->isEventGroup) {
      if (area == "Project" && at->eventName == "RendererChanged") {
        Count(kRendererChangeRecords);
        PairCells({"OldRenderer", "NewRenderer"});
        Fact(kRendererChanges, Source::kRecord);
      }
      return;
    }
    if (area != "GPUConfiguration") return;
    if (name == "frame_blit_time") {
      BlitRecord();
    } else if (name == "display_renderer_interop") {
      InteropRecord();
    } else if (name == "gpu_device") {
      PairCells({"name", "framework", "index", "totalmemorybytes", "vendor", "type", "version", "integrated",
                 "computecapability", "instructionwidth"});
      Fact(kGpuDevices, Source::kRecord);
    } else if (name == "physical_gpu_device") {
      PairCells({"name", "driver_version"});
      Fact(kPhysicalAdapters, Source::kRecord);
    } else if (name == "gpu_sniffer_results") {
      const auto capabilities = Capabilities(false);
      cells = {Pair(*at, "total_failure"),           capabilities,
               Pair(*at, "number_sniffer_runs"),     Pair(*at, "number_sniffer_timeouts"),
               Pair(*at, "total_execution_time_ms"), Pair(*at, "max_execution_time_ms")};
      Fact(kSnifferResults, Source::kRecord);
    } else if (name == "vx_benchmark_results") {
      PairCells({"device_name", "device_framework", "benchmark_result"});
      for (const char* key : kBenchmarkKeys) cells.push_back(Pair(*at, key));
      Fact(kBenchmarks, Source::kRecord);
    } else if (name == "gpu_experiments") {
      PairCells({"device_name", "device_framework", "experiment_name", "experiment_status", "experiment_result_1",
                 "experiment_result_2", "experiment_result_3", "experiment_result_4", "experiment_result_5"});
      Fact(kExperiments, Source::kRecord);
    } else if (name == "display_profile") {
      PairCells({"EDRSupported", "EDREnabled"});
      Fact(kDisplayProfiles, Source::kRecord);
    } else if (name == "display_device") {
      Count(kSurfaceRecords);
      PairCells({"framework", "width", "height", "scalefactor"});
      Fact(kSurfaces, Source::kRecord);
    }
  }

  void Record() {
    const std::string_view area = at->area;
    const std::string_view name = at->name;
    const std::string_view value = at->value;
    if (area == "GPUConfiguration" && (name == "NumPhysicalDevices" || name == "NumCUDADevices")) {
      cells = {name, value};
      Fact(kDeviceCounts, Source::kRecord);
    } else if (area == "GPUConfiguration" && name == "Stability") {
      // These records raise counters only. The rows of the driver reset table come from the
      // events, which have items for the error code and description.
      if (value == "TDR") Count(kDriverResetRecords);
      if (value == "TDRRecovered") Count(kRecoveryRecords);
    } else if (area == "ProjectCreated" && name == "AcceleratedRendererID") {
      cells = {value};
      Fact(kProjectRenderers, Source::kRecord);
    } else if (area == "SystemConfiguration" && name == "RemoteSession") {
      // Does the work of AddValue on a view, so a string is made only for a value this run has not
      // had yet.
      auto& values = Run().remoteSession;
      const auto known =
          std::find_if(values.begin(), values.end(), [&](const ValueCount& v) { return v.value == value; });
      if (known != values.end()) {
        ++known->count;
      } else {
        values.push_back(ValueCount{std::string(value), 1});
      }
    }
  }

  void Marker() {
    cells = {at->name, at->value};
    Fact(kTrailMarkers, Source::kMarker);
  }

  void Read(std::size_t run, const Line& line) {
    // The handlers and Fact take the line and its place from these two members, so both must be
    // set before the switch. The line has to stay alive until Read returns.
    at = &line;
    place = run;
    switch (line.kind) {
      case Line::Kind::kEvent:
        Event();
        break;
      case Line::Kind::kGroup:
        Group();
        break;
      case Line::Kind::kRecord:
        Record();
        break;
      case Line::Kind::kMarker:
        Marker();
        break;
    }
    at = nullptr;
  }

  // Puts each fact table's rows in the order they first came, and names
  // each row's runs in the order of the report.
  void OrderFacts() {
    for (std::size_t t = 0; t < kTableCount; ++t) {
      auto& rows = report.tables[t].rows;
      auto& books = this->books[t];
      // Row numbers are sorted instead of rows, because a row and its book are matched by number.
      // Moving the rows first would break that link.
      std::vector<std::size_t> order(rows.size());
      for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
      // std::sort keeps no order among equals, so a settled result needs different sequence
      // numbers for the lines within a run.
      std::sort(order.begin(), order.end(),
                [&](std::size_t a, std::size_t b) { return books[a].first < books[b].first; });
      std::vector<FactRow> sorted;
      sorted.reserve(rows.size());
      for (const auto r : order) {
        const auto& places = books[r].places;
        FactRow row = std::move(rows[r]);
        for (std::size_t p = 0; p < places.size(); ++p) {
          if (!places[p]) continue;
          const std::int64_t id = report.runs[p].run.id;
          // Places are walked upwards, so the ids come in the order of the report. Comparing with
          // the last id drops the repeat when successive places of this row carry the same id.
          if (row.runs.empty() || row.runs.back() != id) row.runs.push_back(id);
        }
        sorted.push_back(std::move(row));
      }
      // From here on the row numbers in books, index and recent no longer fit the rows, so no line
      // may be read afterwards.
      rows = std::move(sorted);
    }
  }
};

ReportBuilder::ReportBuilder(std::string store) : state_(std::make_unique<State>()) {
  state_->report.store = std::move(store);
  // The tables must stand before the first line comes, since Fact and RowOf index them directly.
  state_->report.tables = EmptyTables();
}

// Defaulted here, where State is a complete type, as the unique_ptr needs the full type to delete
// it.
ReportBuilder::~ReportBuilder() = default;

const LineSelection& ReportBuilder::Selection() {
  // The names are those that Event, Group and Record test for, so a change there belongs here too.
  // Areas are not listed; Group and Record check them on their own.
  static const LineSelection selection = {
      {"aggregated-blit-performance", "aggregated-display-renderer-interaction", "gpu-logical-device",
       "gpu-physical-device", "gpu-sniffer", "gpu-benchmark", "project-renderer", "tdr-detected", "tdr-recovery",
       "initialize-display-framework", "monitor-detected", "display-profile", "display-device"},
      {"frame_blit_time", "display_renderer_interop", "gpu_device", "physical_gpu_device", "gpu_sniffer_results",
       "vx_benchmark_results", "gpu_experiments", "display_profile", "display_device"},
      {"RendererChanged"},
      {"NumPhysicalDevices", "NumCUDADevices", "Stability", "AcceleratedRendererID", "RemoteSession"},
      true,
  };
  return selection;
}

// The place returned is the run's index in the report. The order of these calls is therefore the
// order of the runs, and it also ranks the facts by where they first came.
std::size_t ReportBuilder::AddRun(const ReportRun& run) {
  state_->report.runs.push_back(RunReport{run, {}, {}});
  return state_->report.runs.size() - 1;
}

// The overload that takes a place does not count its lines, so a caller feeding lines that way
// reports their number here. An unknown place throws std::out_of_range.
void ReportBuilder::AddLines(std::size_t place, std::uint64_t count) {
  state_->report.runs.at(place).figures.counters[kLines] += count;
}

void ReportBuilder::AddLine(std::size_t place, const ScannedLine& line) {
  if (place >= state_->report.runs.size()) throw std::logic_error("a line of no run");
  state_->Read(place, line);
}

void ReportBuilder::BeginRun(const ReportRun& run) {
  // Later lines without a place belong to this run until the next BeginRun. The line number
  // restarts for messages, while the sequence goes on.
  state_->current = AddRun(run);
  state_->line = 0;
}

void ReportBuilder::AddLine(const TraceOutput& output) {
  auto& state = *state_;
  if (!state.current) throw std::logic_error("a line before its run");
  // Counting comes before the kind is looked at, so lines that make no fact still enter the total.
  ++state.line;
  AddLines(*state.current, 1);
  ScannedLine line;
  line.seq = ++state.nextSeq;
  line.runId = state.report.runs[*state.current].run.id;
  std::vector<ScannedPart> parts;
  if (const auto* event = std::get_if<host::EventOutput>(&output)) {
    line.kind = Line::Kind::kEvent;
    line.eventKind = event->kind;
    line.name = event->eventName;
    for (const auto& item : event->items) parts.push_back({item.group, item.key, item.value});
  } else if (const auto* group = std::get_if<host::GroupOutput>(&output)) {
    line.kind = Line::Kind::kGroup;
    line.area = group->area;
    line.name = group->group;
    line.isEventGroup = group->isEventGroup;
    line.eventName = group->eventName;
    for (const auto& pair : group->pairs) parts.push_back({{}, pair.first, pair.second});
  } else if (const auto* record = std::get_if<host::RecordOutput>(&output)) {
    line.kind = Line::Kind::kRecord;
    line.area = record->area;
    line.name = record->name;
    line.value = record->value;
  } else if (const auto* marker = std::get_if<host::MarkerOutput>(&output)) {
    line.kind = Line::Kind::kMarker;
    line.name = marker->key;
    line.value = marker->value;
  } else {
    return;  // activities, tasks and answers are only counted
  }
  // Taken only after the last push_back, since a growing vector moves its elements. `parts` is
  // local and lasts until Read has returned.
  line.parts = parts.data();
  line.partCount = parts.size();
  state.Read(*state.current, line);
}

void ReportBuilder::AddLine(const std::string& jsonl) {
  if (!state_->current) throw std::logic_error("a line before its run");
  TraceOutput line;
  try {
    line = ReadTraceLine(jsonl);
  } catch (const TraceLineError& error) {
    throw std::runtime_error("run " + std::to_string(state_->report.runs[*state_->current].run.id) + ", line " +
                             std::to_string(state_->line + 1) + ": not a trace line: " + error.what());
  }
  AddLine(line);
}

Report ReportBuilder::Finish() {
  auto& state = *state_;
  // Runs once all lines are in, because the order of the rows and the list of runs of each are
  // settled only then.
  state.OrderFacts();
  auto& report = state.report;
  report.all = Figures{};
  for (const auto& run : report.runs) report.all.Add(run.figures);
  // With no current run, a further line without a place throws instead of reaching a report that
  // has been moved out.
  state.current.reset();
  // `report` is a reference to the member, so without std::move the return would copy the whole
  // report. The builder is spent afterwards.
  return std::move(report);
}

}  // namespace velmark_host

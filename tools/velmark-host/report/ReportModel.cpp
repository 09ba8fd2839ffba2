#include "report/ReportModel.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "VelmarkCatalog/Catalog.h"
#include "VelmarkTrace/Jsonl.h"
#include "VelmarkTrace/Outputs.h"
#include "VelmarkTrace/TraceTexts.h"

namespace velmark_host {

using VelmarkTrace::CountOfText;
using VelmarkTrace::ReadTraceLine;
using VelmarkTrace::TraceLineError;
using VelmarkTrace::TraceOutput;

namespace {

// The output of the catalogue with this event name, or this group of
// "GPUConfiguration".
const velmark_catalog::CatalogOutput& CatalogOutputOf(const char* output, const char* name) {
  for (const auto& described : velmark_catalog::Catalog::Embedded().Outputs()) {
    if (described.output != output) continue;
    if (described.output == "event" ? described.eventName == name
                                    : described.area == "GPUConfiguration" && described.group == name) {
      return described;
    }
  }
  throw std::logic_error(std::string("the catalogue has no ") + output + " " + name);
}

// The items of `described` that belong to a band (or an outcome), in order;
// there must be `count` of them.
std::vector<const velmark_catalog::CatalogItem*> ItemsWith(const velmark_catalog::CatalogOutput& described, bool band,
                                                           std::size_t count) {
  std::vector<const velmark_catalog::CatalogItem*> items;
  for (const auto& item : described.items) {
    if (!(band ? item.band : item.outcome).empty()) items.push_back(&item);
  }
  if (items.size() != count) throw std::logic_error("the catalogue's " + described.id + " has other bands or outcomes");
  return items;
}

std::array<FrameBand, kFrameBands> BandsOfCatalogue() {
  const auto events = ItemsWith(CatalogOutputOf("event", "aggregated-blit-performance"), true, kFrameBands);
  const auto records = ItemsWith(CatalogOutputOf("group", "frame_blit_time"), true, kFrameBands);
  std::array<FrameBand, kFrameBands> bands{};
  for (std::size_t i = 0; i < kFrameBands; ++i) {
    if (events[i]->band != records[i]->band) throw std::logic_error("the catalogue's bands differ");
    const auto& limits = events[i]->limits;
    if (limits.fromFps != records[i]->limits.fromFps || limits.toFps != records[i]->limits.toFps) {
      throw std::logic_error("the catalogue's band limits differ");
    }
    bands[i] = {events[i]->key.c_str(), records[i]->key.c_str(), events[i]->band.c_str(), limits.fromFps, limits.toFps};
  }
  // The split must fall between two bands, or a band would count as both
  // fast and not.
  bool fastEdge = false, slowEdge = false;
  for (const auto& band : bands) {
    fastEdge = fastEdge || band.fromFps == kFastFps;
    slowEdge = slowEdge || band.toFps == kSlowFps;
  }
  if (!fastEdge || !slowEdge) throw std::logic_error("the report's fast and slow rates are no band limits");
  return bands;
}

std::array<InteropOutcome, kInteropOutcomes> OutcomesOfCatalogue() {
  const auto events =
      ItemsWith(CatalogOutputOf("event", "aggregated-display-renderer-interaction"), false, kInteropOutcomes);
  const auto records = ItemsWith(CatalogOutputOf("group", "display_renderer_interop"), false, kInteropOutcomes);
  std::array<InteropOutcome, kInteropOutcomes> outcomes{};
  for (std::size_t i = 0; i < kInteropOutcomes; ++i) {
    if (events[i]->outcome != records[i]->outcome || events[i]->failure != records[i]->failure) {
      throw std::logic_error("the catalogue's interop outcomes differ");
    }
    outcomes[i] = {records[i]->key.c_str(), events[i]->key.c_str(), records[i]->failure};
  }
  return outcomes;
}

}  // namespace

const std::array<FrameBand, kFrameBands> kFrameBandTable = BandsOfCatalogue();
const std::array<InteropOutcome, kInteropOutcomes> kInteropOutcomeTable = OutcomesOfCatalogue();

std::string FailureOutcomes() {
  std::vector<std::string> names;
  for (const auto& outcome : kInteropOutcomeTable) {
    if (outcome.failure) names.emplace_back(outcome.recordKey);
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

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

bool IsFastBand(const FrameBand& band) { return band.fromFps >= kFastFps; }

bool IsSlowBand(const FrameBand& band) { return band.toFps != 0 && band.toFps <= kSlowFps; }

std::uint64_t BandTally::Total() const {
  std::uint64_t total = 0;
  for (auto count : counts) total += count;
  return total;
}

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

std::uint64_t InteropTally::Failures() const {
  std::uint64_t failures = 0;
  for (std::size_t outcome = 0; outcome < kInteropOutcomes; ++outcome) {
    if (kInteropOutcomeTable[outcome].failure) failures += counts[outcome];
  }
  return failures;
}

namespace {

InteropTally& PairOf(std::vector<InteropTally>& tallies, const std::string& display, const std::string& renderer) {
  for (auto& tally : tallies) {
    if (tally.display == display && tally.renderer == renderer) return tally;
  }
  tallies.push_back(InteropTally{display, renderer, 0, {}, 0});
  return tallies.back();
}

void AddInterop(std::vector<InteropTally>& into, const std::vector<InteropTally>& from) {
  for (const auto& tally : from) {
    auto& sum = PairOf(into, tally.display, tally.renderer);
    sum.flushes += tally.flushes;
    for (std::size_t outcome = 0; outcome < kInteropOutcomes; ++outcome) sum.counts[outcome] += tally.counts[outcome];
    sum.unrecognised += tally.unrecognised;
  }
}

}  // namespace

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

std::vector<const char*> FactTable::CountColumns() const {
  std::vector<const char*> names;
  for (const auto& column : kCountColumns) {
    if (AnyRowHas(rows, column.count)) names.push_back(column.name);
  }
  return names;
}

std::vector<std::uint64_t> FactTable::CountsOf(const FactRow& row) const {
  std::vector<std::uint64_t> counts;
  for (const auto& column : kCountColumns) {
    if (AnyRowHas(rows, column.count)) counts.push_back(row.*column.count);
  }
  return counts;
}

const FactTable* Report::Table(const std::string& id) const {
  for (const auto& table : tables) {
    if (id == table.id) return &table;
  }
  return nullptr;
}

std::string Percent(std::uint64_t n, std::uint64_t d) {
  if (d == 0) return "-";
  // Tenths of a percent, rounded half up: (n * 1000 + d / 2) / d, kept in
  // range by dividing the whole part first.
  const std::uint64_t whole = n / d;
  const std::uint64_t rest = n % d;
  const std::uint64_t permille = whole * 1000 + (rest * 2000 + d) / (2 * d);
  return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
}

void AddValue(ValueCounts& values, const std::string& value) {
  for (auto& known : values) {
    if (known.value == value) {
      ++known.count;
      return;
    }
  }
  values.push_back(ValueCount{value, 1});
}

std::string RunRanges(std::vector<std::int64_t> runs) {
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  std::string text;
  for (std::size_t i = 0; i < runs.size();) {
    std::size_t last = i;
    while (last + 1 < runs.size() && runs[last + 1] == runs[last] + 1) ++last;
    if (!text.empty()) text += ' ';
    text += std::to_string(runs[i]);
    if (last > i) text += (last == i + 1 ? " " : "-") + std::to_string(runs[last]);
    i = last + 1;
  }
  return text;
}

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
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos || digits.size() - first <= kDigits) return text;
  // Round at the 15th significant digit, carrying to the left.
  const std::size_t cut = first + kDigits;
  bool up = digits[cut] >= '5';
  digits.resize(cut);
  for (std::size_t i = cut; up && i-- > 0;) {
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      ++digits[i];
      up = false;
    }
  }
  if (up) {
    digits.insert(0, 1, '1');
    ++whole;
  }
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

// The value of an event's item (group, key), or of a group record's pair
// key; empty when there is none.
std::string Item(const host::EventOutput& event, const char* group, const char* key) {
  for (const auto& item : event.items) {
    if (item.group == group && item.key == key) return item.value;
  }
  return {};
}

std::string Pair(const host::GroupOutput& group, const char* key) {
  for (const auto& pair : group.pairs) {
    if (pair.first == key) return pair.second;
  }
  return {};
}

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

const char* const kSnifferFlags[] = {"cpu_only", "shaders_444", "shaders_422", "shaders_420",
                                     "has_cuda", "has_opencl",  "has_metal",   "has_vulkan"};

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

}  // namespace

struct ReportBuilder::State {
  Report report;
  RunReport* run = nullptr;
  std::uint64_t line = 0;
  std::array<std::map<std::vector<std::string>, std::size_t>, kTableCount> index;

  void Fact(TableIndex table, std::vector<std::string> cells, Source source) {
    auto& rows = report.tables[table].rows;
    auto [at, inserted] = index[table].emplace(cells, rows.size());
    if (inserted) rows.push_back(FactRow{std::move(cells), {}, 0, 0, 0});
    auto& row = rows[at->second];
    if (row.runs.empty() || row.runs.back() != run->run.id) row.runs.push_back(run->run.id);
    if (source == Source::kRecord) ++row.records;
    if (source == Source::kEvent) ++row.events;
    if (source == Source::kMarker) ++row.markers;
  }

  void Count(RunCounterIndex counter) { ++run->figures.counters[counter]; }

  // Adds one flush of counts to `counts`: each (key, value) entry names one
  // of `table`'s rows by its `key` member and holds its count; an entry that
  // names none or holds no count is unrecognised. Entries for which `skip`
  // holds are not counts.
  template <typename Row, std::size_t N, typename Entries, typename KeyOf, typename ValueOf, typename Skip>
  static void Tally(std::array<std::uint64_t, N>& counts, std::uint64_t& flushes, std::uint64_t& unrecognised,
                    const std::array<Row, N>& table, const char* Row::*key, const Entries& entries, KeyOf keyOf,
                    ValueOf valueOf, Skip skip) {
    ++flushes;
    for (const auto& entry : entries) {
      const std::string& name = keyOf(entry);
      if (skip(name)) continue;
      std::optional<std::uint64_t> count;
      const auto row = std::find_if(table.begin(), table.end(), [&](const Row& r) { return name == r.*key; });
      if (row == table.end() || !(count = CountOfText(valueOf(entry)))) {
        ++unrecognised;
      } else {
        counts[static_cast<std::size_t>(row - table.begin())] += *count;
      }
    }
  }

  static const std::string& PairKey(const std::pair<std::string, std::string>& pair) { return pair.first; }
  static const std::string& PairValue(const std::pair<std::string, std::string>& pair) { return pair.second; }
  static const std::string& ItemKey(const host::EventItemOutput& item) { return item.key; }
  static const std::string& ItemValue(const host::EventItemOutput& item) { return item.value; }

  void BlitRecord(const host::GroupOutput& group) {
    auto& tally = run->figures.blitRecords;
    Tally(tally.counts, tally.flushes, tally.unrecognised, kFrameBandTable, &FrameBand::rangeLabel, group.pairs,
          PairKey, PairValue, [](const std::string&) { return false; });
  }

  void BlitEvent(const host::EventOutput& event) {
    auto& tally = run->figures.blitEvents;
    Tally(tally.counts, tally.flushes, tally.unrecognised, kFrameBandTable, &FrameBand::eventKey, event.items, ItemKey,
          ItemValue, [](const std::string&) { return false; });
  }

  void InteropRecord(const host::GroupOutput& group) {
    auto& tally =
        PairOf(run->figures.interopRecords, Pair(group, "DisplayFramework"), Pair(group, "RendererFramework"));
    Tally(tally.counts, tally.flushes, tally.unrecognised, kInteropOutcomeTable, &InteropOutcome::recordKey,
          group.pairs, PairKey, PairValue,
          [](const std::string& key) { return key == "DisplayFramework" || key == "RendererFramework"; });
  }

  void InteropEvent(const host::EventOutput& event) {
    auto& tally = PairOf(run->figures.interopEvents, Item(event, "mox", "display_device_framework"),
                         Item(event, "mox", "gpu_device_framework"));
    Tally(tally.counts, tally.flushes, tally.unrecognised, kInteropOutcomeTable, &InteropOutcome::eventKey, event.items,
          ItemKey, ItemValue,
          [](const std::string& key) { return key == "display_device_framework" || key == "gpu_device_framework"; });
  }

  void Event(const host::EventOutput& event) {
    const std::string& name = event.eventName;
    const std::string& kind = event.kind;
    const auto mox = [&](const char* key) { return Item(event, "mox", key); };
    if (name == "aggregated-blit-performance") {
      BlitEvent(event);
    } else if (name == "aggregated-display-renderer-interaction") {
      InteropEvent(event);
    } else if (name == "gpu-logical-device") {
      Fact(kGpuDevices,
           {mox("gpu_device_name"), mox("gpu_device_framework"), mox("gpu_device_index"), mox("gpu_total_memory_bytes"),
            mox("gpu_device_vendor"), mox("gpu_device_type"), mox("gpu_device_version"), mox("gpu_device_integrated"),
            mox("gpu_device_computecapability"), mox("gpu_device_instruction_width")},
           Source::kEvent);
    } else if (name == "gpu-physical-device") {
      Fact(kPhysicalAdapters, {mox("gpu_device_name"), mox("gpu_driver_version")}, Source::kEvent);
    } else if (name == "gpu-sniffer" && kind == "success") {
      std::string capabilities;
      for (const char* flag : kSnifferFlags) {
        if (mox(("sniffer_" + std::string(flag)).c_str()) == "true")
          capabilities += (capabilities.empty() ? "" : " ") + std::string(flag);
      }
      Fact(kSnifferResults,
           {mox("sniffer_total_failure"), capabilities, mox("sniffer_num_runs"), mox("sniffer_num_timeouts"),
            mox("sniffer_total_execution_time_ms"), mox("sniffer_max_execution_time_ms")},
           Source::kEvent);
    } else if (name == "gpu-sniffer" && kind == "failure") {
      Count(kSnifferFailures);
      Fact(kSnifferFailureTable,
           {Item(event, "event", "error_type"), Item(event, "content", "status"),
            Item(event, "event", "context_sequence")},
           Source::kEvent);
    } else if (name == "gpu-benchmark") {
      std::vector<std::string> cells = {mox("gpu_device_name"), mox("gpu_device_framework"),
                                        mox("gpu_benchmark_result")};
      for (const char* key : kBenchmarkKeys) {
        // The event names the run time "gpu_benchmark_run_time_ns".
        const std::string itemKey =
            (std::string(key) == "benchmark_run_time_ns" ? "gpu_" : "gpu_benchmark_") + std::string(key);
        cells.push_back(mox(itemKey.c_str()));
      }
      Fact(kBenchmarks, std::move(cells), Source::kEvent);
    } else if (name == "project-renderer") {
      Count(kRendererChoiceEvents);
      Fact(kRendererChoices, {Item(event, "event", "value"), Item(event, "content", "name"), mox("ui_path_to_access")},
           Source::kEvent);
    } else if (name == "tdr-detected" || name == "tdr-recovery") {
      const bool reset = name == "tdr-detected";
      Count(reset ? kDriverResetEvents : kRecoveryEvents);
      Fact(kDriverResets,
           {reset ? "reset" : "recovery", Item(event, "event", "error_code"), Item(event, "event", "error_desc")},
           Source::kEvent);
    } else if (name == "initialize-display-framework") {
      const bool started = kind == "success";
      Count(started ? kDisplayStarts : kDisplayFailures);
      Fact(kDisplayFrameworks,
           {Item(event, "event", "value"), started ? "started" : "failed", mox("display_enabled_vsync"),
            mox("display_supports_tearing"), Item(event, "event", "error_type"), Item(event, "event", "error_desc")},
           Source::kEvent);
    } else if (name == "monitor-detected") {
      Count(kMonitors);
      Fact(kMonitorTable,
           {Item(event, "event", "value"), mox("display_width"), mox("display_height"), mox("monitor_refresh_rate"),
            mox("monitor_hdr_support_enabled"), mox("monitor_hdr_support_exists"), mox("display_idx")},
           Source::kEvent);
    } else if (name == "display-profile") {
      Fact(kDisplayProfiles,
           {mox("display_supports_extended_dynamic_range"), mox("display_enabled_extended_dynamic_range")},
           Source::kEvent);
    } else if (name == "display-device") {
      Count(kSurfaceEvents);
      Fact(kSurfaces,
           {mox("display_device_framework"), mox("display_width"), mox("display_height"), mox("display_scale_factor")},
           Source::kEvent);
    }
  }

  void Group(const host::GroupOutput& group) {
    const std::string& area = group.area;
    const std::string& name = group.group;
    const bool eventGroup = group.isEventGroup;
    const auto pair = [&](const char* key) { return Pair(group, key); };
    if (eventGroup) {
      if (area == "Project" && group.eventName == "RendererChanged") {
        Count(kRendererChangeRecords);
        Fact(kRendererChanges, {pair("OldRenderer"), pair("NewRenderer")}, Source::kRecord);
      }
      return;
    }
    if (area != "GPUConfiguration") return;
    if (name == "frame_blit_time") {
      BlitRecord(group);
    } else if (name == "display_renderer_interop") {
      InteropRecord(group);
    } else if (name == "gpu_device") {
      Fact(kGpuDevices,
           {pair("name"), pair("framework"), pair("index"), pair("totalmemorybytes"), pair("vendor"), pair("type"),
            pair("version"), pair("integrated"), pair("computecapability"), pair("instructionwidth")},
           Source::kRecord);
    } else if (name == "physical_gpu_device") {
      Fact(kPhysicalAdapters, {pair("name"), pair("driver_version")}, Source::kRecord);
    } else if (name == "gpu_sniffer_results") {
      std::string capabilities;
      for (const char* flag : kSnifferFlags) {
        if (pair(flag) == "true") capabilities += (capabilities.empty() ? "" : " ") + std::string(flag);
      }
      Fact(kSnifferResults,
           {pair("total_failure"), capabilities, pair("number_sniffer_runs"), pair("number_sniffer_timeouts"),
            pair("total_execution_time_ms"), pair("max_execution_time_ms")},
           Source::kRecord);
    } else if (name == "vx_benchmark_results") {
      std::vector<std::string> cells = {pair("device_name"), pair("device_framework"), pair("benchmark_result")};
      for (const char* key : kBenchmarkKeys) cells.push_back(pair(key));
      Fact(kBenchmarks, std::move(cells), Source::kRecord);
    } else if (name == "gpu_experiments") {
      Fact(kExperiments,
           {pair("device_name"), pair("device_framework"), pair("experiment_name"), pair("experiment_status"),
            pair("experiment_result_1"), pair("experiment_result_2"), pair("experiment_result_3"),
            pair("experiment_result_4"), pair("experiment_result_5")},
           Source::kRecord);
    } else if (name == "display_profile") {
      Fact(kDisplayProfiles, {pair("EDRSupported"), pair("EDREnabled")}, Source::kRecord);
    } else if (name == "display_device") {
      Count(kSurfaceRecords);
      Fact(kSurfaces, {pair("framework"), pair("width"), pair("height"), pair("scalefactor")}, Source::kRecord);
    }
  }

  void Record(const host::RecordOutput& record) {
    const std::string& area = record.area;
    const std::string& name = record.name;
    const std::string& value = record.value;
    if (area == "GPUConfiguration" && (name == "NumPhysicalDevices" || name == "NumCUDADevices")) {
      Fact(kDeviceCounts, {name, value}, Source::kRecord);
    } else if (area == "GPUConfiguration" && name == "Stability") {
      if (value == "TDR") Count(kDriverResetRecords);
      if (value == "TDRRecovered") Count(kRecoveryRecords);
    } else if (area == "ProjectCreated" && name == "AcceleratedRendererID") {
      Fact(kProjectRenderers, {value}, Source::kRecord);
    } else if (area == "SystemConfiguration" && name == "RemoteSession") {
      AddValue(run->remoteSession, value);
    }
  }

  void Marker(const host::MarkerOutput& marker) { Fact(kTrailMarkers, {marker.key, marker.value}, Source::kMarker); }
};

ReportBuilder::ReportBuilder(std::string store) : state_(std::make_unique<State>()) {
  state_->report.store = std::move(store);
  state_->report.tables = EmptyTables();
}

ReportBuilder::~ReportBuilder() = default;

void ReportBuilder::BeginRun(const ReportRun& run) {
  state_->report.runs.push_back(RunReport{run, {}, {}});
  state_->run = &state_->report.runs.back();
  state_->line = 0;
}

void ReportBuilder::AddLine(const TraceOutput& line) {
  auto& state = *state_;
  if (state.run == nullptr) throw std::logic_error("a line before its run");
  ++state.line;
  state.Count(kLines);
  if (const auto* event = std::get_if<host::EventOutput>(&line)) {
    state.Event(*event);
  } else if (const auto* group = std::get_if<host::GroupOutput>(&line)) {
    state.Group(*group);
  } else if (const auto* record = std::get_if<host::RecordOutput>(&line)) {
    state.Record(*record);
  } else if (const auto* marker = std::get_if<host::MarkerOutput>(&line)) {
    state.Marker(*marker);
  }
}

void ReportBuilder::AddLine(const std::string& jsonl) {
  if (state_->run == nullptr) throw std::logic_error("a line before its run");
  TraceOutput line;
  try {
    line = ReadTraceLine(jsonl);
  } catch (const TraceLineError& error) {
    throw std::runtime_error("run " + std::to_string(state_->run->run.id) + ", line " +
                             std::to_string(state_->line + 1) + ": not a trace line: " + error.what());
  }
  AddLine(line);
}

Report ReportBuilder::Finish() {
  auto& report = state_->report;
  report.all = Figures{};
  for (const auto& run : report.runs) report.all.Add(run.figures);
  state_->run = nullptr;
  return std::move(report);
}

}  // namespace velmark_host

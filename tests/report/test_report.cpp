// The report's figures and its three forms, computed from trace lines as the
// trace writer writes them.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <fstream>
#include <locale>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <tuple>

#include "report/ReportModel.h"
#include "report/ReportRender.h"
#include "trace/JsonlTraceWriter.h"

namespace velmark_host {
namespace {

namespace host = moxcore::host;

using VelmarkTrace::JsonlLine;
using Counts = std::array<std::uint64_t, kFrameBands>;
using Outcomes = std::array<std::uint64_t, kInteropOutcomes>;

// Base for the event lines below: domain and category are fixed and callers vary the rest. The
// line comes from JsonlLine, the trace writer's own serialiser, so the report is fed what the
// writer really produces instead of a copy of its format kept here.
std::string Event(const std::string& name, const std::string& kind, std::vector<host::EventItemOutput> items) {
  host::EventOutput event;
  event.domain = "APP";
  event.category = "Hardware";
  event.kind = kind;
  event.eventName = name;
  event.items = std::move(items);
  return JsonlLine(event);
}

// Counterpart of Event for records. The pairs are handed on in the order given, and the area is
// fixed, so tests tell records apart by the group name alone.
std::string Group(const std::string& name, std::vector<std::pair<std::string, std::string>> pairs) {
  host::GroupOutput group;
  group.area = "GPUConfiguration";
  group.group = name;
  group.pairs = std::move(pairs);
  return JsonlLine(group);
}

// Takes the keys from kFrameBandTable, so index i of a Counts is the same band here, in BlitEvent
// and in the report's tallies. Bands with a count of 0 are written too, as "0".
std::string BlitRecord(const Counts& counts) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t band = 0; band < kFrameBands; ++band) {
    pairs.emplace_back(kFrameBandTable[band].recordKey, std::to_string(counts[band]));
  }
  return Group("frame_blit_time", pairs);
}

// Writes the same counts as BlitRecord, but under the table's event keys. A flush that reaches
// both paths is modelled by passing one Counts to both helpers; a flush that only sent its event
// is BlitEvent alone.
std::string BlitEvent(const Counts& counts) {
  std::vector<host::EventItemOutput> items;
  for (std::size_t band = 0; band < kFrameBands; ++band) {
    items.push_back({"mox", kFrameBandTable[band].eventKey, std::to_string(counts[band]), 0});
  }
  return Event("aggregated-blit-performance", "info", items);
}

// The two framework names identify the pair and the outcome counts follow in the order of
// kInteropOutcomeTable, so an Outcomes literal in a test reads in table order.
std::string InteropRecord(const std::string& display, const std::string& renderer, const Outcomes& counts) {
  std::vector<std::pair<std::string, std::string>> pairs = {{"DisplayFramework", display},
                                                            {"RendererFramework", renderer}};
  for (std::size_t o = 0; o < kInteropOutcomes; ++o) {
    pairs.emplace_back(kInteropOutcomeTable[o].recordKey, std::to_string(counts[o]));
  }
  return Group("display_renderer_interop", pairs);
}

// The frameworks are std::string, so a name holding a NUL byte goes in at its full length. The
// tests use that to make an event whose pair differs from its record's.
std::string InteropEvent(const std::string& display, const std::string& renderer, const Outcomes& counts) {
  std::vector<host::EventItemOutput> items = {{"mox", "display_device_framework", display, 0},
                                              {"mox", "gpu_device_framework", renderer, 0}};
  for (std::size_t o = 0; o < kInteropOutcomes; ++o) {
    items.push_back({"mox", kInteropOutcomeTable[o].eventKey, std::to_string(counts[o]), 0});
  }
  return Event("aggregated-display-renderer-interaction", "info", items);
}

// Tests use the marker as the shortest line that carries a free text: key and value end up as
// cells 0 and 1 of a "trail_markers" row.
std::string Marker(const std::string& key, const std::string& value) {
  return JsonlLine(host::MarkerOutput{key, value, false, ""});
}

// Carries the same ten facts as DeviceRecord, under the event's keys. The values must stay equal
// in both helpers, because the tests expect an event and a record for one name to fold into one
// row; changing one value here alone would split that row in two.
std::string DeviceEvent(const std::string& name) {
  return Event("gpu-logical-device", "info",
               {{"mox", "gpu_device_name", name, 0},
                {"mox", "gpu_device_framework", "CUDA", 0},
                {"mox", "gpu_total_memory_bytes", "512", 0},
                {"mox", "gpu_device_index", "0", 0},
                {"mox", "gpu_device_vendor", "V", 0},
                {"mox", "gpu_device_type", "discrete", 0},
                {"mox", "gpu_device_version", "7.5", 0},
                {"mox", "gpu_device_integrated", "false", 0},
                {"mox", "gpu_device_computecapability", "8.5999999999999996", 0},
                {"mox", "gpu_device_instruction_width", "32", 0}});
}

// Keys and their order differ from DeviceEvent (memory comes second here, third there), so folding
// the two into one row shows that facts are matched by meaning and not by position.
std::string DeviceRecord(const std::string& name) {
  return Group("gpu_device", {{"name", name},
                              {"totalmemorybytes", "512"},
                              {"framework", "CUDA"},
                              {"index", "0"},
                              {"vendor", "V"},
                              {"type", "discrete"},
                              {"version", "7.5"},
                              {"integrated", "false"},
                              {"computecapability", "8.5999999999999996"},
                              {"instructionwidth", "32"}});
}

// A report over runs 1, 2, ... holding the given lines.
Report ReportOf(const std::vector<std::vector<std::string>>& runs) {
  // The name only labels the report; no store is opened here.
  ReportBuilder builder("test.db");
  std::int64_t id = 0;
  for (const auto& lines : runs) {
    ReportRun run;
    // Ids start at 1, so runs[i] of the argument has id i + 1. An empty list of lines still begins
    // a run, which tests use to get runs that report nothing.
    run.id = ++id;
    builder.BeginRun(run);
    // AddLine takes no run, so a line belongs to the run begun last; BeginRun has to come before
    // the run's lines.
    for (const auto& line : lines) builder.AddLine(line);
  }
  return builder.Finish();
}

// Reads a golden trace from the source tree, whose root comes from the VELMARK_SOURCE_DIR macro. A
// missing file gives no lines, which the expectation reports by name; it does not stop the test,
// so the caller goes on with an empty run.
std::vector<std::string> GoldenLines(const char* name) {
  // Binary mode keeps line ends as they are in the file, so the bytes given to the builder do not
  // depend on the platform.
  std::ifstream in(std::string(VELMARK_SOURCE_DIR) + "/tests/tool/golden/" + name, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_FALSE(lines.empty()) << name;
  return lines;
}

// Records and events are tallied apart and never mixed, so a repeated report in the events cannot
// inflate the records. Figures are checked per run and then summed over both runs.
TEST(ReportFigures, BandsCountRecordsOnceAndEventsAsSentPerRunAndOverall) {
  const Counts a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Counts b = {0, 0, 0, 0, 100, 0, 0, 0, 0, 0};
  const Counts bAndMore = {0, 0, 0, 0, 100, 0, 1, 0, 0, 0};
  const Counts d = {0, 0, 0, 7, 0, 0, 0, 0, 0, 0};
  // Run 1: a flush, then one without a logger (its event only), then the next
  // flush reporting those counts again with one more. Run 2: the switch off.
  const Report report = ReportOf(
      {{BlitEvent(a), BlitRecord(a), BlitEvent(b), BlitEvent(bAndMore), BlitRecord(bAndMore)}, {BlitRecord(d)}});
  const auto& records1 = report.runs[0].figures.blitRecords;
  const auto& events1 = report.runs[0].figures.blitEvents;
  // Run 1 holds two record lines and three event lines; each line counts as one flush of its own
  // kind.
  EXPECT_EQ(records1.flushes, 2u);
  EXPECT_EQ(events1.flushes, 3u);
  // Band 4 is 5 + 100 = 105 and band 6 is 7 + 1 = 8. The events hold the 100 twice, once from the
  // flush without a logger and once from the next, hence 5 + 100 + 100 = 205 in the line below.
  EXPECT_EQ(records1.counts, (Counts{1, 2, 3, 4, 105, 6, 8, 8, 9, 10}));
  EXPECT_EQ(events1.counts, (Counts{1, 2, 3, 4, 205, 6, 8, 8, 9, 10}));
  // At or above 60 fps: the four fastest bands; below 30: the four slowest.
  EXPECT_EQ(records1.Total(), 156u);
  // Fast() adds bands 0 to 3, 1 + 2 + 3 + 4 = 10. Slow() adds bands 6 to 9, 8 + 8 + 9 + 10 = 35.
  // The two bands between belong to neither, so the two do not add up to Total().
  EXPECT_EQ(records1.Fast(), 10u);
  EXPECT_EQ(records1.Slow(), 35u);
  EXPECT_EQ(report.runs[1].figures.blitEvents.flushes, 0u);
  // Only band 3 changes against run 1, 4 + 7 = 11, which also lifts Fast() from 10 to 17.
  EXPECT_EQ(report.all.blitRecords.counts, (Counts{1, 2, 3, 11, 105, 6, 8, 8, 9, 10}));
  EXPECT_EQ(report.all.blitRecords.Fast(), 17u);
  EXPECT_EQ(report.all.blitRecords.flushes, 3u);
  EXPECT_EQ(report.all.blitRecords.unrecognised, 0u);
}

// Tallies are kept per pair of display and renderer framework. A pair seen again in a later run
// adds to its existing entry instead of opening a new one.
TEST(ReportFigures, InteropPerFrameworkPairInOrderOfFirstFlush) {
  const Report report = ReportOf(
      {{InteropRecord("DirectX", "CUDA", {3, 0, 0, 0, 0, 1}), InteropEvent("DirectX", "CUDA", {3, 0, 0, 0, 0, 1}),
        // The record cuts a framework at its NUL byte, the event does not.
        InteropRecord("Metal", "Vulkan", {2, 0, 1, 1, 1, 0}),
        InteropEvent(std::string("Metal\0x", 7), "Vulkan", {2, 0, 1, 1, 1, 0})},
       {InteropRecord("DirectX", "CUDA", {1, 1, 0, 0, 0, 0})}});
  const auto& records = report.all.interopRecords;
  // An assertion rather than an expectation, because the lines below index into the vector.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].display, "DirectX");
  EXPECT_EQ(records[0].flushes, 2u);
  // {3, 0, 0, 0, 0, 1} from run 1 plus {1, 1, 0, 0, 0, 0} from run 2. Of the result only the last
  // outcome is a failure, so Failures() is 1 although outcome 1 was counted too.
  EXPECT_EQ(records[0].counts, (Outcomes{4, 1, 0, 0, 0, 1}));
  EXPECT_EQ(records[0].Failures(), 1u);
  EXPECT_EQ(records[1].counts, (Outcomes{2, 0, 1, 1, 1, 0}));
  EXPECT_EQ(records[1].Failures(), 2u);  // DifferentAdapter is no failure
  ASSERT_EQ(report.all.interopEvents.size(), 2u);
  // The length 7 is needed: five letters, the NUL and the x. Built from the literal alone, the
  // string would end at the NUL and the comparison would be with plain "Metal".
  EXPECT_EQ(report.all.interopEvents[1].display, std::string("Metal\0x", 7));
  EXPECT_EQ(report.runs[1].figures.interopRecords.size(), 1u);
  EXPECT_EQ(report.runs[1].figures.interopEvents.size(), 0u);
}

// Three of the four pairs are refused: "-1" is negative, "1.00___2.00" is no band of the table and
// "1e3" is not written as plain digits. Only the 2 is added. Bands absent from the group are not
// counted as unrecognised.
TEST(ReportFigures, CountsThatAreNotCountsAreNamedNotAdded) {
  const Report report =
      ReportOf({{Group("frame_blit_time",
                       {{"0.00___4.17", "-1"}, {"4.17___8.33", "2"}, {"1.00___2.00", "5"}, {"8.33___11.11", "1e3"}})}});
  const auto& tally = report.runs[0].figures.blitRecords;
  EXPECT_EQ(tally.Total(), 2u);
  EXPECT_EQ(tally.unrecognised, 3u);
}

// The demo session's trace: every question has its answer.
TEST(ReportFigures, DemoSessionTrace) {
  // A whole session as one run with id 1, so figures that other tests check on small inputs are
  // checked together on one trace.
  const Report report = ReportOf({GoldenLines("demo_session.jsonl")});
  const auto& figures = report.runs[0].figures;
  // These add up to 320 band counts, the total that the JSON test expects from the same trace.
  EXPECT_EQ(figures.blitRecords.counts, (Counts{0, 12, 19, 247, 12, 6, 11, 5, 7, 1}));
  EXPECT_EQ(figures.blitEvents.counts, figures.blitRecords.counts);
  ASSERT_EQ(figures.interopRecords.size(), 1u);
  EXPECT_EQ(figures.interopRecords[0].counts, (Outcomes{6, 2, 1, 1, 0, 0}));
  // Events and records of a driver reset have a counter each, so one reset reported both ways
  // gives 1 and 1, not 2.
  EXPECT_EQ(figures.counters[kDriverResetEvents], 1u);
  EXPECT_EQ(figures.counters[kDriverResetRecords], 1u);
  EXPECT_EQ(figures.counters[kRecoveryEvents], 1u);
  EXPECT_EQ(figures.counters[kRendererChangeRecords], 2u);
  EXPECT_EQ(figures.counters[kDisplayStarts], 1u);
  EXPECT_EQ(figures.counters[kDisplayFailures], 1u);
  EXPECT_EQ(figures.counters[kMonitors], 2u);
  EXPECT_EQ(figures.counters[kSurfaceRecords], 2u);
  // The value came twice in the run and is kept once with its count.
  EXPECT_EQ(report.runs[0].remoteSession, (ValueCounts{{"False", 2}}));
  // A call that writes a record and sends an event is one report: the two
  // name the same facts, so they land in one row.
  for (const char* id :
       {"gpu_devices", "physical_adapters", "sniffer_results", "benchmarks", "display_profiles", "surfaces"}) {
    const FactTable* table = report.Table(id);
    // Table() is tested for null before it is used, and the rows for being empty, since the loop
    // over no rows would pass without checking anything.
    ASSERT_NE(table, nullptr) << id;
    ASSERT_FALSE(table->rows.empty()) << id;
    for (const auto& row : table->rows) {
      // One record and one event in the same row shows that the two were folded. Had a cell
      // differed between them, there would be two rows with a 1 and a 0 each.
      EXPECT_EQ(row.records, 1u) << id;
      EXPECT_EQ(row.events, 1u) << id;
      // An empty cell would mean that a fact was found under neither spelling of its key.
      for (const auto& cell : row.cells) EXPECT_NE(cell, "") << id;
    }
  }
  // Here the event and the record do not fold: the counters above show one of each, and the table
  // has two rows.
  const auto& resets = report.Table("driver_resets")->rows;
  ASSERT_EQ(resets.size(), 2u);
  // The number is the signed 32-bit reading of the HRESULT 0x887A0005, which DirectX names
  // DXGI_ERROR_DEVICE_REMOVED; the report shows both number and name.
  EXPECT_EQ(resets[0].cells, (std::vector<std::string>{"reset", "-2005270523", "DXGI_ERROR_DEVICE_REMOVED"}));
  // Several values of one fact share a cell, separated by a space.
  EXPECT_EQ(report.Table("sniffer_results")->rows[0].cells[1], "cpu_only shaders_422");
  EXPECT_EQ(report.Table("monitors")->rows.size(), 2u);
  EXPECT_EQ(report.Table("display_frameworks")->rows.size(), 2u);
}

// Lines fold across runs as well as within one. GPU A is reported by a record and an event in run
// 1 and by an event in runs 2 and 3, so its row has 1 record, 3 events and runs 1, 2, 3; run 1 is
// listed once although it reported twice.
TEST(ReportFacts, OneRowPerDistinctReportWithTheRunsThatMadeIt) {
  const Report report = ReportOf({{DeviceRecord("GPU A"), DeviceEvent("GPU A")},
                                  {DeviceEvent("GPU A"), DeviceEvent("GPU B")},
                                  {DeviceEvent("GPU A")}});
  const auto& rows = report.Table("gpu_devices")->rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].cells[0], "GPU A");
  // Cell 3 is the memory size; the columns follow the table's own order, not that of either line
  // format.
  EXPECT_EQ(rows[0].cells[3], "512");
  EXPECT_EQ(rows[0].runs, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(rows[0].records, 1u);
  EXPECT_EQ(rows[0].events, 3u);
  EXPECT_EQ(rows[1].runs, (std::vector<std::int64_t>{2}));
}

// Texts keep their exact bytes through the trace: each byte string written
// as a trace line comes back unchanged.
TEST(ReportFacts, TextsKeepTheirBytesThroughTheTrace) {
  // Covers the empty text, a NUL inside, valid UTF-8 up to U+10FFFF, that same character followed
  // by a stray byte, a text that merely looks like an escape, a sequence cut short, and characters
  // JSON must escape.
  std::vector<std::string> texts = {
      "",        "plain",    std::string("a\0b", 3), "\xC3\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF\xFF",
      "\\u00ff", "\xE2\x82", "\"quoted\"\n"};
  // Adds each of the 256 byte values once. The texts must all differ, because equal markers fold
  // into one row and the list of values would then be shorter than the list of texts.
  for (int b = 0; b < 256; ++b) texts.push_back(std::string(1, static_cast<char>(b)) + "x");
  std::vector<std::string> lines;
  for (const auto& text : texts) lines.push_back(Marker("k", text));
  const Report report = ReportOf({lines});
  std::vector<std::string> values;
  // Rows come in the order of first appearance, so the values can be compared with the texts
  // position by position.
  for (const auto& row : report.Table("trail_markers")->rows) values.push_back(row.cells[1]);
  EXPECT_EQ(values, texts);
}

// One spelling of a marker's value and the bytes it must decode to. The value is spliced into the
// line as it stands, so it can also be an object such as the base64 form.
struct HandWrittenLine {
  const char* name;
  const char* value;  // a JSON string literal, quotes included
  std::string expected;
};

class ReportTraceText : public testing::TestWithParam<HandWrittenLine> {};

// The line is put together by hand instead of through JsonlLine, so that other spellings of a text
// than the writer's can be read as well. The call to at(0) throws if no row was made, where plain
// indexing would be undefined.
TEST_P(ReportTraceText, EscapesMeanWhatTheTraceWriterMeans) {
  const Report report =
      ReportOf({{std::string("{\"type\":\"marker\",\"key\":\"k\",\"value\":") + GetParam().value + "}"}});
  EXPECT_EQ(report.Table("trail_markers")->rows.at(0).cells[1], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Escapes, ReportTraceText,
                         testing::Values(HandWrittenLine{"CharacterAboveAscii", R"("\u00ff")", "\xC3\xBF"},
                                         HandWrittenLine{"UpperCaseHex", R"("\u00FE")", "\xC3\xBE"},
                                         HandWrittenLine{"BytesNotUtf8", R"({"base64":"/w=="})", "\xFF"},
                                         HandWrittenLine{"CharacterBelow0x80", R"("\u0041")", "A"},
                                         HandWrittenLine{"CharacterAbove0xFF", R"("\u0100")", "\xC4\x80"},
                                         HandWrittenLine{"EscapedBackslashThenU", R"("\\u00ff")", "\\u00ff"},
                                         HandWrittenLine{"EscapedMaximumCodePoint", R"("\udbff\udfff")",
                                                         "\xF4\x8F\xBF\xBF"},
                                         HandWrittenLine{"EscapedMaximumThenCharacter", R"("\udbff\udfff\u00ff")",
                                                         "\xF4\x8F\xBF\xBF\xC3\xBF"}),
                         [](const testing::TestParamInfo<HandWrittenLine>& info) { return info.param.name; });

// Each bad line fails at a different step: no JSON at all, JSON that is no object, a type that is
// no string, no type, and an object cut off before its closing brace.
TEST(ReportLines, ALineThatIsNoTraceLineNamesItsRunAndLine) {
  for (const char* bad : {"not json", "[1]", "{\"type\":1}", "{\"kind\":\"event\"}", "{\"type\":\"marker\""}) {
    ReportBuilder builder("x.db");
    ReportRun run;
    run.id = 7;
    builder.BeginRun(run);
    builder.AddLine(Marker("k", "v"));
    try {
      builder.AddLine(bad);
      // Reached only if AddLine accepted the line; without it a builder that throws nothing would
      // pass.
      ADD_FAILURE() << bad << " was taken";
    } catch (const std::runtime_error& error) {
      // rfind with position 0 can match only at the start, so this asks whether the message begins
      // with the run and line.
      EXPECT_EQ(std::string(error.what()).rfind("run 7, line 2: ", 0), 0u) << error.what();
    }
  }
}

// The share n of d and the text expected for it; d may be 0.
struct PercentCase {
  std::uint64_t n, d;
  const char* text;
};

class ReportPercent : public testing::TestWithParam<PercentCase> {};

// A denominator of 0 gives "-", which keeps "nothing was counted" apart from "0.0%", the share of
// nothing in something.
TEST_P(ReportPercent, RoundsHalfUpToOneDecimal) { EXPECT_EQ(Percent(GetParam().n, GetParam().d), GetParam().text); }

// The edges of rounding: 1 of 2000 is exactly 0.05% and goes up to 0.1%, 1 of 2001 is just below
// and goes to 0.0%, and 9995 of 10000 is 99.95%, which carries to 100.0%. The last case has counts
// in the range of 10^12.
INSTANTIATE_TEST_SUITE_P(Cases, ReportPercent,
                         testing::Values(PercentCase{0, 0, "-"}, PercentCase{0, 5, "0.0%"}, PercentCase{1, 3, "33.3%"},
                                         PercentCase{2, 3, "66.7%"}, PercentCase{1, 8, "12.5%"},
                                         PercentCase{1, 2000, "0.1%"}, PercentCase{1, 2001, "0.0%"},
                                         PercentCase{9995, 10000, "100.0%"}, PercentCase{5, 5, "100.0%"},
                                         PercentCase{1000000000000ull, 3000000000000ull, "33.3%"}));

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, those of the form 10xxxxxx.
// The three bytes E6 98 BE therefore make one column.
std::size_t Columns(const std::string& line) {
  std::size_t columns = 0;
  for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

// Runs of a long blit record and interop record each; the first also with
// texts longer than any line.
std::vector<std::vector<std::string>> WideRuns(std::size_t count, const std::string& longName) {
  std::vector<std::vector<std::string>> runs;
  for (std::size_t r = 0; r < count; ++r) {
    // The last band takes the run's index, so the runs differ and the first has nothing there. The
    // failures cycle through 0, 1 and 2, and the two GPU names alternate, which gives the fact
    // table rows with long lists of runs.
    runs.push_back({BlitRecord({0, 0, 0, 80, 0, 0, 0, 0, 0, r}),
                    InteropRecord("Disp\xC3\xA4y " + std::string(60, 'd'), "CUDA", {1, 0, 0, r % 3, 0, 0}),
                    DeviceRecord("GPU " + std::to_string(r % 2))});
  }
  // The long name goes into one run only, so the text should show it once; the width test relies
  // on that when it counts letters.
  runs[0].push_back(DeviceRecord(longName));
  runs[0].push_back(Marker("gpu-display", "\xE6\x98\xBE\xE7\xA4\xBA " + std::string(150, 'w')));
  return runs;
}

// The number of runs picks the layout: 3 are drawn one by one, 40 are over the limit kRunsDrawn
// and are summarised.
struct TextWidthCase {
  std::size_t runs;
  std::size_t width;
};
class ReportTextWidth : public ::testing::TestWithParam<TextWidthCase> {};

// No line can hold the name of 300 letters, so it has to be wrapped. Counting the letter Q over
// all lines finds both loss and repetition: exactly 300 must remain. This works only while nothing
// else in the report contains a capital Q.
TEST_P(ReportTextWidth, FitsTheWidthAndLosesNoText) {
  const std::string longName(300, 'Q');
  const std::string text = TextReport(ReportOf(WideRuns(GetParam().runs, longName)), GetParam().width);
  std::istringstream lines(text);
  std::size_t qs = 0;
  for (std::string line; std::getline(lines, line);) {
    // The width is compared in characters, as the runs hold non-ASCII text whose byte length is
    // larger than what is shown.
    EXPECT_LE(Columns(line), GetParam().width) << line;
    qs += static_cast<std::size_t>(std::count(line.begin(), line.end(), 'Q'));
  }
  EXPECT_EQ(qs, longName.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportTextWidth,
                         ::testing::Values(TextWidthCase{3, 80}, TextWidthCase{3, 100}, TextWidthCase{3, 120},
                                           TextWidthCase{40, 80}, TextWidthCase{40, 120}));

// The run has 93 band counts, so the shares are 80 / 93 = 86.0% and 13 / 93 = 14.0%. Bars are
// scaled to the largest band and not to the total, which is why the 86.0% bar takes the full
// width.
TEST(ReportText, BarsShrinkToTheWidth) {
  const Report report = ReportOf({{BlitRecord({0, 0, 0, 80, 0, 0, 0, 0, 0, 13})}});
  // The largest band of a run is drawn 40 wide at 100 columns and more, to
  // the line's end below; an empty band not at all; another rounded up
  // (13 of 80 is 6.5 of 40 columns, 4.2 of 26), so that no count is drawn
  // as nothing.
  for (const auto& [width, bar, small] :
       {std::tuple<std::size_t, std::size_t, std::size_t>{100, 40, 7}, {120, 40, 7}, {80, 26, 5}}) {
    const std::string text = TextReport(report, width);
    // The newline after the bar fixes its length from above as well; without it a longer bar would
    // match too.
    EXPECT_NE(text.find("60-90 fps    11.11___16.67            80   86.0% |" + std::string(bar, '#') + "\n"),
              std::string::npos)
        << text;
    // A band without counts keeps its row, with nothing between the bar's edge and the line end.
    EXPECT_NE(text.find("50-60 fps    16.67___20.00             0    0.0% |\n"), std::string::npos);
    EXPECT_NE(text.find("0-5 fps      200.00___10000.00        13   14.0% |" + std::string(small, '#') + "\n"),
              std::string::npos)
        << text;
  }
}

// Thirty runs are more than the report draws singly, so it must switch to totals, a spread over
// the runs and lists of the runs that stand out. The run ids in the expectations are the loop's r
// plus 1.
TEST(ReportText, ManyRunsShowTheirSpreadAndTheRunsThatStandOut) {
  std::vector<std::vector<std::string>> runs;
  for (std::uint64_t r = 0; r < 30; ++r) {
    // Run 8 is the slowest, run 20 the only one with a reset.
    runs.push_back({BlitRecord({r == 7 ? 1u : 9u, 0, 0, 0, 0, 0, 0, 0, 0, r == 7 ? 9u : 1u})});
    // r is 19 here, so the reset belongs to run 20.
    if (r == 19) runs.back().push_back(JsonlLine(host::RecordOutput{"GPUConfiguration", "Stability", "TDR", ""}));
  }
  // Each run repeats one value, and the first adds a different one, to check further down how
  // repeated values are shown.
  for (auto& run : runs) {
    run.push_back(JsonlLine(host::RecordOutput{"SystemConfiguration", "RemoteSession", "False", ""}));
    run.push_back(JsonlLine(host::RecordOutput{"SystemConfiguration", "RemoteSession", "False", ""}));
  }
  runs[0].push_back(JsonlLine(host::RecordOutput{"SystemConfiguration", "RemoteSession", "True", ""}));
  const std::string text = TextReport(ReportOf(runs), 80);
  // No chart per run: all runs, the spread over the runs, the slowest first.
  EXPECT_EQ(text.find("  run 2: 10 band counts"), std::string::npos) << text;
  // Thirty runs of 10 band counts each.
  EXPECT_NE(text.find("  all runs: 300 band counts"), std::string::npos) << text;
  // The spread sorts runs by their share at or above 60 fps. Twenty-nine runs have 9 of 10, which
  // is 90%, and run 8 has 1 of 10, which is 10%; both values sit on a bin's lower edge and belong
  // to the bin that starts there.
  EXPECT_NE(text.find("    90-100%                29 |"), std::string::npos) << text;
  EXPECT_NE(text.find("    10-20%                  1 |"), std::string::npos) << text;
  EXPECT_NE(text.find("too many to draw one by one"), std::string::npos);
  // The searches below start from this heading, since the run numbers may occur earlier in the
  // text.
  const std::size_t slowest = text.find("runs with the largest share of band counts below 30 fps");
  ASSERT_NE(slowest, std::string::npos);
  // The space after the number keeps "run 1 " from matching run 10 and the others that begin with
  // 1.
  EXPECT_LT(text.find("run 8 ", slowest), text.find("run 1 ", slowest));
  // Counters per run become how they spread over the runs.
  EXPECT_NE(text.find("driver resets (\"Stability\" \"TDR\" records)        1         1     1     run 20\n"),
            std::string::npos)
      << text;
  // Repeated values of a run are one value with a count, in the table of
  // runs that lists them one by one.
  const std::string few = TextReport(ReportOf({runs[0], runs[1]}), 80);
  // With two runs the report lists each run in a row. Run 1 has the value False twice and True
  // once, run 2 has False twice; a count of 1 is left out.
  EXPECT_NE(few.find("False x2, True\n"), std::string::npos) << few;
  EXPECT_NE(few.find("  False x2\n"), std::string::npos) << few;
}

// Bands 0 and 2 are counted with an empty band between them, so the text may call each count a
// frame. In the second report bands 0 and 1 touch, and the text must speak of band counts only.
TEST(ReportText, SharesSayWhatTheyCount) {
  const std::string apart = TextReport(ReportOf({{BlitRecord({5, 0, 2, 0, 0, 0, 0, 0, 0, 0})}}));
  // 5 + 2 = 7, and both bands lie at or above 60 fps.
  EXPECT_NE(apart.find("at or above 60 fps 7 (100.0% of band counts)"), std::string::npos) << apart;
  EXPECT_NE(apart.find("each count is one frame"), std::string::npos) << apart;
  // With neighbouring bands both counted, no share is said to be of frames.
  const std::string neighbours = TextReport(ReportOf({{BlitRecord({5, 2, 0, 0, 0, 0, 0, 0, 0, 0})}}));
  EXPECT_EQ(neighbours.find("one frame"), std::string::npos) << neighbours;
  EXPECT_NE(neighbours.find("the shares are of band counts, not of frames"), std::string::npos) << neighbours;
}

// A number as it stands in the trace and the form shown to a reader.
struct Rounding {
  const char* text;
  const char* shown;
};
class ReportRounding : public ::testing::TestWithParam<Rounding> {};
// A double printed with 17 digits shows its binary error, as 12.199999999999999 does for 12.2.
// RoundedNumber removes that error and leaves other texts as they are.
TEST_P(ReportRounding, ShowsTheDigitsADoubleMeans) { EXPECT_EQ(RoundedNumber(GetParam().text), GetParam().shown); }
// Rounding is to 15 significant digits, so 0.000123456789012345678 ends in ...346. Texts that
// already are short keep their spelling, "1.5e300" included. A text that is not wholly a number,
// such as "CUDA 12.199999999999999", "12." or the empty one, comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportRounding,
    ::testing::Values(Rounding{"12.199999999999999", "12.2"}, Rounding{"8.9000000000000004", "8.9"},
                      Rounding{"-0.30000000000000004", "-0.3"}, Rounding{"99.999999999999999", "100"},
                      Rounding{"0.000123456789012345678", "0.000123456789012346"}, Rounding{"12.25", "12.25"},
                      Rounding{"29150000", "29150000"}, Rounding{"1.5e300", "1.5e300"},
                      Rounding{"CUDA 12.199999999999999", "CUDA 12.199999999999999"}, Rounding{"12.", "12."},
                      Rounding{"", ""}));

// The ids may come unsorted and with repeats. 5, 1, 2, 3, 9, 10, 12, 3 becomes 1-3 5 9 10 12:
// three in a row make a range, while the two neighbours 9 and 10 stay single.
TEST(ReportRuns, RangesOfRunIds) {
  EXPECT_EQ(RunRanges({}), "");
  EXPECT_EQ(RunRanges({7}), "7");
  EXPECT_EQ(RunRanges({5, 1, 2, 3, 9, 10, 12, 3}), "1-3 5 9 10 12");
  // In the text, a long list of runs is cut after whole ranges.
  std::vector<std::vector<std::string>> runs(60, std::vector<std::string>{});
  // Every second run reports the GPU, ids 1, 3, ... 59. No two are neighbours, so nothing folds
  // into a range and the list of 30 is long enough to be cut.
  for (std::size_t r = 0; r < runs.size(); r += 2) runs[r].push_back(DeviceRecord("GPU A"));
  const std::string text = TextReport(ReportOf(runs));
  // A cut list still gives the full number of runs, so the reader can tell how much was left out.
  EXPECT_NE(text.find("#1: in runs 1 3 5 7 9 11 13 15 17 19 21 ... (30 runs), records 30\n"), std::string::npos)
      << text;
  // A count of 1 is not written, and a control byte is shown as an escape instead of being sent to
  // the terminal.
  EXPECT_EQ(ValueCountsText({{"False", 300}, {"True", 1}, {"\x01", 2}}), "False x300, True, \\x01 x2");
}

// Texts from the store are put where the page shows them as table cells, marker values and
// framework names. Each must come out as characters to read and not as markup.
TEST(ReportHtml, StoreTextsStayText) {
  // Holds tags, both kinds of quote and a ready-made entity. The entity shows whether the
  // ampersand is escaped: it must become &amp;amp; to be read as the original five characters.
  const std::string hostile = "<script>alert(1)</script><img src=x onerror=alert(2)>&amp;\"'";
  const Report report = ReportOf(
      {{DeviceRecord(hostile), Marker("gpu-display", "\xFF<b>"), InteropRecord("<i>", "CUDA", {1, 0, 0, 0, 0, 0})}});
  const std::string page = HtmlReport(report);
  // The page has no script of its own either, so the bare beginning of the tag is enough to look
  // for.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=alert(2)&gt;&amp;amp;&quot;&#39;"),
            std::string::npos);
  // A byte that is not UTF-8 is first written as a visible \xff; the rest of the text is escaped
  // as usual.
  EXPECT_NE(page.find("\\xff&lt;b&gt;"), std::string::npos);
  // Nothing is fetched: no URL but the SVG namespace, and no script at all.
  EXPECT_EQ(std::regex_search(page, std::regex("(src|href)=\"(?!#)")), false);
  // Covers references from style rules, which the attribute pattern above does not look at.
  EXPECT_EQ(page.find("url("), std::string::npos);
}

// Reads the drawn segments back from the page and checks that in each row they touch and fill the
// bar, so that no gap or overlap hides a wrong width.
TEST(ReportHtml, EachRowsSegmentsSpanTheWholeBarInOrder) {
  const Report report =
      ReportOf({{BlitRecord({1, 2, 0, 3, 0, 0, 0, 0, 0, 1})}, {BlitRecord({0, 0, 0, 0, 0, 0, 0, 0, 0, 3})}});
  const std::string page = HtmlReport(report);
  // Drops what comes before the chart; together with the end at the first </figure> in the loop,
  // only this chart's segments are read.
  const std::string chart = page.substr(page.find("data-chart=\"blit-records\""));
  // The groups are the band's key, its count, x and width. The pattern depends on the order in
  // which the page writes these attributes, so reordering them there ends in an empty list here.
  const std::regex segment(
      "data-segment=\"([a-z0-9_]+)\" data-count=\"(\\d+)\" x=\"([0-9.]+)\" y=\"\\d+\" width=\"([0-9.]+)\"");
  std::vector<std::string> seen;
  // Each row's segments follow each other from the left end of the bar (0)
  // to its right end (520).
  double end = -1;
  // end is where the previous segment stopped, and -1 means that there was none yet.
  for (std::sregex_iterator
           it(chart.begin(), chart.begin() + static_cast<std::ptrdiff_t>(chart.find("</figure>")), segment),
       last;
       it != last; ++it) {
    seen.push_back((*it)[1].str() + "=" + (*it)[2].str());
    const double x = std::stod((*it)[3].str());
    // A segment at 0 begins a new row, so the row before it must have reached 520. Otherwise the
    // segment has to start where the last one stopped.
    if (x == 0) {
      if (end >= 0) {
        EXPECT_DOUBLE_EQ(end, 520);
      }
    } else {
      EXPECT_DOUBLE_EQ(x, end);
    }
    end = x + std::stod((*it)[4].str());
  }
  // No later segment starts a new row after the last one, so its end is checked here.
  EXPECT_DOUBLE_EQ(end, 520);
  // Rows in order: run 1, run 2, then all runs together, where the slowest band is 1 + 3 = 4.
  // Bands without counts have no segment.
  EXPECT_EQ(seen, (std::vector<std::string>{"display_blit_240_above_fps_count=1", "display_blit_120_240_fps_count=2",
                                            "display_blit_60_90_fps_count=3", "display_blit_0_5_fps_count=1",
                                            "display_blit_0_5_fps_count=3", "display_blit_240_above_fps_count=1",
                                            "display_blit_120_240_fps_count=2", "display_blit_60_90_fps_count=3",
                                            "display_blit_0_5_fps_count=4"}));
}

// The cell shows the rounded number while the trace's own text stays available as its title, so
// nothing is lost by rounding.
TEST(ReportHtml, NumbersRoundedWithTheExactTextAsTooltipAndScalesNamed) {
  const std::string page = HtmlReport(ReportOf({GoldenLines("demo_session.jsonl")}));
  EXPECT_NE(page.find("device_gflops (gigaflops x 1000)"), std::string::npos);
  // The angle brackets matter: the long text must not be the content of an element, though it does
  // occur in the attribute.
  EXPECT_EQ(page.find(">12.199999999999999<"), std::string::npos);
  EXPECT_NE(page.find("<span title=\"12.199999999999999\">12.2</span>"), std::string::npos);
  // Legends in words.
  EXPECT_NE(page.find("240+ fps (up to 4.17 ms a blit)</li>"), std::string::npos);
  EXPECT_NE(page.find("0-5 fps (200.00 ms or more a blit)</li>"), std::string::npos);
  // The band labels of the records are replaced by words in the legend and must not show through.
  EXPECT_EQ(page.find("0.00___4.17 ms"), std::string::npos);
}

// One run more than the report draws singly, each with the same counts.
TEST(ReportHtml, ManyRunsDrawAllRunsTheSpreadAndTheSlowest) {
  std::vector<std::vector<std::string>> runs(kRunsDrawn + 1, {BlitRecord({3, 0, 0, 0, 0, 0, 0, 0, 0, 1})});
  const std::string page = HtmlReport(ReportOf(runs));
  const std::string chart = page.substr(page.find("data-chart=\"blit-records\""));
  // Both searches give the first match, so equal positions mean that the row for all runs is the
  // first row of the chart.
  EXPECT_EQ(chart.find("data-row=\"all\""), chart.find("data-row="));
  EXPECT_NE(page.find("data-chart=\"blit-records-spread\""), std::string::npos);
  EXPECT_NE(page.find("id=\"blit-records-slowest\""), std::string::npos);
  EXPECT_NE(page.find("too many to draw one by one"), std::string::npos);
  // Run 2 has 3 + 1 = 4 band counts; a row with that total would mean that single runs are still
  // drawn.
  EXPECT_EQ(page.find("data-row=\"2\" data-total=\"4\""), std::string::npos);
}

// The JSON is parsed back and compared by value. The second run has a blit record only, which
// gives a run with no events for the null checks.
TEST(ReportJson, CarriesTheFiguresAndTheExactTexts) {
  std::vector<std::string> lines = GoldenLines("demo_session.jsonl");
  lines.push_back(Marker("gpu-display", "\xFF"));
  const std::string text = JsonReport(ReportOf({lines, {BlitRecord({0, 0, 0, 0, 0, 0, 0, 0, 0, 4})}}));
  const auto json = nlohmann::json::parse(text);
  const auto& blits = json["runs"][0]["figures"]["blits"]["records"];
  EXPECT_EQ(blits["total"], 320);
  EXPECT_EQ(blits["bands"][3]["band"], "display_blit_60_90_fps_count");
  EXPECT_EQ(blits["bands"][3]["count"], 247);
  // 0 + 12 + 19 + 247 = 278 of the 320 counts; the four slowest bands below give 11 + 5 + 7 + 1 =
  // 24.
  EXPECT_EQ(blits["at_or_above_60_fps"]["count"], 278);
  EXPECT_DOUBLE_EQ(blits["at_or_above_60_fps"]["share"].get<double>(), 278.0 / 320.0);
  EXPECT_EQ(blits["below_30_fps"]["count"], 24);
  // With no events there is nothing to divide by, so the share is null and not 0, which would read
  // as a measured result.
  EXPECT_EQ(json["runs"][1]["figures"]["blits"]["events"]["at_or_above_60_fps"]["share"], nullptr);
  // The second run adds 4 counts, all in the slowest band: 320 + 4 = 324, and 24 + 4 = 28 below 30
  // fps.
  EXPECT_EQ(json["all_runs"]["blits"]["records"]["total"], 324);
  EXPECT_EQ(json["all_runs"]["blits"]["records"]["below_30_fps"]["count"], 28);
  const auto& interop = json["all_runs"]["interop"]["records"][0];
  EXPECT_EQ(interop["display_framework"], "DirectX");
  EXPECT_EQ(interop["failures"], 1);
  // One failure among 6 + 2 + 1 + 1 = 10 outcomes.
  EXPECT_DOUBLE_EQ(interop["failure_share"].get<double>(), 0.1);
  EXPECT_EQ(json["all_runs"]["counters"]["driver_reset_events"], 1);
  // Tables are a list and are searched by id. Without the flag a report that lacks the table would
  // skip the checks and pass.
  bool found = false;
  for (const auto& table : json["tables"]) {
    if (table["id"] != "gpu_devices") continue;
    EXPECT_EQ(table["rows"][0]["values"]["name"], "Discrete X700");
    // Table values are strings with the trace's exact text, so the size is compared as text,
    // without digit groups.
    EXPECT_EQ(table["rows"][0]["values"]["memory bytes"], "12878610432");
    EXPECT_EQ(table["rows"][0]["runs"], nlohmann::json::array({1}));
    found = true;
  }
  EXPECT_TRUE(found);
  // Looked for in the raw output, because JSON strings cannot hold the byte FF and the base64
  // object is how the text keeps it.
  EXPECT_NE(text.find("\"value\":{\"base64\":\"/w==\"}"), std::string::npos);
  EXPECT_EQ(json["runs"][0]["remote_session"], nlohmann::json::parse(R"([{"value":"False","count":2}])"));
  // The demo run has counts in neighbouring bands, so the number of frames cannot be given.
  EXPECT_EQ(blits["frames_known"], false);
}

}  // namespace
}  // namespace velmark_host

namespace velmark_host {
namespace {

// ---- The headline ----

std::string TdrRecord() { return JsonlLine(host::RecordOutput{"GPUConfiguration", "Stability", "TDR", ""}); }
// Stands for the event side of a driver reset and TdrRecord for the record side; the report counts
// them apart.
std::string TdrEvent() { return Event("tdr-detected", "info", {{"event", "error_code", "-5", 0}}); }

// Three runs whose worst figures are known: run 2 the slowest (5 of 10 band
// counts below 30 fps, run 1 1 of 10), run 3 the most interop failures (3 of
// 4) and the most driver resets (2 records beside 1 event).
std::vector<std::vector<std::string>> KnownRuns() {
  // Totals to check against: 20 band counts with 9 + 5 = 14 fast and 1 + 5 = 6 slow; 10 + 10 + 4 =
  // 24 outcomes with 1 + 0 + 3 = 4 failures. Run 3 has no blits at all, which gives the cases
  // without a share.
  return {{BlitRecord({0, 0, 0, 9, 0, 0, 0, 0, 1, 0}), InteropRecord("DirectX", "CUDA", {9, 0, 0, 1, 0, 0}),
           TdrRecord(), TdrEvent()},
          {BlitRecord({0, 0, 5, 0, 0, 0, 0, 5, 0, 0}), InteropRecord("DirectX", "CUDA", {10, 0, 0, 0, 0, 0})},
          {InteropRecord("Metal", "Vulkan", {1, 0, 0, 2, 1, 0}), TdrRecord(), TdrRecord(), TdrEvent()}};
}

// The same figures are expected from text, JSON and page, and in the text and the page the summary
// must stand before the detailed sections.
TEST(ReportSummary, ComesFirstWithTheFiguresAndTheWorstRunsInEveryForm) {
  const Report report = ReportOf(KnownRuns());
  const std::string text = TextReport(report, 80);
  const std::size_t summary = text.find("\nSummary\n=======\n");
  ASSERT_NE(summary, std::string::npos) << text;
  EXPECT_LT(summary, text.find("Frame blits per fps band\n"));
  EXPECT_LT(text.find("Frame blits per fps band\n"), text.find("\nRuns\n===="));
  // Runs with nothing to report are left out of the worst lists: run 3 has no blits, run 2 no
  // failure and no reset. Run 3 counts 2 resets, not the 3 that its records and events add up to,
  // as both describe the same resets. In the trend, "-" marks a share with nothing counted, while
  // run 2's 0.0% is a real result.
  for (const char* line :
       {"  frame blits         20 band counts in 2 flushes (records)\n",
        "  at or above 60 fps  14   70.0% of band counts\n", "  below 30 fps         6   30.0% of band counts\n",
        "  interop failures    4   16.7% of 24 outcomes (records)\n", "  driver resets       2 events, 3 records\n",
        "  worst runs          below 30 fps: run 2 50.0%, run 1 10.0%\n",
        "                      interop failures: run 3 75.0%, run 1 10.0%\n",
        "                      driver resets: run 3 2, run 1 1\n",
        "  trend               runs  60+ fps  <30 fps  interop failures  resets\n",
        "                      2     50.0%    50.0%    0.0%              0\n",
        "                      3     -        -        75.0%             2\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }

  const auto json = nlohmann::json::parse(JsonReport(report));
  const auto& s = json["summary"];
  EXPECT_EQ(s["blits"]["total"], 20);
  EXPECT_EQ(s["blits"]["below_30_fps"]["count"], 6);
  EXPECT_EQ(s["interop"]["failures"], 4);
  EXPECT_EQ(s["worst_runs"]["below_30_fps"][0]["run"], 2);
  EXPECT_EQ(s["worst_runs"]["interop_failures"][0]["run"], 3);
  // Compares the whole object, so an extra or missing member fails too.
  EXPECT_EQ(s["worst_runs"]["driver_resets"][0], nlohmann::json::parse(R"({"run":3,"count":2})"));
  ASSERT_EQ(s["trend"].size(), 3u);
  // Run 3 has no band counts, hence null; its failure share is (2 + 1) / 4 = 0.75.
  EXPECT_EQ(s["trend"][2]["at_or_above_60_fps"], nullptr);
  EXPECT_DOUBLE_EQ(s["trend"][2]["interop_failure_share"].get<double>(), 0.75);

  const std::string page = HtmlReport(report);
  EXPECT_LT(page.find("id=\"summary\""), page.find("<nav"));
  EXPECT_LT(page.find("<nav"), page.find("id=\"blits\""));
  // 14 of 20 band counts.
  EXPECT_NE(page.find("<span class=\"big\">70.0%</span>at or above 60 fps"), std::string::npos);
  EXPECT_NE(page.find("<li>Worst below 30 fps: run 2 50.0%, run 1 10.0%</li>"), std::string::npos);
}

TEST(ReportSummary, ThePagesCardsCountOneInTheSingular) {
  // One run with one of each: one flush, one driver reset, one GPU, one
  // framework; the known runs have several of each.
  const std::string one = HtmlReport(ReportOf({{BlitRecord({1, 0, 0, 0, 0, 0, 0, 0, 0, 0}), TdrRecord()}}));
  const std::string several = HtmlReport(ReportOf(KnownRuns()));
  // Pairs a page with a text it must contain; the pages are held by pointer so that they are not
  // copied. The known runs show 3 resets, the number of records (1 + 2), and not the 2 events.
  for (const auto& [page, text] : std::vector<std::pair<const std::string*, const char*>>{
           {&one, " of 1 band counts in 1 flush (records)"},
           {&one, "<span class=\"big\">1</span>driver reset <small"},
           {&several, " of 20 band counts in 2 flushes (records)"},
           {&several, "<span class=\"big\">3</span>driver resets <small"},
       }) {
    EXPECT_NE(page->find(text), std::string::npos) << text;
  }
}

// The trend has five groups however the runs divide. The bounds for twelve runs are 12 * g / 5
// rounded down, 0, 2, 4, 7, 9 and 12, which gives sizes 2, 2, 3, 2 and 3.
TEST(ReportSummary, TheTrendGroupsConsecutiveRunsInTheReportsOrder) {
  // Twelve runs, the n-th with n band counts below 30 fps and 12 - n at or
  // above 60 fps.
  std::vector<std::vector<std::string>> runs;
  // Each run has 12 band counts, so all runs weigh the same and a group's share follows from the
  // sum of n alone.
  for (std::uint64_t n = 1; n <= 12; ++n) runs.push_back({BlitRecord({12 - n, 0, 0, 0, 0, 0, 0, 0, 0, n})});
  const auto trend = nlohmann::json::parse(JsonReport(ReportOf(runs)))["summary"]["trend"];
  const std::vector<std::vector<int>> groups = {{1, 2}, {3, 4}, {5, 6, 7}, {8, 9}, {10, 11, 12}};
  ASSERT_EQ(trend.size(), groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(trend[g]["runs"], nlohmann::json(groups[g])) << g;
    int slow = 0;
    for (const int n : groups[g]) slow += n;
    // For runs 5, 6 and 7 this is 18 / (12 * 3) = 0.5.
    EXPECT_DOUBLE_EQ(trend[g]["below_30_fps"].get<double>(), slow / (12.0 * static_cast<double>(groups[g].size())));
  }
}

// The worst case for length: each of the 200 runs has a GPU and a framework pair of its own, a
// long GPU name and large counts.
TEST(ReportSummary, TheTextSummaryFitsOneScreenHoweverManyGpusAndRuns) {
  std::vector<std::vector<std::string>> runs(200);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    runs[r] = {BlitRecord({r, 0, 0, 0, 0, 0, 0, 0, 0, 1000000000}),
               DeviceRecord("GPU " + std::string(50, 'g') + std::to_string(r)),
               InteropRecord("Display " + std::to_string(r), "Renderer " + std::to_string(r), {1, 0, 0, r, 0, 0})};
  }
  const std::string text = TextReport(ReportOf(runs), 80);
  // The summary is all that comes before the first detailed section, the report's heading lines
  // included.
  const std::string summary = text.substr(0, text.find("\nFrame blits per fps band\n"));
  EXPECT_LE(std::count(summary.begin(), summary.end(), '\n'), 24) << summary;
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(Columns(line), 80u) << line;
  // The GPUs are counted in full, one is named, and the other 199 are only given as a number, so
  // the line does not grow with the store.
  EXPECT_NE(summary.find("  GPUs                200: "), std::string::npos) << summary;
  EXPECT_NE(summary.find(" and 199 more\n"), std::string::npos) << summary;
}

// ---- Events beside records ----

struct EventsCase {
  // Becomes the name of the test case, so it holds letters only.
  const char* name;
  std::vector<std::string> lines;
  // Whether events and records tell the same story, for blits and for interop. The same flag
  // decides which sentence the text has, whether the page draws a second chart and what the JSON
  // states.
  bool blitsAgree, interopAgree;
  const char* differing;  // the text's line where they differ, or empty
};

class ReportEvents : public ::testing::TestWithParam<EventsCase> {};

// When both agree, the events' chart is left out of the page; when they differ, it must be there
// beside the records' chart.
TEST_P(ReportEvents, AViewIsShownOnceWhenEventsAndRecordsAgreeAndTwiceWithTheDifferences) {
  const auto& c = GetParam();
  const Report report = ReportOf({c.lines});
  // A width of 1000 keeps the long sentences on one line, so that they can be found without regard
  // to wrapping.
  const std::string text = TextReport(report, 1000);
  const std::string page = HtmlReport(report);
  EXPECT_EQ(text.find("The \"aggregated-blit-performance\" events agree with the records: the same band counts in "
                      "each flush.") != std::string::npos,
            c.blitsAgree)
      << text;
  EXPECT_EQ(
      text.find("The \"aggregated-display-renderer-interaction\" events agree with the records") != std::string::npos,
      c.interopAgree)
      << text;
  // Reads as "the chart is absent exactly when the two agree".
  EXPECT_EQ(page.find("data-chart=\"blit-events\"") == std::string::npos, c.blitsAgree);
  EXPECT_EQ(page.find("data-chart=\"interop-events\"") == std::string::npos, c.interopAgree);
  if (*c.differing != 0) {
    EXPECT_NE(text.find(c.differing), std::string::npos) << text;
  }
  const auto json = nlohmann::json::parse(JsonReport(report))["summary"]["events_beside_records"];
  EXPECT_EQ(json["blits"]["agree"], c.blitsAgree);
  EXPECT_EQ(json["interop"]["agree"], c.interopAgree);
}

// Adds up to 55. kMore below has one more in the slowest band, 56, as a later flush that repeats
// the counts would.
const Counts kSome = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const Counts kMore = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11};

// Where a case has no interop lines, or no blit lines, the two sides count as agreeing, since
// there is nothing to differ. In the last case the numbers are equal, 1 outcome in 1 flush on both
// sides, and they still differ because the framework pairs are not the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportEvents,
    ::testing::Values(
        EventsCase{"Agree",
                   {BlitEvent(kSome), BlitRecord(kSome), InteropEvent("DirectX", "CUDA", {3, 0, 0, 1, 0, 0}),
                    InteropRecord("DirectX", "CUDA", {3, 0, 0, 1, 0, 0})},
                   true,
                   true,
                   ""},
        // A flush without a logger sends its event only; the next reports
        // its counts again.
        EventsCase{"BlitsRepeated",
                   {BlitEvent(kSome), BlitRecord(kMore)},
                   false,
                   true,
                   "differ from the records in 1 of 1 run: run 1 (records 56 band counts in 1 flush, events 55 in 1 "
                   "flush)."},
        // A framework with a NUL byte: the record cuts it, the event does not.
        EventsCase{"InteropPairsApart",
                   {InteropRecord("Metal", "CUDA", {1, 0, 0, 0, 0, 0}),
                    InteropEvent(std::string("Metal\0x", 7), "CUDA", {1, 0, 0, 0, 0, 0})},
                   true,
                   false,
                   "differ from the records in 1 of 1 run: run 1 (records 1 outcomes in 1 flush, events 1 in 1 "
                   "flush)."}),
    [](const testing::TestParamInfo<EventsCase>& info) { return info.param.name; });

// ---- Numbers for people ----

TEST(ReportNumbers, CountsInGroupsOfThreeDigits) {
  // 999 and 1000 lie on both sides of the first comma, 100000 must not begin with one, and the
  // largest 64-bit value has a first group of only two digits.
  for (const auto& [n, text] :
       std::vector<std::pair<std::uint64_t, const char*>>{{0, "0"},
                                                          {999, "999"},
                                                          {1000, "1,000"},
                                                          {4040320, "4,040,320"},
                                                          {100000, "100,000"},
                                                          {UINT64_MAX, "18,446,744,073,709,551,615"}}) {
    EXPECT_EQ(Grouped(n), text);
  }
}

// A process locale whose numbers group and mark decimals otherwise changes
// no text, and JSON keeps its plain numbers.
TEST(ReportNumbers, GroupedForPeopleNeverInJsonWhateverTheLocale) {
  // Copied into a string because the pointer that setlocale returns may be overwritten by the next
  // call.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  std::locale previous;
  // The C locale was set above and the C++ one is set here, since streams follow the latter and
  // printf-style functions the former. The old one is kept to be put back.
  if (german) previous = std::locale::global(std::locale("de_DE.UTF-8"));
  const Report report = ReportOf({{BlitRecord({0, 0, 0, 4040320, 0, 0, 0, 0, 0, 40000})}});
  const std::string text = TextReport(report, 100);
  const std::string page = HtmlReport(report);
  const std::string json = JsonReport(report);
  // Both locales are restored before the first check, so a failure cannot leave them changed for
  // other tests. The C locale comes last, because setting a named C++ locale also sets the C one.
  if (german) std::locale::global(previous);
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_NE(text.find("    60-90 fps    11.11___16.67     4,040,320   99.0% |"), std::string::npos) << text;
  EXPECT_NE(text.find("at or above 60 fps 4,040,320 (99.0% of band counts)"), std::string::npos) << text;
  // The total of both bands, 4,040,320 + 40,000.
  EXPECT_NE(page.find(">4,080,320</span>"), std::string::npos);
  EXPECT_NE(page.find("4,040,320<br><small>99.0%</small>"), std::string::npos);
  EXPECT_NE(json.find("\"count\":4040320"), std::string::npos);
  EXPECT_EQ(json.find("4,040,320"), std::string::npos);
  // The checks have run by now; skipping at the end only makes it visible that they ran without
  // the other locale.
  if (!german) GTEST_SKIP() << "no de_DE.UTF-8 locale here: checked in the C locale only";
}

// The WCAG contrast of a colour against white, from its own formula.
double ContrastOnWhite(const std::string& hex) {
  // Takes "#rrggbb", two hex digits a channel from position 1. Each channel is scaled to 0..1 and
  // made linear, then weighted into a luminance. White gives 1.05 / 1.05 = 1, the lowest contrast,
  // and black 1.05 / 0.05 = 21.
  double channels[3];
  for (int i = 0; i < 3; ++i) {
    const double c = std::stoi(hex.substr(1 + 2 * static_cast<std::size_t>(i), 2), nullptr, 16) / 255.0;
    channels[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  const double luminance = 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
  return 1.05 / (luminance + 0.05);
}

TEST(ReportHtml, EveryBandAndOutcomeColourStandsOutFromThePage) {
  const std::string page = HtmlReport(ReportOf({{BlitRecord(kSome)}}));
  // Asserted because substr throws when its start is npos.
  ASSERT_NE(page.find("body {"), std::string::npos);
  const std::string body = page.substr(page.find("body {"), page.find('}', page.find("body {")) - page.find("body {"));
  // The contrast below is worked out against white, so it holds only while the page's background
  // is white.
  EXPECT_NE(body.find("background: #fff;"), std::string::npos) << body;
  std::size_t colours = 0;
  const std::regex fill(R"(\.([bo]\d) \{ fill: (#[0-9a-f]{6}); \})");
  for (std::sregex_iterator it(page.begin(), page.end(), fill), end; it != end; ++it, ++colours) {
    // 3 to 1 is the contrast WCAG asks for in graphical objects.
    EXPECT_GE(ContrastOnWhite((*it)[2].str()), 3.0) << (*it)[1].str() << " " << (*it)[2].str();
  }
  // Makes sure that the pattern found a rule for each band and outcome. If the style's layout
  // changed, the loop might match nothing and pass.
  EXPECT_EQ(colours, kFrameBands + kInteropOutcomes);
}

// A hash broken over two lines could not be copied or searched for. It has 64 characters, which
// leaves 16 for indent and label at 80 columns.
TEST(ReportText, TheScriptHashIsNeverSplit) {
  const std::string hash = "bf9d7ad71095d9173dcf7aef0a95ba7b08f1a4baa2940d97da1221b2be8a4819";
  // The builder is used directly because ReportOf sets nothing of a run but its id.
  ReportBuilder builder("test.db");
  ReportRun run;
  run.id = 1;
  run.command = "run /a/rather/long/path/to/the/scripts/of/this/machine/session.jsonl --store store.db";
  run.script = "/a/rather/long/path/to/the/scripts/of/this/machine/session.jsonl";
  run.details = {{"velmark-host", "0.1.0"}, {"script-sha256", hash}, {"lines-written", "61"}};
  builder.BeginRun(run);
  const Report report = builder.Finish();
  for (const std::size_t width : {80, 100, 120}) {
    const std::string text = TextReport(report, width);
    // The search is for the whole hash, so a line break inside it would make this fail.
    EXPECT_NE(text.find(hash), std::string::npos) << width << "\n" << text;
  }
  EXPECT_NE(HtmlReport(report).find("<span class=\"hash\">" + hash + "</span>"), std::string::npos);
}

// The labels are rounded to two digits while the numbers carry the limit itself: 1000 / 240 =
// 4.1666..., shown as 4.17.
TEST(ReportJson, BandsCarryTheCataloguesLimitsAsNumbersBesideTheirLabels) {
  const auto bands =
      nlohmann::json::parse(JsonReport(ReportOf({{BlitRecord(kSome)}})))["all_runs"]["blits"]["records"]["bands"];
  ASSERT_EQ(bands.size(), kFrameBands);
  // fastest, 60-90 fps, slowest
  EXPECT_EQ(bands[0]["range_ms"], "0.00___4.17");
  EXPECT_EQ(bands[0]["from_ms"], 0);
  EXPECT_NEAR(bands[0]["to_ms"].get<double>(), 1000.0 / 240, 1e-12);
  EXPECT_EQ(bands[0]["from_fps"], 240);
  // 0 stands for "no upper limit" here, as the fastest band is open towards higher rates.
  EXPECT_EQ(bands[0]["to_fps"], 0);
  // Milliseconds and rates run in opposite directions: the band's lower time, 1000 / 90, belongs
  // to its upper rate of 90 fps.
  EXPECT_NEAR(bands[3]["from_ms"].get<double>(), 1000.0 / 90, 1e-12);
  EXPECT_NEAR(bands[3]["to_ms"].get<double>(), 1000.0 / 60, 1e-12);
  EXPECT_EQ(bands[3]["from_fps"], 60);
  EXPECT_EQ(bands[3]["to_fps"], 90);
  EXPECT_EQ(bands[9]["to_ms"], 10000);
  EXPECT_EQ(bands[9]["from_fps"], 0);
  EXPECT_EQ(bands[9]["to_fps"], 5);
}

// ---- The runs, and runs one by one ----

struct RunListCase {
  // A list as it is typed and the ranges it must give, with both ends included.
  const char* text;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // empty: refused
};

class ReportRunList : public ::testing::TestWithParam<RunListCase> {};

TEST_P(ReportRunList, ReadsIdsAndRangesAndRefusesAnythingElse) {
  std::string error;
  const auto list = ParseRunList(GetParam().text, error);
  // An accepted list has at least one range, so an empty expectation is free to mean refusal. A
  // refusal must also say why.
  if (GetParam().ranges.empty()) {
    EXPECT_FALSE(list) << GetParam().text;
    EXPECT_FALSE(error.empty()) << GetParam().text;
  } else {
    ASSERT_TRUE(list) << GetParam().text << ": " << error;
    EXPECT_EQ(list->ranges, GetParam().ranges);
  }
}

// Ids run from 1 to the largest 64-bit signed number, without sign, spaces or leading zeros. A
// single id becomes a range of itself, ranges keep the order typed ("7-7,2" is not sorted), and
// one that runs backwards is refused. 9223372036854775808 is one past the limit and must be
// refused instead of wrapping round.
INSTANTIATE_TEST_SUITE_P(Cases, ReportRunList,
                         ::testing::Values(RunListCase{"3", {{3, 3}}}, RunListCase{"3,5-9", {{3, 3}, {5, 9}}},
                                           RunListCase{"7-7,2", {{7, 7}, {2, 2}}},
                                           RunListCase{"9223372036854775807", {{INT64_MAX, INT64_MAX}}},
                                           RunListCase{"1-9223372036854775807", {{1, INT64_MAX}}}, RunListCase{"", {}},
                                           RunListCase{",", {}}, RunListCase{"3,", {}}, RunListCase{",3", {}},
                                           RunListCase{"0", {}}, RunListCase{"03", {}}, RunListCase{"-3", {}},
                                           RunListCase{"3-", {}}, RunListCase{"9-5", {}}, RunListCase{"1-2-3", {}},
                                           RunListCase{"3 ,4", {}}, RunListCase{"+3", {}}, RunListCase{"x", {}},
                                           RunListCase{"9223372036854775808", {}},
                                           RunListCase{"99999999999999999999", {}}));

TEST(ReportRuns, ComeAfterTheFiguresOneARowWhileFewFoldedWhenMany) {
  // The two counts on either side of the change: at kRunsDrawn runs are still listed singly, at
  // one more they are folded.
  for (const std::size_t count : {kRunsDrawn, kRunsDrawn + 1}) {
    const Report report = ReportOf(std::vector<std::vector<std::string>>(count, {BlitRecord(kSome)}));
    const std::string text = TextReport(report, 100);
    const std::string page = HtmlReport(report);
    EXPECT_LT(text.find("\nDisplay\n======="), text.find("\nRuns\n===="));
    EXPECT_LT(page.find("<section id=\"display\">"), page.find("<section id=\"runs\">"));
    const bool many = count > kRunsDrawn;
    EXPECT_EQ(page.find("<details class=\"runs\">") != std::string::npos, many) << count;
    EXPECT_EQ(text.find("  run  started (UTC)  took  exit  lines  remote session\n") != std::string::npos, !many)
        << text;
    if (many) {
      // Thirteen equal runs become one line for the whole range. The dashes stand for the exit
      // code and remote session, which these runs do not have.
      EXPECT_NE(text.find("  runs 1-13: exit -, 1 line; -\n"), std::string::npos) << text;
    }
  }
}

TEST(ReportRuns, TheRunsNamedAreShownOneByOneAfterTheRest) {
  const Report report = ReportOf(KnownRuns());
  std::string error;
  // The list is dereferenced without a check, as "2-3" is among the forms ParseRunList accepts.
  ReportShow show{*ParseRunList("2-3", error)};
  const std::string text = TextReport(report, 100, show);
  const std::string page = HtmlReport(report, show);
  EXPECT_EQ(text.find("\nRun 1\n====="), std::string::npos);
  ASSERT_NE(text.find("\nRun 2\n====="), std::string::npos) << text;
  EXPECT_LT(text.find("\nRuns\n===="), text.find("\nRun 2\n====="));
  EXPECT_LT(text.find("\nRun 2\n====="), text.find("\nRun 3\n====="));
  // Cuts out run 2's own section, so that the figures found below cannot come from another part of
  // the text.
  const std::string second =
      text.substr(text.find("\nRun 2\n====="), text.find("\nRun 3\n=====") - text.find("\nRun 2\n====="));
  EXPECT_NE(second.find("  run 2: 10 band counts in 1 flush;"), std::string::npos) << second;
  EXPECT_NE(second.find("  run 2: DirectX display, CUDA renderer: 10 outcomes in 1 flush; failures 0 (0.0%)"),
            std::string::npos)
      << second;
  EXPECT_EQ(page.find("id=\"run-1\""), std::string::npos);
  EXPECT_NE(page.find("<section id=\"run-2\" class=\"detail\">"), std::string::npos);
  // A run shown on its own also gets a link that leads to its section.
  EXPECT_NE(page.find("<a href=\"#run-3\">Run 3</a>"), std::string::npos);
  // Without --runs, no run is shown on its own.
  EXPECT_EQ(TextReport(report, 100).find("\nRun 2\n====="), std::string::npos);
}

}  // namespace
}  // namespace velmark_host

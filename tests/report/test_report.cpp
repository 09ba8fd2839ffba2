// The report's figures and its three forms, computed from trace lines as the
// trace writer writes them.

#include <gtest/gtest.h>

#include <fstream>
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

std::string Event(const std::string& name, const std::string& kind, std::vector<host::EventItemOutput> items) {
  host::EventOutput event;
  event.domain = "APP";
  event.category = "Hardware";
  event.kind = kind;
  event.eventName = name;
  event.items = std::move(items);
  return JsonlLine(event);
}

std::string Group(const std::string& name, std::vector<std::pair<std::string, std::string>> pairs) {
  host::GroupOutput group;
  group.area = "GPUConfiguration";
  group.group = name;
  group.pairs = std::move(pairs);
  return JsonlLine(group);
}

std::string BlitRecord(const Counts& counts) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t band = 0; band < kFrameBands; ++band) {
    pairs.emplace_back(kFrameBandTable[band].rangeLabel, std::to_string(counts[band]));
  }
  return Group("frame_blit_time", pairs);
}

std::string BlitEvent(const Counts& counts) {
  std::vector<host::EventItemOutput> items;
  for (std::size_t band = 0; band < kFrameBands; ++band) {
    items.push_back({"mox", kFrameBandTable[band].eventKey, std::to_string(counts[band]), 0});
  }
  return Event("aggregated-blit-performance", "info", items);
}

std::string InteropRecord(const std::string& display, const std::string& renderer, const Outcomes& counts) {
  std::vector<std::pair<std::string, std::string>> pairs = {{"DisplayFramework", display},
                                                            {"RendererFramework", renderer}};
  for (std::size_t o = 0; o < kInteropOutcomes; ++o) {
    pairs.emplace_back(kInteropOutcomeTable[o].recordKey, std::to_string(counts[o]));
  }
  return Group("display_renderer_interop", pairs);
}

std::string InteropEvent(const std::string& display, const std::string& renderer, const Outcomes& counts) {
  std::vector<host::EventItemOutput> items = {{"mox", "display_device_framework", display, 0},
                                              {"mox", "gpu_device_framework", renderer, 0}};
  for (std::size_t o = 0; o < kInteropOutcomes; ++o) {
    items.push_back({"mox", kInteropOutcomeTable[o].eventKey, std::to_string(counts[o]), 0});
  }
  return Event("aggregated-display-renderer-interaction", "info", items);
}

std::string Marker(const std::string& key, const std::string& value) {
  return JsonlLine(host::MarkerOutput{key, value, false, ""});
}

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
  ReportBuilder builder("test.db");
  std::int64_t id = 0;
  for (const auto& lines : runs) {
    ReportRun run;
    run.id = ++id;
    builder.BeginRun(run);
    for (const auto& line : lines) builder.AddLine(line);
  }
  return builder.Finish();
}

std::vector<std::string> GoldenLines(const char* name) {
  std::ifstream in(std::string(VELMARK_SOURCE_DIR) + "/tests/tool/golden/" + name, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_FALSE(lines.empty()) << name;
  return lines;
}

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
  EXPECT_EQ(records1.flushes, 2u);
  EXPECT_EQ(events1.flushes, 3u);
  EXPECT_EQ(records1.counts, (Counts{1, 2, 3, 4, 105, 6, 8, 8, 9, 10}));
  EXPECT_EQ(events1.counts, (Counts{1, 2, 3, 4, 205, 6, 8, 8, 9, 10}));
  // At or above 60 fps: the four fastest bands; below 30: the four slowest.
  EXPECT_EQ(records1.Total(), 156u);
  EXPECT_EQ(records1.Fast(), 10u);
  EXPECT_EQ(records1.Slow(), 35u);
  EXPECT_EQ(report.runs[1].figures.blitEvents.flushes, 0u);
  EXPECT_EQ(report.all.blitRecords.counts, (Counts{1, 2, 3, 11, 105, 6, 8, 8, 9, 10}));
  EXPECT_EQ(report.all.blitRecords.Fast(), 17u);
  EXPECT_EQ(report.all.blitRecords.flushes, 3u);
  EXPECT_EQ(report.all.blitRecords.unrecognised, 0u);
}

TEST(ReportFigures, InteropPerFrameworkPairInOrderOfFirstFlush) {
  const Report report = ReportOf(
      {{InteropRecord("DirectX", "CUDA", {3, 0, 0, 0, 0, 1}), InteropEvent("DirectX", "CUDA", {3, 0, 0, 0, 0, 1}),
        // The record cuts a framework at its NUL byte, the event does not.
        InteropRecord("Metal", "Vulkan", {2, 0, 1, 1, 1, 0}),
        InteropEvent(std::string("Metal\0x", 7), "Vulkan", {2, 0, 1, 1, 1, 0})},
       {InteropRecord("DirectX", "CUDA", {1, 1, 0, 0, 0, 0})}});
  const auto& records = report.all.interopRecords;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].display, "DirectX");
  EXPECT_EQ(records[0].flushes, 2u);
  EXPECT_EQ(records[0].counts, (Outcomes{4, 1, 0, 0, 0, 1}));
  EXPECT_EQ(records[0].Failures(), 1u);
  EXPECT_EQ(records[1].counts, (Outcomes{2, 0, 1, 1, 1, 0}));
  EXPECT_EQ(records[1].Failures(), 2u);  // DifferentAdapter is no failure
  ASSERT_EQ(report.all.interopEvents.size(), 2u);
  EXPECT_EQ(report.all.interopEvents[1].display, std::string("Metal\0x", 7));
  EXPECT_EQ(report.runs[1].figures.interopRecords.size(), 1u);
  EXPECT_EQ(report.runs[1].figures.interopEvents.size(), 0u);
}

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
  const Report report = ReportOf({GoldenLines("demo_session.jsonl")});
  const auto& figures = report.runs[0].figures;
  EXPECT_EQ(figures.blitRecords.counts, (Counts{0, 12, 19, 247, 12, 6, 11, 5, 7, 1}));
  EXPECT_EQ(figures.blitEvents.counts, figures.blitRecords.counts);
  ASSERT_EQ(figures.interopRecords.size(), 1u);
  EXPECT_EQ(figures.interopRecords[0].counts, (Outcomes{6, 2, 1, 1, 0, 0}));
  EXPECT_EQ(figures.counters[kDriverResetEvents], 1u);
  EXPECT_EQ(figures.counters[kDriverResetRecords], 1u);
  EXPECT_EQ(figures.counters[kRecoveryEvents], 1u);
  EXPECT_EQ(figures.counters[kRendererChangeRecords], 2u);
  EXPECT_EQ(figures.counters[kDisplayStarts], 1u);
  EXPECT_EQ(figures.counters[kDisplayFailures], 1u);
  EXPECT_EQ(figures.counters[kMonitors], 2u);
  EXPECT_EQ(figures.counters[kSurfaceRecords], 2u);
  EXPECT_EQ(report.runs[0].remoteSession, (ValueCounts{{"False", 2}}));
  // A call that writes a record and sends an event is one report: the two
  // name the same facts, so they land in one row.
  for (const char* id :
       {"gpu_devices", "physical_adapters", "sniffer_results", "benchmarks", "display_profiles", "surfaces"}) {
    const FactTable* table = report.Table(id);
    ASSERT_NE(table, nullptr) << id;
    ASSERT_FALSE(table->rows.empty()) << id;
    for (const auto& row : table->rows) {
      EXPECT_EQ(row.records, 1u) << id;
      EXPECT_EQ(row.events, 1u) << id;
      for (const auto& cell : row.cells) EXPECT_NE(cell, "") << id;
    }
  }
  const auto& resets = report.Table("driver_resets")->rows;
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_EQ(resets[0].cells, (std::vector<std::string>{"reset", "-2005270523", "DXGI_ERROR_DEVICE_REMOVED"}));
  EXPECT_EQ(report.Table("sniffer_results")->rows[0].cells[1], "cpu_only shaders_422");
  EXPECT_EQ(report.Table("monitors")->rows.size(), 2u);
  EXPECT_EQ(report.Table("display_frameworks")->rows.size(), 2u);
}

TEST(ReportFacts, OneRowPerDistinctReportWithTheRunsThatMadeIt) {
  const Report report = ReportOf({{DeviceRecord("GPU A"), DeviceEvent("GPU A")},
                                  {DeviceEvent("GPU A"), DeviceEvent("GPU B")},
                                  {DeviceEvent("GPU A")}});
  const auto& rows = report.Table("gpu_devices")->rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].cells[0], "GPU A");
  EXPECT_EQ(rows[0].cells[3], "512");
  EXPECT_EQ(rows[0].runs, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(rows[0].records, 1u);
  EXPECT_EQ(rows[0].events, 3u);
  EXPECT_EQ(rows[1].runs, (std::vector<std::int64_t>{2}));
}

// Texts keep their exact bytes through the trace: each byte string written
// as a trace line comes back unchanged.
TEST(ReportFacts, TextsKeepTheirBytesThroughTheTrace) {
  std::vector<std::string> texts = {
      "",        "plain",    std::string("a\0b", 3), "\xC3\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF\xFF",
      "\\u00ff", "\xE2\x82", "\"quoted\"\n"};
  for (int b = 0; b < 256; ++b) texts.push_back(std::string(1, static_cast<char>(b)) + "x");
  std::vector<std::string> lines;
  for (const auto& text : texts) lines.push_back(Marker("k", text));
  const Report report = ReportOf({lines});
  std::vector<std::string> values;
  for (const auto& row : report.Table("trail_markers")->rows) values.push_back(row.cells[1]);
  EXPECT_EQ(values, texts);
}

struct HandWrittenLine {
  const char* name;
  const char* value;  // a JSON string literal, quotes included
  std::string expected;
};

class ReportTraceText : public testing::TestWithParam<HandWrittenLine> {};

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

TEST(ReportLines, ALineThatIsNoTraceLineNamesItsRunAndLine) {
  for (const char* bad : {"not json", "[1]", "{\"type\":1}", "{\"kind\":\"event\"}", "{\"type\":\"marker\""}) {
    ReportBuilder builder("x.db");
    ReportRun run;
    run.id = 7;
    builder.BeginRun(run);
    builder.AddLine(Marker("k", "v"));
    try {
      builder.AddLine(bad);
      ADD_FAILURE() << bad << " was taken";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind("run 7, line 2: ", 0), 0u) << error.what();
    }
  }
}

struct PercentCase {
  std::uint64_t n, d;
  const char* text;
};

class ReportPercent : public testing::TestWithParam<PercentCase> {};

TEST_P(ReportPercent, RoundsHalfUpToOneDecimal) { EXPECT_EQ(Percent(GetParam().n, GetParam().d), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Cases, ReportPercent,
                         testing::Values(PercentCase{0, 0, "-"}, PercentCase{0, 5, "0.0%"}, PercentCase{1, 3, "33.3%"},
                                         PercentCase{2, 3, "66.7%"}, PercentCase{1, 8, "12.5%"},
                                         PercentCase{1, 2000, "0.1%"}, PercentCase{1, 2001, "0.0%"},
                                         PercentCase{9995, 10000, "100.0%"}, PercentCase{5, 5, "100.0%"},
                                         PercentCase{1000000000000ull, 3000000000000ull, "33.3%"}));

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
    runs.push_back({BlitRecord({0, 0, 0, 80, 0, 0, 0, 0, 0, r}),
                    InteropRecord("Disp\xC3\xA4y " + std::string(60, 'd'), "CUDA", {1, 0, 0, r % 3, 0, 0}),
                    DeviceRecord("GPU " + std::to_string(r % 2))});
  }
  runs[0].push_back(DeviceRecord(longName));
  runs[0].push_back(Marker("gpu-display", "\xE6\x98\xBE\xE7\xA4\xBA " + std::string(150, 'w')));
  return runs;
}

struct TextWidthCase {
  std::size_t runs;
  std::size_t width;
};
class ReportTextWidth : public ::testing::TestWithParam<TextWidthCase> {};

TEST_P(ReportTextWidth, FitsTheWidthAndLosesNoText) {
  const std::string longName(300, 'Q');
  const std::string text = TextReport(ReportOf(WideRuns(GetParam().runs, longName)), GetParam().width);
  std::istringstream lines(text);
  std::size_t qs = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(Columns(line), GetParam().width) << line;
    qs += static_cast<std::size_t>(std::count(line.begin(), line.end(), 'Q'));
  }
  EXPECT_EQ(qs, longName.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportTextWidth,
                         ::testing::Values(TextWidthCase{3, 80}, TextWidthCase{3, 100}, TextWidthCase{3, 120},
                                           TextWidthCase{40, 80}, TextWidthCase{40, 120}));

TEST(ReportText, BarsShrinkToTheWidth) {
  const Report report = ReportOf({{BlitRecord({0, 0, 0, 80, 0, 0, 0, 0, 0, 13})}});
  // The largest band of a run is drawn 40 wide at 100 columns and more, to
  // the line's end below; an empty band not at all; another rounded up
  // (13 of 80 is 6.5 of 40 columns, 4.2 of 26), so that no count is drawn
  // as nothing.
  for (const auto& [width, bar, small] :
       {std::tuple<std::size_t, std::size_t, std::size_t>{100, 40, 7}, {120, 40, 7}, {80, 26, 5}}) {
    const std::string text = TextReport(report, width);
    EXPECT_NE(text.find("60-90 fps    11.11___16.67            80   86.0% |" + std::string(bar, '#') + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("50-60 fps    16.67___20.00             0    0.0% |\n"), std::string::npos);
    EXPECT_NE(text.find("0-5 fps      200.00___10000.00        13   14.0% |" + std::string(small, '#') + "\n"),
              std::string::npos)
        << text;
  }
}

TEST(ReportText, ManyRunsShowTheirSpreadAndTheRunsThatStandOut) {
  std::vector<std::vector<std::string>> runs;
  for (std::uint64_t r = 0; r < 30; ++r) {
    // Run 8 is the slowest, run 20 the only one with a reset.
    runs.push_back({BlitRecord({r == 7 ? 1u : 9u, 0, 0, 0, 0, 0, 0, 0, 0, r == 7 ? 9u : 1u})});
    if (r == 19) runs.back().push_back(JsonlLine(host::RecordOutput{"GPUConfiguration", "Stability", "TDR", ""}));
  }
  for (auto& run : runs) {
    run.push_back(JsonlLine(host::RecordOutput{"SystemConfiguration", "RemoteSession", "False", ""}));
    run.push_back(JsonlLine(host::RecordOutput{"SystemConfiguration", "RemoteSession", "False", ""}));
  }
  runs[0].push_back(JsonlLine(host::RecordOutput{"SystemConfiguration", "RemoteSession", "True", ""}));
  const std::string text = TextReport(ReportOf(runs), 80);
  // No chart per run: all runs, the spread over the runs, the slowest first.
  EXPECT_EQ(text.find("  run 2: 10 band counts"), std::string::npos) << text;
  EXPECT_NE(text.find("  all runs: 300 band counts"), std::string::npos) << text;
  EXPECT_NE(text.find("    90-100%                29 |"), std::string::npos) << text;
  EXPECT_NE(text.find("    10-20%                  1 |"), std::string::npos) << text;
  EXPECT_NE(text.find("too many to draw one by one"), std::string::npos);
  const std::size_t slowest = text.find("runs with the largest share of band counts below 30 fps");
  ASSERT_NE(slowest, std::string::npos);
  EXPECT_LT(text.find("run 8 ", slowest), text.find("run 1 ", slowest));
  // Counters per run become how they spread over the runs.
  EXPECT_NE(text.find("driver resets (\"Stability\" \"TDR\" records)        1         1     1     run 20\n"),
            std::string::npos)
      << text;
  // Repeated values of a run are one value with a count.
  EXPECT_NE(text.find("False x2, True\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  False x2\n"), std::string::npos) << text;
}

TEST(ReportText, SharesSayWhatTheyCount) {
  const std::string apart = TextReport(ReportOf({{BlitRecord({5, 0, 2, 0, 0, 0, 0, 0, 0, 0})}}));
  EXPECT_NE(apart.find("at or above 60 fps 7 (100.0% of band counts)"), std::string::npos) << apart;
  EXPECT_NE(apart.find("each count is one frame"), std::string::npos) << apart;
  const std::string neighbours = TextReport(ReportOf({{BlitRecord({5, 2, 0, 0, 0, 0, 0, 0, 0, 0})}}));
  EXPECT_NE(neighbours.find("shares of frames not known"), std::string::npos) << neighbours;
}

struct Rounding {
  const char* text;
  const char* shown;
};
class ReportRounding : public ::testing::TestWithParam<Rounding> {};
TEST_P(ReportRounding, ShowsTheDigitsADoubleMeans) { EXPECT_EQ(RoundedNumber(GetParam().text), GetParam().shown); }
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportRounding,
    ::testing::Values(Rounding{"12.199999999999999", "12.2"}, Rounding{"8.9000000000000004", "8.9"},
                      Rounding{"-0.30000000000000004", "-0.3"}, Rounding{"99.999999999999999", "100"},
                      Rounding{"0.000123456789012345678", "0.000123456789012346"}, Rounding{"12.25", "12.25"},
                      Rounding{"29150000", "29150000"}, Rounding{"1.5e300", "1.5e300"},
                      Rounding{"CUDA 12.199999999999999", "CUDA 12.199999999999999"}, Rounding{"12.", "12."},
                      Rounding{"", ""}));

TEST(ReportRuns, RangesOfRunIds) {
  EXPECT_EQ(RunRanges({}), "");
  EXPECT_EQ(RunRanges({7}), "7");
  EXPECT_EQ(RunRanges({5, 1, 2, 3, 9, 10, 12, 3}), "1-3 5 9 10 12");
  // In the text, a long list of runs is cut after whole ranges.
  std::vector<std::vector<std::string>> runs(60, std::vector<std::string>{});
  for (std::size_t r = 0; r < runs.size(); r += 2) runs[r].push_back(DeviceRecord("GPU A"));
  const std::string text = TextReport(ReportOf(runs));
  EXPECT_NE(text.find("in runs             1 3 5 7 9 11 13 15 17 19 21 ... (30 runs)\n"), std::string::npos) << text;
  EXPECT_EQ(ValueCountsText({{"False", 300}, {"True", 1}, {"\x01", 2}}), "False x300, True, \\x01 x2");
}

TEST(ReportHtml, StoreTextsStayText) {
  const std::string hostile = "<script>alert(1)</script><img src=x onerror=alert(2)>&amp;\"'";
  const Report report = ReportOf(
      {{DeviceRecord(hostile), Marker("gpu-display", "\xFF<b>"), InteropRecord("<i>", "CUDA", {1, 0, 0, 0, 0, 0})}});
  const std::string page = HtmlReport(report);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=alert(2)&gt;&amp;amp;&quot;&#39;"),
            std::string::npos);
  EXPECT_NE(page.find("\\xff&lt;b&gt;"), std::string::npos);
  // Nothing is fetched: no URL but the SVG namespace, and no script at all.
  EXPECT_EQ(std::regex_search(page, std::regex("(src|href)=\"(?!#)")), false);
  EXPECT_EQ(page.find("url("), std::string::npos);
}

TEST(ReportHtml, EachRowsSegmentsSpanTheWholeBarInOrder) {
  const Report report =
      ReportOf({{BlitRecord({1, 2, 0, 3, 0, 0, 0, 0, 0, 1})}, {BlitRecord({0, 0, 0, 0, 0, 0, 0, 0, 0, 3})}});
  const std::string page = HtmlReport(report);
  const std::string chart = page.substr(page.find("data-chart=\"blit-records\""));
  const std::regex segment(
      "data-segment=\"([a-z0-9_]+)\" data-count=\"(\\d+)\" x=\"([0-9.]+)\" y=\"\\d+\" width=\"([0-9.]+)\"");
  std::vector<std::string> seen;
  // Each row's segments follow each other from the left end of the bar (0)
  // to its right end (520).
  double end = -1;
  for (std::sregex_iterator
           it(chart.begin(), chart.begin() + static_cast<std::ptrdiff_t>(chart.find("</figure>")), segment),
       last;
       it != last; ++it) {
    seen.push_back((*it)[1].str() + "=" + (*it)[2].str());
    const double x = std::stod((*it)[3].str());
    if (x == 0) {
      if (end >= 0) {
        EXPECT_DOUBLE_EQ(end, 520);
      }
    } else {
      EXPECT_DOUBLE_EQ(x, end);
    }
    end = x + std::stod((*it)[4].str());
  }
  EXPECT_DOUBLE_EQ(end, 520);
  EXPECT_EQ(seen, (std::vector<std::string>{"display_blit_240_above_fps_count=1", "display_blit_120_240_fps_count=2",
                                            "display_blit_60_90_fps_count=3", "display_blit_0_5_fps_count=1",
                                            "display_blit_0_5_fps_count=3", "display_blit_240_above_fps_count=1",
                                            "display_blit_120_240_fps_count=2", "display_blit_60_90_fps_count=3",
                                            "display_blit_0_5_fps_count=4"}));
}

TEST(ReportHtml, NumbersRoundedWithTheExactTextAsTooltipAndScalesNamed) {
  const std::string page = HtmlReport(ReportOf({GoldenLines("demo_session.jsonl")}));
  EXPECT_NE(page.find("device_gflops (gigaflops x 1000)"), std::string::npos);
  EXPECT_EQ(page.find(">12.199999999999999<"), std::string::npos);
  EXPECT_NE(page.find("<span title=\"12.199999999999999\">12.2</span>"), std::string::npos);
  // Legends in words.
  EXPECT_NE(page.find("240+ fps (up to 4.17 ms a blit)</li>"), std::string::npos);
  EXPECT_NE(page.find("0-5 fps (200.00 ms or more a blit)</li>"), std::string::npos);
  EXPECT_EQ(page.find("0.00___4.17 ms"), std::string::npos);
}

TEST(ReportHtml, ManyRunsDrawAllRunsTheSpreadAndTheSlowest) {
  std::vector<std::vector<std::string>> runs(kRunsDrawn + 1, {BlitRecord({3, 0, 0, 0, 0, 0, 0, 0, 0, 1})});
  const std::string page = HtmlReport(ReportOf(runs));
  const std::string chart = page.substr(page.find("data-chart=\"blit-records\""));
  EXPECT_EQ(chart.find("data-row=\"all\""), chart.find("data-row="));
  EXPECT_NE(page.find("data-chart=\"blit-records-spread\""), std::string::npos);
  EXPECT_NE(page.find("id=\"blit-records-slowest\""), std::string::npos);
  EXPECT_NE(page.find("too many to draw one by one"), std::string::npos);
  EXPECT_EQ(page.find("data-row=\"2\" data-total=\"4\""), std::string::npos);
}

TEST(ReportJson, CarriesTheFiguresAndTheExactTexts) {
  std::vector<std::string> lines = GoldenLines("demo_session.jsonl");
  lines.push_back(Marker("gpu-display", "\xFF"));
  const std::string text = JsonReport(ReportOf({lines, {BlitRecord({0, 0, 0, 0, 0, 0, 0, 0, 0, 4})}}));
  const auto json = nlohmann::json::parse(text);
  const auto& blits = json["runs"][0]["figures"]["blits"]["records"];
  EXPECT_EQ(blits["total"], 320);
  EXPECT_EQ(blits["bands"][3]["band"], "display_blit_60_90_fps_count");
  EXPECT_EQ(blits["bands"][3]["count"], 247);
  EXPECT_EQ(blits["at_or_above_60_fps"]["count"], 278);
  EXPECT_DOUBLE_EQ(blits["at_or_above_60_fps"]["share"].get<double>(), 278.0 / 320.0);
  EXPECT_EQ(blits["below_30_fps"]["count"], 24);
  EXPECT_EQ(json["runs"][1]["figures"]["blits"]["events"]["at_or_above_60_fps"]["share"], nullptr);
  EXPECT_EQ(json["all_runs"]["blits"]["records"]["total"], 324);
  EXPECT_EQ(json["all_runs"]["blits"]["records"]["below_30_fps"]["count"], 28);
  const auto& interop = json["all_runs"]["interop"]["records"][0];
  EXPECT_EQ(interop["display_framework"], "DirectX");
  EXPECT_EQ(interop["failures"], 1);
  EXPECT_DOUBLE_EQ(interop["failure_share"].get<double>(), 0.1);
  EXPECT_EQ(json["all_runs"]["counters"]["driver_reset_events"], 1);
  bool found = false;
  for (const auto& table : json["tables"]) {
    if (table["id"] != "gpu_devices") continue;
    EXPECT_EQ(table["rows"][0]["values"]["name"], "Discrete X700");
    EXPECT_EQ(table["rows"][0]["values"]["memory bytes"], "12878610432");
    EXPECT_EQ(table["rows"][0]["runs"], nlohmann::json::array({1}));
    found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_NE(text.find("\"value\":{\"base64\":\"/w==\"}"), std::string::npos);
  EXPECT_EQ(json["runs"][0]["remote_session"], nlohmann::json::parse(R"([{"value":"False","count":2}])"));
  EXPECT_EQ(blits["frames_known"], false);
}

}  // namespace
}  // namespace velmark_host

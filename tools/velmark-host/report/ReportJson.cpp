// The report for machines: one JSON document with the figures of the text
// and the page. Texts from the store are written byte for byte as in a trace
// (a byte that is not UTF-8 as \u00XX); a share is the count divided by its
// total, null when the total is 0.

#include "VelmarkTrace/JsonText.h"
#include "VelmarkTrace/JsonWriter.h"
#include "report/ReportRender.h"

namespace velmark_host {

using VelmarkTrace::JsonNumber;
using VelmarkTrace::JsonWriter;

namespace {

using Json = JsonWriter;

void Bands(Json& j, const BandTally& tally) {
  const std::uint64_t total = tally.Total();
  j.Open('{');
  j.Key("flushes").Number(tally.flushes);
  j.Key("total").Number(total);
  j.Key("bands").Open('[');
  for (const auto& band : BandCounts(tally)) {
    j.Open('{');
    j.Key("band").Text(band.band->eventKey);
    j.Key("range_ms").Text(band.band->recordKey);
    j.Key("fps").Text(band.band->name);
    // The catalogue's limits as numbers: both times included; to_fps 0 for
    // the open top band.
    j.Key("from_ms").Raw(JsonNumber(band.band->fromMs));
    j.Key("to_ms").Raw(JsonNumber(band.band->toMs));
    j.Key("from_fps").Signed(band.band->fromFps);
    j.Key("to_fps").Signed(band.band->toFps);
    j.Key("count").Number(band.count);
    j.Key("share").Share(band.count, total);
    j.Close('}');
  }
  j.Close(']');
  static const std::string fastKey = "at_or_above_" + std::to_string(kFastFps) + "_fps";
  static const std::string slowKey = "below_" + std::to_string(kSlowFps) + "_fps";
  j.Key(fastKey.c_str()).Open('{').Key("count").Number(tally.Fast()).Key("share").Share(tally.Fast(), total);
  j.Close('}');
  j.Key(slowKey.c_str()).Open('{').Key("count").Number(tally.Slow()).Key("share").Share(tally.Slow(), total);
  j.Close('}');
  j.Key("unrecognised").Number(tally.unrecognised);
  j.Key("frames_known").Bool(tally.FramesKnown());
  j.Close('}');
}

void Interop(Json& j, const std::vector<InteropTally>& tallies) {
  j.Open('[');
  for (const auto& tally : tallies) {
    const std::uint64_t total = tally.Total();
    j.Open('{');
    j.Key("display_framework").TraceText(tally.display);
    j.Key("renderer_framework").TraceText(tally.renderer);
    j.Key("flushes").Number(tally.flushes);
    j.Key("total").Number(total);
    j.Key("outcomes").Open('[');
    for (const auto& outcome : OutcomeCounts(tally)) {
      j.Open('{');
      j.Key("outcome").Text(outcome.outcome->recordKey);
      j.Key("event_key").Text(outcome.outcome->eventKey);
      j.Key("failure").Bool(outcome.outcome->failure);
      j.Key("count").Number(outcome.count);
      j.Key("share").Share(outcome.count, total);
      j.Close('}');
    }
    j.Close(']');
    j.Key("failures").Number(tally.Failures());
    j.Key("failure_share").Share(tally.Failures(), total);
    j.Key("unrecognised").Number(tally.unrecognised);
    j.Close('}');
  }
  j.Close(']');
}

// Used for each run and for all runs together, so both have the same shape. After a bare Key the
// next call must write exactly one value, which Bands and Interop do.
void FiguresOf(Json& j, const Figures& figures) {
  j.Open('{');
  j.Key("blits").Open('{');
  j.Key("records");
  Bands(j, BlitRecords(figures));
  j.Key("events");
  Bands(j, BlitEvents(figures));
  j.Close('}');
  j.Key("interop").Open('{');
  j.Key("records");
  Interop(j, InteropRecords(figures));
  j.Key("events");
  Interop(j, InteropEvents(figures));
  j.Close('}');
  j.Key("counters").Open('{');
  // The index is shared by the table of keys and the array of counters, so the two must stay in
  // the same order.
  for (std::size_t counter = 0; counter < kRunCounters; ++counter) {
    j.Key(kRunCounterTable[counter].key).Number(figures.counters[counter]);
  }
  j.Close('}');
  j.Close('}');
}

void Runs(Json& j, const std::vector<std::int64_t>& runs) {
  j.Open('[');
  for (const auto id : runs) j.Signed(id);
  j.Close(']');
}

void CountShare(Json& j, const char* key, std::uint64_t count, std::uint64_t total) {
  j.Key(key).Open('{').Key("count").Number(count).Key("share").Share(count, total).Close('}');
}

void WorstList(Json& j, const char* key, const std::vector<WorstRun>& runs, bool share) {
  j.Key(key).Open('[');
  for (const auto& run : runs) {
    j.Open('{').Key("run").Signed(run.run->run.id).Key("count").Number(run.count);
    if (share) j.Key("total").Number(run.total).Key("share").Share(run.count, run.total);
    j.Close('}');
  }
  j.Close(']');
}

void DifferingRuns(Json& j, const char* key, const std::vector<Difference>& differences) {
  std::vector<std::int64_t> runs;
  for (const auto& difference : differences) runs.push_back(difference.run->run.id);
  j.Key(key).Open('{').Key("agree").Bool(differences.empty()).Key("differing_runs");
  Runs(j, runs);
  j.Close('}');
}

// The headline, as the text and the page show it first.
void Summary(Json& j, const Report& report) {
  const Headline headline = HeadlineOf(report);
  const BandTally& blits = *headline.blits;
  j.Open('{');
  j.Key("runs").Number(report.runs.size());
  j.Key("sessions").Number(headline.sessions);
  j.Key("remote_sessions").Number(headline.remoteSessions);
  j.Key("blits").Open('{').Key("source").Text("records").Key("flushes").Number(blits.flushes);
  j.Key("total").Number(blits.Total());
  static const std::string fastKey = "at_or_above_" + std::to_string(kFastFps) + "_fps";
  static const std::string slowKey = "below_" + std::to_string(kSlowFps) + "_fps";
  CountShare(j, fastKey.c_str(), blits.Fast(), blits.Total());
  CountShare(j, slowKey.c_str(), blits.Slow(), blits.Total());
  j.Close('}');
  j.Key("interop").Open('{').Key("source").Text("records").Key("total").Number(headline.interopTotal);
  j.Key("failures").Number(headline.interopFailures);
  j.Key("failure_share").Share(headline.interopFailures, headline.interopTotal).Close('}');
  j.Key("driver_resets").Open('{').Key("events").Number(headline.resetEvents);
  j.Key("records").Number(headline.resetRecords).Close('}');
  j.Key("recoveries").Open('{').Key("events").Number(headline.recoveryEvents);
  j.Key("records").Number(headline.recoveryRecords).Close('}');
  j.Key("gpus").Open('[');
  for (const auto& [name, framework] : headline.gpus) {
    j.Open('{').Key("name").TraceText(name).Key("framework").TraceText(framework).Close('}');
  }
  j.Close(']');
  j.Key("drivers").Open('[');
  for (const auto& [name, version] : headline.drivers) {
    j.Open('{').Key("name").TraceText(name).Key("driver_version").TraceText(version).Close('}');
  }
  j.Close(']');
  j.Key("frameworks").Open('{').Key("display").Open('[');
  for (const auto& name : headline.displayFrameworks) j.TraceText(name);
  j.Close(']').Key("renderer").Open('[');
  for (const auto& name : headline.rendererFrameworks) j.TraceText(name);
  j.Close(']').Close('}');
  const WorstRuns worst = WorstOf(report, kTopRuns);
  j.Key("worst_runs").Open('{');
  WorstList(j, slowKey.c_str(), worst.slow, true);
  WorstList(j, "interop_failures", worst.interop, true);
  WorstList(j, "driver_resets", worst.resets, false);
  j.Close('}');
  j.Key("trend").Open('[');
  for (const auto& row : Trend(report)) {
    const auto& b = row.figures.blitRecords;
    j.Open('{').Key("runs");
    Runs(j, row.runs);
    j.Key(fastKey.c_str()).Share(b.Fast(), b.Total());
    j.Key(slowKey.c_str()).Share(b.Slow(), b.Total());
    j.Key("interop_failure_share").Share(InteropFailures(row.figures), InteropTotal(row.figures));
    j.Key("driver_resets").Number(DriverResets(row.figures));
    j.Close('}');
  }
  j.Close(']');
  j.Key("events_beside_records").Open('{');
  DifferingRuns(j, "blits", BlitDifferences(report));
  DifferingRuns(j, "interop", InteropDifferences(report));
  j.Close('}');
  j.Close('}');
}

}  // namespace

std::string JsonReport(const Report& report) {
  Json j;
  j.Open('{');
  j.Key("store").TraceText(report.store);
  j.Key("summary");
  Summary(j, report);
  j.Key("runs").Open('[');
  for (const auto& run : report.runs) {
    j.Open('{');
    j.Key("id").Signed(run.run.id);
    j.Key("command").TraceText(run.run.command);
    j.Key("script").TraceText(run.run.script);
    j.Key("started").Text(run.run.started);
    j.Key("ended").Text(run.run.ended);
    j.Key("duration_ms");
    if (run.run.durationMs) {
      j.Signed(*run.run.durationMs);
    } else {
      j.Null();
    }
    j.Key("exit_status");
    if (run.run.exitStatus) {
      j.Signed(*run.run.exitStatus);
    } else {
      j.Null();
    }
    j.Key("details").Open('{');
    for (const auto& detail : run.run.details) j.Key(detail.first.c_str()).TraceText(detail.second);
    j.Close('}');
    j.Key("remote_session").Open('[');
    for (const auto& value : run.remoteSession) {
      j.Open('{').Key("value").TraceText(value.value).Key("count").Number(value.count).Close('}');
    }
    j.Close(']');
    j.Key("figures");
    FiguresOf(j, run.figures);
    j.Close('}');
  }
  j.Close(']');
  j.Key("all_runs");
  FiguresOf(j, report.all);
  j.Key("tables").Open('[');
  for (const auto& table : report.tables) {
    j.Open('{');
    j.Key("id").Text(table.id);
    j.Key("section").Text(table.section);
    j.Key("title").Text(table.title);
    j.Key("columns").Open('[');
    for (const char* column : table.columns) j.Text(column);
    j.Close(']');
    j.Key("rows").Open('[');
    for (const auto& row : table.rows) {
      j.Open('{');
      j.Key("values").Open('{');
      for (std::size_t c = 0; c < row.cells.size(); ++c) j.Key(table.columns[c]).TraceText(row.cells[c]);
      j.Close('}');
      j.Key("runs").Open('[');
      for (auto id : row.runs) j.Signed(id);
      j.Close(']');
      j.Key("records").Number(row.records);
      j.Key("events").Number(row.events);
      j.Key("markers").Number(row.markers);
      j.Close('}');
    }
    j.Close(']');
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
  return j.Take() + "\n";
}

}  // namespace velmark_host

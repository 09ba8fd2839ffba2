// The report for a terminal: sections of aligned lines within the width
// asked for (100 columns unless told). A table too wide for that is shown
// one row at a time, a value to a line; bars shrink to fit.

#include <algorithm>

#include "report/ReportRender.h"
#include "trace/JsonText.h"
#include "trace/TextTraceWriter.h"

namespace velmark_host {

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

std::array<std::uint64_t, kSpreadBuckets> BandSpread(const Report& report, const BandTally& (*tally)(const Figures&)) {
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

std::vector<const RunReport*> SlowestRuns(const Report& report, const BandTally& (*tally)(const Figures&)) {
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

std::vector<RunPair> MostFailingRuns(const Report& report,
                                     const std::vector<InteropTally>& (*tallies)(const Figures&)) {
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

namespace {

constexpr std::size_t kBarWidth = 40;

// Columns a printable text takes: one per character.
std::size_t Width(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string PadRight(std::string text, std::size_t width) {
  const std::size_t has = Width(text);
  if (has < width) text.append(width - has, ' ');
  return text;
}

std::string PadLeft(std::string text, std::size_t width) {
  const std::size_t has = Width(text);
  if (has < width) text.insert(0, width - has, ' ');
  return text;
}

// Splits a printable text into pieces of at most `width` characters, never
// inside a character.
std::vector<std::string> Pieces(const std::string& text, std::size_t width) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) ++length;
    if (columns == width) {
      pieces.push_back(piece);
      piece.clear();
      columns = 0;
    }
    piece.append(text, i, length);
    ++columns;
    i += length;
  }
  if (!piece.empty() || pieces.empty()) pieces.push_back(piece);
  return pieces;
}

// Columns a table of cells takes, two spaces between its columns.
std::size_t TableWidth(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
                       std::size_t indent) {
  std::size_t total = indent;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    std::size_t width = Width(columns[c]);
    for (const auto& row : rows) width = std::max(width, Width(row[c]));
    total += width + 2;
  }
  return total - 2;
}

class Writer {
 public:
  explicit Writer(std::size_t width) : width_(width) {}
  std::size_t Columns() const { return width_; }

  // A line of prose, wrapped at spaces within the width; continuation lines
  // are indented by `hang` more.
  void Prose(const std::string& text, std::size_t indent = 0, std::size_t hang = 2) {
    std::string line(indent, ' ');
    std::size_t lineStart = indent;
    std::size_t at = 0;
    bool any = false;
    while (at < text.size()) {
      std::size_t end = text.find(' ', at);
      if (end == std::string::npos) end = text.size();
      const std::string word = text.substr(at, end - at);
      at = end + 1;
      if (any && Width(line) + 1 + Width(word) > width_) {
        Line(line);
        lineStart = indent + hang;
        line.assign(lineStart, ' ');
        any = false;
      }
      if (any) line += ' ';
      // A word longer than a line is cut.
      for (const auto& piece : Pieces(word, width_ - lineStart)) {
        if (Width(line) + Width(piece) > width_) {
          Line(line);
          line.assign(lineStart, ' ');
        }
        line += piece;
      }
      any = true;
    }
    Line(line);
  }

  void Heading(const std::string& title) {
    if (!out_.empty()) Line("");
    Line(title);
    Line(std::string(Width(title), '='));
  }

  void Line(const std::string& line) {
    std::string trimmed = line;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    out_ += trimmed;
    out_ += '\n';
  }

  // Rows of printable cells under their column names; one row at a time when
  // the table would be wider than the page.
  void Table(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
             std::size_t indent = 2) {
    std::vector<std::size_t> widths(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      widths[c] = Width(columns[c]);
      for (const auto& row : rows) widths[c] = std::max(widths[c], Width(row[c]));
    }
    std::size_t total = indent;
    for (auto width : widths) total += width + 2;
    if (total - 2 <= width_) {
      const auto line = [&](const std::vector<std::string>& cells) {
        std::string text(indent, ' ');
        for (std::size_t c = 0; c < cells.size(); ++c) text += PadRight(cells[c], widths[c] + 2);
        Line(text);
      };
      line(columns);
      for (const auto& row : rows) line(row);
      return;
    }
    std::size_t nameWidth = 0;
    for (const auto& column : columns) nameWidth = std::max(nameWidth, Width(column));
    const std::size_t valueAt = indent + 2 + nameWidth + 2;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      Line(std::string(indent, ' ') + "#" + std::to_string(r + 1));
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const auto pieces = Pieces(rows[r][c], width_ - valueAt);
        for (std::size_t p = 0; p < pieces.size(); ++p) {
          const std::string name = p == 0 ? columns[c] : "";
          Line(std::string(indent + 2, ' ') + PadRight(name, nameWidth + 2) + pieces[p]);
        }
      }
    }
  }

  std::string Take() { return std::move(out_); }

 private:
  std::size_t width_;
  std::string out_;
};

// The runs a fact was seen in, cut short when long; the whole list is in
// the JSON form.
std::string RunsCell(const std::vector<std::int64_t>& runs) {
  constexpr std::size_t kLongest = 40;
  std::string text = RunRanges(runs);
  if (text.size() <= kLongest) return text;
  // Whole ranges only; the first is kept however long.
  const std::size_t cut = text.rfind(' ', kLongest - 12);
  text.resize(cut == std::string::npos ? text.find(' ') : cut);
  return text + " ... (" + std::to_string(runs.size()) + " runs)";
}

void Facts(Writer& w, const FactTable& table) {
  w.Line("");
  w.Line("  " + std::string(table.title));
  if (table.rows.empty()) {
    w.Line("    none");
    return;
  }
  std::vector<std::string> columns;
  for (const char* column : table.columns) columns.push_back(ColumnTitle(column));
  columns.push_back("in runs");
  for (const char* column : table.CountColumns()) columns.push_back(column);
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : table.rows) {
    std::vector<std::string> cells;
    for (const auto& cell : row.cells) cells.push_back(Printable(RoundedNumber(cell)));
    cells.push_back(RunsCell(row.runs));
    for (const auto count : table.CountsOf(row)) cells.push_back(std::to_string(count));
    rows.push_back(std::move(cells));
  }
  w.Table(columns, rows, 4);
}

// A bar of at most `columns` characters, as long against `largest` as
// `count` is.
std::string Bar(std::uint64_t count, std::uint64_t largest, std::size_t columns) {
  if (largest == 0 || count == 0) return "";
  return std::string(static_cast<std::size_t>((count * columns + largest - 1) / largest), '#');
}

// The columns left for a bar after a prefix of `used`, at most kBarWidth.
std::size_t BarColumns(const Writer& w, std::size_t used) {
  return w.Columns() > used ? std::min(kBarWidth, w.Columns() - used) : 0;
}

void Bands(Writer& w, const std::string& who, const BandTally& tally) {
  const std::uint64_t total = tally.Total();
  std::string summary = who + ": ";
  if (tally.flushes == 0) {
    w.Prose(summary + "nothing flushed", 2, 4);
    return;
  }
  summary += std::to_string(total) + " band counts in " + std::to_string(tally.flushes) +
             (tally.flushes == 1 ? " flush" : " flushes") + "; at or above 60 fps " + std::to_string(tally.Fast()) +
             " (" + Percent(tally.Fast(), total) + " of band counts), below 30 fps " + std::to_string(tally.Slow()) +
             " (" + Percent(tally.Slow(), total) + " of band counts); " +
             (tally.FramesKnown() ? "each count is one frame, so these are also the shares of frames"
                                  : "shares of frames not known, as neighbouring bands both hold counts");
  if (tally.unrecognised != 0) summary += "; " + std::to_string(tally.unrecognised) + " unrecognised values";
  w.Prose(summary, 2, 4);
  const std::uint64_t largest = *std::max_element(tally.counts.begin(), tally.counts.end());
  const std::size_t bar = BarColumns(w, 4 + 13 + 18 + 9 + 2 + 6 + 2);
  for (std::size_t band = 0; band < kFrameBands; ++band) {
    const auto& b = kFrameBandTable[band];
    const std::uint64_t count = tally.counts[band];
    w.Line("    " + PadRight(b.rates, 13) + PadRight(b.rangeLabel, 18) + PadLeft(std::to_string(count), 9) + "  " +
           PadLeft(Percent(count, total), 6) + " |" + Bar(count, largest, bar));
  }
}

void Interop(Writer& w, const std::string& who, const std::vector<InteropTally>& tallies) {
  if (tallies.empty()) {
    w.Prose(who + ": nothing flushed", 2, 4);
    return;
  }
  const std::size_t bar = BarColumns(w, 4 + 24 + 9 + 9 + 2 + 6 + 2);
  for (const auto& tally : tallies) {
    const std::uint64_t total = tally.Total();
    std::string summary = who + ": " + Printable(tally.display) + " display, " + Printable(tally.renderer) +
                          " renderer: " + std::to_string(total) + " outcomes in " + std::to_string(tally.flushes) +
                          (tally.flushes == 1 ? " flush" : " flushes") + "; failures " +
                          std::to_string(tally.Failures()) + " (" + Percent(tally.Failures(), total) + ")";
    if (tally.unrecognised != 0) summary += "; " + std::to_string(tally.unrecognised) + " unrecognised values";
    w.Prose(summary, 2, 4);
    const std::uint64_t largest = *std::max_element(tally.counts.begin(), tally.counts.end());
    for (std::size_t outcome = 0; outcome < kInteropOutcomes; ++outcome) {
      const auto& o = kInteropOutcomeTable[outcome];
      const std::uint64_t count = tally.counts[outcome];
      w.Line("    " + PadRight(o.recordKey, 24) + PadRight(o.failure ? "failure" : "", 9) +
             PadLeft(std::to_string(count), 9) + "  " + PadLeft(Percent(count, total), 6) + " |" +
             Bar(count, largest, bar));
    }
  }
}

// The runs of a per-run chart when there are too many to draw one by one:
// how the runs spread over their share at or above 60 fps, and the runs
// with the largest share below 30 fps.
void BandRuns(Writer& w, const Report& report, const BandTally& (*tally)(const Figures&)) {
  const auto spread = BandSpread(report, tally);
  w.Prose("The " + std::to_string(report.runs.size()) + " runs by their share of band counts at or above 60 fps:", 2,
          4);
  const std::uint64_t largest = *std::max_element(spread.begin(), spread.end());
  const std::size_t bar = BarColumns(w, 4 + 16 + 9 + 2);
  for (std::size_t bucket = 0; bucket < spread.size(); ++bucket) {
    w.Line("    " + PadRight(SpreadLabel(bucket), 16) + PadLeft(std::to_string(spread[bucket]), 9) + " |" +
           Bar(spread[bucket], largest, bar));
  }
  const auto top = SlowestRuns(report, tally);
  if (top.empty()) return;
  w.Prose("The " + std::to_string(top.size()) + " runs with the largest share of band counts below 30 fps:", 2, 4);
  std::vector<std::vector<std::string>> rows;
  for (const auto* run : top) {
    const auto& t = tally(run->figures);
    rows.push_back(
        {RunName(run->run), std::to_string(t.Total()), Percent(t.Fast(), t.Total()), Percent(t.Slow(), t.Total())});
  }
  w.Table({"run", "band counts", "at or above 60 fps", "below 30 fps"}, rows, 4);
}

void InteropRuns(Writer& w, const Report& report, const std::vector<InteropTally>& (*tallies)(const Figures&)) {
  const auto top = MostFailingRuns(report, tallies);
  if (top.empty()) {
    w.Prose("No run has an interop failure.", 2, 4);
    return;
  }
  w.Prose("The " + std::to_string(top.size()) + " runs and framework pairs with the most failures:", 2, 4);
  std::vector<std::vector<std::string>> rows;
  for (const auto& entry : top) {
    rows.push_back({RunName(entry.run->run), Printable(entry.tally->display), Printable(entry.tally->renderer),
                    std::to_string(entry.tally->Total()),
                    std::to_string(entry.tally->Failures()) + " (" +
                        Percent(entry.tally->Failures(), entry.tally->Total()) + ")"});
  }
  w.Table({"run", "display", "renderer", "outcomes", "failures"}, rows, 4);
}

// One row per counter, one column per run and one for all of them; when
// that does not fit, or there are too many runs, how the counts spread over
// the runs.
void Counters(Writer& w, const Report& report, std::initializer_list<RunCounterIndex> counters) {
  std::vector<std::string> columns = {""};
  for (const auto& run : report.runs) columns.push_back(RunName(run.run));
  columns.push_back("all");
  std::vector<std::vector<std::string>> rows;
  for (auto counter : counters) {
    std::vector<std::string> row = {kRunCounterTable[counter].label};
    for (const auto& run : report.runs) row.push_back(std::to_string(run.figures.counters[counter]));
    row.push_back(std::to_string(report.all.counters[counter]));
    rows.push_back(std::move(row));
  }
  if (report.runs.size() <= kRunsDrawn && TableWidth(columns, rows, 2) <= w.Columns()) {
    w.Table(columns, rows);
    return;
  }
  rows.clear();
  for (auto counter : counters) {
    const auto spread = CounterSpread(report, counter);
    rows.push_back({kRunCounterTable[counter].label, std::to_string(report.all.counters[counter]),
                    std::to_string(spread.runsWithAny), std::to_string(spread.most),
                    spread.mostIn == nullptr ? "-" : RunName(spread.mostIn->run)});
  }
  w.Prose("Over the runs: all runs together, how many runs have any, and the most in one run:");
  w.Table({"", "all runs", "runs", "most", "in run"}, rows);
}

void SectionTables(Writer& w, const Report& report, const char* section) {
  for (const auto& table : report.tables) {
    if (std::string(table.section) == section) Facts(w, table);
  }
}

const BandTally& BlitRecords(const Figures& f) { return f.blitRecords; }
const BandTally& BlitEvents(const Figures& f) { return f.blitEvents; }
const std::vector<InteropTally>& InteropRecords(const Figures& f) { return f.interopRecords; }
const std::vector<InteropTally>& InteropEvents(const Figures& f) { return f.interopEvents; }

void BandCharts(Writer& w, const Report& report, const BandTally& (*tally)(const Figures&)) {
  if (report.runs.size() <= kRunsDrawn) {
    for (const auto& run : report.runs) Bands(w, RunName(run.run), tally(run.figures));
    if (report.runs.size() > 1) Bands(w, "all runs", tally(report.all));
    return;
  }
  Bands(w, "all runs", tally(report.all));
  BandRuns(w, report, tally);
}

void InteropCharts(Writer& w, const Report& report, const std::vector<InteropTally>& (*tallies)(const Figures&)) {
  if (report.runs.size() <= kRunsDrawn) {
    for (const auto& run : report.runs) Interop(w, RunName(run.run), tallies(run.figures));
    if (report.runs.size() > 1) Interop(w, "all runs", tallies(report.all));
    return;
  }
  Interop(w, "all runs", tallies(report.all));
  InteropRuns(w, report, tallies);
}

}  // namespace

std::string TextReport(const Report& report, std::size_t width) {
  Writer w(width);
  w.Prose("Velmark report on " + Printable(report.store) + ": " + std::to_string(report.runs.size()) +
          (report.runs.size() == 1 ? " run" : " runs"));

  w.Heading("Runs");
  {
    std::vector<std::vector<std::string>> rows;
    for (const auto& run : report.runs) {
      rows.push_back({std::to_string(run.run.id), Printable(run.run.started), DurationText(run.run.durationMs),
                      ExitText(run.run), std::to_string(run.figures.counters[kLines]),
                      ValueCountsText(run.remoteSession)});
    }
    w.Table({"run", "started (UTC)", "took", "exit", "lines", "remote session"}, rows);
    for (const auto& run : report.runs) {
      std::string what = RunName(run.run) + ": " + (run.run.command.empty() ? "-" : Printable(run.run.command));
      if (!run.run.script.empty()) what += "; script " + Printable(run.run.script);
      if (!run.run.details.empty()) what += ";";
      for (const auto& detail : run.run.details) {
        what += " " + Printable(detail.first) + "=" + Printable(detail.second);
      }
      w.Prose(what, 2, 4);
    }
  }

  const std::string manyRuns = report.runs.size() > kRunsDrawn
                                   ? " With " + std::to_string(report.runs.size()) +
                                         " runs, too many to draw one by one, all runs together come first, then "
                                         "how the runs spread and the runs that stand out."
                                   : "";
  w.Heading("Frame blits per fps band");
  w.Prose(
      "From the \"frame_blit_time\" usage-logger records: a flush records each count once. A blit time on a "
      "band boundary counts in both bands, so the shares are of band counts, not of frames." +
      manyRuns);
  BandCharts(w, report, BlitRecords);
  w.Line("");
  w.Prose(
      "From the \"aggregated-blit-performance\" events: a flush that cannot write its record sends its counts "
      "again with the next flush, so events may repeat counts.");
  BandCharts(w, report, BlitEvents);

  w.Heading("Display/renderer interop");
  w.Prose(
      "From the \"display_renderer_interop\" usage-logger records, per display and renderer framework; failures "
      "are " +
      FailureOutcomes() + "." + manyRuns);
  InteropCharts(w, report, InteropRecords);
  w.Line("");
  w.Prose("From the \"aggregated-display-renderer-interaction\" events:");
  InteropCharts(w, report, InteropEvents);

  w.Heading("GPU inventory");
  w.Prose("Each distinct report, with the runs that made it and how many records, events or markers carried it.");
  SectionTables(w, report, "inventory");

  w.Heading("Stability");
  Counters(w, report,
           {kDriverResetEvents, kDriverResetRecords, kRecoveryEvents, kRecoveryRecords, kRendererChangeRecords,
            kRendererChoiceEvents});
  SectionTables(w, report, "stability");

  w.Heading("Display");
  Counters(w, report, {kDisplayStarts, kDisplayFailures, kMonitors, kSurfaceRecords, kSurfaceEvents});
  SectionTables(w, report, "display");
  return w.Take();
}

}  // namespace velmark_host

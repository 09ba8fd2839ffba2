// The report for a terminal: sections of aligned lines within the width
// asked for (100 columns unless told). A table too wide for that is shown
// one row at a time, a value to a line; bars shrink to fit.

#include <algorithm>

#include "VelmarkTrace/Printable.h"
#include "VelmarkTrace/Utf8.h"
#include "report/ReportRender.h"

namespace velmark_host {

using VelmarkTrace::Printable;

namespace {

constexpr std::size_t kBarWidth = 40;

std::string PadRight(std::string text, std::size_t width) {
  const std::size_t has = VelmarkTrace::Columns(text);
  if (has < width) text.append(width - has, ' ');
  return text;
}

std::string PadLeft(std::string text, std::size_t width) {
  const std::size_t has = VelmarkTrace::Columns(text);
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
    std::size_t width = VelmarkTrace::Columns(columns[c]);
    for (const auto& row : rows) width = std::max(width, VelmarkTrace::Columns(row[c]));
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
      if (any && VelmarkTrace::Columns(line) + 1 + VelmarkTrace::Columns(word) > width_) {
        Line(line);
        lineStart = indent + hang;
        line.assign(lineStart, ' ');
        any = false;
      }
      if (any) line += ' ';
      // A word longer than a line is cut.
      for (const auto& piece : Pieces(word, width_ - lineStart)) {
        if (VelmarkTrace::Columns(line) + VelmarkTrace::Columns(piece) > width_) {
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
    Line(std::string(VelmarkTrace::Columns(title), '='));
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
      widths[c] = VelmarkTrace::Columns(columns[c]);
      for (const auto& row : rows) widths[c] = std::max(widths[c], VelmarkTrace::Columns(row[c]));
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
    for (const auto& column : columns) nameWidth = std::max(nameWidth, VelmarkTrace::Columns(column));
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
             (tally.flushes == 1 ? " flush" : " flushes") + "; at or above " + FastRates() + " " +
             std::to_string(tally.Fast()) + " (" + Percent(tally.Fast(), total) + " of band counts), below " +
             SlowRates() + " " + std::to_string(tally.Slow()) + " (" + Percent(tally.Slow(), total) +
             " of band counts); " +
             (tally.FramesKnown() ? "each count is one frame, so these are also the shares of frames"
                                  : "shares of frames not known, as neighbouring bands both hold counts");
  if (tally.unrecognised != 0) summary += "; " + std::to_string(tally.unrecognised) + " unrecognised values";
  w.Prose(summary, 2, 4);
  const std::uint64_t largest = *std::max_element(tally.counts.begin(), tally.counts.end());
  const std::size_t bar = BarColumns(w, 4 + 13 + 18 + 9 + 2 + 6 + 2);
  for (const auto& band : BandCounts(tally)) {
    w.Line("    " + PadRight(band.band->rates, 13) + PadRight(band.band->rangeLabel, 18) +
           PadLeft(std::to_string(band.count), 9) + "  " + PadLeft(Percent(band.count, total), 6) + " |" +
           Bar(band.count, largest, bar));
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
    for (const auto& outcome : OutcomeCounts(tally)) {
      w.Line("    " + PadRight(outcome.outcome->recordKey, 24) +
             PadRight(outcome.outcome->failure ? "failure" : "", 9) + PadLeft(std::to_string(outcome.count), 9) + "  " +
             PadLeft(Percent(outcome.count, total), 6) + " |" + Bar(outcome.count, largest, bar));
    }
  }
}

// The runs of a per-run chart when there are too many to draw one by one:
// how the runs spread over their share at or above 60 fps, and the runs
// with the largest share below 30 fps.
void BandRuns(Writer& w, const Report& report, BlitSource tally) {
  const auto spread = BandSpread(report, tally);
  w.Prose("The " + std::to_string(report.runs.size()) + " runs by their share of band counts at or above " +
              FastRates() + ":",
          2, 4);
  const std::uint64_t largest = *std::max_element(spread.begin(), spread.end());
  const std::size_t bar = BarColumns(w, 4 + 16 + 9 + 2);
  for (std::size_t bucket = 0; bucket < spread.size(); ++bucket) {
    w.Line("    " + PadRight(SpreadLabel(bucket), 16) + PadLeft(std::to_string(spread[bucket]), 9) + " |" +
           Bar(spread[bucket], largest, bar));
  }
  const auto top = SlowestRuns(report, tally);
  if (top.empty()) return;
  w.Prose(
      "The " + std::to_string(top.size()) + " runs with the largest share of band counts below " + SlowRates() + ":", 2,
      4);
  std::vector<std::vector<std::string>> rows;
  for (const auto* run : top) {
    const auto& t = tally(run->figures);
    rows.push_back(
        {RunName(run->run), std::to_string(t.Total()), Percent(t.Fast(), t.Total()), Percent(t.Slow(), t.Total())});
  }
  w.Table({"run", "band counts", "at or above " + FastRates(), "below " + SlowRates()}, rows, 4);
}

void InteropRuns(Writer& w, const Report& report, InteropSource tallies) {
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
void Counters(Writer& w, const Report& report, const std::vector<RunCounterIndex>& counters) {
  const auto counts = CounterRows(report, counters);
  std::vector<std::string> columns = {""};
  for (const auto& run : report.runs) columns.push_back(RunName(run.run));
  columns.push_back("all");
  std::vector<std::vector<std::string>> rows;
  for (const auto& counter : counts) {
    std::vector<std::string> row = {counter.counter->label};
    for (const auto count : counter.perRun) row.push_back(std::to_string(count));
    row.push_back(std::to_string(counter.all));
    rows.push_back(std::move(row));
  }
  if (!ManyRuns(report) && TableWidth(columns, rows, 2) <= w.Columns()) {
    w.Table(columns, rows);
    return;
  }
  rows.clear();
  for (const auto& counter : counts) {
    const auto& spread = counter.spread;
    rows.push_back({counter.counter->label, std::to_string(counter.all), std::to_string(spread.runsWithAny),
                    std::to_string(spread.most), spread.mostIn == nullptr ? "-" : RunName(spread.mostIn->run)});
  }
  w.Prose("Over the runs: all runs together, how many runs have any, and the most in one run:");
  w.Table({"", "all runs", "runs", "most", "in run"}, rows);
}

void SectionTables(Writer& w, const Report& report, const char* section) {
  for (const auto* table : TablesOf(report, section)) Facts(w, *table);
}

void BandCharts(Writer& w, const Report& report, BlitSource tally) {
  for (const auto& shown : FiguresShown(report)) Bands(w, shown.who, tally(*shown.figures));
  if (ManyRuns(report)) BandRuns(w, report, tally);
}

void InteropCharts(Writer& w, const Report& report, InteropSource tallies) {
  for (const auto& shown : FiguresShown(report)) Interop(w, shown.who, tallies(*shown.figures));
  if (ManyRuns(report)) InteropRuns(w, report, tallies);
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

  const std::string manyRuns = ManyRuns(report)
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
  Counters(w, report, StabilityCounters());
  SectionTables(w, report, "stability");

  w.Heading("Display");
  Counters(w, report, DisplayCounters());
  SectionTables(w, report, "display");
  return w.Take();
}

}  // namespace velmark_host

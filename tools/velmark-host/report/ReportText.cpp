// The report for a terminal: sections of aligned lines within 100 columns.
// A table too wide for that is shown one row at a time, a value to a line.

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

class Writer {
 public:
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
      if (any && Width(line) + 1 + Width(word) > kReportTextWidth) {
        Line(line);
        lineStart = indent + hang;
        line.assign(lineStart, ' ');
        any = false;
      }
      if (any) line += ' ';
      // A word longer than a line is cut.
      for (const auto& piece : Pieces(word, kReportTextWidth - lineStart)) {
        if (Width(line) + Width(piece) > kReportTextWidth) {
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
    if (total - 2 <= kReportTextWidth) {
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
        const auto pieces = Pieces(rows[r][c], kReportTextWidth - valueAt);
        for (std::size_t p = 0; p < pieces.size(); ++p) {
          const std::string name = p == 0 ? columns[c] : "";
          Line(std::string(indent + 2, ' ') + PadRight(name, nameWidth + 2) + pieces[p]);
        }
      }
    }
  }

  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string Bar(std::uint64_t count, std::uint64_t largest) {
  if (largest == 0 || count == 0) return "";
  return std::string(static_cast<std::size_t>((count * kBarWidth + largest - 1) / largest), '#');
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
             " (" + Percent(tally.Fast(), total) + "), below 30 fps " + std::to_string(tally.Slow()) + " (" +
             Percent(tally.Slow(), total) + ")";
  if (tally.unrecognised != 0) summary += "; " + std::to_string(tally.unrecognised) + " unrecognised values";
  w.Prose(summary, 2, 4);
  const std::uint64_t largest = *std::max_element(tally.counts.begin(), tally.counts.end());
  for (std::size_t band = 0; band < kFrameBands; ++band) {
    const auto& b = kFrameBandTable[band];
    const std::uint64_t count = tally.counts[band];
    w.Line("    " + PadRight(b.rates, 13) + PadRight(b.rangeLabel, 18) + PadLeft(std::to_string(count), 9) + "  " +
           PadLeft(Percent(count, total), 6) + " |" + Bar(count, largest));
  }
}

void Interop(Writer& w, const std::string& who, const std::vector<InteropTally>& tallies) {
  if (tallies.empty()) {
    w.Prose(who + ": nothing flushed", 2, 4);
    return;
  }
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
             PadLeft(std::to_string(count), 9) + "  " + PadLeft(Percent(count, total), 6) + " |" + Bar(count, largest));
    }
  }
}

std::string RunList(const std::vector<std::int64_t>& runs) {
  std::string text;
  for (auto run : runs) text += (text.empty() ? "" : " ") + std::to_string(run);
  return text;
}

void Facts(Writer& w, const FactTable& table) {
  w.Line("");
  w.Line("  " + std::string(table.title));
  if (table.rows.empty()) {
    w.Line("    none");
    return;
  }
  std::vector<std::string> columns(table.columns.begin(), table.columns.end());
  columns.push_back("in runs");
  for (const char* column : table.CountColumns()) columns.push_back(column);
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : table.rows) {
    std::vector<std::string> cells;
    for (const auto& cell : row.cells) cells.push_back(Printable(cell));
    cells.push_back(RunList(row.runs));
    for (const auto count : table.CountsOf(row)) cells.push_back(std::to_string(count));
    rows.push_back(std::move(cells));
  }
  w.Table(columns, rows, 4);
}

// One row per counter, one column per run and one for all of them.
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
  w.Table(columns, rows);
}

void SectionTables(Writer& w, const Report& report, const char* section) {
  for (const auto& table : report.tables) {
    if (std::string(table.section) == section) Facts(w, table);
  }
}

}  // namespace

std::string TextReport(const Report& report) {
  Writer w;
  w.Prose("Velmark report on " + Printable(report.store) + ": " + std::to_string(report.runs.size()) +
          (report.runs.size() == 1 ? " run" : " runs"));

  w.Heading("Runs");
  {
    std::vector<std::vector<std::string>> rows;
    for (const auto& run : report.runs) {
      std::string remote;
      for (const auto& value : run.remoteSession) remote += (remote.empty() ? "" : " ") + Printable(value);
      rows.push_back({std::to_string(run.run.id), Printable(run.run.started), DurationText(run.run.durationMs),
                      ExitText(run.run), std::to_string(run.figures.counters[kLines]), remote});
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

  w.Heading("Frame blits per fps band");
  w.Prose(
      "From the \"frame_blit_time\" usage-logger records: a flush records each count once. A blit time on a "
      "band boundary counts in both bands.");
  for (const auto& run : report.runs) Bands(w, RunName(run.run), run.figures.blitRecords);
  if (report.runs.size() > 1) Bands(w, "all runs", report.all.blitRecords);
  w.Line("");
  w.Prose(
      "From the \"aggregated-blit-performance\" events: a flush that cannot write its record sends its counts "
      "again with the next flush, so events may repeat counts.");
  for (const auto& run : report.runs) Bands(w, RunName(run.run), run.figures.blitEvents);
  if (report.runs.size() > 1) Bands(w, "all runs", report.all.blitEvents);

  w.Heading("Display/renderer interop");
  w.Prose(
      "From the \"display_renderer_interop\" usage-logger records, per display and renderer framework; failures "
      "are " +
      FailureOutcomes() + ".");
  for (const auto& run : report.runs) Interop(w, RunName(run.run), run.figures.interopRecords);
  if (report.runs.size() > 1) Interop(w, "all runs", report.all.interopRecords);
  w.Line("");
  w.Prose("From the \"aggregated-display-renderer-interaction\" events:");
  for (const auto& run : report.runs) Interop(w, RunName(run.run), run.figures.interopEvents);
  if (report.runs.size() > 1) Interop(w, "all runs", report.all.interopEvents);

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

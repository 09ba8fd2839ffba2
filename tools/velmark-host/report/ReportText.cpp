// The report for a terminal: sections of aligned lines within the width
// asked for (100 columns unless told). A table too wide for that is shown
// one row at a time, a value to a line; bars shrink to fit.

#include <algorithm>
#include <cstdint>

#include "VelmarkTrace/Printable.h"
#include "VelmarkTrace/Utf8.h"
#include "report/ReportRender.h"

namespace velmark_host {

using VelmarkTrace::Printable;

namespace {

// Turns a finished report into plain text, section by section. TextReport makes one Writer and
// passes it by reference to each section function, which appends its lines; the writer's buffer
// and width are the state they share, so the order of the calls is the order of the output. The
// figures come ready from the views of ReportRender.h, and the functions here choose words,
// columns and bar lengths. Names and commands go through Printable before they are measured or
// cut, which Units and CutTo rely on. All output ends up in Writer::Line, and Take hands the
// buffer over at the end.
constexpr std::size_t kBarWidth = 40;

// Pads by display columns, not bytes, so cells with multi-byte characters still line up. A text
// already at or over `width` comes back whole: padding never cuts.
std::string PadRight(std::string text, std::size_t width) {
  const std::size_t has = VelmarkTrace::Columns(text);
  if (has < width) text.append(width - has, ' ');
  return text;
}

// The counterpart of PadRight for numbers: the spaces go in front, so the last digits of a column
// stand under each other.
std::string PadLeft(std::string text, std::size_t width) {
  const std::size_t has = VelmarkTrace::Columns(text);
  if (has < width) text.insert(0, width - has, ' ');
  return text;
}

// Splits a printable text into pieces of at most `width` characters, never
// inside a character.
std::vector<std::string> Pieces(const std::string& text, std::size_t width) {
  // Each character counts as one column here, and a piece is closed just before the character that
  // would exceed the width: "abcdefg" at 3 gives "abc", "def", "g".
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    // UTF-8 continuation bytes have the form 10xxxxxx; taking them along with their lead byte
    // keeps a character in one piece.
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
  // An empty text still yields one empty piece, so a caller looping over the pieces prints a line
  // for an empty cell and Prose handles an empty word.
  if (!piece.empty() || pieces.empty()) pieces.push_back(piece);
  return pieces;
}

// Columns a table of cells takes, two spaces between its columns.
std::size_t TableWidth(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
                       std::size_t indent) {
  // Must measure as Writer::Table does, since Counters uses it to choose a layout before the table
  // is written. Widths 3 and 5 at indent 2 give 2 + 5 + 7 - 2 = 12. Each row needs a cell for each
  // column.
  std::size_t total = indent;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    std::size_t width = VelmarkTrace::Columns(columns[c]);
    for (const auto& row : rows) width = std::max(width, VelmarkTrace::Columns(row[c]));
    total += width + 2;
  }
  // The last column needs no gap after it, so its two spaces are taken off again.
  return total - 2;
}

// Collects the text of the report and keeps it within a fixed width. Prose wraps sentences, Table
// lays out cells, Heading starts a section, and all of them end in Line. The width must be larger
// than the indents and name columns used with it, because the room left is found by unsigned
// subtraction.
class Writer {
 public:
  explicit Writer(std::size_t width) : width_(width) {}
  std::size_t Columns() const { return width_; }

  // A line of prose, wrapped at spaces within the width; continuation lines
  // are indented by `hang` more.
  void Prose(const std::string& text, std::size_t indent = 0, std::size_t hang = 2) {
    // Builds one output line at a time. `any` tells whether the line already holds a word, and
    // `lineStart` is the indent of the current line: `indent` at first, `indent + hang` after a
    // wrap at a space.
    std::string line(indent, ' ');
    std::size_t lineStart = indent;
    std::size_t at = 0;
    bool any = false;
    while (at < text.size()) {
      // Splitting at single spaces turns a run of spaces into empty words, each of which adds its
      // space back below. Padding inside the text therefore survives, which SummaryLine needs for
      // its label column.
      std::size_t end = text.find(' ', at);
      if (end == std::string::npos) end = text.size();
      const std::string word = text.substr(at, end - at);
      at = end + 1;
      // The 1 is the space that would join the word to the line. The check needs `any`, as a wrap
      // before the first word would print an empty line.
      if (any && VelmarkTrace::Columns(line) + 1 + VelmarkTrace::Columns(word) > width_) {
        Line(line);
        lineStart = indent + hang;
        line.assign(lineStart, ' ');
        any = false;
      }
      if (any) line += ' ';
      // A word longer than a line is cut.
      for (const auto& piece : Pieces(word, width_ - lineStart)) {
        // Holds only between the pieces of a word too long for one line: the first piece was cut
        // to fit the line it starts on, and each full line is written before the next piece is
        // added.
        if (VelmarkTrace::Columns(line) + VelmarkTrace::Columns(piece) > width_) {
          Line(line);
          line.assign(lineStart, ' ');
        }
        line += piece;
      }
      any = true;
    }
    // Writes the last line; for an empty text this is a blank line.
    Line(line);
  }

  void Heading(const std::string& title) {
    // A blank line separates sections, but none comes before the very first output.
    if (!out_.empty()) Line("");
    Line(title);
    Line(std::string(VelmarkTrace::Columns(title), '='));
  }

  void Line(const std::string& line) {
    // Trailing spaces are dropped here, so callers can pad the last cell of a row like the others.
    // A line of spaces alone becomes an empty one.
    std::string trimmed = line;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    out_ += trimmed;
    out_ += '\n';
  }

  // Rows of printable cells under their column names; one row at a time when
  // the table would be wider than the page, a value to a line, but the
  // columns from `trailing` on said together on the row's first line.
  void Table(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
             std::size_t indent = 2, std::size_t trailing = SIZE_MAX) {
    // A column is as wide as its widest cell or its name. Each row must have as many cells as
    // there are columns, since cells are reached by column index.
    std::vector<std::size_t> widths(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      widths[c] = VelmarkTrace::Columns(columns[c]);
      for (const auto& row : rows) widths[c] = std::max(widths[c], VelmarkTrace::Columns(row[c]));
    }
    std::size_t total = indent;
    for (auto width : widths) total += width + 2;
    // The total includes a gap after the last column, which Line trims away, so it does not count
    // against the width.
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
    // The layout for tables that are too wide. Columns before `values` get a line each; the rest
    // join the row's heading, as in "#2: in runs 1-3, records 5". With the default `trailing` each
    // column is a value and the heading is just "#2".
    const std::size_t values = std::min(trailing, columns.size());
    std::size_t nameWidth = 0;
    for (std::size_t c = 0; c < values; ++c) nameWidth = std::max(nameWidth, VelmarkTrace::Columns(columns[c]));
    // Values start after the indent, two more spaces, the longest name and a gap of two. What
    // remains of the width is the room for each piece of a value.
    const std::size_t valueAt = indent + 2 + nameWidth + 2;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::string heading = "#" + std::to_string(r + 1);
      for (std::size_t c = values; c < columns.size(); ++c) {
        heading += (c == values ? ": " : ", ") + columns[c] + " " + rows[r][c];
      }
      Prose(heading, indent, 4);
      for (std::size_t c = 0; c < values; ++c) {
        const auto pieces = Pieces(rows[r][c], width_ - valueAt);
        for (std::size_t p = 0; p < pieces.size(); ++p) {
          // The column name stands beside the first piece only; further pieces are indented to the
          // same column under it.
          const std::string name = p == 0 ? columns[c] : "";
          Line(std::string(indent + 2, ' ') + PadRight(name, nameWidth + 2) + pieces[p]);
        }
      }
    }
  }

  // Moves the text out, so it is the last call on a writer.
  std::string Take() { return std::move(out_); }

 private:
  std::size_t width_;
  std::string out_;
};

// The runs a fact was seen in, cut short when long; the whole list is in
// the JSON form.
std::string RunsCell(const std::vector<std::int64_t>& runs) {
  // Lengths in bytes are enough here, since ranges consist of digits, hyphens and spaces.
  constexpr std::size_t kLongest = 40;
  std::string text = RunRanges(runs);
  if (text.size() <= kLongest) return text;
  // Whole ranges only; the first is kept however long.
  const std::size_t cut = text.rfind(' ', kLongest - 12);
  // The cut falls at the last space within the first 29 characters. If there is none, the first
  // range is longer than that and is kept up to the space after it. Two positive 64-bit ids and a
  // hyphen take at most 39 characters, so a text over 40 has a space to find.
  text.resize(cut == std::string::npos ? text.find(' ') : cut);
  return text + " ... (" + Grouped(runs.size()) + " runs)";
}

// Writes one fact table: its own columns, then the runs, then the counts that some row has. An
// empty table keeps its title and says "none", which tells a reader that the fact was looked for.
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
    // The number is rounded from the raw cell first; a cell that is no number passes through
    // unchanged and is then made printable.
    for (const auto& cell : row.cells) cells.push_back(Printable(RoundedNumber(cell)));
    cells.push_back(RunsCell(row.runs));
    // CountsOf answers in the order of CountColumns, so these cells fall under the names added
    // above.
    for (const auto count : table.CountsOf(row)) cells.push_back(Grouped(count));
    rows.push_back(std::move(cells));
  }
  // Shown one row at a time, a row's runs and counts go on its first line.
  w.Table(columns, rows, 4, table.columns.size());
}

// A bar of at most `columns` characters, as long against `largest` as
// `count` is.
std::string Bar(std::uint64_t count, std::uint64_t largest, std::size_t columns) {
  // Also keeps the division below from dividing by zero when a chart has no counts.
  if (largest == 0 || count == 0) return "";
  // Rounds up, so a count above zero shows at least one mark: 1 against 1,000 in 40 columns is (40
  // + 999) / 1000 = 1. The largest count fills the columns exactly, and with 0 columns the bar is
  // empty.
  return std::string(static_cast<std::size_t>((count * columns + largest - 1) / largest), '#');
}

// The columns left for a bar after a prefix of `used`, at most kBarWidth.
std::size_t BarColumns(const Writer& w, std::size_t used) {
  // The comparison comes first because the subtraction is unsigned: a prefix wider than the page
  // would otherwise give a huge length.
  return w.Columns() > used ? std::min(kBarWidth, w.Columns() - used) : 0;
}

// The columns of the counts of a chart: 9, or the widest count.
template <typename Counts>
std::size_t CountColumns(const Counts& counts) {
  // Nine columns hold counts up to "9,999,999"; "12,345,678" widens the column to ten. The caller
  // takes the result off the room for the bars, so the chart stays within the page.
  std::size_t columns = 9;
  for (const auto& count : counts) columns = std::max(columns, Grouped(count.count).size());
  return columns;
}

// Writes a summary sentence and one bar per band for a tally. Without flushes there is nothing to
// draw. With flushes but no counts the chart still appears, with "-" for the shares, as Percent
// gives for a total of 0.
void Bands(Writer& w, const std::string& who, const BandTally& tally) {
  const std::uint64_t total = tally.Total();
  std::string summary = who + ": ";
  if (tally.flushes == 0) {
    w.Prose(summary + "nothing flushed", 2, 4);
    return;
  }
  summary += Grouped(total) + " band counts in " + Flushes(tally.flushes) + "; at or above " + FastRates() + " " +
             Grouped(tally.Fast()) + " (" + Percent(tally.Fast(), total) + " of band counts), below " + SlowRates() +
             " " + Grouped(tally.Slow()) + " (" + Percent(tally.Slow(), total) + " of band counts)";
  // Said only when it holds: with neighbouring bands both counted, the
  // shares are of band counts, as the section's note says.
  if (tally.FramesKnown()) summary += "; each count is one frame, so these are also the shares of frames";
  if (tally.unrecognised != 0) summary += "; " + Grouped(tally.unrecognised) + " unrecognised values";
  w.Prose(summary, 2, 4);
  const auto counts = BandCounts(tally);
  // Bars are scaled to the largest band, not to the total, so the largest one always uses the full
  // room while the percentages give the share of the total.
  const std::uint64_t largest = *std::max_element(tally.counts.begin(), tally.counts.end());
  const std::size_t countColumns = CountColumns(counts);
  // The sum follows the line below: indent 4, name 13, key 18, the count, 2 spaces, percentage 6
  // (as wide as "100.0%") and " |". With nine count columns that is 54, which leaves 26 for the
  // bar at width 80 and the full 40 at width 100. Change both together.
  const std::size_t bar = BarColumns(w, 4 + 13 + 18 + countColumns + 2 + 6 + 2);
  for (const auto& band : counts) {
    w.Line("    " + PadRight(band.band->name, 13) + PadRight(band.band->recordKey, 18) +
           PadLeft(Grouped(band.count), countColumns) + "  " + PadLeft(Percent(band.count, total), 6) + " |" +
           Bar(band.count, largest, bar));
  }
}

// Like Bands, but with one summary and chart for each framework pair, in the order of the tallies.
// Each pair's bars are scaled to its own largest outcome, so bar lengths do not compare between
// pairs.
void Interop(Writer& w, const std::string& who, const std::vector<InteropTally>& tallies) {
  if (tallies.empty()) {
    w.Prose(who + ": nothing flushed", 2, 4);
    return;
  }
  for (const auto& tally : tallies) {
    const std::uint64_t total = tally.Total();
    std::string summary = who + ": " + Printable(tally.display) + " display, " + Printable(tally.renderer) +
                          " renderer: " + Grouped(total) + " outcomes in " + Flushes(tally.flushes) + "; failures " +
                          Grouped(tally.Failures()) + " (" + Percent(tally.Failures(), total) + ")";
    if (tally.unrecognised != 0) summary += "; " + Grouped(tally.unrecognised) + " unrecognised values";
    w.Prose(summary, 2, 4);
    const auto counts = OutcomeCounts(tally);
    const std::uint64_t largest = *std::max_element(tally.counts.begin(), tally.counts.end());
    const std::size_t countColumns = CountColumns(counts);
    // Again the widths of the line below: indent, key, failure mark, count, gap, percentage and "
    // |".
    const std::size_t bar = BarColumns(w, 4 + 24 + 9 + countColumns + 2 + 6 + 2);
    for (const auto& outcome : counts) {
      w.Line("    " + PadRight(outcome.outcome->recordKey, 24) +
             PadRight(outcome.outcome->failure ? "failure" : "", 9) + PadLeft(Grouped(outcome.count), countColumns) +
             "  " + PadLeft(Percent(outcome.count, total), 6) + " |" + Bar(outcome.count, largest, bar));
    }
  }
}

// The runs of a per-run chart when there are too many to draw one by one:
// how the runs spread over their share at or above 60 fps (the tenths from
// the highest to the lowest that holds runs), and the runs with the largest
// share below 30 fps.
void BandRuns(Writer& w, const Report& report, BlitSource tally) {
  // The last bucket holds the runs without band counts; the ones before it are the tenths, highest
  // first.
  const auto spread = BandSpread(report, tally);
  w.Prose("The " + Grouped(report.runs.size()) + " runs by their share of band counts at or above " + FastRates() + ":",
          2, 4);
  const std::uint64_t largest = *std::max_element(spread.begin(), spread.end());
  const std::size_t bar = BarColumns(w, 4 + 16 + 9 + 2);
  // Empty buckets are trimmed at both ends but kept in between, so a gap in the spread stays
  // visible: runs in buckets 2 and 5 alone give rows 2 to 5. `first` stops at the lowest tenth at
  // the latest, so the bucket without band counts never opens the list alone.
  std::size_t first = 0, last = kSpreadBuckets - 1;
  while (first + 1 < kSpreadBuckets - 1 && spread[first] == 0) ++first;
  while (last > first && spread[last] == 0) --last;
  for (std::size_t bucket = first; bucket <= last; ++bucket) {
    w.Line("    " + PadRight(SpreadLabel(bucket), 16) + PadLeft(Grouped(spread[bucket]), 9) + " |" +
           Bar(spread[bucket], largest, bar));
  }
  const auto top = SlowestRuns(report, tally);
  // Empty when no run has counts below the slow limit; the heading of the table would then
  // introduce nothing.
  if (top.empty()) return;
  w.Prose(
      "The " + std::to_string(top.size()) + " runs with the largest share of band counts below " + SlowRates() + ":", 2,
      4);
  std::vector<std::vector<std::string>> rows;
  for (const auto* run : top) {
    const auto& t = tally(run->figures);
    rows.push_back({RunName(run->run), Grouped(t.Total()), Percent(t.Fast(), t.Total()), Percent(t.Slow(), t.Total())});
  }
  w.Table({"run", "band counts", "at or above " + FastRates(), "below " + SlowRates()}, rows, 4);
}

void InteropRuns(Writer& w, const Report& report, InteropSource tallies) {
  // The same run can appear more than once here, as each entry is a run with one of its framework
  // pairs.
  const auto top = MostFailingRuns(report, tallies);
  if (top.empty()) {
    w.Prose("No run has an interop failure.", 2, 4);
    return;
  }
  w.Prose("The " + std::to_string(top.size()) + " runs and framework pairs with the most failures:", 2, 4);
  std::vector<std::vector<std::string>> rows;
  for (const auto& entry : top) {
    rows.push_back(
        {RunName(entry.run->run), Printable(entry.tally->display), Printable(entry.tally->renderer),
         Grouped(entry.tally->Total()),
         Grouped(entry.tally->Failures()) + " (" + Percent(entry.tally->Failures(), entry.tally->Total()) + ")"});
  }
  w.Table({"run", "display", "renderer", "outcomes", "failures"}, rows, 4);
}

// One row per counter, one column per run and one for all of them; when
// that does not fit, or there are too many runs, how the counts spread over
// the runs.
void Counters(Writer& w, const Report& report, const std::vector<RunCounterIndex>& counters) {
  const auto counts = CounterRows(report, counters);
  // The first column holds the counter labels and has no name.
  std::vector<std::string> columns = {""};
  for (const auto& run : report.runs) columns.push_back(RunName(run.run));
  columns.push_back("all");
  std::vector<std::vector<std::string>> rows;
  for (const auto& counter : counts) {
    std::vector<std::string> row = {counter.counter->label};
    for (const auto count : counter.perRun) row.push_back(Grouped(count));
    row.push_back(Grouped(counter.all));
    rows.push_back(std::move(row));
  }
  // TableWidth gets the same indent, 2, that Table uses by default; with different ones the check
  // and the layout would disagree.
  if (!ManyRuns(report) && TableWidth(columns, rows, 2) <= w.Columns()) {
    w.Table(columns, rows);
    return;
  }
  // The second form has a fixed number of columns, so its width does not grow with the number of
  // runs. The run named is the first with the highest count, or "-" when no run stands for it.
  rows.clear();
  for (const auto& counter : counts) {
    const auto& spread = counter.spread;
    rows.push_back({counter.counter->label, Grouped(counter.all), Grouped(spread.runsWithAny), Grouped(spread.most),
                    spread.mostIn == nullptr ? "-" : RunName(spread.mostIn->run)});
  }
  w.Prose("Over the runs: all runs together, how many runs have any, and the most in one run:");
  w.Table({"", "all runs", "runs", "most", "in run"}, rows);
}

void SectionTables(Writer& w, const Report& report, const char* section) {
  // Tables without rows are written too; Facts marks them "none".
  for (const auto* table : TablesOf(report, section)) Facts(w, *table);
}

void BandCharts(Writer& w, const Report& report, BlitSource tally) {
  // `tally` picks the records or the events of the same figures, so both views share this code.
  // With many runs FiguresShown leaves out the single runs, and BandRuns adds how they spread.
  for (const auto& shown : FiguresShown(report)) Bands(w, shown.who, tally(*shown.figures));
  if (ManyRuns(report)) BandRuns(w, report, tally);
}

void InteropCharts(Writer& w, const Report& report, InteropSource tallies) {
  for (const auto& shown : FiguresShown(report)) Interop(w, shown.who, tallies(*shown.figures));
  // Only needed when the runs are not drawn one by one; otherwise their own charts already show
  // the failures.
  if (ManyRuns(report)) InteropRuns(w, report, tallies);
}

// At most this many runs are named where runs differ or stand out.
constexpr std::size_t kRunsNamed = 5;

// What the events say beside the records: that they agree, or where they
// differ (then their own charts follow).
std::string EventsBeside(const std::vector<Difference>& differences, const Report& report, const char* events,
                         const char* counted) {
  if (differences.empty()) {
    return std::string("The ") + events + " agree with the records: the same " + counted + " in each flush" +
           (report.runs.size() > 1 ? ", run by run." : ".");
  }
  // This branch ends by announcing charts, so the caller has to draw the events' figures right
  // after it whenever `differences` is not empty.
  std::string text = std::string("The ") + events + " differ from the records in " + Grouped(differences.size()) +
                     " of " + Counted(report.runs.size(), "run") + ":";
  for (std::size_t d = 0; d < differences.size() && d < kRunsNamed; ++d) {
    const auto& difference = differences[d];
    text += std::string(d == 0 ? " " : ", ") + RunName(difference.run->run) + " (records " +
            Grouped(difference.records) + " " + counted + " in " + Flushes(difference.recordFlushes) + ", events " +
            Grouped(difference.events) + " in " + Flushes(difference.eventFlushes) + ")";
  }
  // With seven differing runs, five are named and the text goes on with "and 2 more".
  if (differences.size() > kRunsNamed) text += " and " + Grouped(differences.size() - kRunsNamed) + " more";
  return text + ". Their own figures:";
}

// The units of a printable text that may not be split: a character, or an
// escape of the printable rule (\\\\, \\xHH, \\uHHHH, \\UHHHHHHHH).
std::vector<std::string> Units(const std::string& text) {
  // Works on the output of Printable, where a backslash of the original text is doubled, so each
  // backslash met here starts an escape.
  std::vector<std::string> units;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    if (text[at] == '\\' && at + 1 < text.size()) {
      const char kind = text[at + 1];
      length = kind == 'x' ? 4 : kind == 'u' ? 6 : kind == 'U' ? 10 : 2;
    } else {
      while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) ++length;
    }
    units.push_back(text.substr(at, length));
    at += length;
  }
  return units;
}

// A printable text cut to `columns`, with "..." where it was cut: at its end,
// or, `fromStart`, at its beginning.
std::string CutTo(const std::string& text, std::size_t columns, bool fromStart = false) {
  // A text that fits is returned untouched, without dots.
  if (VelmarkTrace::Columns(text) <= columns) return text;
  const auto units = Units(text);
  // Three columns are set aside for the dots. "abcdefgh" cut to 6 keeps three characters:
  // "abc...", or "...fgh" when cut from the start. At three columns or fewer no room is left
  // beside the dots.
  std::size_t room = columns > 3 ? columns - 3 : 0;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::string& unit = units[fromStart ? units.size() - 1 - i : i];
    // Stops at the first unit that does not fit instead of trying narrower ones after it, so the
    // kept text has no holes.
    if (VelmarkTrace::Columns(unit) > room) break;
    room -= VelmarkTrace::Columns(unit);
    kept.push_back(unit);
  }
  std::string out = fromStart ? "..." : "";
  // Units were gathered from the end backwards, so they are put back in reading order.
  if (fromStart) std::reverse(kept.begin(), kept.end());
  for (const auto& unit : kept) out += unit;
  return fromStart ? out : out + "...";
}

// `items`, joined by ", ", as many as fit in `columns` with "and N more"
// after them; at least one, cut to fit.
std::string Fitting(const std::vector<std::string>& items, std::size_t columns) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The tail counts the items after this one, and is empty for the last. It is part of the
    // check, so an item is accepted only if the note about the rest fits as well.
    const std::string more = i + 1 < items.size() ? " and " + Grouped(items.size() - i - 1) + " more" : "";
    const std::string next = (text.empty() ? "" : text + ", ") + items[i];
    if (VelmarkTrace::Columns(next + more) > columns) {
      // This text and tail were already found to fit when the previous item was accepted. With
      // "alpha", "beta", "gamma" in 20 columns, "alpha and 2 more" takes 16 and "alpha, beta and 1
      // more" would take 22, so the first is returned.
      if (i > 0) return text + " and " + Grouped(items.size() - i) + " more";
      // Not even the first item fits: it is cut to what the tail leaves, so the reader still sees
      // part of a name and how many follow.
      const std::size_t room = columns > VelmarkTrace::Columns(more) ? columns - VelmarkTrace::Columns(more) : 0;
      return CutTo(items[i], room) + more;
    }
    text = next;
  }
  return text;
}

// The longest label, "  at or above 60 fps", takes 20 columns, which leaves a gap of two. A longer
// label would push its value out of line.
constexpr std::size_t kLabel = 22;  // the column of the summary's values

void SummaryLine(Writer& w, const std::string& label, const std::string& value) {
  // The padded label goes through Prose as part of the text, with the hang set to the same column,
  // so wrapped values continue under the first one. An empty label continues the block above it.
  w.Prose(PadRight("  " + label, kLabel) + value, 0, kLabel);
}

// The runs of a group of the trend: "1-40" for runs in ascending order
// one after the other, else as ranges cut short.
std::string TrendRuns(const std::vector<std::int64_t>& runs) {
  bool consecutive = true;
  // Checks for steps of exactly one in the given order, since a group holds runs in the report's
  // order, which need not be ascending.
  for (std::size_t r = 1; r < runs.size(); ++r) consecutive = consecutive && runs[r] == runs[r - 1] + 1;
  if (consecutive) return RunRanges(runs);
  const std::string ranges = RunRanges(runs);
  // Keeps the trend table narrow: "1-3 7 9 12-20" has 13 characters and becomes "1-3 ...".
  return ranges.size() <= 12 ? ranges : ranges.substr(0, ranges.find(' ')) + " ...";
}

void Summary(Writer& w, const Report& report) {
  const Headline headline = HeadlineOf(report);
  // The room beside the labels, used to shorten lists so that each takes one line; at least 1, as
  // the subtraction is unsigned.
  const std::size_t room = w.Columns() > kLabel ? w.Columns() - kLabel : 1;
  w.Heading("Summary");
  const BandTally& blits = *headline.blits;
  // A count and its share, the counts of a block aligned.
  const auto share = [](std::uint64_t n, std::uint64_t d, std::size_t digits) {
    return PadLeft(Grouped(n), digits) + "  " + PadLeft(Percent(n, d), 6);
  };
  if (blits.flushes == 0) {
    SummaryLine(w, "frame blits", "none flushed");
  } else {
    const std::uint64_t total = blits.Total();
    // No part has more digits than the total, so padding to the total's width lines up the two
    // counts below it.
    const std::size_t digits = Grouped(total).size();
    SummaryLine(w, "frame blits", Grouped(total) + " band counts in " + Flushes(blits.flushes) + " (records)");
    SummaryLine(w, "at or above " + FastRates(), share(blits.Fast(), total, digits) + " of band counts");
    SummaryLine(w, "below " + SlowRates(), share(blits.Slow(), total, digits) + " of band counts");
  }
  // Stands alone in its block, so its count is given 0 digits and is not padded.
  SummaryLine(w, "interop failures",
              headline.interopTotal == 0 ? "no outcome flushed"
                                         : share(headline.interopFailures, headline.interopTotal, 0) + " of " +
                                               Grouped(headline.interopTotal) + " outcomes (records)");
  SummaryLine(w, "driver resets",
              Counted(headline.resetEvents, "event") + ", " + Counted(headline.resetRecords, "record"));
  SummaryLine(w, "recoveries",
              Counted(headline.recoveryEvents, "event") + ", " + Counted(headline.recoveryRecords, "record"));
  SummaryLine(w, "sessions",
              Grouped(headline.sessions) + " (\"RemoteSession\" records), " +
                  (headline.remoteSessions == 0 ? std::string("none") : Grouped(headline.remoteSessions)) + " remote");
  std::vector<std::string> gpus, drivers;
  for (const auto& [name, framework] : headline.gpus)
    gpus.push_back(Printable(name) + " (" + Printable(framework) + ")");
  for (const auto& [name, version] : headline.drivers) drivers.push_back(Printable(name) + " " + Printable(version));
  const auto listed = [&](const std::vector<std::string>& items) {
    if (items.empty()) return std::string("none reported");
    // The number of items is stated before the list, so it stays known when Fitting leaves some
    // out.
    const std::string count = Grouped(items.size()) + ": ";
    return count + Fitting(items, room > count.size() ? room - count.size() : 1);
  };
  SummaryLine(w, "GPUs", listed(gpus));
  SummaryLine(w, "drivers", listed(drivers));
  std::vector<std::string> display, renderer;
  for (const auto& name : headline.displayFrameworks) display.push_back(Printable(name));
  for (const auto& name : headline.rendererFrameworks) renderer.push_back(Printable(name));
  // Both lists share one line. "display " and "; renderer " take 19 columns, so each list gets
  // half the room less 10: at width 100 the room is 78, each list has 29, and 19 + 58 = 77 fits.
  const std::size_t half = room / 2 > 10 ? room / 2 - 10 : 1;
  SummaryLine(w, "frameworks",
              "display " + (display.empty() ? "none" : Fitting(display, half)) + "; renderer " +
                  (renderer.empty() ? "none" : Fitting(renderer, half)));
  // For a single run the worst runs and the trend would only repeat the figures above.
  if (report.runs.size() < 2) return;

  const WorstRuns worst = WorstOf(report, 3);
  const auto named = [&](const char* what, const std::vector<WorstRun>& runs, bool share) {
    std::vector<std::string> items;
    for (const auto& run : runs) {
      // Shares are shown as percentages of the run's own total; driver resets have no total and
      // are shown as a plain count.
      items.push_back(RunName(run.run->run) + " " + (share ? Percent(run.count, run.total) : Grouped(run.count)));
    }
    const std::string head = std::string(what) + ": ";
    return head + (items.empty() ? "none" : Fitting(items, room > head.size() ? room - head.size() : 1));
  };
  SummaryLine(w, "worst runs", named("below 30 fps", worst.slow, true));
  SummaryLine(w, "", named("interop failures", worst.interop, true));
  SummaryLine(w, "", named("driver resets", worst.resets, false));

  // The trend: its table beside its label, in the column of the values.
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : Trend(report)) {
    const auto& b = row.figures.blitRecords;
    rows.push_back({TrendRuns(row.runs), Percent(b.Fast(), b.Total()), Percent(b.Slow(), b.Total()),
                    Percent(InteropFailures(row.figures), InteropTotal(row.figures)),
                    Grouped(DriverResets(row.figures))});
  }
  // The table is written to a writer of its own, so its first line can take the label before the
  // lines move to the report. It has the same width, as its indent already includes the label
  // column.
  Writer table(w.Columns());
  table.Table({"runs", "60+ fps", "<30 fps", "interop failures", "resets"}, rows, kLabel);
  std::string lines = table.Take();
  // The first line starts with kLabel spaces, so seven of them can be exchanged for the seven
  // characters of the label without shifting the header.
  lines.replace(0, 7, "  trend");
  // Line ends each line with a newline, so the last one is copied too. Going through w.Line avoids
  // Prose, which could wrap the columns.
  for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
    w.Line(lines.substr(at, end - at));
  }
}

// A run's command, script and further facts on one line.
std::string RunFacts(const ReportRun& run) {
  // A run without a command shows "-", so the line still reads as name and value.
  std::string what = RunName(run) + ": " + (run.command.empty() ? "-" : Printable(run.command));
  if (!run.script.empty()) what += "; script " + Printable(run.script);
  // Each fact a name and its value, apart: a value (the script's SHA-256)
  // breaks only where it must.
  for (std::size_t d = 0; d < run.details.size(); ++d) {
    what += (d == 0 ? "; " : ", ") + Printable(run.details[d].first) + " " + Printable(run.details[d].second);
  }
  return what;
}

// The runs: each in a row with what it ran while they are few; grouped by
// what they ran and how they ended when they are many.
void Runs(Writer& w, const Report& report) {
  w.Heading("Runs");
  if (!ManyRuns(report)) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& run : report.runs) {
      rows.push_back({std::to_string(run.run.id), Printable(run.run.started), DurationText(run.run.durationMs),
                      ExitText(run.run), Grouped(run.figures.counters[kLines]), ValueCountsText(run.remoteSession)});
    }
    w.Table({"run", "started (UTC)", "took", "exit", "lines", "remote session"}, rows);
    for (const auto& run : report.runs) w.Prose(RunFacts(run.run), 2, 4);
    return;
  }
  struct Group {
    std::string command, exit;
    std::vector<std::int64_t> runs;
    // Start values that the first run of a group replaces with its own line count, through min and
    // max.
    std::uint64_t fewest = UINT64_MAX, most = 0;
  };
  std::vector<Group> groups;
  std::string first, last;
  for (const auto& run : report.runs) {
    const std::string command = run.run.command + (run.run.script.empty() ? "" : "; script " + run.run.script);
    const std::string exit = ExitText(run.run);
    // Groups are matched on the raw command, script and exit text, and stay in the order in which
    // they first appear. Runs that did the same but ended differently fall into separate groups.
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& g) { return g.command == command && g.exit == exit; });
    // Inserting can move the vector's storage, so the iterator is taken from insert's answer and
    // the old one is not used again.
    if (group == groups.end()) group = groups.insert(groups.end(), Group{command, exit, {}});
    group->runs.push_back(run.run.id);
    const std::uint64_t lines = run.figures.counters[kLines];
    group->fewest = std::min(group->fewest, lines);
    group->most = std::max(group->most, lines);
    // ISO 8601 times in UTC, written alike, sort as text in order of time. An unknown start is
    // empty and would sort before all others, so it is skipped here; for `last` the comparison
    // alone leaves it out.
    if (!run.run.started.empty() && (first.empty() || run.run.started < first)) first = run.run.started;
    if (run.run.started > last) last = run.run.started;
  }
  w.Prose(Grouped(report.runs.size()) + " runs" +
          (first.empty() ? "" : ", started from " + Printable(first) + " to " + Printable(last) + " (UTC)") +
          ", by what they ran and how they ended (--runs LIST shows runs one by one, such as --runs 3,5-9):");
  // Groups are capped at the same number as runs drawn one by one, so the section stays short
  // however varied the commands are.
  for (std::size_t g = 0; g < groups.size() && g < kRunsDrawn; ++g) {
    const auto& group = groups[g];
    w.Prose((group.runs.size() == 1 ? "run " : "runs ") + RunsCell(group.runs) + ": exit " + group.exit + ", " +
                Grouped(group.fewest) + (group.most == group.fewest ? "" : " to " + Grouped(group.most)) +
                (group.most == 1 ? " line; " : " lines; ") + (group.command.empty() ? "-" : Printable(group.command)),
            2, 4);
  }
  if (groups.size() > kRunsDrawn) {
    w.Prose("and " + Grouped(groups.size() - kRunsDrawn) + " more groups (the JSON form has every run)", 2, 4);
  }
}

// One run shown by itself: its facts, its charts and its counters.
void RunDetail(Writer& w, const RunReport& run) {
  // Takes the figures of this one run directly, so the detail looks the same whether the report
  // has few runs or many.
  w.Heading("Run " + std::to_string(run.run.id));
  w.Prose("started " + (run.run.started.empty() ? "-" : Printable(run.run.started)) + " (UTC), took " +
              DurationText(run.run.durationMs) + ", exit " + ExitText(run.run) + ", " +
              Grouped(run.figures.counters[kLines]) + " lines; remote session " +
              (run.remoteSession.empty() ? "-" : ValueCountsText(run.remoteSession)),
          2, 4);
  w.Prose(RunFacts(run.run), 2, 4);
  const std::string who = RunName(run.run);
  w.Prose("Frame blits per fps band (\"frame_blit_time\" records):", 2, 4);
  Bands(w, who, run.figures.blitRecords);
  // The events get a chart only if a count, the flushes or the unrecognised values differ;
  // otherwise it would show the same figures twice.
  if (!(run.figures.blitEvents.counts == run.figures.blitRecords.counts &&
        run.figures.blitEvents.flushes == run.figures.blitRecords.flushes &&
        run.figures.blitEvents.unrecognised == run.figures.blitRecords.unrecognised)) {
    w.Prose("The \"aggregated-blit-performance\" events differ:", 2, 4);
    Bands(w, who, run.figures.blitEvents);
  }
  w.Prose("Display/renderer interop (\"display_renderer_interop\" records):", 2, 4);
  Interop(w, who, run.figures.interopRecords);
  std::vector<std::vector<std::string>> rows;
  // A copy, since the section's list is shared and constant; the display counters are added to it
  // to make one table.
  std::vector<RunCounterIndex> counters = StabilityCounters();
  counters.insert(counters.end(), DisplayCounters().begin(), DisplayCounters().end());
  for (const auto counter : counters) {
    // The counter's enum value is the index of both the label table and the run's counts, so the
    // two must keep the same order.
    rows.push_back({kRunCounterTable[counter].label, Grouped(run.figures.counters[counter])});
  }
  w.Table({"", who}, rows);
}

}  // namespace

// Writes the sections in reading order: the summary, the charts, the inventory, the counters, the
// runs, and last the runs asked for in detail. The width is used as given; it must exceed the
// title and the run count, because the room for the store name is an unsigned difference. The
// minimum of 80 leaves ample space.
std::string TextReport(const Report& report, std::size_t width, const ReportShow& show) {
  Writer w(width);
  // The title takes one line, so that the summary fits one screen: a long
  // store name loses its beginning.
  const std::string runs = ": " + Counted(report.runs.size(), "run");
  const std::string title = "Velmark report on ";
  // The run count is measured first and the store name gets what is left, so the count stays
  // visible. For a path the end is kept, as it tells more than the beginning.
  w.Line(title + CutTo(Printable(report.store), width - title.size() - runs.size(), true) + runs);
  Summary(w, report);

  // Starts with a space because it is appended to a finished sentence in two sections; it is empty
  // when the runs are drawn one by one.
  const std::string manyRuns = ManyRuns(report)
                                   ? " With " + Grouped(report.runs.size()) +
                                         " runs, too many to draw one by one, all runs together come first, then "
                                         "how the runs spread and the runs that stand out."
                                   : "";
  w.Heading("Frame blits per fps band");
  w.Prose(
      "From the \"frame_blit_time\" usage-logger records: a flush records each count once. A blit time on a "
      "band boundary counts in both bands, so the shares are of band counts, not of frames." +
      manyRuns);
  BandCharts(w, report, BlitRecords);
  // Worked out once and used twice: for the sentence that compares events with records, and to
  // decide whether the events get charts of their own.
  const auto blitDifferences = BlitDifferences(report);
  w.Line("");
  w.Prose(EventsBeside(blitDifferences, report, "\"aggregated-blit-performance\" events", "band counts"));
  if (!blitDifferences.empty()) {
    w.Prose(
        "A flush that cannot write its record sends its counts again with the next flush, so events may repeat "
        "counts.");
    BandCharts(w, report, BlitEvents);
  }

  w.Heading("Display/renderer interop");
  w.Prose(
      "From the \"display_renderer_interop\" usage-logger records, per display and renderer framework; failures "
      "are " +
      FailureOutcomes() + "." + manyRuns);
  InteropCharts(w, report, InteropRecords);
  const auto interopDifferences = InteropDifferences(report);
  w.Line("");
  w.Prose(EventsBeside(interopDifferences, report, "\"aggregated-display-renderer-interaction\" events", "outcomes"));
  // Drawn only after a sentence that announced these figures; when events and records agree, the
  // charts above stand for both.
  if (!interopDifferences.empty()) InteropCharts(w, report, InteropEvents);

  w.Heading("GPU inventory");
  w.Prose("Each distinct report, with the runs that made it and how many records, events or markers carried it.");
  SectionTables(w, report, "inventory");

  w.Heading("Stability");
  Counters(w, report, StabilityCounters());
  SectionTables(w, report, "stability");

  w.Heading("Display");
  Counters(w, report, DisplayCounters());
  SectionTables(w, report, "display");

  Runs(w, report);
  // Comes in the report's order, not in that of the list given, and adds nothing when no run was
  // named.
  for (const auto* run : DetailRuns(report, show.detail)) RunDetail(w, *run);
  return w.Take();
}

}  // namespace velmark_host

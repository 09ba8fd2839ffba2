// The report as one self-contained HTML page: inline CSS and SVG, no script,
// no font or image fetched, readable from a phone (420 px: tables reflow to
// one cell a line, chart labels stay text of the page) to a laptop, and
// printable. The bands' colours stay apart for the three kinds of colour
// blindness. Every chart
// is followed by a table of its numbers, and every chart element carries its
// count in a data-count attribute and a title. Texts from the store are made
// printable and escaped, so nothing in them becomes markup.

#include <algorithm>

#include "VelmarkTrace/Printable.h"
#include "report/ReportRender.h"

namespace velmark_host {

using VelmarkTrace::Printable;

namespace {

// Escapes a text for an element's content or a quoted attribute value.
std::string Escape(const std::string& text) {
  // Each character is looked at once, so the ampersands of the entities written here are not
  // escaped again. A second call on the result would do that: "&" becomes "&amp;", then
  // "&amp;amp;". A text must therefore be escaped exactly once on its way to the page. Both kinds
  // of quote are covered, so the result fits an attribute in either.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A text from the store, fit for the page.
std::string Store(const std::string& bytes) { return Escape(Printable(bytes)); }

// hundredths as "12.34", from integers.
std::string Fixed2(std::uint64_t hundredths) {
  // The fraction is padded to two digits: 1205 gives "12.05" and 7 gives "0.07". Without the zero
  // they would read "12.5" and "0.7", and a bar would be drawn at the wrong place.
  std::string fraction = std::to_string(hundredths % 100);
  fraction.insert(0, 2 - fraction.size(), '0');
  return std::to_string(hundredths / 100) + "." + fraction;
}

// count / total of `width` pixels, in hundredths of a pixel, rounded.
std::uint64_t Scaled(std::uint64_t count, std::uint64_t total, std::uint64_t width) {
  // No total means no width, and the test also keeps the division below from dividing by zero.
  // Adding half the divisor rounds to the nearest hundredth: 1 of 3 on a width of 520 is (104000 +
  // 3) / 6 = 17333, that is 173.33. The product has to fit in 64 bits, which at this width holds
  // for counts up to about 1.77e14.
  if (total == 0) return 0;
  return (count * width * 100 * 2 + total) / (2 * total);
}

// The colour classes are reached by built names: StackedChart joins a prefix (b for bands, o for
// outcomes, s for the spread) and the segment's index. A further band or outcome needs its own
// rule here, or its segment gets SVG's default black. On narrow screens the table head is moved
// out of sight and each cell prints its data-label first, so the labels written by Table and these
// rules depend on each other.
const char kStyle[] = R"css(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  margin: 0 auto; max-width: 72rem; padding: 1rem 1.5rem 3rem; color: #1f2328; background: #fff; line-height: 1.4; }
h1 { font-size: 1.6rem; margin: 0.5rem 0 0.25rem; }
h2 { font-size: 1.25rem; margin: 2rem 0 0.5rem; border-bottom: 1px solid #d0d7de; padding-bottom: 0.2rem; }
h3 { font-size: 1.05rem; margin: 1.25rem 0 0.4rem; }
p.note { color: #57606a; margin: 0.25rem 0 0.75rem; max-width: 60rem; }
nav ul { list-style: none; padding: 0; margin: 0.5rem 0; display: flex; flex-wrap: wrap; gap: 0.25rem 1rem; }
table { border-collapse: collapse; margin: 0.25rem 0 1rem; font-size: 0.85rem; }
caption { text-align: left; font-weight: 600; padding: 0.2rem 0; }
th, td { border: 1px solid #d0d7de; padding: 0.2rem 0.45rem; text-align: left; vertical-align: top;
  overflow-wrap: break-word; }
th { background: #f6f8fa; }
td.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.t { white-space: nowrap; }
small { color: #57606a; }
.scroll { overflow-x: auto; }
caption, p, li, h1, h2, h3, .clabel { overflow-wrap: anywhere; }
figure.chart { margin: 0.5rem 0; max-width: 60rem; }
figure.chart figcaption { font-weight: 600; margin-bottom: 0.3rem; }
.crow { display: grid; grid-template-columns: minmax(6rem, 13rem) minmax(0, 1fr) 5rem; gap: 0 0.5rem;
  align-items: center; font-size: 0.85rem; margin: 0.15rem 0; }
.ctotal { text-align: right; font-variant-numeric: tabular-nums; }
svg.bar { display: block; width: 100%; height: 18px; }
svg.bar .empty { fill: #f6f8fa; stroke: #d0d7de; }
.legend { list-style: none; padding: 0; margin: 0.25rem 0 0.75rem; display: flex; flex-wrap: wrap; gap: 0.2rem 0.9rem;
  font-size: 0.8rem; }
.legend svg { width: 0.8rem; height: 0.8rem; vertical-align: -0.1rem; margin-right: 0.25rem; }
.b0 { fill: #08306b; } .b1 { fill: #4036dc; } .b2 { fill: #7263a0; } .b3 { fill: #489399; }
.b4 { fill: #9b8c03; } .b5 { fill: #8b4d00; } .b6 { fill: #dc6955; } .b7 { fill: #b90047; }
.b8 { fill: #720803; } .b9 { fill: #4d0013; }
.o0 { fill: #08306b; } .o1 { fill: #4a86b0; } .o2 { fill: #7f36cf; } .o3 { fill: #b87e03; }
.o4 { fill: #d8405b; } .o5 { fill: #4d0013; }
.s0 { fill: #2171b5; }
#summary h2 { margin-top: 1rem; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(15rem, 1fr)); gap: 0.4rem 0.6rem;
  margin: 0.4rem 0; }
.card { border: 1px solid #d0d7de; border-radius: 6px; padding: 0.3rem 0.6rem; font-size: 0.85rem; }
.card .big { font-size: 1.3rem; font-weight: 600; font-variant-numeric: tabular-nums; margin-right: 0.3rem; }
.card .more { display: block; }
ul.worst { margin: 0.3rem 0; padding-left: 1.2rem; font-size: 0.85rem; }
.trend { display: grid; grid-template-columns: repeat(5, auto); justify-content: start; gap: 0 1.2rem;
  font-size: 0.85rem; font-variant-numeric: tabular-nums; margin: 0.3rem 0; }
.trend .h { font-weight: 600; }
.trend .n { text-align: right; }
.hash { display: inline-block; max-width: 100%; overflow-x: auto; white-space: nowrap; vertical-align: bottom;
  font-family: ui-monospace, "Cascadia Mono", Menlo, Consolas, monospace; }
details.runs > summary { cursor: pointer; font-weight: 600; margin: 0.3rem 0; }
@media (max-width: 40rem) {
  body { padding: 0.75rem 0.75rem 2rem; }
  .cards { grid-template-columns: minmax(0, 1fr); gap: 0.2rem; }
  .card { border: 0; padding: 0; }
  .card .big { font-size: 1.05rem; display: inline-block; min-width: 3.7rem; }
  .card .more { display: inline; }
  ul.worst { padding-left: 1rem; }
  .trend { gap: 0 0.6rem; }
  .crow { grid-template-columns: minmax(0, 1fr) 4.5rem; }
  .clabel { grid-column: 1 / -1; }
  .scroll { overflow-x: visible; }
  table, thead, tbody, tr, th, td, caption { display: block; width: 100%; }
  table { border: 0; }
  thead tr { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); }
  tr { border: 1px solid #d0d7de; margin: 0 0 0.5rem; }
  th, td { border: 0; border-top: 1px solid #eaeef2; text-align: left; overflow-wrap: anywhere; }
  td.n { text-align: left; white-space: normal; }
  tbody th[data-label]::before, td[data-label]::before { content: attr(data-label) ": "; font-weight: 600; }
}
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  nav { display: none; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  h2 { break-after: avoid; }
  table, figure { break-inside: avoid; }
  .scroll { overflow: visible; }
}
)css";

// This sets the coordinates and not the size on screen: the style stretches the bar to its grid
// column, and preserveAspectRatio="none" lets the width change without the height.
constexpr std::uint64_t kChartBars = 520;  // user units of a full bar

// One row of a chart, one count per segment. The position in counts selects the segment's name,
// key and colour, so a row must not hold more counts than the chart has names and keys, and the
// order must be theirs.
struct ChartRow {
  std::string label;  // printable, not yet escaped
  std::string key;    // data-row value, escaped
  std::vector<std::uint64_t> counts;
};

// A horizontal bar per row: each segment one band or outcome, as wide as its
// share of the row's total, or, with `scaleTo`, the row's total as wide as
// its share of that. Labels and totals are text of the page beside the bar,
// so they keep their size at any width; a label wraps rather than being cut.
void StackedChart(std::string& out, const std::string& id, const std::string& title, const std::vector<ChartRow>& rows,
                  const std::vector<std::string>& segmentNames, const std::vector<std::string>& segmentKeys,
                  const char* classPrefix, std::uint64_t scaleTo = 0) {
  // The id, title, segment names, segment keys and row keys go into the markup as they are, so
  // callers pass them already fit for it. The row's label is the exception and is escaped below.
  out += "<figure class=\"chart\" id=\"" + id + "\" data-chart=\"" + id + "\"><figcaption id=\"" + id + "-title\">" +
         title + "</figcaption>";
  for (const auto& row : rows) {
    const std::string label = Escape(row.label);
    std::uint64_t total = 0;
    for (auto count : row.counts) total += count;
    // With scaleTo the bars can be compared by length: totals of 3, 6 and 1 with a scale of 6 fill
    // a half, the whole and a sixth. It should be at least the largest total, or a bar would run
    // past its frame. With 0, each row that has counts fills its whole bar and shows shares alone.
    const std::uint64_t full = scaleTo != 0 ? scaleTo : total;
    out += "<div class=\"crow\" data-row=\"" + row.key + "\" data-total=\"" + std::to_string(total) +
           "\"><span class=\"clabel\">" + label + "</span><svg class=\"bar\" viewBox=\"0 0 " +
           std::to_string(kChartBars) + " 18\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" + label + ": " +
           Grouped(total) + "\" xmlns=\"http://www.w3.org/2000/svg\">";
    // A row without counts still gets a bar, an outlined empty one, so it stays visible as counted
    // and empty and does not look forgotten.
    if (total == 0) {
      out += "<rect class=\"empty\" x=\"0\" y=\"0\" width=\"" + std::to_string(kChartBars) +
             "\" height=\"18\"><title>" + label + ": nothing counted</title></rect>";
    } else {
      std::uint64_t before = 0;
      for (std::size_t s = 0; s < row.counts.size(); ++s) {
        const std::uint64_t count = row.counts[s];
        // An empty segment draws nothing, but the index still moves on, so the segments after it
        // keep their own colour, name and key.
        if (count == 0) continue;
        // Both edges are rounded from running sums and the width is their difference, so
        // neighbours meet without a gap or an overlap. Counts of 1, 1 and 1 give the edges 0.00,
        // 173.33, 346.67 and 520.00, with widths of 173.33, 173.34 and 173.33. Rounding each width
        // by itself would add up to 519.99.
        const std::uint64_t x0 = Scaled(before, full, kChartBars);
        const std::uint64_t x1 = Scaled(before + count, full, kChartBars);
        before += count;
        out += "<rect class=\"" + std::string(classPrefix) + std::to_string(s) + "\" data-segment=\"" + segmentKeys[s] +
               "\" data-count=\"" + std::to_string(count) + "\" x=\"" + Fixed2(x0) + "\" y=\"0\" width=\"" +
               Fixed2(x1 - x0) + "\" height=\"18\"><title>" + label + ": " + segmentNames[s] + ": " + Grouped(count) +
               " (" + Percent(count, total) + ")</title></rect>";
      }
    }
    out += "</svg><span class=\"ctotal\">" + Grouped(total) + "</span></div>";
  }
  out += "</figure>";
  // With a single segment there is nothing to tell apart, so the chart of the runs' spread has no
  // legend.
  if (segmentNames.size() < 2) return;
  out += "<ul class=\"legend\" aria-hidden=\"true\">";
  // The legend is built from the names and not from the rows, so a segment without any count is
  // listed too and the legend does not change with the data.
  for (std::size_t s = 0; s < segmentNames.size(); ++s) {
    out += "<li><svg viewBox=\"0 0 10 10\"><rect class=\"" + std::string(classPrefix) + std::to_string(s) +
           "\" width=\"10\" height=\"10\"/></svg>" + segmentNames[s] + "</li>";
  }
  out += "</ul>";
}

// The text of a column name without its markup, for a cell's data-label.
std::string PlainLabel(const std::string& html) {
  // The order of the three tests drops both brackets: "<" switches copying off before it would be
  // copied, and ">" switches it on again after it was passed over. "Ab<wbr>Cd" becomes "AbCd".
  // Entities such as "&ge;" are kept, as they are valid in the attribute the result goes into.
  std::string out;
  bool inTag = false;
  for (char c : html) {
    if (c == '<') inTag = true;
    if (!inTag) out += c;
    if (c == '>') inTag = false;
  }
  return out;
}

// A table of escaped cells; the caption names it, or, when empty, the
// element `labelledBy`.
void Table(std::string& out, const std::string& caption, const std::vector<std::string>& columns,
           const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& numeric,
           const std::string& id = "", const std::string& labelledBy = "") {
  // Nothing is escaped here: the caption, column names and cells may hold markup of their own,
  // such as line breaks and small text, so each caller escapes what comes from the store. A row
  // must not have more cells than there are columns, because every cell looks up its column's
  // label by position.
  out += "<div class=\"scroll\"><table";
  if (!id.empty()) out += " id=\"" + id + "\"";
  if (!labelledBy.empty()) out += " aria-labelledby=\"" + labelledBy + "\"";
  out += ">";
  if (!caption.empty()) out += "<caption>" + caption + "</caption>";
  out += "<thead><tr>";
  for (const auto& column : columns) out += "<th scope=\"col\">" + column + "</th>";
  out += "</tr></thead><tbody>";
  std::vector<std::string> labels;
  // The labels are made once and reused for every row. They repeat the column name in each cell
  // for the narrow layout, where the head of the table is not seen.
  for (const auto& column : columns) labels.push_back(" data-label=\"" + PlainLabel(column) + "\"");
  for (const auto& row : rows) {
    out += "<tr>";
    for (std::size_t c = 0; c < row.size(); ++c) {
      // The first cell names its row and becomes a row header, so screen readers announce it with
      // the other cells; the first entry of numeric has no effect for that reason.
      if (c == 0) {
        out += "<th scope=\"row\"" + labels[c] + ">" + row[c] + "</th>";
      } else {
        // numeric may be shorter than the row or empty, and columns it does not reach are set as
        // text. FactSection passes an empty list for this.
        out += numeric.size() > c && numeric[c] ? "<td class=\"n\"" + labels[c] + ">" : "<td" + labels[c] + ">";
        out += row[c] + "</td>";
      }
    }
    out += "</tr>";
  }
  out += "</tbody></table></div>";
}

// "120-240 fps (4.17 to 8.33 ms a blit)"; the first band from 0 ms and the
// last up to the longest time counted.
std::vector<std::string> BandNames() {
  // Cuts each band's record key at "___" into its lower and upper time, so "A___B" becomes "A to B
  // ms". The first band drops its lower bound and the last its upper one, giving "up to B ms" and
  // "A ms or more". Every key must contain the separator, as a failed search is not handled here.
  // The result goes into the chart unescaped.
  std::vector<std::string> names;
  for (std::size_t b = 0; b < kFrameBands; ++b) {
    const std::string range = kFrameBandTable[b].recordKey;
    const std::size_t cut = range.find("___");
    const std::string from = range.substr(0, cut), to = range.substr(cut + 3);
    const std::string ms = b == 0                 ? "up to " + to + " ms"
                           : b + 1 == kFrameBands ? from + " ms or more"
                                                  : from + " to " + to + " ms";
    names.push_back(std::string(kFrameBandTable[b].name) + " (" + ms + " a blit)");
  }
  return names;
}

// The event keys serve as data-segment values in charts drawn from records as well, so a band is
// marked alike whichever source was counted. The order is that of BandNames, since StackedChart
// pairs the two by index.
std::vector<std::string> BandKeys() {
  std::vector<std::string> keys;
  for (const auto& band : kFrameBandTable) keys.push_back(band.eventKey);
  return keys;
}

// Explains why single runs are absent from the charts below it. The callers test ManyRuns first,
// because the text would be untrue for a report that draws each run.
std::string ManyRunsNote(const Report& report) {
  return "<p class=\"note\">" + Grouped(report.runs.size()) +
         " runs are too many to draw one by one: shown are all runs together, how the runs spread, and the " +
         std::to_string(kTopRuns) + " runs that stand out; the JSON form has every run.</p>";
}

// With many runs: how they spread over their share at or above 60 fps, and
// the runs with the largest share below 30 fps.
void BandRuns(std::string& out, const Report& report, const std::string& id, BlitSource tally) {
  // Each bucket becomes a row with one count, the number of runs in it. The fullest bucket sets
  // the scale, so the bars form a histogram; scaled by their own totals, all buckets with any run
  // would be equally long. If every bucket is empty the scale is 0 and the rows are drawn as empty
  // bars.
  const auto spread = BandSpread(report, tally);
  std::vector<ChartRow> rows;
  std::uint64_t largest = 0;
  for (std::size_t bucket = 0; bucket < spread.size(); ++bucket) {
    rows.push_back({SpreadLabel(bucket), std::to_string(bucket), {spread[bucket]}});
    largest = std::max(largest, spread[bucket]);
  }
  StackedChart(out, id + "-spread", "Runs by their share of band counts at or above " + FastRates(), rows, {"runs"},
               {"runs"}, "s", largest);
  std::vector<std::vector<std::string>> cells;
  for (const auto* run : SlowestRuns(report, tally)) {
    const auto& t = tally(run->figures);
    cells.push_back(
        {Escape(RunName(run->run)), Grouped(t.Total()), Percent(t.Fast(), t.Total()), Percent(t.Slow(), t.Total())});
  }
  // Without a run to name, the table is left out and the chart of the spread stands alone.
  if (cells.empty()) return;
  Table(out, "The runs with the largest share of band counts below " + SlowRates(),
        {"run", "band counts", "share at or above " + FastRates(), "share below " + SlowRates()}, cells,
        {false, true, true, true}, id + "-slowest");
}

// Draws one source of blit counts as a chart and a table. HtmlReport calls it for the records and,
// when they differ, again for the events; the id's prefix keeps the elements of the two calls
// apart on the page.
void BlitSection(std::string& out, const Report& report, bool records) {
  const auto tally = records ? BlitRecords : BlitEvents;
  const std::string id = records ? "blit-records" : "blit-events";
  const auto shown = FiguresShown(report);
  std::vector<ChartRow> rows;
  // The chart rows and the table lines come from the same list, so each bar has its numbers below
  // it. The name stays unescaped here because StackedChart escapes it, while the table line
  // further down escapes it itself.
  for (const auto& figures : shown) {
    const auto& t = tally(*figures.figures);
    rows.push_back({figures.who, figures.key, std::vector<std::uint64_t>(t.counts.begin(), t.counts.end())});
  }
  const std::string source =
      records ? "&quot;frame_blit_time&quot; records" : "&quot;aggregated-blit-performance&quot; events";
  StackedChart(out, id,
               std::string("Frame blits per fps band, ") + (ManyRuns(report) ? "over all runs" : "per run") +
                   ", from the " + source,
               rows, BandNames(), BandKeys(), "b");
  // The combined figures hide how single runs behave, so their spread and the slowest of them
  // follow the chart.
  if (ManyRuns(report)) {
    BandRuns(out, report, id, tally);
    rows.clear();
  }

  std::vector<std::string> columns = {"run", "flushes"};
  for (const auto& band : kFrameBandTable) {
    std::string rates = band.name;
    // Keeps what precedes the first space, so "120-240 fps" heads its column as "120-240"; a name
    // without a space is kept whole. Short heads matter here, as every band takes a column.
    columns.push_back(rates.substr(0, rates.find(' ')));
  }
  columns.insert(columns.end(), {"total", "&ge; " + FastRates(), "&lt; " + SlowRates()});
  std::vector<std::vector<std::string>> cells;
  // Builds one table line in the order of the columns above: name, flushes, one cell per band, the
  // total, then the fast and slow shares. A change to one of these lists needs the same change in
  // the other. The name must arrive escaped.
  const auto line = [&](const std::string& who, const BandTally& t) {
    std::vector<std::string> row = {who, Grouped(t.flushes)};
    // The count with its share of the line's own total below it. Percent receives the total even
    // when it is 0, for a run that flushed nothing.
    const auto share = [&](std::uint64_t n) { return Grouped(n) + "<br><small>" + Percent(n, t.Total()) + "</small>"; };
    for (const auto& band : BandCounts(t)) row.push_back(share(band.count));
    row.push_back(Grouped(t.Total()));
    row.push_back(share(t.Fast()));
    row.push_back(share(t.Slow()));
    cells.push_back(std::move(row));
  };
  for (const auto& figures : shown) line(Escape(figures.who), tally(*figures.figures));
  // The caption's sentence about frames is chosen from the tally over all runs, also when the
  // table has a line per run, so one run with neighbouring bands in use can change it for the
  // whole table.
  const auto& all = tally(report.all);
  Table(out,
        "Frame blits per fps band from the " + source + ": count and share of band counts in each band. " +
            (all.FramesKnown() ? "No two neighbouring bands both hold counts, so each count is one frame and the "
                                 "shares are also shares of frames."
                               : "A blit on a band boundary counts in both bands, so shares of frames are not known."),
        columns, cells, std::vector<bool>(columns.size(), true), id + "-table");
}

// Draws one source of interop outcomes. A run may use several pairs of display and renderer
// framework, so it can have several rows, which share the run's key in data-row and differ in
// their label.
void InteropSection(std::string& out, const Report& report, bool records) {
  const InteropSource tallies = records ? InteropRecords : InteropEvents;
  const std::string id = records ? "interop-records" : "interop-events";
  std::vector<ChartRow> rows;
  std::vector<std::vector<std::string>> cells;
  const auto add = [&](const std::string& who, const std::string& key, const std::vector<InteropTally>& list) {
    for (const auto& t : list) {
      // The label is made printable but not escaped, because StackedChart does that; escaping it
      // here too would show entities as text. The cells below go into the table as they are and
      // therefore use Store and Escape.
      rows.push_back({who + ": " + Printable(t.display) + " / " + Printable(t.renderer), key,
                      std::vector<std::uint64_t>(t.counts.begin(), t.counts.end())});
      std::vector<std::string> row = {Escape(who), Store(t.display), Store(t.renderer), Grouped(t.flushes)};
      // OutcomeCounts has to give the outcomes in the order of kInteropOutcomeTable, from which
      // the column heads are made.
      for (const auto& outcome : OutcomeCounts(t)) row.push_back(Grouped(outcome.count));
      row.push_back(Grouped(t.Total()));
      row.push_back(Grouped(t.Failures()) + " (" + Percent(t.Failures(), t.Total()) + ")");
      cells.push_back(std::move(row));
    }
  };
  for (const auto& figures : FiguresShown(report)) add(figures.who, figures.key, tallies(*figures.figures));
  const std::string source = records ? "&quot;display_renderer_interop&quot; records"
                                     : "&quot;aggregated-display-renderer-interaction&quot; events";
  // Without a row there is neither chart nor table, just a sentence naming the source, so the
  // reader can tell that nothing was flushed from a chart that went missing.
  if (rows.empty()) {
    out += "<p>No interop outcome was flushed (" + source + ").</p>";
    return;
  }
  std::vector<std::string> names, keys;
  // The names carry the mark of a failure for the legend and the titles, while the keys stay plain
  // for the data-segment attribute. Both follow the table's order, which is also the order of the
  // counts.
  for (const auto& outcome : kInteropOutcomeTable) {
    names.push_back(std::string(outcome.recordKey) + (outcome.failure ? " (failure)" : ""));
    keys.push_back(outcome.recordKey);
  }
  StackedChart(out, id, "Interop outcomes per run and framework pair, from the " + source, rows, names, keys, "o");
  std::vector<std::string> columns = {"run", "display", "renderer", "flushes"};
  for (const auto& outcome : kInteropOutcomeTable) {
    // Long names may break where a word inside them starts.
    std::string name;
    for (const char* c = outcome.recordKey; *c != 0; ++c) {
      // The first letter is left out, since a break before it would be of no use: "SharedSurface"
      // becomes "Shared<wbr>Surface". The tag does not reach the data-label attribute, as
      // PlainLabel removes it there.
      if (c != outcome.recordKey && *c >= 'A' && *c <= 'Z') name += "<wbr>";
      name += *c;
    }
    columns.push_back(name);
  }
  columns.insert(columns.end(), {"total", "failures"});
  std::vector<bool> numeric(columns.size(), true);
  // The display and renderer columns hold names and are aligned as text; the columns after them
  // hold figures.
  numeric[1] = numeric[2] = false;
  Table(out, "Interop outcomes from the " + source, columns, cells, numeric, id + "-table");
  // With few runs the table above already shows each of them. With many it shows the sums, so the
  // runs behind the failures are named separately.
  if (!ManyRuns(report)) return;
  std::vector<std::vector<std::string>> top;
  for (const auto& entry : MostFailingRuns(report, tallies)) {
    top.push_back(
        {Escape(RunName(entry.run->run)), Store(entry.tally->display), Store(entry.tally->renderer),
         Grouped(entry.tally->Total()),
         Grouped(entry.tally->Failures()) + " (" + Percent(entry.tally->Failures(), entry.tally->Total()) + ")"});
  }
  // Said in words, because a missing table could be taken for a missing evaluation.
  if (top.empty()) {
    out += "<p class=\"note\">No run has an interop failure.</p>";
    return;
  }
  Table(out, "The runs and framework pairs with the most failures",
        {"run", "display", "renderer", "outcomes", "failures"}, top, {false, false, false, true, true},
        id + "-most-failures");
}

// The runs a fact was seen in, as ranges; a long list folded in a details
// element.
std::string RunsCell(const std::vector<std::int64_t>& runs) {
  const std::string ranges = RunRanges(runs);
  // The length of the text decides, not the number of runs: many consecutive runs make one short
  // range and stay in the open, while a few dozen scattered ones are folded behind their count.
  if (ranges.size() <= 40) return ranges;
  return "<details><summary>" + Grouped(runs.size()) + " runs</summary>" + ranges + "</details>";
}

// Tables with more value columns are shown turned, to fit the page.
constexpr std::size_t kWideTable = 9;

// Writes one table of facts under its own heading. The heading names the table through
// aria-labelledby, so the caption is passed empty; the id with "-title" must be the same in both
// places.
void FactSection(std::string& out, const FactTable& table) {
  const std::string id = std::string("table-") + table.id;
  out += "<h3 id=\"" + id + "-title\">" + Escape(table.title) + "</h3>";
  if (table.rows.empty()) {
    out += "<p class=\"note\">None reported.</p>";
    return;
  }
  // The order is the number, the facts, the runs, then the counts, and the loop below fills the
  // cells in the same order. CountColumns and CountsOf have to agree in length and order, or a
  // count would stand under the wrong head.
  std::vector<std::string> columns = {"#"};
  for (const char* column : table.columns) columns.push_back(Escape(ColumnTitle(column)));
  columns.push_back("in runs");
  for (const char* column : table.CountColumns()) columns.push_back(column);
  std::vector<std::vector<std::string>> rows;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    // Numbers start at 1 and identify a report in both layouts: as the row's head here, and as
    // "#1", "#2" over the columns when the table is turned.
    std::vector<std::string> cells = {std::to_string(r + 1)};
    for (const auto& cell : row.cells) {
      // A number written with every digit of its double is shown rounded,
      // the exact text in its tooltip.
      const std::string rounded = RoundedNumber(cell);
      cells.push_back(rounded == cell ? Store(cell)
                                      : "<span title=\"" + Store(cell) + "\">" + Store(rounded) + "</span>");
    }
    cells.push_back(RunsCell(row.runs));
    for (const auto count : table.CountsOf(row)) cells.push_back(Grouped(count));
    rows.push_back(std::move(cells));
  }
  // Counts the facts alone, not the number, the runs and the counts that are added around them.
  // Nine facts still give an upright table; ten turn it.
  if (table.columns.size() <= kWideTable) {
    Table(out, "", columns, rows, {}, id, id + "-title");
    return;
  }
  // A wide table is turned: one column per report, one row per value.
  std::vector<std::vector<std::string>> turned;
  // Starts at 1 because column 0, the number, becomes the head of the turned table. Two reports
  // with 12 columns give 11 lines of three cells: the value's name and one cell for each report.
  // This relies on each row having as many cells as there are columns.
  for (std::size_t c = 1; c < columns.size(); ++c) {
    std::vector<std::string> line = {columns[c]};
    for (const auto& row : rows) line.push_back(row[c]);
    turned.push_back(std::move(line));
  }
  std::vector<std::string> reports = {"value"};
  for (const auto& row : rows) reports.push_back("#" + row[0]);
  Table(out, "", reports, turned, {}, id, id + "-title");
}

// Shows the same counters in one of two shapes: a column per run while the runs are few, or a line
// of totals and extremes when ManyRuns says there are too many for columns.
void CounterTable(std::string& out, const Report& report, const std::string& caption,
                  const std::vector<RunCounterIndex>& counters) {
  const auto counts = CounterRows(report, counters);
  if (ManyRuns(report)) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& counter : counts) {
      const auto& spread = counter.spread;
      // mostIn is null when there is no run to name, and the cell then shows a dash.
      rows.push_back({Escape(counter.counter->label), Grouped(counter.all), Grouped(spread.runsWithAny),
                      Grouped(spread.most), spread.mostIn == nullptr ? "-" : Escape(RunName(spread.mostIn->run))});
    }
    Table(out, caption + ", over the runs", {"count", "all runs", "runs with any", "most in a run", "in"}, rows,
          {false, true, true, true, false});
    return;
  }
  std::vector<std::string> columns = {"count"};
  for (const auto& run : report.runs) columns.push_back(Escape(RunName(run.run)));
  columns.push_back("all runs");
  std::vector<std::vector<std::string>> rows;
  for (const auto& counter : counts) {
    std::vector<std::string> row = {Escape(counter.counter->label)};
    // The heads were taken from report.runs, so perRun must hold one count for each of those runs
    // in the same order.
    for (const auto count : counter.perRun) row.push_back(Grouped(count));
    row.push_back(Grouped(counter.all));
    rows.push_back(std::move(row));
  }
  Table(out, caption, columns, rows, std::vector<bool>(columns.size(), true));
}

// At most this many items are named in a card or a line of the summary.
constexpr std::size_t kNamed = 3;

// Escaped `items`, at most kNamed of them, then "and N more".
std::string Named(const std::vector<std::string>& items) {
  // Five items give "a, b, c and 2 more", three give "a, b, c", and none gives an empty text,
  // which callers replace with "none" where it would look odd.
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < kNamed; ++i) out += (i == 0 ? "" : ", ") + items[i];
  if (items.size() > kNamed) out += " and " + Grouped(items.size() - kNamed) + " more";
  return out;
}

// Writes one figure of the summary: the large number, what it counts and, unless empty, a smaller
// line. The texts are inserted as they are, so names from the store must be escaped before, as
// Summary does with Store.
void Card(std::string& out, const char* id, const std::string& big, const std::string& what, const std::string& small) {
  out += std::string("<div class=\"card\" id=\"") + id + "\"><span class=\"big\">" + big + "</span>" + what;
  if (!small.empty()) out += " <small class=\"more\">" + small + "</small>";
  out += "</div>";
}

// The headline, first on the page: the figures an engineer looks for, the
// runs with the worst of them and, for several runs, their trend.
void Summary(std::string& out, const Report& report) {
  const Headline headline = HeadlineOf(report);
  out += "<section id=\"summary\" aria-labelledby=\"summary-title\"><h2 id=\"summary-title\">Summary</h2>";
  out += "<div class=\"cards\">";
  const BandTally& blits = *headline.blits;
  const std::uint64_t total = blits.Total();
  // Shared by the cards for fast and slow blits, which put their own count in front: 120 fast of
  // 400 begins "120 of 400 band counts". Without a flush there is no count to put in front, and
  // the text stands alone.
  const std::string ofBands =
      blits.flushes == 0 ? "nothing flushed"
                         : " of " + Grouped(total) + " band counts in " + Flushes(blits.flushes) + " (records)";
  Card(out, "summary-fast", Percent(blits.Fast(), total), "at or above " + FastRates(),
       blits.flushes == 0 ? ofBands : Grouped(blits.Fast()) + ofBands);
  Card(out, "summary-slow", Percent(blits.Slow(), total), "below " + SlowRates(),
       blits.flushes == 0 ? ofBands : Grouped(blits.Slow()) + ofBands);
  Card(out, "summary-interop", Percent(headline.interopFailures, headline.interopTotal), "interop failures",
       headline.interopTotal == 0
           ? "no outcome flushed"
           : Grouped(headline.interopFailures) + " of " + Grouped(headline.interopTotal) + " outcomes (records)");
  // Events and records both report driver resets, so the larger tally is shown and not the sum: 3
  // events and 2 records give 3. The small line has both numbers, so a disagreement stays visible.
  const std::uint64_t resets = std::max(headline.resetEvents, headline.resetRecords);
  Card(out, "summary-resets", Grouped(resets), Noun(resets, "driver reset", "driver resets"),
       Counted(headline.resetEvents, "event") + ", " + Counted(headline.resetRecords, "record") + "; recoveries " +
           Counted(headline.recoveryEvents, "event") + ", " + Counted(headline.recoveryRecords, "record"));
  Card(out, "summary-sessions", Grouped(headline.sessions), Noun(headline.sessions, "session", "sessions"),
       "&quot;RemoteSession&quot; records; " +
           (headline.remoteSessions == 0 ? std::string("none") : Grouped(headline.remoteSessions)) + " remote");
  // Made fit for the page here, because Named and Card insert their texts unchanged. The size of
  // each list is also the large number on its card, so the number counts them all even when just
  // the first few are named.
  std::vector<std::string> gpus, drivers, display, renderer;
  for (const auto& [name, framework] : headline.gpus) gpus.push_back(Store(name) + " (" + Store(framework) + ")");
  for (const auto& [name, version] : headline.drivers) drivers.push_back(Store(name) + " " + Store(version));
  for (const auto& name : headline.displayFrameworks) display.push_back(Store(name));
  for (const auto& name : headline.rendererFrameworks) renderer.push_back(Store(name));
  Card(out, "summary-gpus", Grouped(gpus.size()), Noun(gpus.size(), "GPU", "GPUs"), Named(gpus));
  Card(out, "summary-drivers", Grouped(drivers.size()), Noun(drivers.size(), "driver", "drivers"), Named(drivers));
  // Display and renderer frameworks are added up, so a framework listed in both roles counts
  // twice; the line below the number shows the two roles apart.
  Card(out, "summary-frameworks", Grouped(display.size() + renderer.size()),
       Noun(display.size() + renderer.size(), "framework", "frameworks"),
       "display " + (display.empty() ? std::string("none") : Named(display)) + "; renderer " +
           (renderer.empty() ? std::string("none") : Named(renderer)));
  out += "</div>";
  // A single run has no worst among others and no trend, so both parts are left out for it.
  if (report.runs.size() > 1) {
    const WorstRuns worst = WorstOf(report, kNamed);
    // Two of the three lists rank shares and the third plain counts; share chooses between a
    // percentage and the number itself.
    const auto line = [&](const std::string& what, const std::vector<WorstRun>& runs, bool share) {
      std::vector<std::string> items;
      for (const auto& run : runs) {
        items.push_back(Escape(RunName(run.run->run)) + " " +
                        (share ? Percent(run.count, run.total) : Grouped(run.count)));
      }
      out += "<li>" + what + ": " + (items.empty() ? "none" : Named(items)) + "</li>";
    };
    out += "<ul class=\"worst\" aria-label=\"The runs with the worst figures\">";
    line("Worst below " + SlowRates(), worst.slow, true);
    line("Worst interop failures", worst.interop, true);
    line("Most driver resets", worst.resets, false);
    out += "</ul>";
    const auto trend = Trend(report);
    // The trend is laid out as a grid of spans and not as a table, so the narrow layout, which
    // breaks tables into blocks, leaves it alone. The roles give assistive software the table
    // back. "display: contents" lets the cells of a row fall straight into the grid, whose five
    // columns must match the five heads and the five cells of a row.
    out += "<div class=\"trend\" role=\"table\" aria-label=\"The trend over the runs\">";
    out += "<div role=\"row\" style=\"display: contents\">";
    for (const char* head : {"runs", "&ge; 60 fps", "&lt; 30 fps", "interop failures", "driver resets"}) {
      out += std::string("<span class=\"h\" role=\"columnheader\">") + head + "</span>";
    }
    out += "</div>";
    for (const auto& row : trend) {
      const auto& b = row.figures.blitRecords;
      const std::string ranges = RunRanges(row.runs);
      // A list of more than 20 characters is cut at its first space and ends in "...", which keeps
      // the first column narrow enough for a phone.
      out += "<div role=\"row\" style=\"display: contents\"><span role=\"cell\">" +
             Escape(ranges.size() <= 20 ? ranges : ranges.substr(0, ranges.find(' ')) + " ...") + "</span>";
      // The first cell holds the runs, and these four follow in the order of the heads: fast,
      // slow, interop failures, resets.
      for (const auto& cell :
           {Percent(b.Fast(), b.Total()), Percent(b.Slow(), b.Total()),
            Percent(InteropFailures(row.figures), InteropTotal(row.figures)), Grouped(DriverResets(row.figures))}) {
        out += "<span class=\"n\" role=\"cell\">" + cell + "</span>";
      }
      out += "</div>";
    }
    out += "</div>";
  }
  out += "</section>\n";
}

// That the events of a view agree with its records, or where they differ.
std::string EventsNote(const std::vector<Difference>& differences, const Report& report, const char* events,
                       const char* counted) {
  // An entry stands for one run whose events and records disagree, so an empty list means
  // agreement. The words "run by run" are added just when there is more than one run to compare.
  if (differences.empty()) {
    return std::string("<p class=\"note agree\">The ") + events + " agree with the records: the same " + counted +
           " in each flush" + (report.runs.size() > 1 ? ", run by run." : ".") + "</p>";
  }
  std::string text = std::string("<p class=\"note differ\">The ") + events + " differ from the records in " +
                     Grouped(differences.size()) + " of " + Counted(report.runs.size(), "run") + ":";
  // Names at most kTopRuns of the runs, each with both sources' counts and flushes; the rest are
  // summed up as a number after the loop.
  for (std::size_t d = 0; d < differences.size() && d < kTopRuns; ++d) {
    const auto& difference = differences[d];
    text += std::string(d == 0 ? " " : ", ") + Escape(RunName(difference.run->run)) + " (records " +
            Grouped(difference.records) + " " + counted + " in " + Flushes(difference.recordFlushes) + ", events " +
            Grouped(difference.events) + " in " + Flushes(difference.eventFlushes) + ")";
  }
  if (differences.size() > kTopRuns) text += " and " + Grouped(differences.size() - kTopRuns) + " more";
  // This promise is kept by HtmlReport, which draws the event charts whenever the list it passed
  // here was not empty.
  return text + ". Their own figures follow.</p>";
}

// A run's facts, for its cell in the runs table: the command, the script
// and the further facts, the script's SHA-256 kept on one line.
std::string RunWhat(const ReportRun& run) {
  // Returns markup, not text, so callers must insert it without escaping it again; each part from
  // the store has passed through Store. A run without a command gets a dash, and the script and
  // the details are left out when they are empty.
  std::string what = Store(run.command.empty() ? "-" : run.command);
  if (!run.script.empty()) what += "<br><small>script " + Store(run.script) + "</small>";
  std::string details;
  for (const auto& detail : run.details) {
    // The digest gets a class that scrolls inside its cell. It has no place to break, and wrapped
    // anywhere it would be hard to compare or copy.
    const std::string value = detail.first == "script-sha256"
                                  ? "<span class=\"hash\">" + Store(detail.second) + "</span>"
                                  : Store(detail.second);
    details += (details.empty() ? "" : " &middot; ") + Store(detail.first) + " " + value;
  }
  if (!details.empty()) what += "<br><small>" + details + "</small>";
  return what;
}

void RunsSection(std::string& out, const Report& report) {
  out += "<section id=\"runs\"><h2>Runs</h2>";
  std::vector<std::vector<std::string>> rows;
  for (const auto& run : report.runs) {
    // The cells follow the column list given to Table further down, and the numeric flags there
    // follow the same order. The start time is kept on one line by the class "t".
    rows.push_back({std::to_string(run.run.id), RunWhat(run.run),
                    "<span class=\"t\">" + Store(run.run.started) + "</span>", DurationText(run.run.durationMs),
                    ExitText(run.run), Grouped(run.figures.counters[kLines]),
                    Escape(ValueCountsText(run.remoteSession))});
  }
  const bool folded = ManyRuns(report);
  // A long list is folded so that it does not bury what follows, but the rows are on the page
  // either way and can be opened without a script.
  if (folded) {
    out += "<details class=\"runs\"><summary>The " + Grouped(report.runs.size()) +
           " runs, one a row (--runs LIST shows runs one by one)</summary>";
  }
  Table(out, "Runs of the store", {"run", "what", "started (UTC)", "took", "exit", "lines", "remote session"}, rows,
        {false, false, false, true, true, true, false}, "runs-table");
  if (folded) out += "</details>";
  out += "</section>\n";
}

// One run shown by itself (--runs): its facts, charts and counters.
void RunDetailSection(std::string& out, const RunReport& run) {
  // The navigation in HtmlReport links to this id, so both must build it the same way. The charts
  // inside add their own suffix, which keeps ids distinct between runs.
  const std::string id = "run-" + std::to_string(run.run.id);
  // Kept unescaped because it serves as a chart label, which StackedChart escapes; the table below
  // escapes it on its own.
  const std::string who = RunName(run.run);
  out += "<section id=\"" + id + "\" class=\"detail\"><h2>Run " + std::to_string(run.run.id) + "</h2>";
  out += "<p class=\"note\">" + RunWhat(run.run) + "<br>started " + Store(run.run.started) + " (UTC), took " +
         DurationText(run.run.durationMs) + ", exit " + ExitText(run.run) + ", " +
         Grouped(run.figures.counters[kLines]) + " lines; remote session " +
         Escape(run.remoteSession.empty() ? "-" : ValueCountsText(run.remoteSession)) + "</p>";
  // Figures of a single run come from the records; how the events compare is told in the sections
  // over all runs.
  const auto& blits = run.figures.blitRecords;
  StackedChart(
      out, id + "-blits", "Frame blits per fps band, from the &quot;frame_blit_time&quot; records",
      {{who, std::to_string(run.run.id), std::vector<std::uint64_t>(blits.counts.begin(), blits.counts.end())}},
      BandNames(), BandKeys(), "b");
  std::vector<ChartRow> pairs;
  for (const auto& t : run.figures.interopRecords) {
    pairs.push_back({Printable(t.display) + " / " + Printable(t.renderer), std::to_string(run.run.id),
                     std::vector<std::uint64_t>(t.counts.begin(), t.counts.end())});
  }
  // A run without interop outcomes gets no interop chart, while its blit chart is drawn even when
  // empty.
  if (!pairs.empty()) {
    std::vector<std::string> names, keys;
    for (const auto& outcome : kInteropOutcomeTable) {
      names.push_back(std::string(outcome.recordKey) + (outcome.failure ? " (failure)" : ""));
      keys.push_back(outcome.recordKey);
    }
    StackedChart(out, id + "-interop", "Interop outcomes per framework pair, from the records", pairs, names, keys,
                 "o");
  }
  std::vector<std::vector<std::string>> rows;
  // Copied so that the display counters can follow the stability counters in one table, where the
  // overall sections keep the two apart. Each entry is an index into both the label table and the
  // run's counters.
  std::vector<RunCounterIndex> counters = StabilityCounters();
  counters.insert(counters.end(), DisplayCounters().begin(), DisplayCounters().end());
  for (const auto counter : counters) {
    rows.push_back({Escape(kRunCounterTable[counter].label), Grouped(run.figures.counters[counter])});
  }
  Table(out, "Counts of " + Escape(who), {"count", Escape(who)}, rows, {false, true});
  out += "</section>\n";
}

}  // namespace

// Builds the whole page in one string, in reading order: head, summary, navigation, the sections
// over all runs, then the runs shown singly. The helpers append to that string and close what they
// open, so the order of the calls is the order on the page.
std::string HtmlReport(const Report& report, const ReportShow& show) {
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  // Nothing on the page may be fetched or run.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">";
  out += "<title>Velmark report: " + Store(report.store) + "</title><style>" + kStyle + "</style></head><body>\n";
  out += "<header><h1>Velmark report</h1><p class=\"note\">" + Store(report.store) + ": " +
         Counted(report.runs.size(), "run") +
         ". Every figure is counted from the stored trace lines.</p></header>\n<main>\n";
  Summary(out, report);
  // Used twice, for the links here and for the sections at the end, so that each link has its
  // target.
  const auto detail = DetailRuns(report, show.detail);
  // These anchors must match the ids of the sections written below; a renamed section would leave
  // a link that leads nowhere.
  out +=
      "<nav aria-label=\"Sections\"><ul><li><a href=\"#blits\">Frame blits</a></li><li><a "
      "href=\"#interop\">Interop</a></li><li><a href=\"#inventory\">GPU inventory</a></li><li><a "
      "href=\"#stability\">Stability</a></li><li><a href=\"#display\">Display</a></li><li><a "
      "href=\"#runs\">Runs</a></li>";
  for (const auto* run : detail) {
    out += "<li><a href=\"#run-" + std::to_string(run->run.id) + "\">Run " + std::to_string(run->run.id) + "</a></li>";
  }
  out += "</ul></nav>\n";

  out += "<section id=\"blits\"><h2>Frame blits per fps band</h2>";
  out +=
      "<p class=\"note\">Each bar is one run, split into the ten frame-rate bands, fastest (dark blue) to slowest "
      "(dark red), each as wide as its share of the run's band counts. From the &quot;frame_blit_time&quot; "
      "usage-logger records: a flush records each count once; a blit time on a band boundary counts in both bands, "
      "so the shares are of band counts, not of frames.</p>";
  if (ManyRuns(report)) out += ManyRunsNote(report);
  // The records are shown in any case. The events are compared with them first and get charts of
  // their own just when a run differs, since equal figures would repeat the same charts.
  BlitSection(out, report, true);
  const auto blitDifferences = BlitDifferences(report);
  out += EventsNote(blitDifferences, report, "&quot;aggregated-blit-performance&quot; events", "band counts");
  if (!blitDifferences.empty()) {
    out +=
        "<h3>As events</h3><p class=\"note\">From the &quot;aggregated-blit-performance&quot; events: a flush that "
        "cannot write its record sends its counts again with the next flush, so events may repeat counts.</p>";
    BlitSection(out, report, false);
  }
  out += "</section>\n";

  out += "<section id=\"interop\"><h2>Display/renderer interop</h2>";
  out += "<p class=\"note\">Outcomes per run and per display and renderer framework pair. Failures are " +
         FailureOutcomes() + ".</p>";
  if (ManyRuns(report)) out += ManyRunsNote(report);
  InteropSection(out, report, true);
  // Same order as for the blits: the records, the comparison, then the events if they differ. The
  // two comparisons are independent, so one section may show its events while the other does not.
  const auto interopDifferences = InteropDifferences(report);
  out +=
      EventsNote(interopDifferences, report, "&quot;aggregated-display-renderer-interaction&quot; events", "outcomes");
  if (!interopDifferences.empty()) {
    out += "<h3>As events</h3>";
    InteropSection(out, report, false);
  }
  out += "</section>\n";

  // Opens a section and leaves it open: the caller adds its tables and then writes the closing
  // tag. A null note gives no paragraph. The texts are inserted as they are, which suits the fixed
  // strings passed below.
  const auto section = [&](const char* id, const char* title, const char* note) {
    out += std::string("<section id=\"") + id + "\"><h2>" + title + "</h2>";
    if (note != nullptr) out += std::string("<p class=\"note\">") + note + "</p>";
  };
  section("inventory", "GPU inventory",
          "Each distinct report, with the runs that made it and how many records, events or markers carried it.");
  // The group asked for is the same word as the section's id, here and in the two sections below,
  // and each table of the group is written even when it has no rows.
  for (const auto* table : TablesOf(report, "inventory")) FactSection(out, *table);
  out += "</section>\n";

  section("stability", "Stability", nullptr);
  // The counters come before the facts, so the section starts with how often something happened
  // and goes on to the distinct reports behind it.
  CounterTable(out, report, "Driver resets, recoveries and renderer changes per run", StabilityCounters());
  for (const auto* table : TablesOf(report, "stability")) FactSection(out, *table);
  out += "</section>\n";

  section("display", "Display", nullptr);
  CounterTable(out, report, "Display framework, monitors and surfaces per run", DisplayCounters());
  for (const auto* table : TablesOf(report, "display")) FactSection(out, *table);
  out += "</section>\n";

  RunsSection(out, report);
  // Written last, in the order of the navigation links; without runs chosen for detail the page
  // ends after the runs table.
  for (const auto* run : detail) RunDetailSection(out, *run);
  out += "</main></body></html>\n";
  return out;
}

}  // namespace velmark_host

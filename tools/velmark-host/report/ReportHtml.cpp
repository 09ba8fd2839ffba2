// The report as one self-contained HTML page: inline CSS and SVG, no script,
// no font or image fetched, readable on a laptop and printable. Every chart
// is followed by a table of its numbers, and every chart element carries its
// count in a data-count attribute and a title. Texts from the store are made
// printable and escaped, so nothing in them becomes markup.

#include <algorithm>

#include "report/ReportRender.h"
#include "trace/TextTraceWriter.h"

namespace velmark_host {
namespace {

// Escapes a text for an element's content or a quoted attribute value.
std::string Escape(const std::string& text) {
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
  std::string fraction = std::to_string(hundredths % 100);
  fraction.insert(0, 2 - fraction.size(), '0');
  return std::to_string(hundredths / 100) + "." + fraction;
}

// count / total of `width` pixels, in hundredths of a pixel, rounded.
std::uint64_t Scaled(std::uint64_t count, std::uint64_t total, std::uint64_t width) {
  if (total == 0) return 0;
  return (count * width * 100 * 2 + total) / (2 * total);
}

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
figure { margin: 0.5rem 0 0.5rem; }
svg.chart { width: 100%; max-width: 60rem; height: auto; font-size: 12px; }
svg.chart text { fill: #1f2328; }
svg.chart .empty { fill: #f6f8fa; stroke: #d0d7de; }
.legend { list-style: none; padding: 0; margin: 0.25rem 0 0.75rem; display: flex; flex-wrap: wrap; gap: 0.2rem 0.9rem;
  font-size: 0.8rem; }
.legend svg { width: 0.8rem; height: 0.8rem; vertical-align: -0.1rem; margin-right: 0.25rem; }
.b0 { fill: #116329; } .b1 { fill: #1a7f37; } .b2 { fill: #2da44e; } .b3 { fill: #6fdd8b; }
.b4 { fill: #d4a72c; } .b5 { fill: #bf8700; } .b6 { fill: #e16f24; } .b7 { fill: #cf222e; }
.b8 { fill: #a40e26; } .b9 { fill: #5c0011; }
.o0 { fill: #1a7f37; } .o1 { fill: #6fdd8b; } .o2 { fill: #d4a72c; } .o3 { fill: #e16f24; }
.o4 { fill: #cf222e; } .o5 { fill: #5c0011; }
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  nav { display: none; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  h2 { break-after: avoid; }
  table, figure { break-inside: avoid; }
  .scroll { overflow: visible; }
}
)css";

constexpr std::uint64_t kChartLabel = 190;  // pixels left of the bars
constexpr std::uint64_t kChartBars = 520;   // pixels of a full bar
constexpr std::uint64_t kChartWidth = kChartLabel + kChartBars + 90;
constexpr std::uint64_t kRowHeight = 26;

struct ChartRow {
  std::string label;  // printable, not yet escaped
  std::string key;    // data-row value, escaped
  std::vector<std::uint64_t> counts;
};

// The first `limit` characters of a printable text, with an ellipsis when
// it was longer. An SVG text does not wrap; the whole text is in the title.
std::string Shortened(const std::string& text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == limit) return text.substr(0, i) + "\xE2\x80\xA6";  // an ellipsis
  }
  return text;
}

// A stacked horizontal bar per row: each segment one band or outcome, as
// wide as its share of the row's total.
void StackedChart(std::string& out, const std::string& id, const std::string& title, const std::vector<ChartRow>& rows,
                  const std::vector<std::string>& segmentNames, const std::vector<std::string>& segmentKeys,
                  const char* classPrefix) {
  const std::uint64_t height = rows.size() * kRowHeight + 8;
  out += "<figure><svg class=\"chart\" id=\"" + id + "\" data-chart=\"" + id + "\" role=\"img\" aria-labelledby=\"" +
         id + "-title\" viewBox=\"0 0 " + std::to_string(kChartWidth) + " " + std::to_string(height) +
         "\" xmlns=\"http://www.w3.org/2000/svg\"><title id=\"" + id + "-title\">" + title + "</title>";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    const std::string label = Escape(row.label);
    const std::uint64_t y = r * kRowHeight + 4;
    std::uint64_t total = 0;
    for (auto count : row.counts) total += count;
    out += "<g data-row=\"" + row.key + "\" data-total=\"" + std::to_string(total) + "\">";
    out += "<text x=\"0\" y=\"" + std::to_string(y + 14) + "\">" + Escape(Shortened(row.label, 26)) + "</text>";
    if (total == 0) {
      out += "<rect class=\"empty\" x=\"" + std::to_string(kChartLabel) + "\" y=\"" + std::to_string(y) +
             "\" width=\"" + std::to_string(kChartBars) + "\" height=\"18\"><title>" + label +
             ": nothing counted</title></rect>";
    } else {
      std::uint64_t before = 0;
      for (std::size_t s = 0; s < row.counts.size(); ++s) {
        const std::uint64_t count = row.counts[s];
        if (count == 0) {
          before += count;
          continue;
        }
        const std::uint64_t x0 = Scaled(before, total, kChartBars);
        const std::uint64_t x1 = Scaled(before + count, total, kChartBars);
        before += count;
        out += "<rect class=\"" + std::string(classPrefix) + std::to_string(s) + "\" data-segment=\"" + segmentKeys[s] +
               "\" data-count=\"" + std::to_string(count) + "\" x=\"" + Fixed2(kChartLabel * 100 + x0) + "\" y=\"" +
               std::to_string(y) + "\" width=\"" + Fixed2(x1 - x0) + "\" height=\"18\"><title>" + label + ": " +
               segmentNames[s] + ": " + std::to_string(count) + " (" + Percent(count, total) + ")</title></rect>";
      }
    }
    out += "<text x=\"" + std::to_string(kChartLabel + kChartBars + 6) + "\" y=\"" + std::to_string(y + 14) + "\">" +
           std::to_string(total) + "</text></g>";
  }
  out += "</svg></figure>";
  out += "<ul class=\"legend\" aria-hidden=\"true\">";
  for (std::size_t s = 0; s < segmentNames.size(); ++s) {
    out += "<li><svg viewBox=\"0 0 10 10\"><rect class=\"" + std::string(classPrefix) + std::to_string(s) +
           "\" width=\"10\" height=\"10\"/></svg>" + segmentNames[s] + "</li>";
  }
  out += "</ul>";
}

// A table of escaped cells; the caption names it, or, when empty, the
// element `labelledBy`.
void Table(std::string& out, const std::string& caption, const std::vector<std::string>& columns,
           const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& numeric,
           const std::string& id = "", const std::string& labelledBy = "") {
  out += "<div class=\"scroll\"><table";
  if (!id.empty()) out += " id=\"" + id + "\"";
  if (!labelledBy.empty()) out += " aria-labelledby=\"" + labelledBy + "\"";
  out += ">";
  if (!caption.empty()) out += "<caption>" + caption + "</caption>";
  out += "<thead><tr>";
  for (const auto& column : columns) out += "<th scope=\"col\">" + column + "</th>";
  out += "</tr></thead><tbody>";
  for (const auto& row : rows) {
    out += "<tr>";
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c == 0) {
        out += "<th scope=\"row\">" + row[c] + "</th>";
      } else {
        out += numeric.size() > c && numeric[c] ? "<td class=\"n\">" : "<td>";
        out += row[c] + "</td>";
      }
    }
    out += "</tr>";
  }
  out += "</tbody></table></div>";
}

std::vector<std::string> BandNames() {
  std::vector<std::string> names;
  for (const auto& band : kFrameBandTable) names.push_back(std::string(band.rates) + " (" + band.rangeLabel + " ms)");
  return names;
}

std::vector<std::string> BandKeys() {
  std::vector<std::string> keys;
  for (const auto& band : kFrameBandTable) keys.push_back(band.eventKey);
  return keys;
}

void BlitSection(std::string& out, const Report& report, bool records) {
  const auto tally = [&](const Figures& f) -> const BandTally& { return records ? f.blitRecords : f.blitEvents; };
  const std::string id = records ? "blit-records" : "blit-events";
  std::vector<ChartRow> rows;
  for (const auto& run : report.runs) {
    const auto& t = tally(run.figures);
    rows.push_back(
        {RunName(run.run), std::to_string(run.run.id), std::vector<std::uint64_t>(t.counts.begin(), t.counts.end())});
  }
  if (report.runs.size() > 1) {
    const auto& t = tally(report.all);
    rows.push_back({"all runs", "all", std::vector<std::uint64_t>(t.counts.begin(), t.counts.end())});
  }
  const std::string source =
      records ? "&quot;frame_blit_time&quot; records" : "&quot;aggregated-blit-performance&quot; events";
  StackedChart(out, id, "Frame blits per fps band, per run, from the " + source, rows, BandNames(), BandKeys(), "b");

  std::vector<std::string> columns = {"run", "flushes"};
  for (const auto& band : kFrameBandTable) {
    std::string rates = band.rates;
    columns.push_back(rates.substr(0, rates.find(' ')));
  }
  columns.insert(columns.end(), {"total", "&ge; 60 fps", "&lt; 30 fps"});
  std::vector<std::vector<std::string>> cells;
  const auto line = [&](const std::string& who, const BandTally& t) {
    std::vector<std::string> row = {who, std::to_string(t.flushes)};
    const auto share = [&](std::uint64_t n) {
      return std::to_string(n) + "<br><small>" + Percent(n, t.Total()) + "</small>";
    };
    for (auto count : t.counts) row.push_back(share(count));
    row.push_back(std::to_string(t.Total()));
    row.push_back(share(t.Fast()));
    row.push_back(share(t.Slow()));
    cells.push_back(std::move(row));
  };
  for (const auto& run : report.runs) line(Escape(RunName(run.run)), tally(run.figures));
  if (report.runs.size() > 1) line("all runs", tally(report.all));
  Table(out, "Frame blits per fps band from the " + source + " (count and share of the run's counts in each fps band)",
        columns, cells, std::vector<bool>(columns.size(), true), id + "-table");
}

void InteropSection(std::string& out, const Report& report, bool records) {
  const auto tallies = [&](const Figures& f) -> const std::vector<InteropTally>& {
    return records ? f.interopRecords : f.interopEvents;
  };
  const std::string id = records ? "interop-records" : "interop-events";
  std::vector<ChartRow> rows;
  std::vector<std::vector<std::string>> cells;
  const auto add = [&](const std::string& who, const std::string& key, const std::vector<InteropTally>& list) {
    for (const auto& t : list) {
      rows.push_back({who + ": " + Printable(t.display) + " / " + Printable(t.renderer), key,
                      std::vector<std::uint64_t>(t.counts.begin(), t.counts.end())});
      std::vector<std::string> row = {Escape(who), Store(t.display), Store(t.renderer), std::to_string(t.flushes)};
      for (auto count : t.counts) row.push_back(std::to_string(count));
      row.push_back(std::to_string(t.Total()));
      row.push_back(std::to_string(t.Failures()) + " (" + Percent(t.Failures(), t.Total()) + ")");
      cells.push_back(std::move(row));
    }
  };
  for (const auto& run : report.runs) add(RunName(run.run), std::to_string(run.run.id), tallies(run.figures));
  if (report.runs.size() > 1) add("all runs", "all", tallies(report.all));
  const std::string source = records ? "&quot;display_renderer_interop&quot; records"
                                     : "&quot;aggregated-display-renderer-interaction&quot; events";
  if (rows.empty()) {
    out += "<p>No interop outcome was flushed (" + source + ").</p>";
    return;
  }
  std::vector<std::string> names, keys;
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
      if (c != outcome.recordKey && *c >= 'A' && *c <= 'Z') name += "<wbr>";
      name += *c;
    }
    columns.push_back(name);
  }
  columns.insert(columns.end(), {"total", "failures"});
  std::vector<bool> numeric(columns.size(), true);
  numeric[1] = numeric[2] = false;
  Table(out, "Interop outcomes from the " + source, columns, cells, numeric, id + "-table");
}

std::string RunList(const std::vector<std::int64_t>& runs) {
  std::string text;
  for (auto run : runs) text += (text.empty() ? "" : " ") + std::to_string(run);
  return text;
}

// Tables with more value columns are shown turned, to fit the page.
constexpr std::size_t kWideTable = 9;

void FactSection(std::string& out, const FactTable& table) {
  const std::string id = std::string("table-") + table.id;
  out += "<h3 id=\"" + id + "-title\">" + Escape(table.title) + "</h3>";
  if (table.rows.empty()) {
    out += "<p class=\"note\">None reported.</p>";
    return;
  }
  std::vector<std::string> columns = {"#"};
  for (const char* column : table.columns) columns.push_back(Escape(column));
  columns.push_back("in runs");
  for (const char* column : table.CountColumns()) columns.push_back(column);
  std::vector<std::vector<std::string>> rows;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    std::vector<std::string> cells = {std::to_string(r + 1)};
    for (const auto& cell : row.cells) cells.push_back(Store(cell));
    cells.push_back(RunList(row.runs));
    for (const auto count : table.CountsOf(row)) cells.push_back(std::to_string(count));
    rows.push_back(std::move(cells));
  }
  if (table.columns.size() <= kWideTable) {
    Table(out, "", columns, rows, {}, id, id + "-title");
    return;
  }
  // A wide table is turned: one column per report, one row per value.
  std::vector<std::vector<std::string>> turned;
  for (std::size_t c = 1; c < columns.size(); ++c) {
    std::vector<std::string> line = {columns[c]};
    for (const auto& row : rows) line.push_back(row[c]);
    turned.push_back(std::move(line));
  }
  std::vector<std::string> reports = {"value"};
  for (const auto& row : rows) reports.push_back("#" + row[0]);
  Table(out, "", reports, turned, {}, id, id + "-title");
}

void CounterTable(std::string& out, const Report& report, const std::string& caption,
                  std::initializer_list<RunCounterIndex> counters) {
  std::vector<std::string> columns = {"count"};
  for (const auto& run : report.runs) columns.push_back(Escape(RunName(run.run)));
  columns.push_back("all runs");
  std::vector<std::vector<std::string>> rows;
  for (auto counter : counters) {
    std::vector<std::string> row = {Escape(kRunCounterTable[counter].label)};
    for (const auto& run : report.runs) row.push_back(std::to_string(run.figures.counters[counter]));
    row.push_back(std::to_string(report.all.counters[counter]));
    rows.push_back(std::move(row));
  }
  Table(out, caption, columns, rows, std::vector<bool>(columns.size(), true));
}

}  // namespace

std::string HtmlReport(const Report& report) {
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  // Nothing on the page may be fetched or run.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">";
  out += "<title>Velmark report: " + Store(report.store) + "</title><style>" + kStyle + "</style></head><body>\n";
  out += "<header><h1>Velmark report</h1><p class=\"note\">" + Store(report.store) + ": " +
         std::to_string(report.runs.size()) + (report.runs.size() == 1 ? " run" : " runs") +
         ". Every figure is counted from the stored trace lines.</p>";
  out +=
      "<nav aria-label=\"Sections\"><ul><li><a href=\"#runs\">Runs</a></li><li><a href=\"#blits\">Frame "
      "blits</a></li><li><a href=\"#interop\">Interop</a></li><li><a href=\"#inventory\">GPU "
      "inventory</a></li><li><a href=\"#stability\">Stability</a></li><li><a "
      "href=\"#display\">Display</a></li></ul></nav></header>\n<main>\n";

  out += "<section id=\"runs\"><h2>Runs</h2>";
  {
    std::vector<std::vector<std::string>> rows;
    for (const auto& run : report.runs) {
      std::string remote, what = Store(run.run.command.empty() ? "-" : run.run.command);
      for (const auto& value : run.remoteSession) remote += (remote.empty() ? "" : " ") + Store(value);
      if (!run.run.script.empty()) what += "<br><small>script " + Store(run.run.script) + "</small>";
      std::string details;
      for (const auto& detail : run.run.details) {
        details += (details.empty() ? "" : " &middot; ") + Store(detail.first) + " " + Store(detail.second);
      }
      if (!details.empty()) what += "<br><small>" + details + "</small>";
      rows.push_back({std::to_string(run.run.id), what, "<span class=\"t\">" + Store(run.run.started) + "</span>",
                      DurationText(run.run.durationMs), ExitText(run.run), std::to_string(run.figures.counters[kLines]),
                      remote});
    }
    Table(out, "Runs of the store", {"run", "what", "started (UTC)", "took", "exit", "lines", "remote session"}, rows,
          {false, false, false, true, true, true, false}, "runs-table");
  }
  out += "</section>\n";

  out += "<section id=\"blits\"><h2>Frame blits per fps band</h2>";
  out +=
      "<p class=\"note\">Each bar is one run, split into the ten frame-rate bands, fastest (green) to slowest "
      "(red), each as wide as its share of the run's counts. From the &quot;frame_blit_time&quot; usage-logger "
      "records: a flush records each count once; a blit time on a band boundary counts in both bands.</p>";
  BlitSection(out, report, true);
  out +=
      "<h3>As events</h3><p class=\"note\">From the &quot;aggregated-blit-performance&quot; events: a flush that "
      "cannot write its record sends its counts again with the next flush, so events may repeat counts.</p>";
  BlitSection(out, report, false);
  out += "</section>\n";

  out += "<section id=\"interop\"><h2>Display/renderer interop</h2>";
  out += "<p class=\"note\">Outcomes per run and per display and renderer framework pair. Failures are " +
         FailureOutcomes() + ".</p>";
  InteropSection(out, report, true);
  out += "<h3>As events</h3>";
  InteropSection(out, report, false);
  out += "</section>\n";

  const auto section = [&](const char* id, const char* title, const char* note) {
    out += std::string("<section id=\"") + id + "\"><h2>" + title + "</h2>";
    if (note != nullptr) out += std::string("<p class=\"note\">") + note + "</p>";
  };
  section("inventory", "GPU inventory",
          "Each distinct report, with the runs that made it and how many records, events or markers carried it.");
  for (const auto& table : report.tables) {
    if (std::string(table.section) == "inventory") FactSection(out, table);
  }
  out += "</section>\n";

  section("stability", "Stability", nullptr);
  CounterTable(out, report, "Driver resets, recoveries and renderer changes per run",
               {kDriverResetEvents, kDriverResetRecords, kRecoveryEvents, kRecoveryRecords, kRendererChangeRecords,
                kRendererChoiceEvents});
  for (const auto& table : report.tables) {
    if (std::string(table.section) == "stability") FactSection(out, table);
  }
  out += "</section>\n";

  section("display", "Display", nullptr);
  CounterTable(out, report, "Display framework, monitors and surfaces per run",
               {kDisplayStarts, kDisplayFailures, kMonitors, kSurfaceRecords, kSurfaceEvents});
  for (const auto& table : report.tables) {
    if (std::string(table.section) == "display") FactSection(out, table);
  }
  out += "</section>\n</main></body></html>\n";
  return out;
}

}  // namespace velmark_host

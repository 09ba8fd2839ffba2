/*
 * Prints trace outputs as aligned, wrapped text for people to read. Each handler builds a head and
 * a list of items from its output, and Line passes them through LayOut, which breaks them to the
 * width, and on to the stream. One event name is drawn as a bar chart instead. Texts from the
 * trace pass through Printable or VisibleMessage before they are measured, so the widths are those
 * of what is shown.
 */
#include "trace/TextTraceWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "VelmarkTrace/Printable.h"
#include "VelmarkTrace/TraceTexts.h"
#include "VelmarkTrace/Utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace velmark_host {
namespace {

using VelmarkTrace::Columns;
using VelmarkTrace::CountOfText;
using VelmarkTrace::PrefixBytes;
using VelmarkTrace::Printable;

// The longest kind, "activity", has 8 characters, which leaves one space before the head.
constexpr std::size_t kKindWidth = 9;
constexpr std::size_t kHeadWidth = 46;
constexpr std::size_t kBarWidth = 40;
const char kBlitEvent[] = "aggregated-blit-performance";

// Only adds spaces, counting in bytes; a text already at the width or beyond comes back uncut.
std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::vector<std::string> Pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> out;
  for (const auto& pair : pairs) out.push_back(Printable(pair.first) + "=" + Printable(pair.second));
  return out;
}

void TrimRight(std::string& line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
}

}  // namespace

// A nonzero request wins, however small. Otherwise the terminal's width counts if it is at least
// 40 columns, and 100 is used when output is redirected or the window is narrower.
std::size_t TextWidth(std::size_t requested) {
  if (requested != 0) return requested;
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO console;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &console)) {
    // Both edges belong to the window, hence the 1: Left 0 and Right 119 make 120 columns.
    const int columns = console.srWindow.Right - console.srWindow.Left + 1;
    if (columns >= 40) return static_cast<std::size_t>(columns);
  }
#else
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) return size.ws_col;
#endif
  return 100;
}

// Builds one output's lines, each ending in a line break. Continuation lines start with 11 spaces,
// two past the kind column, so width must be greater than 11 to leave room for text.
std::string LayOut(const std::string& kind, const std::string& head, const std::vector<std::string>& items,
                   std::size_t width) {
  const std::string indent(kKindWidth + 2, ' ');
  std::string out;
  std::string line = Pad(kind, kKindWidth) + (items.empty() ? head : Pad(head, kHeadWidth) + " ");
  std::size_t columns = 0;
  bool lineHasItem = false;
  const auto endLine = [&] {
    TrimRight(line);
    out += line + '\n';
    line = indent;
    columns = indent.size();
    lineHasItem = false;
  };
  // A head wider than the line is broken across lines too.
  if (Columns(line) > width) {
    // Drops the padding first, since it may be all that is too wide. At width 50 a 10-column head
    // padded to 56 columns shrinks to 19, plus one space before the items, and needs no break.
    TrimRight(line);
    if (!items.empty()) line += ' ';
  }
  while (Columns(line) > width) {
    // The tail must be saved before the resize cuts it off and endLine replaces the line with the
    // indent.
    std::string rest = line.substr(PrefixBytes(line, width));
    line.resize(PrefixBytes(line, width));
    endLine();
    TrimRight(rest);
    line += rest;
    if (!items.empty() && Columns(line) < width) line += ' ';
  }
  columns = Columns(line);
  for (const auto& item : items) {
    const std::size_t separator = lineHasItem ? 2 : 0;
    std::size_t itemColumns = Columns(item);
    // An item that does not fit moves whole to a new line, and its separator is dropped. Only one
    // too long for a full line is split: at width 40, 70 columns become 29, 29 and 12 after the
    // indent.
    if (columns + separator + itemColumns > width) {
      endLine();
      std::string rest = item;
      while (columns + itemColumns > width) {
        const std::size_t bytes = PrefixBytes(rest, width - columns);
        line += rest.substr(0, bytes);
        rest.erase(0, bytes);
        itemColumns = Columns(rest);
        endLine();
      }
      line += rest;
      columns += itemColumns;
    } else {
      if (lineHasItem) line += "  ";
      line += item;
      columns += separator + itemColumns;
    }
    lineHasItem = true;
  }
  TrimRight(line);
  return out + line + '\n';
}

void TextTraceWriter::Line(const char* kind, const std::string& head, const std::vector<std::string>& items) {
  out_.Write(LayOut(kind, head, items, width_));
}

void TextTraceWriter::OnEvent(const moxcore::host::EventOutput& event) {
  // The name alone decides, whatever the domain, category or kind.
  if (event.eventName == kBlitEvent) {
    BarChart(event);
    return;
  }
  std::vector<std::string> items;
  for (const auto& item : event.items) {
    items.push_back(Printable(item.group) + ":" + Printable(item.key) + "=" + Printable(item.value));
  }
  Line("event",
       Printable(event.domain) + "/" + Printable(event.category) + "/" + Printable(event.kind) + "/" +
           Printable(event.eventName),
       items);
}

void TextTraceWriter::BarChart(const moxcore::host::EventOutput& event) {
  Line("event",
       Printable(event.domain) + "/" + Printable(event.category) + "/" + Printable(event.kind) + "/" +
           Printable(event.eventName),
       {});
  // The first pass finds the longest key and the largest count, which the second needs to align
  // and scale every row. A value that is not a count keeps its row but gets no bar.
  std::vector<std::uint64_t> counts(event.items.size(), 0);
  std::vector<bool> isCount(event.items.size(), false);
  std::size_t keyWidth = 0;
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < event.items.size(); ++i) {
    const auto count = CountOfText(event.items[i].value);
    isCount[i] = count.has_value();
    counts[i] = count.value_or(0);
    if (isCount[i]) largest = std::max(largest, counts[i]);
    keyWidth = std::max(keyWidth, Printable(event.items[i].key).size());
  }
  // The bars shrink to fit the width; a line that cannot fit even so is
  // broken like any other.
  const std::size_t prefix = kKindWidth + 2 + keyWidth + 1 + 7 + 2;
  // The prefix is 21 columns plus the longest key. With a 10-column key, width 60 leaves bars of
  // 29 and width 100 the full 40. The comparison keeps the unsigned subtraction from wrapping.
  const std::size_t barWidth = std::min(kBarWidth, width_ > prefix ? width_ - prefix : std::size_t{1});
  std::string chart;
  for (std::size_t i = 0; i < event.items.size(); ++i) {
    const auto& item = event.items[i];
    std::string line = std::string(kKindWidth + 2, ' ') + Pad(Printable(item.key), keyWidth) + " ";
    std::string value = Printable(item.value);
    if (value.size() < 7) value.insert(0, 7 - value.size(), ' ');
    line += value + " |";
    if (isCount[i] && largest > 0) {
      // Rounds up, so a small count still shows: with a largest count of 200 and 40 columns, 1
      // gives one mark, 50 gives 10 and 0 none. The test for largest above guards the division.
      std::size_t bar = static_cast<std::size_t>((counts[i] * barWidth + largest - 1) / largest);
      line.append(bar, '#');
    }
    // The 11 leading spaces pass as the kind, so the broken parts line up under the key.
    chart += Columns(line) <= width_ ? line + '\n'
                                     : LayOut(line.substr(0, kKindWidth + 2), line.substr(kKindWidth + 2), {}, width_);
  }
  out_.Write(chart);
}

void TextTraceWriter::OnRecord(const moxcore::host::RecordOutput& record) {
  std::vector<std::string> items{"= " + Printable(record.value)};
  if (!record.detail.empty()) items.push_back("detail=" + Printable(record.detail));
  Line("record", Printable(record.area) + "/" + Printable(record.name), items);
}

void TextTraceWriter::OnGroup(const moxcore::host::GroupOutput& group) {
  std::string head = Printable(group.area) + "/";
  if (group.isEventGroup) head += Printable(group.eventName) + "/";
  head += Printable(group.group);
  std::vector<std::string> items = Pairs(group.pairs);
  // Depends on the text alone, not on isEventGroup.
  if (!group.detail.empty()) items.push_back("detail=" + Printable(group.detail));
  Line("group", head, items);
}

void TextTraceWriter::OnMarker(const moxcore::host::MarkerOutput& marker) {
  // A two-text marker whose second text is empty reads as one text.
  std::vector<std::string> items{"= " + Printable(marker.value)};
  if (marker.hasSecond && !marker.second.empty()) items.push_back("second=" + Printable(marker.second));
  Line("marker", Printable(marker.key), items);
}

void TextTraceWriter::OnActivity(const moxcore::host::ActivityOutput& activity) {
  Line("activity", std::string(activity.begin ? "begin " : "end ") + Printable(activity.name), {});
}

void TextTraceWriter::OnTask(const moxcore::host::TaskOutput& task) {
  Line("task", Printable(task.executor), {"arg=" + std::to_string(task.arg)});
}

void TextTraceWriter::OnResult(const VelmarkTrace::ResultOutput& result) {
  // The value is JSON, its texts escaped already; a stored one may come from
  // another writer.
  Line("result", Printable(result.call), {"= " + VelmarkTrace::VisibleMessage(result.valueJson)});
}

void TextTraceWriter::OnCall(const VelmarkTrace::CallOutput& call) {
  // The name may be absent; the placeholder keeps the line from ending after its kind.
  Line("call", call.name ? Printable(*call.name) : std::string("(none)"), {});
}

}  // namespace velmark_host

/*
 * Prints trace outputs as readable text in columns: the kind, a head that names the thing, then
 * the details. The On... methods build head and rest and pass them to Line, which pads and
 * flushes. One event name is drawn by BarChart instead, with a row per item. Names and values from
 * the outputs go through Printable first, so that a control byte or line break in them cannot
 * disturb the layout.
 */
#include "TextTraceWriter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "JsonText.h"

namespace velmark_host {
namespace {

// The longest kind, "activity", has 8 characters, so 9 leaves one blank after it.
constexpr std::size_t kKindWidth = 9;
constexpr std::size_t kHeadWidth = 46;
constexpr std::size_t kBarWidth = 40;
const char kBlitEvent[] = "aggregated-blit-performance";

// Widths are counted in bytes, and text that is already wider is left whole, not cut.
std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The count of a band item, or false when the value is not a plain count.
bool ParseCount(const std::string& text, std::uint64_t& count) {
  // Eighteen digits always fit in 64 bits, so the loop below cannot overflow. An empty text, a
  // sign or a decimal point answers false, and `count` may then hold a partial number: "12x"
  // leaves 12.
  if (text.empty() || text.size() > 18) return false;
  count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    count = count * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

std::string Pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& pair : pairs) {
    if (!out.empty()) out += "  ";
    out += Printable(pair.first) + "=" + Printable(pair.second);
  }
  return out;
}

}  // namespace

// Escapes what would not print cleanly: byte 0x1B becomes \x1b, while a backslash is doubled so
// that it cannot be mistaken for the start of an escape. Other sequences are copied whole, and
// each branch moves `i` forward, by one byte or by the length of the sequence.
std::string Printable(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = Utf8SequenceLength(bytes, i);
    if (b == '\\') {
      out += "\\\\";
      ++i;
    } else if (length == 0 || b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      ++i;
    } else {
      out.append(bytes, i, length);
      i += length;
    }
  }
  return out;
}

void TextTraceWriter::Line(const char* kind, const std::string& head, const std::string& rest) {
  std::string line = Pad(kind, kKindWidth);
  // The head is padded only when something follows, so lines without details get no trailing
  // blanks.
  line += rest.empty() ? head : Pad(head, kHeadWidth) + " " + rest;
  out_ << line << '\n';
  out_.flush();
}

void TextTraceWriter::OnEvent(const moxcore::host::EventOutput& event) {
  if (event.eventName == kBlitEvent) {
    BarChart(event);
    return;
  }
  std::string items;
  for (const auto& item : event.items) {
    if (!items.empty()) items += "  ";
    items += Printable(item.group) + ":" + Printable(item.key) + "=" + Printable(item.value);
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
       "");
  // A first pass finds the largest count and the widest key, since both must be known before the
  // first row can be drawn.
  std::vector<std::uint64_t> counts(event.items.size(), 0);
  std::vector<bool> isCount(event.items.size(), false);
  std::size_t keyWidth = 0;
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < event.items.size(); ++i) {
    isCount[i] = ParseCount(event.items[i].value, counts[i]);
    if (isCount[i]) largest = std::max(largest, counts[i]);
    // Measured on the escaped key, which can be longer than the raw one and is what gets printed.
    keyWidth = std::max(keyWidth, Printable(event.items[i].key).size());
  }
  for (std::size_t i = 0; i < event.items.size(); ++i) {
    const auto& item = event.items[i];
    std::string line = std::string(kKindWidth + 2, ' ') + Pad(Printable(item.key), keyWidth) + " ";
    std::string value = Printable(item.value);
    if (value.size() < 7) value.insert(0, 7 - value.size(), ' ');
    line += value + " |";
    // The test for a largest count above 0 also keeps the division below from dividing by zero
    // when all counts are 0.
    if (isCount[i] && largest > 0) {
      // Rounded up, so that a small count still shows: with a largest of 200, a count of 1 gives
      // (40 + 199) / 200 = 1 mark and 200 gives the full 40.
      std::size_t bar = static_cast<std::size_t>((counts[i] * kBarWidth + largest - 1) / largest);
      line.append(bar, '#');
    }
    out_ << line << '\n';
  }
  out_.flush();
}

void TextTraceWriter::OnRecord(const moxcore::host::RecordOutput& record) {
  std::string rest = "= " + Printable(record.value);
  if (!record.detail.empty()) rest += "  detail=" + Printable(record.detail);
  Line("record", Printable(record.area) + "/" + Printable(record.name), rest);
}

void TextTraceWriter::OnGroup(const moxcore::host::GroupOutput& group) {
  std::string head = Printable(group.area) + "/";
  // Only event groups carry the middle part, so a head reads area/event/group for them and
  // area/group for the others.
  if (group.isEventGroup) head += Printable(group.eventName) + "/";
  head += Printable(group.group);
  std::string rest = Pairs(group.pairs);
  if (!group.detail.empty()) rest += "  detail=" + Printable(group.detail);
  Line("group", head, rest);
}

void TextTraceWriter::OnMarker(const moxcore::host::MarkerOutput& marker) {
  std::string rest = "= " + Printable(marker.value);
  if (marker.hasSecond) rest += "  second=" + Printable(marker.second);
  Line("marker", Printable(marker.key), rest);
}

void TextTraceWriter::OnActivity(const moxcore::host::ActivityOutput& activity) {
  // No details follow, so the empty rest makes Line print the head unpadded.
  Line("activity", std::string(activity.begin ? "begin " : "end ") + Printable(activity.name), "");
}

void TextTraceWriter::OnTask(const moxcore::host::TaskOutput& task) {
  Line("task", Printable(task.executor), "arg=" + std::to_string(task.arg));
}

void TextTraceWriter::OnResult(const ResultOutput& result) {
  Line("result", Printable(result.call), "= " + result.valueJson);
}

}  // namespace velmark_host

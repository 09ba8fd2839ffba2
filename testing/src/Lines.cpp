/*
 * Turns outputs into one-line texts from two sides: the Line functions build expected lines from
 * literals, and Trace::Lines renders what was recorded. A test compares the two as plain strings,
 * so separators, field order and escaping must agree on both sides. Activities and tasks share one
 * builder; the other forms are spelt out twice, so change both places together.
 */
#include "VelmarkTesting/Lines.h"

#include "VelmarkTesting/Recorder.h"

namespace VelmarkTesting {
namespace Line {
namespace {

// The separator leads every pair, so an empty list adds nothing and the line ends after its
// header.
std::string PairsText(const Pairs& pairs) {
  std::string out;
  for (const auto& pair : pairs) out += " | " + Escape(pair.first) + "=" + Escape(pair.second);
  return out;
}

}  // namespace

// Escaping the backslash too keeps a real newline (\x0A) distinct from the four typed characters
// \x0A, which become \x5Cx0A.
std::string Escape(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Plain char may be signed; without the cast a byte such as 0xE9 could be negative and index
    // kHex out of range.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '\\') {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// Only item values are escaped here. The names go in as given, so they match Trace::Lines when
// they are printable ASCII without a backslash.
std::string Event(const std::string& domain, const std::string& category, const std::string& kind,
                  const std::string& eventName, const std::vector<Item>& items) {
  std::string out = "event " + domain + "/" + category + "/" + kind + "/" + eventName + " policy=0";
  for (const Item& item : items) out += " | " + item.group + ":" + item.key + "=" + Escape(item.value) + " p0";
  return out;
}

// The line ends at "detail=", so it matches only a record whose detail is empty.
std::string Record(const std::string& area, const std::string& name, const std::string& value) {
  return "record " + area + "/" + name + "=" + Escape(value) + " detail=";
}

std::string Group(const std::string& area, const std::string& group, const Pairs& pairs) {
  return "group " + area + "/" + group + PairsText(pairs);
}

std::string EventGroup(const std::string& area, const std::string& eventName, const std::string& group,
                       const Pairs& pairs) {
  return "eventgroup " + area + "/" + eventName + "/" + group + " detail=" + PairsText(pairs);
}

std::string Marker(const std::string& key, const std::string& value) { return "marker " + key + "=" + Escape(value); }

// Matches a two-text marker whose second text is empty, which differs from the one-text form.
std::string MarkerWithSecond(const std::string& key, const std::string& value) {
  return Marker(key, value) + " second=";
}

std::string Activity(bool begin, const std::string& name) {
  return std::string("activity ") + (begin ? "begin " : "end ") + name;
}

std::string Task(const std::string& executor, int arg) { return "task " + executor + " arg=" + std::to_string(arg); }

}  // namespace Line

// Every field as received, escaped: what an expected line of Line:: matches.
std::vector<std::string> Trace::Lines() const {
  using Line::Escape;
  std::vector<std::string> lines;
  lines.reserve(order_.size());
  // order_ gives the sequence across kinds; index points into the list of that output's own kind.
  for (const Output& output : order_) {
    // There is no default: a new Kind without a case here would leave its outputs out of the
    // lines.
    switch (output.kind) {
      case Output::Kind::Event: {
        const Event& e = events_[output.index];
        std::string line = "event " + Escape(e.domain) + "/" + Escape(e.category) + "/" + Escape(e.kind) + "/" +
                           Escape(e.name) + " policy=" + std::to_string(e.policy);
        // A nonzero privacy shows as, say, "p2" and so fails to equal the "p0" that Line::Event
        // writes.
        for (const EventItem& item : e.items) {
          line += " | " + Escape(item.group) + ":" + Escape(item.key) + "=" + Escape(item.value) + " p" +
                  std::to_string(item.privacy);
        }
        lines.push_back(std::move(line));
        break;
      }
      case Output::Kind::Record: {
        const Record& r = records_[output.index];
        lines.push_back("record " + Escape(r.area) + "/" + Escape(r.name) + "=" + Escape(r.value) +
                        " detail=" + Escape(r.detail));
        break;
      }
      case Output::Kind::Group: {
        const Group& g = groups_[output.index];
        std::string line = g.isEventGroup ? "eventgroup " + Escape(g.area) + "/" + Escape(g.eventName) + "/" +
                                                Escape(g.name) + " detail=" + Escape(g.detail)
                                          : "group " + Escape(g.area) + "/" + Escape(g.name);
        for (const auto& pair : g.pairs) line += " | " + Escape(pair.first) + "=" + Escape(pair.second);
        lines.push_back(std::move(line));
        break;
      }
      case Output::Kind::Marker: {
        const Marker& m = markers_[output.index];
        std::string line = "marker " + Escape(m.key) + "=" + Escape(m.value);
        // The flag decides, not the text: an empty second still prints " second=".
        if (m.hasSecond) line += " second=" + Escape(m.second);
        lines.push_back(std::move(line));
        break;
      }
      case Output::Kind::Activity: {
        const Activity& a = activities_[output.index];
        // Line::Activity does not escape its name, so that happens here.
        lines.push_back(Line::Activity(a.begin, Escape(a.name)));
        break;
      }
      case Output::Kind::Task: {
        const Task& t = tasks_[output.index];
        lines.push_back(Line::Task(t.executor, t.arg));
        break;
      }
    }
  }
  return lines;
}

}  // namespace VelmarkTesting

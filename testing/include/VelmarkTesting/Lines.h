#pragma once

// The line forms of Trace::Lines: one line per output with every field spelt
// out, and functions that build the expected lines, so that a test compares
// a whole ordered trace with a table:
//
//   EXPECT_EQ(recorder.Since(mark).Lines(),
//             (std::vector<std::string>{Line::Record("GPUConfiguration", "Stability", "TDR"),
//                                       Line::Event("OPERATIONAL", "Performance", "success", "tdr-detected",
//                                                   {{"event", "error_code", "-5"}, ...})}));
//
// Forms (bytes outside printable ASCII, and the backslash, are written as
// \xHH; the policy and the privacy of every item are 0 in the expected lines):
//   event D/C/K/NAME policy=0 | group:key=value p0 | ...
//   record AREA/NAME=VALUE detail=
//   group AREA/GROUP | key=value | ...
//   eventgroup AREA/EVENT/GROUP detail= | key=value | ...
//   marker KEY=VALUE            (one-text form)
//   marker KEY=VALUE second=    (two-text form)
//   activity begin NAME | activity end NAME
//   task EXECUTOR arg=N

#include <string>
#include <utility>
#include <vector>

namespace VelmarkTesting {
namespace Line {

struct Item {
  std::string group;
  std::string key;
  std::string value;
};
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string Event(const std::string& domain, const std::string& category, const std::string& kind,
                  const std::string& eventName, const std::vector<Item>& items);
std::string Record(const std::string& area, const std::string& name, const std::string& value);
std::string Group(const std::string& area, const std::string& group, const Pairs& pairs);
std::string EventGroup(const std::string& area, const std::string& eventName, const std::string& group,
                       const Pairs& pairs);
std::string Marker(const std::string& key, const std::string& value);
std::string MarkerWithSecond(const std::string& key, const std::string& value);
std::string Activity(bool begin, const std::string& name);
std::string Task(const std::string& executor, int arg);

// Escapes bytes the way the lines hold them.
std::string Escape(const std::string& bytes);

}  // namespace Line
}  // namespace VelmarkTesting

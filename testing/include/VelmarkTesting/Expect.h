#pragma once

// GoogleTest assertions on a stretch of the recorded trace (Recorder.h). Each
// answers an AssertionResult whose failure message shows what the stretch
// does hold:
//
//   EXPECT_TRUE(EmittedEvents(changes, 1, "monitor-detected", {{"mox:display_width", "3840"}}));
//   EXPECT_TRUE(FrameBlitsGrewBy(changes, FrameBlitBand{60, 90}, 2));
//
// Header-only: link GoogleTest beside Velmark::Testing (GTest::gtest with
// CMake, pkg-config gtest), which does not bring it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "VelmarkTesting/Recorder.h"

namespace VelmarkTesting {

// "group:key" and the expected value of an item.
using ItemValues = std::vector<std::pair<std::string, std::string>>;

inline bool HasItems(const Event& event, const ItemValues& items) {
  for (const auto& expected : items) {
    const std::string* value = event.Find(expected.first);
    if (value == nullptr || *value != expected.second) return false;
  }
  return true;
}

// Exactly `count` events named `eventName` whose items include every one of
// `items` (other items may be present).
inline ::testing::AssertionResult EmittedEvents(const Trace& trace, std::size_t count, const std::string& eventName,
                                                const ItemValues& items = {}) {
  std::size_t found = 0;
  for (const Event& event : trace.Events()) {
    if (event.name == eventName && HasItems(event, items)) ++found;
  }
  if (found == count) return ::testing::AssertionSuccess();
  std::string wanted = "\"" + eventName + "\"";
  for (const auto& item : items) wanted += " " + item.first + "=" + item.second;
  return ::testing::AssertionFailure() << "expected " << count << " event(s) " << wanted << ", found " << found
                                       << "; the trace holds:\n"
                                       << trace.Describe();
}

// Nothing at all was emitted.
inline ::testing::AssertionResult EmittedNothing(const Trace& trace) {
  if (trace.Empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected no output; the trace holds:\n" << trace.Describe();
}

// The counts of pair `key` over the group records AREA/NAME add up to `by`.
inline ::testing::AssertionResult GroupGrewBy(const Trace& trace, const std::string& area, const std::string& name,
                                              const std::string& key, std::int64_t by) {
  const std::int64_t total = trace.GroupTotal(area, name, key);
  if (total == by) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << area << "/" << name << " " << key << " to grow by " << by
                                       << ", it grew by " << total << "; the trace holds:\n"
                                       << trace.Describe();
}

// The counts of item "group:key" over the events named `eventName` add up to
// `by`.
inline ::testing::AssertionResult ItemGrewBy(const Trace& trace, const std::string& eventName,
                                             const std::string& groupKey, std::int64_t by) {
  const std::int64_t total = trace.ItemTotal(eventName, groupKey);
  if (total == by) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << groupKey << " of \"" << eventName << "\" to grow by " << by
                                       << ", it grew by " << total << "; the trace holds:\n"
                                       << trace.Describe();
}

// The GPUConfiguration/frame_blit_time records counted `by` blits in `band`.
inline ::testing::AssertionResult FrameBlitsGrewBy(const Trace& trace, const FrameBlitBand& band, std::int64_t by) {
  return GroupGrewBy(trace, "GPUConfiguration", "frame_blit_time", band.RecordKey(), by);
}

// The last marker left under `key` holds `value`.
inline ::testing::AssertionResult LeftMarker(const Trace& trace, const std::string& key, const std::string& value) {
  const Marker* last = nullptr;
  for (const Marker& marker : trace.Markers()) {
    if (marker.key == key) last = &marker;
  }
  if (last != nullptr && last->value == value) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected marker " << key << "=" << value << "; the trace holds:\n"
                                       << trace.Describe();
}

}  // namespace VelmarkTesting

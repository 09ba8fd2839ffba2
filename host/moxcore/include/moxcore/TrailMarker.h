#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "moxcore/Export.h"
#include "moxcore/UTF8String.h"

namespace moxcore {

// An interned text, valid until process exit.
class MOXCORE_API ImmutableString {
 public:
  ImmutableString() = default;
  static ImmutableString _PrivateCreateStatic(const char* literal);
  const char* c_str() const { return text_ ? text_ : ""; }
  bool operator==(const ImmutableString& other) const { return text_ == other.text_; }
  bool operator!=(const ImmutableString& other) const { return text_ != other.text_; }

 private:
  explicit ImmutableString(const char* interned) : text_(interned) {}
  const char* text_ = nullptr;
};

// The value of a trail marker: one text, or a text with a second text.
class MOXCORE_API StringValue {
 public:
  explicit StringValue(const UTF8String& text);
  explicit StringValue(const std::string& text);
  StringValue(const UTF8String& text, const UTF8String& second);

  const std::string& Text() const { return text_; }
  const std::string& Second() const { return second_; }
  bool HasSecond() const { return hasSecond_; }

 private:
  std::string text_;
  std::string second_;
  bool hasSecond_ = false;
};

// Leaves a crash-trail marker: the host keeps the newest value per key and
// the ordered history for crash reports. Any thread; the application's crash
// reporter reads them with GetTrailMarkers and GetTrailMarkerHistory.
MOXCORE_API void TrailMarker(const ImmutableString& key, const StringValue& value);

struct TrailMarkerEntry {
  std::string key;
  std::string value;
  bool hasSecond = false;
  std::string second;
};

// The markers kept so far: newest value per key in first-seen key order, and
// every marker left, oldest first (the most recent kTrailMarkerHistoryLimit of
// them: a long session must not grow the trail without bound).
constexpr std::size_t kTrailMarkerHistoryLimit = 100000;
MOXCORE_API std::vector<TrailMarkerEntry> GetTrailMarkers();
MOXCORE_API std::vector<TrailMarkerEntry> GetTrailMarkerHistory();
MOXCORE_API void ClearTrailMarkers();

}  // namespace moxcore

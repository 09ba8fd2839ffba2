/*
 * Records key and value markers and passes them on to the observer. TrailMarker updates two views
 * under one mutex, the latest entry for each key and a bounded history of calls, and the getters
 * return copies of them. Delivery happens after that mutex is released, so an observer may itself
 * read or add markers. The texts behind ImmutableString live in a separate table with its own
 * mutex.
 */
#include "moxcore/TrailMarker.h"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "moxcore/HostControl.h"
#include "moxcore/HostObserver.h"

namespace moxcore {

namespace {

struct InternTable {
  std::mutex mutex;
  // Node-based: an element's text never moves once inserted.
  std::unordered_set<std::string> texts;
};

// Never destroyed, so interned texts stay valid until the process ends.
InternTable& Interned() {
  static InternTable* table = new InternTable();
  return *table;
}

struct MarkerStore {
  std::mutex mutex;
  std::vector<TrailMarkerEntry> latest;  // first-seen key order
  // Maps a key to its position in `latest`. Positions stay right because entries are overwritten
  // in place and removed only all at once, together with this index.
  std::unordered_map<std::string, std::size_t> index;
  std::deque<TrailMarkerEntry> history;
};

MarkerStore& Markers() {
  static MarkerStore* store = new MarkerStore();
  return *store;
}

}  // namespace

ImmutableString ImmutableString::_PrivateCreateStatic(const char* literal) {
  if (literal == nullptr) return ImmutableString();
  InternTable& table = Interned();
  std::lock_guard<std::mutex> lock(table.mutex);
  // emplace yields the existing element when the text is already there, so equal texts get the
  // same pointer, and the caller's buffer need not outlive the call.
  return ImmutableString(table.texts.emplace(literal).first->c_str());
}

StringValue::StringValue(const UTF8String& text) : text_(text.data(), text.size()) {}

StringValue::StringValue(const std::string& text) : text_(text) {}

StringValue::StringValue(const UTF8String& text, const UTF8String& second)
    : text_(text.data(), text.size()), second_(second.data(), second.size()), hasSecond_(true) {}

void TrailMarker(const ImmutableString& key, const StringValue& value) {
  // Comes before any change, so an armed fault leaves both views untouched.
  host::CheckFault(host::Fault::TrailMarker);
  TrailMarkerEntry entry;
  entry.key = key.c_str();
  entry.value = value.Text();
  entry.hasSecond = value.HasSecond();
  entry.second = value.Second();
  {
    MarkerStore& store = Markers();
    std::lock_guard<std::mutex> lock(store.mutex);
    const auto found = store.index.find(entry.key);
    if (found != store.index.end()) {
      // A known key keeps its place: after A=1, B=2, A=3 this view holds A=3, B=2, while the
      // history gains all three entries.
      store.latest[found->second] = entry;
    } else {
      store.index.emplace(entry.key, store.latest.size());
      store.latest.push_back(entry);
    }
    if (store.history.size() == kTrailMarkerHistoryLimit) store.history.pop_front();
    store.history.push_back(entry);
  }
  if (host::HasObserver()) {
    host::MarkerOutput marker;
    // Both views hold their own copies by now, so the local entry can be moved from.
    marker.key = std::move(entry.key);
    marker.value = std::move(entry.value);
    marker.hasSecond = entry.hasSecond;
    marker.second = std::move(entry.second);
    host::Deliver(marker);
  }
}

std::vector<TrailMarkerEntry> GetTrailMarkers() {
  MarkerStore& store = Markers();
  std::lock_guard<std::mutex> lock(store.mutex);
  return store.latest;
}

std::vector<TrailMarkerEntry> GetTrailMarkerHistory() {
  MarkerStore& store = Markers();
  std::lock_guard<std::mutex> lock(store.mutex);
  return std::vector<TrailMarkerEntry>(store.history.begin(), store.history.end());
}

void ClearTrailMarkers() {
  MarkerStore& store = Markers();
  std::lock_guard<std::mutex> lock(store.mutex);
  store.latest.clear();
  store.index.clear();
  store.history.clear();
}

}  // namespace moxcore

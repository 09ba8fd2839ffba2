/*
 * Turns each output of the host into one line of text and builds the expected lines that tests
 * compare with them. The On... handlers first check the output against the catalogue, if that is
 * enabled, then format it and pass it to Append, which adds it to a list under the mutex. The free
 * functions must produce exactly the same text as the handlers, so a change of form has to be made
 * on both sides.
 */
#include "RecordingHost.h"

#include <cstdio>

#include "CatalogCheck.h"
#include "Velmark/Velmark.h"
#include "moxcore/DebugDatabase.h"
#include "moxcore/HostControl.h"

namespace velmark_test {

std::string Escape(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    // The backslash is escaped as well, so that a literal \x41 in the data, written \x5C x41
    // without the space, cannot be mistaken for an escaped byte. The unsigned copy keeps bytes
    // from 0x80 up from turning negative in this comparison.
    if (u < 0x20 || u >= 0x7f || c == '\\') {
      // Four characters and the terminator are needed, for example \x0A for a newline.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

std::string PairsText(const Pairs& pairs) {
  std::string out;
  for (const auto& pair : pairs) out += " | " + Escape(pair.first) + "=" + Escape(pair.second);
  return out;
}

}  // namespace

// Only the item values are escaped here. The other texts go in as given, so a test that expects
// unusual bytes in them must pass them already escaped. Policy and privacy are fixed at 0, so an
// output with any other number fails the comparison.
std::string Event(const std::string& domain, const std::string& category, const std::string& kind,
                  const std::string& eventName, const std::vector<Item>& items) {
  std::string out = "event " + domain + "/" + category + "/" + kind + "/" + eventName + " policy=0";
  for (const Item& item : items) out += " | " + item.group + ":" + item.key + "=" + Escape(item.value) + " p0";
  return out;
}

std::string Record(const std::string& area, const std::string& name, const std::string& value) {
  return "record " + area + "/" + name + "=" + Escape(value) + " detail=";
}

std::string Group(const std::string& area, const std::string& group, const Pairs& pairs) {
  return "group " + area + "/" + group + PairsText(pairs);
}

std::string EventGroup(const std::string& area, const std::string& eventName, const std::string& group,
                       const Pairs& pairs) {
  // Nothing follows "detail=", so the line matches only an output whose detail is empty.
  return "eventgroup " + area + "/" + eventName + "/" + group + " detail=" + PairsText(pairs);
}

std::string Marker(const std::string& key, const std::string& value) { return "marker " + key + "=" + Escape(value); }

std::string MarkerWithSecond(const std::string& key, const std::string& value) {
  return Marker(key, value) + " second=";
}

std::string Activity(bool begin, const std::string& name) {
  return std::string("activity ") + (begin ? "begin " : "end ") + name;
}

std::string Task(const std::string& executor, int arg) { return "task " + executor + " arg=" + std::to_string(arg); }

void RecordingHost::OnEvent(const moxcore::host::EventOutput& event) {
  if (checkCatalogue_) ExpectCatalogued(event);
  std::string line = "event " + Escape(event.domain) + "/" + Escape(event.category) + "/" + Escape(event.kind) + "/" +
                     Escape(event.eventName) + " policy=" + std::to_string(event.policy);
  for (const auto& item : event.items) {
    line += " | " + Escape(item.group) + ":" + Escape(item.key) + "=" + Escape(item.value) + " p" +
            std::to_string(item.privacy);
  }
  // The line is complete before Append takes the lock, which keeps formatting outside it.
  Append(std::move(line));
}

void RecordingHost::OnRecord(const moxcore::host::RecordOutput& record) {
  if (checkCatalogue_) ExpectCatalogued(record);
  Append("record " + Escape(record.area) + "/" + Escape(record.name) + "=" + Escape(record.value) +
         " detail=" + Escape(record.detail));
}

void RecordingHost::OnGroup(const moxcore::host::GroupOutput& group) {
  if (checkCatalogue_) ExpectCatalogued(group);
  std::string line = group.isEventGroup ? "eventgroup " + Escape(group.area) + "/" + Escape(group.eventName) + "/" +
                                              Escape(group.group) + " detail=" + Escape(group.detail)
                                        : "group " + Escape(group.area) + "/" + Escape(group.group);
  Append(line + PairsText(group.pairs));
}

void RecordingHost::OnMarker(const moxcore::host::MarkerOutput& marker) {
  if (checkCatalogue_) ExpectCatalogued(marker);
  std::string line = "marker " + Escape(marker.key) + "=" + Escape(marker.value);
  // Presence is decided by the flag and not by the text, so an empty second text still gives "
  // second=" and stays distinct from the one-text form.
  if (marker.hasSecond) line += " second=" + Escape(marker.second);
  Append(std::move(line));
}

void RecordingHost::OnActivity(const moxcore::host::ActivityOutput& activity) {
  if (checkCatalogue_) ExpectCatalogued(activity);
  Append(Activity(activity.begin, Escape(activity.name)));
}

void RecordingHost::OnTask(const moxcore::host::TaskOutput& task) {
  if (checkCatalogue_) ExpectCatalogued(task);
  Append(Task(task.executor, task.arg));
}

void LoggerOnPost::OnTask(const moxcore::host::TaskOutput& task) {
  // Records the post first; the logger is in place before this handler returns to the host.
  RecordingHost::OnTask(task);
  if (task.executor == executor_) moxcore::host::SetUsageLoggerPresent(true);
}

std::vector<std::string> RecordingHost::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> RecordingHost::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  // Swapping empties the list under the same lock that reads it, so a line appended by another
  // thread lands either in this result or in the next.
  out.swap(lines_);
  return out;
}

void RecordingHost::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

void RecordingHost::Append(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(line));
}

void HostTest::SetUp() {
  moxcore::host::ResetHost();
  moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Manual);
  Velmark::Terminate();
  moxcore::host::SetObserver(recorder_);
}

void HostTest::TearDown() {
  // Detached before Terminate, so what the closing session emits reaches no recorder.
  moxcore::host::SetObserver(nullptr);
  Velmark::Terminate();
  moxcore::host::ResetHost();
}

void HostTest::SetSwitch(const char* text) {
  moxcore::DebugDatabase::Instance().SetEntry(moxcore::UTF8String("Velmark.EnableQELLogging"),
                                              moxcore::UTF8String(text));
}

void HostTest::RemoveSwitch() {
  moxcore::DebugDatabase::Instance().RemoveEntry(moxcore::UTF8String("Velmark.EnableQELLogging"));
}

}  // namespace velmark_test

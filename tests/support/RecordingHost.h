#pragma once

// The recording host: an observer of the reference host that keeps every
// output as one line of text, in the order the host received it, so a test
// compares a whole ordered trace with a table of expected lines.
//
// Line forms (bytes outside printable ASCII, and the backslash, are written
// as \xHH):
//   event D/C/K/NAME policy=0 | group:key=value p0 | ...
//   record AREA/NAME=VALUE detail=
//   group AREA/GROUP | key=value | ...
//   eventgroup AREA/EVENT/GROUP detail= | key=value | ...
//   marker KEY=VALUE            (one-text form)
//   marker KEY=VALUE second=    (two-text form)
//   activity begin NAME | activity end NAME
//   task EXECUTOR arg=N

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "moxcore/HostObserver.h"

namespace velmark_test {

class RecordingHost : public moxcore::host::Observer {
 public:
  // Every output is also checked against the output catalogue (CatalogCheck.h),
  // unless the recorder watches host services used without the module.
  explicit RecordingHost(bool checkCatalogue = true) : checkCatalogue_(checkCatalogue) {}

  void OnEvent(const moxcore::host::EventOutput& event) override;
  void OnRecord(const moxcore::host::RecordOutput& record) override;
  void OnGroup(const moxcore::host::GroupOutput& group) override;
  void OnMarker(const moxcore::host::MarkerOutput& marker) override;
  void OnActivity(const moxcore::host::ActivityOutput& activity) override;
  void OnTask(const moxcore::host::TaskOutput& task) override;

  // The lines recorded so far; Take also clears them.
  std::vector<std::string> Lines() const;
  std::vector<std::string> Take();
  void Clear();

 private:
  void Append(std::string line);
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool checkCatalogue_;
};

struct Item {
  std::string group;
  std::string key;
  std::string value;
};
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A recording host that installs the reference usage logger as the module
// posts a task to an executor of kind `executor` ("cpu-bound" or
// "pre-termination"). The host hands the post to its observer before the
// executor has the task, so the task finds the logger however the threads
// are timed.
class LoggerOnPost : public RecordingHost {
 public:
  explicit LoggerOnPost(std::string executor) : executor_(std::move(executor)) {}
  void OnTask(const moxcore::host::TaskOutput& task) override;

 private:
  const std::string executor_;
};

// Expected lines, in the recorder's forms.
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

// Escapes bytes the way the recorder writes them.
std::string Escape(const std::string& bytes);

// Fixture: a freshly reset reference host (logger and sink installed, switch
// at its default, manual executors) with a recorder installed. The module's
// session is terminated before and after each test.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets or removes the enable switch entry.
  static void SetSwitch(const char* text);
  static void RemoveSwitch();

  std::shared_ptr<RecordingHost> recorder_ = std::make_shared<RecordingHost>();
};

}  // namespace velmark_test

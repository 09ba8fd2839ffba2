/*
 * Prepares the host and the module around each test and turns what the host emits into lines to
 * compare. SetUp resets the host, ends the module's session and only then creates the recorder,
 * attaches the check and takes the mark. TearDown drops the recorder before it ends the session,
 * so outputs of that last step are not recorded.
 */
#include "HostTest.h"

#include "CatalogCheck.h"
#include "Velmark/Velmark.h"
#include "moxcore/DebugDatabase.h"
#include "moxcore/HostControl.h"

namespace velmark_test {

void CheckEachOutput(VelmarkTesting::Recorder& recorder) {
  recorder.OnEach([](const VelmarkTesting::Trace& output) { ExpectCatalogued(output); });
}

void InstallLoggerOnPost(VelmarkTesting::Recorder& recorder, const std::string& executor) {
  // The name is captured by value, because the callback outlives this call and the caller's string
  // may not.
  recorder.OnEach([executor](const VelmarkTesting::Trace& output) {
    ExpectCatalogued(output);
    for (const VelmarkTesting::Task& task : output.Tasks()) {
      if (task.executor == executor) moxcore::host::SetUsageLoggerPresent(true);
    }
  });
}

std::vector<std::string> TakeLines(const VelmarkTesting::Recorder& recorder, VelmarkTesting::Mark& mark) {
  return recorder.Next(mark).Lines();
}

void HostTest::SetUp() {
  moxcore::host::ResetHost();
  moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Manual);
  Velmark::Terminate();
  recorder_ = std::make_unique<VelmarkTesting::Recorder>();
  CheckEachOutput(*recorder_);
  mark_ = recorder_->Snapshot();
}

void HostTest::TearDown() {
  recorder_.reset();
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

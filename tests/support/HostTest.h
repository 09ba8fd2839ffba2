#pragma once

// The fixture of the module's tests, on the testing kit's recorder: a freshly
// reset reference host (logger and sink installed, switch at its default,
// manual executors) with a recorder whose every output is checked against
// the output catalogue as it arrives. The module's session is terminated
// before and after each test. Tests compare the recorded lines
// (VelmarkTesting/Lines.h) with tables of expected lines.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VelmarkTesting/Lines.h"
#include "VelmarkTesting/Recorder.h"

namespace velmark_test {

// Checks each output the recorder receives from now on against the output
// catalogue (CatalogCheck.h), on the thread that emitted it.
void CheckEachOutput(VelmarkTesting::Recorder& recorder);

// Also installs the reference usage logger as the module posts a task to an
// executor of kind `executor` ("cpu-bound" or "pre-termination"). The host
// hands the post to its observer before the executor has the task, so the
// task finds the logger however the threads are timed.
void InstallLoggerOnPost(VelmarkTesting::Recorder& recorder, const std::string& executor);

// The lines `recorder` received since `mark`, and `mark` moved past them.
std::vector<std::string> TakeLines(const VelmarkTesting::Recorder& recorder, VelmarkTesting::Mark& mark);

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets or removes the enable switch entry.
  static void SetSwitch(const char* text);
  static void RemoveSwitch();

  // The lines recorded since the last Take or Clear, and the mark moved past
  // them; Clear only moves it.
  std::vector<std::string> Take() { return TakeLines(*recorder_, mark_); }
  void Clear() { TakeLines(*recorder_, mark_); }

  std::unique_ptr<VelmarkTesting::Recorder> recorder_;
  VelmarkTesting::Mark mark_;
};

}  // namespace velmark_test

// Kernel-loading reports and the kernel-loading activity, through the
// testing kit's recorder.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HostTest.h"
#include "Velmark/Velmark.h"
#include "moxcore/HostControl.h"

namespace {

using velmark_test::HostTest;
using VelmarkTesting::Line::Activity;
using VelmarkTesting::Line::Event;

// One row of the table that the tests below share. Invoking `call` makes a single report and
// `expected` is the whole line the recorder should hold for it, so a row added here is also run
// with the switch off and with a failing sink.
struct ReportCase {
  const char* name;
  std::function<void()> call;
  std::string expected;
};

// Row 0 has to stay the "complete" report with its present arguments, because two later tests
// repeat that call and take its line by index. The expected durations show a float printed to
// twelve significant digits with trailing zeros dropped: 0.1f is really 0.100000001490116...,
// which gives 0.10000000149.
std::vector<ReportCase> ReportCases() {
  // The explicit length keeps the NUL and the x in the string; built from the literal alone it
  // would end after the k. The row using it expects just "k", so the text is cut at the first NUL.
  // Its lambda captures a copy because the call runs after this function has returned.
  const std::string nul("k\0x", 3);
  return {
      {"complete", [] { Velmark::LogKernelLoadingComplete("CUDA", 0, 42, 250.5f); },
       Event("APP", "Module", "complete", "load-gpu-kernels-all",
             {{"mox", "event_duration_ms", "250.5"},
              {"event", "count", "42"},
              {"mox", "gpu_device_framework", "CUDA"},
              {"mox", "gpu_device_index", "0"}})},
      {"excessive", [] { Velmark::LogExcessiveLoadTime("OpenCL", 1, "blur", 0.1f, 16.5f); },
       Event("APP", "Module", "info", "gpu-kernel-load-excessive",
             {{"event", "value", "blur"},
              {"mox", "event_duration_ms", "0.10000000149"},
              {"mox", "gpu_excessive_load_time_threshold", "16.5"},
              {"mox", "gpu_device_framework", "OpenCL"},
              {"mox", "gpu_device_index", "1"}})},
      {"module order, negative numbers", [] { Velmark::LogFindModuleOrder("Metal", -1, "sharpen", -3); },
       Event("APP", "Module", "complete", "gpu-kernel-call",
             {{"event", "value", "sharpen"},
              {"mox", "kernel_order", "-3"},
              {"mox", "gpu_device_framework", "Metal"},
              {"mox", "gpu_device_index", "-1"}})},
      {"not preloaded, empty and NUL texts", [nul] { Velmark::LogNotPreloaded("", 2, nul, 1e-05f); },
       Event("APP", "Module", "failure", "gpu-kernel-not-preloaded",
             {{"event", "value", "k"},
              {"mox", "event_duration_ms", "9.99999974738e-06"},
              {"mox", "gpu_device_framework", ""},
              {"mox", "gpu_device_index", "2"}})},
  };
}

class KernelLoading : public HostTest {};

TEST_F(KernelLoading, EachReportSendsItsEvent) {
  for (const ReportCase& c : ReportCases()) {
    c.call();
    // Comparing with a one-element vector also catches an extra line, and a line left over from
    // the row before.
    EXPECT_EQ(Take(), std::vector<std::string>{c.expected}) << c.name;
  }
}

// The entry is changed between reports within one test, so this also requires each report to go by
// the current entry and not by one remembered from an earlier call.
TEST_F(KernelLoading, SwitchEntryMustBeExactlyTrue) {
  struct SwitchCase {
    const char* text;  // nullptr: no entry
    bool sends;
  };
  const SwitchCase cases[] = {{nullptr, true}, {"true", true}, {"false", false}, {"True", false},
                              {"1", false},    {"", false},    {" true", false}, {"true ", false}};
  for (const SwitchCase& c : cases) {
    if (c.text) {
      SetSwitch(c.text);
    } else {
      // No entry and an empty entry differ: the first sends, the second does not. The null row
      // therefore removes the entry instead of setting empty text.
      RemoveSwitch();
    }
    Velmark::LogKernelLoadingComplete("CUDA", 0, 1, 1.0f);
    EXPECT_EQ(Take().size(), c.sends ? 1u : 0u) << (c.text ? c.text : "no entry");
  }
}

TEST_F(KernelLoading, SwitchOffMakesNoHostCallButTheSwitchRead) {
  SetSwitch("false");
  // Any other host service would now throw.
  for (const moxcore::host::Fault fault : moxcore::host::kAllFaults) {
    // The switch is read through the debug database, so that service must keep working here, or
    // the reports would throw before they could find themselves switched off.
    if (fault != moxcore::host::Fault::DebugDatabase) moxcore::host::SetFault(fault, true);
  }
  for (const ReportCase& c : ReportCases()) EXPECT_NO_THROW(c.call()) << c.name;
  EXPECT_TRUE(Take().empty());

  // The switch read itself is the one call made.
  moxcore::host::SetFault(moxcore::host::Fault::DebugDatabase, true);
  // The other faults are still set and did not make these calls throw above, so a throw now can
  // come only from the switch read.
  for (const ReportCase& c : ReportCases()) EXPECT_THROW(c.call(), std::runtime_error) << c.name;
}

TEST_F(KernelLoading, SinkFailureReachesTheCaller) {
  moxcore::host::SetFault(moxcore::host::Fault::EventSink, true);
  for (const ReportCase& c : ReportCases()) EXPECT_THROW(c.call(), std::runtime_error) << c.name;
  moxcore::host::SetFault(moxcore::host::Fault::EventSink, false);
  Velmark::LogKernelLoadingComplete("CUDA", 0, 42, 250.5f);
  // A single line here means that the failed reports left nothing behind to be delivered late, and
  // that sending resumes once the fault is cleared.
  EXPECT_EQ(Take(), std::vector<std::string>{ReportCases()[0].expected});
}

// Calls are neither paired nor counted: an end with no begin and a second begin in a row each give
// their own line. The report made in between gives none, as the switch is off.
TEST_F(KernelLoading, ActivityCallsAreForwardedAsTheyCome) {
  SetSwitch("false");  // the activity does not depend on the switch
  Velmark::EndKernelLoadingActivity();
  Velmark::BeginKernelLoadingActivity();
  Velmark::BeginKernelLoadingActivity();
  Velmark::LogKernelLoadingComplete("CUDA", 0, 42, 250.5f);
  Velmark::EndKernelLoadingActivity();
  EXPECT_EQ(Take(), (std::vector<std::string>{Activity(false, "VX::KernelLoad"), Activity(true, "VX::KernelLoad"),
                                              Activity(true, "VX::KernelLoad"), Activity(false, "VX::KernelLoad")}));
}

TEST_F(KernelLoading, BracketedLoadingTrace) {
  Velmark::BeginKernelLoadingActivity();
  Velmark::LogFindModuleOrder("CUDA", 0, "blur", 1);
  Velmark::LogKernelLoadingComplete("CUDA", 0, 42, 250.5f);
  Velmark::EndKernelLoadingActivity();
  // The order matters: both reports must land between the begin and end lines, in the order they
  // were made.
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        Activity(true, "VX::KernelLoad"),
                        Event("APP", "Module", "complete", "gpu-kernel-call",
                              {{"event", "value", "blur"},
                               {"mox", "kernel_order", "1"},
                               {"mox", "gpu_device_framework", "CUDA"},
                               {"mox", "gpu_device_index", "0"}}),
                        ReportCases()[0].expected,
                        Activity(false, "VX::KernelLoad"),
                    }));
}

}  // namespace

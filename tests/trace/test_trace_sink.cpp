// The tool's fan-out of a session's outputs: where it puts call lines.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VelmarkTrace/Jsonl.h"
#include "trace/TraceSink.h"

namespace velmark_host {
namespace {

namespace host = moxcore::host;

// Keeps the JSON Lines of what it receives.
class LineSink final : public TraceSink {
 public:
  void OnEvent(const host::EventOutput& event) override { lines.push_back(VelmarkTrace::JsonlLine(event)); }
  void OnRecord(const host::RecordOutput& record) override { lines.push_back(VelmarkTrace::JsonlLine(record)); }
  void OnGroup(const host::GroupOutput& group) override { lines.push_back(VelmarkTrace::JsonlLine(group)); }
  void OnMarker(const host::MarkerOutput& marker) override { lines.push_back(VelmarkTrace::JsonlLine(marker)); }
  void OnActivity(const host::ActivityOutput& activity) override { lines.push_back(VelmarkTrace::JsonlLine(activity)); }
  void OnTask(const host::TaskOutput& task) override { lines.push_back(VelmarkTrace::JsonlLine(task)); }
  void OnResult(const VelmarkTrace::ResultOutput& result) override { lines.push_back(VelmarkTrace::JsonlLine(result)); }
  void OnCall(const VelmarkTrace::CallOutput& call) override { lines.push_back(VelmarkTrace::JsonlLine(call)); }
  std::vector<std::string> lines;
};

std::string Call(const char* name) { return VelmarkTrace::JsonlLine(VelmarkTrace::CallOutput{name}); }
const std::string kNoCall = VelmarkTrace::JsonlLine(VelmarkTrace::CallOutput{});
std::string Record(const char* name) { return VelmarkTrace::JsonlLine(host::RecordOutput{"a", name, "v", ""}); }

// Between a named call line and the next call line stand only that call's
// outputs: one delivered on another thread, or between calls, comes after
// an empty call line, and so does the rest of a call it interrupted.
TEST(CallLines, KeepOtherOutputsApartFromTheCall) {
  auto sink = std::make_shared<LineSink>();
  TraceFanOut fanOut;
  fanOut.Add(sink);
  fanOut.WriteCallLines();
  {
    const CallScope call(fanOut, "Flush");
    fanOut.OnRecord({"a", "first", "v", ""});
    std::thread task([&fanOut] { fanOut.OnRecord({"a", "task", "v", ""}); });
    task.join();
    fanOut.OnRecord({"a", "rest", "v", ""});
  }
  { const CallScope call(fanOut, "Quiet"); }
  {
    const CallScope call(fanOut, "Answer");
    fanOut.OnResult({"Answer", "1"});
  }
  fanOut.OnRecord({"a", "drained", "v", ""});
  fanOut.OnRecord({"a", "drained too", "v", ""});
  {
    const CallScope call(fanOut, "Again");
    fanOut.OnRecord({"a", "again", "v", ""});
  }
  EXPECT_EQ(sink->lines, (std::vector<std::string>{
                             Call("Flush"), Record("first"), kNoCall, Record("task"), Record("rest"), Call("Quiet"),
                             Call("Answer"), VelmarkTrace::JsonlLine(VelmarkTrace::ResultOutput{"Answer", "1"}),
                             kNoCall, Record("drained"), Record("drained too"), Call("Again"), Record("again")}));
}

TEST(CallLines, AreWrittenOnlyWhenAskedFor) {
  auto sink = std::make_shared<LineSink>();
  TraceFanOut fanOut;
  fanOut.Add(sink);
  {
    const CallScope call(fanOut, "Flush");
    fanOut.OnRecord({"a", "first", "v", ""});
    std::thread task([&fanOut] { fanOut.OnRecord({"a", "task", "v", ""}); });
    task.join();
  }
  EXPECT_EQ(sink->lines, (std::vector<std::string>{Record("first"), Record("task")}));
}

}  // namespace
}  // namespace velmark_host

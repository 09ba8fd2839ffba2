// The example's own tests: what its display path makes Velmark report, read
// with the testing kit's recorder, and what its analytics pipeline writes.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Analytics.h"
#include "DisplayPipeline.h"
#include "Velmark/Velmark.h"
#include "VelmarkTesting/Expect.h"
#include "VelmarkTesting/Recorder.h"

namespace {

using VelmarkTesting::EmittedEvents;
using VelmarkTesting::FrameBlitBand;
using VelmarkTesting::FrameBlitsGrewBy;
using VelmarkTesting::GroupGrewBy;

// The tests below look for "GPU 0", 3840, 2160 and "OpenGL" in what is reported, so a change to
// these arguments has to be made there too.
embed::DisplayPipeline MakePipeline() {
  return embed::DisplayPipeline({"GPU 0", 1ull << 30, "CUDA", 0, "Vendor", "discrete", 12.2, false, 8.6, 32},
                                {"Monitor 1", 3840, 2160, 60, true}, "OpenGL");
}

// Each test body runs between Initialize and Terminate. The recorder is a member, so it is
// constructed before SetUp, destroyed after TearDown and present during both calls.
class DisplayPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override { Velmark::Initialize(); }
  void TearDown() override { Velmark::Terminate(); }
  VelmarkTesting::Recorder recorder_;
};

TEST_F(DisplayPipelineTest, StartReportsTheDeviceAndTheMonitor) {
  embed::DisplayPipeline display = MakePipeline();
  // Marked after the pipeline is built, so that output from Initialize or the constructor cannot
  // count toward the one event expected of each kind.
  const VelmarkTesting::Mark mark = recorder_.Snapshot();
  display.Start();
  const VelmarkTesting::Trace changes = recorder_.Since(mark);
  EXPECT_TRUE(EmittedEvents(changes, 1, "gpu-logical-device", {{"mox:gpu_device_name", "GPU 0"}}));
  EXPECT_TRUE(
      EmittedEvents(changes, 1, "monitor-detected", {{"mox:display_width", "3840"}, {"mox:display_height", "2160"}}));
}

TEST_F(DisplayPipelineTest, FlushReportsTheRenderThreadsFramesByBandAndOutcome) {
  embed::DisplayPipeline display = MakePipeline();
  // Read as milliseconds, the times are 62.5, 62.5, 33.3 and 200 frames per second (1000 / 16.0
  // and so on), which puts two frames in band 60-90, one in 30-50 and one in 120-240.
  const std::vector<embed::Frame> frames = {
      {16.0, Velmark::Device}, {16.0, Velmark::Device}, {30.0, Velmark::Host}, {5.0, Velmark::DeviceInteropFailure}};
  const VelmarkTesting::Mark mark = recorder_.Snapshot();
  // The lambda reads frames by reference and by index, so the count passed must not exceed its
  // size.
  display.RenderOnThread(static_cast<int>(frames.size()), [&](int n) { return frames[n]; });
  EXPECT_TRUE(VelmarkTesting::EmittedNothing(recorder_.Since(mark))) << "frames are only counted until the flush";
  display.Flush();

  const VelmarkTesting::Trace changes = recorder_.Since(mark);
  EXPECT_TRUE(FrameBlitsGrewBy(changes, FrameBlitBand{60, 90}, 2));
  EXPECT_TRUE(FrameBlitsGrewBy(changes, FrameBlitBand{30, 50}, 1));
  EXPECT_TRUE(FrameBlitsGrewBy(changes, FrameBlitBand{120, 240}, 1));
  EXPECT_TRUE(FrameBlitsGrewBy(changes, FrameBlitBand{240, 0}, 0));
  // A band without frames is still listed: 0-5 is expected with the value 0, not left out.
  EXPECT_TRUE(EmittedEvents(changes, 1, "aggregated-blit-performance",
                            {{FrameBlitBand{60, 90}.ItemKey(), "2"}, {FrameBlitBand{0, 5}.ItemKey(), "0"}}));
  // Each frame counts under one outcome, so the three checks add up to the four frames: 2 + 1 + 1.
  EXPECT_TRUE(GroupGrewBy(changes, "GPUConfiguration", "display_renderer_interop", "Device", 2));
  EXPECT_TRUE(GroupGrewBy(changes, "GPUConfiguration", "display_renderer_interop", "Host", 1));
  EXPECT_TRUE(GroupGrewBy(changes, "GPUConfiguration", "display_renderer_interop", "DeviceInteropFailure", 1));
  EXPECT_TRUE(EmittedEvents(changes, 1, "aggregated-display-renderer-interaction",
                            {{"mox:display_device_framework", "OpenGL"}}));

  // A second flush has nothing left to report.
  const VelmarkTesting::Mark again = recorder_.Snapshot();
  display.Flush();
  EXPECT_TRUE(VelmarkTesting::EmittedNothing(recorder_.Since(again)));
}

// The application's own sink and logger, installed as main installs them.
TEST(StreamAnalytics, WritesEachEventRecordAndGroupAsOneLine) {
  std::ostringstream out;
  // Both slots are process-wide and the new receivers write to a local stream, so the earlier ones
  // are kept here and put back before that stream is destroyed.
  const std::shared_ptr<moxappsupport::EventSink> previousSink = moxappsupport::QELUsageLogger::GetSink();
  const std::shared_ptr<moxcore::UsageLogger> previousLogger = moxcore::UsageLogger::Get();
  moxappsupport::QELUsageLogger::Install(std::make_shared<embed::StreamEventSink>(out));
  moxcore::UsageLogger::Install(std::make_shared<embed::StreamUsageLogger>(out));

  Velmark::Initialize();
  // 250.5 has an exact binary form, so the expected text needs no rounding.
  Velmark::LogKernelLoadingComplete("CUDA", 0, 42, 250.5f);
  Velmark::LogLogicalDeviceCount(2);
  Velmark::LogSurfaceInterop(Velmark::Host);
  Velmark::FlushInteropLogging(Velmark::UTF8String("OpenGL"), Velmark::UTF8String("CUDA"));
  // Terminated before the earlier receivers return, so that whatever it logs still goes to the
  // stream.
  Velmark::Terminate();
  moxappsupport::QELUsageLogger::Install(previousSink);
  moxcore::UsageLogger::Install(previousLogger);

  const std::string text = out.str();
  EXPECT_NE(text.find("event APP/Module/complete/load-gpu-kernels-all mox:event_duration_ms=250.5 event:count=42 "
                      "mox:gpu_device_framework=CUDA mox:gpu_device_index=0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("record GPUConfiguration/NumCUDADevices=2\n"), std::string::npos) << text;
  // This text has no closing newline, unlike the two above, so more pairs may follow on the line.
  EXPECT_NE(text.find("group GPUConfiguration/display_renderer_interop DisplayFramework=OpenGL "
                      "RendererFramework=CUDA Device=0 Host=1 DifferentAdapter=0"),
            std::string::npos)
      << text;
}

}  // namespace

// Display side: the display framework, monitors, the display profile and the
// drawing surfaces. Nothing is kept between calls.

#include <sstream>
#include <string>

#include "EventComposition.h"
#include "Velmark/Velmark.h"
#include "moxcore/TrailMarker.h"
#include "moxcore/UsageLogger.h"

namespace Velmark {

using detail::EventItems;
using detail::GroupFields;
using detail::HeldGroup;
using detail::LeaveMarker;
using detail::LoggerPtr;
using detail::SendEvent;
using detail::SendUngatedEvent;

// Sends an event and no usage-logger record, so nothing leaves this function while the enable
// switch is off. The framework name passes through ToText and is cut at its first NUL.
void LogInitializeDisplayFrameworkSuccess(const std::string& displayFramework, bool vsyncEnabled,
                                          bool tearingSupported) {
  SendEvent({"APP", "Hardware", "success", "initialize-display-framework"}, [&](EventItems& items) {
    items.Add("event", "value", displayFramework);
    items.Add("mox", "display_enabled_vsync", vsyncEnabled);
    items.Add("mox", "display_supports_tearing", tearingSupported);
  });
}

void LogInitializeDisplayFrameworkFailure(const std::string& displayFramework, const std::string& errorType,
                                          const std::string& errorDescription) {
  // Shares its event name with the success report; the kind "failure" and the two error items tell
  // them apart. An empty error text is still added as an item, so the set of keys stays the same.
  SendEvent({"APP", "Hardware", "failure", "initialize-display-framework"}, [&](EventItems& items) {
    items.Add("event", "value", displayFramework);
    items.Add("event", "error_type", errorType);
    items.Add("event", "error_desc", errorDescription);
  });
}

// Monitors are reported whatever the enable switch says.
void LogMonitorDetected(const std::string& monitorName, const RectT<int>& bounds, int refreshRate,
                        bool hdrSupportEnabled, bool hdrSupportExists, int displayIndex) {
  SendUngatedEvent({"APP", "Hardware", "info", "monitor-detected"}, [&](EventItems& items) {
    items.Add("event", "value", monitorName);
    // The size of the monitor is reported, but its position in `bounds` is not. The refresh rate
    // and both HDR flags go out twice, once under "mox" and once under a "content" key.
    items.Add("mox", "display_width", bounds.width);
    items.Add("mox", "display_height", bounds.height);
    items.Add("mox", "monitor_refresh_rate", refreshRate);
    items.Add("content", "author", refreshRate);
    items.Add("mox", "monitor_hdr_support_enabled", hdrSupportEnabled);
    items.Add("content", "action", hdrSupportEnabled);
    items.Add("mox", "monitor_hdr_support_exists", hdrSupportExists);
    items.Add("content", "status", hdrSupportExists);
    items.Add("mox", "display_idx", displayIndex);
  });
}

// Needs the usage logger even for the event: without one it returns before either output. With a
// logger but the switch off, the record is still written and just the event is dropped.
void LogDisplayProfile(bool edrSupported, bool edrEnabled) {
  const LoggerPtr logger = moxcore::UsageLogger::Get();
  if (!logger) return;
  // The record is complete when the group is released, after the event.
  HeldGroup record(logger, "GPUConfiguration", "display_profile");
  // Fill does nothing when the logger handed back an empty group, and the event below is sent all
  // the same.
  record.Fill([&](GroupFields& fields) {
    fields.Add("EDRSupported", edrSupported);
    fields.Add("EDREnabled", edrEnabled);
  });
  SendEvent({"APP", "Hardware", "info", "display-profile"}, [&](EventItems& items) {
    items.Add("mox", "display_supports_extended_dynamic_range", edrSupported);
    items.Add("mox", "display_enabled_extended_dynamic_range", edrEnabled);
  });
}

void LogSurface(const UTF8String& displayFramework, const RectT<int>& bounds, float scaleFactor) {
  const LoggerPtr logger = moxcore::UsageLogger::Get();
  if (!logger) return;
  // The record is complete when the group is released, after the event.
  HeldGroup record(logger, "GPUConfiguration", "display_device");
  record.Fill([&](GroupFields& fields) {
    // The record takes the streamed text, which ends at the first NUL, while the event below gets
    // the same UTF8String unchanged. The two can therefore differ for a name with a NUL inside.
    fields.AddStreamed("framework", displayFramework);
    fields.Add("width", bounds.width);
    fields.Add("height", bounds.height);
    // The float is widened to double and printed with 12 significant digits, so 1.5f reads "1.5"
    // but 1.1f reads "1.10000002384".
    fields.Add("scalefactor", scaleFactor);
  });
  SendEvent({"APP", "Hardware", "info", "display-device"}, [&](EventItems& items) {
    items.Add("mox", "display_device_framework", displayFramework);
    items.Add("mox", "display_width", bounds.width);
    items.Add("mox", "display_height", bounds.height);
    items.Add("mox", "display_scale_factor", scaleFactor);
  });
}

void LeaveTrailForCurrentSurface(const std::string& displayName, const std::string& displayDetail,
                                 bool differentAdapter) {
  // Written by length: a NUL byte inside either text stays in the marker.
  std::ostringstream display;
  // Builds "name(detail)"; with an empty detail the brackets remain, as in "name()".
  display.write(displayName.data(), static_cast<std::streamsize>(displayName.size()));
  display.put('(');
  display.write(displayDetail.data(), static_cast<std::streamsize>(displayDetail.size()));
  display.put(')');
  LeaveMarker("gpu-display", moxcore::StringValue(display.str()));
  // A marker of its own, holding "true" or "false". Markers depend on neither the usage logger nor
  // the enable switch.
  LeaveMarker("gpu-different-adapter", moxcore::StringValue(detail::ToText(differentAdapter), UTF8String()));
}

}  // namespace Velmark

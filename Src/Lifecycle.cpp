/*
 * Creates and removes the registry groups that the recording calls feed, and reports whether the
 * session is remote. Without these groups, recording calls drop their values. A repeated
 * Initialize keeps existing groups and their counts, since AddGroup refuses a taken name, but logs
 * the session again.
 */
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Accumulator.h"
#include "EventComposition.h"
#include "StaticTables.h"
#include "Velmark/Velmark.h"
#include "moxcore/RemoteSession.h"
#include "moxcore/UsageLogger.h"

namespace Velmark {
namespace {

// The frame-blit bands: [0, first bound], then one band between each pair of
// neighbouring bounds. Nothing with fewer than two bounds.
void AddRangedGroup(const std::string& name, std::vector<double> bounds) {
  if (bounds.size() < 2) return;
  // Neighbours are paired below, so unsorted bounds would give inverted ranges.
  std::sort(bounds.begin(), bounds.end());
  Accumulator::KeyList<moxcore::value_range<double>> ranges;
  ranges.reserve(bounds.size());
  ranges.emplace_back(0.0, bounds.front());
  // Bounds 5, 10 and 20 give [0,5], [5,10] and [10,20]; a time of exactly 10 counts in two bands.
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) ranges.emplace_back(bounds[i], bounds[i + 1]);
  Accumulator::AddGroup(name, ranges, 0);
}

}  // namespace

void Initialize() {
  std::vector<double> bounds;
  for (const auto& bucket : detail::FrameBlitBuckets()) bounds.push_back(bucket.first);
  AddRangedGroup(detail::kFrameBlitGroup, std::move(bounds));

  Accumulator::KeyList<SurfaceRendererInteropResult> outcomes;
  outcomes.reserve(detail::kInteropOutcomes);
  for (const detail::InteropOutcome& outcome : detail::kInteropOutcomeTable) outcomes.push_back(outcome.result);
  Accumulator::AddGroup(detail::kInteropGroup, outcomes, 0);
  // Passing no initial value picks the statistics overload.
  Accumulator::AddGroup(detail::kSessionGroup, Accumulator::KeyList<SessionLogKey>{SessionKey0});
  LogRemoteSession();
}

void Terminate() {
  Accumulator::RemoveGroup(detail::kFrameBlitGroup);
  Accumulator::RemoveGroup(detail::kInteropGroup);
  Accumulator::RemoveGroup(detail::kSessionGroup);
  Accumulator::RegistryLock lock;
  // Also drops groups added under other names; it takes the held lock again, which the recursive
  // mutex allows.
  Accumulator::ClearGroups();
}

void LogRemoteSession() {
  const detail::LoggerPtr logger = moxcore::UsageLogger::Get();
  const bool remote = moxcore::IsRemoteSession();
  detail::LogRecord(logger, "SystemConfiguration", "RemoteSession", UTF8String(remote ? "True" : "False"));
  // The event carries no items: its name alone tells that the session is remote.
  if (remote) detail::SendEvent({"APP", "Hardware", "info", "remote-os-session"}, [](detail::EventItems&) {});
}

}  // namespace Velmark

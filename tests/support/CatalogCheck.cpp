/*
 * Checks what a test's code put out against the embedded catalogue and turns each finding into a
 * test failure. Single outputs go straight to the check. A whole trace is first walked in delivery
 * order and converted, output by output, to the host types the catalogue works on. The order check
 * takes the trace of one call, reduces it to a list of output ids and compares their sequence with
 * what the catalogue says comes after what.
 */
#include "CatalogCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VelmarkCatalog/Catalog.h"

namespace velmark_test {
namespace {

// ADD_FAILURE does not end the test, so all the findings for an output are reported at once.
template <typename Output>
void Expect(const Output& output) {
  velmark_catalog::CheckOptions options;
  options.acceptCutShortGroups = true;
  const std::vector<velmark_catalog::Finding> findings =
      velmark_catalog::Check(velmark_catalog::Catalog::Embedded(), output, nullptr, options);
  for (const velmark_catalog::Finding& finding : findings) {
    ADD_FAILURE() << "the output " << finding.output << " breaks the catalogue (" << finding.id
                  << "): " << finding.message;
  }
}

}  // namespace

void ExpectCatalogued(const moxcore::host::EventOutput& event) { Expect(event); }
void ExpectCatalogued(const moxcore::host::RecordOutput& record) { Expect(record); }
void ExpectCatalogued(const moxcore::host::GroupOutput& group) { Expect(group); }
void ExpectCatalogued(const moxcore::host::MarkerOutput& marker) { Expect(marker); }
void ExpectCatalogued(const moxcore::host::ActivityOutput& activity) { Expect(activity); }
void ExpectCatalogued(const moxcore::host::TaskOutput& task) { Expect(task); }

namespace {

// Calls `visit` with each output of the kit's trace as the host delivered it.
template <typename Visit>
void ForEachOutput(const VelmarkTesting::Trace& outputs, Visit&& visit) {
  using Kind = VelmarkTesting::Output::Kind;
  // Order holds a kind and an index into that kind's own list. Following it restores the
  // interleaving of the kinds, which the separate lists don't show.
  for (const VelmarkTesting::Output& output : outputs.Order()) {
    switch (output.kind) {
      case Kind::Event: {
        const VelmarkTesting::Event& e = outputs.Events()[output.index];
        moxcore::host::EventOutput event{e.domain, e.category, e.kind, e.name, e.policy, {}};
        for (const VelmarkTesting::EventItem& item : e.items) {
          event.items.push_back({item.group, item.key, item.value, item.privacy});
        }
        visit(event);
        break;
      }
      case Kind::Record: {
        const VelmarkTesting::Record& r = outputs.Records()[output.index];
        visit(moxcore::host::RecordOutput{r.area, r.name, r.value, r.detail});
        break;
      }
      case Kind::Group: {
        const VelmarkTesting::Group& g = outputs.Groups()[output.index];
        visit(moxcore::host::GroupOutput{g.area, g.name, g.isEventGroup, g.eventName, g.detail, g.pairs});
        break;
      }
      case Kind::Marker: {
        const VelmarkTesting::Marker& m = outputs.Markers()[output.index];
        visit(moxcore::host::MarkerOutput{m.key, m.value, m.hasSecond, m.second});
        break;
      }
      case Kind::Activity: {
        const VelmarkTesting::Activity& a = outputs.Activities()[output.index];
        // The last field is not taken from the kit's activity; it is set to 0.
        visit(moxcore::host::ActivityOutput{a.begin, a.name, 0});
        break;
      }
      case Kind::Task: {
        const VelmarkTesting::Task& t = outputs.Tasks()[output.index];
        visit(moxcore::host::TaskOutput{t.executor, t.arg});
        break;
      }
    }
  }
}

}  // namespace

void ExpectCatalogued(const VelmarkTesting::Trace& outputs) {
  // The lambda is generic because visit receives a different type for each kind.
  ForEachOutput(outputs, [](const auto& output) { Expect(output); });
}

void ExpectInCallOrder(const VelmarkTesting::Trace& call) {
  std::vector<std::string> ids;
  ForEachOutput(call, [&ids](const auto& output) { ids.push_back(velmark_catalog::OutputIdOf(output)); });
  const velmark_catalog::Catalog& catalog = velmark_catalog::Catalog::Embedded();
  for (const velmark_catalog::CatalogOutput& described : catalog.Outputs()) {
    if (described.comesAfter.empty()) continue;
    const auto isEarlier = [&described](const std::string& id) {
      for (const std::string& first : described.comesAfter) {
        if (first == id) return true;
      }
      return false;
    };
    // The order matters only if the call has one of the earlier outputs; a call that emits the
    // later one alone passes.
    if (std::none_of(ids.begin(), ids.end(), isEarlier)) continue;
    // A call that emits both: the n-th of this output has at least n of the
    // earlier ones before it (a call that reports several devices emits
    // several pairs).
    std::size_t earlier = 0;
    // With A before B, the sequence A B A B passes. A B B A fails at the second B, where seen is 2
    // and earlier is still 1.
    std::size_t seen = 0;
    for (const std::string& id : ids) {
      if (isEarlier(id)) ++earlier;
      if (id != described.id) continue;
      if (++seen > earlier) {
        ADD_FAILURE() << described.id << " number " << seen << " of the call comes before its earlier output; the "
                      << "catalogue has it after it:\n"
                      << call.Describe();
        // Stops at the first misplaced output, so the call is described once.
        return;
      }
    }
  }
}

}  // namespace velmark_test

#include "CatalogCheck.h"

#include <gtest/gtest.h>

#include <vector>

#include "VelmarkCatalog/Catalog.h"

namespace velmark_test {
namespace {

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

void ExpectCatalogued(const VelmarkTesting::Trace& outputs) {
  using Kind = VelmarkTesting::Output::Kind;
  for (const VelmarkTesting::Output& output : outputs.Order()) {
    switch (output.kind) {
      case Kind::Event: {
        const VelmarkTesting::Event& e = outputs.Events()[output.index];
        moxcore::host::EventOutput event{e.domain, e.category, e.kind, e.name, e.policy, {}};
        for (const VelmarkTesting::EventItem& item : e.items) {
          event.items.push_back({item.group, item.key, item.value, item.privacy});
        }
        Expect(event);
        break;
      }
      case Kind::Record: {
        const VelmarkTesting::Record& r = outputs.Records()[output.index];
        Expect(moxcore::host::RecordOutput{r.area, r.name, r.value, r.detail});
        break;
      }
      case Kind::Group: {
        const VelmarkTesting::Group& g = outputs.Groups()[output.index];
        Expect(moxcore::host::GroupOutput{g.area, g.name, g.isEventGroup, g.eventName, g.detail, g.pairs});
        break;
      }
      case Kind::Marker: {
        const VelmarkTesting::Marker& m = outputs.Markers()[output.index];
        Expect(moxcore::host::MarkerOutput{m.key, m.value, m.hasSecond, m.second});
        break;
      }
      case Kind::Activity: {
        const VelmarkTesting::Activity& a = outputs.Activities()[output.index];
        Expect(moxcore::host::ActivityOutput{a.begin, a.name, 0});
        break;
      }
      case Kind::Task: {
        const VelmarkTesting::Task& t = outputs.Tasks()[output.index];
        Expect(moxcore::host::TaskOutput{t.executor, t.arg});
        break;
      }
    }
  }
}

}  // namespace velmark_test

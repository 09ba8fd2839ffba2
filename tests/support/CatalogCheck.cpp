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

}  // namespace velmark_test

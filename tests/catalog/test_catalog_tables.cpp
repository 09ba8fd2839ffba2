// The catalogue's tables generated at build time (VelmarkCatalog/Tables.h)
// hold what the run-time reading of the same catalogue gives: every output
// with its items and metric, the metrics beside the outputs, the version;
// and the lookups over them find what the reading finds.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VelmarkCatalog/Catalog.h"
#include "VelmarkCatalog/Tables.h"

namespace {

namespace tables = velmark_catalog::tables;
using velmark_catalog::Catalog;

const tables::Output* Find(const std::string& id) { return tables::FindOutput(id.data(), id.size()); }

TEST(CatalogTables, EveryOutputAsTheCatalogueReadsIt) {
  const Catalog& catalog = Catalog::Embedded();
  EXPECT_EQ(std::string(tables::kCatalogVersion), catalog.Version());
  ASSERT_EQ(tables::kOutputCount, catalog.Outputs().size());
  for (std::size_t i = 0; i < catalog.Outputs().size(); ++i) {
    const auto& read = catalog.Outputs()[i];
    const tables::Output& table = tables::kOutputs[i];
    SCOPED_TRACE(read.id);
    EXPECT_EQ(table.id, read.id) << "in catalogue order";
    EXPECT_EQ(table.kind, read.output);
    EXPECT_EQ(Find(read.id), &table);
    // The activity's actions are items of the reading only: they carry no value.
    const std::size_t items = read.output == "activity" ? 0 : read.items.size();
    ASSERT_EQ(table.itemCount, items);
    for (std::size_t k = 0; k < items; ++k) {
      EXPECT_EQ(table.items[k].group, read.items[k].group);
      EXPECT_EQ(table.items[k].key, read.items[k].key);
      EXPECT_EQ(table.items[k].type, read.items[k].type);
      EXPECT_EQ(table.items[k].unit, read.items[k].unit);
    }
    const auto& metric = read.otlpMetric;
    ASSERT_EQ(table.metric != nullptr, !metric.name.empty());
    if (table.metric == nullptr) continue;
    EXPECT_EQ(table.metric->name, metric.name);
    EXPECT_EQ(table.metric->unit, metric.unit);
    EXPECT_EQ(table.metric->description, metric.description);
    EXPECT_EQ(table.metric->delta, metric.temporality == "delta");
    EXPECT_EQ(table.metric->monotonic, metric.monotonic);
    EXPECT_EQ(table.metric->pointLabel, metric.pointLabel);
  }
}

TEST(CatalogTables, TheMetricsBesideTheOutputs) {
  const auto& read = Catalog::Embedded().Metrics();
  ASSERT_EQ(tables::kMetricCount, read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const tables::Metric& table = tables::kMetrics[i];
    SCOPED_TRACE(read[i].name);
    EXPECT_EQ(table.name, read[i].name);
    EXPECT_EQ(table.instrument, read[i].instrument);
    EXPECT_EQ(table.valueType, read[i].valueType);
    EXPECT_EQ(table.unit, read[i].unit);
    EXPECT_EQ(table.description, read[i].description);
    EXPECT_EQ(table.delta, read[i].temporality == "delta");
    EXPECT_EQ(table.monotonic, read[i].monotonic);
    EXPECT_EQ(table.from, read[i].from);
    EXPECT_EQ(table.field, read[i].field);
    EXPECT_EQ(tables::FindMetric(read[i].name.c_str()), &table);
  }
  EXPECT_EQ(tables::FindMetric("velmark.no_such_metric"), nullptr);
}

// The lookup by id is a binary search: the ids sorted as bytes, and ids that
// begin another, or that the catalogue does not hold, found right.
TEST(CatalogTables, OutputsById) {
  for (std::size_t i = 1; i < tables::kOutputCount; ++i) {
    EXPECT_LT(
        std::strcmp(tables::kOutputs[tables::kOutputsById[i - 1]].id, tables::kOutputs[tables::kOutputsById[i]].id), 0);
  }
  EXPECT_NE(Find("marker:gpu-env"), nullptr);
  for (const char* id : {"", "marker:", "marker:gpu-en", "marker:gpu-env2", "zzz", "event:APP/Hardware/info/"}) {
    EXPECT_EQ(Find(id), nullptr) << id;
  }
}

}  // namespace

// The catalogue's tables generated at build time (VelmarkCatalog/Tables.h)
// hold what the run-time reading of the same catalogue gives: every output
// with its items and metric, the metrics beside the outputs, the aggregates
// and the bands and outcomes their flushes report, the version; and the
// lookups over them find what the reading finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "VelmarkCatalog/Catalog.h"
#include "VelmarkCatalog/Tables.h"

namespace {

namespace tables = velmark_catalog::tables;
using velmark_catalog::Catalog;

// Gives the lookup a pointer and a length. The tests compare the pointer it returns with an
// address in the table or with null.
const tables::Output* Find(const std::string& id) { return tables::FindOutput(id.data(), id.size()); }

TEST(CatalogTables, EveryOutputAsTheCatalogueReadsIt) {
  const Catalog& catalog = Catalog::Embedded();
  EXPECT_EQ(std::string(tables::kCatalogVersion), catalog.Version());
  // Stops the test when the counts differ, because the loop below indexes the table by the
  // reading's size and would run past the end of a shorter one.
  ASSERT_EQ(tables::kOutputCount, catalog.Outputs().size());
  for (std::size_t i = 0; i < catalog.Outputs().size(); ++i) {
    const auto& read = catalog.Outputs()[i];
    const tables::Output& table = tables::kOutputs[i];
    SCOPED_TRACE(read.id);
    EXPECT_EQ(table.id, read.id) << "in catalogue order";
    EXPECT_EQ(table.kind, read.output);
    // Compares addresses, not contents: the lookup must return this very entry, so two outputs
    // with one id would fail here for at least one of them.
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
    // The reading marks an output without a metric by an empty name, the table by a null pointer.
    // Both must agree before the fields below are dereferenced, so a mismatch ends the test.
    ASSERT_EQ(table.metric != nullptr, !metric.name.empty());
    if (table.metric == nullptr) continue;
    EXPECT_EQ(table.metric->name, metric.name);
    EXPECT_EQ(table.metric->unit, metric.unit);
    EXPECT_EQ(table.metric->description, metric.description);
    // The table keeps the temporality as a flag: "delta" is true, and any other text, an empty one
    // included, is false.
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
  // A name outside the catalogue gives null, not a neighbouring entry.
  EXPECT_EQ(tables::FindMetric("velmark.no_such_metric"), nullptr);
}

TEST(CatalogTables, TheValueTypes) {
  const nlohmann::json document = nlohmann::json::parse(Catalog::EmbeddedText());
  std::vector<std::string> read;
  // A nlohmann::json object iterates its keys in sorted order, not in the order of the document's
  // text, so kValueTypes has to be sorted by name to match.
  for (const auto& type : document.at("valueTypes").items()) read.push_back(type.key());
  EXPECT_EQ(std::vector<std::string>(std::begin(tables::kValueTypes), std::end(tables::kValueTypes)), read);
}

TEST(CatalogTables, TheAggregates) {
  // Copies the array out of the parsed document, which is a temporary and is gone after this
  // statement.
  const nlohmann::json read = nlohmann::json::parse(Catalog::EmbeddedText()).at("aggregates");
  ASSERT_EQ(tables::kAggregateCount, read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const nlohmann::json& aggregate = read[i];
    SCOPED_TRACE(aggregate.dump());
    EXPECT_EQ(tables::kAggregates[i].name, aggregate.at("name").get<std::string>());
    EXPECT_EQ(tables::kAggregates[i].kind, aggregate.at("kind").get<std::string>());
    const nlohmann::json& flushedBy = aggregate.at("flushedBy");
    // An aggregate with a null flushedBy in the catalogue has an empty text in the table.
    EXPECT_EQ(tables::kAggregates[i].flushedBy, flushedBy.is_null() ? std::string() : flushedBy.get<std::string>());
  }
}

// The items of output `id` that carry a band (or an outcome), in order.
std::vector<const velmark_catalog::CatalogItem*> Tallied(const char* id, bool band) {
  std::vector<const velmark_catalog::CatalogItem*> items;
  const auto* output = Catalog::Embedded().Find(id);
  // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
  // value. An unknown id is reported here and gives an empty list, which the callers then compare
  // with the table's count.
  EXPECT_NE(output, nullptr) << id;
  if (output == nullptr) return items;
  for (const auto& item : output->items) {
    // The flag chooses which field must be filled. The pointers lead into the embedded catalogue's
    // own items, so nothing is copied.
    if (!(band ? item.band : item.outcome).empty()) items.push_back(&item);
  }
  return items;
}

// A tally's aggregate is the one that emits both its outputs.
void ExpectEmittedBy(const tables::Tally& tally) {
  const nlohmann::json document = nlohmann::json::parse(Catalog::EmbeddedText());
  for (const nlohmann::json& aggregate : document.at("aggregates")) {
    if (aggregate.at("name") != tally.aggregate) continue;
    auto emits = aggregate.at("emits").get<std::vector<std::string>>();
    std::sort(emits.begin(), emits.end());
    // Sorting makes the order in the catalogue irrelevant: "group:..." listed before "event:..."
    // still compares equal. The aggregate must emit exactly these two, so a third output fails
    // too.
    EXPECT_EQ(emits, (std::vector<std::string>{tally.eventId, tally.recordId})) << "sorted: event before group";
    return;
  }
  // Reached only when no aggregate has the tally's name. Without it a wrong name would pass with
  // nothing compared.
  ADD_FAILURE() << "no aggregate " << tally.aggregate;
}

TEST(CatalogTables, TheBandsOfTheirEventAndRecord) {
  ExpectEmittedBy(tables::kBandTally);
  const auto events = Tallied(tables::kBandTally.eventId, true);
  const auto records = Tallied(tables::kBandTally.recordId, true);
  // Both lists must be as long as the table, as one index runs through all three below.
  ASSERT_EQ(events.size(), tables::kBandCount);
  ASSERT_EQ(records.size(), tables::kBandCount);
  for (std::size_t i = 0; i < tables::kBandCount; ++i) {
    const tables::Band& band = tables::kBands[i];
    SCOPED_TRACE(band.name);
    EXPECT_EQ(band.eventGroup, events[i]->group);
    EXPECT_EQ(band.eventKey, events[i]->key);
    EXPECT_EQ(band.recordKey, records[i]->key);
    // The event's item and the record's item at one position must describe the same band, with the
    // same name and limits, so the two outputs have to list their bands in the same order.
    for (const auto* item : {events[i], records[i]}) {
      EXPECT_EQ(band.name, item->band);
      EXPECT_EQ(band.fromMs, item->limits.fromMs);
      EXPECT_EQ(band.toMs, item->limits.toMs);
      EXPECT_EQ(band.fromFps, item->limits.fromFps);
      EXPECT_EQ(band.toFps, item->limits.toFps);
    }
  }
}

TEST(CatalogTables, TheOutcomesOfTheirEventAndRecord) {
  ExpectEmittedBy(tables::kOutcomeTally);
  // False selects the items that carry an outcome instead of a band.
  const auto events = Tallied(tables::kOutcomeTally.eventId, false);
  const auto records = Tallied(tables::kOutcomeTally.recordId, false);
  ASSERT_EQ(events.size(), tables::kOutcomeCount);
  ASSERT_EQ(records.size(), tables::kOutcomeCount);
  for (std::size_t i = 0; i < tables::kOutcomeCount; ++i) {
    const tables::Outcome& outcome = tables::kOutcomes[i];
    SCOPED_TRACE(outcome.name);
    EXPECT_EQ(outcome.eventGroup, events[i]->group);
    EXPECT_EQ(outcome.eventKey, events[i]->key);
    EXPECT_EQ(outcome.recordKey, records[i]->key);
    // Whether an outcome counts as a failure must be the same in the event and in the record.
    for (const auto* item : {events[i], records[i]}) {
      EXPECT_EQ(outcome.name, item->outcome);
      EXPECT_EQ(outcome.failure, item->failure);
    }
  }
}

// The lookup by id is a binary search: the ids sorted as bytes, and ids that
// begin another, or that the catalogue does not hold, found right.
TEST(CatalogTables, OutputsById) {
  for (std::size_t i = 1; i < tables::kOutputCount; ++i) {
    // kOutputsById holds positions in kOutputs, and each id is compared with the one before it.
    // Strictly less also rules out an id listed twice.
    EXPECT_LT(
        std::strcmp(tables::kOutputs[tables::kOutputsById[i - 1]].id, tables::kOutputs[tables::kOutputsById[i]].id), 0);
  }
  EXPECT_NE(Find("marker:gpu-env"), nullptr);
  // "marker:gpu-en" is the known id less its last letter and "marker:gpu-env2" is one letter
  // longer, so a comparison that stopped at the shorter length would wrongly match. The empty id
  // sorts before all others.
  for (const char* id : {"", "marker:", "marker:gpu-en", "marker:gpu-env2", "zzz", "event:APP/Hardware/info/"}) {
    EXPECT_EQ(Find(id), nullptr) << id;
  }
}

}  // namespace

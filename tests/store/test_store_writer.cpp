// The store's writer hands its lines to the committer in batches: a batch
// goes once it holds its lines (not one line later), the rest at the end of
// the run; in the per-line mode each line is its own batch. The time
// interval is left out (an hour), so that only the count decides.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "store/SqliteStore.h"

namespace {

using velmark_host::RunStart;
using velmark_host::SqliteStoreWriter;
using velmark_host::StoredLine;
using velmark_host::StoreReader;

struct BatchCase {
  std::size_t batchLines;
  bool syncEveryLine;
  std::size_t lines;
  std::vector<std::size_t> batches;  // the lines of each batch committed, in order
};

void PrintTo(const BatchCase& c, std::ostream* out) {
  *out << c.lines << " lines in batches of " << c.batchLines << (c.syncEveryLine ? ", each line on its own" : "");
}

class StoreBatches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(StoreBatches, HandsOverEachBatchOnceItIsFull) {
  const BatchCase& c = GetParam();
  const auto path =
      std::filesystem::temp_directory_path() / ("velmark-store-batches-" + std::to_string(c.batchLines) + "-" +
                                                std::to_string(c.lines) + (c.syncEveryLine ? "-line" : "") + ".db");
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix, ignored);

  std::mutex mutex;
  std::vector<std::size_t> committed;
  RunStart run;
  run.subcommand = "run";
  run.batchLines = c.batchLines;
  run.syncEveryLine = c.syncEveryLine;
  run.batchInterval = std::chrono::hours(1);
  run.committed = [&](std::size_t lines) {
    std::lock_guard<std::mutex> lock(mutex);
    committed.push_back(lines);
  };
  auto writer = SqliteStoreWriter::Open(path.string(), run);
  for (std::size_t i = 0; i < c.lines; ++i) writer->OnRecord({"Area", "Name", std::to_string(i), ""});
  ASSERT_TRUE(writer->EndRun(0, std::string())) << writer->Error();
  writer.reset();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(committed, c.batches);
  }

  {
    StoreReader reader(path.string());
    std::size_t next = 0;
    reader.ForEachLine([&](const StoredLine& line) {
      EXPECT_EQ(std::get<moxcore::host::RecordOutput>(line.output).value, std::to_string(next));
      ++next;
    });
    EXPECT_EQ(next, c.lines);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix, ignored);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreBatches,
                         ::testing::Values(BatchCase{2, false, 5, {2, 2, 1}}, BatchCase{3, false, 3, {3}},
                                           BatchCase{3, false, 2, {2}},
                                           BatchCase{velmark_host::kBatchLines, false, 2001, {1000, 1000, 1}},
                                           BatchCase{4, true, 3, {1, 1, 1}}));

}  // namespace

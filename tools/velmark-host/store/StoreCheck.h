#pragma once

// What is wrong with a store, each finding one line: SQLite's full
// integrity check (index contents too), the layout's tables, columns,
// references and indexes, every row's references, every integer column
// holding integers, each run's lines_written against the lines it holds,
// each run's arguments and each stored answer readable. `check` prints the
// findings; a writer refuses a store with any, so that no line is added to a
// store `check` would call damaged.

#include <cstdint>
#include <string>
#include <vector>

#include "store/SqliteDatabase.h"
#include "store/StoreLayout.h"

namespace velmark_host {

struct StoreFindings {
  Layout layout = Layout::kForeign;
  std::int64_t version = 0;           // the file's user_version
  std::vector<std::string> notWhole;  // the layout's parts missing or otherwise
  std::vector<std::string> damage;    // everything else, each one line
  std::uint64_t runs = 0, lines = 0;  // of a whole store
  bool Whole() const { return notWhole.empty() && damage.empty(); }
};

// Checks the file at `path`, reading every page: its layout first, then the
// parts of the check side by side, each on a read connection of its own in
// one read transaction (a store that others write is checked as it was at
// moments of its own, each whole). A file SQLite finds damaged is reported
// by SQLite's findings alone; a file of no layout this build reads, or not
// whole, is checked no further. Throws StoreError when the file cannot be
// read at all, StoreBusy when it stays locked.
StoreFindings FindFaults(const std::string& path);

}  // namespace velmark_host

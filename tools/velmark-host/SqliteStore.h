#pragma once

// The analytics store: every trace line persisted in an SQLite database, in
// WAL mode, one table per output kind (event items and group pairs in their
// own tables, keyed by their line and position). Each line is written in its
// own transaction, so a crash loses no line that was committed. Every line
// carries a sequence number unique across the tables, so the store can be
// written back out as the trace, in order.

#include <memory>
#include <ostream>
#include <string>

#include "TraceSink.h"

namespace velmark_host {

// False when this build has no SQLite (then --store and export are refused).
bool StoreAvailable();

class SqliteStoreWriter : public TraceSink {
 public:
  // Opens or creates the store at `path`; lines of an existing store are kept
  // and new lines follow them. Null with `error` set when it cannot be opened.
  static std::shared_ptr<SqliteStoreWriter> Open(const std::string& path, std::string& error);
  ~SqliteStoreWriter() override;
};

// Writes the store at `path` to `out` as the JSON Lines trace, in the order
// the lines were stored. Answers the exit status: 0, or 2 with a message on
// `err` when the store cannot be read.
int ExportStore(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace velmark_host

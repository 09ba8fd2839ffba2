#pragma once

// The command-line faces of the store: `export` (all lines, or one run's),
// `runs` and `check`, each writing to `out` and its messages to `err`, and
// the files a command that opens a store must keep its outputs from.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "common/CommandFiles.h"

namespace velmark_host {

// `export` and `runs`. Answer the exit status: 0; 1 when the output cannot be
// written; 2 when the store cannot be read or the run does not exist.
int ExportStore(const std::string& path, std::optional<std::int64_t> runId, std::ostream& out, std::ostream& err);
int ListRuns(const std::string& path, bool asJsonl, std::ostream& out, std::ostream& err);
// `check`: every finding of StoreCheck.h one line on `out`, or one line
// saying the store is whole. Exit status 0 for a whole store, 2 for a fault
// or a file that is no store, 1 when the output cannot be written.
int CheckStore(const std::string& path, std::ostream& out, std::ostream& err);

// Adds the store at `path` to `files`: the database and its side files (its
// write-ahead log, shared memory index and rollback journal, beside the name
// given and beside the file it really is, where SQLite puts them), read or
// written. Answers their group.
int AddStoreFiles(CommandFiles& files, const std::string& path, bool written);

}  // namespace velmark_host

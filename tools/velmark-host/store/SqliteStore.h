#pragma once

// The analytics store: an SQLite database that many runs, and many writers
// at once, share. Each invocation that writes is one row of `runs`; each
// trace line is a row of the table of its kind (event items and group pairs
// in their own tables, keyed by their line and position), with its run id
// and a sequence number unique across the tables, which orders the lines.
// Lines are committed in batches (group commit): a batch is written in one
// transaction, which also allocates its lines' sequence numbers, once it
// holds kBatchLines lines, kBatchMilliseconds after its first line, and when
// the run ends. A crash loses only the batch not yet committed; the lines
// committed before it stay whole, and two writers never interleave a line.
// The per-line mode (--sync line) commits every line on its own. Each line
// keeps the time it was received (`line_times`).
//
// A store says what it is: `PRAGMA application_id` is kStoreApplicationId and
// `PRAGMA user_version` kStoreVersion. A version 1 store (no runs) or 2 (no
// line times) is migrated, in one transaction, when opened for writing, and
// read as it is when only read (a version 1 store as one run); any other file
// is refused without being changed. The layout is StoreLayout.h's, described
// in docs/velmark-host.md; the command-line faces are in StoreCommands.h.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "VelmarkTrace/Outputs.h"
#include "store/StoreScan.h"
#include "trace/TraceSink.h"

namespace velmark_host {

constexpr std::int32_t kStoreApplicationId = 0x564c4d4b;  // "VLMK"
constexpr int kStoreVersion = 3;

// When a batch of lines is committed (whichever comes first).
constexpr std::size_t kBatchLines = 1000;
constexpr int kBatchMilliseconds = 50;

// False when this build has no SQLite (then --store, runs and export are left out).
bool StoreAvailable();

// A store that cannot be opened, is not a store, or cannot be read or written.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a run records about itself when it starts.
struct RunStart {
  std::string subcommand;              // "run", "demo", "probe"
  std::vector<std::string> arguments;  // the command line after the program name
  std::optional<std::string> scriptPath;
  // When the run started (Unix time in nanoseconds, a whole millisecond);
  // 0: now.
  std::uint64_t startUnixNano = 0;
  // Commit every line on its own instead of in batches.
  bool syncEveryLine = false;
  // When a batch is committed, if not kBatchLines and kBatchMilliseconds.
  std::size_t batchLines = kBatchLines;
  std::chrono::milliseconds batchInterval{kBatchMilliseconds};
  // Called, on the thread that committed it, with the lines of each batch
  // once it is committed.
  std::function<void(std::size_t)> committed;
};

// One row of `runs`. A field the run has not written (yet) is empty: a run
// that is still going, or was killed, has no end, exit status or script hash;
// the run made from a version 1 store has only its id and line count.
struct StoredRun {
  std::int64_t id = 0;
  std::optional<std::string> startedUtc;  // "2026-12-24T11:20:07.125Z"
  std::optional<std::string> endedUtc;
  std::optional<std::string> subcommand;
  std::vector<std::string> arguments;
  std::optional<std::string> scriptPath;
  std::optional<std::string> scriptSha256;  // 64 lowercase hex digits of the script's bytes
  std::optional<std::string> hostVersion;
  std::optional<std::string> moduleVersion;
  std::optional<std::string> platform;  // "linux-x86_64", "windows-x86_64"
  std::optional<int> exitStatus;
  std::int64_t linesWritten = 0;
};

// A stored line is a line of the trace model.
using StoredOutput = VelmarkTrace::TraceOutput;

// One stored trace line.
struct StoredLine {
  std::int64_t seq = 0;
  std::int64_t runId = 0;
  StoredOutput output;
  // When the writer received it (Unix time in nanoseconds); empty for the
  // lines of stores before version 3.
  std::optional<std::uint64_t> receivedUnixNano;
};

// Reads a store; never changes it. Every method throws StoreError.
class StoreReader {
 public:
  // Opens the store read-only; refuses a file that is not a regular file,
  // not a store of version 1, 2 or 3, or a store that is not whole (a table
  // missing, or not with the layout's columns, references and indexes). A
  // stored value of another type than its column's is an error when it is
  // read.
  explicit StoreReader(const std::string& path);
  ~StoreReader();
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;

  int Version() const;
  // The runs in id order.
  std::vector<StoredRun> Runs();
  // The run with this id, or nothing.
  std::optional<StoredRun> Run(std::int64_t id);
  // Visits the lines in sequence order: all of them, or those of one run.
  void ForEachLine(const std::function<void(const StoredLine&)>& visit, std::optional<std::int64_t> runId = {});
  // In one read transaction: the lines each of `runs` holds (every run when
  // empty), then the lines of those runs that `selection` names, each with
  // its parts (StoreScan.h). Set-based: one count and one pass over each
  // table (or, for runs holding a small part of the store, over their own
  // rows), not a query a line. A store whose parts are not stored in the
  // order of their lines (velmark-host never writes one) is read again in
  // that order, after Restart.
  void Scan(const LineSelection& selection, const std::vector<std::int64_t>& runs, LineScanVisitor& visitor);

 private:
  std::vector<StoredRun> ReadRuns();
  void ReadLines(const std::function<void(const StoredLine&)>& visit, std::optional<std::int64_t> runId);
  // Runs `read`; a StoreError it throws says which store it is about.
  template <typename Read>
  auto Named(Read read) -> decltype(read()) {
    try {
      return read();
    } catch (const StoreError& failure) {
      throw StoreError("cannot read the store " + path_ + ": " + failure.what());
    }
  }
  std::string path_;  // as messages show it
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes one run's lines into a store.
class SqliteStoreWriter : public TraceSink {
 public:
  // Opens or creates the store at `path` (an older store is migrated) and
  // starts a run in it. Throws StoreError when the store cannot be opened or
  // is refused (not a regular file, not a store, not whole, or anything
  // `check` would find: StoreCheck.h); nothing is written then.
  static std::shared_ptr<SqliteStoreWriter> Open(const std::string& path, const RunStart& run);
  ~SqliteStoreWriter() override;

  virtual std::int64_t RunId() const = 0;
  // True when the file held no store and was made one.
  virtual bool Created() const = 0;
  // Records the run's end: time, exit status and the hash of the script's
  // bytes (empty when unknown), after committing the lines not yet
  // committed. False, with Error() set, when that could not be written.
  virtual bool EndRun(int exitStatus, const std::string& scriptSha256) = 0;
};

}  // namespace velmark_host

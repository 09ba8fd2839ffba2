// The writer of a store: the run's row, then its lines in batches (group
// commit), each batch one transaction that also numbers its lines.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "VelmarkTrace/JsonWriter.h"
#include "VelmarkTrace/Printable.h"
#include "VelmarkTrace/Time.h"
#include "common/Version.h"
#include "store/SqliteDatabase.h"
#include "store/SqliteStore.h"
#include "store/StoreCheck.h"
#include "store/StoreLayout.h"
#include "store/StoreLines.h"

namespace velmark_host {

using VelmarkTrace::JsonWriter;
using VelmarkTrace::Printable;
using VelmarkTrace::ResultOutput;
using VelmarkTrace::UnixNanoNow;

namespace {

namespace host = moxcore::host;

// The UTC text of a Unix time in nanoseconds, to the millisecond:
// "2026-12-24T11:20:07.125Z".
std::string UtcOf(std::uint64_t unixNano) {
  const std::time_t seconds = static_cast<std::time_t>(unixNano / 1000000000u);
  const auto millis = static_cast<int>(unixNano / 1000000u % 1000u);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

// Now, to the millisecond, as a Unix time in nanoseconds.
std::uint64_t UnixNanoNowInMillis() { return UnixNanoNow() / 1000000u * 1000000u; }

std::string ArgumentsJson(const std::vector<std::string>& arguments) {
  JsonWriter j;
  j.Open('[');
  for (const auto& argument : arguments) j.TraceText(argument);
  return j.Close(']').Take();
}

// "SELECT MAX(m) FROM (SELECT MAX(seq) AS m FROM events UNION ALL ...)":
// the last line's number, across the line tables.
std::string LastLineSql() {
  std::string sql;
  for (const auto& table : StoreTables()) {
    if (table.kind == nullptr) continue;
    sql += sql.empty() ? "SELECT MAX(m) FROM (" : " UNION ALL ";
    sql += "SELECT MAX(seq) AS m FROM " + table.Quoted();
  }
  return sql + ")";
}

// Calls `step` again while another writer holds a lock that the busy
// timeout does not wait for (a journal mode being set).
template <typename Step>
void RetryWhileBusy(const Step& step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    try {
      step();
      return;
    } catch (const StoreBusy&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A line taken but not yet committed.
struct PendingLine {
  StoredOutput output;
  std::uint64_t receivedUnixNano;
};

class StoreWriter final : public SqliteStoreWriter {
 public:
  StoreWriter(const std::string& path, const RunStart& run);
  ~StoreWriter() override { Drain(); }

  std::int64_t RunId() const override { return runId_; }
  bool Created() const override { return created_; }
  bool EndRun(int exitStatus, const std::string& scriptSha256) override;

  void OnEvent(const host::EventOutput& event) override { Take(event); }
  void OnRecord(const host::RecordOutput& record) override { Take(record); }
  void OnGroup(const host::GroupOutput& group) override { Take(group); }
  void OnMarker(const host::MarkerOutput& marker) override { Take(marker); }
  void OnActivity(const host::ActivityOutput& activity) override { Take(activity); }
  void OnTask(const host::TaskOutput& task) override { Take(task); }
  void OnResult(const ResultOutput& result) override { Take(result); }
  void Finish() override { Drain(); }

  bool Healthy() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_.empty();
  }
  std::string Error() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  // Makes the file a store of the current layout, or refuses it unchanged,
  // and starts the run; all in one transaction.
  void Start(const RunStart& run);
  // Refuses a file that holds anything but a store `check` finds whole.
  void RequireNoFaults();
  void WalMode();

  template <typename Output>
  void Take(const Output& output);
  void HandOver();
  void Commit();
  void Drain();
  // Writes a batch in one transaction; throws StoreError, the batch rolled
  // back whole, so that the store never holds a run with a hole in it.
  void WriteBatch(const std::vector<PendingLine>& batch);
  // WriteBatch, its failure kept as the writer's error.
  std::string CommitBatch(const std::vector<PendingLine>& batch);
  void Failed(const std::string& error) {
    if (!error.empty() && error_.empty()) error_ = error;
  }

  Database database_;
  sqlite3* db_;
  std::string file_;  // as given
  std::string path_;  // as messages show it
  std::uint64_t startUnixNano_;
  std::size_t batchLines_;
  std::chrono::milliseconds batchInterval_;
  std::function<void(std::size_t)> committed_;
  bool created_ = false;
  std::int64_t runId_ = 0;
  std::unique_ptr<Statement> begin_, commit_, lastLine_, counted_;
  std::unique_ptr<LineInserts> lines_;

  // Guards everything below. The database is used by the committer thread
  // while it runs (in the per-line mode, by the thread taking a line, under
  // the lock), and by the thread ending the run after it has stopped.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PendingLine> pending_;  // lines taken, not yet handed over
  std::vector<PendingLine> ready_;    // the batch handed over to the committer
  std::uint64_t handedOver_ = 0;      // counts the batches handed over
  bool stopping_ = false;
  std::string error_;
  std::thread committer_;
};

// `path`, once it is known to be a file that can be a store.
const std::string& Probed(const std::string& path) {
  ProbeStoreFile(path);
  return path;
}

StoreWriter::StoreWriter(const std::string& path, const RunStart& run)
    : database_(Probed(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX),  // mutex_ guards it
      db_(database_.Get()),
      file_(path),
      path_(Printable(path)),
      startUnixNano_(run.startUnixNano != 0 ? run.startUnixNano : UnixNanoNowInMillis()),
      batchLines_(run.syncEveryLine || run.batchLines == 0 ? 1 : run.batchLines),
      batchInterval_(run.batchInterval),
      committed_(run.committed) {
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  RetryWhileBusy([&] { Start(run); });
  // The run is committed: from here on only the journal settings are tried
  // again, never the run's start.
  RetryWhileBusy([&] {
    WalMode();
    database_.Execute("PRAGMA synchronous=FULL");
  });
  begin_ = std::make_unique<Statement>(db_, "BEGIN IMMEDIATE");
  commit_ = std::make_unique<Statement>(db_, "COMMIT");
  lastLine_ = std::make_unique<Statement>(db_, LastLineSql());
  counted_ = std::make_unique<Statement>(db_, "UPDATE runs SET lines_written = lines_written + ?2 WHERE id = ?1");
  lines_ = std::make_unique<LineInserts>(db_);
  pending_.reserve(batchLines_);
  if (batchLines_ > 1) committer_ = std::thread([this] { Commit(); });
}

void StoreWriter::RequireNoFaults() {
  StoreFindings findings;
  try {
    findings = FindFaults(file_);
  } catch (const StoreBusy&) {
    throw;
  } catch (const StoreError& failure) {
    findings.damage.emplace_back(failure.what());  // the check could not even read the file
  }
  if (!findings.damage.empty()) {
    throw StoreError("the store is damaged (" + findings.damage.front() + "); velmark-host check says what is wrong");
  }
  if (!findings.notWhole.empty()) RequireWhole(database_, findings.layout);
}

void StoreWriter::Start(const RunStart& run) {
  {
    // An empty file is a new store: WAL from the start. (The journal mode
    // of a file that holds anything is only changed once it is known to be
    // a store.)
    Statement pages(db_, "PRAGMA page_count");
    const bool empty = pages.Row() && pages.ColumnInt(0) == 0;
    pages.Reset();
    if (empty) {
      WalMode();
    } else {
      // A store with faults takes no line: it is refused as it is. The
      // check reads every page outside the write lock, so that other
      // writers go on meanwhile.
      RequireNoFaults();
    }
  }
  database_.Execute("BEGIN IMMEDIATE");
  try {
    std::int64_t version = 0;
    const Layout layout = Classify(database_, version);
    if (layout == Layout::kEmpty) {
      database_.Execute(SchemaSql().c_str());
      created_ = true;
    } else if (layout == Layout::kVersion1 || layout == Layout::kVersion2 || layout == Layout::kCurrent) {
      if (layout != Layout::kVersion1) RequireWhole(database_, layout);
      if (layout != Layout::kCurrent) Migrate(database_, layout);
    } else {
      Refuse(layout, version);
    }
    Statement start(db_,
                    "INSERT INTO runs(started_utc, subcommand, arguments, script_path, host_version, module_version,"
                    " platform, lines_written) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)");
    start.Text(1, UtcOf(startUnixNano_)).Text(2, run.subcommand).Text(3, ArgumentsJson(run.arguments));
    start.Text(4, run.scriptPath).Text(5, std::string(HostVersion())).Text(6, std::string(ModuleVersion()));
    start.Text(7, std::string(PlatformName())).Run();
    runId_ = database_.LastRowId();
    database_.Execute("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void StoreWriter::WalMode() {
  Statement journal(db_, "PRAGMA journal_mode=WAL");
  if (!journal.Row() || journal.ColumnText(0) != "wal") throw StoreError("the store cannot use WAL mode");
  journal.Reset();
}

bool StoreWriter::EndRun(int exitStatus, const std::string& scriptSha256) {
  Drain();
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    Statement end(db_, "UPDATE runs SET ended_utc = ?2, exit_status = ?3, script_sha256 = ?4 WHERE id = ?1");
    end.Int(1, runId_).Text(2, UtcOf(UnixNanoNowInMillis())).Int(3, exitStatus);
    end.Text(4, scriptSha256.empty() ? std::optional<std::string>() : scriptSha256).Run();
    return error_.empty();
  } catch (const std::exception& failure) {
    if (error_.empty()) error_ = "the store " + path_ + " could not record the end of the run: " + failure.what();
    return false;
  }
}

// Takes a line into the batch. A full batch goes to the committer thread
// (in the per-line mode it is committed here, at once); while the committer
// still writes the batch before it, the line waits, so at most two batches
// are held.
template <typename Output>
void StoreWriter::Take(const Output& output) {
  const std::uint64_t received = ReceivedUnixNano();
  std::unique_lock<std::mutex> lock(mutex_);
  if (!error_.empty()) return;
  pending_.push_back(PendingLine{output, received});
  if (!committer_.joinable()) {
    std::vector<PendingLine> batch;
    batch.swap(pending_);
    Failed(CommitBatch(batch));
    return;
  }
  if (pending_.size() == 1) changed_.notify_all();
  if (pending_.size() >= batchLines_) {
    changed_.wait(lock, [&] { return ready_.empty() || !error_.empty(); });
    HandOver();
  }
}

// Moves the pending lines to the committer. Called with mutex_ held.
void StoreWriter::HandOver() {
  if (pending_.empty()) return;
  ++handedOver_;
  ready_.swap(pending_);
  pending_.clear();
  pending_.reserve(batchLines_);
  changed_.notify_all();
}

// The committer thread: writes each batch handed over, and hands over the
// pending lines batchInterval_ after the first of them.
void StoreWriter::Commit() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!ready_.empty()) {
      std::vector<PendingLine> batch;
      batch.swap(ready_);
      changed_.notify_all();  // the next batch may be handed over
      const bool skip = !error_.empty();
      lock.unlock();
      std::string error;
      if (!skip) error = CommitBatch(batch);
      lock.lock();
      Failed(error);
      changed_.notify_all();
      continue;
    }
    if (stopping_) return;
    if (pending_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const std::uint64_t batch = handedOver_;
    const auto due = std::chrono::steady_clock::now() + batchInterval_;
    if (!changed_.wait_until(lock, due, [&] { return stopping_ || handedOver_ != batch; })) HandOver();
  }
}

// Commits everything taken and ends the committer thread; afterwards the
// database is used only by the calling thread.
void StoreWriter::Drain() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (committer_.joinable()) {
      changed_.wait(lock, [&] { return ready_.empty(); });
      HandOver();
    }
    stopping_ = true;
    changed_.notify_all();
  }
  if (committer_.joinable()) committer_.join();
}

void StoreWriter::WriteBatch(const std::vector<PendingLine>& batch) {
  begin_->Run();
  try {
    std::int64_t seq = 1;
    if (lastLine_->Row()) seq = lastLine_->ColumnOptionalInt(0).value_or(0) + 1;
    lastLine_->Reset();
    for (const auto& line : batch) {
      lines_->Insert(seq, runId_, line.output);
      lines_->Time(seq, line.receivedUnixNano);
      ++seq;
    }
    counted_->Int(1, runId_).Int(2, static_cast<std::int64_t>(batch.size())).Run();
    commit_->Run();
  } catch (...) {
    lastLine_->Reset();
    counted_->Reset();
    lines_->Reset();
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::string StoreWriter::CommitBatch(const std::vector<PendingLine>& batch) {
  if (batch.empty()) return {};
  try {
    WriteBatch(batch);
  } catch (const std::exception& failure) {
    return "the store " + path_ + " stopped taking lines: " + failure.what();
  }
  if (committed_) committed_(batch.size());
  return {};
}

}  // namespace

bool StoreAvailable() { return true; }

SqliteStoreWriter::~SqliteStoreWriter() = default;

std::shared_ptr<SqliteStoreWriter> SqliteStoreWriter::Open(const std::string& path, const RunStart& run) {
  try {
    return std::make_shared<StoreWriter>(path, run);
  } catch (const StoreError& failure) {
    throw StoreError("cannot open the store " + Printable(path) + ": " + failure.what());
  }
}

}  // namespace velmark_host

// The reader of a store: its runs, and its lines in order, each read back
// into the trace model as it was written.

#include "VelmarkTrace/JsonReader.h"
#include "VelmarkTrace/Printable.h"
#include "store/SqliteDatabase.h"
#include "store/SqliteStore.h"
#include "store/StoreLayout.h"
#include "store/StoreLines.h"

namespace velmark_host {

using VelmarkTrace::Printable;

namespace {

// "SELECT seq, run_id, 'kind', time FROM t [WHERE run_id = ?1] UNION ALL ... ORDER BY 1": every line
// in order, with its time (NULL before version 3).
std::string LineOrderSql(int version, bool oneRun) {
  std::string sql;
  for (const auto& table : StoreTables()) {
    // Only a table with a kind holds lines; the others add no arm to the union.
    if (table.kind == nullptr) continue;
    if (!sql.empty()) sql += " UNION ALL ";
    // Version 1 rows carry no run id, so the literal 1 stands in. With oneRun the filter becomes 1
    // = ?1: binding 1 keeps every line, binding 2 keeps none.
    const std::string runId = version == 1 ? "1" : "run_id";
    // As a scalar subquery this yields NULL for a line without a row in line_times, where an inner
    // join would drop the line.
    const std::string time =
        version >= 3 ? "(SELECT received_unix_nano FROM line_times WHERE line_times.seq = " + table.Quoted() + ".seq)"
                     : std::string("NULL");
    sql += "SELECT seq, " + runId + ", '" + table.kind + "', " + time + " FROM " + table.Quoted();
    // Each arm names the same ?1, so a single bind filters them all.
    if (oneRun) sql += " WHERE " + runId + " = ?1";
  }
  return sql + " ORDER BY 1";
}

// The texts of a stored arguments array; what is no array of texts holds none.
std::vector<std::string> ArgumentsOf(const std::string& json) {
  std::vector<std::string> arguments;
  // Malformed JSON is swallowed here, so one bad arguments text cannot stop the listing of the
  // runs.
  try {
    const VelmarkTrace::JsonValue array = VelmarkTrace::ReadJson(json);
    for (const auto& element : array.elements) {
      if (auto text = VelmarkTrace::TextOf(element)) arguments.push_back(std::move(*text));
    }
  } catch (const VelmarkTrace::JsonError&) {
  }
  return arguments;
}

// `path`, once it is known to be a file that can be a store.
const std::string& Probed(const std::string& path) {
  // Called from Impl's initializer list, so the probe comes before SQLite opens the file.
  ProbeStoreFile(path);
  return path;
}

}  // namespace

struct StoreReader::Impl {
  explicit Impl(const std::string& path)
      : database(Probed(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX), lines(database.Get()) {
    sqlite3_busy_timeout(database.Get(), kBusyTimeoutMs);
    std::int64_t found = 0;
    const Layout layout = Classify(database, found);
    // Older layouts are read as they are, without migration, since the connection is read-only;
    // version then picks the SQL that suits them.
    if (layout != Layout::kVersion1 && layout != Layout::kVersion2 && layout != Layout::kCurrent) {
      Refuse(layout, found);
    }
    if (layout != Layout::kVersion1) RequireWhole(database, layout);
    version = VersionOf(layout);
  }

  // The prepared statement of `sql`, made on first use.
  Statement& Query(const std::string& sql) {
    // The SQL text is the key, so the line order with and without a run filter are two statements.
    // Entries are not erased, so a returned reference lasts as long as the Impl.
    const auto found = statements.find(sql);
    if (found != statements.end()) return *found->second;
    auto statement = std::make_unique<Statement>(database.Get(), sql);
    return *statements.emplace(sql, std::move(statement)).first->second;
  }

  // Declared before lines and statements, which use its connection: it is built first and
  // destroyed last.
  Database database;
  LineQueries lines;
  int version = 0;
  std::map<std::string, std::unique_ptr<Statement>> statements;
};

StoreReader::StoreReader(const std::string& path) : path_(Printable(path)) {
  Named([&] { impl_ = std::make_unique<Impl>(path); });
}

StoreReader::~StoreReader() = default;

int StoreReader::Version() const { return impl_->version; }

std::vector<StoredRun> StoreReader::Runs() {
  return Named([&] { return ReadRuns(); });
}

std::vector<StoredRun> StoreReader::ReadRuns() {
  std::vector<StoredRun> runs;
  // Version 1 is given a single run with id 1, matching the literal in LineOrderSql. Only its line
  // count is known, and a store without lines has no run.
  if (impl_->version == 1) {
    std::int64_t lines = 0;
    Statement& order = impl_->Query(LineOrderSql(1, false));
    while (order.Row()) ++lines;
    if (lines > 0) {
      runs.emplace_back();
      runs.back().id = 1;
      runs.back().linesWritten = lines;
    }
    return runs;
  }
  Statement& select = impl_->Query(
      "SELECT id, started_utc, ended_utc, subcommand, arguments, script_path, script_sha256, host_version,"
      " module_version, platform, exit_status, lines_written FROM runs ORDER BY id");
  while (select.Row()) {
    StoredRun run;
    run.id = select.ColumnInt(0);
    run.startedUtc = select.ColumnOptionalText(1);
    run.endedUtc = select.ColumnOptionalText(2);
    run.subcommand = select.ColumnOptionalText(3);
    run.arguments = ArgumentsOf(select.ColumnText(4));
    run.scriptPath = select.ColumnOptionalText(5);
    run.scriptSha256 = select.ColumnOptionalText(6);
    run.hostVersion = select.ColumnOptionalText(7);
    run.moduleVersion = select.ColumnOptionalText(8);
    run.platform = select.ColumnOptionalText(9);
    // The writer sets exit_status only in EndRun, so a run that never got there keeps this unset.
    if (const auto status = select.ColumnOptionalInt(10)) run.exitStatus = static_cast<int>(*status);
    run.linesWritten = select.ColumnInt(11);
    runs.push_back(std::move(run));
  }
  return runs;
}

std::optional<StoredRun> StoreReader::Run(std::int64_t id) {
  for (auto& run : Runs()) {
    if (run.id == id) return std::move(run);
  }
  return std::nullopt;
}

// `visit` must not start another read of lines or a Scan on this reader, because SQLite does not
// nest BEGIN.
void StoreReader::ForEachLine(const std::function<void(const StoredLine&)>& visit, std::optional<std::int64_t> runId) {
  Named([&] { ReadLines(visit, runId); });
}

void StoreReader::Scan(const LineSelection& selection, const std::vector<std::int64_t>& runs,
                       LineScanVisitor& visitor) {
  Named([&] {
    // The counts, the lines and a second pass after Restart must all see the same state of the
    // store.
    impl_->database.Execute("BEGIN");
    try {
      ScanLines(impl_->database, impl_->version, selection, runs, visitor);
    } catch (...) {
      // The result is ignored so that the first failure is the one rethrown.
      sqlite3_exec(impl_->database.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    impl_->database.Execute("COMMIT");
  });
}

void StoreReader::ReadLines(const std::function<void(const StoredLine&)>& visit, std::optional<std::int64_t> runId) {
  // One read transaction: the lines of one moment, even while others write.
  impl_->database.Execute("BEGIN");
  try {
    Statement& order = impl_->Query(LineOrderSql(impl_->version, runId.has_value()));
    if (runId) order.Int(1, *runId);
    StoredLine line;
    while (order.Row()) {
      line.seq = order.ColumnInt(0);
      try {
        line.runId = order.ColumnInt(1);
      } catch (const StoredTypeError& failure) {
        throw StoreError("line " + std::to_string(line.seq) + ": " + failure.what());
      }
      const std::string kind = order.ColumnText(2);
      const auto received = order.ColumnOptionalInt(3);
      // The same StoredLine serves every row, so without this a line with no time would show the
      // previous line's.
      line.receivedUnixNano.reset();
      // A negative time counts as none; cast to unsigned, -1 would become 18446744073709551615.
      if (received && *received >= 0) line.receivedUnixNano = static_cast<std::uint64_t>(*received);
      line.output = impl_->lines.Read(kind, line.seq);
      visit(line);
    }
  } catch (...) {
    // The cached statements outlive this call; one left in mid-read would still be active when
    // next used.
    for (auto& statement : impl_->statements) statement.second->Reset();
    impl_->lines.Reset();
    sqlite3_exec(impl_->database.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // Nothing was written; this ends the read transaction so that the next BEGIN can succeed.
  impl_->database.Execute("COMMIT");
}

}  // namespace velmark_host

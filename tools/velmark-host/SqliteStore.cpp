/*
 * Keeps trace lines in SQLite and writes them back out as JSON Lines. SqliteStoreWriter::Open
 * prepares the file on one connection, then StoreWriter opens its own and stores each output
 * through Line, one transaction per trace line. The number that Line hands out is shared by the
 * tables and is what ExportStore sorts by to restore the order. Statement and Database own the
 * SQLite handles and turn failures into exceptions; the writer stops those at Line and keeps the
 * text for Error, while Open and ExportStore turn them into their own error results.
 */
#include "SqliteStore.h"

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

#include "JsonlTraceWriter.h"

namespace velmark_host {
namespace {

namespace host = moxcore::host;

// The INSERT statements in StoreWriter name no columns, so the column order here must match their
// parameters. IF NOT EXISTS leaves the tables of an existing store as they are, which means that
// an edit here does not alter them. Each table only keeps seq unique within itself; uniqueness
// across tables comes from the writer's single counter.
const char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS events(
  seq INTEGER PRIMARY KEY, domain TEXT NOT NULL, category TEXT NOT NULL, kind TEXT NOT NULL,
  event_name TEXT NOT NULL, policy INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS event_items(
  event_id INTEGER NOT NULL REFERENCES events(seq), position INTEGER NOT NULL, item_group TEXT NOT NULL,
  key TEXT NOT NULL, value TEXT NOT NULL, privacy INTEGER NOT NULL, PRIMARY KEY(event_id, position));
CREATE TABLE IF NOT EXISTS records(
  seq INTEGER PRIMARY KEY, area TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, detail TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS "groups"(
  seq INTEGER PRIMARY KEY, area TEXT NOT NULL, group_name TEXT NOT NULL, is_event_group INTEGER NOT NULL,
  event_name TEXT NOT NULL, detail TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS group_pairs(
  group_id INTEGER NOT NULL REFERENCES "groups"(seq), position INTEGER NOT NULL, key TEXT NOT NULL,
  value TEXT NOT NULL, PRIMARY KEY(group_id, position));
CREATE TABLE IF NOT EXISTS markers(
  seq INTEGER PRIMARY KEY, key TEXT NOT NULL, value TEXT NOT NULL, has_second INTEGER NOT NULL,
  second TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS activities(seq INTEGER PRIMARY KEY, action TEXT NOT NULL, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS tasks(seq INTEGER PRIMARY KEY, executor TEXT NOT NULL, arg INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS results(seq INTEGER PRIMARY KEY, call TEXT NOT NULL, value_json TEXT NOT NULL);
)sql";

// Every stored line, in order, with the table it lives in.
const char kLineOrder[] = R"sql(
SELECT seq, 'event' FROM events UNION ALL SELECT seq, 'record' FROM records
UNION ALL SELECT seq, 'group' FROM "groups" UNION ALL SELECT seq, 'marker' FROM markers
UNION ALL SELECT seq, 'activity' FROM activities UNION ALL SELECT seq, 'task' FROM tasks
UNION ALL SELECT seq, 'result' FROM results ORDER BY 1)sql";

// MAX over an empty table is NULL, which the outer MAX ignores. With events up to 7, tasks up to 9
// and the rest empty the answer is 9; with all tables empty it is one row holding NULL.
const char kLastLine[] = R"sql(
SELECT MAX(m) FROM (SELECT MAX(seq) AS m FROM events UNION ALL SELECT MAX(seq) FROM records
UNION ALL SELECT MAX(seq) FROM "groups" UNION ALL SELECT MAX(seq) FROM markers
UNION ALL SELECT MAX(seq) FROM activities UNION ALL SELECT MAX(seq) FROM tasks
UNION ALL SELECT MAX(seq) FROM results))sql";

// Adds SQLite's own message to the name of the step that failed. That message describes the
// connection's latest call, so the exception has to be built before the connection is used for
// something else.
class StoreError : public std::runtime_error {
 public:
  StoreError(sqlite3* db, const std::string& what)
      : std::runtime_error(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory")) {}
};

// One prepared statement; values are only ever bound, never spliced into SQL.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // A failed prepare leaves the handle null, so nothing is lost although the destructor does not
    // run after a throwing constructor.
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) throw StoreError(db, "prepare");
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Text(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's string need not live
    // until Run. Parameter indexes start at 1, unlike the column indexes of ColumnText and
    // ColumnInt, which start at 0.
    Check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Int(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(statement_, index, value));
    return *this;
  }
  // Runs a statement that returns no rows.
  void Run() {
    if (sqlite3_step(statement_) != SQLITE_DONE) {
      sqlite3_reset(statement_);
      throw StoreError(db_, "write");
    }
    // Resetting makes the statement ready for the next line; bindings survive a reset and are
    // cleared separately, so no value carries over.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  // Steps to the next row; false after the last (the statement is then reset).
  bool Row() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    if (rc != SQLITE_DONE) throw StoreError(db_, "read");
    return false;
  }
  // The text is fetched before its length, because the fetch may convert the value and
  // sqlite3_column_bytes then measures the converted form. Using that length keeps zero bytes
  // inside the text, and copying matters because the pointer dies with the next step or reset.
  // NULL becomes an empty string.
  std::string ColumnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text == nullptr ? std::string()
                           : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  std::int64_t ColumnInt(int column) const { return sqlite3_column_int64(statement_, column); }
  // Needed when a caller stops before Row has answered false, as after a lookup of a single row;
  // otherwise the statement stays active.
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw StoreError(db_, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

void Execute(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied before the free, since the buffer belongs to SQLite.
    const std::string text = message != nullptr ? message : "unknown error";
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

class Database {
 public:
  Database(const std::string& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      // A failed open can still yield a handle that must be closed, and the destructor will not do
      // it because the constructor throws. Closing a null handle does nothing.
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error(message);
    }
    // Waits up to 5000 ms for a lock held by another connection before a call fails as busy.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  sqlite3* Get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Stores each output in the table of its kind, with statements prepared once and reused for each
// line. The On... methods only bind and run inserts; Line supplies the number and the transaction
// around them and keeps exceptions from reaching the caller, who learns of a failure through
// Healthy and Error.
class StoreWriter final : public SqliteStoreWriter {
 public:
  // The inserts are prepared right here, which fails unless the tables exist, so PrepareForWriting
  // must have run on the file before.
  explicit StoreWriter(const std::string& path)
      : database_(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
        db_(database_.Get()),
        begin_(db_, "BEGIN IMMEDIATE"),
        commit_(db_, "COMMIT"),
        rollback_(db_, "ROLLBACK"),
        event_(db_, "INSERT INTO events VALUES(?1, ?2, ?3, ?4, ?5, ?6)"),
        item_(db_, "INSERT INTO event_items VALUES(?1, ?2, ?3, ?4, ?5, ?6)"),
        record_(db_, "INSERT INTO records VALUES(?1, ?2, ?3, ?4, ?5)"),
        group_(db_, "INSERT INTO \"groups\" VALUES(?1, ?2, ?3, ?4, ?5, ?6)"),
        pair_(db_, "INSERT INTO group_pairs VALUES(?1, ?2, ?3, ?4)"),
        marker_(db_, "INSERT INTO markers VALUES(?1, ?2, ?3, ?4, ?5)"),
        activity_(db_, "INSERT INTO activities VALUES(?1, ?2, ?3)"),
        task_(db_, "INSERT INTO tasks VALUES(?1, ?2, ?3)"),
        result_(db_, "INSERT INTO results VALUES(?1, ?2, ?3)") {
    Statement last(db_, kLastLine);
    // On an empty store the NULL maximum reads as 0, so numbering starts at 1; a store whose
    // highest line is 9 goes on with 10.
    if (last.Row()) nextLine_ = last.ColumnInt(0) + 1;
    last.Reset();
  }

  void OnEvent(const host::EventOutput& event) override {
    Line([&](std::int64_t seq) {
      event_.Int(1, seq).Text(2, event.domain).Text(3, event.category).Text(4, event.kind);
      event_.Text(5, event.eventName).Int(6, event.policy).Run();
      // Positions count from 0 within one event and, together with seq, form the key of an item.
      // They are also what the export sorts by, so the items come back in their original order.
      std::int64_t position = 0;
      for (const auto& item : event.items) {
        item_.Int(1, seq).Int(2, position++).Text(3, item.group).Text(4, item.key).Text(5, item.value);
        item_.Int(6, item.privacy).Run();
      }
    });
  }
  void OnRecord(const host::RecordOutput& record) override {
    Line([&](std::int64_t seq) {
      record_.Int(1, seq).Text(2, record.area).Text(3, record.name).Text(4, record.value);
      record_.Text(5, record.detail).Run();
    });
  }
  void OnGroup(const host::GroupOutput& group) override {
    Line([&](std::int64_t seq) {
      group_.Int(1, seq).Text(2, group.area).Text(3, group.group).Int(4, group.isEventGroup ? 1 : 0);
      group_.Text(5, group.eventName).Text(6, group.detail).Run();
      // An empty list of pairs adds no rows here; the group row alone still stands for the line.
      std::int64_t position = 0;
      for (const auto& pair : group.pairs) {
        pair_.Int(1, seq).Int(2, position++).Text(3, pair.first).Text(4, pair.second).Run();
      }
    });
  }
  void OnMarker(const host::MarkerOutput& marker) override {
    Line([&](std::int64_t seq) {
      marker_.Int(1, seq).Text(2, marker.key).Text(3, marker.value).Int(4, marker.hasSecond ? 1 : 0);
      marker_.Text(5, marker.second).Run();
    });
  }
  void OnActivity(const host::ActivityOutput& activity) override {
    Line([&](std::int64_t seq) {
      activity_.Int(1, seq).Text(2, activity.begin ? "begin" : "end").Text(3, activity.name).Run();
    });
  }
  void OnTask(const host::TaskOutput& task) override {
    Line([&](std::int64_t seq) { task_.Int(1, seq).Text(2, task.executor).Int(3, task.arg).Run(); });
  }
  void OnResult(const ResultOutput& result) override {
    Line([&](std::int64_t seq) { result_.Int(1, seq).Text(2, result.call).Text(3, result.valueJson).Run(); });
  }

  bool Healthy() const override { return error_.empty(); }
  std::string Error() const override { return error_; }

 private:
  // One trace line in one transaction. After a failure the store takes no
  // further lines, so it never holds a trace with a hole in it.
  void Line(const std::function<void(std::int64_t)>& write) {
    if (!error_.empty()) return;
    try {
      // BEGIN IMMEDIATE asks for the write lock at once, so a busy database shows up before
      // anything is inserted. If this fails, no transaction is open and the outer handler alone
      // deals with it.
      begin_.Run();
      try {
        write(nextLine_);
        commit_.Run();
      } catch (...) {
        // A throw can come halfway through binding or running, so each insert is reset and its
        // bindings cleared before the rollback.
        event_.Reset();
        item_.Reset();
        record_.Reset();
        group_.Reset();
        pair_.Reset();
        marker_.Reset();
        activity_.Reset();
        task_.Reset();
        result_.Reset();
        // SQLite may already have rolled back by itself after some errors, in which case ROLLBACK
        // fails. That second error is dropped so that the first one is rethrown and recorded.
        try {
          rollback_.Run();
        } catch (const std::exception&) {
        }
        throw;
      }
      // Advanced only after the commit, so a number is not used up by a line that was rolled back.
      ++nextLine_;
    } catch (const std::exception& error) {
      error_ = std::string("the store stopped taking lines: ") + error.what();
    }
  }

  // Members are destroyed in reverse order, so the statements are finalized before the database
  // closes. sqlite3_close refuses a connection that still has open statements, and the statements
  // need db_ when they are constructed; keep database_ and db_ first.
  Database database_;
  sqlite3* db_;
  Statement begin_, commit_, rollback_;
  Statement event_, item_, record_, group_, pair_, marker_, activity_, task_, result_;
  std::int64_t nextLine_ = 1;
  std::string error_;
};

// Prepares the database for writing: WAL journal, full sync at each commit,
// the tables.
void PrepareForWriting(sqlite3* db) {
  Statement journal(db, "PRAGMA journal_mode=WAL");
  if (!journal.Row() || journal.ColumnText(0) != "wal") throw std::runtime_error("the store cannot use WAL mode");
  journal.Reset();
  Execute(db, "PRAGMA synchronous=FULL");
  Execute(db, kSchema);
}

}  // namespace

bool StoreAvailable() { return true; }

SqliteStoreWriter::~SqliteStoreWriter() = default;

std::shared_ptr<SqliteStoreWriter> SqliteStoreWriter::Open(const std::string& path, std::string& error) {
  try {
    {
      // WAL mode and the tables persist in the file, so this connection can close at the end of
      // the block, before StoreWriter opens its own and prepares its inserts.
      Database db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      PrepareForWriting(db.Get());
    }
    return std::make_shared<StoreWriter>(path);
  } catch (const std::exception& failure) {
    error = "cannot open the store " + path + ": " + failure.what();
    return nullptr;
  }
}

int ExportStore(const std::string& path, std::ostream& out, std::ostream& err) {
  try {
    // Opened read-only, so a missing store is an error and is not created as an empty one.
    Database database(path, SQLITE_OPEN_READONLY);
    sqlite3* db = database.Get();
    Statement order(db, kLineOrder);
    Statement event(db, "SELECT domain, category, kind, event_name, policy FROM events WHERE seq = ?1");
    Statement items(db,
                    "SELECT item_group, key, value, privacy FROM event_items WHERE event_id = ?1 ORDER BY position");
    Statement record(db, "SELECT area, name, value, detail FROM records WHERE seq = ?1");
    Statement group(db, "SELECT area, group_name, is_event_group, event_name, detail FROM \"groups\" WHERE seq = ?1");
    Statement pairs(db, "SELECT key, value FROM group_pairs WHERE group_id = ?1 ORDER BY position");
    Statement marker(db, "SELECT key, value, has_second, second FROM markers WHERE seq = ?1");
    Statement activity(db, "SELECT action, name FROM activities WHERE seq = ?1");
    Statement task(db, "SELECT executor, arg FROM tasks WHERE seq = ?1");
    Statement result(db, "SELECT call, value_json FROM results WHERE seq = ?1");

    // Reads the one row of `statement` for line `seq`.
    const auto one = [](Statement& statement, std::int64_t seq) {
      statement.Int(1, seq);
      if (!statement.Row()) throw std::runtime_error("line " + std::to_string(seq) + " vanished while reading");
    };
    // Each step gives only a number and a kind; the content is then looked up by that number.
    // While this statement is active the connection holds its read transaction, so the lookups see
    // the same state of the store as the list does.
    while (order.Row()) {
      const std::int64_t seq = order.ColumnInt(0);
      const std::string kind = order.ColumnText(1);
      std::string line;
      if (kind == "event") {
        one(event, seq);
        host::EventOutput output;
        output.domain = event.ColumnText(0);
        output.category = event.ColumnText(1);
        output.kind = event.ColumnText(2);
        output.eventName = event.ColumnText(3);
        output.policy = static_cast<int>(event.ColumnInt(4));
        // `one` takes a single step and leaves the row current, so the reset comes after the
        // columns are copied. The loop over items needs none, because Row resets the statement
        // when it answers false.
        event.Reset();
        items.Int(1, seq);
        while (items.Row()) {
          output.items.push_back(
              {items.ColumnText(0), items.ColumnText(1), items.ColumnText(2), static_cast<int>(items.ColumnInt(3))});
        }
        line = JsonlLine(output);
      } else if (kind == "record") {
        one(record, seq);
        line = JsonlLine(
            host::RecordOutput{record.ColumnText(0), record.ColumnText(1), record.ColumnText(2), record.ColumnText(3)});
        // Must follow the building of the line, which reads from the current row.
        record.Reset();
      } else if (kind == "group") {
        one(group, seq);
        host::GroupOutput output;
        output.area = group.ColumnText(0);
        output.group = group.ColumnText(1);
        output.isEventGroup = group.ColumnInt(2) != 0;
        output.eventName = group.ColumnText(3);
        output.detail = group.ColumnText(4);
        group.Reset();
        pairs.Int(1, seq);
        while (pairs.Row()) output.pairs.emplace_back(pairs.ColumnText(0), pairs.ColumnText(1));
        line = JsonlLine(output);
      } else if (kind == "marker") {
        one(marker, seq);
        line = JsonlLine(host::MarkerOutput{marker.ColumnText(0), marker.ColumnText(1), marker.ColumnInt(2) != 0,
                                            marker.ColumnText(3)});
        marker.Reset();
      } else if (kind == "activity") {
        one(activity, seq);
        host::ActivityOutput output;
        output.begin = activity.ColumnText(0) == "begin";
        output.name = activity.ColumnText(1);
        activity.Reset();
        line = JsonlLine(output);
      } else if (kind == "task") {
        one(task, seq);
        line = JsonlLine(host::TaskOutput{task.ColumnText(0), static_cast<int>(task.ColumnInt(1))});
        task.Reset();
      } else {
        // kLineOrder yields seven kinds and six are handled above, so what is left is a result. A
        // new table in that query needs its own branch before this one.
        one(result, seq);
        line = JsonlLine(ResultOutput{result.ColumnText(0), result.ColumnText(1)});
        result.Reset();
      }
      out << line << '\n';
    }
    out.flush();
    return 0;
  } catch (const std::exception& failure) {
    // Lines are written as they are read, so `out` may already hold the first part of the trace
    // when this message appears.
    err << "velmark-host: cannot export the store " << path << ": " << failure.what() << '\n';
    return 2;
  }
}

}  // namespace velmark_host

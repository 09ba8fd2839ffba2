/*
 * Keeps trace lines in an SQLite database and reads them back, with one row in runs for each run.
 * The writer first turns the file into a store of the current layout or refuses it, then collects
 * lines in memory under a mutex and leaves a committer thread to write each batch in one
 * transaction; in the per-line mode the calling thread writes them itself. A line gets a sequence
 * number shared across all the line tables, by which the reader merges those tables into one
 * ordered stream. Draining comes before the end of a run is recorded, because it stops the
 * committer and leaves the database to the calling thread. A separate check opens a store
 * read-only and reports what is broken in it.
 */
#include "store/SqliteStore.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "VelmarkTrace/JsonReader.h"
#include "VelmarkTrace/JsonWriter.h"
#include "VelmarkTrace/Outputs.h"
#include "VelmarkTrace/Printable.h"
#include "VelmarkTrace/Time.h"
#include "common/Version.h"
#include "store/SqliteDatabase.h"
#include "trace/JsonlTraceWriter.h"

namespace velmark_host {

using VelmarkTrace::JsonWriter;
using VelmarkTrace::Printable;
using VelmarkTrace::ResultOutput;
using VelmarkTrace::UnixNanoNow;
using VelmarkTrace::VisibleMessage;

namespace {

namespace host = moxcore::host;

// The line tables: name (quoted where SQL needs it), kind, columns after seq
// and run_id.
struct LineTable {
  const char* name;
  // Comes back from the line order query as a literal and picks the branch in ReadLine; a kind
  // without a branch there would be looked up in results.
  const char* kind;
  const char* columns;
};
// LineOrderSql and LastLineSql both walk this list. A line table left out of it would not be read
// back, and its numbers would not count when the next sequence number is chosen, so they could be
// given out twice.
const LineTable kLineTables[] = {
    {"events", "event", "domain, category, kind, event_name, policy"},
    {"records", "record", "area, name, value, detail"},
    {"\"groups\"", "group", "area, group_name, is_event_group, event_name, detail"},
    {"markers", "marker", "key, value, has_second, second"},
    {"activities", "activity", "action, name"},
    {"tasks", "task", "executor, arg"},
    {"results", "result", "call, value_json"},
};

// CurrentTables runs this same text in memory to learn which columns a whole store has, so a
// changed column here also changes which files RequireWhole accepts. Most columns of runs may be
// NULL because the run made from a version 1 store knows only its id, an empty argument list and
// its line count.
const char kSchema[] = R"sql(
CREATE TABLE runs(
  id INTEGER PRIMARY KEY, started_utc TEXT, ended_utc TEXT, subcommand TEXT, arguments TEXT NOT NULL,
  script_path TEXT, script_sha256 TEXT, host_version TEXT, module_version TEXT, platform TEXT,
  exit_status INTEGER, lines_written INTEGER NOT NULL);
CREATE TABLE events(
  seq INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id), domain TEXT NOT NULL,
  category TEXT NOT NULL, kind TEXT NOT NULL, event_name TEXT NOT NULL, policy INTEGER NOT NULL);
CREATE TABLE event_items(
  event_id INTEGER NOT NULL REFERENCES events(seq), position INTEGER NOT NULL, item_group TEXT NOT NULL,
  key TEXT NOT NULL, value TEXT NOT NULL, privacy INTEGER NOT NULL, PRIMARY KEY(event_id, position));
CREATE TABLE records(
  seq INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id), area TEXT NOT NULL, name TEXT NOT NULL,
  value TEXT NOT NULL, detail TEXT NOT NULL);
CREATE TABLE "groups"(
  seq INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id), area TEXT NOT NULL,
  group_name TEXT NOT NULL, is_event_group INTEGER NOT NULL, event_name TEXT NOT NULL, detail TEXT NOT NULL);
CREATE TABLE group_pairs(
  group_id INTEGER NOT NULL REFERENCES "groups"(seq), position INTEGER NOT NULL, key TEXT NOT NULL,
  value TEXT NOT NULL, PRIMARY KEY(group_id, position));
CREATE TABLE markers(
  seq INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id), key TEXT NOT NULL, value TEXT NOT NULL,
  has_second INTEGER NOT NULL, second TEXT NOT NULL);
CREATE TABLE activities(
  seq INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id), action TEXT NOT NULL, name TEXT NOT NULL);
CREATE TABLE tasks(
  seq INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id), executor TEXT NOT NULL, arg INTEGER NOT NULL);
CREATE TABLE results(
  seq INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id), call TEXT NOT NULL,
  value_json TEXT NOT NULL);
CREATE INDEX events_by_run ON events(run_id, seq);
CREATE INDEX records_by_run ON records(run_id, seq);
CREATE INDEX groups_by_run ON "groups"(run_id, seq);
CREATE INDEX markers_by_run ON markers(run_id, seq);
CREATE INDEX activities_by_run ON activities(run_id, seq);
CREATE INDEX tasks_by_run ON tasks(run_id, seq);
CREATE INDEX results_by_run ON results(run_id, seq);
CREATE TABLE line_times(seq INTEGER PRIMARY KEY, received_unix_nano INTEGER NOT NULL);
PRAGMA application_id = 1447841099;
PRAGMA user_version = 3;
)sql";
// The SQL text cannot use the C++ constants, so these checks stop the build when one side changes
// without the other. Otherwise Classify would not recognize the stores this code makes.
static_assert(kStoreApplicationId == 1447841099, "the schema text sets the application id");
static_assert(kStoreVersion == 3, "the schema text sets the version");

// What version 3 adds to a version 2 store: the time of each line. The
// lines of the older runs have none.
const char kMigrateVersion2[] = R"sql(
CREATE TABLE line_times(seq INTEGER PRIMARY KEY, received_unix_nano INTEGER NOT NULL);
PRAGMA user_version = 3;
)sql";

// The tables of a version 1 store and their columns.
const std::map<std::string, std::string> kVersion1Tables = {
    {"events", "seq,domain,category,kind,event_name,policy"},
    {"event_items", "event_id,position,item_group,key,value,privacy"},
    {"records", "seq,area,name,value,detail"},
    {"groups", "seq,area,group_name,is_event_group,event_name,detail"},
    {"group_pairs", "group_id,position,key,value"},
    {"markers", "seq,key,value,has_second,second"},
    {"activities", "seq,action,name"},
    {"tasks", "seq,executor,arg"},
    {"results", "seq,call,value_json"},
};

// Moves the lines of a version 1 store (renamed to v1_*) into the new
// tables as run 1.
const char kMigrateVersion1[] = R"sql(
INSERT INTO events SELECT seq, 1, domain, category, kind, event_name, policy FROM v1_events;
INSERT INTO event_items SELECT * FROM v1_event_items;
INSERT INTO records SELECT seq, 1, area, name, value, detail FROM v1_records;
INSERT INTO "groups" SELECT seq, 1, area, group_name, is_event_group, event_name, detail FROM v1_groups;
INSERT INTO group_pairs SELECT * FROM v1_group_pairs;
INSERT INTO markers SELECT seq, 1, key, value, has_second, second FROM v1_markers;
INSERT INTO activities SELECT seq, 1, action, name FROM v1_activities;
INSERT INTO tasks SELECT seq, 1, executor, arg FROM v1_tasks;
INSERT INTO results SELECT seq, 1, call, value_json FROM v1_results;
INSERT INTO runs(id, arguments, lines_written)
  SELECT 1, '[]', n FROM (SELECT (SELECT COUNT(*) FROM v1_events) + (SELECT COUNT(*) FROM v1_records) +
    (SELECT COUNT(*) FROM v1_groups) + (SELECT COUNT(*) FROM v1_markers) + (SELECT COUNT(*) FROM v1_activities) +
    (SELECT COUNT(*) FROM v1_tasks) + (SELECT COUNT(*) FROM v1_results) AS n) WHERE n > 0;
DROP TABLE v1_event_items; DROP TABLE v1_group_pairs; DROP TABLE v1_events; DROP TABLE v1_records;
DROP TABLE v1_groups; DROP TABLE v1_markers; DROP TABLE v1_activities; DROP TABLE v1_tasks; DROP TABLE v1_results;
)sql";

// Used as the busy timeout of the connections and as the retry limit in RetryWhileBusy.
constexpr int kBusyTimeoutMs = 30000;

// "SELECT seq, run_id, 'kind', time FROM t [WHERE run_id = ?1] UNION ALL ... ORDER BY 1": every line
// in order, with its time (NULL before version 3).
std::string LineOrderSql(int version, bool oneRun) {
  // Each table adds one SELECT to the union. A version 1 store has neither run ids nor times, so
  // its parts select the constants 1 and NULL, and the reader sees the same four columns for every
  // version.
  std::string sql;
  for (const auto& table : kLineTables) {
    if (!sql.empty()) sql += " UNION ALL ";
    // With the constant, the filter becomes "WHERE 1 = ?1": asking a version 1 store for run 1
    // gives all its lines, and asking for run 2 gives none.
    const std::string runId = version == 1 ? "1" : "run_id";
    // A subquery rather than a join, so a line without a row in line_times still appears, with
    // NULL as its time. That is the case for lines written before the store was brought to version
    // 3.
    const std::string time =
        version >= 3
            ? std::string("(SELECT received_unix_nano FROM line_times WHERE line_times.seq = ") + table.name + ".seq)"
            : std::string("NULL");
    sql += "SELECT seq, " + runId + ", '" + table.kind + "', " + time + " FROM " + table.name;
    if (oneRun) sql += " WHERE " + runId + " = ?1";
  }
  // ORDER BY after a union applies to the whole result, and column 1 is seq, so the lines of the
  // different tables interleave in the order in which they were numbered.
  return sql + " ORDER BY 1";
}

// The highest sequence number over all line tables. An empty table gives NULL, which the outer MAX
// ignores: tables ending at 4, 7 and NULL give 7. When every table is empty the answer itself is
// NULL.
std::string LastLineSql() {
  std::string sql;
  for (const auto& table : kLineTables) {
    sql += sql.empty() ? "SELECT MAX(m) FROM (" : " UNION ALL ";
    sql += std::string("SELECT MAX(seq) AS m FROM ") + table.name;
  }
  return sql + ")";
}

// What Classify can find. The writer creates, migrates or opens the first four; the last two are
// refused. The reader and the check also refuse kEmpty, since they open the file read-only and
// cannot create a store.
enum class Layout { kEmpty, kVersion1, kVersion2, kCurrent, kNewer, kForeign };

// The tables of a database (SQLite's own left out), each with its column
// names in order, separated by commas.
std::map<std::string, std::string> TablesOf(Database& db) {
  std::map<std::string, std::string> tables;
  // The underscore is a wildcard in LIKE, so it is escaped to match only names that begin with
  // "sqlite_", such as sqlite_sequence.
  Statement names(db.Get(),
                  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  while (names.Row()) tables[names.ColumnText(0)];
  Statement columns(db.Get(), "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  for (auto& table : tables) {
    columns.Text(1, table.first);
    while (columns.Row()) {
      if (!table.second.empty()) table.second += ',';
      table.second += columns.ColumnText(0);
    }
  }
  return tables;
}

// The tables of the current layout, as the schema text makes them.
const std::map<std::string, std::string>& CurrentTables() {
  // Built once, on first use, from an in-memory database, so the expected columns have no second
  // list to keep in step with the schema text.
  static const std::map<std::string, std::string> tables = [] {
    Database reference(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    reference.Execute(kSchema);
    return TablesOf(reference);
  }();
  return tables;
}

// What the database holds; reads only.
Layout Classify(Database& db, std::int64_t& version) {
  Statement applicationId(db.Get(), "PRAGMA application_id");
  // The application id is looked at before the version because user_version means something only
  // in a file known to be a store. Another program may use the same field for its own numbering.
  const std::int64_t id = applicationId.Row() ? applicationId.ColumnInt(0) : 0;
  applicationId.Reset();
  Statement userVersion(db.Get(), "PRAGMA user_version");
  version = userVersion.Row() ? userVersion.ColumnInt(0) : 0;
  userVersion.Reset();
  if (id == kStoreApplicationId) {
    if (version == kStoreVersion) return Layout::kCurrent;
    if (version == 2) return Layout::kVersion2;
    // A file with the store's id but a version below 2 is foreign: version 1 stores carry neither
    // number and are recognized by their tables further down.
    return version > kStoreVersion ? Layout::kNewer : Layout::kForeign;
  }
  // From here on both numbers are 0, which fits an empty database, a version 1 store or a file of
  // some other program that sets neither. Only the contents can tell them apart.
  if (id != 0 || version != 0) return Layout::kForeign;
  // A version 1 store consists of tables alone, so an index, view or trigger marks a foreign file.
  // The indexes SQLite makes by itself for primary keys are left out by their name.
  Statement others(
      db.Get(), "SELECT COUNT(*) FROM sqlite_master WHERE type <> 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  if (others.Row() && others.ColumnInt(0) != 0) return Layout::kForeign;
  others.Reset();
  const auto tables = TablesOf(db);
  if (tables.empty()) return Layout::kEmpty;
  // The match is exact: one table more, one column less or another column order makes the file
  // foreign. Migrate relies on this, since it renames exactly these tables and copies two of them
  // with SELECT *.
  return tables == kVersion1Tables ? Layout::kVersion1 : Layout::kForeign;
}

// The tables of a version 2 store: those of the current layout but the line times.
const std::map<std::string, std::string>& Version2Tables() {
  static const std::map<std::string, std::string> tables = [] {
    auto current = CurrentTables();
    // line_times is the only table version 3 added, so a version 2 store is expected to have
    // everything else. A table added by a later version has to be taken out here as well.
    current.erase("line_times");
    return current;
  }();
  return tables;
}

// What a store of version 2 or of the current layout lacks: each table that
// is missing or whose columns are not the layout's. Empty for a whole store.
std::vector<std::string> MissingParts(Database& db, Layout layout = Layout::kCurrent) {
  std::vector<std::string> missing;
  const auto tables = TablesOf(db);
  // Only the expected tables are looked up, so additional tables in the store are not reported.
  // Indexes are not compared either, because TablesOf lists tables alone.
  for (const auto& expected : layout == Layout::kVersion2 ? Version2Tables() : CurrentTables()) {
    const auto found = tables.find(expected.first);
    if (found == tables.end()) {
      missing.push_back("the table " + expected.first + " is missing");
    } else if (found->second != expected.second) {
      // The found column names come out of the file and may hold anything, so they go through
      // Printable; the expected ones come from the schema text.
      missing.push_back("the table " + expected.first + " has the columns (" + Printable(found->second) + "), not (" +
                        expected.second + ")");
    }
  }
  return missing;
}

std::string Joined(const std::vector<std::string>& texts, const char* separator) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : separator) + text;
  return out;
}

// Throws StoreError for a store of version 2 or of the current layout that is not whole.
void RequireWhole(Database& db, Layout layout = Layout::kCurrent) {
  const auto missing = MissingParts(db, layout);
  if (!missing.empty()) throw StoreError("the store is not whole: " + Joined(missing, "; "));
}

// The findings of PRAGMA quick_check or integrity_check; empty when it says "ok".
std::vector<std::string> Damage(Database& db, const char* pragma) {
  std::vector<std::string> damage;
  Statement check(db.Get(), std::string("PRAGMA ") + pragma);
  while (check.Row()) {
    const std::string text = check.ColumnText(0);
    if (text != "ok") damage.push_back(Printable(text));
  }
  return damage;
}

// The stored JSON text of a call's answer as one JSON value on one line:
// checked by a JSON parser, then written again without the white space
// between its tokens. Throws StoreError for a text that is not one value.
std::string OneJsonValue(const std::string& text, std::int64_t seq) {
  // accept looks at the whole text, so an empty text, a broken one or two values in a row are
  // refused. The loop below depends on that: it tracks strings only and does no checking of its
  // own.
  if (!nlohmann::json::accept(text)) {
    throw StoreError("the results row of line " + std::to_string(seq) + " holds no single JSON value");
  }
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out += c;
      // The character after a backslash is copied unseen, so an escaped quote does not end the
      // string. It is there to read because valid JSON never ends inside an escape.
      if (c == '\\') {
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      // White space is dropped only between tokens: { "a b" : 1 } becomes {"a b":1}. Strings
      // cannot bring a line break back in, since valid JSON holds control characters in strings
      // only as escapes.
      out += c;
      inString = c == '"';
    }
  }
  return out;
}

// Turns a layout that cannot be used into a StoreError. Callers come here only with kEmpty, kNewer
// or kForeign; the version matters only for kNewer.
[[noreturn]] void Refuse(Layout layout, std::int64_t version) {
  if (layout == Layout::kNewer) {
    throw StoreError("the store has version " + std::to_string(version) + "; this velmark-host reads versions 1 to " +
                     std::to_string(kStoreVersion));
  }
  throw StoreError(layout == Layout::kEmpty ? "the file holds no Velmark store"
                                            : "the file is an SQLite database but not a Velmark store");
}

// Brings a version 1 store to the current layout. The old tables move aside first because the
// schema creates tables of the same names. It must run inside the caller's transaction, so that a
// failure halfway leaves the old store as it was.
void Migrate(Database& db) {
  for (const auto& table : kVersion1Tables) {
    db.Execute(("ALTER TABLE \"" + table.first + "\" RENAME TO v1_" + table.first).c_str());
  }
  db.Execute(kSchema);
  db.Execute(kMigrateVersion1);
}

// The UTC text of a Unix time in nanoseconds, to the millisecond:
// "2026-12-24T11:20:07.125Z".
std::string UtcOf(std::uint64_t unixNano) {
  // Integer division cuts and does not round: 1500000000 gives second 1 and 1500 % 1000 = 500
  // milliseconds, so the text is "1970-01-01T00:00:01.500Z".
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

// The texts of a stored arguments array; what is no array of texts holds none.
std::vector<std::string> ArgumentsOf(const std::string& json) {
  std::vector<std::string> arguments;
  try {
    const VelmarkTrace::JsonValue array = VelmarkTrace::ReadJson(json);
    for (const auto& element : array.elements) {
      if (auto text = VelmarkTrace::TextOf(element)) arguments.push_back(std::move(*text));
    }
  } catch (const VelmarkTrace::JsonError&) {
  }
  return arguments;
}

std::string ArgumentsJson(const std::vector<std::string>& arguments) {
  JsonWriter j;
  j.Open('[');
  for (const auto& argument : arguments) j.TraceText(argument);
  return j.Close(']').Take();
}

// A line taken but not yet committed.
struct PendingLine {
  StoredOutput output;
  std::uint64_t receivedUnixNano;
};

// Constructing one prepares the file and starts a run; EndRun closes it. Lines may come from
// several threads, which meet at mutex_. After the first failed write it takes no more lines and
// keeps the message of that failure.
class StoreWriter final : public SqliteStoreWriter {
 public:
  StoreWriter(const std::string& path, const RunStart& run)
      : database_(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX),  // mutex_ guards it
        db_(database_.Get()),
        path_(Printable(path)),
        startUnixNano_(run.startUnixNano != 0 ? run.startUnixNano : UnixNanoNowInMillis()),
        batchLines_(run.syncEveryLine ? 1 : kBatchLines) {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    Prepare(run);
    // The statements are made only after Prepare, because preparing them needs the tables of the
    // current layout, which a new or older file does not have before that.
    begin_ = Make("BEGIN IMMEDIATE");
    commit_ = Make("COMMIT");
    lastLine_ = Make(LastLineSql());
    counted_ = Make("UPDATE runs SET lines_written = lines_written + ?2 WHERE id = ?1");
    time_ = Make("INSERT INTO line_times VALUES(?1, ?2)");
    event_ = Make("INSERT INTO events VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    item_ = Make("INSERT INTO event_items VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    record_ = Make("INSERT INTO records VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    group_ = Make("INSERT INTO \"groups\" VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    pair_ = Make("INSERT INTO group_pairs VALUES(?1, ?2, ?3, ?4)");
    marker_ = Make("INSERT INTO markers VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    activity_ = Make("INSERT INTO activities VALUES(?1, ?2, ?3, ?4)");
    task_ = Make("INSERT INTO tasks VALUES(?1, ?2, ?3, ?4)");
    result_ = Make("INSERT INTO results VALUES(?1, ?2, ?3, ?4)");
    pending_.reserve(batchLines_);
    // The thread starts as the last step. Were something after it to throw, the destructor would
    // not run, and destroying a joinable std::thread ends the program.
    if (batchLines_ > 1) committer_ = std::thread([this] { Commit(); });
  }

  // Commits what is still held, but does not record an end: a run destroyed without EndRun keeps
  // NULL in ended_utc and exit_status.
  ~StoreWriter() override { Drain(); }

  std::int64_t RunId() const override { return runId_; }
  bool Created() const override { return created_; }

  // Records the end of the run after the last line is committed. When lines failed earlier it
  // still writes the end, but answers false, so true means that the lines and the end are both in
  // the store.
  bool EndRun(int exitStatus, const std::string& scriptSha256) override {
    Drain();
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      Statement end(db_, "UPDATE runs SET ended_utc = ?2, exit_status = ?3, script_sha256 = ?4 WHERE id = ?1");
      end.Int(1, runId_).Text(2, UtcNow()).Int(3, exitStatus);
      // An unknown hash is stored as NULL rather than as an empty text, which the reader then
      // gives back as an absent value.
      end.Text(4, scriptSha256.empty() ? std::optional<std::string>() : scriptSha256).Run();
      return error_.empty();
    } catch (const std::exception& failure) {
      if (error_.empty()) error_ = "the store " + path_ + " could not record the end of the run: " + failure.what();
      return false;
    }
  }

  void OnEvent(const host::EventOutput& event) override { Take(event); }
  void OnRecord(const host::RecordOutput& record) override { Take(record); }
  void OnGroup(const host::GroupOutput& group) override { Take(group); }
  void OnMarker(const host::MarkerOutput& marker) override { Take(marker); }
  void OnActivity(const host::ActivityOutput& activity) override { Take(activity); }
  void OnTask(const host::TaskOutput& task) override { Take(task); }
  void OnResult(const ResultOutput& result) override { Take(result); }
  void Finish() override { Drain(); }

  // In the batched mode a failure shows here only after the committer has tried the batch, so true
  // says nothing yet about lines still held. After Finish or EndRun it covers every line taken
  // until then.
  bool Healthy() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_.empty();
  }
  std::string Error() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  std::unique_ptr<Statement> Make(const std::string& sql) { return std::make_unique<Statement>(db_, sql); }

  std::string UtcNow() const { return UtcOf(UnixNanoNowInMillis()); }

  // Prepares the store, trying again while another writer holds a lock that
  // the busy timeout does not wait for (a journal mode being set).
  void Prepare(const RunStart& run) {
    // PrepareOnce can run again after StoreBusy because its transaction was rolled back. It stays
    // apart from the settings below, since repeating it after its COMMIT would add a second row to
    // runs.
    RetryWhileBusy([&] { PrepareOnce(run); });
    // The run is committed: from here on only the journal settings are tried
    // again, never the run's start.
    RetryWhileBusy([&] {
      WalMode();
      database_.Execute("PRAGMA synchronous=FULL");
    });
  }

  template <typename Step>
  static void RetryWhileBusy(const Step& step) {
    // The limit is checked only after a failed try, so the step runs at least once. A try that
    // starts just before the limit may itself wait for the busy timeout, so the whole can take
    // nearly twice kBusyTimeoutMs.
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

  // Makes the file a store of the current layout, or refuses it unchanged,
  // and starts the run; all in one transaction.
  void PrepareOnce(const RunStart& run) {
    {
      // An empty file is a new store: WAL from the start. (The journal mode
      // of a file that holds anything is only changed once it is known to be
      // a store.)
      Statement pages(db_, "PRAGMA page_count");
      // A file just created by opening it has no pages. The statement is reset right after, so
      // that its read is over when the journal mode changes.
      const bool empty = pages.Row() && pages.ColumnInt(0) == 0;
      pages.Reset();
      if (empty) {
        WalMode();
      } else {
        // A damaged file takes no line: it is refused as it is. The check
        // reads every page, outside the write lock, so that other writers
        // go on meanwhile.
        std::vector<std::string> damage;
        try {
          damage = Damage(database_, "quick_check");
        } catch (const StoreBusy&) {
          // A locked database is no sign of damage, so this goes on to RetryWhileBusy and must not
          // reach the handler below, which would report it as a finding.
          throw;
        } catch (const StoreError& failure) {
          damage.push_back(failure.what());  // the check could not even read the file
        }
        if (!damage.empty()) {
          throw StoreError("the store is damaged (" + damage.front() + "); velmark-host check says what is wrong");
        }
      }
    }
    // Takes the write lock before looking at the layout. Of two processes opening the same empty
    // file, the second waits here and then finds the finished store, instead of creating the
    // tables again.
    database_.Execute("BEGIN IMMEDIATE");
    try {
      std::int64_t version = 0;
      const Layout layout = Classify(database_, version);
      if (layout == Layout::kEmpty) {
        database_.Execute(kSchema);
        created_ = true;
      } else if (layout == Layout::kVersion1) {
        Migrate(database_);
      } else if (layout == Layout::kVersion2) {
        // Checked before line_times is added, against the version 2 tables. A store with a missing
        // table is refused here and the rollback leaves it unchanged.
        RequireWhole(database_, Layout::kVersion2);
        database_.Execute(kMigrateVersion2);
      } else if (layout == Layout::kCurrent) {
        RequireWhole(database_);
      } else {
        Refuse(layout, version);
      }
      Statement start(db_,
                      "INSERT INTO runs(started_utc, subcommand, arguments, script_path, host_version, module_version,"
                      " platform, lines_written) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)");
      start.Text(1, UtcOf(startUnixNano_))
          .Text(2, run.subcommand)
          .Text(3, ArgumentsJson(run.arguments))
          .Text(4, run.scriptPath);
      start.Text(5, std::string(HostVersion())).Text(6, std::string(ModuleVersion()));
      start.Text(7, std::string(PlatformName())).Run();
      // Read before anything else is inserted on this connection. The id then ties every line of
      // this writer to its run.
      runId_ = database_.LastRowId();
      database_.Execute("COMMIT");
    } catch (...) {
      // Called directly and its result ignored, so that a failing rollback cannot take the place
      // of the exception being passed on.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  // Must run outside a transaction, because SQLite does not switch to WAL inside one. The mode
  // stays with the file, while the synchronous setting belongs to the connection and is set at
  // each opening.
  void WalMode() {
    Statement journal(db_, "PRAGMA journal_mode=WAL");
    if (!journal.Row() || journal.ColumnText(0) != "wal") throw StoreError("the store cannot use WAL mode");
    journal.Reset();
  }

  // Takes a line into the batch. A full batch goes to the committer thread
  // (in the per-line mode it is committed here, at once); while the
  // committer still writes the batch before it, the line waits, so at most
  // two batches are held.
  template <typename Output>
  void Take(const Output& output) {
    // Read before waiting for the lock, so that a full batch does not delay the time. With several
    // threads a line may therefore have a later sequence number and yet a slightly earlier time
    // than its neighbour.
    const std::uint64_t received = ReceivedUnixNano();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!error_.empty()) return;
    pending_.push_back(PendingLine{output, received});
    // There is no committer in the per-line mode, nor after Drain. The line is then written here
    // with the lock held, which keeps the connection to one thread at a time.
    if (!committer_.joinable()) {
      std::vector<PendingLine> batch;
      batch.swap(pending_);
      Failed(WriteBatch(batch));
      return;
    }
    // The first pending line wakes the committer so that it starts the delay. Later lines need no
    // signal until the batch is full.
    if (pending_.size() == 1) changed_.notify_all();
    if (pending_.size() >= batchLines_) {
      // HandOver may not replace a batch the committer has yet to take. The error also ends the
      // wait, since after a failure the lines are no longer written anyway.
      changed_.wait(lock, [&] { return ready_.empty() || !error_.empty(); });
      HandOver();
    }
  }

  // Moves the pending lines to the committer. Called with mutex_ held.
  void HandOver() {
    // Several takers can wait for the same full batch. The first to wake hands it over, and the
    // others may find nothing left.
    if (pending_.empty()) return;
    // Tells the committer, while it waits out the delay, that the lines it was timing have already
    // gone.
    ++handedOver_;
    // ready_ has to be empty here unless a write has failed, because what the swap puts into
    // pending_ is cleared next.
    ready_.swap(pending_);
    pending_.clear();
    pending_.reserve(batchLines_);
    changed_.notify_all();
  }

  // Keeps the first failure, which is the one that explains why the writer stopped. Called with
  // mutex_ held.
  void Failed(const std::string& error) {
    if (!error.empty() && error_.empty()) error_ = error;
  }

  // The committer thread: writes each batch handed over, and hands over the
  // pending lines kBatchMilliseconds after the first of them.
  void Commit() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!ready_.empty()) {
        std::vector<PendingLine> batch;
        // Taken out of ready_ before the write, so takers can hand over a further batch while this
        // one goes to disk without the lock.
        batch.swap(ready_);
        changed_.notify_all();  // the next batch may be handed over
        // After a failure, batches are still taken out and dropped. Leaving them in ready_ would
        // keep Drain waiting for good.
        const bool skip = !error_.empty();
        lock.unlock();
        std::string error;
        if (!skip) error = WriteBatch(batch);
        lock.lock();
        Failed(error);
        changed_.notify_all();
        continue;
      }
      // Looked at only when ready_ is empty, so the last batch that Drain hands over is written
      // before the thread ends.
      if (stopping_) return;
      if (pending_.empty()) {
        // Needs no condition of its own: the loop tests everything again after any wake-up,
        // including a spurious one.
        changed_.wait(lock);
        continue;
      }
      // Remembers which batch the delay is for. If it fills up and is handed over early, the count
      // changes and the wait ends, so the lines that follow get a full delay of their own.
      const std::uint64_t batch = handedOver_;
      const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBatchMilliseconds);
      if (!changed_.wait_until(lock, due, [&] { return stopping_ || handedOver_ != batch; })) HandOver();
    }
  }

  // Commits everything taken and ends the committer thread; afterwards the
  // database is used only by the calling thread.
  void Drain() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (committer_.joinable()) {
        // Lets the committer take the earlier batch first, because HandOver would otherwise
        // overwrite it. The committer empties ready_ even after a failure, so this wait ends.
        changed_.wait(lock, [&] { return ready_.empty(); });
        HandOver();
      }
      stopping_ = true;
      changed_.notify_all();
    }
    // Joined without the lock, which the committer needs to finish. Calling Drain again does
    // nothing more, as the thread is then no longer joinable; that is why Finish, EndRun and the
    // destructor can each call it.
    if (committer_.joinable()) committer_.join();
  }

  // Writes a batch in one transaction, which also allocates its lines'
  // sequence numbers. A batch that fails is rolled back whole, so the store
  // never holds a run with a hole in it. Answers the failure, or nothing.
  std::string WriteBatch(const std::vector<PendingLine>& batch) {
    if (batch.empty()) return {};
    try {
      // Takes the write lock before the last number is read, so no other process can give out the
      // same numbers. It stands outside the inner try because there is nothing to roll back if it
      // fails.
      begin_->Run();
      try {
        std::int64_t seq = 1;
        // Numbers continue over all runs and tables: when the highest is 5, a batch of three lines
        // gets 6, 7 and 8. In a store without lines the NULL maximum reads as 0 in SQLite, so the
        // first line gets 1.
        if (lastLine_->Row()) seq = lastLine_->ColumnInt(0) + 1;
        lastLine_->Reset();
        for (const auto& line : batch) {
          // The type held in the variant picks the Write overload. A new kind of output needs an
          // overload of its own, or this does not compile.
          std::visit([&](const auto& output) { Write(seq, output); }, line.output);
          time_->Int(1, seq).Int(2, static_cast<std::int64_t>(line.receivedUnixNano)).Run();
          ++seq;
        }
        // Counted in the same transaction as the rows, so lines_written agrees with the tables
        // even when the program ends abruptly.
        counted_->Int(1, runId_).Int(2, static_cast<std::int64_t>(batch.size())).Run();
        commit_->Run();
      } catch (...) {
        // A statement that failed midway is still active until it is reset, so these are reset
        // before the transaction is rolled back. A statement added for writing lines belongs in
        // this list too.
        for (auto* statement : {&lastLine_, &event_, &item_, &record_, &group_, &pair_, &marker_, &activity_, &task_,
                                &result_, &counted_, &time_}) {
          (*statement)->Reset();
        }
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    } catch (const std::exception& failure) {
      // Handed back as text because the committer thread has no caller to catch an exception; the
      // message reaches the user through Error.
      return "the store " + path_ + " stopped taking lines: " + failure.what();
    }
    return {};
  }

  // Each overload uses the line's number as the key of its row. The items of an event, like the
  // pairs of a group, are numbered from 0 in their own table, because rows have no order by
  // themselves and the reader sorts by position.
  void Write(std::int64_t seq, const host::EventOutput& event) {
    event_->Int(1, seq).Int(2, runId_).Text(3, event.domain).Text(4, event.category).Text(5, event.kind);
    event_->Text(6, event.eventName).Int(7, event.policy).Run();
    std::int64_t position = 0;
    for (const auto& item : event.items) {
      item_->Int(1, seq).Int(2, position++).Text(3, item.group).Text(4, item.key).Text(5, item.value);
      item_->Int(6, item.privacy).Run();
    }
  }
  void Write(std::int64_t seq, const host::RecordOutput& record) {
    record_->Int(1, seq).Int(2, runId_).Text(3, record.area).Text(4, record.name).Text(5, record.value);
    record_->Text(6, record.detail).Run();
  }
  void Write(std::int64_t seq, const host::GroupOutput& group) {
    group_->Int(1, seq).Int(2, runId_).Text(3, group.area).Text(4, group.group);
    group_->Int(5, group.isEventGroup ? 1 : 0).Text(6, group.eventName).Text(7, group.detail).Run();
    std::int64_t position = 0;
    for (const auto& pair : group.pairs) {
      pair_->Int(1, seq).Int(2, position++).Text(3, pair.first).Text(4, pair.second).Run();
    }
  }
  void Write(std::int64_t seq, const host::MarkerOutput& marker) {
    marker_->Int(1, seq).Int(2, runId_).Text(3, marker.key).Text(4, marker.value);
    marker_->Int(5, marker.hasSecond ? 1 : 0).Text(6, marker.second).Run();
  }
  void Write(std::int64_t seq, const host::ActivityOutput& activity) {
    activity_->Int(1, seq).Int(2, runId_).Text(3, std::string(activity.begin ? "begin" : "end"));
    activity_->Text(4, activity.name).Run();
  }
  void Write(std::int64_t seq, const host::TaskOutput& task) {
    task_->Int(1, seq).Int(2, runId_).Text(3, task.executor).Int(4, task.arg).Run();
  }
  void Write(std::int64_t seq, const ResultOutput& result) {
    result_->Int(1, seq).Int(2, runId_).Text(3, result.call).Text(4, result.valueJson).Run();
  }

  // Declared before the statements, so it is destroyed after them: members go in reverse order,
  // and SQLite wants statements finalized before their connection closes.
  Database database_;
  sqlite3* db_;
  std::string path_;  // as messages show it
  std::uint64_t startUnixNano_;
  std::size_t batchLines_;
  bool created_ = false;
  std::int64_t runId_ = 0;
  std::unique_ptr<Statement> begin_, commit_, lastLine_, counted_, time_;
  std::unique_ptr<Statement> event_, item_, record_, group_, pair_, marker_, activity_, task_, result_;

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

}  // namespace

bool StoreAvailable() { return true; }

SqliteStoreWriter::~SqliteStoreWriter() = default;

std::shared_ptr<SqliteStoreWriter> SqliteStoreWriter::Open(const std::string& path, const RunStart& run) {
  try {
    // The constructor does all the opening work, so a writer that is handed out has its run
    // already started. Failures leave here as StoreError with the path in front.
    return std::make_shared<StoreWriter>(path, run);
  } catch (const StoreError& failure) {
    throw StoreError("cannot open the store " + Printable(path) + ": " + failure.what());
  }
}

// The open connection of a reader with its prepared statements. The constructor settles the
// version once, and the queries are chosen by it later; a read-only store is not migrated.
struct StoreReader::Impl {
  explicit Impl(const std::string& path) : database(path, SQLITE_OPEN_READONLY), path(Printable(path)) {
    sqlite3_busy_timeout(database.Get(), kBusyTimeoutMs);
    std::int64_t found = 0;
    const Layout layout = Classify(database, found);
    if (layout == Layout::kVersion1) {
      // No RequireWhole is needed here, because Classify answers kVersion1 only when the tables
      // match exactly.
      version = 1;
    } else if (layout == Layout::kVersion2) {
      version = 2;
      RequireWhole(database, layout);
    } else if (layout == Layout::kCurrent) {
      version = kStoreVersion;
      RequireWhole(database);
    } else {
      Refuse(layout, found);
    }
  }

  StoredOutput ReadLine(const std::string& kind, std::int64_t seq);
  // The prepared statement of `sql`, made on first use. Only a statement
  // that was prepared is kept.
  Statement& Query(const std::string& sql) {
    // Statements are held by pointer in a map, so a reference given out stays valid while others
    // are added. ReadLines depends on this: it steps through the order query while ReadLine
    // prepares further ones.
    const auto found = statements.find(sql);
    if (found != statements.end()) return *found->second;
    auto statement = std::make_unique<Statement>(database.Get(), sql);
    return *statements.emplace(sql, std::move(statement)).first->second;
  }
  // Runs `read`; a StoreError it throws names the store.
  template <typename Read>
  auto Named(Read read) -> decltype(read()) {
    try {
      return read();
    } catch (const StoreError& failure) {
      throw StoreError("cannot read the store " + path + ": " + failure.what());
    }
  }

  Database database;
  std::string path;  // as messages show it
  int version = 0;
  std::map<std::string, std::unique_ptr<Statement>> statements;
};

StoredOutput StoreReader::Impl::ReadLine(const std::string& kind, std::int64_t seq) {
  // Reads the one row of `sql` for line `seq`.
  const auto one = [&](const std::string& sql) -> Statement& {
    // The statement is left standing on its row so that the caller can read the columns, and the
    // caller resets it afterwards. If an exception comes first, ReadLines resets it.
    Statement& statement = Query(sql);
    statement.Int(1, seq);
    if (!statement.Row()) throw StoreError("line " + std::to_string(seq) + " vanished while reading");
    return statement;
  };
  if (kind == "event") {
    Statement& event = one("SELECT domain, category, kind, event_name, policy FROM events WHERE seq = ?1");
    host::EventOutput output;
    output.domain = event.ColumnText(0);
    output.category = event.ColumnText(1);
    output.kind = event.ColumnText(2);
    output.eventName = event.ColumnText(3);
    output.policy = static_cast<int>(event.ColumnInt(4));
    event.Reset();
    // A second query fetches the items, since an event may have none and a join would then need
    // its own handling of the missing row.
    Statement& items =
        Query("SELECT item_group, key, value, privacy FROM event_items WHERE event_id = ?1 ORDER BY position");
    items.Int(1, seq);
    while (items.Row()) {
      output.items.push_back(
          {items.ColumnText(0), items.ColumnText(1), items.ColumnText(2), static_cast<int>(items.ColumnInt(3))});
    }
    return output;
  }
  if (kind == "record") {
    Statement& record = one("SELECT area, name, value, detail FROM records WHERE seq = ?1");
    host::RecordOutput output{record.ColumnText(0), record.ColumnText(1), record.ColumnText(2), record.ColumnText(3)};
    record.Reset();
    return output;
  }
  if (kind == "group") {
    Statement& group =
        one("SELECT area, group_name, is_event_group, event_name, detail FROM \"groups\" WHERE seq = ?1");
    host::GroupOutput output;
    output.area = group.ColumnText(0);
    output.group = group.ColumnText(1);
    output.isEventGroup = group.ColumnInt(2) != 0;
    output.eventName = group.ColumnText(3);
    output.detail = group.ColumnText(4);
    group.Reset();
    Statement& pairs = Query("SELECT key, value FROM group_pairs WHERE group_id = ?1 ORDER BY position");
    pairs.Int(1, seq);
    while (pairs.Row()) output.pairs.emplace_back(pairs.ColumnText(0), pairs.ColumnText(1));
    return output;
  }
  if (kind == "marker") {
    Statement& marker = one("SELECT key, value, has_second, second FROM markers WHERE seq = ?1");
    host::MarkerOutput output{marker.ColumnText(0), marker.ColumnText(1), marker.ColumnInt(2) != 0,
                              marker.ColumnText(3)};
    marker.Reset();
    return output;
  }
  if (kind == "activity") {
    Statement& activity = one("SELECT action, name FROM activities WHERE seq = ?1");
    host::ActivityOutput output;
    output.begin = activity.ColumnText(0) == "begin";
    output.name = activity.ColumnText(1);
    activity.Reset();
    return output;
  }
  if (kind == "task") {
    Statement& task = one("SELECT executor, arg FROM tasks WHERE seq = ?1");
    host::TaskOutput output{task.ColumnText(0), static_cast<int>(task.ColumnInt(1))};
    task.Reset();
    return output;
  }
  // All other kinds were handled above, so this is a result. The value goes through OneJsonValue,
  // so a stored text with line breaks still comes out as one line, and a broken one ends the
  // reading with a StoreError.
  Statement& result = one("SELECT call, value_json FROM results WHERE seq = ?1");
  ResultOutput output{result.ColumnText(0), OneJsonValue(result.ColumnText(1), seq)};
  result.Reset();
  return output;
}

StoreReader::StoreReader(const std::string& path) {
  try {
    impl_ = std::make_unique<Impl>(path);
  } catch (const StoreError& failure) {
    throw StoreError("cannot read the store " + Printable(path) + ": " + failure.what());
  }
}

// Defined here, where Impl is a complete type, because destroying impl_ needs its definition.
StoreReader::~StoreReader() = default;

int StoreReader::Version() const { return impl_->version; }

std::vector<StoredRun> StoreReader::Runs() {
  return impl_->Named([&] { return ReadRuns(); });
}

std::vector<StoredRun> StoreReader::ReadRuns() {
  std::vector<StoredRun> runs;
  if (impl_->version == 1) {
    // A version 1 store has no runs table, so its lines are counted and presented as run 1,
    // without times or arguments. A store without lines has no run, which agrees with what Migrate
    // would make of it.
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
    // The exit status stays absent for a run that has not recorded its end, which keeps it
    // distinct from a status of 0.
    if (const auto status = select.ColumnOptionalInt(10)) run.exitStatus = static_cast<int>(*status);
    run.linesWritten = select.ColumnInt(11);
    runs.push_back(std::move(run));
  }
  return runs;
}

std::optional<StoredRun> StoreReader::Run(std::int64_t id) {
  // Goes through the full list, so version 1 stores need no separate case; the match is moved out
  // because the list is temporary.
  for (auto& run : Runs()) {
    if (run.id == id) return std::move(run);
  }
  return std::nullopt;
}

void StoreReader::ForEachLine(const std::function<void(const StoredLine&)>& visit, std::optional<std::int64_t> runId) {
  // The visitor runs inside Named as well, so a StoreError it throws also gets the store's name in
  // front.
  impl_->Named([&] { ReadLines(visit, runId); });
}

void StoreReader::ReadLines(const std::function<void(const StoredLine&)>& visit, std::optional<std::int64_t> runId) {
  // One read transaction: the lines of one moment, even while others write.
  impl_->database.Execute("BEGIN");
  try {
    // The order query stays open while visit runs, inside the transaction begun above. A visitor
    // must not call ForEachLine on the same reader, since SQLite does not allow a BEGIN within a
    // transaction.
    Statement& order = impl_->Query(LineOrderSql(impl_->version, runId.has_value()));
    if (runId) order.Int(1, *runId);
    StoredLine line;
    while (order.Row()) {
      line.seq = order.ColumnInt(0);
      line.runId = order.ColumnInt(1);
      const std::string kind = order.ColumnText(2);
      const auto received = order.ColumnOptionalInt(3);
      // The same StoredLine serves for every row, so without this a line that has no time would
      // show the time of the line before it.
      line.receivedUnixNano.reset();
      if (received && *received >= 0) line.receivedUnixNano = static_cast<std::uint64_t>(*received);
      line.output = impl_->ReadLine(kind, line.seq);
      visit(line);
    }
  } catch (...) {
    // An exception, from the visitor too, can leave the order query and a line query in mid-row.
    // All are reset so that the transaction can end and the reader can be used again.
    for (auto& statement : impl_->statements) statement.second->Reset();
    sqlite3_exec(impl_->database.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  impl_->database.Execute("COMMIT");
}

// Checks a store without changing it and prints one line for each fault or a single summary.
// Answers 0 for a whole store, 2 when there are faults and 1 when the result could not be written.
int CheckStore(const std::string& path, std::ostream& out, std::ostream& err) {
  const std::string shown = Printable(path);
  std::vector<std::string> faults;
  std::string summary;
  try {
    Database database(path, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(database.Get(), kBusyTimeoutMs);
    // The full check, which also compares indexes with their tables; the writer uses the quicker
    // one at opening. Each later step runs only if those before it found nothing, because its
    // answers would mean little in a damaged file.
    faults = Damage(database, "integrity_check");
    if (faults.empty()) {
      std::int64_t version = 0;
      const Layout layout = Classify(database, version);
      if (layout == Layout::kCurrent || layout == Layout::kVersion2) {
        faults = MissingParts(database, layout);
      } else if (layout != Layout::kVersion1) {
        Refuse(layout, version);
      }
      if (faults.empty()) {
        Statement references(database.Get(), "PRAGMA foreign_key_check");
        while (references.Row()) {
          faults.push_back("the " + Printable(references.ColumnText(0)) + " row " +
                           std::to_string(references.ColumnInt(1)) + " refers to a row of " +
                           Printable(references.ColumnText(2)) + " that is not there");
        }
      }
      if (faults.empty()) {
        // Opened as a reader would open it, so a failure to read the runs also counts as a fault.
        // The total comes from the counts kept in runs, not from counting the lines again.
        StoreReader store(path);
        const auto runs = store.Runs();
        std::int64_t lines = 0;
        for (const auto& run : runs) lines += run.linesWritten;
        // Classify gives version 0 for a version 1 store, as that layout carries no number, so it
        // is shown as 1.
        summary = shown + ": a whole store of version " + std::to_string(version == 0 ? 1 : version) + ", " +
                  std::to_string(runs.size()) + (runs.size() == 1 ? " run, " : " runs, ") + std::to_string(lines) +
                  (lines == 1 ? " line" : " lines");
      }
    }
  } catch (const StoreError& failure) {
    faults.push_back(failure.what());
  }
  // Cleared so that a reason printed below comes from the output and not from an earlier call.
  errno = 0;
  for (const auto& fault : faults) out << shown << ": " << VisibleMessage(fault) << '\n';
  if (faults.empty()) out << summary << '\n';
  // Flushed before the test, because a full disk or a closed pipe may show only when the buffered
  // text is really written.
  out.flush();
  if (!out) {
    const int reason = errno;
    err << "velmark-host: cannot write the check of " << shown << " to standard output"
        << (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) << '\n';
    return 1;
  }
  return faults.empty() ? 0 : 2;
}

}  // namespace velmark_host

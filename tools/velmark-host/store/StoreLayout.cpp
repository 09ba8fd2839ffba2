/*
 * Keeps the tables of a store as one constant list and derives from it the CREATE, INSERT and
 * SELECT texts, the column lists of each version and the layout a store is compared with. Classify
 * turns a database into a Layout, and Refuse, VersionOf, LayoutFaults and Migrate each take that
 * answer as their input. The comparison runs against a second database built in memory from the
 * same SQL, so that SQLite describes both sides in the same words. Migrate works in several
 * dependent steps and leaves undoing a failed one to the caller's transaction.
 */
#include "store/StoreLayout.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "VelmarkTrace/Printable.h"
#include "common/FileIdentity.h"

namespace velmark_host {

using VelmarkTrace::Printable;

namespace {

// The version that brought the runs table, and with it the run_id columns and the indexes over
// them.
constexpr int kRunsSince = 2;

// Spelled this way, the column is SQLite's rowid itself, so a line is found by its seq without a
// separate index.
const char kSeq[] = "INTEGER PRIMARY KEY";
const char kRunId[] = "INTEGER NOT NULL REFERENCES runs(id)";
const char kText[] = "TEXT NOT NULL";
const char kInteger[] = "INTEGER NOT NULL";

// A line table: its seq and run_id, then `columns`.
StoreTable Lines(const char* name, const char* kind, std::vector<StoreColumn> columns) {
  // These two come first in each line table, which is what lets SelectSql skip a fixed 2. run_id
  // is of version 2, so the version 1 columns of tasks are seq,executor,arg.
  std::vector<StoreColumn> all{{"seq", kSeq, 1}, {"run_id", kRunId, kRunsSince}};
  all.insert(all.end(), columns.begin(), columns.end());
  return StoreTable{name, kind, std::move(all), nullptr, 1};
}

// The order of columns is part of the format: rows are inserted without column names, and a
// store's columns are compared in order. A table stands after those it references. A column or
// table added later needs its own `since`, or older stores would be expected to have it.
const std::vector<StoreTable> kTables = {
    {"runs",
     nullptr,
     {{"id", "INTEGER PRIMARY KEY", 2},
      {"started_utc", "TEXT", 2},
      {"ended_utc", "TEXT", 2},
      {"subcommand", "TEXT", 2},
      {"arguments", kText, 2},
      {"script_path", "TEXT", 2},
      {"script_sha256", "TEXT", 2},
      {"host_version", "TEXT", 2},
      {"module_version", "TEXT", 2},
      {"platform", "TEXT", 2},
      {"exit_status", "INTEGER", 2},
      {"lines_written", kInteger, 2}},
     nullptr,
     kRunsSince},
    Lines("events", "event",
          {{"domain", kText, 1},
           {"category", kText, 1},
           {"kind", kText, 1},
           {"event_name", kText, 1},
           {"policy", kInteger, 1}}),
    {"event_items",
     nullptr,
     {{"event_id", "INTEGER NOT NULL REFERENCES events(seq)", 1},
      {"position", kInteger, 1},
      {"item_group", kText, 1},
      {"key", kText, 1},
      {"value", kText, 1},
      {"privacy", kInteger, 1}},
     "PRIMARY KEY(event_id, position)",
     1},
    Lines("records", "record", {{"area", kText, 1}, {"name", kText, 1}, {"value", kText, 1}, {"detail", kText, 1}}),
    Lines("groups", "group",
          {{"area", kText, 1},
           {"group_name", kText, 1},
           {"is_event_group", kInteger, 1},
           {"event_name", kText, 1},
           {"detail", kText, 1}}),
    {"group_pairs",
     nullptr,
     {{"group_id", "INTEGER NOT NULL REFERENCES \"groups\"(seq)", 1},
      {"position", kInteger, 1},
      {"key", kText, 1},
      {"value", kText, 1}},
     "PRIMARY KEY(group_id, position)",
     1},
    Lines("markers", "marker",
          {{"key", kText, 1}, {"value", kText, 1}, {"has_second", kInteger, 1}, {"second", kText, 1}}),
    Lines("activities", "activity", {{"action", kText, 1}, {"name", kText, 1}}),
    Lines("tasks", "task", {{"executor", kText, 1}, {"arg", kInteger, 1}}),
    Lines("results", "result", {{"call", kText, 1}, {"value_json", kText, 1}}),
    {"line_times", nullptr, {{"seq", kSeq, 3}, {"received_unix_nano", kInteger, 3}}, nullptr, 3},
};

// An empty list gives an empty text. The separator depends on what is already in `out`, so empty
// texts at the front get none.
std::string Joined(const std::vector<std::string>& texts, const char* separator) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : separator) + text;
  return out;
}

// CREATE TABLE of `table` as `version` had it, and its index when it is a
// line table that has runs.
std::string CreateSql(const StoreTable& table, int version) {
  std::vector<std::string> parts;
  for (const auto& column : table.columns) {
    if (column.since <= version) parts.push_back(std::string(column.name) + ' ' + column.declaration);
  }
  // SQL takes table constraints only after the last column, so this one is joined in at the end.
  if (table.constraint != nullptr) parts.emplace_back(table.constraint);
  std::string sql = "CREATE TABLE " + table.Quoted() + "(" + Joined(parts, ", ") + ");\n";
  // With run_id before seq, the index yields the lines of one run already in seq order. Version 1
  // has no run_id to index.
  if (table.kind != nullptr && version >= kRunsSince) {
    sql += std::string("CREATE INDEX ") + table.name + "_by_run ON " + table.Quoted() + "(run_id, seq);\n";
  }
  return sql;
}

// Apart from SchemaSql because the step from version 2 adds what is new and then needs only this
// number raised.
std::string VersionSql() { return "PRAGMA user_version = " + std::to_string(kStoreVersion) + ";\n"; }

// The tables of a database (SQLite's own left out), each with its column
// names in order, separated by commas.
std::map<std::string, std::string> TablesOf(Database& db) {
  std::map<std::string, std::string> tables;
  // An unescaped _ in LIKE stands for any one character. Escaped, it leaves out names that begin
  // with sqlite_ while a table called sqlitedata still counts.
  Statement names(db.Get(),
                  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  while (names.Row()) tables[names.ColumnText(0)];
  Statement columns(db.Get(), "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  // One statement serves all the tables: it is read to its end for one name before the next is
  // bound. The text built here has commas without spaces, as TableColumnsOf writes them, since
  // Classify compares the two maps.
  for (auto& table : tables) {
    columns.Text(1, table.first);
    while (columns.Row()) {
      if (!table.second.empty()) table.second += ',';
      table.second += columns.ColumnText(0);
    }
  }
  return tables;
}

// What a table is beyond its column names: each column's declaration, its
// references, its indexes, as texts that compare whole.
struct TableShape {
  std::string declarations, references, indexes;
};

// Takes a row of name, type, notnull and pk. pk is 0 outside the primary key and otherwise the
// column's place in it, counted from 1: the second key column of event_items gives "position
// INTEGER NOT NULL key 2".
std::string ColumnDeclaration(Statement& info) {
  std::string text = info.ColumnText(0) + ' ' + info.ColumnText(1);
  if (info.ColumnInt(2) != 0) text += " NOT NULL";
  if (info.ColumnInt(3) != 0) text += " key " + std::to_string(info.ColumnInt(3));
  return text;
}

TableShape ShapeOf(Database& db, const std::string& table) {
  TableShape shape;
  std::vector<std::string> parts;
  // notnull is an SQL keyword and must be quoted to be read as a column name; from, table and to
  // below are as well.
  Statement info(db.Get(), "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1) ORDER BY cid");
  info.Text(1, table);
  while (info.Row()) parts.push_back(ColumnDeclaration(info));
  shape.declarations = Joined(parts, ", ");
  parts.clear();
  // Each row is one column of a foreign key. The run_id of a line table gives "run_id ->
  // runs(id)".
  Statement keys(db.Get(), "SELECT \"from\", \"table\", \"to\" FROM pragma_foreign_key_list(?1) ORDER BY id, seq");
  keys.Text(1, table);
  while (keys.Row()) parts.push_back(keys.ColumnText(0) + " -> " + keys.ColumnText(1) + "(" + keys.ColumnText(2) + ")");
  shape.references = Joined(parts, ", ");
  parts.clear();
  // The inner query sorts by index and by place in it before group_concat joins the columns, as
  // (run_id,seq) and (seq,run_id) are different indexes. For events the result is "events_by_run
  // (run_id,seq)"; its seq, being the rowid, has no index to list.
  Statement indexes(db.Get(),
                    "SELECT origin, name, uniq, group_concat(col, ',') FROM (SELECT l.origin AS origin, l.name AS name,"
                    " l.\"unique\" AS uniq, i.name AS col FROM pragma_index_list(?1) l, pragma_index_info(l.name) i"
                    " ORDER BY l.name, i.seqno) GROUP BY name ORDER BY origin, name");
  indexes.Text(1, table);
  while (indexes.Row()) {
    // The primary key's own index has a name SQLite chooses.
    const bool own = indexes.ColumnText(0) == "pk";
    // Uniqueness is written out only for other indexes, as a primary key implies it. The key of
    // group_pairs gives "primary key (group_id,position)".
    parts.push_back((own ? std::string("primary key") : indexes.ColumnText(1)) +
                    (indexes.ColumnInt(2) != 0 && !own ? " unique" : "") + " (" + indexes.ColumnText(3) + ")");
  }
  shape.indexes = Joined(parts, ", ");
  return shape;
}

// The reference: a database made from the schema, as this build makes one.
struct Reference {
  std::map<std::string, std::string> columns;
  std::map<std::string, TableShape> shapes;
};

// Built on the first call and shared by later ones. If building throws, the static stays unset and
// the next call tries again.
const Reference& ReferenceLayout() {
  static const Reference reference = [] {
    Database db(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.Execute(SchemaSql().c_str());
    Reference made;
    made.columns = TablesOf(db);
    for (const auto& table : made.columns) made.shapes[table.first] = ShapeOf(db, table.first);
    return made;
  }();
  return reference;
}

void CompareShape(const std::string& table, const TableShape& found, const TableShape& expected,
                  std::vector<std::string>& faults) {
  // Each aspect is compared as one whole text, so a table can add up to three faults. What was
  // found comes from the file and goes through Printable; what was expected comes from the schema
  // above.
  const auto differ = [&](const char* what, const std::string& has, const std::string& should) {
    if (has != should) {
      faults.push_back("the table " + table + " has the " + what + " (" + Printable(has) + "), not (" + should + ")");
    }
  };
  differ("column declarations", found.declarations, expected.declarations);
  differ("references", found.references, expected.references);
  differ("indexes", found.indexes, expected.indexes);
}

bool BeginsAsSqlite(const std::string& path) {
  static const char kHeader[] = "SQLite format 3";  // and its NUL: 16 bytes
  // The path is read as UTF-8, whatever the platform's own encoding. A file that cannot be opened,
  // or that ends before 16 bytes, leaves gcount short and so answers false.
  std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
  char header[sizeof kHeader] = {};
  file.read(header, sizeof header);
  return file.gcount() == static_cast<std::streamsize>(sizeof header) &&
         std::memcmp(header, kHeader, sizeof header) == 0;
}

}  // namespace

// The 7 is the length of "INTEGER", so longer declarations such as "INTEGER NOT NULL REFERENCES
// runs(id)" match too.
bool StoreColumn::Integer() const { return std::strncmp(declaration, "INTEGER", 7) == 0; }
bool StoreColumn::Nullable() const {
  // "INTEGER PRIMARY KEY" does not say NOT NULL, yet a rowid is never NULL, hence the second test.
  return std::strstr(declaration, "NOT NULL") == nullptr && std::strstr(declaration, "PRIMARY KEY") == nullptr;
}

const std::vector<StoreTable>& StoreTables() { return kTables; }

const StoreTable& LineTable(const std::string& kind) {
  for (const auto& table : kTables) {
    // The null test must come first: comparing a std::string with a null pointer is undefined.
    if (table.kind != nullptr && kind == table.kind) return table;
  }
  throw StoreError("no line is of the kind " + Printable(kind));
}

const StoreTable& StoreTableNamed(const std::string& name) {
  for (const auto& table : kTables) {
    if (name == table.name) return table;
  }
  throw StoreError("the layout has no table " + Printable(name));
}

// A table or column newer than `version` is left out. For version 1 there is no runs and no
// line_times, and markers gives "seq,key,value,has_second,second"; from version 2 on, run_id
// follows seq.
std::map<std::string, std::string> TableColumnsOf(int version) {
  std::map<std::string, std::string> tables;
  for (const auto& table : kTables) {
    if (table.since > version) continue;
    std::vector<std::string> names;
    for (const auto& column : table.columns) {
      if (column.since <= version) names.emplace_back(column.name);
    }
    tables[table.name] = Joined(names, ",");
  }
  return tables;
}

// The application id is set nowhere else, so a store from version 1 gets it when Migrate runs this
// text. A version 2 store already has it, or Classify would not have known it as one.
const std::string& SchemaSql() {
  static const std::string sql = [] {
    std::string text;
    for (const auto& table : kTables) text += CreateSql(table, kStoreVersion);
    return text + "PRAGMA application_id = " + std::to_string(kStoreApplicationId) + ";\n" + VersionSql();
  }();
  return sql;
}

// For line_times this is INSERT INTO "line_times" VALUES(?1, ?2). Without column names, each value
// goes to the column at that place in the database's own table.
std::string InsertSql(const StoreTable& table) {
  std::vector<std::string> values;
  for (std::size_t i = 1; i <= table.columns.size(); ++i) values.push_back("?" + std::to_string(i));
  return "INSERT INTO " + table.Quoted() + " VALUES(" + Joined(values, ", ") + ")";
}

// `skip` must be less than the number of columns, or nothing is left to select. With 2, tasks
// gives SELECT executor, arg FROM "tasks" WHERE seq = ?1, and group_pairs gives SELECT key, value
// FROM "group_pairs" WHERE group_id = ?1 ORDER BY position.
std::string SelectSql(const StoreTable& table, std::size_t skip) {
  std::vector<std::string> names;
  for (std::size_t i = skip; i < table.columns.size(); ++i) names.emplace_back(table.columns[i].name);
  std::string sql =
      "SELECT " + Joined(names, ", ") + " FROM " + table.Quoted() + " WHERE " + table.columns[0].name + " = ?1";
  // A line's parts come in their order.
  if (table.kind == nullptr && skip == 2) sql += std::string(" ORDER BY ") + table.columns[1].name;
  return sql;
}

Layout Classify(Database& db, std::int64_t& version) {
  Statement applicationId(db.Get(), "PRAGMA application_id");
  const std::int64_t id = applicationId.Row() ? applicationId.ColumnInt(0) : 0;
  // A statement that stands on a row stays active in SQLite until it is reset, so each is ended
  // before the next query.
  applicationId.Reset();
  Statement userVersion(db.Get(), "PRAGMA user_version");
  version = userVersion.Row() ? userVersion.ColumnInt(0) : 0;
  userVersion.Reset();
  // Under the store's own id the version number decides alone. Version 0 or 1 with this id is
  // foreign, as a version 1 store is known by its tables and has both numbers at 0.
  if (id == kStoreApplicationId) {
    if (version == kStoreVersion) return Layout::kCurrent;
    if (version == 2) return Layout::kVersion2;
    return version > kStoreVersion ? Layout::kNewer : Layout::kForeign;
  }
  if (id != 0 || version != 0) return Layout::kForeign;
  // The comparison below sees tables only. Without this count, a database holding nothing but a
  // view would pass for empty, and one with an added trigger for version 1.
  Statement others(
      db.Get(), "SELECT COUNT(*) FROM sqlite_master WHERE type <> 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  if (others.Row() && others.ColumnInt(0) != 0) return Layout::kForeign;
  others.Reset();
  const auto tables = TablesOf(db);
  if (tables.empty()) return Layout::kEmpty;
  // The maps must be equal: one table more, or the same columns in another order, makes the
  // database foreign.
  return tables == TableColumnsOf(1) ? Layout::kVersion1 : Layout::kForeign;
}

// For the layouts that cannot be read. Any value other than kNewer and kEmpty gets the message for
// a foreign database.
void Refuse(Layout layout, std::int64_t version) {
  if (layout == Layout::kNewer) {
    throw StoreError("the store has version " + std::to_string(version) + "; this velmark-host reads versions 1 to " +
                     std::to_string(kStoreVersion));
  }
  throw StoreError(layout == Layout::kEmpty ? "the file holds no Velmark store"
                                            : "the file is an SQLite database but not a Velmark store");
}

// kEmpty, kNewer and kForeign answer the current version as well, so the caller must have sorted
// them out before.
int VersionOf(Layout layout) {
  return layout == Layout::kVersion1 ? 1 : layout == Layout::kVersion2 ? 2 : kStoreVersion;
}

std::vector<std::string> LayoutFaults(Database& db, Layout layout) {
  std::vector<std::string> faults;
  const auto tables = TablesOf(db);
  const int version = VersionOf(layout);
  const Reference& reference = ReferenceLayout();
  for (const auto& table : kTables) {
    if (table.since > version) continue;
    // Taken from the current schema for version 2 as well. That holds because version 3 adds a
    // whole table, skipped above; a column added to an older table would be reported as lacking in
    // every version 2 store.
    const std::string expected = reference.columns.at(table.name);
    const auto found = tables.find(table.name);
    if (found == tables.end()) {
      faults.push_back(std::string("the table ") + table.name + " is missing");
    } else if (found->second != expected) {
      faults.push_back(std::string("the table ") + table.name + " has the columns (" + Printable(found->second) +
                       "), not (" + expected + ")");
    } else if (version >= kRunsSince) {
      // Reached only when the column names agree, so a table with other columns gives one fault
      // and not several about the same difference. Tables that the layout does not know are not
      // reported.
      CompareShape(table.name, ShapeOf(db, table.name), reference.shapes.at(table.name), faults);
    }
  }
  return faults;
}

void RequireWhole(Database& db, Layout layout) {
  const auto faults = LayoutFaults(db, layout);
  if (!faults.empty()) throw StoreError("the store is not whole: " + Joined(faults, "; "));
}

void Migrate(Database& db, Layout layout) {
  // Any other layout is handled below as version 1. Lines already in a version 2 store get no row
  // in line_times here.
  if (layout == Layout::kVersion2) {
    for (const auto& table : kTables) {
      if (table.since > 2) db.Execute(CreateSql(table, kStoreVersion).c_str());
    }
    db.Execute(VersionSql().c_str());
    return;
  }
  // Version 1: its tables renamed to v1_*, the current layout made, and
  // their rows moved across as run 1.
  std::string move, count, drop;
  for (const auto& table : kTables) {
    if (table.since > 1) continue;
    // Renamed first because the new tables take the same names.
    db.Execute(("ALTER TABLE " + table.Quoted() + " RENAME TO v1_" + table.name).c_str());
    std::vector<std::string> values;
    // A column that version 1 lacks gets the literal 1, which is the run's id: tasks moves with
    // SELECT seq, 1, executor, arg FROM v1_tasks.
    for (const auto& column : table.columns) values.push_back(column.since <= 1 ? column.name : "1");
    move += "INSERT INTO " + table.Quoted() + " SELECT " + Joined(values, ", ") + " FROM v1_" + table.name + ";\n";
    // Only line tables count, since items and pairs are parts of a line. Three events with ten
    // items and two records make lines_written 5.
    if (table.kind != nullptr)
      count += std::string(count.empty() ? "" : " + ") + "(SELECT COUNT(*) FROM v1_" + table.name + ")";
    drop += std::string("DROP TABLE v1_") + table.name + ";\n";
  }
  db.Execute(SchemaSql().c_str());
  // Rows are copied and counted before the old tables are dropped. arguments and lines_written may
  // not be NULL and get values; the run's other columns stay NULL. A version 1 store without lines
  // gets no run, through WHERE n > 0.
  db.Execute((move + "INSERT INTO runs(id, arguments, lines_written) SELECT 1, '[]', n FROM (SELECT " + count +
              " AS n) WHERE n > 0;\n" + drop)
                 .c_str());
}

void ProbeStoreFile(const std::string& path) {
  // The kind is settled before the file is opened for its header. An empty file passes, one of 100
  // bytes is refused by its size alone, and one of 4096 bytes is refused only if its first 16
  // bytes differ.
  const FileFacts facts = FactsOfPath(path);
  if (facts.kind == FileKind::kNone) return;
  if (facts.kind != FileKind::kRegular) {
    throw StoreError(std::string("the file is ") + KindText(facts.kind) + ", not a regular file");
  }
  // SQLite takes a file shorter than a page as an empty database: a byte
  // of something else would be made a store. A database holds at least one
  // page of at least 512 bytes (a new store in WAL mode: none, its file empty).
  if (facts.size > 0 && (facts.size < 512 || !BeginsAsSqlite(path))) throw StoreError("file is not a database");
}

}  // namespace velmark_host

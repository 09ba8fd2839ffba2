#pragma once

// The layout of a store, spelled once: its tables and their columns in
// order, and the version each came with. The schema, the migrations, the
// statements that write and read the lines, the check of a store's tables
// and the classification of a file are all made from it (docs/velmark-host.md
// describes it, and a test holds the two together).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/SqliteDatabase.h"

namespace velmark_host {

struct StoreColumn {
  const char* name;
  const char* declaration;  // its type and constraints, as CREATE TABLE takes them
  int since;                // the first version that has it
  bool Integer() const;     // an INTEGER column: its values must be integers
  bool Nullable() const;    // may hold NULL
};

struct StoreTable {
  const char* name;
  // The kind of trace line a row is ("event"); nullptr for the runs, the
  // lines' parts (event items, group pairs) and the line times.
  const char* kind;
  std::vector<StoreColumn> columns;
  const char* constraint;  // a table constraint, or nullptr
  int since;
  // The name as SQL takes it ("groups" is a keyword).
  std::string Quoted() const { return std::string("\"") + name + "\""; }
};

// Every table of the current layout, in the order the schema makes them.
const std::vector<StoreTable>& StoreTables();
// The table of a line kind ("event"); throws StoreError for another kind.
const StoreTable& LineTable(const std::string& kind);
// The table of that name.
const StoreTable& StoreTableNamed(const std::string& name);

// The tables of `version` (1, 2 or 3), each with its column names in order,
// separated by commas.
std::map<std::string, std::string> TableColumnsOf(int version);

// The SQL that makes an empty database a store of the current layout.
const std::string& SchemaSql();
// "INSERT INTO t VALUES(?1, ..., ?N)" for every column of the table.
std::string InsertSql(const StoreTable& table);
// "SELECT c3, ..., cN FROM t WHERE <first column> = ?1 [ORDER BY <second>]":
// the columns after the first `skip` (the line's seq and run_id, or the
// part's line and position), of one line.
std::string SelectSql(const StoreTable& table, std::size_t skip);

// What a database holds, read without changing it.
enum class Layout { kEmpty, kVersion1, kVersion2, kCurrent, kNewer, kForeign };
// `version` is set to its user_version.
Layout Classify(Database& db, std::int64_t& version);
// Throws StoreError for a file that is not a store of a version this build reads.
[[noreturn]] void Refuse(Layout layout, std::int64_t version);
// The version a readable layout is (1, 2, 3).
int VersionOf(Layout layout);

// What a store of version 2 or of the current layout lacks or has otherwise
// than the layout: each table that is missing, or whose columns, their
// declarations, its references or its indexes differ. Empty when whole.
std::vector<std::string> LayoutFaults(Database& db, Layout layout);
// Throws StoreError ("the store is not whole: ...") when there are any.
void RequireWhole(Database& db, Layout layout);

// Makes the store in `db` (of `layout`, inside a write transaction) one of
// the current layout.
void Migrate(Database& db, Layout layout);

// Throws StoreError, before SQLite opens it, for a file that cannot be a
// store: not a regular file (a FIFO is never opened), or a file that holds
// bytes but does not begin as an SQLite database does. A missing file
// passes (it is made a store, or SQLite says why it cannot be read).
void ProbeStoreFile(const std::string& path);

// The busy timeout of every connection to a store.
constexpr int kBusyTimeoutMs = 30000;

}  // namespace velmark_host

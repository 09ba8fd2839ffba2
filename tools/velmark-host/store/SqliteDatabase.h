#pragma once

// A small face over the SQLite C interface for the store: an open database
// and prepared statements whose values are only ever bound, never spliced
// into SQL. Every failure throws StoreError with SQLite's message (and the
// system's reason, when there is one).

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/SqliteStore.h"

namespace velmark_host {

// SQLite's message for the last failure on `db`, with the system's reason.
std::string SqliteReason(sqlite3* db);

// Another connection holds the lock longer than the busy timeout allowed, or
// took it in a way that waiting cannot help (changing the journal mode).
class StoreBusy : public StoreError {
 public:
  using StoreError::StoreError;
};

// A stored value of another type than its column's.
class StoredTypeError : public StoreError {
 public:
  using StoreError::StoreError;
};

// Throws StoreBusy or StoreError for a failed result code `rc` on `db`.
[[noreturn]] void ThrowFor(sqlite3* db, int rc);

class Database {
 public:
  // `path` is a file name, never an SQLite URI.
  Database(const std::string& path, int flags);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  sqlite3* Get() const { return db_; }
  // Runs SQL text that returns no rows (several statements may follow each other).
  void Execute(const char* sql);
  std::int64_t LastRowId() const { return sqlite3_last_insert_rowid(db_); }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Text(int index, const std::string& text);
  Statement& Text(int index, const std::optional<std::string>& text);
  Statement& Int(int index, std::int64_t value);
  // Runs a statement that returns no rows.
  void Run();
  // Steps to the next row; false after the last (the statement is then reset).
  bool Row();
  std::string ColumnText(int column) const;
  std::optional<std::string> ColumnOptionalText(int column) const;
  // The bytes of a column as ColumnText reads them, without a copy: valid
  // until the statement steps on or is reset.
  std::string_view ColumnView(int column) const;
  bool ColumnIsInteger(int column) const;
  // An integer column; throws StoredTypeError when the value is of another
  // type.
  std::int64_t ColumnInt(int column) const;
  std::optional<std::int64_t> ColumnOptionalInt(int column) const;
  void Reset();

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace velmark_host

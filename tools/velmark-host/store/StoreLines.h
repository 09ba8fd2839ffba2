#pragma once

// Each kind of trace line as rows of the store: what goes into each column
// of its table (StoreLayout.h, in the layout's order) and how it is read
// back. The writer and the reader share these, so that a line reads back as
// it was written.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/SqliteDatabase.h"
#include "store/SqliteStore.h"

namespace velmark_host {

// The prepared statements that insert lines on one connection.
class LineInserts {
 public:
  explicit LineInserts(sqlite3* db);
  // Inserts the rows of one line (its table's and its parts'); its time
  // goes in with Time.
  void Insert(std::int64_t seq, std::int64_t runId, const StoredOutput& output);
  void Time(std::int64_t seq, std::uint64_t receivedUnixNano);
  // Resets every statement, after a failure.
  void Reset();

 private:
  Statement& Of(const char* table) { return *statements_.at(table); }
  void Write(std::int64_t seq, std::int64_t runId, const moxcore::host::EventOutput& event);
  void Write(std::int64_t seq, std::int64_t runId, const moxcore::host::RecordOutput& record);
  void Write(std::int64_t seq, std::int64_t runId, const moxcore::host::GroupOutput& group);
  void Write(std::int64_t seq, std::int64_t runId, const moxcore::host::MarkerOutput& marker);
  void Write(std::int64_t seq, std::int64_t runId, const moxcore::host::ActivityOutput& activity);
  void Write(std::int64_t seq, std::int64_t runId, const moxcore::host::TaskOutput& task);
  void Write(std::int64_t seq, std::int64_t runId, const VelmarkTrace::ResultOutput& result);

  std::map<std::string, std::unique_ptr<Statement>> statements_;
};

// The prepared statements that read lines back on one connection.
class LineQueries {
 public:
  explicit LineQueries(sqlite3* db) : db_(db) {}
  // The line `seq` of table kind `kind` ("event"); throws StoreError when it
  // is not there or holds a value of another type than its column's.
  StoredOutput Read(const std::string& kind, std::int64_t seq);
  void Reset();

 private:
  // The statement reading the rows of `table` for the line `key`: its own
  // columns, without the first two.
  Statement& Row(const char* table, std::int64_t key);
  StoredOutput Decode(const std::string& kind, Statement& row, std::int64_t seq);

  sqlite3* db_;
  std::map<std::string, std::unique_ptr<Statement>> statements_;
};

// The scan of StoreReader::Scan on `db`, a store of `version`, inside the
// caller's read transaction (StoreScan.cpp).
void ScanLines(Database& db, int version, const LineSelection& selection, const std::vector<std::int64_t>& runs,
               LineScanVisitor& visitor);

// The stored JSON text of a call's answer as one JSON value on one line:
// checked by a JSON parser, then written again without the white space
// between its tokens. Throws StoreError naming line `seq` for a text that
// is not one value.
std::string OneJsonValue(const std::string& text, std::int64_t seq);

}  // namespace velmark_host

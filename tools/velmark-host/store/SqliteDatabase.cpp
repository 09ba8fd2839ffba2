#include "store/SqliteDatabase.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmark_host {

namespace {

// The system's text for an error number of the operating system's own kind
// (errno; on Windows, GetLastError).
std::string SystemText(int error) {
#ifdef _WIN32
  char text[512];
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(error),
                     MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.')) --length;
  return length > 0 ? std::string(text, length) : "system error " + std::to_string(error);
#else
  return std::strerror(error);
#endif
}

}  // namespace

std::string SqliteReason(sqlite3* db) {
  // SQLite leaves the handle null when it cannot allocate the connection, so there is no object to
  // ask for a message.
  if (db == nullptr) return "out of memory";
  std::string reason = sqlite3_errmsg(db);
  const int system = sqlite3_system_errno(db);
  if (system != 0) reason += " (" + SystemText(system) + ")";
  return reason;
}

void ThrowFor(sqlite3* db, int rc) {
  // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xFF is 5, SQLITE_BUSY.
  const int primary = rc & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw StoreBusy(SqliteReason(db));
#ifdef _WIN32
  // Windows locks byte ranges for every reader and writer: a read or a lock
  // that meets another writer's range fails with a lock or sharing violation
  // once SQLite's own few retries are spent. That is another writer at work,
  // not a fault of the file.
  if (primary == SQLITE_IOERR) {
    const int system = sqlite3_system_errno(db);
    if (system == ERROR_LOCK_VIOLATION || system == ERROR_SHARING_VIOLATION) throw StoreBusy(SqliteReason(db));
  }
#endif
  throw StoreError(SqliteReason(db));
}

Database::Database(const std::string& path, int flags) {
  // A name beginning "file:" is a file of that name, not a URI.
  const std::string name = path.compare(0, 5, "file:") == 0 ? "./" + path : path;
  if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still leaves a handle that holds the message, so the reason is read
    // before the close. The destructor does not run after a throwing constructor, hence the close
    // here.
    const std::string reason = SqliteReason(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(reason);
  }
  sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() { sqlite3_close(db_); }

void Database::Execute(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) ThrowFor(db_, rc);
}

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
  // Only the first statement in `sql` is compiled; text after it is ignored.
  const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr);
  if (rc != SQLITE_OK) ThrowFor(db, rc);
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::Text(int index, const std::string& text) {
  // Indexes count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` may go away
  // before the step, and the explicit size keeps NUL bytes inside it.
  if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    throw StoreError(SqliteReason(db_));
  }
  return *this;
}

Statement& Statement::Text(int index, const std::optional<std::string>& text) {
  if (text) return Text(index, *text);
  if (sqlite3_bind_null(statement_, index) != SQLITE_OK) throw StoreError(SqliteReason(db_));
  return *this;
}

Statement& Statement::Int(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) throw StoreError(SqliteReason(db_));
  return *this;
}

void Statement::Run() {
  const int rc = sqlite3_step(statement_);
  // For statements that answer no rows: SQLITE_ROW is not SQLITE_DONE either and would throw.
  if (rc != SQLITE_DONE) {
    // The reset ends the failed execution but leaves the bindings in place, unlike the Reset after
    // success.
    sqlite3_reset(statement_);
    ThrowFor(db_, rc);
  }
  Reset();
}

bool Statement::Row() {
  const int rc = sqlite3_step(statement_);
  // The columns may be read until the next step or reset. After the last row the bindings are gone
  // and must be set again.
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    sqlite3_reset(statement_);
    ThrowFor(db_, rc);
  }
  Reset();
  return false;
}

std::string Statement::ColumnText(int column) const {
  // A null pointer comes back for SQL NULL and for a zero-length value alike; both give an empty
  // string. ColumnOptionalText tells them apart by asking for the type first.
  const auto* text = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  return text == nullptr ? std::string()
                         : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

// The value of a column through sqlite3_column_value: one call a column
// instead of one a question. The value is unprotected, which is safe here:
// a statement is used by one thread at a time.
std::string_view Statement::ColumnView(int column) const {
  sqlite3_value* value = sqlite3_column_value(statement_, column);
  const auto* text = static_cast<const char*>(sqlite3_value_blob(value));
  return text == nullptr ? std::string_view()
                         : std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

bool Statement::ColumnIsInteger(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_INTEGER; }

std::optional<std::string> Statement::ColumnOptionalText(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return ColumnText(column);
}

std::int64_t Statement::ColumnInt(int column) const {
  sqlite3_value* value = sqlite3_column_value(statement_, column);
  const int type = sqlite3_value_type(value);
  if (type != SQLITE_INTEGER) {
    // A value SQLite would turn into a number silently (text as 0, 1.5 as 1)
    // would be read as another than the one stored.
    const char* name = sqlite3_column_name(statement_, column);
    throw StoredTypeError(std::string("the column ") + (name != nullptr ? name : "?") + " holds " +
                          (type == SQLITE_NULL    ? "NULL"
                           : type == SQLITE_FLOAT ? "a real number"
                           : type == SQLITE_TEXT  ? "text"
                                                  : "a blob") +
                          " where an integer belongs");
  }
  return sqlite3_value_int64(value);
}

std::optional<std::int64_t> Statement::ColumnOptionalInt(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return ColumnInt(column);
}

void Statement::Reset() {
  sqlite3_reset(statement_);
  // sqlite3_reset keeps the bound values; without this call a parameter left unbound next time
  // would silently reuse the old one.
  sqlite3_clear_bindings(statement_);
}

}  // namespace velmark_host

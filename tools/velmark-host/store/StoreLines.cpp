/*
 * Turns trace lines into rows and rows back into lines, through prepared statements kept by table
 * name. LineInserts picks a Write by the type of the line and stores the line's own row before its
 * parts; LineQueries picks a branch of Decode by the kind's name and gathers the parts in order of
 * position. Both rely on the column order of the layout, so a column added there needs its number
 * changed in Write and Decode alike. JSON results are checked and compacted on the way out, not on
 * the way in.
 */
#include "store/StoreLines.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "store/StoreLayout.h"

namespace velmark_host {

using VelmarkTrace::ResultOutput;

namespace host = moxcore::host;

// Column numbers below follow each table's columns in StoreLayout.cpp: a
// line's row binds seq as 1 and run_id as 2, then its own columns from 3;
// reading skips those two, its own columns from 0. A part's row binds its
// line and position as 1 and 2.

LineInserts::LineInserts(sqlite3* db) {
  // All inserts are prepared at once, and SQLite prepares none for a missing table, so the store
  // must have the current layout by now. runs is left out because its rows are not lines.
  for (const auto& table : StoreTables()) {
    if (table.name != std::string("runs")) {
      statements_.emplace(table.name, std::make_unique<Statement>(db, InsertSql(table)));
    }
  }
}

void LineInserts::Insert(std::int64_t seq, std::int64_t runId, const StoredOutput& output) {
  // The overload of Write follows from the type held. A new type in StoredOutput without its own
  // Write does not compile.
  std::visit([&](const auto& line) { Write(seq, runId, line); }, output);
}

void LineInserts::Time(std::int64_t seq, std::uint64_t receivedUnixNano) {
  // SQLite integers are signed with 64 bits; nanoseconds since 1970 fit until the year 2262.
  Of("line_times").Int(1, seq).Int(2, static_cast<std::int64_t>(receivedUnixNano)).Run();
}

void LineInserts::Reset() {
  for (auto& statement : statements_) statement.second->Reset();
}

void LineInserts::Write(std::int64_t seq, std::int64_t runId, const host::EventOutput& event) {
  // Of gives the same statement each time, so these values stay bound while the next statement
  // adds the rest and runs it.
  Of("events").Int(1, seq).Int(2, runId).Text(3, event.domain).Text(4, event.category).Text(5, event.kind);
  Of("events").Text(6, event.eventName).Int(7, event.policy).Run();
  // Positions start at 0 for each event and keep the items' order; with the seq they form the
  // primary key. The event's row goes in first because the items refer to it.
  std::int64_t position = 0;
  for (const auto& item : event.items) {
    Statement& row = Of("event_items");
    row.Int(1, seq).Int(2, position++).Text(3, item.group).Text(4, item.key).Text(5, item.value);
    row.Int(6, item.privacy).Run();
  }
}

void LineInserts::Write(std::int64_t seq, std::int64_t runId, const host::RecordOutput& record) {
  Of("records").Int(1, seq).Int(2, runId).Text(3, record.area).Text(4, record.name).Text(5, record.value);
  Of("records").Text(6, record.detail).Run();
}

void LineInserts::Write(std::int64_t seq, std::int64_t runId, const host::GroupOutput& group) {
  Of("groups").Int(1, seq).Int(2, runId).Text(3, group.area).Text(4, group.group);
  Of("groups").Int(5, group.isEventGroup ? 1 : 0).Text(6, group.eventName).Text(7, group.detail).Run();
  std::int64_t position = 0;
  for (const auto& pair : group.pairs) {
    Of("group_pairs").Int(1, seq).Int(2, position++).Text(3, pair.first).Text(4, pair.second).Run();
  }
}

void LineInserts::Write(std::int64_t seq, std::int64_t runId, const host::MarkerOutput& marker) {
  Of("markers").Int(1, seq).Int(2, runId).Text(3, marker.key).Text(4, marker.value);
  Of("markers").Int(5, marker.hasSecond ? 1 : 0).Text(6, marker.second).Run();
}

void LineInserts::Write(std::int64_t seq, std::int64_t runId, const host::ActivityOutput& activity) {
  Of("activities").Int(1, seq).Int(2, runId).Text(3, std::string(activity.begin ? "begin" : "end"));
  Of("activities").Text(4, activity.name).Run();
}

void LineInserts::Write(std::int64_t seq, std::int64_t runId, const host::TaskOutput& task) {
  Of("tasks").Int(1, seq).Int(2, runId).Text(3, task.executor).Int(4, task.arg).Run();
}

void LineInserts::Write(std::int64_t seq, std::int64_t runId, const ResultOutput& result) {
  Of("results").Int(1, seq).Int(2, runId).Text(3, result.call).Text(4, result.valueJson).Run();
}

Statement& LineQueries::Row(const char* table, std::int64_t key) {
  auto found = statements_.find(table);
  // Prepared on first use and then kept. The map holds pointers, so a reference given out earlier
  // stays valid when another table's statement is added, as happens while Decode reads parts.
  if (found == statements_.end()) {
    const StoreTable& layout = StoreTableNamed(table);
    found = statements_.emplace(table, std::make_unique<Statement>(db_, SelectSql(layout, 2))).first;
  }
  found->second->Int(1, key);
  return *found->second;
}

void LineQueries::Reset() {
  for (auto& statement : statements_) statement.second->Reset();
}

StoredOutput LineQueries::Read(const std::string& kind, std::int64_t seq) {
  const StoreTable& table = LineTable(kind);
  Statement& row = Row(table.name, seq);
  if (!row.Row()) throw StoreError("line " + std::to_string(seq) + " vanished while reading");
  // The type error is thrown again as a StoreError with the line's number in front, so the message
  // tells which line to look at.
  try {
    return Decode(kind, row, seq);
  } catch (const StoredTypeError& failure) {
    throw StoreError("line " + std::to_string(seq) + ": " + failure.what());
  }
}

StoredOutput LineQueries::Decode(const std::string& kind, Statement& row, std::int64_t seq) {
  StoredOutput line;
  if (kind == "event") {
    host::EventOutput event;
    event.domain = row.ColumnText(0);
    event.category = row.ColumnText(1);
    event.kind = row.ColumnText(2);
    event.eventName = row.ColumnText(3);
    event.policy = static_cast<int>(row.ColumnInt(4));
    // The line's own columns must all be read before this, as a reset statement has no current
    // row.
    row.Reset();
    Statement& items = Row("event_items", seq);
    while (items.Row()) {
      event.items.push_back(
          {items.ColumnText(0), items.ColumnText(1), items.ColumnText(2), static_cast<int>(items.ColumnInt(3))});
    }
    line = std::move(event);
  } else if (kind == "record") {
    line = host::RecordOutput{row.ColumnText(0), row.ColumnText(1), row.ColumnText(2), row.ColumnText(3)};
  } else if (kind == "group") {
    host::GroupOutput group;
    group.area = row.ColumnText(0);
    group.group = row.ColumnText(1);
    group.isEventGroup = row.ColumnInt(2) != 0;
    group.eventName = row.ColumnText(3);
    group.detail = row.ColumnText(4);
    row.Reset();
    Statement& pairs = Row("group_pairs", seq);
    while (pairs.Row()) group.pairs.emplace_back(pairs.ColumnText(0), pairs.ColumnText(1));
    line = std::move(group);
  } else if (kind == "marker") {
    line = host::MarkerOutput{row.ColumnText(0), row.ColumnText(1), row.ColumnInt(2) != 0, row.ColumnText(3)};
  } else if (kind == "activity") {
    host::ActivityOutput activity;
    // Any text other than "begin" reads as an end.
    activity.begin = row.ColumnText(0) == "begin";
    activity.name = row.ColumnText(1);
    line = std::move(activity);
  } else if (kind == "task") {
    line = host::TaskOutput{row.ColumnText(0), static_cast<int>(row.ColumnInt(1))};
  } else {
    // Only "result" arrives here, as LineTable in Read has already thrown for a kind it does not
    // know.
    line = ResultOutput{row.ColumnText(0), OneJsonValue(row.ColumnText(1), seq)};
  }
  row.Reset();
  return line;
}

std::string OneJsonValue(const std::string& text, std::int64_t seq) {
  // accept wants exactly one value, so an empty text and "1 2" are both refused. The loop below
  // relies on this: in valid JSON, dropping white space between tokens cannot run two values
  // together.
  if (!nlohmann::json::accept(text)) {
    throw StoreError("the results row of line " + std::to_string(seq) + " holds no single JSON value");
  }
  std::string out;
  out.reserve(text.size());
  // Only white space outside strings goes: {"a b": [1, 2]} becomes {"a b":[1,2]}. JSON allows no
  // raw line break inside a string, so the result is one line.
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        // The character after a backslash is copied with it, so an escaped quote does not end the
        // string. Valid JSON has one there, which keeps the index in range.
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
      inString = c == '"';
    }
  }
  return out;
}

}  // namespace velmark_host

// The scan of a store (StoreScan.h): counts of lines by run, and the lines
// asked for, table by table. A line table is read in sequence order with its
// names filtered by SQLite; its parts (event items, group pairs) are read
// beside it in one pass over the parts table, in the order they are stored,
// which is the order of their lines for every store velmark-host writes (a
// batch's lines and their parts are inserted together, in sequence order).
// That pass runs inside SQLite: an SQL function of this connection takes
// each part row as it is read, so a row costs no step and no column call of
// the C interface, which would be most of the scan's time. A store whose
// parts are not in the order of their lines is read again with the parts in
// that order (an index lookup a part). Runs holding a small share of the
// store are read through the run index instead.

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <optional>

#include "store/SqliteDatabase.h"
#include "store/StoreLayout.h"
#include "store/StoreLines.h"

namespace velmark_host {

namespace {

// Parts found stored out of the order of their lines.
struct PartsOutOfOrder {};

// Runs holding less than this share of a store's lines are read through the
// run index (a lookup a row) rather than in a pass over every table.
constexpr std::uint64_t kIndexedShare = 4;

// The SQL function that hands each part row to the scan.
constexpr char kPartFunction[] = "velmark_scan_part";

std::string Placeholders(int first, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += "?" + std::to_string(first + static_cast<int>(i));
  }
  return out;
}

// The parts of one line, copied out of their rows: the rows move on while
// the line is assembled.
class LineParts {
 public:
  void Clear() {
    size_ = 0;
    ends_.clear();
  }
  void Add(std::string_view group, std::string_view key, std::string_view value) {
    const std::size_t needed = size_ + group.size() + key.size() + value.size();
    if (needed > text_.size()) text_.resize(std::max(needed, 2 * text_.size()));
    for (const auto piece : {group, key, value}) {
      if (!piece.empty()) std::memcpy(&text_[size_], piece.data(), piece.size());
      size_ += piece.size();
      ends_.push_back(size_);
    }
  }
  // Views of the parts, valid until the next Clear or Add.
  const std::vector<ScannedPart>& Views() {
    views_.resize(ends_.size() / 3);
    std::size_t at = 0;
    const auto next = [&](std::size_t end) {
      const std::string_view piece(text_.data() + at, end - at);
      at = end;
      return piece;
    };
    for (std::size_t p = 0; p < views_.size(); ++p) {
      views_[p].group = next(ends_[3 * p]);
      views_[p].key = next(ends_[3 * p + 1]);
      views_[p].value = next(ends_[3 * p + 2]);
    }
    return views_;
  }

 private:
  std::string text_;  // its first size_ bytes hold the parts' texts
  std::size_t size_ = 0;
  std::vector<std::size_t> ends_;
  std::vector<ScannedPart> views_;
};

// The lines of one kind, pulled from their statement in sequence order,
// each given to the visitor once its parts, pushed in ascending (line,
// position), have come.
class LineAssembler {
 public:
  using Decode = void (*)(const Statement&, ScannedLine&);
  using Wanted = bool (*)(const void*, std::int64_t);

  LineAssembler(Statement& lines, ScannedLine::Kind kind, Decode decode, const void* scope, Wanted wanted,
                LineScanVisitor& visitor)
      : lines_(lines), decode_(decode), scope_(scope), wanted_(wanted), visitor_(visitor) {
    line_.kind = kind;
    Advance();
  }

  // Whether the part (line, position) belongs to a line asked for; the
  // parts come in ascending order, or PartsOutOfOrder is thrown. Then Add
  // takes its texts.
  bool Takes(std::int64_t line, std::int64_t position) {
    if (line < lastLine_ || (line == lastLine_ && position <= lastPosition_)) throw PartsOutOfOrder{};
    lastLine_ = line;
    lastPosition_ = position;
    while (pending_ && line_.seq < line) Emit();
    return pending_ && line_.seq == line;
  }
  void Add(std::string_view group, std::string_view key, std::string_view value) { parts_.Add(group, key, value); }

  // Gives the lines not yet given.
  void Finish() {
    while (pending_) Emit();
  }

 private:
  void Emit() {
    const auto& views = parts_.Views();
    line_.parts = views.data();
    line_.partCount = views.size();
    visitor_.Line(line_);
    Advance();
  }

  // The next line asked for: pending_ when there is one.
  void Advance() {
    parts_.Clear();
    pending_ = false;
    while (lines_.Row()) {
      line_.seq = lines_.ColumnInt(0);
      // A run id that is no integer names no run: such a line is no run's.
      if (!lines_.ColumnIsInteger(1)) continue;
      line_.runId = lines_.ColumnInt(1);
      if (!wanted_(scope_, line_.runId)) continue;
      try {
        decode_(lines_, line_);
      } catch (const StoredTypeError& failure) {
        throw StoreError("line " + std::to_string(line_.seq) + ": " + failure.what());
      }
      pending_ = true;
      return;
    }
  }

  Statement& lines_;
  Decode decode_;
  const void* scope_;
  Wanted wanted_;
  LineScanVisitor& visitor_;
  ScannedLine line_;
  LineParts parts_;
  bool pending_ = false;
  std::int64_t lastLine_ = std::numeric_limits<std::int64_t>::min();
  std::int64_t lastPosition_ = std::numeric_limits<std::int64_t>::min();
};

// An integer of a part row; a part's line and position are integers in
// every store that is whole.
std::int64_t PartInteger(sqlite3_value* value, const char* table, const char* column) {
  if (sqlite3_value_type(value) != SQLITE_INTEGER) {
    throw StoreError(std::string("the table ") + table + " holds a value in " + column + " that is not an integer");
  }
  return sqlite3_value_int64(value);
}

std::string_view TextOf(sqlite3_value* value) {
  const auto* text = static_cast<const char*>(sqlite3_value_blob(value));
  return text == nullptr ? std::string_view()
                         : std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// The scan's side of the SQL function: the assembler fed, and what went
// wrong inside SQLite's call, to be thrown again outside it.
struct PartSink {
  LineAssembler* assembler = nullptr;
  const char* table = "";
  bool grouped = false;  // the rows carry a group (event items)
  std::exception_ptr failure;
};

void TakePart(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* sink = static_cast<PartSink*>(sqlite3_user_data(context));
  // Nothing may be thrown through SQLite: the failure is kept and SQLite
  // told to stop.
  try {
    if (sink->assembler == nullptr || count != 5) throw StoreError("a scan without its lines");
    // The texts are read only for a line asked for.
    if (sink->assembler->Takes(PartInteger(values[0], sink->table, "its line"),
                               PartInteger(values[1], sink->table, "position"))) {
      sink->assembler->Add(sink->grouped ? TextOf(values[2]) : std::string_view(), TextOf(values[3]),
                           TextOf(values[4]));
    }
    sqlite3_result_int(context, 0);
  } catch (...) {
    sink->failure = std::current_exception();
    sqlite3_result_error(context, "the scan stopped", -1);
  }
}

// How one kind of line is read: its table, the columns after seq and run_id,
// the filter on its names, and its parts table.
struct KindScan {
  ScannedLine::Kind kind;
  const char* table;
  const char* columns;
  std::string filter;                                  // a condition on the line's names, or empty
  std::vector<const std::vector<std::string>*> names;  // the texts the filter binds, in order
  const char* partsTable;                              // or nullptr
  const char* partsLine;                               // the parts' column naming their line
  const char* partsTexts;                              // three: group (or '') key, value
};

class Scanner {
 public:
  Scanner(Database& db, int version, const LineSelection& selection, const std::vector<std::int64_t>& runs,
          LineScanVisitor& visitor)
      : db_(db), version_(version), selection_(selection), visitor_(visitor), chosen_(runs) {
    std::sort(chosen_.begin(), chosen_.end());
    chosen_.erase(std::unique(chosen_.begin(), chosen_.end()), chosen_.end());
    if (sqlite3_create_function_v2(db_.Get(), kPartFunction, 5, SQLITE_UTF8 | SQLITE_DIRECTONLY, &sink_, TakePart,
                                   nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw StoreError(SqliteReason(db_.Get()));
    }
  }
  ~Scanner() {
    sqlite3_create_function_v2(db_.Get(), kPartFunction, 5, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Reads with the parts in their stored order: false when they are not in
  // the order of their lines (the visitor has then seen a part of the store).
  bool Fast() {
    try {
      Read(true);
      return true;
    } catch (const PartsOutOfOrder&) {
      return false;
    }
  }
  void Ordered() { Read(false); }

 private:
  std::string RunColumn() const { return version_ == 1 ? "1" : "run_id"; }

  static bool Chosen(const void* scope, std::int64_t run) {
    const auto& chosen = static_cast<const Scanner*>(scope)->chosen_;
    return chosen.empty() || std::binary_search(chosen.begin(), chosen.end(), run);
  }
  static bool Any(const void*, std::int64_t) { return true; }

  void Read(bool storedOrder) {
    const bool indexed = CountLines();
    for (auto& kind : Kinds()) {
      if (indexed) {
        for (const auto run : chosen_) ReadKind(kind, storedOrder, run);
      } else {
        ReadKind(kind, storedOrder, std::nullopt);
      }
    }
  }

  // Tells the visitor the lines of each run; answers whether the chosen runs
  // are better read through the run index.
  bool CountLines() {
    std::map<std::int64_t, std::uint64_t> counts;
    std::uint64_t total = 0;
    const auto add = [&](std::int64_t id, std::uint64_t lines) {
      if (Chosen(this, id)) counts[id] += lines;
    };
    for (const auto& table : StoreTables()) {
      if (table.kind == nullptr) continue;
      if (const auto only = OnlyRun(table)) {
        // The rows of one run are counted whole, without reading them.
        Statement count(db_.Get(), "SELECT COUNT(*) FROM " + table.Quoted());
        while (count.Row()) {
          const auto lines = static_cast<std::uint64_t>(count.ColumnInt(0));
          total += lines;
          if (lines > 0) add(*only, lines);
        }
        continue;
      }
      const std::string run = RunColumn();
      Statement count(db_.Get(), "SELECT " + run + ", COUNT(*) FROM " + table.Quoted() + " GROUP BY " + run);
      while (count.Row()) {
        const auto lines = static_cast<std::uint64_t>(count.ColumnInt(1));
        total += lines;
        // A run id that is no integer names no run.
        if (count.ColumnIsInteger(0)) add(count.ColumnInt(0), lines);
      }
    }
    std::uint64_t chosen = 0;
    for (const auto& [run, lines] : counts) {
      visitor_.Lines(run, lines);
      chosen += lines;
    }
    return !chosen_.empty() && chosen * kIndexedShare < total;
  }

  // The one run every row of a line table belongs to, if there is one: the
  // least and the greatest run id are the same integer (each found through
  // the run index).
  std::optional<std::int64_t> OnlyRun(const StoreTable& table) {
    if (version_ == 1) return 1;
    std::optional<std::int64_t> bounds[2];
    const char* ends[] = {"MIN", "MAX"};
    for (int end = 0; end < 2; ++end) {
      Statement bound(db_.Get(), std::string("SELECT ") + ends[end] + "(run_id) FROM " + table.Quoted());
      while (bound.Row()) {
        if (bound.ColumnIsInteger(0)) bounds[end] = bound.ColumnInt(0);
      }
    }
    if (bounds[0] && bounds[0] == bounds[1]) return bounds[0];
    return std::nullopt;
  }

  std::vector<KindScan> Kinds() const {
    std::vector<KindScan> kinds;
    const auto& s = selection_;
    const auto in = [](const char* column, int first, std::size_t count) {
      return std::string(column) + " IN (" + Placeholders(first, count) + ")";
    };
    kinds.push_back({ScannedLine::Kind::kEvent,
                     "events",
                     "kind, event_name",
                     in("event_name", 1, s.eventNames.size()),
                     {&s.eventNames},
                     "event_items",
                     "event_id",
                     "item_group, key, value"});
    kinds.push_back({ScannedLine::Kind::kGroup,
                     "\"groups\"",
                     "area, group_name, is_event_group, event_name",
                     in("group_name", 1, s.groupNames.size()) + " OR " +
                         in("event_name", 1 + static_cast<int>(s.groupNames.size()), s.groupEventNames.size()),
                     {&s.groupNames, &s.groupEventNames},
                     "group_pairs",
                     "group_id",
                     "'', key, value"});
    kinds.push_back({ScannedLine::Kind::kRecord,
                     "records",
                     "area, name, value",
                     in("name", 1, s.recordNames.size()),
                     {&s.recordNames},
                     nullptr,
                     nullptr,
                     nullptr});
    if (s.markers) {
      kinds.push_back({ScannedLine::Kind::kMarker, "markers", "key, value", "", {}, nullptr, nullptr, nullptr});
    }
    return kinds;
  }

  // Binds the filter's names from ?1; answers the number of the next
  // parameter.
  static int BindNames(Statement& statement, const KindScan& kind) {
    int next = 1;
    for (const auto* names : kind.names) {
      for (const auto& name : *names) statement.Text(next++, name);
    }
    return next;
  }

  // The lines of one kind: of every chosen run, or of `run` alone.
  void ReadKind(const KindScan& kind, bool storedOrder, std::optional<std::int64_t> run) {
    int parameters = 1;
    for (const auto* names : kind.names) parameters += static_cast<int>(names->size());
    const std::string runParameter = "?" + std::to_string(parameters);
    std::string where = kind.filter.empty() ? "" : "(" + kind.filter + ")";
    if (run) where += (where.empty() ? "" : " AND ") + RunColumn() + " = " + runParameter;
    Statement lines(db_.Get(), "SELECT seq, " + RunColumn() + ", " + kind.columns + " FROM " + kind.table +
                                   (where.empty() ? "" : " WHERE " + where) + " ORDER BY seq");
    if (run) {
      lines.Int(BindNames(lines, kind), *run);
    } else {
      BindNames(lines, kind);
    }
    LineAssembler assembler(lines, kind.kind, Decode, this, run ? Any : Chosen, visitor_);
    if (kind.partsTable == nullptr) {
      assembler.Finish();
      return;
    }
    const std::string partColumns = std::string(kind.partsLine) + ", position, " + kind.partsTexts;
    if (!run && storedOrder) {
      // One pass over the parts as they are stored, inside SQLite: the
      // function answers false, so that no row comes out.
      Statement parts(db_.Get(), std::string("SELECT 1 FROM ") + kind.partsTable + " WHERE " + kPartFunction + "(" +
                                     partColumns + ")");
      sink_ = PartSink{&assembler, kind.partsTable, kind.kind == ScannedLine::Kind::kEvent, nullptr};
      try {
        while (parts.Row()) {
        }
      } catch (...) {
        const auto failure = sink_.failure;
        sink_ = PartSink{};
        if (failure) std::rethrow_exception(failure);
        throw;
      }
      sink_ = PartSink{};
    } else {
      // The parts in the order of their lines, through the parts' key; of
      // one run, only those of the run's lines asked for.
      std::string sql = "SELECT " + partColumns + " FROM " + kind.partsTable;
      if (run)
        sql += std::string(" WHERE ") + kind.partsLine + " IN (SELECT seq FROM " + kind.table + " WHERE " + where + ")";
      Statement parts(db_.Get(), sql + " ORDER BY " + kind.partsLine + ", position");
      if (run) parts.Int(BindNames(parts, kind), *run);
      const bool grouped = kind.kind == ScannedLine::Kind::kEvent;
      while (parts.Row()) {
        std::int64_t line = 0, position = 0;
        try {
          line = parts.ColumnInt(0);
          position = parts.ColumnInt(1);
        } catch (const StoredTypeError& failure) {
          throw StoreError(std::string("the table ") + kind.partsTable + ": " + failure.what());
        }
        if (assembler.Takes(line, position)) {
          assembler.Add(grouped ? parts.ColumnView(2) : std::string_view(), parts.ColumnView(3), parts.ColumnView(4));
        }
      }
    }
    assembler.Finish();
  }

  static void Decode(const Statement& row, ScannedLine& line) {
    switch (line.kind) {
      case ScannedLine::Kind::kEvent:
        line.eventKind = row.ColumnView(2);
        line.name = row.ColumnView(3);
        break;
      case ScannedLine::Kind::kGroup:
        line.area = row.ColumnView(2);
        line.name = row.ColumnView(3);
        line.isEventGroup = row.ColumnInt(4) != 0;
        line.eventName = row.ColumnView(5);
        break;
      case ScannedLine::Kind::kRecord:
        line.area = row.ColumnView(2);
        line.name = row.ColumnView(3);
        line.value = row.ColumnView(4);
        break;
      case ScannedLine::Kind::kMarker:
        line.name = row.ColumnView(2);
        line.value = row.ColumnView(3);
        break;
    }
  }

  Database& db_;
  int version_;
  const LineSelection& selection_;
  LineScanVisitor& visitor_;
  std::vector<std::int64_t> chosen_;  // ascending; empty: every run
  PartSink sink_;
};

}  // namespace

void ScanLines(Database& db, int version, const LineSelection& selection, const std::vector<std::int64_t>& runs,
               LineScanVisitor& visitor) {
  Scanner scanner(db, version, selection, runs, visitor);
  if (scanner.Fast()) return;
  visitor.Restart();
  scanner.Ordered();
}

}  // namespace velmark_host

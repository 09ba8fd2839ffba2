#include "store/StoreCheck.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <ostream>
#include <thread>

#include "VelmarkTrace/JsonReader.h"
#include "VelmarkTrace/Printable.h"
#include "store/StoreCommands.h"
#include "store/StoreLines.h"

namespace velmark_host {

using VelmarkTrace::Printable;
using VelmarkTrace::VisibleMessage;

namespace {

// Findings of one kind beyond this many are counted, not listed: a store
// damaged everywhere gives a bounded answer.
constexpr std::size_t kListed = 20;

// Collects the findings of one kind, at most kListed of them, and says how
// many more there were.
class Kind {
 public:
  Kind(std::vector<std::string>& out, std::string more) : out_(out), more_(std::move(more)) {}
  ~Kind() {
    if (count_ > kListed) out_.push_back("and " + std::to_string(count_ - kListed) + " more " + more_);
  }
  Kind(const Kind&) = delete;
  Kind& operator=(const Kind&) = delete;
  // Whether the next finding is listed (it is counted either way).
  bool Listed() { return ++count_ <= kListed; }

 private:
  std::vector<std::string>& out_;
  std::string more_;
  std::size_t count_ = 0;
};

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

// One finding per row of an integrity or quick check that is not "ok".
void Integrity(Database& db, const std::string& pragma, std::vector<std::string>& damage) {
  Statement check(db.Get(), "PRAGMA " + pragma);
  std::size_t rows = 0;
  while (check.Row()) {
    const std::string text = check.ColumnText(0);
    if (text != "ok" && ++rows <= kListed) damage.push_back(Printable(text));
  }
}

void References(Database& db, const StoreTable& table, std::vector<std::string>& damage) {
  Kind kind(damage, std::string(table.name) + " rows that refer to rows that are not there");
  Statement references(db.Get(), "PRAGMA foreign_key_check(" + table.Quoted() + ")");
  while (references.Row()) {
    if (!kind.Listed()) continue;
    const auto row = references.ColumnOptionalInt(1);
    damage.push_back("the " + Printable(references.ColumnText(0)) + " row " +
                     (row ? std::to_string(*row) : std::string("?")) + " refers to a row of " +
                     Printable(references.ColumnText(2)) + " that is not there");
  }
}

// The condition under which a value of `column` is not of its type.
std::string Mistyped(const StoreColumn& column) {
  return std::string("typeof(") + column.name + ") NOT IN ('integer'" + (column.Nullable() ? ", 'null'" : "") + ")";
}

// Every integer column of the table holds integers: one pass over it, and
// a look for the first offending row of a column that does not.
void Types(Database& db, const StoreTable& table, int version, std::vector<std::string>& damage) {
  std::vector<const StoreColumn*> integers;
  std::string sums;
  for (const auto& column : table.columns) {
    if (column.since > version || !column.Integer()) continue;
    integers.push_back(&column);
    sums += std::string(sums.empty() ? "" : ", ") + "COALESCE(SUM(" + Mistyped(column) + "), 0)";
  }
  if (integers.empty()) return;
  Statement counts(db.Get(), "SELECT " + sums + " FROM " + table.Quoted());
  if (!counts.Row()) return;
  std::vector<std::int64_t> wrong;
  for (std::size_t i = 0; i < integers.size(); ++i) wrong.push_back(counts.ColumnInt(static_cast<int>(i)));
  counts.Reset();
  for (std::size_t i = 0; i < integers.size(); ++i) {
    if (wrong[i] == 0) continue;
    const StoreColumn& column = *integers[i];
    const StoreColumn& key = table.columns[0];
    Statement first(db.Get(), std::string("SELECT quote(") + key.name + "), quote(" + column.name + ") FROM " +
                                  table.Quoted() + " WHERE " + Mistyped(column) + " LIMIT 1");
    std::string where;
    if (first.Row()) {
      where =
          ", the first " + Printable(first.ColumnText(1)) + " at " + key.name + ' ' + Printable(first.ColumnText(0));
    }
    const bool one = wrong[i] == 1;
    damage.push_back("the table " + std::string(table.name) + " holds " +
                     Plural(static_cast<std::uint64_t>(wrong[i]), "value", "values") + " in " + column.name +
                     (one ? " that is not an integer" : " that are not integers") +
                     (column.Nullable() ? " or NULL" : "") + where);
  }
}

// The lines of each run, counted from the rows (the runs' own indexes).
std::map<std::int64_t, std::uint64_t> LinesPerRun(Database& db, std::uint64_t& total) {
  std::map<std::int64_t, std::uint64_t> lines;
  total = 0;
  for (const auto& table : StoreTables()) {
    if (table.kind == nullptr) continue;
    Statement counts(db.Get(), "SELECT run_id, COUNT(*) FROM " + table.Quoted() +
                                   " WHERE typeof(run_id) = 'integer' GROUP BY run_id");
    while (counts.Row()) {
      const auto count = static_cast<std::uint64_t>(counts.ColumnInt(1));
      // Row counts stay far below 2^64; the sums are checked all the same.
      std::uint64_t& run = lines[counts.ColumnInt(0)];
      if (__builtin_add_overflow(run, count, &run) || __builtin_add_overflow(total, count, &total)) {
        throw StoreError("the store holds more lines than can be counted");
      }
    }
  }
  return lines;
}

// Whether a run's stored arguments are a JSON array of texts, as the
// reader takes them (texts in the trace's form: UTF-8, or Base64 bytes).
bool ArgumentTexts(const std::string& json) {
  try {
    const VelmarkTrace::JsonValue array = VelmarkTrace::ReadJson(json);
    if (array.kind != VelmarkTrace::JsonValue::Kind::Array) return false;
    for (const auto& element : array.elements) {
      if (!VelmarkTrace::TextOf(element)) return false;
    }
    return true;
  } catch (const VelmarkTrace::JsonError&) {
    return false;
  }
}

// Each run's lines_written against the lines it holds, and its arguments.
void Runs(Database& db, std::uint64_t& runs, std::uint64_t& total, std::vector<std::string>& damage) {
  const auto lines = LinesPerRun(db, total);
  Kind counts(damage, "runs whose lines_written differ from the lines they hold");
  Kind arguments(damage, "runs whose arguments are not a JSON array of texts");
  Statement select(db.Get(),
                   "SELECT id, lines_written, typeof(lines_written) = 'integer', arguments FROM runs ORDER BY id");
  runs = 0;
  while (select.Row()) {
    ++runs;
    const std::int64_t id = select.ColumnInt(0);
    const auto found = lines.find(id);
    const std::uint64_t held = found == lines.end() ? 0 : found->second;
    if (select.ColumnInt(2) != 0) {
      const std::int64_t written = select.ColumnInt(1);
      if ((written < 0 || static_cast<std::uint64_t>(written) != held) && counts.Listed()) {
        damage.push_back("run " + std::to_string(id) + " records " + std::to_string(written) +
                         " lines written but holds " + std::to_string(held));
      }
    }
    if (!ArgumentTexts(select.ColumnText(3)) && arguments.Listed()) {
      damage.push_back("run " + std::to_string(id) + " has arguments that are not a JSON array of texts");
    }
  }
}

// A version 1 store reads as one run of all its lines.
void Version1Runs(Database& db, std::uint64_t& runs, std::uint64_t& total) {
  total = 0;
  for (const auto& table : StoreTables()) {
    if (table.kind == nullptr) continue;
    Statement count(db.Get(), "SELECT COUNT(*) FROM " + table.Quoted());
    if (count.Row()) total += static_cast<std::uint64_t>(count.ColumnInt(0));
  }
  runs = total > 0 ? 1 : 0;
}

// Every stored answer is one JSON value, as export needs it.
void Answers(Database& db, std::vector<std::string>& damage) {
  Kind kind(damage, "results rows that hold no single JSON value");
  Statement select(db.Get(), "SELECT seq, value_json FROM results WHERE typeof(seq) = 'integer'");
  while (select.Row()) {
    try {
      OneJsonValue(select.ColumnText(1), select.ColumnInt(0));
    } catch (const StoreError& failure) {
      if (kind.Listed()) damage.emplace_back(failure.what());
    }
  }
}

// A part of the check: it reads in one read transaction on a connection of
// its own, so that the parts run side by side; what it finds is kept in
// the order of the parts.
struct Part {
  using Run = std::function<void(Database&, std::vector<std::string>&)>;
  Part(bool isIntegrity, Run check) : integrity(isIntegrity), run(std::move(check)) {}
  bool integrity;  // a part of SQLite's own checks
  Run run;
  std::vector<std::string> found;
  std::exception_ptr failure;
};

void RunPart(const std::string& path, Part& part) {
  try {
    Database db(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    sqlite3_busy_timeout(db.Get(), kBusyTimeoutMs);
    db.Execute("BEGIN");
    part.run(db, part.found);
    db.Execute("COMMIT");
  } catch (const StoreBusy&) {
    part.failure = std::current_exception();
  } catch (const StoreError& failure) {
    part.found.emplace_back(failure.what());  // the part could not even read the file
  }
}

// Runs the parts on up to as many threads as the machine has processors
// (at most 8): SQLite checks one b-tree at a time, so a store's tables are
// checked side by side.
void RunParts(const std::string& path, std::vector<Part>& parts) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < parts.size(); i = next++) RunPart(path, parts[i]);
  };
  const std::size_t threads =
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, parts.size()});
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
  work();
  for (auto& helper : helpers) helper.join();
  for (const auto& part : parts) {
    if (part.failure) std::rethrow_exception(part.failure);
  }
}

// SQLite's checks: for a whole store of a layout this build reads, quick_check
// (every page, the structure of every b-tree) beside integrity_check of each
// table with an index (that its indexes hold what the table holds), which
// together are integrity_check of the whole file; for any other file,
// integrity_check itself.
void AddIntegrityParts(bool store, std::vector<Part>& parts) {
  const std::string most = "(" + std::to_string(kListed) + ")";
  if (!store) {
    parts.emplace_back(true, [most](Database& db, auto& found) { Integrity(db, "integrity_check" + most, found); });
    return;
  }
  parts.emplace_back(true, [most](Database& db, auto& found) { Integrity(db, "quick_check" + most, found); });
  for (const auto& table : StoreTables()) {
    if (table.constraint == nullptr && table.kind == nullptr) continue;  // no index of its own
    const std::string pragma = std::string("integrity_check('") + table.name + "')";
    parts.emplace_back(true, [pragma](Database& db, auto& found) { Integrity(db, pragma, found); });
  }
}

void AddRowParts(int version, StoreFindings& findings, std::vector<Part>& parts) {
  for (const auto& table : StoreTables()) {
    if (table.since > version) continue;
    const StoreTable* each = &table;
    if (version >= 2) {
      parts.emplace_back(false, [each](Database& db, auto& found) { References(db, *each, found); });
    }
    parts.emplace_back(false, [each, version](Database& db, auto& found) { Types(db, *each, version, found); });
  }
  parts.emplace_back(false, [version, &findings](Database& db, auto& found) {
    if (version >= 2) {
      Runs(db, findings.runs, findings.lines, found);
    } else {
      Version1Runs(db, findings.runs, findings.lines);
    }
  });
  parts.emplace_back(false, [](Database& db, auto& found) { Answers(db, found); });
}

}  // namespace

StoreFindings FindFaults(const std::string& path) {
  StoreFindings findings;
  {
    Database db(path, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(db.Get(), kBusyTimeoutMs);
    db.Execute("BEGIN");
    try {
      findings.layout = Classify(db, findings.version);
      if (findings.layout == Layout::kVersion2 || findings.layout == Layout::kCurrent) {
        findings.notWhole = LayoutFaults(db, findings.layout);
      }
    } catch (...) {
      sqlite3_exec(db.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    db.Execute("COMMIT");
  }
  const bool readable = findings.layout == Layout::kVersion1 || findings.layout == Layout::kVersion2 ||
                        findings.layout == Layout::kCurrent;
  std::vector<Part> parts;
  const bool whole = readable && findings.notWhole.empty();
  AddIntegrityParts(whole, parts);
  if (whole) AddRowParts(VersionOf(findings.layout), findings, parts);
  RunParts(path, parts);
  for (const auto& part : parts) {
    if (part.integrity) findings.damage.insert(findings.damage.end(), part.found.begin(), part.found.end());
  }
  // A file SQLite finds damaged: nothing else it holds can be trusted.
  if (!findings.damage.empty()) {
    findings.notWhole.clear();
    return findings;
  }
  for (const auto& part : parts) {
    if (!part.integrity) findings.damage.insert(findings.damage.end(), part.found.begin(), part.found.end());
  }
  return findings;
}

int CheckStore(const std::string& path, std::ostream& out, std::ostream& err) {
  const std::string shown = Printable(path);
  std::vector<std::string> faults;
  std::string summary;
  try {
    ProbeStoreFile(path);
    StoreFindings findings = FindFaults(path);
    faults = std::move(findings.damage);
    faults.insert(faults.end(), findings.notWhole.begin(), findings.notWhole.end());
    if (faults.empty()) {
      if (findings.layout != Layout::kVersion1 && findings.layout != Layout::kVersion2 &&
          findings.layout != Layout::kCurrent) {
        Refuse(findings.layout, findings.version);
      }
      summary = shown + ": a whole store of version " + std::to_string(VersionOf(findings.layout)) + ", " +
                Plural(findings.runs, "run", "runs") + ", " + Plural(findings.lines, "line", "lines");
    }
  } catch (const StoreError& failure) {
    faults.push_back(failure.what());
  }
  errno = 0;
  for (const auto& fault : faults) out << shown << ": " << VisibleMessage(fault) << '\n';
  if (faults.empty()) out << summary << '\n';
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

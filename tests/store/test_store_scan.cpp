// The store's set-based scan (StoreReader::Scan) against its line-by-line
// reader (ForEachLine), which reads each line with its own queries: for
// every way the scan may read a store (every run in one pass over each
// table, some runs, a small run through the run index, parts stored out of
// their lines' order), it gives the lines of the names asked for, with
// their parts in order, and each run's count of lines, as the other reader
// reads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "store/SqliteDatabase.h"
#include "store/SqliteStore.h"

namespace {

namespace host = moxcore::host;
using velmark_host::Database;
using velmark_host::LineScanVisitor;
using velmark_host::LineSelection;
using velmark_host::RunStart;
using velmark_host::ScannedLine;
using velmark_host::SqliteStoreWriter;
using velmark_host::StoredLine;
using velmark_host::StoreError;
using velmark_host::StoreReader;

// A line as both readers give it, in one comparable text.
using Seen = std::tuple<std::int64_t, std::int64_t, std::string>;  // seq, run, kind and texts

std::string Texts(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (const auto text : texts) out.append(text).push_back('|');
  return out;
}

// What the scan visits: lines in the order of each kind, then sorted for the
// comparison; counts by run; restarts.
class Recorder final : public LineScanVisitor {
 public:
  void Lines(std::int64_t run, std::uint64_t count) override { lines[run] += count; }
  void Line(const ScannedLine& line) override {
    std::string text;
    switch (line.kind) {
      case ScannedLine::Kind::kEvent:
        text = Texts({"event", line.eventKind, line.name});
        break;
      case ScannedLine::Kind::kGroup:
        text = Texts({"group", line.area, line.name, line.isEventGroup ? "1" : "0", line.eventName});
        break;
      case ScannedLine::Kind::kRecord:
        text = Texts({"record", line.area, line.name, line.value});
        break;
      case ScannedLine::Kind::kMarker:
        text = Texts({"marker", line.name, line.value});
        break;
    }
    for (std::size_t p = 0; p < line.partCount; ++p) {
      text += Texts({line.parts[p].group, line.parts[p].key, line.parts[p].value});
    }
    seen.emplace_back(line.seq, line.runId, text);
    if (throwAt != 0 && line.seq == throwAt) throw std::runtime_error("the visitor stops");
  }
  void Restart() override {
    ++restarts;
    lines.clear();
    seen.clear();
  }

  std::map<std::int64_t, std::uint64_t> lines;
  std::vector<Seen> seen;
  int restarts = 0;
  std::int64_t throwAt = 0;
};

const LineSelection& Selection() {
  static const LineSelection selection{
      {"tdr-detected", "monitor-detected"}, {"frame_blit_time"}, {"RendererChanged"}, {"Stability"}, true};
  return selection;
}

// What the line-by-line reader reads of the same runs (each once) and names,
// run by run as the report read them.
Recorder Expected(StoreReader& reader, std::vector<std::int64_t> runs) {
  Recorder expected;
  if (runs.empty()) {
    for (const auto& run : reader.Runs()) runs.push_back(run.id);
  }
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  const auto& s = Selection();
  const auto named = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const auto visit = [&](const StoredLine& line) {
    ++expected.lines[line.runId];
    std::string text;
    if (const auto* event = std::get_if<host::EventOutput>(&line.output)) {
      if (!named(s.eventNames, event->eventName)) return;
      text = Texts({"event", event->kind, event->eventName});
      for (const auto& item : event->items) text += Texts({item.group, item.key, item.value});
    } else if (const auto* group = std::get_if<host::GroupOutput>(&line.output)) {
      if (!named(s.groupNames, group->group) && !named(s.groupEventNames, group->eventName)) return;
      text = Texts({"group", group->area, group->group, group->isEventGroup ? "1" : "0", group->eventName});
      for (const auto& pair : group->pairs) text += Texts({"", pair.first, pair.second});
    } else if (const auto* record = std::get_if<host::RecordOutput>(&line.output)) {
      if (!named(s.recordNames, record->name)) return;
      text = Texts({"record", record->area, record->name, record->value});
    } else if (const auto* marker = std::get_if<host::MarkerOutput>(&line.output)) {
      text = Texts({"marker", marker->key, marker->value});
    } else {
      return;
    }
    expected.seen.emplace_back(line.seq, line.runId, text);
  };
  for (const auto run : runs) reader.ForEachLine(visit, run);
  std::sort(expected.seen.begin(), expected.seen.end());
  return expected;
}

class StoreScan : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ =
        (std::filesystem::temp_directory_path() /
         ("velmark-store-scan-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db"))
            .string();
    Remove();
  }
  void TearDown() override { Remove(); }
  void Remove() {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix, ignored);
  }

  // A run of `sessions` repetitions of lines of every kind, some asked for
  // and some not; texts with a NUL byte and bytes that are not UTF-8.
  void Run(int sessions) {
    RunStart start;
    start.subcommand = "run";
    auto writer = SqliteStoreWriter::Open(path_, start);
    for (int s = 0; s < sessions; ++s) {
      host::EventOutput event{"APP", "Hardware", "info", "tdr-detected", 0, {}};
      event.items = {{"event", "error_code", std::to_string(s), 0}, {"event", "error_desc", std::string("a\0b", 3), 0}};
      writer->OnEvent(event);
      writer->OnEvent(host::EventOutput{"APP", "Hardware", "info", "gpu-kernel-call", 0, {{"mox", "k", "v", 0}}});
      writer->OnEvent(host::EventOutput{"APP", "Hardware", "info", "monitor-detected", 0, {}});
      host::GroupOutput group;
      group.area = "GPUConfiguration";
      group.group = "frame_blit_time";
      group.pairs = {{"0.00___4.17", std::to_string(s)}, {"4.17___8.33", "\xFF"}};
      writer->OnGroup(group);
      host::GroupOutput changed;
      changed.area = "Project";
      changed.group = "project_renderer_changed";
      changed.isEventGroup = true;
      changed.eventName = "RendererChanged";
      changed.pairs = {{"OldRenderer", "a"}, {"NewRenderer", "b"}};
      writer->OnGroup(changed);
      writer->OnRecord({"GPUConfiguration", "Stability", "TDR", ""});
      writer->OnRecord({"SystemConfiguration", "RemoteSession", "False", ""});
      writer->OnMarker({"gpu-renderer", "CUDA", false, ""});
      writer->OnActivity({true, "VX::KernelLoad"});
    }
    ASSERT_TRUE(writer->EndRun(0, "")) << writer->Error();
  }

  void Sql(const char* sql) {
    Database db(path_, SQLITE_OPEN_READWRITE);
    db.Execute(sql);
  }

  // Scans the runs and compares with the line-by-line reader.
  Recorder ScanAndCompare(const std::vector<std::int64_t>& runs) {
    StoreReader reader(path_);
    const Recorder expected = Expected(reader, runs);
    Recorder scanned;
    reader.Scan(Selection(), runs, scanned);
    auto sorted = scanned.seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected.seen);
    EXPECT_EQ(scanned.lines, expected.lines);
    // Each kind's lines come in sequence order.
    std::map<std::string, std::int64_t> last;
    for (const auto& [seq, run, text] : scanned.seen) {
      const std::string kind = text.substr(0, text.find('|'));
      EXPECT_LT(last[kind], seq) << text;
      last[kind] = seq;
    }
    return scanned;
  }

  std::string path_;
};

TEST_F(StoreScan, ReadsWhatTheLineReaderReadsOfEveryRunAndOfSome) {
  Run(3);
  Run(2);
  Run(4);
  for (const auto& runs : std::vector<std::vector<std::int64_t>>{{}, {2}, {3, 1}, {2, 2}, {9}}) {
    const Recorder scanned = ScanAndCompare(runs);
    EXPECT_EQ(scanned.restarts, 0);
  }
}

TEST_F(StoreScan, ReadsASmallRunThroughTheRunIndexAsAPassWould) {
  Run(1);
  Run(40);
  const Recorder small = ScanAndCompare({1});
  EXPECT_EQ(small.lines.at(1), 9u);
  ScanAndCompare({1, 2});
}

TEST_F(StoreScan, PartsStoredOutOfTheirLinesOrderAreReadAgainInOrder) {
  Run(3);
  Run(2);
  // Another program rewrote the parts tables: the same rows, stored in
  // another order (the last line's first, positions backwards).
  Sql("CREATE TABLE t AS SELECT * FROM event_items ORDER BY event_id DESC, position DESC;"
      "DELETE FROM event_items; INSERT INTO event_items SELECT * FROM t; DROP TABLE t;"
      "CREATE TABLE t AS SELECT * FROM group_pairs ORDER BY group_id, position DESC;"
      "DELETE FROM group_pairs; INSERT INTO group_pairs SELECT * FROM t; DROP TABLE t;");
  EXPECT_EQ(ScanAndCompare({}).restarts, 1);
  EXPECT_EQ(ScanAndCompare({2}).restarts, 1);
}

TEST_F(StoreScan, ALineWhoseRunIdIsNoIntegerIsNoRunsLine) {
  Run(2);
  Sql("UPDATE records SET run_id = 'one' WHERE seq = (SELECT MIN(seq) FROM records)");
  const Recorder scanned = ScanAndCompare({});
  EXPECT_EQ(scanned.lines.size(), 1u);
}

TEST_F(StoreScan, AVersion1StoreIsOneRun) {
  const std::string fixture = std::string(VELMARK_SOURCE_DIR) + "/tests/tool/fixtures/store-v1.db";
  std::filesystem::copy_file(fixture, path_);
  const Recorder scanned = ScanAndCompare({});
  EXPECT_FALSE(scanned.seen.empty());
  EXPECT_EQ(scanned.lines.size(), 1u);
}

TEST_F(StoreScan, AFailureOfTheVisitorComesOutOfTheScanAndTheStoreReadsOn) {
  Run(3);
  StoreReader reader(path_);
  // The visitor is called from inside SQLite's pass over the parts.
  for (const std::int64_t at : {1, 4}) {
    Recorder stopping;
    stopping.throwAt = at;
    EXPECT_THROW(reader.Scan(Selection(), {}, stopping), std::runtime_error);
  }
  Recorder whole;
  reader.Scan(Selection(), {}, whole);
  EXPECT_EQ(whole.lines.at(1), 27u);
}

TEST_F(StoreScan, ADamagedPartIsAnErrorNamingTheStore) {
  Run(2);
  Sql("UPDATE group_pairs SET position = 'x' WHERE position = 1");
  StoreReader reader(path_);
  Recorder scanned;
  try {
    reader.Scan(Selection(), {}, scanned);
    ADD_FAILURE() << "a part whose position is text was read";
  } catch (const StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot read the store "), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("group_pairs"), std::string::npos) << error.what();
  }
}

}  // namespace

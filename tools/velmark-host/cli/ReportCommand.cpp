// `report`: what the runs of a store say, as text, JSON or an HTML page,
// through the reading interface of SqliteStore.h.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <unordered_map>

#include "VelmarkTrace/Printable.h"
#include "VelmarkTrace/Time.h"
#include "cli/Commands.h"
#include "common/CommandFiles.h"
#include "report/ReportRender.h"
#include "store/SqliteStore.h"
#include "store/StoreCommands.h"
#include "trace/TextTraceWriter.h"

namespace velmark_host {

using VelmarkTrace::Printable;
using VelmarkTrace::UnixNanoOfUtc;
using VelmarkTrace::VisibleMessage;

namespace {

struct ReportOptions {
  std::string store;
  std::vector<std::int64_t> runs;  // empty: every run
  std::string format = "text";
  std::string output;     // empty: standard output
  std::size_t width = 0;  // 0: the terminal's, else kReportTextWidth
  std::string detail;     // --runs, as given
  bool detailGiven = false;
};

// The width of the text report: --width; else, on standard output, COLUMNS
// or the terminal's; else kReportTextWidth. A narrower width than
// kReportTextWidthMin is taken as that: the text needs it, and a narrow
// terminal (a phone's) wraps its lines rather than the report refusing it.
std::size_t ReportWidth(const ReportOptions& options) {
  if (options.width != 0) return std::max(options.width, kReportTextWidthMin);
  std::size_t columns = 0;
  if (options.output.empty()) {
    const char* variable = std::getenv("COLUMNS");
    if (variable != nullptr && *variable != 0) {
      for (const char* c = variable; *c != 0 && columns <= kReportTextWidthMax; ++c) {
        if (*c < '0' || *c > '9') {
          columns = 0;
          break;
        }
        columns = columns * 10 + static_cast<std::size_t>(*c - '0');
      }
    }
    if (columns == 0) columns = TextWidth(0);  // the terminal's, else 100
  }
  if (columns == 0) return kReportTextWidth;
  return std::min(std::max(columns, kReportTextWidthMin), kReportTextWidthMax);
}

// A stored run as the report shows it.
ReportRun RunOf(const StoredRun& stored) {
  ReportRun run;
  run.id = stored.id;
  for (const auto& argument : stored.arguments) run.command += (run.command.empty() ? "" : " ") + argument;
  if (run.command.empty() && stored.subcommand) run.command = *stored.subcommand;
  run.script = stored.scriptPath.value_or("");
  run.started = stored.startedUtc.value_or("");
  run.ended = stored.endedUtc.value_or("");
  const auto started = UnixNanoOfUtc(run.started);
  const auto ended = UnixNanoOfUtc(run.ended);
  if (started && ended) {
    run.durationMs = (static_cast<std::int64_t>(*ended) - static_cast<std::int64_t>(*started)) / 1000000;
  }
  run.exitStatus = stored.exitStatus;
  const auto detail = [&](const char* name, const std::optional<std::string>& value) {
    if (value) run.details.emplace_back(name, *value);
  };
  detail("velmark-host", stored.hostVersion);
  detail("module", stored.moduleVersion);
  detail("platform", stored.platform);
  detail("script-sha256", stored.scriptSha256);
  run.details.emplace_back("lines-written", std::to_string(stored.linesWritten));
  return run;
}

// The report's side of a scan of the store: the lines of a run go to each
// place the run has in the report (a run named twice is reported twice).
class ReportScan final : public LineScanVisitor {
 public:
  ReportScan(std::string store, std::vector<ReportRun> runs) : store_(std::move(store)), runs_(std::move(runs)) {
    Restart();
  }
  void Lines(std::int64_t run, std::uint64_t count) override {
    for (const auto place : PlacesOf(run)) builder_->AddLines(place, count);
  }
  void Line(const ScannedLine& line) override {
    for (const auto place : PlacesOf(line.runId)) builder_->AddLine(place, line);
  }
  void Restart() override {
    builder_ = std::make_unique<ReportBuilder>(store_);
    places_.clear();
    last_ = nullptr;
    for (const auto& run : runs_) places_[run.id].push_back(builder_->AddRun(run));
  }
  Report Finish() { return builder_->Finish(); }

 private:
  const std::vector<std::size_t>& PlacesOf(std::int64_t run) {
    // The lines of a run mostly come together.
    if (last_ != nullptr && lastRun_ == run) return *last_;
    static const std::vector<std::size_t> none;
    const auto found = places_.find(run);
    lastRun_ = run;
    last_ = found == places_.end() ? &none : &found->second;
    return *last_;
  }

  std::string store_;
  std::vector<ReportRun> runs_;
  std::unique_ptr<ReportBuilder> builder_;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> places_;
  std::int64_t lastRun_ = 0;
  const std::vector<std::size_t>* last_ = nullptr;
};

// Reads the chosen runs into a report, with set-based reads of the store.
// Throws StoreError for a store that cannot be read and std::runtime_error
// for a chosen run that is not in it.
Report Read(const ReportOptions& options) {
  StoreReader store(options.store);
  std::vector<StoredRun> runs;
  if (options.runs.empty()) {
    runs = store.Runs();
  } else {
    for (auto id : options.runs) {
      auto run = store.Run(id);
      if (!run) {
        throw std::runtime_error("the store " + Printable(options.store) + " has no run " + std::to_string(id));
      }
      runs.push_back(std::move(*run));
    }
  }
  std::vector<ReportRun> shown;
  std::vector<std::int64_t> ids;
  for (const auto& run : runs) {
    shown.push_back(RunOf(run));
    ids.push_back(run.id);
  }
  ReportScan scan(options.store, std::move(shown));
  store.Scan(ReportBuilder::Selection(), options.runs.empty() ? std::vector<std::int64_t>{} : ids, scan);
  return scan.Finish();
}

// Writes the whole text to `file`, or to standard output when there is
// none; answers false with the reason in `error`.
bool WriteReport(const std::string& text, OutputFile* file, const std::string& path, std::string& error) {
  errno = 0;
  if (file == nullptr) {
    std::cout << text;
    std::cout.flush();
    if (std::cout) return true;
    error = "cannot write the report to standard output";
  } else {
    if (file->Start()) {
      file->Stream() << text;
      if (file->Close()) return true;
    }
    error = "cannot write the report to " + Printable(path);
  }
  if (errno != 0) error += std::string(": ") + std::strerror(errno);
  return false;
}

int ReportCommand(const ReportOptions& options) {
  CommandFiles files;
  const int storeGroup = AddStoreFiles(files, options.store, false);
  if (options.output.empty()) {
    files.WriteStandardOutput();
  } else {
    files.Write(options.output, "--output " + Printable(options.output),
                "the file of --output " + Printable(options.output));
  }
  if (!files.Apart(std::cerr)) return 2;
  // Opened first, left as it is until the report is written.
  std::unique_ptr<OutputFile> file;
  if (!options.output.empty()) {
    bool refused = false;
    std::string reason;
    file = files.Open(options.output, std::cerr, refused, reason);
    if (!file) {
      if (refused) return 2;
      std::cerr << "velmark-host: cannot create " << Printable(options.output) << reason << '\n';
      return 1;
    }
  }
  ReportShow show;
  if (options.detailGiven) {
    std::string fault;
    const auto list = ParseRunList(options.detail, fault);
    if (!list) {
      std::cerr << "velmark-host: --runs " << Printable(options.detail) << ": " << VisibleMessage(fault)
                << " (a list such as 3,5-9)\n";
      return 2;
    }
    show.detail = *list;
  }
  Report report;
  try {
    report = Read(options);
  } catch (const std::exception& failure) {
    std::cerr << "velmark-host: " << VisibleMessage(failure.what()) << '\n';
    return 2;
  }
  for (const auto& [first, last] : show.detail.ranges) {
    const bool held = std::any_of(report.runs.begin(), report.runs.end(),
                                  [&](const RunReport& run) { return first <= run.run.id && run.run.id <= last; });
    if (!held) {
      std::cerr << "velmark-host: --runs: the report has no run "
                << (first == last ? std::to_string(first)
                                  : "from " + std::to_string(first) + " to " + std::to_string(last))
                << '\n';
      return 2;
    }
  }
  if (!files.StillApart(storeGroup, std::cerr)) return 2;
  const std::string text = options.format == "json"   ? JsonReport(report)
                           : options.format == "html" ? HtmlReport(report, show)
                                                      : TextReport(report, ReportWidth(options), show);
  std::string error;
  if (!WriteReport(text, file.get(), options.output, error)) {
    std::cerr << "velmark-host: " << VisibleMessage(error) << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

void AddReportCommands(Commands& commands) {
  auto options = std::make_shared<ReportOptions>();
  auto& command = commands.Add("report", "What the runs of a store say: frame rates, interop, GPUs, resets, displays",
                               [options] { return ReportCommand(*options); });
  command.add_option("STORE", options->store, "The SQLite store")->required();
  command.add_option("--run", options->runs, "Report this run (repeat for more); every run when left out");
  command.add_option("--format", options->format, "text (for a terminal), json, or html (one self-contained page)")
      ->check(CLI::IsMember({"text", "json", "html"}))
      ->capture_default_str();
  command.add_option("--output", options->output, "Write the report to this file instead of standard output");
  command
      .add_option("--runs", options->detail,
                  "Show these runs one by one after the rest, each with its own charts and facts: run ids and "
                  "ranges separated by commas, such as 3,5-9 (text and html)")
      ->each([options](const std::string&) { options->detailGiven = true; });
  command
      .add_option("--width", options->width,
                  "Columns of the text report (below 80 taken as 80); when left out, COLUMNS or the terminal's "
                  "width on standard output, else 100")
      ->check(CLI::Range(std::size_t{1}, kReportTextWidthMax));
}

}  // namespace velmark_host

/*
 * Defines the report subcommand and runs it in three stages: read the store, render, write.
 * ReadRuns exports the store into memory as trace lines and feeds them to a ReportBuilder, whose
 * finished Report is rendered in the chosen format. WriteAll opens the output only after that, so
 * a store that cannot be read leaves an existing report file as it was.
 */
#include "ReportCommand.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ReportRender.h"
#include "SqliteStore.h"

namespace velmark_host {
namespace {

// Feeds the chosen runs of the store to `builder`, in order. Answers false
// with `error` set when the store or a chosen run cannot be read.
bool ReadRuns(const ReportOptions& options, ReportBuilder& builder, std::string& error) {
  std::ostringstream trace;
  std::ostringstream messages;
  // The export's messages are caught in a string instead of going to the user directly. The final
  // newline and the program prefix are then cut off, because ReportCommand adds both again when it
  // prints the error.
  if (ExportStore(options.store, trace, messages) != 0) {
    error = messages.str();
    while (!error.empty() && error.back() == '\n') error.pop_back();
    const std::string prefix = "velmark-host: ";
    if (error.compare(0, prefix.size(), prefix) == 0) error.erase(0, prefix.size());
    return false;
  }
  // A store without runs holds one trace: it is reported as run 1.
  for (auto id : options.runs) {
    if (id != 1) {
      error = "the store " + options.store + " has no run " + std::to_string(id);
      return false;
    }
  }
  ReportRun run;
  run.id = 1;
  // The run is opened before its first line is added, so that the builder has a run to put the
  // lines in.
  builder.BeginRun(run);
  std::istringstream lines(trace.str());
  std::string line;
  while (std::getline(lines, line)) builder.AddLine(line);
  return true;
}

bool WriteAll(const std::string& text, const std::string& path, std::ostream& out, std::string& error) {
  if (path.empty()) {
    out << text;
    out.flush();
    if (!out) {
      error = "the report could not be written to standard output";
      return false;
    }
    return true;
  }
  // Truncation happens on opening: an existing file at this path loses its content even if the
  // write then fails.
  std::ofstream file(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  if (!file) {
    error = "cannot create " + path;
    return false;
  }
  file << text;
  // Closed before the test, since buffered bytes may reach the disk, and fail, only at this point.
  file.close();
  if (!file) {
    error = "the report could not be written to " + path;
    return false;
  }
  return true;
}

}  // namespace

CLI::App* AddReportCommand(CLI::App& app, ReportOptions& options) {
  auto* command = app.add_subcommand("report", "What the runs of a store say: frame rates, interop, GPUs, resets");
  command->add_option("STORE", options.store, "The SQLite store")->required();
  command->add_option("--run", options.runs, "Report this run (repeat for more); every run when left out");
  // Other values are refused while the command line is parsed, which is why ReportCommand can
  // treat whatever is neither json nor html as text.
  command->add_option("--format", options.format, "text (for a terminal), json, or html (one self-contained page)")
      ->check(CLI::IsMember({"text", "json", "html"}))
      ->capture_default_str();
  command->add_option("--output", options.output, "Write the report to this file instead of standard output");
  return command;
}

int ReportCommand(const ReportOptions& options, std::ostream& out, std::ostream& err) {
  ReportBuilder builder(options.store);
  std::string error;
  try {
    if (!ReadRuns(options, builder, error)) {
      err << "velmark-host: " << error << '\n';
      return 2;
    }
  } catch (const std::runtime_error& failure) {
    err << "velmark-host: the store " << options.store << " holds a line that is not a trace line: " << failure.what()
        << '\n';
    return 2;
  }
  const Report report = builder.Finish();
  std::string text;
  if (options.format == "json") {
    text = JsonReport(report);
  } else if (options.format == "html") {
    text = HtmlReport(report);
  } else {
    text = TextReport(report);
  }
  if (!WriteAll(text, options.output, out, error)) {
    err << "velmark-host: " << error << '\n';
    return 1;
  }
  return 0;
}

}  // namespace velmark_host

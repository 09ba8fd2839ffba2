// `export` and `runs`: the store written back out, through the reading
// interface of SqliteStore.h.

#include <cstdio>
#include <iostream>
#include <memory>
#include <ostream>
#include <variant>

#include "VelmarkTrace/JsonWriter.h"
#include "VelmarkTrace/Jsonl.h"
#include "VelmarkTrace/Printable.h"
#include "cli/Commands.h"
#include "common/Output.h"
#include "export/OtlpExport.h"
#include "store/FileIdentity.h"
#include "store/SqliteStore.h"
#include "trace/JsonlTraceWriter.h"

namespace velmark_host {

using VelmarkTrace::JsonlLine;
using VelmarkTrace::JsonWriter;
using VelmarkTrace::Printable;
using VelmarkTrace::VisibleMessage;

namespace {

std::string OrDash(const std::optional<std::string>& text) { return text ? Printable(*text) : "-"; }

void OptionalText(JsonWriter& j, const char* name, const std::optional<std::string>& text) {
  j.Key(name);
  if (text) {
    j.TraceText(*text);
  } else {
    j.Null();
  }
}

std::string RunJsonl(const StoredRun& run) {
  JsonWriter j;
  j.Open('{').Key("run").Signed(run.id);
  OptionalText(j, "started", run.startedUtc);
  OptionalText(j, "ended", run.endedUtc);
  OptionalText(j, "subcommand", run.subcommand);
  j.Key("arguments").Open('[');
  for (const auto& argument : run.arguments) j.TraceText(argument);
  j.Close(']');
  OptionalText(j, "script", run.scriptPath);
  OptionalText(j, "scriptSha256", run.scriptSha256);
  OptionalText(j, "hostVersion", run.hostVersion);
  OptionalText(j, "moduleVersion", run.moduleVersion);
  OptionalText(j, "platform", run.platform);
  j.Key("exitStatus");
  if (run.exitStatus) {
    j.Signed(*run.exitStatus);
  } else {
    j.Null();
  }
  return j.Key("lines").Signed(run.linesWritten).Close('}').Take();
}

std::string RunText(const StoredRun& run) {
  // The command line as given (a migrated run has none).
  std::string command;
  for (const auto& argument : run.arguments) {
    if (!command.empty()) command += ' ';
    command += Printable(argument);
  }
  if (command.empty()) command = "-";
  std::string id = std::to_string(run.id);
  std::string status =
      run.exitStatus ? std::to_string(*run.exitStatus) : (run.startedUtc && !run.endedUtc ? "open" : "-");
  std::string lines = std::to_string(run.linesWritten);
  char row[160];
  std::snprintf(row, sizeof row, "%5s  %-24s  %-24s  %4s  %6s  ", id.c_str(), OrDash(run.startedUtc).c_str(),
                OrDash(run.endedUtc).c_str(), status.c_str(), lines.c_str());
  return row + command;
}

}  // namespace

int ExportStore(const std::string& path, std::optional<std::int64_t> runId, std::ostream& out, std::ostream& err) {
  try {
    StoreReader store(path);
    if (runId && !store.Run(*runId)) {
      err << "velmark-host: the store " << Printable(path) << " has no run " << *runId << '\n';
      return 2;
    }
    store.ForEachLine([&](const StoredLine& line) { WriteLine(out, JsonlLine(line.output)); }, runId);
    FlushOutput(out);
    return 0;
  } catch (const OutputFailed& failure) {
    err << "velmark-host: cannot write the export of " << Printable(path) << " to standard output" << failure.reason
        << '\n';
    return 1;
  } catch (const StoreError& failure) {
    err << "velmark-host: " << VisibleMessage(failure.what()) << '\n';
    return 2;
  }
}

int ListRuns(const std::string& path, bool asJsonl, std::ostream& out, std::ostream& err) {
  try {
    StoreReader store(path);
    const auto runs = store.Runs();
    if (!asJsonl) {
      WriteLine(out, "  run  started (UTC)             ended (UTC)               exit   lines  command");
    }
    for (const auto& run : runs) WriteLine(out, asJsonl ? RunJsonl(run) : RunText(run));
    FlushOutput(out);
    return 0;
  } catch (const OutputFailed& failure) {
    err << "velmark-host: cannot write the runs of " << Printable(path) << " to standard output" << failure.reason
        << '\n';
    return 1;
  } catch (const StoreError& failure) {
    err << "velmark-host: " << VisibleMessage(failure.what()) << '\n';
    return 2;
  }
}

}  // namespace velmark_host

namespace velmark_host {

void AddStoreCommands(Commands& commands) {
  struct Options {
    std::string path;
    std::int64_t run = 0;
    CLI::Option* runOption = nullptr;
    std::string format = "text";
    std::string otlpEndpoint;
    CLI::Option* otlpEndpointOption = nullptr;
    std::size_t maxRequestBytes = kDefaultMaxRequestBytes;
  };
  auto exportOptions = std::make_shared<Options>();
  auto& exportCommand =
      commands.Add("export", "Write a store (or one run of it) back out as the JSON Lines trace", [exportOptions] {
        std::optional<std::int64_t> run;
        if (exportOptions->runOption->count() > 0) run = exportOptions->run;
        if (exportOptions->otlpEndpointOption->count() > 0) {
          return SendStoreOtlp(exportOptions->path, run, exportOptions->otlpEndpoint, exportOptions->maxRequestBytes,
                               std::cerr);
        }
        if (!OutputsApartFromStore(exportOptions->path, {}, true, std::cerr)) return 2;
        if (exportOptions->format == "otlp") {
          return ExportStoreOtlp(exportOptions->path, run, exportOptions->maxRequestBytes, std::cout, std::cerr);
        }
        return ExportStore(exportOptions->path, run, std::cout, std::cerr);
      });
  exportCommand.add_option("STORE", exportOptions->path, "The SQLite store")->required();
  exportOptions->runOption = exportCommand.add_option("--run", exportOptions->run, "Only the lines of this run");
  exportOptions->format = "jsonl";
  exportCommand.add_option("--format", exportOptions->format, "jsonl (the trace as run wrote it) or otlp (OTLP/JSON)")
      ->check(CLI::IsMember({"jsonl", "otlp"}))
      ->capture_default_str();
  exportOptions->otlpEndpointOption = exportCommand.add_option(
      "--otlp-endpoint", exportOptions->otlpEndpoint,
      "Send the store as OTLP to this OTLP/HTTP receiver instead of writing it; exit 1 unless all was accepted");
  AddMaxRequestBytes(exportCommand, exportOptions->maxRequestBytes);

  auto runsOptions = std::make_shared<Options>();
  auto& runsCommand = commands.Add("runs", "List the runs of a store", [runsOptions] {
    if (!OutputsApartFromStore(runsOptions->path, {}, true, std::cerr)) return 2;
    return ListRuns(runsOptions->path, runsOptions->format == "jsonl", std::cout, std::cerr);
  });
  runsCommand.add_option("STORE", runsOptions->path, "The SQLite store")->required();
  runsCommand.add_option("--format", runsOptions->format, "text (a table) or jsonl (one JSON object a run)")
      ->check(CLI::IsMember({"text", "jsonl"}))
      ->capture_default_str();

  auto checkPath = std::make_shared<std::string>();
  auto& checkCommand =
      commands.Add("check", "Check a store: SQLite's full integrity check, its tables and columns; exit 0 whole, 2 not",
                   [checkPath] {
                     if (!OutputsApartFromStore(*checkPath, {}, true, std::cerr)) return 2;
                     return CheckStore(*checkPath, std::cout, std::cerr);
                   });
  checkCommand.add_option("STORE", *checkPath, "The SQLite store")->required();
}

}  // namespace velmark_host

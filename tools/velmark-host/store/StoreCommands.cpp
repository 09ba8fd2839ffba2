// `export` and `runs`: the store written back out, through the reading
// interface of SqliteStore.h.

#include "store/StoreCommands.h"

#include <cstdio>
#include <ostream>

#include "VelmarkTrace/JsonWriter.h"
#include "VelmarkTrace/Jsonl.h"
#include "VelmarkTrace/Printable.h"
#include "common/Output.h"
#include "store/SqliteStore.h"

namespace velmark_host {

using VelmarkTrace::JsonlLine;
using VelmarkTrace::JsonWriter;
using VelmarkTrace::Printable;
using VelmarkTrace::VisibleMessage;

namespace {

std::string OrDash(const std::optional<std::string>& text) { return text ? Printable(*text) : "-"; }

// The key is written even when the value is absent, as null, so RunJsonl gives each run the same
// set of keys whatever the run has recorded.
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

// Builds one table row. Arguments are joined with single spaces and no quoting, so the arguments
// "a b" and "a", "b" look alike here; RunJsonl keeps them apart.
std::string RunText(const StoredRun& run) {
  // The command line as given (a migrated run has none).
  std::string command;
  for (const auto& argument : run.arguments) {
    if (!command.empty()) command += ' ';
    command += Printable(argument);
  }
  if (command.empty()) command = "-";
  std::string id = std::to_string(run.id);
  // A recorded exit status wins. Without one, a run that has a start but no end shows "open",
  // whether it is still going or was killed; a run made from a version 1 store has neither time
  // and shows "-".
  std::string status =
      run.exitStatus ? std::to_string(*run.exitStatus) : (run.startedUtc && !run.endedUtc ? "open" : "-");
  std::string lines = std::to_string(run.linesWritten);
  // At their minimum widths the columns take 73 characters. A longer value widens its column and
  // shifts the rest, and snprintf cuts the row at 159 characters. The command has no length limit,
  // so it is appended outside the buffer.
  char row[160];
  std::snprintf(row, sizeof row, "%5s  %-24s  %-24s  %4s  %6s  ", id.c_str(), OrDash(run.startedUtc).c_str(),
                OrDash(run.endedUtc).c_str(), status.c_str(), lines.c_str());
  return row + command;
}

}  // namespace

// Returns 0 on success, 1 when the output cannot be written and 2 when the store cannot be read or
// lacks the run. Lines are written as they are visited, so a failure midway can leave a partial
// export in `out`.
int ExportStore(const std::string& path, std::optional<std::int64_t> runId, std::ostream& out, std::ostream& err) {
  try {
    StoreReader store(path);
    // Checked before any output, so that an unknown id is an error and not an empty export that
    // returns 0.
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
    // All runs are read before the header is written, so a store that cannot be read leaves `out`
    // untouched.
    const auto runs = store.Runs();
    if (!asJsonl) {
      // The header's spacing follows the column widths in RunText's format string; change both
      // together. JSONL output has no header, so each of its lines is a run.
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

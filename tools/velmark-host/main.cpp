// velmark-host: a command-line host of the Velmark module, built on the
// reference host. It replays session scripts, runs a demo session, probes
// this machine, and persists or exports the trace.

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "CatalogCommands.h"
#include "DemoSession.h"
#include "JsonlTraceWriter.h"
#include "Probe.h"
#include "SessionRunner.h"
#include "SqliteStore.h"
#include "TextTraceWriter.h"

namespace {

using namespace velmark_host;

// Filled by the parser for one subcommand; run, demo and probe each have their own, so their
// defaults can differ.
struct OutputOptions {
  std::string format = "jsonl";
  std::string store;
};

// The parser keeps references to the fields of options, so the struct must outlive the parse. The
// default shown in the help is the value held at this call, so a different default has to be set
// before it.
void AddOutputOptions(CLI::App& command, OutputOptions& options) {
  command.add_option("--format", options.format, "Trace format: jsonl (one JSON object a line) or text (for people)")
      ->check(CLI::IsMember({"jsonl", "text"}))
      ->capture_default_str();
  command.add_option("--store", options.store, "Also persist every trace line into this SQLite store");
}

// The observer for a session: the trace writer, plus the store when asked.
std::shared_ptr<TraceSink> MakeSink(const OutputOptions& options, std::string& error) {
  auto fanOut = std::make_shared<TraceFanOut>();
  if (options.format == "text") {
    fanOut->Add(std::make_shared<TextTraceWriter>(std::cout));
  } else {
    fanOut->Add(std::make_shared<JsonlTraceWriter>(std::cout));
  }
  if (!options.store.empty()) {
    // A store that cannot be opened gives a null sink, with the reason left in error, and the
    // callers then end before a session starts.
    auto store = SqliteStoreWriter::Open(options.store, error);
    if (!store) return nullptr;
    fanOut->Add(std::move(store));
  }
  return fanOut;
}

// Opens the sink before the first script line is read, so a store that cannot be opened leaves the
// script unplayed. The exit status is that of RunScript, which reports on standard error.
int RunScriptFrom(std::istream& script, const OutputOptions& options) {
  std::string error;
  auto sink = MakeSink(options, error);
  if (!sink) {
    std::cerr << "velmark-host: " << error << '\n';
    return kExitMalformed;
  }
  HostSession session(sink);
  return RunScript(script, session, std::cerr);
}

int RunCommand(const std::string& path, const OutputOptions& options) {
  // A script file that is really named "-" can still be given as "./-".
  if (path == "-") return RunScriptFrom(std::cin, options);
  // The path is taken as UTF-8, and binary mode hands the reader the bytes of the file without
  // translating line ends.
  std::ifstream script(std::filesystem::u8path(path), std::ios::binary);
  if (!script) {
    std::cerr << "velmark-host: cannot read the script " << path << '\n';
    return kExitMalformed;
  }
  return RunScriptFrom(script, options);
}

// Plays the first candidate that opens, so the order of DemoSessionCandidates decides when several
// exist. When none opens, the paths tried are listed.
int DemoCommand(const OutputOptions& options) {
  for (const auto& candidate : DemoSessionCandidates()) {
    std::ifstream script(candidate, std::ios::binary);
    if (script) return RunScriptFrom(script, options);
  }
  std::cerr << "velmark-host: the demo session was not found; looked for:\n";
  for (const auto& candidate : DemoSessionCandidates()) std::cerr << "  " << candidate.u8string() << '\n';
  return kExitFailure;
}

int ProbeCommand(const ProbeOptions& probe, const OutputOptions& options) {
  std::string error;
  auto sink = MakeSink(options, error);
  if (!sink) {
    std::cerr << "velmark-host: " << error << '\n';
    return kExitMalformed;
  }
  HostSession session(sink);
  const int status = RunProbe(probe, session);
  // A probe that succeeded still fails the command when its trace could not be written. A status
  // other than kExitDone is returned as it is, without asking the sink.
  if (status == kExitDone && !sink->Healthy()) {
    std::cerr << "velmark-host: " << sink->Error() << '\n';
    return kExitFailure;
  }
  return status;
}

}  // namespace

// Registers the subcommands, parses the arguments into the option structs declared here, then runs
// the chosen one. The structs live until the end of main, because the parser writes into them and
// the commands read them afterwards.
int main(int argc, char** argv) {
#ifdef _WIN32
  // The trace is the same bytes on every platform: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  CLI::App app{"velmark-host: replays Velmark sessions, probes this machine, persists the analytics stream"};
  // Exactly one subcommand must be given, which the dispatch at the end relies on.
  app.require_subcommand(1);
  // Paths such as /work/session.jsonl are arguments, not Windows-style options.
  app.allow_windows_style_options(false);

  OutputOptions runOutput;
  std::string scriptPath;
  auto* run = app.add_subcommand("run", "Replay a session script (JSON Lines) and write its trace to stdout");
  run->add_option("SCRIPT", scriptPath, "The script; - reads standard input")->required();
  AddOutputOptions(*run, runOutput);

  OutputOptions demoOutput;
  // Set before AddOutputOptions, which records the current value as the default: demo prints text
  // unless --format says otherwise, while run and probe print jsonl.
  demoOutput.format = "text";
  auto* demo = app.add_subcommand("demo", "Run the example session, which calls every exported function");
  AddOutputOptions(*demo, demoOutput);

  OutputOptions probeOutput;
  ProbeOptions probe;
  auto* probeCommand = app.add_subcommand("probe", "A session on this machine: its adapters and real frame blits");
  AddOutputOptions(*probeCommand, probeOutput);
  // A count outside 1 to 100000, such as 0, is a parse error, so RunProbe is not reached with it.
  probeCommand->add_option("--frames", probe.frames, "How many frame copies to time")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  // Where the adapters are read from; for testing the probe on a prepared tree.
  probeCommand->add_option("--sysfs-root", probe.adapters.sysfsRoot)->group("");
  probeCommand->add_option("--pci-ids", probe.adapters.pciIds)->group("");

  std::string storePath;
  auto* exportCommand = app.add_subcommand("export", "Write a store back out as the JSON Lines trace");
  exportCommand->add_option("FILE", storePath, "The SQLite store")->required();

  // These two bring their own options and a run function, which is called after the parse has
  // filled them in.
  const Subcommand validate = AddValidateCommand(app);
  const Subcommand catalog = AddCatalogCommand(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // A request for help also arrives here as an exception. app.exit prints the text and answers 0
    // for it; the library's other codes are folded into kExitMalformed, so that they do not become
    // exit statuses of this program.
    const int status = app.exit(error);
    return status == 0 ? 0 : kExitMalformed;
  }

  try {
    // A subcommand converts to true when the parse met it on the command line.
    if (*run) return RunCommand(scriptPath, runOutput);
    if (*demo) return DemoCommand(demoOutput);
    if (*probeCommand) return ProbeCommand(probe, probeOutput);
    if (*validate.command) return validate.run();
    if (*catalog.command) return catalog.run();
    // With one subcommand required and the other five ruled out, what remains is export.
    return ExportStore(storePath, std::cout, std::cerr);
  } catch (const std::exception& error) {
    // Failures thrown while a command runs end with kExitFailure, apart from the parse errors
    // above, which end with kExitMalformed.
    std::cerr << "velmark-host: " << error.what() << '\n';
    return kExitFailure;
  }
}

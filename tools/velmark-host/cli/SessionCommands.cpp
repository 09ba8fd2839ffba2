// run, demo and probe: a session of the module, its trace written to
// standard output and, with --store, into the store as one run.

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "VelmarkTrace/Printable.h"
#include "VelmarkTrace/Time.h"
#include "cli/Commands.h"
#include "common/CommandFiles.h"
#include "common/StandardOutput.h"
#include "export/OtlpExport.h"
#include "session/DemoSession.h"
#include "session/Probe.h"
#include "session/SessionRunner.h"
#include "store/SqliteStore.h"
#include "store/StoreCommands.h"
#include "trace/JsonlTraceWriter.h"
#include "trace/TextTraceWriter.h"

namespace velmark_host {

using VelmarkTrace::Printable;
using VelmarkTrace::UnixNanoNow;
using VelmarkTrace::VisibleMessage;

namespace {

struct SessionOptions {
  std::string format = "jsonl";
  std::string store;
  CLI::Option* storeOption = nullptr;
  std::string sync = "batch";
  std::string otlp;
  CLI::Option* otlpOption = nullptr;
  std::string otlpEndpoint;
  CLI::Option* otlpEndpointOption = nullptr;
  std::size_t maxRequestBytes = kDefaultMaxRequestBytes;
  std::size_t width = 0;  // 0: the terminal's width, or 100 when not a terminal
  bool calls = false;
  ScriptLimits limits;
};

void AddSessionOptions(CLI::App& command, SessionOptions& options, bool readsScript) {
  command.add_option("--format", options.format, "Trace format: jsonl (one JSON object a line) or text (for people)")
      ->check(CLI::IsMember({"jsonl", "text"}))
      ->capture_default_str();
  command.add_option("--width", options.width, "Width of --format text (default: the terminal's, else 100)")
      ->check(CLI::Range(std::size_t{40}, std::size_t{100000}));
  command.add_flag("--calls", options.calls,
                   "Also write a call line before the outputs of each call (not kept by --store or --otlp)");
  if (StoreAvailable()) {
    options.storeOption =
        command.add_option("--store", options.store, "Also persist every trace line into this SQLite store, as a run");
    command
        .add_option("--sync", options.sync,
                    "How --store commits: batch (every 1000 lines or 50 ms, and at the end) or line (each line)")
        ->check(CLI::IsMember({"batch", "line"}))
        ->capture_default_str();
  }
  options.otlpOption =
      command.add_option("--otlp", options.otlp, "Also write the trace as OTLP/JSON, batches of export requests");
  options.otlpEndpointOption =
      command.add_option("--otlp-endpoint", options.otlpEndpoint,
                         "Also send the trace to this OTLP/HTTP receiver (URL/v1/logs, URL/v1/metrics); exit 1 unless "
                         "all was accepted (or kept in VELMARK_OTLP_OUTBOX)");
  AddMaxRequestBytes(command, options.maxRequestBytes);
  if (readsScript) {
    command
        .add_option("--max-line-bytes", options.limits.maxLineBytes, "Refuse a script line longer than this many bytes")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 40))
        ->capture_default_str();
  }
}

// The reason of the last system failure, ready to append to a message, or nothing when errno is 0.
// The caller must set errno to 0 before the call that may fail, or an older reason would be
// printed.
std::string SystemReason() {
  const int reason = errno;
  return reason != 0 ? std::string(": ") + std::strerror(reason) : std::string();
}

// Where a session's script comes from, for the files it must not write over.
struct ScriptSource {
  std::optional<std::string> path;  // a file, or "-" (standard input)
  bool Named() const { return path && *path != "-"; }
};

// The outputs of a session, open: the trace on standard output, the store,
// the OTLP file and endpoint, behind one fan-out.
struct SessionOutputs {
  std::shared_ptr<TraceFanOut> fanOut = std::make_shared<TraceFanOut>();
  std::shared_ptr<SqliteStoreWriter> store;
};

// The files of a session, held apart (CommandFiles.h): its script, its
// store, --otlp and standard output. The store's group, or 0.
int SessionFiles(const SessionOptions& options, const ScriptSource& script, CommandFiles& files) {
  if (script.Named()) {
    files.Read(*script.path, "the script " + Printable(*script.path));
  } else if (script.path) {
    files.ReadStandardInput("the script on standard input");
  }
  int storeGroup = 0;
  if (options.storeOption != nullptr && options.storeOption->count() > 0) {
    storeGroup = AddStoreFiles(files, options.store, true);
  }
  if (options.otlpOption->count() > 0) {
    files.Write(options.otlp, "--otlp " + Printable(options.otlp), "the file of --otlp " + Printable(options.otlp));
  }
  files.WriteStandardOutput();
  return storeGroup;
}

// The sinks of the trace, in the order each line reaches them: standard
// output first, then the store, the OTLP file and the OTLP endpoint.
void AddTraceSinks(const SessionOptions& options, std::uint64_t startUnixNano, std::unique_ptr<OutputFile> otlpFile,
                   SessionOutputs& outputs) {
  if (options.calls) outputs.fanOut->WriteCallLines();
  if (options.format == "text") {
    outputs.fanOut->Add(std::make_shared<TextTraceWriter>(std::cout, "standard output", TextWidth(options.width)));
  } else {
    outputs.fanOut->Add(std::make_shared<JsonlTraceWriter>(std::cout, "standard output"));
  }
  if (outputs.store) outputs.fanOut->Add(outputs.store);
  const auto runId = outputs.store ? std::optional<std::int64_t>(outputs.store->RunId()) : std::nullopt;
  if (otlpFile) {
    outputs.fanOut->Add(OpenOtlpFile(std::move(otlpFile), options.otlp, runId, startUnixNano, options.maxRequestBytes));
  }
  if (options.otlpEndpointOption->count() > 0) {
    outputs.fanOut->Add(
        OpenOtlpEndpoint(options.otlpEndpoint, runId, startUnixNano, options.maxRequestBytes, std::cerr));
  }
}

// Opens every output, or none: the OTLP file is opened without being
// changed, the store then started, and the OTLP file emptied only once the
// store's files are known to be apart from it. Answers 0, or the exit status
// with the reason said on std::cerr.
int OpenSessionOutputs(const SessionOptions& options, const Commands& commands, const std::string& subcommand,
                       const ScriptSource& script, std::uint64_t startUnixNano, SessionOutputs& outputs) {
  const bool storeWanted = options.storeOption != nullptr && options.storeOption->count() > 0;
  if (storeWanted && options.store.empty()) {
    std::cerr << "velmark-host: --store: the path is empty\n";
    return kExitMalformed;
  }
  CommandFiles files;
  const int storeGroup = SessionFiles(options, script, files);
  if (!files.Apart(std::cerr)) return kExitMalformed;
  std::unique_ptr<OutputFile> otlpFile;
  if (options.otlpOption->count() > 0) {
    bool refused = false;
    std::string reason;
    otlpFile = files.Open(options.otlp, std::cerr, refused, reason);
    if (!otlpFile) {
      if (!refused)
        std::cerr << "velmark-host: --otlp: cannot create the OTLP file " << Printable(options.otlp) << reason << '\n';
      return kExitMalformed;
    }
  }
  if (storeWanted) {
    RunStart run;
    run.subcommand = subcommand;
    run.arguments = commands.Arguments();
    run.scriptPath = script.path;
    run.startUnixNano = startUnixNano;
    run.syncEveryLine = options.sync == "line";
    try {
      outputs.store = SqliteStoreWriter::Open(options.store, run);
    } catch (const StoreError& failure) {
      std::cerr << "velmark-host: " << VisibleMessage(failure.what()) << '\n';
      return kExitMalformed;
    }
    if (!files.StillApart(storeGroup, std::cerr)) {
      outputs.store->EndRun(kExitMalformed, std::string());
      return kExitMalformed;
    }
    if (outputs.store->Created()) std::cerr << "velmark-host: created the store " << Printable(options.store) << '\n';
  }
  if (otlpFile) {
    errno = 0;
    if (!otlpFile->Start()) {
      std::cerr << "velmark-host: --otlp: cannot empty the OTLP file " << Printable(options.otlp) << SystemReason()
                << '\n';
      if (outputs.store) outputs.store->EndRun(kExitMalformed, std::string());
      return kExitMalformed;
    }
  }
  AddTraceSinks(options, startUnixNano, std::move(otlpFile), outputs);
  return kExitDone;
}

// A session: the trace to standard output (and the store), `body` run
// inside it; then the run's end recorded in the store.
int RunSession(const SessionOptions& options, const Commands& commands, const std::string& subcommand,
               const ScriptSource& script, const std::function<int(HostSession&)>& body,
               const std::function<std::string()>& scriptSha256) {
  // A closed standard output ends the script, and this command once the
  // store has what was written.
  ClosedOutputHold hold;
  // One start for the store's run and the OTLP file, so that both give the
  // same time windows; a whole millisecond, as the store keeps it.
  const std::uint64_t startUnixNano = UnixNanoNow() / 1000000u * 1000000u;
  SessionOutputs outputs;
  if (const int refused = OpenSessionOutputs(options, commands, subcommand, script, startUnixNano, outputs)) {
    return refused;
  }
  int status = kExitDone;
  try {
    HostSession session(outputs.fanOut);
    status = body(session);
    session.End();
  } catch (const std::exception& failure) {
    // Still a run of the store: its end is recorded with the failure.
    std::cerr << "velmark-host: " << VisibleMessage(failure.what()) << '\n';
    status = kExitFailure;
  }
  if (StandardOutputClosed()) {
    status = kExitClosedOutput;  // said by the way the process ends, as command-line tools do
  } else if (!outputs.fanOut->Healthy()) {
    std::cerr << "velmark-host: " << VisibleMessage(outputs.fanOut->Error()) << '\n';
    if (status == kExitDone) status = kExitFailure;
  }
  if (outputs.store && !outputs.store->EndRun(status, scriptSha256())) {
    std::cerr << "velmark-host: " << VisibleMessage(outputs.store->Error()) << '\n';
    if (status == kExitDone) status = kExitFailure;
  }
  return status;
}

int RunScriptSession(std::istream& in, bool isFile, const std::string& path, const SessionOptions& options,
                     const Commands& commands, const std::string& subcommand) {
  ScriptReader reader(in, options.limits);
  return RunSession(
      options, commands, subcommand, ScriptSource{path},
      [&](HostSession& session) { return RunScript(reader, session, std::cerr); },
      [&] { return reader.Sha256Hex(isFile); });
}

// `run SCRIPT`: the script, known to be a file that can be read without
// waiting (or standard input), replayed.
int RunCommand(const std::string& scriptPath, const SessionOptions& options, const Commands& commands) {
  if (scriptPath == "-") {
    // Anything may feed standard input but a directory, which reads as nothing.
    if (FactsOfDescriptor(0).kind == FileKind::kDirectory) {
      std::cerr << "velmark-host: standard input is a directory, not a script; nothing was run\n";
      return kExitMalformed;
    }
    return RunScriptSession(std::cin, false, "-", options, commands, "run");
  }
  // Known before it is opened: opening a FIFO would wait for a writer.
  const FileKind kind = FactsOfPath(scriptPath).kind;
  if (kind != FileKind::kRegular && kind != FileKind::kNone) {
    std::cerr << "velmark-host: the script " << Printable(scriptPath) << " is " << KindText(kind)
              << ", not a regular file (- reads standard input); nothing was run\n";
    return kExitMalformed;
  }
  errno = 0;
  std::ifstream script(std::filesystem::u8path(scriptPath), std::ios::binary);
  if (!script) {
    std::cerr << "velmark-host: cannot read the script " << Printable(scriptPath) << SystemReason() << '\n';
    return kExitMalformed;
  }
  return RunScriptSession(script, true, scriptPath, options, commands, "run");
}

// `demo`: the example session, from the first place it is found.
int DemoCommand(const SessionOptions& options, const Commands& commands) {
  for (const auto& candidate : DemoSessionCandidates()) {
    std::ifstream script(candidate, std::ios::binary);
    if (script) return RunScriptSession(script, true, candidate.u8string(), options, commands, "demo");
  }
  std::cerr << "velmark-host: the demo session was not found; looked for:\n";
  for (const auto& candidate : DemoSessionCandidates()) std::cerr << "  " << Printable(candidate.u8string()) << '\n';
  return kExitFailure;
}

}  // namespace

void AddSessionCommands(Commands& commands) {
  auto runOptions = std::make_shared<SessionOptions>();
  auto scriptPath = std::make_shared<std::string>();
  auto& run =
      commands.Add("run", "Replay a session script (JSON Lines) and write its trace to stdout",
                   [&commands, runOptions, scriptPath] { return RunCommand(*scriptPath, *runOptions, commands); });
  run.add_option("SCRIPT", *scriptPath, "The script; - reads standard input")->required();
  AddSessionOptions(run, *runOptions, true);

  auto demoOptions = std::make_shared<SessionOptions>();
  demoOptions->format = "text";
  auto& demo = commands.Add("demo", "Run the example session, which calls every exported function",
                            [&commands, demoOptions] { return DemoCommand(*demoOptions, commands); });
  AddSessionOptions(demo, *demoOptions, true);

  auto probeOptions = std::make_shared<SessionOptions>();
  auto probe = std::make_shared<ProbeOptions>();
  auto& probeCommand = commands.Add(
      "probe", "A session on this machine: its adapters and real frame blits", [&commands, probeOptions, probe] {
        return RunSession(
            *probeOptions, commands, "probe", ScriptSource{},
            [&](HostSession& session) { return RunProbe(*probe, session); }, [] { return std::string(); });
      });
  AddSessionOptions(probeCommand, *probeOptions, false);
  probeCommand.add_option("--frames", probe->frames, "How many frame copies to time")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  // Where the adapters are read from; for testing the probe on a prepared tree.
  probeCommand.add_option("--sysfs-root", probe->adapters.sysfsRoot)->group("");
  probeCommand.add_option("--pci-ids", probe->adapters.pciIds)->group("");
}

}  // namespace velmark_host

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
#include "export/OtlpExport.h"
#include "session/DemoSession.h"
#include "session/Probe.h"
#include "session/SessionRunner.h"
#include "store/FileIdentity.h"
#include "store/SqliteStore.h"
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
  options.otlpEndpointOption = command.add_option(
      "--otlp-endpoint", options.otlpEndpoint,
      "Also send the trace to this OTLP/HTTP receiver (URL/v1/logs, URL/v1/metrics); exit 1 unless all was accepted");
  AddMaxRequestBytes(command, options.maxRequestBytes);
  if (readsScript) {
    command
        .add_option("--max-line-bytes", options.limits.maxLineBytes, "Refuse a script line longer than this many bytes")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 40))
        ->capture_default_str();
  }
}

// A session: the trace to standard output (and the store), `body` run
// inside it; then the run's end recorded in the store.
int RunSession(const SessionOptions& options, const Commands& commands, const std::string& subcommand,
               const std::optional<std::string>& scriptPath, const std::function<int(HostSession&)>& body,
               const std::function<std::string()>& scriptSha256) {
  // One start for the store's run and the OTLP file, so that both give the
  // same time windows; a whole millisecond, as the store keeps it.
  const std::uint64_t startUnixNano = UnixNanoNow() / 1000000u * 1000000u;
  auto fanOut = std::make_shared<TraceFanOut>();
  if (options.calls) fanOut->WriteCallLines();
  if (options.format == "text") {
    fanOut->Add(std::make_shared<TextTraceWriter>(std::cout, "standard output", TextWidth(options.width)));
  } else {
    fanOut->Add(std::make_shared<JsonlTraceWriter>(std::cout, "standard output"));
  }
  std::shared_ptr<SqliteStoreWriter> store;
  if (options.storeOption != nullptr && options.storeOption->count() > 0) {
    if (options.store.empty()) {
      std::cerr << "velmark-host: --store: the path is empty\n";
      return kExitMalformed;
    }
    std::vector<std::pair<std::string, std::string>> outputs;
    if (options.otlpOption->count() > 0) outputs.emplace_back("--otlp", options.otlp);
    if (!OutputsApartFromStore(options.store, outputs, true, std::cerr)) return kExitMalformed;
    try {
      store = SqliteStoreWriter::Open(
          options.store, RunStart{subcommand, commands.Arguments(), scriptPath, startUnixNano, options.sync == "line"});
    } catch (const StoreError& failure) {
      std::cerr << "velmark-host: " << VisibleMessage(failure.what()) << '\n';
      return kExitMalformed;
    }
    if (store->Created()) std::cerr << "velmark-host: created the store " << Printable(options.store) << '\n';
    fanOut->Add(store);
  }
  if (options.otlpOption->count() > 0) {
    std::string error;
    auto otlp = OpenOtlpFile(options.otlp, store ? std::optional<std::int64_t>(store->RunId()) : std::nullopt,
                             startUnixNano, options.maxRequestBytes, error);
    if (!otlp) {
      std::cerr << "velmark-host: --otlp: " << Printable(error) << '\n';
      if (store) store->EndRun(kExitMalformed, std::string());
      return kExitMalformed;
    }
    fanOut->Add(std::move(otlp));
  }
  if (options.otlpEndpointOption->count() > 0) {
    fanOut->Add(OpenOtlpEndpoint(options.otlpEndpoint,
                                 store ? std::optional<std::int64_t>(store->RunId()) : std::nullopt, startUnixNano,
                                 options.maxRequestBytes, std::cerr));
  }
  int status = kExitDone;
  try {
    HostSession session(fanOut);
    status = body(session);
    session.End();
  } catch (const std::exception& failure) {
    // Still a run of the store: its end is recorded with the failure.
    std::cerr << "velmark-host: " << VisibleMessage(failure.what()) << '\n';
    status = kExitFailure;
  }
  if (!fanOut->Healthy()) {
    std::cerr << "velmark-host: " << VisibleMessage(fanOut->Error()) << '\n';
    if (status == kExitDone) status = kExitFailure;
  }
  if (store && !store->EndRun(status, scriptSha256())) {
    std::cerr << "velmark-host: " << VisibleMessage(store->Error()) << '\n';
    if (status == kExitDone) status = kExitFailure;
  }
  return status;
}

int RunScriptSession(std::istream& in, bool isFile, const std::string& path, const SessionOptions& options,
                     const Commands& commands, const std::string& subcommand) {
  ScriptReader reader(in, options.limits);
  return RunSession(
      options, commands, subcommand, path, [&](HostSession& session) { return RunScript(reader, session, std::cerr); },
      [&] { return reader.Sha256Hex(isFile); });
}

std::string SystemReason() {
  const int reason = errno;
  return reason != 0 ? std::string(": ") + std::strerror(reason) : std::string();
}

}  // namespace

void AddSessionCommands(Commands& commands) {
  auto runOptions = std::make_shared<SessionOptions>();
  auto scriptPath = std::make_shared<std::string>();
  auto& run = commands.Add(
      "run", "Replay a session script (JSON Lines) and write its trace to stdout", [&commands, runOptions, scriptPath] {
        if (*scriptPath == "-") return RunScriptSession(std::cin, false, "-", *runOptions, commands, "run");
        errno = 0;
        std::ifstream script(std::filesystem::u8path(*scriptPath), std::ios::binary);
        if (!script) {
          std::cerr << "velmark-host: cannot read the script " << Printable(*scriptPath) << SystemReason() << '\n';
          return kExitMalformed;
        }
        return RunScriptSession(script, true, *scriptPath, *runOptions, commands, "run");
      });
  run.add_option("SCRIPT", *scriptPath, "The script; - reads standard input")->required();
  AddSessionOptions(run, *runOptions, true);

  auto demoOptions = std::make_shared<SessionOptions>();
  demoOptions->format = "text";
  auto& demo =
      commands.Add("demo", "Run the example session, which calls every exported function", [&commands, demoOptions] {
        for (const auto& candidate : DemoSessionCandidates()) {
          std::ifstream script(candidate, std::ios::binary);
          if (script) return RunScriptSession(script, true, candidate.u8string(), *demoOptions, commands, "demo");
        }
        std::cerr << "velmark-host: the demo session was not found; looked for:\n";
        for (const auto& candidate : DemoSessionCandidates()) {
          std::cerr << "  " << Printable(candidate.u8string()) << '\n';
        }
        return kExitFailure;
      });
  AddSessionOptions(demo, *demoOptions, true);

  auto probeOptions = std::make_shared<SessionOptions>();
  auto probe = std::make_shared<ProbeOptions>();
  auto& probeCommand = commands.Add(
      "probe", "A session on this machine: its adapters and real frame blits", [&commands, probeOptions, probe] {
        return RunSession(
            *probeOptions, commands, "probe", std::nullopt,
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

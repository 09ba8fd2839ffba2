// velmark-host: a command-line host of the Velmark module, built on the
// reference host. It replays session scripts, runs a demo session, probes
// this machine, and persists, lists and exports the trace.

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "VelmarkTrace/Printable.h"
#include "catalog/CatalogCommands.h"
#include "cli/Commands.h"
#include "common/StandardOutput.h"
#include "common/Version.h"
#include "session/ScriptReader.h"
#include "store/SqliteStore.h"

namespace {

using namespace velmark_host;
using VelmarkTrace::Printable;
using VelmarkTrace::VisibleMessage;

// The exit status of running out of memory: 1, or 2 for the commands whose
// exit 1 means findings (validate, catalog).
int outOfMemoryStatus = 1;

// An allocation that fails, wherever it happens (a destructor, a host
// thread), ends the process with a message and exit 1, never an abort.
// The message is put together without allocating.
void OutOfMemory() {
  char message[96] = "velmark-host: out of memory";
  std::size_t length = std::strlen(message);
  if (const std::size_t line = ScriptLineInProgress()) {
    const char kAt[] = " (script line ";
    std::memcpy(message + length, kAt, sizeof kAt - 1);
    length += sizeof kAt - 1;
    char digits[24];
    std::size_t count = 0;
    for (std::size_t rest = line; rest > 0; rest /= 10) digits[count++] = static_cast<char>('0' + rest % 10);
    while (count > 0) message[length++] = digits[--count];
    message[length++] = ')';
  }
  message[length++] = '\n';
#ifdef _WIN32
  _write(2, message, static_cast<unsigned>(length));
#else
  const ssize_t written = write(2, message, length);
  (void)written;
#endif
  std::_Exit(outOfMemoryStatus);
}

std::string VersionText() {
  return std::string("velmark-host ") + HostVersion() + " (module Velmark " + ModuleVersion() + ", " + PlatformName() +
         (StoreAvailable() ? "" : ", no store") + ")";
}

// Whatever is still buffered for standard output is written; a failure
// there is reported unless an earlier message already said so. A closed
// standard output ends the process the quiet way (StandardOutput.h).
int FinishStandardOutput(int status) {
  // A stream that failed already keeps the reason of its failure in errno.
  if (std::cout) errno = 0;
  std::cout.flush();
  if (StandardOutputClosed()) EndForClosedOutput();
  const bool failed = !std::cout;
  if (failed && status == 0) {
    const int reason = errno;
    std::cerr << "velmark-host: cannot write to standard output"
              << (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) << '\n';
    return 1;
  }
  return status;
}

// The process as every command expects it: out of memory said and ended,
// closed pipes seen on the write, and on Windows standard streams that keep
// their bytes.
void PrepareProcess(int argc, char** argv) {
  std::set_new_handler(OutOfMemory);
#ifndef _WIN32
  // A reader that went away (a closed pipe) is seen as EPIPE on the write,
  // so that a session can record its end first (StandardOutput.h).
  std::signal(SIGPIPE, SIG_IGN);
#endif
  if (argc > 1 && (std::strcmp(argv[1], "validate") == 0 || std::strcmp(argv[1], "catalog") == 0)) {
    outOfMemoryStatus = 2;
  }
#ifdef _WIN32
  // Scripts and traces are the same bytes on every platform: no CR added or
  // dropped, no end at a Ctrl-Z.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  InstallStandardOutput();
}

// A first argument that is neither a subcommand nor an option before one:
// said, and true.
bool RefusedFirstArgument(int argc, char** argv, const Commands& commands) {
  if (argc > 1 && argv[1][0] != '-' && !commands.Has(argv[1])) {
    std::cerr << "velmark-host: unknown subcommand \"" << Printable(argv[1])
              << "\" (the subcommands: " << commands.Names() << ")\n";
    return true;
  }
  if (argc > 1 && argv[1][0] == '-' && std::strcmp(argv[1], "--version") != 0 && std::strcmp(argv[1], "--help") != 0 &&
      std::strcmp(argv[1], "-h") != 0) {
    std::cerr << "velmark-host: unknown option " << Printable(argv[1])
              << " before the subcommand (the options there: --help, --version; see velmark-host --help)\n";
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess(argc, argv);
  try {
    CLI::App app{"velmark-host: replays Velmark sessions, probes this machine, persists the analytics stream"};
    app.require_subcommand(1);
    // Paths such as /work/session.jsonl are arguments, not Windows-style options.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", VersionText(), "Show the versions of velmark-host and the module");

    Commands commands(app, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    // Each family of subcommands registers itself here, one line each.
    AddSessionCommands(commands);
    if (StoreAvailable()) AddStoreCommands(commands);
    commands.Add(AddValidateCommand(app));
    commands.Add(AddCatalogCommand(app));
    if (StoreAvailable()) AddReportCommands(commands);
    if (RefusedFirstArgument(argc, argv, commands)) return 2;

    try {
      app.parse(argc, argv);
    } catch (const CLI::Success& done) {
      return FinishStandardOutput(app.exit(done));
    } catch (const CLI::ParseError& error) {
      std::cerr << "velmark-host: " << VisibleMessage(error.what()) << " (see velmark-host --help)\n";
      return 2;
    }
    return FinishStandardOutput(commands.RunChosen());
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  } catch (const std::exception& error) {
    std::cerr << "velmark-host: " << VisibleMessage(error.what()) << '\n';
    return 1;
  }
}

// export, runs and check on the command line (store/StoreCommands.h), each
// kept from writing onto the store it reads.

#include "store/StoreCommands.h"

#include <iostream>
#include <memory>

#include "cli/Commands.h"
#include "common/CommandFiles.h"
#include "export/OtlpExport.h"

namespace velmark_host {
namespace {

// Whether standard output is apart from the store's files (CommandFiles.h).
bool OutputApartFromStore(const std::string& store) {
  CommandFiles files;
  AddStoreFiles(files, store, false);
  // Standard output goes in last, so that a refusal names it as the output that lands on the
  // store's file.
  files.WriteStandardOutput();
  return files.Apart(std::cerr);
}

}  // namespace

void AddStoreCommands(Commands& commands) {
  // Shared by export and runs. Only export sets the two option pointers; they stay null for runs,
  // whose callback must leave them alone.
  struct Options {
    std::string path;
    std::int64_t run = 0;
    CLI::Option* runOption = nullptr;
    std::string format = "text";
    std::string otlpEndpoint;
    CLI::Option* otlpEndpointOption = nullptr;
    std::size_t maxRequestBytes = kDefaultMaxRequestBytes;
  };
  // The parser writes through references into these options and the callback runs after this
  // function has returned, so they live on the heap and the lambda's copy of the pointer keeps
  // them alive.
  auto exportOptions = std::make_shared<Options>();
  auto& exportCommand =
      commands.Add("export", "Write a store (or one run of it) back out as the JSON Lines trace", [exportOptions] {
        std::optional<std::int64_t> run;
        // --run 0 and no --run both leave the number at 0, so the option's count decides; an empty
        // `run` stands for the whole store.
        if (exportOptions->runOption->count() > 0) run = exportOptions->run;
        // The endpoint wins over --format. This branch hands on no standard output, so it comes
        // before the check that keeps that apart from the store.
        if (exportOptions->otlpEndpointOption->count() > 0) {
          return SendStoreOtlp(exportOptions->path, run, exportOptions->otlpEndpoint, exportOptions->maxRequestBytes,
                               std::cerr);
        }
        if (!OutputApartFromStore(exportOptions->path)) return 2;
        if (exportOptions->format == "otlp") {
          return ExportStoreOtlp(exportOptions->path, run, exportOptions->maxRequestBytes, std::cout, std::cerr);
        }
        return ExportStore(exportOptions->path, run, std::cout, std::cerr);
      });
  exportCommand.add_option("STORE", exportOptions->path, "The SQLite store")->required();
  exportOptions->runOption = exportCommand.add_option("--run", exportOptions->run, "Only the lines of this run");
  // Set before capture_default_str reads it: help then shows jsonl, and not the struct's own
  // default, text, which export does not accept.
  exportOptions->format = "jsonl";
  exportCommand.add_option("--format", exportOptions->format, "jsonl (the trace as run wrote it) or otlp (OTLP/JSON)")
      ->check(CLI::IsMember({"jsonl", "otlp"}))
      ->capture_default_str();
  exportOptions->otlpEndpointOption =
      exportCommand.add_option("--otlp-endpoint", exportOptions->otlpEndpoint,
                               "Send the store as OTLP to this OTLP/HTTP receiver instead of writing it; exit 1 unless "
                               "all was accepted (or kept in VELMARK_OTLP_OUTBOX)");
  AddMaxRequestBytes(exportCommand, exportOptions->maxRequestBytes);

  auto runsOptions = std::make_shared<Options>();
  auto& runsCommand = commands.Add("runs", "List the runs of a store", [runsOptions] {
    if (!OutputApartFromStore(runsOptions->path)) return 2;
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
                     // The findings go to standard output, so even a command that only checks
                     // could write into the store if that were redirected onto it.
                     if (!OutputApartFromStore(*checkPath)) return 2;
                     return CheckStore(*checkPath, std::cout, std::cerr);
                   });
  checkCommand.add_option("STORE", *checkPath, "The SQLite store")->required();
}

}  // namespace velmark_host
